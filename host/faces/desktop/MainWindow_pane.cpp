// The main window's preview pane, the menu of a list item, the tree's state
// kept across a rebuild, and the pane's width on the first start.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "QtWidgets.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "SystemInfo.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolItemMenu.h"
#include "host/faces/desktop/SymbolPreviewPane.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/faces/desktop/TreeState.h"

namespace symlib::gui {

namespace {

constexpr int kFolderIcon = 16;
// The preview pane's least height, and the rows the panel keeps beside it.
constexpr int kPreviewLeast = 150;
constexpr int kListRows = 4;
constexpr int kTreeRows = 3;
// The pane's share of the bar's column on its first show.
constexpr double kPreviewShare = 0.3;

SymbolListWidget& Symbols(QAbstractItemView& view) { return static_cast<SymbolListWidget&>(view); }

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The path after a node key's "NNN:"; none for the root.
std::optional<std::string> PathOfKey(const std::string& key) {
    const auto colon = key.find(':');
    if (key == "ROOT" || colon == std::string::npos) return std::nullopt;
    return key.substr(colon + 1);
}

// Whether a node of the tree lists folder (below the root, "\" separated;
// "" is the root): its own path, or its path with "\*" (it and below).
bool NodeListsFolder(const TreeNode& node, const std::string& folder) {
    const std::optional<std::string> path = PathOfKey(node.Key());
    if (!path) return folder.empty() && node.Key() == "ROOT";
    return *path == folder || *path == folder + "\\*";
}

}  // namespace

void MainWindow::BuildPreviewPane() {
    // Panel and pane share the dock's column under the lines above the
    // panel; the bar between them is the user's to move.
    m_previewSplit = new QSplitter(Qt::Vertical, m_dockColumnWidget);
    m_previewSplit->setObjectName("SymbolPreviewSplitter");
    m_previewSplit->setChildrenCollapsible(false);
    const int at = m_dockColumn->indexOf(m_pane);
    m_dockColumn->removeWidget(m_pane);
    m_dockColumn->insertWidget(at, m_previewSplit, 1);
    m_previewSplit->addWidget(m_pane);
    m_preview = new SymbolPreviewPane(Symbols(ListWidget()).Previews(), m_previewSplit);
    m_preview->setMinimumHeight(kPreviewLeast);
    m_preview->hide();
    m_previewSplit->addWidget(m_preview);
    // A taller window gives its height to the panel; the pane keeps its own.
    m_previewSplit->setStretchFactor(0, 1);
    m_previewSplit->setStretchFactor(1, 0);
    m_previewSplit->installEventFilter(this);
    connect(m_previewSplit, &QSplitter::splitterMoved, this,
            [this] { m_previewHeight = m_preview->height(); });
    QItemSelectionModel* selection = ListWidget().selectionModel();
    connect(selection, &QItemSelectionModel::currentChanged, this, [this] { UpdatePreview(); });
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { UpdatePreview(); });
    connect(ListWidget().model(), &QAbstractItemModel::modelReset, this,
            [this] { UpdatePreview(); });
    ListWidget().viewport()->installEventFilter(this);
}

void MainWindow::SetPreviewVisible(bool visible) {
    m_previewShown = visible;
    m_previewSized = false;
    m_preview->setVisible(visible);
    if (m_previewToggle) m_previewToggle->setChecked(visible);
    SizePreview();
    UpdatePreview();
}

void MainWindow::SizePreview() {
    // Before the window shows, the column has no height of its own yet.
    if (m_closed || !m_previewShown || !m_previewSplit->isVisible()) return;
    const int total = m_previewSplit->height() - m_previewSplit->handleWidth();
    if (total <= 0) return;
    const int most = std::max(kPreviewLeast, total - PanelLeast());
    m_preview->setMaximumHeight(most);
    // The first show of all takes a share; later ones the height last chosen.
    if (m_previewHeight <= 0) m_previewHeight = static_cast<int>(total * kPreviewShare);
    const int height = std::clamp(m_previewHeight, kPreviewLeast, most);
    if (m_previewSized && m_preview->height() == height) return;
    m_previewSized = true;
    m_previewSplit->setSizes({std::max(0, total - height), height});
}

