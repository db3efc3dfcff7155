#pragma once
// The main window of the desktop face: the drawing canvas in the middle, the
// "Symbol Library" pane docked at the side, the error-log pane below, and
// menus to open and close a workspace, switch the panel's template, reload
// its folders, convert the drawing to another template and pick the list's
// icon size.
//
// Keys: Ctrl+Shift+L focuses the panel; Esc (anywhere in the window) and a
// right click on the canvas cancel a placement that waits for its click;
// R, X and Y turn it. Edit offers Undo (Ctrl+Z), Redo, Delete Symbol and
// Keep Placing (Ctrl+K); a Shift+click on a list item keeps placing it.
//
// View > Preview Pane shows the selected symbol large under the panel
// (remembered). A right click on a list item (or Shift+F10 and the Menu key
// on the current one) opens its menu: Place, Reveal in Tree, Star, Copy
// Path, Open Containing Folder and the icon sizes; a right click beside the
// items opens the panel's own menu. F5, a template switch and a library
// update keep the tree's expanded branches and its selected folder.

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ErrorLog.h"
#include "host/app/HostCommand.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/faces/desktop/ElidedLine.h"
#include "host/faces/desktop/SymbolItemMenu.h"

class QAbstractItemView;
class QAction;
class QActionGroup;
class QDockWidget;
class QSplitter;
class QElapsedTimer;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QUrl;
class QtWidgetSite;
class QVBoxLayout;
class SymbolLibraryPane;
class ctlSymbolLibrary;
class TreeNode;

namespace symlib::gui {

class DrawingCanvas;
class FocusRing;
class FolderWatch;
class GuiErrorLog;
class GuiHost;
class GuiPane;
class PanelWorker;
class SymbolPreviewPane;
class SymbolSearchField;
class TreeState;
class WorkspaceJob;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    struct Options {
        // The folder that holds the registry store; none: the user's default.
        std::optional<std::string> store;
        // The session's error log; none: one that also appends to the
        // default log file. It becomes the process's error-log service.
        std::shared_ptr<GuiErrorLog> log;
        // Asked before a drawing with symbols is discarded, and before the
        // template is switched for a symbol found outside it (question
        // text); true goes on. None: a dialog asks the user.
        std::function<bool(const QString&)> confirm;
        // Prepares a workspace folder off the UI thread, telling its progress
        // (files done, files known) to progress and stopping when it answers
        // false; true when it ran to its end. None: the session's
        // PrepareFolder.
        std::function<bool(const std::string& folder, const LibraryProgress& progress)> prepare;
        // Shows a folder (a local file URL) in the file manager; true when
        // it could. None: QDesktopServices::openUrl.
        std::function<bool(const QUrl& folder)> openFolder;
        // A reload (F5) or a library update of a tree of at most this many
        // folders runs at once on the UI thread; a larger one runs on the
        // panel's worker thread like every BeginOpenWorkspace (see
        // IsPanelBusy).
        size_t foldersAtOnce = 1000;
        // A click on a folder expected to list at most this many symbols
        // (as many as it listed last time, else as its directory's size on
        // disk suggests) lists at once on the UI thread; a larger one lists
        // on the panel's worker with only the list detached.
        size_t itemsAtOnce = 2000;
    };

    // The first window also has the process's heap merge each small block
    // as it is freed (see MergeFreedBlocksAtOnce in the source).
    explicit MainWindow(Options options);
    ~MainWindow() override;

