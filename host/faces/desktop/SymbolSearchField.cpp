/*
 * Runs a symbol search from a line edit and shows the answers in a list floating over the window
 * below it. Typing, focus, the folder button and the arrow keys lead to Refresh, which rebuilds
 * the rows and makes the first result current; keys and mouse then act on that current row through
 * Current. Each row carries its path, folder and marks as item data, so later steps need no search
 * result object. Placing, revealing and dragging first have the search bring the symbol into the
 * panel's list, then make it current there. Exceptions caught on the way go to Report.
 */
#include "host/faces/desktop/SymbolSearchField.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QDrag>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

#include "ErrorLog.h"
#include "Failure.h"
#include "QtWidgets.h"
#include "SymbolPreviews.h"
#include "Widgets.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/SearchResultDelegate.h"
#include "host/faces/desktop/SearchResultList.h"
#include "host/search/SymbolSearch.h"

namespace symlib::gui {
namespace {

// Header lines count as rows here too, so two headings leave room for six results before the list
// scrolls.
constexpr int kVisibleRows = 8;
constexpr int kMinimumWidth = 300;
// Results asked for at first, and how many more each "more" adds.
constexpr size_t kFirstResults = 50;
// The limit goes 50, 150, 250 and so on, until the text changes and it falls back to 50.
constexpr size_t kMoreResults = 100;

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The field keeps references to control and search but only a guarded pointer to the list, which
// is tested before use because the list may be destroyed first.
SymbolSearchField::SymbolSearchField(ctlSymbolLibrary& control, QAbstractItemView& list,
                                     search::SymbolSearch& search, QWidget* parent)
    : QLineEdit(parent),
      m_control(control),
      m_list(&list),
      m_search(search),
      m_previews(std::make_unique<SymbolPreviews>(2048)) {
    setObjectName("SymbolSearchField");
    setPlaceholderText(tr("Search symbols (Ctrl+F)"));
    setClearButtonEnabled(true);

    // Created before NameForScreenReaders runs, which sets this action's text and reads the words
    // back from its button.
    m_wholeRoot = addAction(style()->standardIcon(QStyle::SP_DirIcon), QLineEdit::TrailingPosition);
    m_wholeRoot->setObjectName("SearchWholeRoot");
    m_wholeRoot->setCheckable(true);
    m_wholeRoot->setToolTip(
        tr("Search every folder of the symbol root (off: the template's folders)"));
    ShowWholeRootState(false);
    connect(m_wholeRoot, &QAction::toggled, this, [this](bool on) {
        m_search.SetWholeRoot(on);
        ShowWholeRootState(on);
        // Without the focus the list stays as it is: a toggle from elsewhere must not open results
        // under a field nobody is typing in.
        if (hasFocus()) Refresh();
    });

    // The result list floats over the window under the field; it never
    // takes the focus, so the keys stay with the field.
    auto* results = new SearchResultList(window());
    m_popup = results;
    BindResultMouse(*results);
    m_popup->setObjectName("SymbolSearchResults");
    m_popup->setFocusPolicy(Qt::NoFocus);
    m_popup->setUniformItemSizes(false);
    m_popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_popup->setFrameShape(QFrame::StyledPanel);
    // The delegate asks for the root through the lambda each time it needs it, so a changed symbol
    // root is followed. The delegate is the list's child and goes with it.
    m_popup->setItemDelegate(new SearchResultDelegate(
        *m_previews, [this] { return m_search.SymbolRoot(); }, m_popup));
    m_popup->hide();
    NameForScreenReaders();
    // A changed text is a new query, so the limit earned by "more" is given up. Text set by code
    // while the field lacks the focus opens no list.
    connect(this, &QLineEdit::textChanged, this, [this] {
        m_limit = kFirstResults;
        if (hasFocus()) Refresh();
    });

    auto* find = new QShortcut(QKeySequence::Find, window());
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // A hidden dock, or one behind another tab, could not give its field the focus, so any
        // dock around the field is shown and raised before setFocus. Selecting the text lets the
        // next key replace the old query.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* dock = qobject_cast<QDockWidget*>(w)) {
                dock->show();
                dock->raise();
            }
        setFocus(Qt::ShortcutFocusReason);
        selectAll();
    });

    auto* star = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), &list);
    // Limited to the list itself, because Ctrl+D in the field means the highlighted result and is
    // handled in keyPressEvent.
    star->setContext(Qt::WidgetShortcut);
    connect(star, &QShortcut::activated, this, [this] {
        if (!m_list) return;
        const QModelIndex current = m_list->currentIndex();
        if (current.isValid()) ToggleStar(current.data(Qt::UserRole).toString().toStdString());
    });
    // The result list is a child of the window, not of the field, so nothing moves it along when
    // the window changes size; eventFilter does that.
    window()->installEventFilter(this);
    ReloadStars();
    // The panel's list draws a star badge on the items of starred symbols.
    if (auto* symbols = qobject_cast<SymbolListWidget*>(&list))
        symbols->SetStarred([this](const std::string& key) { return IsStarred(key); });
}