int MainWindow::ListLeast() const {
    const auto& list = Symbols(ListWidget());
    int row = list.CellSize().height();
    if (row <= 0) row = list.IconPixels() + list.fontMetrics().lineSpacing();
    const int chrome = std::max(0, list.height() - list.viewport()->height());
    return kListRows * row + chrome;
}

int MainWindow::TreeLeast() const {
    const QAbstractItemView& tree = TreeWidget();
    const int row = std::max(tree.fontMetrics().lineSpacing(), kFolderIcon) + 2;
    return kTreeRows * row + 2 * tree.frameWidth();
}

int MainWindow::PanelLeast() const {
    // The panel's margins and bar: what its height gives neither tree nor list.
    const int margins = m_pane->height() - TreeWidget().height() - ListWidget().height();
    return TreeLeast() + ListLeast() + std::clamp(margins, 0, 40);
}

void MainWindow::KeepListRows(int width, int height) {
    const int missing = ListLeast() - ListWidget().height();
    const int spare = TreeWidget().height() - TreeLeast();
    if (missing <= 0 || spare <= 0) return;
    ImageWidget& bar = Control().imgSeparator();
    bar.SetTop(bar.Top() -
               SystemInfo::TwipsPerPixelY() * static_cast<float>(std::min(missing, spare)));
    Control().ResizeLayout(width, height);
}

void MainWindow::UpdatePreview() {
    if (m_closed || !m_preview || !m_previewShown) return;
    SymbolListWidget& list = Symbols(ListWidget());
    // The selected item; the current one when the selection is elsewhere or none.
    QModelIndex index = list.currentIndex();
    const QModelIndexList selected = list.selectionModel()->selectedIndexes();
    if (!selected.isEmpty() && !selected.contains(index)) index = selected.front();
    m_preview->SetSymbolRoot(QString::fromStdString(SymbolRoot()));
    if (!index.isValid() || !list.isEnabled()) {
        m_preview->ShowSymbol(QString(), QString());
        return;
    }
    m_preview->ShowSymbol(list.ItemKey(index.row()), list.ItemText(index.row()));
}

bool MainWindow::ItemMenuEvent(QObject* watched, QEvent* event) {
    if (m_closed || !m_pane) return false;
    QAbstractItemView& list = ListWidget();
    if (!list.isEnabled()) return false;
    if (watched == list.viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = list.indexAt(mouse->position().toPoint());
        // Beside the items the panel's own menu opens, as it always has.
        if (mouse->button() != Qt::RightButton || !index.isValid()) return false;
        OpenItemMenu(index.row(), mouse->globalPosition().toPoint());
        return true;
    }
    if (watched == &list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
        const QModelIndex current = list.currentIndex();
        if (!menuKey || !current.isValid()) return false;
        list.scrollTo(current);
        OpenItemMenu(current.row(),
                     list.viewport()->mapToGlobal(list.visualRect(current).center()));
        return true;
    }
    return false;
}

void MainWindow::OpenItemMenu(int row, QPoint global) {
    SymbolListWidget& list = Symbols(ListWidget());
    const QString key = list.ItemKey(row);
    if (key.isEmpty()) return;
    // The menu is about the item under it: it becomes the selected one.
    list.setCurrentIndex(list.IndexOfRow(row));
    if (m_itemMenu) m_itemMenu->close();
    const std::string path = key.toStdString();
    SymbolItemMenu::Choices choices;
    choices.place = [this, path] { PlaceListItem(path); };
    choices.reveal = [this, path] { RevealInTree(path); };
    if (m_searchField) {
        choices.star = [this, path] { m_searchField->ToggleStar(path); };
        choices.starred = m_searchField->IsStarred(path);
    }
    choices.copyPath = [this, key] { CopyPath(key); };
    choices.openFolder = [this, key] { OpenContainingFolder(key); };
    choices.iconSize = [this](int pixels) { SetIconSize(pixels); };
    choices.iconPixels = IconSize();
    choices.sizes.assign(std::begin(SymbolListWidget::kIconPixelChoices),
                         std::end(SymbolListWidget::kIconPixelChoices));
    m_itemMenu = new SymbolItemMenu(std::move(choices), this);
    m_itemMenu->setAttribute(Qt::WA_DeleteOnClose);
    m_itemMenu->popup(global);
}