    // Opens the workspace folder at once, on this thread: the panel shows its folders of the
    // template last shown ("PFD" the first time), and the folder last
    // selected is selected again. A folder that cannot be opened, or whose
    // open logs a failure, is reported in the status line and in a banner
    // above the panel; false then (also when the user keeps the drawing).
    bool OpenWorkspace(const QString& folder);
    // The same in steps: prepares the workspace on a worker thread (a
    // progress bar with Cancel in the status line when it takes longer than
    // 300 ms), then, once the window has painted, opens it on the UI thread;
    // workspaceOpened tells the end.
    void BeginOpenWorkspace(const QString& folder);
    // Opens a workspace of a team library (connection string, workspace
    // name) from its local copy, brought up to date first. A publish reloads
    // the panel, keeps the folder selected while it still exists and says
    // "Library updated" in the status line. False, with the failure shown as
    // OpenWorkspace shows it, when it cannot be opened.
    // poll: how often to look for publishes (zero: as the server asks).
    bool OpenTeamWorkspace(const std::string& conninfo, const std::string& workspace,
                           std::chrono::milliseconds poll = std::chrono::milliseconds(0));
    // The same in steps, as BeginOpenWorkspace: the window paints at once,
    // the local copy is brought up to date and its catalogue prepared on a
    // worker thread with the same progress bar and Cancel, then it opens;
    // workspaceOpened tells the end.
    void BeginOpenTeamWorkspace(const std::string& conninfo, const std::string& workspace,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(0));
    // How long the last open took on the UI thread (after any preparation), ms.
    qint64 LastOpenMilliseconds() const { return m_openMilliseconds; }
    // Whether a workspace is being prepared.
    bool IsPreparing() const { return m_job != nullptr; }
    // Stops the preparation; the workspace is not opened.
    void CancelOpen();
    // True while the panel's open, reload or library update runs on its
    // worker thread: the dock is shown disabled and takes no input, and
    // what would reach the panel or the session meanwhile (menu commands,
    // a library update, a finished search index, a placement, the pane's
    // size) is held and done in order once the worker handed its result
    // over. The sync calls (OpenWorkspace, OpenTeamWorkspace) and closing
    // the window wait for the worker first.
    bool IsPanelBusy() const;
    // Closes and opens the open workspace's folder again, as a library
    // update does; the tree keeps its template, branches and folder.
    void ReopenLibrary();
    void CloseWorkspace();
    // Shows the folders of template name in the panel; the branches expanded
    // and the folder selected stay so where the new tree has them.
    void SwitchTemplate(const std::string& name);
    // Rebuilds the panel's tree (F5); every preview is read and drawn again,
    // and the tree keeps its expanded branches and selected folder.
    void ReloadFolders();
    // Converts the drawing to template target: a new drawing in which every
    // symbol is replaced by its mapped symbol (or kept when it has none).
    void ConvertTo(const std::string& target);
    // Starts a new, empty drawing (Drawing > New Drawing, Ctrl+N), after
    // asking when the drawing holds symbols.
    void NewDrawing();
    // The list's icon size in pixels: 16 (small icons), 32 or 64 (large).
    void SetIconSize(int pixels);
    int IconSize() const;
    // The window's size and place as it was last closed (kept under the
    // panel's settings key, beside its own values); false when none was
    // kept or it no longer fits a screen.
    bool RestoreWindowGeometry();
    // Fits the window into the screen's available area: at most 90 % of it.
    void FitToScreen(QSize wanted);

    // The template the panel shows and the drawing is drawn in.
    const std::string& CurrentTemplate() const { return m_template; }
    ctlSymbolLibrary& Control() const;
    SymbolLibraryPane& Pane() const { return *m_pane; }
    QDockWidget& PaneDock() const { return *m_paneDock; }
    DrawingCanvas& Canvas() const { return *m_canvas; }
    QListWidget& ErrorLogView() const { return *m_logView; }
    GuiHost& Host() const { return *m_host; }
    // The session the window runs on: log, store, library, host, panel, search.
    Session& HostSession() const { return *m_session; }
    // The Qt view of the panel's list and tree.
    QAbstractItemView& ListWidget() const;
    QAbstractItemView& TreeWidget() const;
    // The line above the list saying why it shows what it shows; hidden
    // while the list shows the folder selected.
    ElidedLine& ListStateLine() const { return *m_listState; }
    // The banner above the panel that tells a failed open; hidden otherwise.
    QLabel& OpenFailureBanner() const { return *m_banner; }
    QProgressBar& OpenProgress() const { return *m_progress; }
    // The step of the preparation in words, beside the bar.
    QLabel& OpenProgressText() const { return *m_progressText; }
    QPushButton& OpenCancelButton() const { return *m_cancel; }
    // The search field at the top of the dock.
    SymbolSearchField& SearchField() const { return *m_searchField; }
    // The preview pane under the panel, and View > Preview Pane.
    SymbolPreviewPane& PreviewPane() const { return *m_preview; }
    QAction& PreviewToggle() const { return *m_previewToggle; }
    // The bar between the panel and the preview pane; its place is kept
    // when the window closes.
    QSplitter& PreviewSplitter() const { return *m_previewSplit; }
    // Shows or hides the preview pane; kept when the window closes.
    void SetPreviewVisible(bool visible);
    bool IsPreviewVisible() const { return m_previewShown; }
    // The menu of a list item while it is open; null otherwise.
    SymbolItemMenu* ItemMenu() const { return m_itemMenu; }