// Unhooks whatever could still call into the field: the window's event filter, the star test held
// by the panel's list, and the result list's callbacks. The result list belongs to the window, so
// it has to be deleted here by hand.
SymbolSearchField::~SymbolSearchField() {
    if (window()) window()->removeEventFilter(this);
    // The list may outlive the field.
    if (auto* symbols = qobject_cast<SymbolListWidget*>(m_list.data())) symbols->SetStarred({});
    if (QListWidget* popup = m_popup) {
        // Cleared first so that the list's end does not call back into a field that is being
        // destroyed; m_popup is emptied before the delete for the same reason.
        static_cast<SearchResultList*>(popup)->gone = nullptr;
        m_popup = nullptr;
        delete popup;
    }
}

// Sets icon and tooltip together, so the tooltip names both the present state and what a click
// will do.
void SymbolSearchField::ShowWholeRootState(bool on) {
    // A line edit draws its actions' icons alone, never as checked: the
    // state is in the icon itself, a highlighted tile when on.
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    if (!on) {
        m_wholeRoot->setIcon(folder);
        m_wholeRoot->setToolTip(
            tr("Searching the template's folders; click to search every folder of the symbol "
               "root"));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 32 x 32 pixels while the drawing below still uses 0 to 16.
    QPixmap tile(QSize(16, 16) * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(0, 0, 16, 16), 3, 3);
    // Two units are left free on each side of the 12-unit folder, so the highlight colour shows as
    // a frame around it.
    painter.drawPixmap(QRect(2, 2, 12, 12), folder.pixmap(QSize(12, 12), ratio));
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    m_wholeRoot->setIcon(QIcon(tile));
    m_wholeRoot->setToolTip(
        tr("Searching every folder of the symbol root; click to search the template's folders "
           "only"));
}

// Gives the folders in the form of a result's folder, so FillRows can compare them directly. The
// change count starts empty and equals no number, so the first call always walks the tree. The
// reference stays valid, but its contents change on a later call after the tree has changed.
const std::set<std::string>& SymbolSearchField::ShownFolders() {
    const TreeView& tree = m_control.TreeView1();
    if (m_shownChanges == tree.Changes()) return m_shown;
    std::set<std::string>& shown = m_shown;
    shown.clear();
    m_shownChanges = tree.Changes();
    for (const auto& node : tree.Nodes()) {
        const std::string& key = node->Key();
        // The folder is what follows the first colon: a key "x:Pumps\Small" gives "Pumps\Small".
        // The key "ROOT" stands for the root itself, the empty string, and other keys without a
        // colon are passed over.
        const size_t colon = key.find(':');
        if (key == "ROOT")
            shown.insert(std::string());
        else if (colon != std::string::npos)
            shown.insert(key.substr(colon + 1));
    }
    return m_shown;
}

// The set is emptied first, so a store that cannot be read does not leave old stars on show.
void SymbolSearchField::ReloadStars() {
    m_stars.clear();
    TrapSilently([&] {
        for (const auto& path : search::SymbolHistory::StoredFavourites()) m_stars.insert(path);
    });
}

// The stored stars are relative paths, so a full path is made relative before the lookup. Badges
// ask this often; with no stars at all the conversion is skipped.
bool SymbolSearchField::IsStarred(const std::string& path) const {
    return !m_stars.empty() && m_stars.count(m_search.Relative(path)) > 0;
}

// To be called from a catch block, as every caller here does: the failure is taken from the
// exception being handled. It is fetched before the logging, whose own trouble is trapped so that
// a search error cannot grow into another.
void SymbolSearchField::Report(const std::string& what) {
    const FailureRecord failure = CaughtFailure();
    TrapSilently([&] {
        ErrorLogService::Log({failure.source, failure.description, failure.helpFile,
                              failure.helpContext, failure.number, what, 48, 0, 0});
    });
}

void SymbolSearchField::DropPreviews() {
    m_previews->Clear();
    // Only a list on show needs a repaint; a hidden one draws anew when it opens.
    if (m_popup && m_popup->isVisible()) m_popup->viewport()->update();
}

void SymbolSearchField::AddHeader(const QString& text) {
    auto* item = new QListWidgetItem(text, m_popup);
    item->setData(HeaderRole, true);
    // Enabled but not selectable: this missing flag is what makes Refresh, Move, Current and
    // ToggleStar pass over headings, which have no path.
    item->setFlags(Qt::ItemIsEnabled);
}

// Expects a path relative to the symbol root: it is compared with the stored stars as it is, and
// DragResult later puts the root in front of it.
void SymbolSearchField::AddResult(const search::SymbolResult& result) {
    auto* item = new QListWidgetItem(SearchResultDelegate::Title(result), m_popup);
    item->setData(PathRole, Q(result.path));
    item->setData(FolderRole, Q(result.folder));
    item->setData(KindRole, result.kind);
    item->setData(StarRole, m_stars.count(result.path) > 0);
    item->setToolTip(
        Q(result.name.empty() ? result.path : result.name + "  (" + result.path + ")"));
}

void SymbolSearchField::IndexReady() {
    if (m_popup && m_popup->isVisible()) Refresh();
}

// Builds the rows from nothing each time, so item pointers taken before a call are dead after it.
// An empty outcome closes the list instead of showing an empty frame.
void SymbolSearchField::Refresh() {
    if (!m_popup) return;
    m_popup->clear();
    const std::string query = text().trimmed().toStdString();
    if (indexReady && !indexReady()) {
        // The favourites and recent symbols need no index: while only the
        // index is being built they show by their file names.
        if (!query.empty() || (loading && loading()) || !FillHistoryRows()) {
            AddHeader(tr("The workspace is still loading ..."));
            ShowRows();
            return;
        }
    } else {
        FillRows(query);
    }
    if (m_popup->count() == 0) {
        ClosePopup();
        return;
    }
    // Enter acts on the current row, so the first real result is made current; under a
    // "Favourites" heading in row 0 that is row 1.
    for (int row = 0; row < m_popup->count(); ++row)
        if (m_popup->item(row)->flags() & Qt::ItemIsSelectable) {
            m_popup->setCurrentRow(row);
            break;
        }
    ShowRows();
}

bool SymbolSearchField::FillHistoryRows() {
    std::vector<std::string> favourites, recent;
    TrapSilently([&] {
        const search::SymbolHistory history(m_search.SymbolRoot());
        favourites = history.Favourites();
        recent = history.Recent();
    });
    // As the search shows a file its catalogue does not know yet.
    const auto result = [](const std::string& path) {
        search::SymbolResult r;
        r.path = path;
        // "Pumps\Small\P1.sym" gives the folder "Pumps\Small" and the display name "P1". A path
        // without a backslash lies in the root and gets an empty folder; a file name without a dot
        // is kept whole.
        const size_t slash = path.rfind('\\');
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        r.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        r.display = file.substr(0, file.rfind('.'));
        return r;
    };
    if (!favourites.empty()) AddHeader(tr("Favourites"));
    for (const auto& path : favourites) AddResult(result(path));
    if (!recent.empty()) AddHeader(tr("Recent"));
    for (const auto& path : recent) AddResult(result(path));
    return !favourites.empty() || !recent.empty();
}

// Both history lists are fetched before the first row is added, and so are the search results, so
// a refusal there is logged without leaving half a list behind.
void SymbolSearchField::FillRows(const std::string& query) {
    try {
        if (query.empty()) {
            const auto favourites = m_search.Favourites();
            const auto recent = m_search.Recent();
            if (!favourites.empty()) AddHeader(tr("Favourites"));
            for (const auto& r : favourites) AddResult(r);
            if (!recent.empty()) AddHeader(tr("Recent"));
            for (const auto& r : recent) AddResult(r);
        } else {
            size_t total = 0;
            const auto results = m_search.Search(query, m_limit, &total);
            static const std::set<std::string> none;
            // Only a whole-root search can meet folders the tree does not show, so otherwise the
            // tree is not walked.
            const std::set<std::string>& shown = m_search.WholeRoot() ? ShownFolders() : none;
            for (const auto& r : results) {
                AddResult(r);
                if (m_search.WholeRoot() && !shown.count(r.folder)) {
                    // AddResult has just appended this result, so it is the last row. The mark
                    // makes PlaceCurrent call outsideTemplate, where one is set, instead of
                    // placing.
                    QListWidgetItem* item = m_popup->item(m_popup->count() - 1);
                    item->setData(OutsideRole, true);
                    item->setToolTip(item->toolTip() + QLatin1Char('\n') +
                                     tr("Its folder is not among the template's folders"));
                }
            }
            if (results.empty()) AddHeader(NoMatchWords());
            // The total counts every match, not only those returned: with 312 matches and a limit
            // of 50 the line reads "50 of 312".
            if (total > results.size()) AddMoreLine(results.size(), total);
        }
    } catch (...) {
        Report("Symbol search");
    }
}

void SymbolSearchField::BindResultMouse(SearchResultList& results) {
    // The window may destroy the list before the field; with the pointer emptied, the tests of
    // m_popup in the other methods hold.
    results.gone = [this] { m_popup = nullptr; };
    // A single click arms the result as Enter does; a double click reveals it.
    results.clicked = [this](QListWidgetItem* item) {
        m_popup->setCurrentItem(item);
        PlaceCurrent();
    };
    results.doubleClicked = [this](QListWidgetItem* item) {
        m_popup->setCurrentItem(item);
        RevealCurrent();
    };
    results.otherClicked = [this](QListWidgetItem* item) {
        if (item->data(MoreRole).toBool()) ShowMore();
    };
    results.dragStarted = [this](QListWidgetItem* item) { DragResult(item); };
}

// Must be added last, since HasMore looks only at the last row. Like a heading it cannot be
// selected, so Down never rests on it.
void SymbolSearchField::AddMoreLine(size_t shown, size_t total) {
    auto* item = new QListWidgetItem(
        tr("%1 of %2: click here or press Down at the end for more").arg(shown).arg(total),
        m_popup);
    item->setData(MoreRole, true);
    item->setFlags(Qt::ItemIsEnabled);
}

bool SymbolSearchField::HasMore() const {
    return m_popup && m_popup->count() > 0 &&
           m_popup->item(m_popup->count() - 1)->data(MoreRole).toBool();
}

// Refresh makes the first result current again, so the row number is saved and restored; the item
// itself would not survive the rebuild.
void SymbolSearchField::ShowMore() {
    if (!m_popup) return;
    const int row = m_popup->currentRow();
    m_limit += kMoreResults;
    Refresh();
    if (row >= 0 && row < m_popup->count()) {
        m_popup->setCurrentRow(row);
        m_popup->scrollToItem(m_popup->item(row));
    }
}

void SymbolSearchField::DragResult(QListWidgetItem* item) {
    // The symbol comes into the panel's list first, so that a drop places it
    // through the list's own release, as a drag from the list does.
    const std::string path = item->data(PathRole).toString().toStdString();
    // Reveal comes before the drag is built because the drag data carries the key it returns. If
    // it is refused, no drag starts and the results stay open.
    std::string key;
    try {
        key = m_search.Reveal(path);
    } catch (...) {
        Report("Symbol search");
        return;
    }
    ShowInList(key, false);
    auto* drag = new QDrag(this);
    drag->setMimeData(SymbolListWidget::NewDragData(Q(key)));
    drag->setPixmap(
        m_previews->Picture(Q(m_search.SymbolRoot() + "\\" + path),
                            QSize(SearchResultDelegate::kPreview, SearchResultDelegate::kPreview)));
    ClosePopup();
    if (m_dragRunner) {
        m_dragRunner(*drag);
        // QDrag::exec sees to the deletion of its drag object; a runner that stands in for it does
        // not, so the drag is released here.
        drag->deleteLater();
    } else {
        drag->exec(Qt::CopyAction);
    }
}

// With a field of 250, a window of 1600 and a canvas of 1200, the least is 300 and the result
// min(1200, 800) = 800. In a window of 500 the half, 250, is below the least, so the list is 300
// wide.
int SymbolSearchField::PopupWidth() const {
    // Grows with the window, up to the canvas beside the dock.
    int most = window()->width();
    if (auto* main = qobject_cast<QMainWindow*>(window()); main && main->centralWidget())
        most = main->centralWidget()->width();
    const int least = std::max(width(), kMinimumWidth);
    return std::max(least, std::min(most, window()->width() / 2));
}

void SymbolSearchField::NameForScreenReaders() {
    setAccessibleName(tr("Search symbols"));
    setAccessibleDescription(
        tr("Finds symbols by name as you type; Enter places the highlighted "
           "one, Alt+Enter reveals it in the list"));
    m_wholeRoot->setText(tr("Search the whole symbol root"));
    // This is the object name Qt itself gives the clear button's action; if it is not found, the
    // button simply keeps its own words.
    if (auto* clear = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(tr("Clear the search"));
    // The buttons the field shows for its actions read their actions' words.
    for (auto* button : findChildren<QToolButton*>())
        if (QAction* action = button->defaultAction()) {
            button->setAccessibleName(action->text());
            button->setAccessibleDescription(action->toolTip());
        }
    m_popup->setAccessibleName(tr("Search results"));
    m_popup->setAccessibleDescription(tr("Symbols found, with their folders"));
}

QString SymbolSearchField::NoMatchWords() const {
    // A workspace still being prepared has nothing to find yet.
    if (loading && loading()) return tr("The workspace is still loading ...");
    return m_search.WholeRoot() ? tr("No symbol matches")
                                : tr("No symbol of the template's folders matches");
}

// The list is placed before it is shown, as PlacePopup may give it a new parent, which hides a
// widget. Raising puts it above its siblings in the window.
void SymbolSearchField::ShowRows() {
    PlacePopup();
    m_popup->show();
    m_popup->raise();
}

void SymbolSearchField::PlacePopup() {
    QWidget* top = window();
    // The field's window changes when its dock is floated or docked again; the list has to follow,
    // as its position is reckoned in that window.
    if (m_popup->parentWidget() != top) {
        m_popup->setParent(top);
        m_popup->setFocusPolicy(Qt::NoFocus);
    }
    int height = m_popup->frameWidth() * 2;
    for (int row = 0; row < m_popup->count() && row < kVisibleRows; ++row)
        height += m_popup->sizeHintForRow(row);
    const int width = PopupWidth();
    QPoint at = mapTo(top, QPoint(0, this->height()));
    // Keeps the right edge inside the window: a list 800 wide under a field at x = 1300 in a
    // window of 1600 moves left to 800. In a window narrower than the list it starts at 0.
    at.setX(std::max(0, std::min(at.x(), top->width() - width)));
    // The height is that of the rows, cut to the space below the field, but that limit never falls
    // under 60: with 40 left below, the list may still be 60 high.
    m_popup->setGeometry(at.x(), at.y(), width,
                         std::min(height, std::max(60, top->height() - at.y())));
}

// Hides only; the rows stay, so callers may go on reading an item they already hold.
void SymbolSearchField::ClosePopup() {
    if (m_popup) m_popup->hide();
}

// A closed list keeps its current row, so the visibility test stops Enter or Ctrl+D from acting on
// a result the user no longer sees.
QListWidgetItem* SymbolSearchField::Current() const {
    if (!m_popup || !m_popup->isVisible()) return nullptr;
    QListWidgetItem* item = m_popup->currentItem();
    return item && (item->flags() & Qt::ItemIsSelectable) ? item : nullptr;
}

// On a closed list either arrow only opens it, with the first result current. Otherwise the step
// passes over headings: with "Recent" in row 3, Down from row 2 lands on row 4.
void SymbolSearchField::Move(int step) {
    if (!m_popup) return;
    if (!m_popup->isVisible()) {
        Refresh();
        return;
    }
    int row = m_popup->currentRow();
    for (int next = row + step; next >= 0 && next < m_popup->count(); next += step) {
        if (m_popup->item(next)->flags() & Qt::ItemIsSelectable) {
            m_popup->setCurrentRow(next);
            m_popup->scrollToItem(m_popup->item(next));
            return;
        }
    }
    // Down past the last result brings the next ones.
    if (step > 0 && HasMore()) {
        ShowMore();
        // ShowMore has kept the row, so this second call steps onto the first new result: from row
        // 49, the 50th, to row 50, where the "more" line was.
        Move(step);
    }
}

void SymbolSearchField::PlaceCurrent() {
    QListWidgetItem* item = Current();
    if (!item) return;
    // The item is fetched before the list closes, because Current gives nothing once it is hidden.
    const std::string path = item->data(PathRole).toString().toStdString();
    ClosePopup();
    if (item->data(OutsideRole).toBool() && outsideTemplate) {
        outsideTemplate(path, item->data(FolderRole).toString().toStdString());
        return;
    }
    try {
        // Reveal supplies the key ShowInList needs and must succeed before anything is placed: if
        // it throws, neither the panel's list nor the armed symbol is touched here.
        const std::string key = m_search.Reveal(path);
        // The list's current item is the armed one: a second Enter on the
        // list arms the same symbol again.
        ShowInList(key, false);
        m_search.Place(path);
    } catch (...) {
        Report("Symbol search");
    }
}

void SymbolSearchField::RevealCurrent() {
    QListWidgetItem* item = Current();
    if (!item) return;
    const std::string path = item->data(PathRole).toString().toStdString();
    ClosePopup();
    Reveal(path);
}

void SymbolSearchField::Reveal(const std::string& path) {
    try {
        ShowInList(m_search.Select(path), true);
    } catch (...) {
        Report("Symbol search");
    }
}

void SymbolSearchField::ShowInList(const std::string& key, bool focus) {
    // Does nothing when the key is not in the control's list, or when the panel's list or its
    // model is gone.
    const auto found = m_control.KLListView1().FindItem(key);
    if (!m_list || !found || !m_list->model()) return;
    // The control counts its items from 1 and the model its rows from 0, so item 1 is row 0.
    const QModelIndex index = m_list->model()->index(static_cast<int>(found->Index()) - 1, 0);
    // A list filled just now lays its items out later; scrolled before
    // that, the item would end up half in view.
    m_list->doItemsLayout();
    // NoUpdate moves the current item without touching the selection.
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_list->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (focus) m_list->setFocus(Qt::OtherFocusReason);
}

void SymbolSearchField::ToggleStar(const std::string& path) {
    try {
        m_search.ToggleFavourite(path);
    } catch (...) {
        Report("Symbol search");
    }
    // Read again even after a refusal, so rows and badges show what is stored and not what was
    // asked for.
    ReloadStars();
    for (int row = 0; m_popup && row < m_popup->count(); ++row) {
        QListWidgetItem* item = m_popup->item(row);
        if (item->flags() & Qt::ItemIsSelectable)
            item->setData(StarRole,
                          m_stars.count(item->data(PathRole).toString().toStdString()) > 0);
    }
    if (auto* symbols = qobject_cast<SymbolListWidget*>(m_list.data())) symbols->RefreshBadges();
}

bool SymbolSearchField::event(QEvent* event) {
    // Keys the window would take as shortcuts stay here while they mean
    // something to the result list.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool open = m_popup && m_popup->isVisible();
        if ((key->key() == Qt::Key_Escape && open) ||
            (key->key() == Qt::Key_D && (key->modifiers() & Qt::ControlModifier) && Current())) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

// Enter never reaches QLineEdit, so returnPressed is not emitted. Escape is used up only while it
// has a list to close; the next one goes on to the base class.
void SymbolSearchField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Down:
            Move(1);
            return;
        case Qt::Key_Up:
            Move(-1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (event->modifiers() & Qt::AltModifier)
                RevealCurrent();
            else
                PlaceCurrent();
            return;
        case Qt::Key_Escape:
            if (m_popup && m_popup->isVisible()) {
                ClosePopup();
                return;
            }
            break;
        case Qt::Key_D:
            if (event->modifiers() & Qt::ControlModifier) {
                if (QListWidgetItem* item = Current())
                    ToggleStar(item->data(PathRole).toString().toStdString());
                return;
            }
            break;
        default:
            break;
    }
    QLineEdit::keyPressEvent(event);
}

void SymbolSearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The stars are read before Refresh, since AddResult takes each row's star from this set. A
    // field that already holds text opens no list on focus; an arrow key or a change of text does.
    ReloadStars();
    if (text().trimmed().isEmpty()) Refresh();
}

void SymbolSearchField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The result list takes no focus, so a click in it does not come through here and close it
    // before the click is handled.
    ClosePopup();
}

// Only watches: the event is passed on and reaches the window as before. The rows are untouched;
// just the place and size are worked out again.
bool SymbolSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (m_popup && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        watched == window() && m_popup->isVisible())
        PlacePopup();
    return QLineEdit::eventFilter(watched, event);
}

}  // namespace symlib::gui