void MainWindow::PlaceListItem(const std::string& key) {
    // Exactly as a left-button release on the item places it.
    ListView& list = Control().KLListView1();
    if (!ListWidget().isEnabled() || !list.FindItem(key)) return;
    TrapSilently([&] { list.ReleaseOnItem(key); });
}

void MainWindow::RevealInTree(const std::string& key) {
    const std::string root = Backslashed(SymbolRoot());
    std::string folder = Backslashed(key);
    folder = folder.substr(0, std::min(folder.size(), folder.find_last_of('\\')));
    if (folder.rfind(root, 0) != 0) return;
    folder = folder.size() > root.size() ? folder.substr(root.size() + 1) : std::string();
    TreeView& tree = Control().TreeView1();
    // The folder selected when it lists the item's folder, else the first that does.
    std::shared_ptr<TreeNode> node = tree.SelectedItem();
    if (!node || !NodeListsFolder(*node, folder)) {
        node.reset();
        for (const auto& candidate : tree.Nodes())
            if (NodeListsFolder(*candidate, folder)) {
                node = candidate;
                break;
            }
    }
    if (!node) return;
    for (auto parent = node->Parent(); parent; parent = parent->Parent()) parent->SetExpanded(true);
    auto& qtTree = static_cast<QtTreeView&>(tree);
    if (QTreeWidgetItem* item = qtTree.ItemOf(*node)) qtTree.View()->scrollToItem(item);
    TreeWidget().setFocus(Qt::OtherFocusReason);
}

void MainWindow::CopyPath(const QString& key) {
    const QString path = QDir::toNativeSeparators(SymbolPreviews::DiskPath(key));
    QGuiApplication::clipboard()->setText(path);
    statusBar()->showMessage(tr("Copied %1").arg(path), 4000);
}

void MainWindow::OpenContainingFolder(const QString& key) {
    // A local file URL of the folder, handed to the desktop's file manager:
    // nothing of the path reaches a command line.
    const QString folder = SymbolPreviews::FolderOf(key);
    const QUrl url = QUrl::fromLocalFile(folder);
    const bool opened = m_openFolder ? m_openFolder(url) : QDesktopServices::openUrl(url);
    if (!opened)
        statusBar()->showMessage(
            tr("Could not open the folder %1").arg(QDir::toNativeSeparators(folder)), 6000);
}

bool MainWindow::RestoreTree(const TreeState& state) {
    return RestoreTree(state, state.RestoreBranches(Control()));
}

bool MainWindow::RestoreTree(const TreeState& state, const std::shared_ptr<TreeNode>& selected) {
    const Reselected reselected = ReselectFolder(state, selected);
    ShowReselected(reselected);
    return reselected.has_value();
}

MainWindow::Reselected MainWindow::ReselectFolder(const TreeState& state,
                                                  const std::shared_ptr<TreeNode>& selected) {
    const size_t before = m_host->SymbolFolderCount();
    if (!state.RestoreSelection(Control(), selected)) return std::nullopt;
    return m_host->SymbolFolderCount() != before;
}

void MainWindow::FitPaneToFolders() {
    m_widthFromFolders = false;
    // Measured from the model's names: the Qt tree need not be filled yet.
    QTreeWidget* tree = static_cast<QtTreeView&>(Control().TreeView1()).ViewAsItStands();
    if (!tree || !isVisible()) return;
    const QFontMetrics metrics(tree->font());
    int widest = 0;
    for (const auto& top : Control().TreeView1().Roots())
        for (const auto& folder : top->Children())
            widest =
                std::max(widest, metrics.horizontalAdvance(QString::fromStdString(folder->Text())));
    if (widest == 0) return;
    // Top-level folders sit two indentations in (under the template's root),
    // after their icon; the dock's frames, margins and scroll bar come on top.
    const int chrome = std::max(0, m_paneDock->width() - tree->viewport()->width());
    const int wanted = widest + 2 * tree->indentation() + kFolderIcon + 8 + chrome;
    const int least = m_paneDock->width();
    const int width = std::clamp(wanted, least, std::max(least, this->width() / 3));
    if (width != least) resizeDocks({m_paneDock}, {width}, Qt::Horizontal);
}

}  // namespace symlib::gui