  signals:
    // A workspace open ended: opened or not (failed, cancelled, refused).
    void workspaceOpened(bool opened);
    // The window is about to paint for the first time.
    void firstPaint();
    // The panel's worker started (true) or handed its result over (false).
    void panelBusyChanged(bool busy);

  protected:
    void closeEvent(QCloseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The steps of the constructor, in order.
    void StartSession(const Options& options);
    void BuildPaneDock();
    void BuildLogDock();
    void BindHost();
    void WatchFolderClicks();
    void BuildOpenProgress();
    void BuildSearchField();
    void RestoreArrangement();
    void BuildMenus();
    // Edit: Undo, Redo, Delete Symbol, Keep Placing.
    void BuildEditMenu();
    void BuildKeys();
    // R, X, Y while a placement waits; the focus frame of tree and list.
    void BuildPlacementKeys();
    // The tree's column fits its widest caption and scrolls sideways.
    void ScrollTreeSideways();
    // The preview pane under the panel, following the list's selection.
    void BuildPreviewPane();
    void UpdatePreview();
    // The pane's height from the kept one (a fair share on the first show),
    // and at most what leaves the panel its tree and four list rows.
    void SizePreview();
    // The panel's least height beside the pane: a few tree rows, four rows
    // of the list at its icon size, and the panel's own margins.
    int PanelLeast() const;
    int ListLeast() const;
    int TreeLeast() const;
    // With the pane shown, the panel's bar moves up until the list has its
    // four rows, as far as the tree has rows to spare.
    void KeepListRows(int width, int height);
    // The menu of the list item at row, opened at global (screen pixels).
    void OpenItemMenu(int row, QPoint global);
    void PlaceListItem(const std::string& key);
    void RevealInTree(const std::string& key);
    void CopyPath(const QString& key);
    void OpenContainingFolder(const QString& key);
    // Right button and menu keys on the list open an item's menu; true: taken.
    bool ItemMenuEvent(QObject* watched, QEvent* event);
    // The template's folders without keeping the tree's state (an open).
    void ShowTemplate(const std::string& name);
    // Gives the tree its state back and says why the list shows what it shows.
    bool RestoreTree(const TreeState& state);
    // The same after the branches were given back (TreeState::RestoreBranches).
    bool RestoreTree(const TreeState& state, const std::shared_ptr<TreeNode>& selected);
    // The first start: the pane widens to its top-level folders' names.
    void FitPaneToFolders();
    // The canvas waits for the placement's click (repeating with Shift held).
    void ArmCanvas(HostCommand::Kind kind, const SymbolFile::Definition& symbol);
    void FillTemplateMenu();
    void FillConvertMenu();
    // The user agreed to lose the drawing's symbols (or there are none),
    // asked through Options::confirm: to open folder, or to do action (a
    // question such as "Quit and discard the drawing?") under the dialog's title.
    bool MayDiscardDrawing(const QString& folder);
    bool MayDiscardDrawing(const QString& title, const QString& action);
    bool FinishOpen(const QString& folder);
    // The same with the session's open on the panel's worker; ended is told
    // whether it opened.
    void FinishOpenOnWorker(const QString& folder, std::function<void(bool)> ended);
    // The steps around the session's open, shared by both.
    void BeforeOpen();
    // restored: the template shown and the folder selected again where the
    // open ran (none: done here).
    bool OpenEnded(const QString& folder, bool opened, const std::vector<ErrorLogRecord>& records,
                   const QElapsedTimer& clock,
                   const std::optional<std::pair<std::string, std::optional<bool>>>& restored = {});
    // The steps of FinishOpen: the session opens its library (false when
    // it raised; records are what was logged meanwhile), the drawing of the
    // workspace, its template, why the open failed ("" when it did not),
    // and the end, which tells workspaceOpened and gives opened.
    bool OpenFolderOnServer(const QString& folder, std::vector<ErrorLogRecord>& records);
    void StartDrawingOfWorkspace();
    void RestoreTemplate();
    // The remembered template when the panel has it ("PFD" otherwise), its
    // tree shown; on the thread that holds the panel.
    std::string ShowRememberedTemplate();
    QString OpenFailure(const QString& folder, const std::vector<ErrorLogRecord>& records) const;
    bool EndOpen(bool opened, const QElapsedTimer& clock);
    void PrepareFinished(WorkspaceJob* job);
    // The bar, its words and Cancel follow job once it runs longer than 300 ms.
    void ShowProgressOf(WorkspaceJob* job);
    void HideProgress();
    // The team library's preparation ended: its failure shown, or it opens.
    void FinishTeamOpen(const WorkspaceJob& job);
    // Stops a team library's preparation and waits for its worker, which
    // uses the session's library source, before the source is replaced.
    void EndTeamJobs();
    // Runs work on the job's worker thread; its result (and what it raised)
    // comes back to PrepareFinished on this one.
    void StartJob(WorkspaceJob* job, std::function<bool(WorkspaceJob&)> work);
    // The session's library becomes the team library, heard from on this thread.
    void UseTeamLibrary(const std::string& conninfo, const std::string& workspace,
                        std::chrono::milliseconds poll);
    // The team library could not be prepared: the failure is shown and logged.
    void TeamOpenFailed(const QString& name, const FailureRecord& failure);
    // Opens the prepared team library and names it in the title.
    bool OpenPreparedTeam(const QString& name);
    void TeamOpened(const QString& name, bool opened);
    void ShowOpenFailure(const QString& text);
    void RestoreSelectedFolder();
    void RememberState();
    void NodeClicked(const std::shared_ptr<TreeNode>& node, bool listed);
    // After the panel handled a click on node (before: the folders named
    // until then), the list's state line, and how long the folder listed.
    void FolderClicked(const std::shared_ptr<TreeNode>& node, size_t before);
    // Whether a click on node is expected to list more than
    // Options::itemsAtOnce symbols.
    bool ListsLong(const TreeNode& node) const;
    // Whether the tree's selected folder was selected again, and when it was
    // whether the panel named a folder for it (NodeClicked's listed).
    using Reselected = std::optional<bool>;
    // Selects selected again as RestoreTree does, on the thread that holds
    // the panel; NodeClicked is left to ShowReselected on this one.
    Reselected ReselectFolder(const TreeState& state, const std::shared_ptr<TreeNode>& selected);
    // The folder last selected when the face closed, as RestoreSelectedFolder
    // selects it; none (the root expanded instead) when the tree lacks it.
    Reselected ReselectRemembered();
    // The tree's branches and selection given back, else the remembered folder.
    Reselected Reselect(const TreeState& state);
    void ShowReselected(const Reselected& reselected);
    void ShowListState(const QString& text, bool stale);
    void PlaceListStateLine();
    void DropSymbol(const QString& key, QPointF at);
    void FocusPanel();
    // Places the search result at path; false, with the failure in the error
    // log, when it cannot be placed.
    bool PlaceSearchResult(const std::string& path);
    // Enter on a search result whose folder the tree does not show: offers
    // a template that has the folder and places the symbol there, or says
    // why it cannot be placed.
    void PlaceOutsideTemplate(const std::string& path, const std::string& folder);
    // Asks the user (through Options::confirm when given); true: yes.
    bool Ask(const QString& title, const QString& question);
    void ApplyTabOrder();
    // Accessible names and descriptions of the window's parts (the canvas
    // tells its placed symbols through CanvasAccessible).
    void NameForScreenReaders();
    void ShowRecord(const ErrorLogRecord& record);
    void Report(const std::string& procedure, const FailureRecord& failure);
    void PaneResized(int width, int height);
    // Drops the previews of the list and of the search results.
    void DropPreviews();
    // The listed folder changed on disk: a file added or removed lists the
    // folder again (unless a placement waits), an edited file is read again.
    void ListedFolderChanged();
    std::string SymbolRoot() const;

    // Tells the store problem on standard error and in the error log.
    void ReportSessionProblems();
    // The library's update since it was last asked (a team library's publish).
    void DeliverLibraryUpdate();
    // Reopens the library (true: it changed), then gives the tree back its
    // template and state.
    void UpdateLibrary(std::function<bool()> reopen);
    // reselected: what the worker gave back of the tree (none: left to this thread).
    void LibraryUpdated(const std::string& shown, const TreeState& tree,
                        const std::optional<Reselected>& reselected, bool updated);

    // The panel's worker (IsPanelBusy). RunOnPanel runs work there with the
    // mirrors detached, the dock disabled and log records held, then hands
    // over and runs then and what was held; RunPanelWork runs small work
    // (Options::foldersAtOnce) at once instead.
    // listOnly: only the list is detached, for work that reads the tree
    // and fills the list (a folder click).
    void RunOnPanel(std::function<void()> work, std::function<void()> then, bool listOnly = false);
    void RunPanelWork(std::function<void()> work, std::function<void()> then);
    void PanelHandedOver();
    void RunHeld();
    // Keeps task for the hand-over while the panel is busy; false (task
    // not kept) otherwise.
    bool Held(std::function<void()> task);
    // Waits until the panel's worker has handed over everything.
    void WaitForPanel();
    // The session's library becomes the workspace folder.
    void UseFolder(const QString& folder);

    std::shared_ptr<GuiErrorLog> m_log;
    // The site the session makes the panel on; the pane shows it.
    std::shared_ptr<QtWidgetSite> m_site;
    std::unique_ptr<Session> m_session;
    // Whether the library open (or opening) is a team library.
    bool m_team = false;
    // A publish was heard while the team library was being prepared.
    bool m_updateWaiting = false;
    std::shared_ptr<GuiHost> m_host;
    std::shared_ptr<GuiPane> m_hostPane;
    std::string m_template;
    std::function<bool(const QString&)> m_confirm;
    std::function<bool(const std::string&, const LibraryProgress&)> m_prepare;
    size_t m_foldersAtOnce = 1000;
    size_t m_itemsAtOnce = 2000;
    // The user's mouse or key event on the Qt tree is being handled: only
    // such a click may list on the worker (the panel's and the search's own
    // clicks want the list filled when they return).
    bool m_treeInput = false;
    QPointer<QWidget> m_treeView, m_treeViewport;
    // How many symbols each folder listed last, by its node's key.
    std::unordered_map<std::string, size_t> m_listedSizes;
    // The widget of the dock that had the focus when the panel's worker
    // started, and the one the focus went to as the dock was disabled.
    QPointer<QWidget> m_focusBeforeWork;
    QPointer<QWidget> m_focusDuringWork;
    PanelWorker* m_panelWorker = nullptr;
    std::vector<std::function<void()>> m_held;
    std::optional<std::pair<int, int>> m_heldPaneSize;

    DrawingCanvas* m_canvas = nullptr;
    SymbolLibraryPane* m_pane = nullptr;
    QDockWidget* m_paneDock = nullptr;
    // The dock's column: widgets above the panel are inserted before it.
    QWidget* m_dockColumnWidget = nullptr;
    QVBoxLayout* m_dockColumn = nullptr;
    QLabel* m_banner = nullptr;
    SymbolSearchField* m_searchField = nullptr;
    ElidedLine* m_listState = nullptr;
    FolderWatch* m_folderWatch = nullptr;
    QDockWidget* m_logDock = nullptr;
    QListWidget* m_logView = nullptr;
    QMenu* m_templateMenu = nullptr;
    QMenu* m_convertMenu = nullptr;
    QActionGroup* m_iconSizes = nullptr;
    SymbolPreviewPane* m_preview = nullptr;
    QAction* m_previewToggle = nullptr;
    bool m_previewShown = false;
    QSplitter* m_previewSplit = nullptr;
    // The pane's height the user chose (0: none yet), kept whatever the
    // window's height; m_previewSized: the bar was placed since the pane showed.
    int m_previewHeight = 0;
    bool m_previewSized = false;
    QPointer<SymbolItemMenu> m_itemMenu;
    std::function<bool(const QUrl&)> m_openFolder;
    // No dock state was stored: the first open fits the pane to its folders.
    bool m_widthFromFolders = false;
    QShortcut* m_escape = nullptr;
    std::vector<QShortcut*> m_turnKeys;
    QAction* m_keepPlacing = nullptr;
    FocusRing* m_focusRing = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_cancel = nullptr;
    WorkspaceJob* m_job = nullptr;
    // A preparation that ended before the window first painted waits here.
    WorkspaceJob* m_waitingForPaint = nullptr;
    bool m_painted = false;
    // No bar position was stored: the first layout places it from the pane.
    bool m_separatorFromPane = false;
    qint64 m_openMilliseconds = 0;
    // Where a dropped symbol goes while the panel's release runs.
    std::optional<QPointF> m_dropAt;
    // The error-log records of the open that is running, to report them.
    std::optional<std::vector<ErrorLogRecord>> m_openRecords;
    bool m_closed = false;
};

}  // namespace symlib::gui
