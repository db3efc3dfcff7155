#pragma once
// The search field at the top of the "Symbol Library" dock, and the result
// list that opens under it as the user types.
//
// Each result shows the symbol's preview, its name (the list's name for an
// instrument), its file name and the last two segments of its folder, a mark
// for connectors and a star for favourites. Under the best 50 a line says
// how many match in all ("50 of 312"); a click on it, or Down past the last
// result, brings more. A single click on a result arms it as Enter does; a
// result dragged to the canvas is placed where it is dropped. With
// the field empty and focused the list shows the favourite symbols, then the
// recent ones. Keys in the field: Down and Up move through the results,
// Enter places the highlighted symbol exactly as a left-button release on
// its item in the panel's list does (its folder is clicked in the tree
// first when the list does not show it), Alt+Enter reveals it (folder
// clicked, item selected and scrolled into view, focus on the list), Esc
// closes the result list, Ctrl+D stars or unstars the highlighted result.
// A double click on a result reveals it. Ctrl+F focuses the field from
// anywhere in its window; Ctrl+D on the panel's list stars its current item,
// and starred items carry a star badge in the list. The field's button
// widens the search from the template's folders to the whole symbol root.
//
// What the search refuses (a symbol whose folder the template does not
// show) goes to the error log with the procedure "Symbol search".

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QAbstractItemView;
class QAction;
class QDrag;
class SymbolPreviews;
class ctlSymbolLibrary;

namespace symlib::search {
class SymbolSearch;
struct SymbolResult;
}  // namespace symlib::search

namespace symlib::gui {

class SearchResultList;

class SymbolSearchField : public QLineEdit {
    Q_OBJECT
  public:
    // Item data of the result list's rows.
    enum Role {
        PathRole = Qt::UserRole,
        FolderRole,
        KindRole,
        HeaderRole,
        StarRole,
        OutsideRole,
        MoreRole  // the line that says "50 of 312" and brings more
    };

    // Told instead of placing when Enter is pressed on a result whose folder
    // the tree does not show (a whole-root search): the symbol's path and
    // folder, both relative to the root. None: the place is tried and its
    // refusal logged.
    std::function<void(const std::string& path, const std::string& folder)> outsideTemplate;
    // Whether a workspace is still being prepared: a search that finds
    // nothing then says the workspace is still loading. None: never.
    std::function<bool()> loading;
    // Whether the search's index is ready to answer without being built on
    // this thread; while it is not, the list says the workspace is still
    // loading. None: always ready.
    std::function<bool()> indexReady;

    // Shows the results of search (the session's search over control), with
    // control's list view (list) in the window. control, list and search must
    // outlive the field.
    SymbolSearchField(ctlSymbolLibrary& control, QAbstractItemView& list,
                      search::SymbolSearch& search, QWidget* parent);
    ~SymbolSearchField() override;

    // The result list; hidden until there is something to show.
    QListWidget& Results() const { return *m_popup; }
    search::SymbolSearch& Search() const { return m_search; }
    // The button that widens the search to the whole symbol root.
    QAction& WholeRootToggle() const { return *m_wholeRoot; }

    // Runs the drag of a result instead of QDrag::exec (tests); none: exec.
    void SetDragRunner(std::function<Qt::DropAction(QDrag&)> run) { m_dragRunner = std::move(run); }

    // Whether the symbol (relative or full path) is starred, as the badges show it.
    bool IsStarred(const std::string& path) const;
    // Told that the search's index was handed over: a list on show (the
    // loading words) is looked up again.
    void IndexReady();
    // Drops the results' previews: each is read and drawn again when next shown.
    void DropPreviews();
    // Stars the symbol (relative or full path), or unstars a starred one;
    // the badges follow. A refusal goes to the error log.
    void ToggleStar(const std::string& path);

  protected:
    bool event(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Refresh();
    // Fills the list from the search (the index is ready).
    void FillRows(const std::string& query);
    // The favourites, then the recent symbols, from their stored lists
    // alone (the index is not ready); false when there are none.
    bool FillHistoryRows();
    void ShowRows();
    void ClosePopup();
    void PlacePopup();
    void AddHeader(const QString& text);
    // Names the field, its two buttons and the result list for screen readers.
    void NameForScreenReaders();
    // The header of a search that found nothing.
    QString NoMatchWords() const;
    void AddResult(const search::SymbolResult& result);
    // Mouse on the result list: a click arms, a double click reveals, the
    // "more" line brings more, a drag carries the symbol to the canvas.
    void BindResultMouse(SearchResultList& results);
    // The line under the results when there are more than shown.
    void AddMoreLine(size_t shown, size_t total);
    bool HasMore() const;
    // Asks for more results, keeping the current row.
    void ShowMore();
    void DragResult(QListWidgetItem* item);
    int PopupWidth() const;
    void Move(int step);
    QListWidgetItem* Current() const;
    void PlaceCurrent();
    void RevealCurrent();
    void Reveal(const std::string& path);
    // Makes the list item of key the list's current item, wholly in view,
    // and gives the list the focus when asked.
    void ShowInList(const std::string& key, bool focus);
    void ReloadStars();
    // The folders the tree shows, relative to the root ("" for the root);
    // walked again only when the tree's nodes changed since the last call.
    const std::set<std::string>& ShownFolders();
    // The whole-root button's look follows its state.
    void ShowWholeRootState(bool on);
    void Report(const std::string& what);

    ctlSymbolLibrary& m_control;
    QPointer<QAbstractItemView> m_list;
    search::SymbolSearch& m_search;
    std::unique_ptr<SymbolPreviews> m_previews;
    // The result list; none once it is gone (it tells the field first).
    QListWidget* m_popup = nullptr;
    QAction* m_wholeRoot = nullptr;
    // The starred paths, read from the store when the field gains the focus
    // and when a star changes: the badges are painted often.
    std::set<std::string> m_stars;
    // ShownFolders' last answer and the tree's change count it is for.
    std::set<std::string> m_shown;
    std::optional<uint64_t> m_shownChanges;
    // How many results the query asks for; more after "more".
    size_t m_limit = 50;
    std::function<Qt::DropAction(QDrag&)> m_dragRunner;
};

}  // namespace symlib::gui
