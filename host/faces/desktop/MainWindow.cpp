#include "host/faces/desktop/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>
#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "Conversions.h"
#include "QtWidgetSite.h"
#include "QtWidgets.h"
#include "RegistryStore.h"
#include "Settings.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "SystemInfo.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/CanvasAccessible.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/ElidedLine.h"
#include "host/faces/desktop/FocusRing.h"
#include "host/faces/desktop/FolderWatch.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/OpenProgress.h"
#include "host/faces/desktop/PanelWorker.h"
#include "host/faces/desktop/StatusWords.h"
#include "host/faces/desktop/SymbolPreviewPane.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/faces/desktop/TreeState.h"
#include "host/search/SymbolSearch.h"

namespace symlib::gui {

namespace {

const char* const kGuiSource = "symlib.gui";

// The C library's heap keeps small freed blocks aside unmerged and merges
// all of them at once: at the UI thread's next larger request, or while a
// thread frees a large block of the same heap, holding the heap's lock.
// After the Qt tree's items of a large tree or the panel's old tree were
// freed, that one merge held the UI thread for 50-150 ms at the hand-over
// of a reload, or kept it waiting for the lock while the panel's worker
// opened a workspace. Merged as each is freed, the same work is spread over
// the frees (the UI thread's in slices); each thread's cache of recently
// freed blocks still serves the small sizes used most.
void MergeFreedBlocksAtOnce() {
#ifdef M_MXFAST
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MXFAST, 0); });
#endif
}

// Paths compared with "\" only: the panel writes "\", the disk may give "/".
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The face keeps its own values under the panel's settings key, beside the
// panel's "Default Library" (the caption it restores by).
const char* const kPanelSettingsKey =
    "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\Symbol "
    "Library";
const char* const kTemplateValue = "Desktop Template";
const char* const kIconSizeValue = "Desktop Icon Size";
const char* const kFolderPathValue = "Desktop Folder Path";
// The window's frame (saveGeometry) and its docks (saveState), in Base64.
const char* const kGeometryValue = "Desktop Window Geometry";
const char* const kDockStateValue = "Desktop Window State";
// "1" when the preview pane is shown under the panel.
const char* const kPreviewValue = "Desktop Preview Pane";
// The preview pane's height in pixels, where the user left the bar above it.
const char* const kPreviewHeightValue = "Desktop Preview Height";
constexpr int kMostPreviewHeight = 10000;

std::optional<std::string> ReadFaceSetting(const char* name) {
    RegistryStore::Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, kPanelSettingsKey, 0,
                               RegistryStore::AccessQueryValue,
                               &key) != RegistryStore::StatusSuccess)
        return std::nullopt;
    auto value = RegistryStore::ReadText(key, name);
    RegistryStore::CloseKey(key);
    return value;
}

// A write the store refuses is silent, as the panel's own settings are.
void WriteFaceSetting(const char* name, const std::string& value) {
    RegistryStore::Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::CreateKey(RegistryStore::RootCurrentUser, kPanelSettingsKey, 0, nullptr, 0,
                                 RegistryStore::AccessSetValue, nullptr, &key,
                                 nullptr) != RegistryStore::StatusSuccess)
        return;
    RegistryStore::SetValue(key, name, 0, RegistryStore::TypeSz,
                            reinterpret_cast<const unsigned char*>(value.c_str()),
                            static_cast<uint32_t>(value.size() + 1));
    RegistryStore::CloseKey(key);
}

std::optional<QByteArray> ReadFaceBytes(const char* name) {
    const auto text = ReadFaceSetting(name);
    if (!text) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return decoded.decoded;
}

void WriteFaceBytes(const char* name, const QByteArray& bytes) {
    WriteFaceSetting(name, bytes.toBase64().toStdString());
}

constexpr int kIconSizes[] = {16, 32, 64};

bool IsIconSize(int pixels) {
    return std::find(std::begin(kIconSizes), std::end(kIconSizes), pixels) != std::end(kIconSizes);
}

// The folder path of a tree node's key (after "NNN:"); none for the root.
std::optional<std::string> FolderPathOfKey(const std::string& key) {
    const auto colon = key.find(':');
    if (key == "ROOT" || colon == std::string::npos) return std::nullopt;
    return key.substr(colon + 1);
}

// The workspace's name as the user knows it: its folder's name.
QString WorkspaceName(const QString& folder) {
    const QString name = QDir(QDir::cleanPath(folder)).dirName();
    return name.isEmpty() ? folder : name;
}

// A name in the quotation marks of the face's language.
QString Quoted(const QString& text) {
    return MainWindow::tr("«%1»", "quotation marks around a name").arg(text);
}

// The undo (or redo) action of stack: bare while there is nothing to undo,
// otherwise format ("&Undo %1") around the command's text, so that each
// language puts the command where its grammar wants it.
QAction* StackAction(QUndoStack& stack, QObject* parent, bool undo, const QString& bare,
                     const QString& format) {
    auto* action = new QAction(parent);
    const auto words = [action, bare, format](const QString& text) {
        action->setText(text.isEmpty() ? bare : format.arg(text));
    };
    words(undo ? stack.undoText() : stack.redoText());
    action->setEnabled(undo ? stack.canUndo() : stack.canRedo());
    QObject::connect(&stack, undo ? &QUndoStack::canUndoChanged : &QUndoStack::canRedoChanged,
                     action, &QAction::setEnabled);
    QObject::connect(&stack, undo ? &QUndoStack::undoTextChanged : &QUndoStack::redoTextChanged,
                     action, words);
    QObject::connect(action, &QAction::triggered, &stack,
                     undo ? &QUndoStack::undo : &QUndoStack::redo);
    return action;
}

}  // namespace

// One preparation of a workspace on a worker thread. The result comes back
// on the UI thread; a job cancelled meanwhile is dropped when it ends.
class WorkspaceJob : public QObject {
  public:
    static constexpr const char* kName = "WorkspaceJob";
    WorkspaceJob(QObject* parent, QString folder, bool team = false)
        : QObject(parent), folder(std::move(folder)), team(team) {
        setObjectName(kName);
    }
    ~WorkspaceJob() override {
        if (thread.joinable()) thread.join();
    }
    // The workspace folder; for a team library, its workspace name.
    const QString folder;
    const bool team;
    std::thread thread;
    // Written by the worker, read by the UI thread's progress bar.
    OpenProgress progress;
    std::atomic<bool> cancelled{false};
    bool completed = false;
    // The worker has ended its work and handed the result over.
    bool handedOver = false;
    // Why a team library could not be prepared (handed over with the result).
    std::optional<FailureRecord> failure;
    // How many symbols the user agreed to lose when the open began.
    size_t agreed = 0;
};

MainWindow::MainWindow(Options options) {
    MergeFreedBlocksAtOnce();
    setObjectName("SymlibMainWindow");
    setWindowTitle(tr("symlib"));
    StartSession(options);
    m_canvas = new DrawingCanvas(this);
    setCentralWidget(m_canvas);
    BuildPaneDock();
    BuildLogDock();
    BindHost();
    WatchFolderClicks();
    BuildOpenProgress();
    BuildSearchField();
    BuildPreviewPane();
    BuildMenus();
    BuildEditMenu();
    BuildKeys();
    BuildPlacementKeys();
    RestoreArrangement();
    ApplyTabOrder();
    NameForScreenReaders();
    statusBar()->showMessage(tr("Open a workspace folder (File > Open Workspace)"));
    ReportSessionProblems();
}

void MainWindow::StartSession(const Options& options) {
    m_log = options.log ? options.log : std::make_shared<GuiErrorLog>();
    // The site sets the twips per pixel from the screen before the panel is made.
    m_site = std::make_shared<QtWidgetSite>();
    Session::Options session;
    session.store = options.store;
    session.log = m_log;
    session.host = [](std::shared_ptr<DatabaseServer> server) {
        return std::make_shared<GuiHost>(std::move(server));
    };
    session.site = m_site;
    m_session = std::make_unique<Session>(std::move(session));
    m_host = std::static_pointer_cast<GuiHost>(m_session->Host());
    // The list previews a file exactly when the host would place it.
    SymbolPreviews::SetReader(ReadSymbolForPreview);

    m_confirm = options.confirm;
    m_prepare = options.prepare;
    m_openFolder = options.openFolder;
    m_foldersAtOnce = options.foldersAtOnce;
    m_itemsAtOnce = options.itemsAtOnce;
    m_panelWorker = new PanelWorker(this);
    if (!m_prepare)
        m_prepare = [session = m_session.get()](const std::string& folder,
                                                const LibraryProgress& progress) {
            return session->PrepareFolder(folder, progress);
        };
}

void MainWindow::ReportSessionProblems() {
    // As the console face tells them: on standard error, and as records of
    // the error log, which the pane and the status line show.
    if (const auto& problem = m_session->StoreProblem()) {
        std::cerr << "symlib gui: " << *problem << '\n';
        Report("Registry store",
               FailureRecord{FailureNumber::PathFileAccessError, kGuiSource, *problem, "", 0});
    }
    if (const auto& failure = m_session->StartupFailure())
        Report("SymbolLibraryPane::Show", *failure);
}

void MainWindow::BuildPaneDock() {
    m_paneDock = new QDockWidget(QString::fromStdString(ctlSymbolLibrary::kPaneCaption), this);
    m_paneDock->setObjectName("SymbolLibraryDock");
    // The dock holds a column: lines the face adds above the panel (the
    // failed-open banner, a search field), then the panel itself.
    m_dockColumnWidget = new QWidget(m_paneDock);
    m_dockColumnWidget->setObjectName("SymbolLibraryColumn");
    m_dockColumn = new QVBoxLayout(m_dockColumnWidget);
    m_dockColumn->setContentsMargins(0, 0, 0, 0);
    m_dockColumn->setSpacing(2);
    m_banner = new QLabel(m_dockColumnWidget);
    m_banner->setObjectName("OpenFailureBanner");
    m_banner->setWordWrap(true);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setStyleSheet(
        "QLabel { background: #fdecea; color: #611a15; border: 1px solid #f5c6cb; padding: 4px; }");
    m_banner->hide();
    m_dockColumn->addWidget(m_banner);
    m_pane = new ::SymbolLibraryPane(m_site, *m_session->Panel(), m_dockColumnWidget);
    m_dockColumn->addWidget(m_pane, 1);
    m_paneDock->setWidget(m_dockColumnWidget);
    // Says why the list shows what it shows, over the list's top edge.
    m_listState = new ElidedLine(m_pane);
    m_listState->setObjectName("ListStateLine");
    m_listState->setTextFormat(Qt::PlainText);
    m_listState->setStyleSheet(
        "QLabel { background: #fff8e1; color: #5d4200; border-bottom: 1px solid #e0c97f; padding: "
        "2px 4px; }");
    m_listState->hide();
    // The pane stands where reading starts: on the right in a right-to-left language.
    addDockWidget(isRightToLeft() ? Qt::RightDockWidgetArea : Qt::LeftDockWidgetArea, m_paneDock);
}

void MainWindow::BuildLogDock() {
    m_logDock = new QDockWidget(tr("Error Log"), this);
    m_logDock->setObjectName("ErrorLogDock");
    m_logView = new QListWidget(m_logDock);
    m_logView->setObjectName("ErrorLogView");
    m_logDock->setWidget(m_logView);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);
    m_log->onRecord = [this](const ErrorLogRecord& record) { ShowRecord(record); };
}

void MainWindow::BindHost() {
    // The host's "Symbol Library" pane is the dock.
    m_hostPane = std::make_shared<GuiPane>(m_host->CallLog(), m_paneDock);
    m_host->PanesOfHost()->SetSymbolLibraryPane(m_hostPane);
    connect(m_paneDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!m_closed) m_hostPane->SetVisibleByUser(m_paneDock->isVisible() || visible);
    });
    connect(m_pane, &::SymbolLibraryPane::resized, this, &MainWindow::PaneResized);

    m_host->onCommand = [this](HostCommand::Kind kind, const SymbolFile::Definition& symbol) {
        m_host->CallLog()->Take();
        if (m_dropAt)
            m_canvas->PlaceAt(kind, symbol, *m_dropAt);
        else
            ArmCanvas(kind, symbol);
    };
    m_folderWatch = new FolderWatch(this);
    connect(m_folderWatch, &FolderWatch::changed, this, &MainWindow::ListedFolderChanged);
    m_host->onSymbolFolder = [this](const std::string& folder) {
        // A new folder: a placement armed from the old one is dropped, and
        // the list shows what was selected, however the panel came to list it.
        m_canvas->CancelPlacement();
        if (m_closed) return;
        ShowListState(QString(), false);
        m_folderWatch->Watch(QString::fromStdString(folder));
    };
    connect(m_canvas, &DrawingCanvas::symbolDropped, this, &MainWindow::DropSymbol);
    // Only what reached the drawing counts as placed (recent symbols).
    connect(m_canvas, &DrawingCanvas::symbolPlaced, this, [this](const QString& path) {
        const auto placed = [this, path] {
            TrapSilently([&] { m_host->SymbolPlaced(path.toStdString()); });
        };
        if (!Held(placed)) placed();
    });
    connect(m_canvas, &DrawingCanvas::prompt, this, [this](const QString& text) {
        if (m_escape) m_escape->setEnabled(m_canvas->IsPlacing());
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    });
    connect(m_canvas, &DrawingCanvas::placementFailed, this, [this](const QString& description) {
        Report("Place symbol", FailureRecord{FailureNumber::InvalidProcedureCall, kGuiSource,
                                             description.toStdString(), "", 0});
    });

    m_canvas->SetDrawing(m_host->DrawingsOfHost()->Active());
}

void MainWindow::WatchFolderClicks() {
    // A click after which the panel named no folder to the host left the
    // list as it was.
    // A click on a folder that lists long lists on the panel's worker. The
    // panel's own clicks from its worker (a branch selected again) are left
    // to the work that made them.
    TreeView& tree = Control().TreeView1();
    tree.nodeClick = [this, panel = tree.nodeClick](const std::shared_ptr<TreeNode>& node) {
        const size_t before = m_host->SymbolFolderCount();
        if (QThread::currentThread() != thread()) {
            if (panel) panel(node);
            return;
        }
        if (m_treeInput && panel && node && !m_closed && !IsPanelBusy() && ListsLong(*node)) {
            RunOnPanel([panel, node] { panel(node); },
                       [this, node, before] { FolderClicked(node, before); }, true);
            return;
        }
        if (panel) panel(node);
        if (!m_closed) FolderClicked(node, before);
    };
    QTreeWidget* view = static_cast<QtTreeView&>(tree).ViewAsItStands();
    m_treeView = view;
    m_treeViewport = view->viewport();
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    ListWidget().installEventFilter(this);
    m_canvas->installEventFilter(this);
}

void MainWindow::BuildOpenProgress() {
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("OpenProgress");
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(160);
    m_progress->hide();
    m_progressText = new QLabel(this);
    m_progressText->setObjectName("OpenProgressText");
    m_progressText->hide();
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName("OpenCancel");
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, &MainWindow::CancelOpen);
    statusBar()->addPermanentWidget(m_progressText);
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_cancel);
}

void MainWindow::BuildSearchField() {
    // The search field above the panel (SymbolSearchField.h), on the
    // session's search: the session's placement feed keeps its recent symbols.
    m_searchField =
        new SymbolSearchField(Control(), ListWidget(), *m_session->Search(), m_dockColumnWidget);
    m_dockColumn->insertWidget(m_dockColumn->indexOf(m_pane), m_searchField);
    m_searchField->outsideTemplate = [this](const std::string& path, const std::string& folder) {
        PlaceOutsideTemplate(path, folder);
    };
    m_searchField->loading = [this] { return IsPreparing() || IsPanelBusy(); };
    // The index is built on a worker and handed over on this thread.
    m_searchField->indexReady = [this] { return !IsPanelBusy() && m_session->SearchReady(); };
    m_session->IndexInBackground(
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(
                this,
                [this, task = std::move(task)] {
                    if (!Held(task)) task();
                },
                Qt::QueuedConnection);
        },
        [this] {
            if (m_searchField) m_searchField->IndexReady();
        });
}

bool MainWindow::PlaceSearchResult(const std::string& path) {
    try {
        m_searchField->Search().Place(path);
        return true;
    } catch (...) {
        Report("Symbol search", CaughtFailure());
        return false;
    }
}

void MainWindow::PlaceOutsideTemplate(const std::string& path, const std::string& folder) {
    const QString name =
        Quoted(QFileInfo(QString::fromStdString(path).replace('\\', '/')).completeBaseName());
    const QString where = Quoted(QString::fromStdString(folder.empty() ? "\\" : folder));
    std::string target;
    for (const std::string& other : Conversions::Split(Control().DrawingTemplateList(), ';', false))
        if (other != m_template && Control().IsFolderInTemplate(folder, other)) {
            target = other;
            break;
        }
    if (!target.empty()) {
        const QString question =
            tr("%1 is in the folder %2, which the template %3 does not show. Switch to the "
               "template %4 and place it?")
                .arg(name, where, QString::fromStdString(m_template),
                     QString::fromStdString(target));
        if (!Ask(tr("Switch Template"), question)) return;
        SwitchTemplate(target);
        // A large tree switches on the panel's worker: the placement follows it.
        const auto place = [this, path, name, target, where] {
            if (PlaceSearchResult(path)) return;
            statusBar()->showMessage(
                tr("Cannot place %1: the template %2 does not show its folder %3 either")
                    .arg(name, QString::fromStdString(target), where));
        };
        if (!Held(place)) place();
        return;
    }
    // The record of the refusal goes to the error log; the line says it in words.
    if (PlaceSearchResult(path)) return;
    statusBar()->showMessage(
        tr("Cannot place %1: no template of the workspace shows its folder %2").arg(name, where));
}

void MainWindow::RestoreArrangement() {
    // The pane comes back as it was left: its width and visibility.
    Settings settings;
    m_separatorFromPane = settings.SymbolLibrarySeparatorTop() <= 0;
    const int width = std::max(120, settings.SymbolLibraryWidth());
    resizeDocks({m_paneDock}, {width}, Qt::Horizontal);
    resizeDocks({m_logDock}, {110}, Qt::Vertical);
    // The docks as they were left; the panel's own visibility has the last word.
    const auto state = ReadFaceBytes(kDockStateValue);
    m_widthFromFolders = !state;
    if (state) restoreState(*state);
    if (const auto height = ReadFaceSetting(kPreviewHeightValue)) {
        const int pixels = QString::fromStdString(*height).toInt();
        if (pixels > 0 && pixels <= kMostPreviewHeight) m_previewHeight = pixels;
    }
    SetPreviewVisible(ReadFaceSetting(kPreviewValue) == std::optional<std::string>("1"));
    try {
        Control().RestoreVisibility();
    } catch (...) {
        Report("RestoreVisibility", CaughtFailure());
    }
    if (const auto size = ReadFaceSetting(kIconSizeValue)) {
        const int pixels = QString::fromStdString(*size).toInt();
        if (IsIconSize(pixels)) SetIconSize(pixels);
    }
}

MainWindow::~MainWindow() {
    // The panel's worker ends first; what it held is not done any more.
    m_held.clear();
    TrapSilently([&] { WaitForPanel(); });
    // Tear the panel down while the host objects and the window stand.
    m_closed = true;
    m_held.clear();
    // The team library's listener ends first: nothing more is posted here.
    TrapSilently([&] { m_session->SetLibraryWakeup({}); });
    // A preparation still running is stopped and ends before the window does.
    const auto jobs = findChildren<QObject*>(WorkspaceJob::kName, Qt::FindDirectChildrenOnly);
    for (QObject* job : jobs) static_cast<WorkspaceJob*>(job)->cancelled = true;
    for (QObject* job : jobs) delete job;
    m_job = nullptr;
    // The docks outlive this part of the window while QWidget destroys its
    // children: their signals must no longer reach it.
    if (m_paneDock) m_paneDock->disconnect(this);
    if (m_pane) ListWidget().removeEventFilter(this);
    m_canvas->removeEventFilter(this);
    delete m_searchField;
    m_searchField = nullptr;
    // The session releases the panel, whose widgets delete their Qt views
    // while the pane, their parent, stands.
    m_session->Teardown();
    delete m_pane;
    m_pane = nullptr;
    m_log->onRecord = nullptr;
    m_host->onCommand = nullptr;
    m_host->onSymbolFolder = nullptr;
    SymbolPreviews::SetReader({});
}

ctlSymbolLibrary& MainWindow::Control() const { return m_pane->Control(); }

QAbstractItemView& MainWindow::ListWidget() const {
    return *static_cast<QtListView&>(Control().KLListView1()).View();
}

QAbstractItemView& MainWindow::TreeWidget() const {
    return *static_cast<QtTreeView&>(Control().TreeView1()).View();
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open Workspace..."), this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Workspace"));
        if (!folder.isEmpty()) BeginOpenWorkspace(folder);
    });
    open->setShortcut(QKeySequence::Open);
    file->addAction(tr("&Close Workspace"), this, [this] { CloseWorkspace(); });
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, [this] { close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* library = menuBar()->addMenu(tr("&Library"));
    m_templateMenu = library->addMenu(tr("&Template"));
    connect(m_templateMenu, &QMenu::aboutToShow, this, [this] { FillTemplateMenu(); });
    QAction* reload = library->addAction(tr("&Reload Folders"), this, [this] { ReloadFolders(); });
    reload->setShortcut(QKeySequence::Refresh);

    QMenu* drawing = menuBar()->addMenu(tr("&Drawing"));
    drawing->addAction(tr("&New Drawing"), this, [this] { NewDrawing(); })
        ->setShortcut(QKeySequence::New);
    m_convertMenu = drawing->addMenu(tr("Con&vert To"));
    connect(m_convertMenu, &QMenu::aboutToShow, this, [this] { FillConvertMenu(); });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_paneDock->toggleViewAction());
    view->addAction(m_logDock->toggleViewAction());
    m_previewToggle =
        view->addAction(tr("&Preview Pane"), this, [this](bool on) { SetPreviewVisible(on); });
    m_previewToggle->setObjectName("PreviewPaneToggle");
    m_previewToggle->setCheckable(true);
    m_previewToggle->setChecked(m_previewShown);
    view->addSeparator();
    m_iconSizes = new QActionGroup(this);
    for (int pixels : kIconSizes) {
        QAction* size = view->addAction(tr("%1 px Icons").arg(pixels), this,
                                        [this, pixels] { SetIconSize(pixels); });
        size->setCheckable(true);
        size->setData(pixels);
        m_iconSizes->addAction(size);
    }
    // The panel's own popup may have changed the size meanwhile.
    connect(view, &QMenu::aboutToShow, this, [this] {
        for (QAction* size : m_iconSizes->actions())
            size->setChecked(size->data().toInt() == IconSize());
    });
}

void MainWindow::BuildKeys() {
    auto* focus = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), this);
    focus->setContext(Qt::WindowShortcut);
    connect(focus, &QShortcut::activated, this, &MainWindow::FocusPanel);
    // Esc cancels a waiting placement wherever the focus is; otherwise the
    // key stays with the widget that has the focus.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, [this] { m_canvas->CancelPlacement(); });
}

void MainWindow::BuildEditMenu() {
    // Between File and Library: undo and redo of the canvas's placements and
    // removals, Delete, and the keep-placing mode.
    QMenu* edit = new QMenu(tr("&Edit"), this);
    const auto menus = menuBar()->actions();
    menuBar()->insertMenu(menus.size() > 1 ? menus[1] : nullptr, edit);
    QAction* undo = StackAction(m_canvas->UndoStack(), this, true, tr("&Undo"), tr("&Undo %1"));
    undo->setObjectName("EditUndo");
    undo->setShortcut(QKeySequence::Undo);
    edit->addAction(undo);
    QAction* redo = StackAction(m_canvas->UndoStack(), this, false, tr("&Redo"), tr("&Redo %1"));
    redo->setObjectName("EditRedo");
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(redo);
    edit->addSeparator();
    QAction* remove =
        edit->addAction(tr("&Delete Symbol"), this, [this] { m_canvas->RemoveSelected(); });
    remove->setObjectName("EditDelete");
    // The canvas takes Delete itself when it has the focus; the menu's item
    // works from anywhere.
    connect(edit, &QMenu::aboutToShow, this,
            [this, remove] { remove->setEnabled(m_canvas->Selected() != nullptr); });
    m_keepPlacing = edit->addAction(tr("&Keep Placing"));
    m_keepPlacing->setObjectName("EditKeepPlacing");
    m_keepPlacing->setCheckable(true);
    m_keepPlacing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    m_keepPlacing->setToolTip(
        tr("Arm the same symbol again after each placement until Esc (Shift+click on a symbol "
           "does so for that symbol)"));
    connect(m_keepPlacing, &QAction::toggled, this,
            [this](bool on) { m_canvas->SetKeepPlacing(on); });
}

void MainWindow::BuildPlacementKeys() {
    // While a placement waits, R turns it and X, Y mirror it wherever the
    // focus is (a text field keeps its letters: it overrides shortcuts).
    const std::pair<Qt::Key, void (DrawingCanvas::*)()> keys[] = {
        {Qt::Key_R, &DrawingCanvas::Rotate},
        {Qt::Key_X, &DrawingCanvas::MirrorX},
        {Qt::Key_Y, &DrawingCanvas::MirrorY}};
    for (const auto& [key, turn] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, m_canvas, turn);
        m_turnKeys.push_back(shortcut);
    }
    connect(m_canvas, &DrawingCanvas::prompt, this, [this] {
        for (QShortcut* key : m_turnKeys) key->setEnabled(m_canvas->IsPlacing());
    });
    m_focusRing = new FocusRing(this);
    m_focusRing->Watch(&TreeWidget());
    m_focusRing->Watch(&ListWidget());
    ScrollTreeSideways();
}

void MainWindow::ScrollTreeSideways() {
    // Deep folder names are read in full: the column is as wide as its
    // widest caption, and a scroll bar appears when that is wider than the pane.
    auto* tree = qobject_cast<QTreeView*>(&TreeWidget());
    if (!tree) return;
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void MainWindow::ArmCanvas(HostCommand::Kind kind, const SymbolFile::Definition& symbol) {
    // Shift on the release arms the symbol for more than one placement.
    const bool repeat = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    m_canvas->BeginPlacement(kind, symbol, repeat);
}

void MainWindow::FocusPanel() {
    m_paneDock->show();
    m_paneDock->raise();
    QAbstractItemView& list = ListWidget();
    if (list.model() && list.model()->rowCount() > 0 && list.isEnabled())
        list.setFocus(Qt::ShortcutFocusReason);
    else
        TreeWidget().setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::NameForScreenReaders() {
    CanvasAccessible::Install();
    TreeWidget().setAccessibleName(tr("Symbol folders"));
    TreeWidget().setAccessibleDescription(
        tr("The folders of the template; a folder reached is listed"));
    ListWidget().setAccessibleName(tr("Symbols"));
    ListWidget().setAccessibleDescription(
        tr("The symbols of the selected folder; Enter or Space places the current one"));
    m_banner->setAccessibleName(tr("Workspace problem"));
    m_listState->setAccessibleName(tr("Why the list shows what it shows"));
    statusBar()->setAccessibleName(tr("Status"));
    m_progressText->setAccessibleName(tr("Preparation"));
    m_canvas->setAccessibleName(tr("Drawing"));
}

void MainWindow::ApplyTabOrder() {
    // A search field of the dock, when there is one, comes first.
    QWidget* first = nullptr;
    for (auto* field : m_paneDock->findChildren<QLineEdit*>())
        if (!m_pane->isAncestorOf(field)) first = field;
    if (first) setTabOrder(first, &TreeWidget());
    setTabOrder(&TreeWidget(), &ListWidget());
    // The canvas comes after the list: placing works by keyboard too.
    setTabOrder(&ListWidget(), m_canvas);
}

void MainWindow::SetIconSize(int pixels) {
    if (!IsIconSize(pixels) || Held([this, pixels] { SetIconSize(pixels); })) return;
    static_cast<QtListView&>(Control().KLListView1()).SetIconPixels(pixels);
}

int MainWindow::IconSize() const {
    return static_cast<QtListView&>(Control().KLListView1()).IconPixels();
}

void MainWindow::FitToScreen(QSize wanted) {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize most(available.width() * 9 / 10, available.height() * 9 / 10);
    const QSize size = wanted.boundedTo(most);
    resize(size);
    // The frame's decorations come on top; centre the window in the area.
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void MainWindow::FillTemplateMenu() {
    m_templateMenu->clear();
    if (IsPanelBusy()) return;
    const auto names = Conversions::Split(Control().DrawingTemplateList(), ';', false);
    if (names.empty()) m_templateMenu->addAction(tr("(no workspace open)"))->setEnabled(false);
    for (const std::string& name : names) {
        QAction* action = m_templateMenu->addAction(QString::fromStdString(name), this,
                                                    [this, name] { SwitchTemplate(name); });
        action->setCheckable(true);
        action->setChecked(name == m_template);
    }
}

void MainWindow::FillConvertMenu() {
    m_convertMenu->clear();
    if (IsPanelBusy()) return;
    std::vector<std::string> targets;
    if (!m_template.empty()) {
        try {
            targets =
                Conversions::Split(Control().GetTemplateConversionTargets(m_template), ';', false);
        } catch (...) {
            Report("GetTemplateConversionTargets", CaughtFailure());
        }
    }
    if (targets.empty()) m_convertMenu->addAction(tr("(no conversion)"))->setEnabled(false);
    for (const std::string& target : targets)
        m_convertMenu->addAction(QString::fromStdString(target), this,
                                 [this, target] { ConvertTo(target); });
}

bool MainWindow::OpenWorkspace(const QString& folder) {
    WaitForPanel();
    if (m_job) CancelOpen();
    if (!MayDiscardDrawing(folder)) {
        emit workspaceOpened(false);
        return false;
    }
    UseFolder(folder);
    return FinishOpen(folder);
}

void MainWindow::BeginOpenWorkspace(const QString& folder) {
    if (Held([this, folder] { BeginOpenWorkspace(folder); })) return;
    if (m_job) CancelOpen();
    if (!MayDiscardDrawing(folder)) {
        emit workspaceOpened(false);
        return;
    }
    UseFolder(folder);
    auto* job = new WorkspaceJob(this, folder);
    job->agreed = m_canvas->Symbols().size();
    m_job = job;
    statusBar()->showMessage(tr("Preparing %1 ...").arg(Quoted(WorkspaceName(folder))));
    ShowProgressOf(job);
    StartJob(job, [prepare = m_prepare, path = folder.toStdString()](WorkspaceJob& job) {
        return prepare(path, job.progress.Of(OpenProgress::Step::Catalogue, job.cancelled));
    });
}

void MainWindow::StartJob(WorkspaceJob* job, std::function<bool(WorkspaceJob&)> work) {
    job->thread = std::thread([this, job, work = std::move(work)] {
        bool completed = false;
        std::optional<FailureRecord> failure;
        try {
            completed = work(*job);
        } catch (...) {
            // A folder's open builds the catalogue itself and reports what
            // fails; a team library's failure is shown.
            completed = true;
            failure = CaughtFailure();
        }
        QMetaObject::invokeMethod(
            job,
            [this, job, completed, failure] {
                job->handedOver = true;
                job->completed = completed;
                job->failure = failure;
                PrepareFinished(job);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::ShowProgressOf(WorkspaceJob* job) {
    // Work that ends quickly shows no progress bar at all; longer work shows
    // its step in words, busy until the step knows its total.
    auto* tick = new QTimer(job);
    connect(tick, &QTimer::timeout, job, [this, job, tick] {
        if (m_job != job) return;
        const OpenProgress::View view = job->progress.Now();
        m_progress->setRange(0, view.maximum);
        m_progress->setValue(view.value);
        m_progressText->setText(view.words);
        m_progress->show();
        m_progressText->show();
        m_cancel->show();
        tick->setInterval(100);
    });
    tick->start(300);
}

void MainWindow::HideProgress() {
    m_progress->hide();
    m_progressText->hide();
    m_cancel->hide();
}

void MainWindow::CancelOpen() {
    if (!m_job) return;
    if (m_waitingForPaint == m_job) m_waitingForPaint = nullptr;
    m_job->cancelled = true;
    m_job = nullptr;
    HideProgress();
    statusBar()->showMessage(tr("Opening cancelled"), 4000);
    emit workspaceOpened(false);
}

void MainWindow::PrepareFinished(WorkspaceJob* job) {
    if (!job->cancelled && job == m_job && !m_closed && !m_painted && isVisible()) {
        // The window shows first; the open follows its first paint.
        m_waitingForPaint = job;
        return;
    }
    // The thread has handed its result over; it ends on its own.
    job->deleteLater();
    if (job->cancelled || job != m_job || m_closed) return;
    m_job = nullptr;
    HideProgress();
    statusBar()->clearMessage();
    if (job->team) {
        FinishTeamOpen(*job);
        return;
    }
    // Symbols placed while the workspace was prepared are asked about too.
    if (m_canvas->Symbols().size() > job->agreed && !MayDiscardDrawing(job->folder)) {
        emit workspaceOpened(false);
        return;
    }
    FinishOpenOnWorker(job->folder, {});
}

bool MainWindow::MayDiscardDrawing(const QString& folder) {
    return MayDiscardDrawing(
        tr("Open Workspace"),
        tr("Open %1 and discard the drawing?").arg(Quoted(WorkspaceName(folder))));
}

bool MainWindow::MayDiscardDrawing(const QString& title, const QString& action) {
    const int count = static_cast<int>(m_canvas->Symbols().size());
    if (count == 0) return true;
    const QString held = tr("The drawing holds %n symbol(s) that are not saved.", nullptr, count);
    const QString question = held + QLatin1Char(' ') + action;
    if (m_confirm) return m_confirm(question);
    return QMessageBox::question(this, title, question, QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Discard;
}

bool MainWindow::Ask(const QString& title, const QString& question) {
    if (m_confirm) return m_confirm(question);
    return QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void MainWindow::NewDrawing() {
    if (!MayDiscardDrawing(tr("New Drawing"), tr("Start a new drawing and discard this one?")))
        return;
    m_canvas->CancelPlacement();
    auto drawings = m_host->DrawingsOfHost();
    auto old = m_canvas->CurrentDrawing();
    auto fresh = drawings->NewUserDrawing();
    drawings->SetActive(fresh);
    if (old && !old->IsClosed()) TrapSilently([&] { old->Close(false); });
    m_canvas->SetDrawing(fresh);
}

bool MainWindow::FinishOpen(const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    BeforeOpen();
    std::vector<ErrorLogRecord> records;
    const bool opened = OpenFolderOnServer(folder, records);
    return OpenEnded(folder, opened, records, clock);
}

void MainWindow::FinishOpenOnWorker(const QString& folder, std::function<void(bool)> ended) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    BeforeOpen();
    // The records the open logs tell why it failed; the worker's come at the hand-over.
    m_openRecords.emplace();
    auto opened = std::make_shared<bool>(true);
    // The remembered template and folder are shown there too; what that logs
    // is no failure of the open.
    auto restored = std::make_shared<std::optional<std::pair<std::string, Reselected>>>();
    auto logged = std::make_shared<size_t>(0);
    RunOnPanel(
        [this, session = m_session.get(), opened, restored, logged] {
            try {
                session->Open();
            } catch (...) {
                *opened = false;
                Report("OpenWorkspace", CaughtFailure());
            }
            *logged = m_log->HeldCount();
            if (!*opened) return;
            const std::string shown = ShowRememberedTemplate();
            restored->emplace(shown, ReselectRemembered());
        },
        [this, folder, opened, clock, restored, logged, ended = std::move(ended)] {
            std::vector<ErrorLogRecord> records = std::move(*m_openRecords);
            m_openRecords.reset();
            records.resize(std::min(records.size(), *logged));
            const bool ok = OpenEnded(folder, *opened, records, *clock, *restored);
            if (ended) ended(ok);
        });
}

void MainWindow::BeforeOpen() {
    m_canvas->CancelPlacement();
    // The open refills the list: what the line said of the old one is over.
    ShowListState(QString(), false);
}

bool MainWindow::OpenEnded(const QString& folder, bool opened,
                           const std::vector<ErrorLogRecord>& records, const QElapsedTimer& clock,
                           const std::optional<std::pair<std::string, Reselected>>& restored) {
    const QString name = Quoted(WorkspaceName(folder));
    if (!opened) {
        ShowOpenFailure(tr("Could not open %1: %2")
                            .arg(name, records.empty()
                                           ? tr("no such folder")
                                           : QString::fromStdString(records.front().description)));
        return EndOpen(false, clock);
    }
    StartDrawingOfWorkspace();
    if (restored) {
        m_template = restored->first;
        ShowReselected(restored->second);
    } else {
        RestoreTemplate();
        RestoreSelectedFolder();
    }
    if (m_widthFromFolders) FitPaneToFolders();
    m_host->CallLog()->Take();
    setWindowTitle(tr("symlib - %1").arg(QDir::toNativeSeparators(folder)));

    if (const QString failure = OpenFailure(folder, records); !failure.isEmpty()) {
        ShowOpenFailure(failure);
        return EndOpen(false, clock);
    }
    m_banner->hide();
    statusBar()->showMessage(tr("Workspace %1 opened").arg(folder), 4000);
    return EndOpen(true, clock);
}

bool MainWindow::OpenFolderOnServer(const QString& folder, std::vector<ErrorLogRecord>& records) {
    // The records the open logs tell why it failed.
    m_openRecords.emplace();
    bool opened = true;
    try {
        m_session->Open();
    } catch (...) {
        opened = false;
        Report("OpenWorkspace", CaughtFailure());
    }
    records = std::move(*m_openRecords);
    m_openRecords.reset();
    return opened;
}

void MainWindow::StartDrawingOfWorkspace() {
    // The other workspace's drawing goes (the user agreed to lose it).
    auto drawings = m_host->DrawingsOfHost();
    if (!m_canvas->Symbols().empty()) {
        auto old = m_canvas->CurrentDrawing();
        auto fresh = drawings->NewUserDrawing();
        drawings->SetActive(fresh);
        if (old && !old->IsClosed()) TrapSilently([&] { old->Close(false); });
    }
    m_host->SetHasActiveDrawing(true);
    m_canvas->SetDrawing(drawings->Active());
}

void MainWindow::RestoreTemplate() { m_template = ShowRememberedTemplate(); }

std::string MainWindow::ShowRememberedTemplate() {
    const std::string first = "PFD";
    if (const auto remembered = ReadFaceSetting(kTemplateValue);
        remembered && *remembered != first) {
        const auto names = Conversions::Split(Control().DrawingTemplateList(), ';', false);
        if (std::find(names.begin(), names.end(), *remembered) != names.end()) {
            Control().ResetTree(*remembered);
            return *remembered;
        }
    }
    return first;
}

QString MainWindow::OpenFailure(const QString& folder,
                                const std::vector<ErrorLogRecord>& records) const {
    if (records.empty() && Control().TreeView1().NodeCount() != 0) return QString();
    // A missing answer file is an empty answer to the panel, which then
    // fails for want of data; the file says more than that failure.
    const QString name = Quoted(WorkspaceName(folder));
    const std::filesystem::path root(folder.toStdString());
    const std::string templateFile = Session::TemplateFile(m_template);
    std::error_code ec;
    if (!std::filesystem::exists(root / "templates.xml", ec))
        return tr("Could not open %1: templates.xml is missing").arg(name);
    if (!records.empty())
        return tr("Could not open %1: %2")
            .arg(name, QString::fromStdString(records.front().description));
    if (!std::filesystem::exists(root / templateFile, ec))
        return tr("%1 shows no folders: %2 is missing")
            .arg(name, QString::fromStdString(templateFile));
    return tr("%1 shows no folders for the template %2")
        .arg(name, QString::fromStdString(m_template));
}

bool MainWindow::EndOpen(bool opened, const QElapsedTimer& clock) {
    m_openMilliseconds = clock.elapsed();
    emit workspaceOpened(opened);
    return opened;
}

bool MainWindow::OpenTeamWorkspace(const std::string& conninfo, const std::string& workspace,
                                   std::chrono::milliseconds poll) {
    WaitForPanel();
    if (m_job) CancelOpen();
    const QString name = Quoted(QString::fromStdString(workspace));
    try {
        UseTeamLibrary(conninfo, workspace, poll);
        statusBar()->showMessage(tr("Bringing %1 up to date ...").arg(name));
        m_session->Prepare();
    } catch (...) {
        TeamOpenFailed(name, CaughtFailure());
        return false;
    }
    const QString folder = QString::fromStdString(m_session->LibraryFolder());
    if (!MayDiscardDrawing(folder)) {
        emit workspaceOpened(false);
        return false;
    }
    return OpenPreparedTeam(name);
}

void MainWindow::BeginOpenTeamWorkspace(const std::string& conninfo, const std::string& workspace,
                                        std::chrono::milliseconds poll) {
    if (Held([this, conninfo, workspace, poll] {
            BeginOpenTeamWorkspace(conninfo, workspace, poll);
        }))
        return;
    if (m_job) CancelOpen();
    const QString name = QString::fromStdString(workspace);
    if (!MayDiscardDrawing(tr("Open Workspace"),
                           tr("Open %1 and discard the drawing?").arg(Quoted(name)))) {
        emit workspaceOpened(false);
        return;
    }
    UseTeamLibrary(conninfo, workspace, poll);
    auto* job = new WorkspaceJob(this, name, true);
    job->agreed = m_canvas->Symbols().size();
    m_job = job;
    statusBar()->showMessage(tr("Bringing %1 up to date ...").arg(Quoted(name)));
    ShowProgressOf(job);
    StartJob(job, [session = m_session.get()](WorkspaceJob& job) {
        return session->Prepare(job.progress.Of(OpenProgress::Step::Copy, job.cancelled),
                                job.progress.Of(OpenProgress::Step::Catalogue, job.cancelled));
    });
}

void MainWindow::FinishTeamOpen(const WorkspaceJob& job) {
    const QString name = Quoted(job.folder);
    if (job.failure) {
        TeamOpenFailed(name, *job.failure);
        return;
    }
    // Symbols placed while the library was brought up to date are asked about too.
    if (!job.completed || (m_canvas->Symbols().size() > job.agreed &&
                           !MayDiscardDrawing(tr("Open Workspace"),
                                              tr("Open %1 and discard the drawing?").arg(name)))) {
        emit workspaceOpened(false);
        return;
    }
    FinishOpenOnWorker(QString::fromStdString(m_session->LibraryFolder()),
                       [this, name](bool opened) {
                           TeamOpened(name, opened);
                           // A publish heard while the copy was prepared is delivered now.
                           if (m_updateWaiting) DeliverLibraryUpdate();
                       });
}

void MainWindow::UseTeamLibrary(const std::string& conninfo, const std::string& workspace,
                                std::chrono::milliseconds poll) {
    EndTeamJobs();
    m_team = true;
    m_updateWaiting = false;
    m_session->SetLibrary(std::string(), Session::TeamLibrary{conninfo, workspace, poll});
    // Called on the listener's thread: the update is delivered on this one.
    m_session->SetLibraryWakeup([this] {
        QMetaObject::invokeMethod(
            this, [this] { DeliverLibraryUpdate(); }, Qt::QueuedConnection);
    });
}

void MainWindow::TeamOpenFailed(const QString& name, const FailureRecord& failure) {
    Report("OpenTeamWorkspace", failure);
    UseFolder(QString());
    ShowOpenFailure(
        tr("Could not open %1: %2").arg(name, QString::fromStdString(failure.description)));
    emit workspaceOpened(false);
}

bool MainWindow::OpenPreparedTeam(const QString& name) {
    const bool opened = FinishOpen(QString::fromStdString(m_session->LibraryFolder()));
    TeamOpened(name, opened);
    return opened;
}

void MainWindow::TeamOpened(const QString& name, bool opened) {
    if (opened) {
        setWindowTitle(
            tr("symlib - %1 on %2").arg(name, QString::fromStdString(m_session->TeamServer())));
        if (m_session->ReadOnly())
            statusBar()->showMessage(
                tr("The team library server cannot be reached: %1 is shown read-only from "
                   "its local copy")
                    .arg(name));
    }
}

void MainWindow::EndTeamJobs() {
    for (QObject* child : findChildren<QObject*>(WorkspaceJob::kName, Qt::FindDirectChildrenOnly)) {
        auto* job = static_cast<WorkspaceJob*>(child);
        // A job that handed its result over no longer uses the source.
        if (!job->team || job->handedOver) continue;
        if (m_job == job) CancelOpen();
        if (m_waitingForPaint == job) m_waitingForPaint = nullptr;
        job->cancelled = true;
        // Joins the worker; what it posted goes with the job.
        delete job;
    }
}

void MainWindow::UseFolder(const QString& folder) {
    // A folder takes the place of a team library, which stops listening.
    EndTeamJobs();
    m_team = false;
    m_session->SetLibrary(folder.toStdString(), std::nullopt);
}

void MainWindow::DeliverLibraryUpdate() {
    if (!m_team || m_closed || Held([this] { DeliverLibraryUpdate(); })) return;
    // The source is being prepared on a worker: the update waits for the open.
    m_updateWaiting = m_job != nullptr;
    if (m_updateWaiting) return;
    UpdateLibrary([this, session = m_session.get()] {
        std::optional<LibraryUpdate> update;
        try {
            update = session->PollLibrary();
        } catch (...) {
            Report("DeliverTeamUpdate", CaughtFailure());
        }
        return update.has_value();
    });
}

void MainWindow::ReopenLibrary() {
    if (m_closed || Held([this] { ReopenLibrary(); })) return;
    const std::string folder = m_session->WorkspaceFolder();
    if (folder.empty()) return;
    UpdateLibrary([this, session = m_session.get(), folder] {
        try {
            session->OpenFolder(folder);
        } catch (...) {
            Report("ReopenLibrary", CaughtFailure());
        }
        return true;
    });
}

void MainWindow::UpdateLibrary(std::function<bool()> reopen) {
    const std::string shown = m_template;
    // The panel reopens with its first template: the branches come back on
    // the worker unless another template is to be shown first.
    const bool branchesThere = shown.empty() || shown == "PFD";
    auto tree = std::make_shared<TreeState>();
    auto updated = std::make_shared<bool>(false);
    auto reselected = std::make_shared<std::optional<Reselected>>();
    RunPanelWork(
        [this, &panel = Control(), reopen = std::move(reopen), tree, updated, reselected,
         branchesThere] {
            *tree = TreeState::Capture(panel);
            *updated = reopen();
            if (*updated && branchesThere) *reselected = Reselect(*tree);
        },
        [this, shown, tree, updated, reselected] {
            LibraryUpdated(shown, *tree, *reselected, *updated);
        });
}

void MainWindow::LibraryUpdated(const std::string& shown, const TreeState& tree,
                                const std::optional<Reselected>& reselected, bool updated) {
    if (m_session->ReadOnly())
        statusBar()->showMessage(
            tr("The team library server cannot be reached: the local copy is shown read-only"));
    if (!updated) return;
    // Files may have changed under the same names.
    DropPreviews();
    // The panel reloaded through its open path; the template, the branches
    // expanded and the folder the user was in come back when they still exist.
    if (!shown.empty() && shown != "PFD") ShowTemplate(shown);
    ShowReselected(reselected ? *reselected : Reselect(tree));
    m_host->CallLog()->Take();
    statusBar()->showMessage(tr("Library updated"), 8000);
}

void MainWindow::ShowOpenFailure(const QString& text) {
    m_banner->setText(text);
    m_banner->show();
    statusBar()->showMessage(text);
}

void MainWindow::CloseWorkspace() {
    if (Held([this] { CloseWorkspace(); })) return;
    CancelOpen();
    m_canvas->CancelPlacement();
    m_folderWatch->Watch(QString());
    // A closed team workspace no longer listens: a publish must not reopen it.
    m_team = false;
    try {
        m_session->Close();
    } catch (...) {
        Report("CloseWorkspace", CaughtFailure());
    }
    m_template.clear();
    m_host->CallLog()->Take();
    ShowListState(QString(), false);
    m_banner->hide();
    setWindowTitle(tr("symlib"));
}

void MainWindow::RestoreSelectedFolder() {
    // The folder selected when the face last closed, found by its path
    // first; the panel's stored caption when no node has that path (a
    // caption may be shared by folders in several branches).
    ShowReselected(ReselectRemembered());
}

MainWindow::Reselected MainWindow::ReselectRemembered() {
    const std::optional<std::string> path = ReadFaceSetting(kFolderPathValue);
    const std::string caption = Settings().SymbolLibraryDefaultLibrary();
    TreeView& tree = Control().TreeView1();
    const size_t before = m_host->SymbolFolderCount();
    if (Control().SelectRememberedFolder(path, caption))
        return m_host->SymbolFolderCount() != before;
    if (auto root = tree.FindNode("ROOT")) root->SetExpanded(true);
    return std::nullopt;
}

MainWindow::Reselected MainWindow::Reselect(const TreeState& state) {
    const Reselected reselected = ReselectFolder(state, state.RestoreBranches(Control()));
    return reselected ? reselected : ReselectRemembered();
}

void MainWindow::ShowReselected(const Reselected& reselected) {
    if (reselected) NodeClicked(Control().TreeView1().SelectedItem(), *reselected);
}

bool MainWindow::RestoreWindowGeometry() {
    const auto geometry = ReadFaceBytes(kGeometryValue);
    return geometry && restoreGeometry(*geometry);
}

void MainWindow::RememberState() {
    WriteFaceSetting(kIconSizeValue, std::to_string(IconSize()));
    WriteFaceBytes(kGeometryValue, saveGeometry());
    WriteFaceBytes(kDockStateValue, saveState());
    WriteFaceSetting(kPreviewValue, m_previewShown ? "1" : "0");
    if (m_previewHeight > 0) WriteFaceSetting(kPreviewHeightValue, std::to_string(m_previewHeight));
    // Without a workspace the last one's template and folder stay.
    if (m_template.empty()) return;
    WriteFaceSetting(kTemplateValue, m_template);
    if (const auto path = Control().SelectedFolderPath()) WriteFaceSetting(kFolderPathValue, *path);
}

void MainWindow::FolderClicked(const std::shared_ptr<TreeNode>& node, size_t before) {
    const bool listed = m_host->SymbolFolderCount() != before;
    if (listed && node) m_listedSizes[node->Key()] = Control().KLListView1().Items().size();
    NodeClicked(node, listed);
}

bool MainWindow::ListsLong(const TreeNode& node) const {
    if (const auto known = m_listedSizes.find(node.Key()); known != m_listedSizes.end())
        return known->second > m_itemsAtOnce;
    // Never listed: the directory's size on disk grows with its entries
    // (a few dozen bytes each on the usual file systems).
    constexpr qint64 kBytesPerEntry = 32;
    const std::optional<std::string> path = FolderPathOfKey(node.Key());
    if (!path || path->empty() || path->back() == '*') return false;
    const QFileInfo folder(
        SymbolPreviews::DiskPath(QString::fromStdString(SymbolRoot() + "\\" + *path)));
    return folder.isDir() && static_cast<size_t>(folder.size() / kBytesPerEntry) > m_itemsAtOnce;
}

void MainWindow::NodeClicked(const std::shared_ptr<TreeNode>& node, bool listed) {
    if (listed) {
        ShowListState(QString(), false);
        return;
    }
    // The panel left the list as it was: say why.
    const QString caption = Quoted(QString::fromStdString(node ? node->Text() : std::string()));
    const std::optional<std::string> path = node ? FolderPathOfKey(node->Key()) : std::nullopt;
    const bool ownFolder = path && !path->empty() && !(path->size() >= 1 && path->back() == '*');
    ShowListState(ownFolder ? tr("%1 is not on disk").arg(caption)
                            : tr("%1 has no folder of its own").arg(caption),
                  true);
}

void MainWindow::ShowListState(const QString& text, bool stale) {
    ListWidget().setEnabled(!stale);
    // The whole sentence stays in the tooltip; the line shows what fits.
    m_listState->setToolTip(text);
    m_listState->setText(text);
    m_listState->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        PlaceListStateLine();
    else
        static_cast<SymbolListWidget&>(ListWidget()).SetTopMargin(0);
}

void MainWindow::PlaceListStateLine() {
    // Over the top edge of the list, inside the pane, cut with an ellipsis
    // when it is wider than the list; the list's rows start below it.
    auto& list = static_cast<SymbolListWidget&>(ListWidget());
    const QPoint topLeft = list.mapTo(m_pane, QPoint(0, 0));
    const int height = m_listState->sizeHint().height();
    m_listState->setGeometry(topLeft.x(), topLeft.y(), list.width(), height);
    list.SetTopMargin(std::max(0, height - list.frameWidth()));
    m_listState->raise();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress) &&
        watched && (watched == m_treeView.data() || watched == m_treeViewport.data())) {
        // Over once this event is handled.
        m_treeInput = true;
        QTimer::singleShot(0, this, [this] { m_treeInput = false; });
    }
    if (!m_painted && watched == m_canvas && event->type() == QEvent::Paint) {
        m_painted = true;
        emit firstPaint();
        if (m_waitingForPaint) {
            WorkspaceJob* job = m_waitingForPaint;
            m_waitingForPaint = nullptr;
            QTimer::singleShot(0, job, [this, job] { PrepareFinished(job); });
        }
    }
    if (ItemMenuEvent(watched, event)) return true;
    // The bar is placed once the column has its height, and kept as it changes.
    if (!m_closed && watched == static_cast<QObject*>(m_previewSplit) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        SizePreview();
    if (!m_closed && m_listState && m_listState->isVisible() && watched == &ListWidget() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        PlaceListStateLine();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::DropSymbol(const QString& key, QPointF at) {
    if (IsPanelBusy()) return;
    // The panel's own release places it; the host then places at the drop
    // point instead of waiting for a click. A key the list does not hold
    // (a drag from another window) does nothing.
    ListView& list = Control().KLListView1();
    if (!ListWidget().isEnabled() || !list.FindItem(key.toStdString())) return;
    m_dropAt = at;
    TrapSilently([&] { list.ReleaseOnItem(key.toStdString()); });
    m_dropAt.reset();
}

void MainWindow::SwitchTemplate(const std::string& name) {
    if (Held([this, name] { SwitchTemplate(name); })) return;
    const bool other = name != m_template;
    auto reselected = std::make_shared<Reselected>();
    // The tree of another template is built, and its folder selected again,
    // where the panel works (a large tree: its worker).
    RunPanelWork(
        [this, &panel = Control(), name, other, reselected] {
            const TreeState state = TreeState::Capture(panel);
            panel.ResetTree(name);
            if (other) *reselected = ReselectFolder(state, state.RestoreBranches(panel));
        },
        [this, name, reselected] {
            m_template = name;
            ShowReselected(*reselected);
        });
}

void MainWindow::ShowTemplate(const std::string& name) {
    Control().ResetTree(name);
    m_template = name;
}

void MainWindow::ReloadFolders() {
    if (Held([this] { ReloadFolders(); })) return;
    auto reselected = std::make_shared<Reselected>();
    DropPreviews();
    // The state is taken where the reload runs, just before it, and the
    // folder selected again (listed) there too.
    RunPanelWork(
        [this, &panel = Control(), reselected] {
            const TreeState state = TreeState::Capture(panel);
            panel.ReloadFolders();
            *reselected = ReselectFolder(state, state.RestoreBranches(panel));
        },
        [this, reselected] {
            ShowReselected(*reselected);
            m_session->SearchReady();
        });
}

void MainWindow::DropPreviews() {
    static_cast<QtListView&>(Control().KLListView1()).View()->Previews().Clear();
    ListWidget().viewport()->update();
    if (m_searchField) m_searchField->DropPreviews();
}

void MainWindow::ListedFolderChanged() {
    // A folder changed while the panel is busy is listed anew by what it does.
    if (m_closed || IsPanelBusy()) return;
    QStringList listed;
    for (const auto& item : Control().KLListView1().Items())
        listed << SymbolPreviews::FileName(QString::fromStdString(item->Key()));
    listed.sort();
    const auto node = Control().TreeView1().SelectedItem();
    if (listed != m_folderWatch->SymbolFiles() && node && !m_canvas->IsPlacing()) {
        TrapSilently([&] { Control().TreeView1().ClickNode(node->Key()); });
        m_host->CallLog()->Take();
        return;
    }
    static_cast<QtListView&>(Control().KLListView1()).View()->Previews().FilesListedAgain();
    ListWidget().viewport()->update();
    UpdatePreview();
}

std::string MainWindow::SymbolRoot() const { return m_session->SymbolRoot(); }

void MainWindow::ConvertTo(const std::string& target) {
    if (Held([this, target] { ConvertTo(target); })) return;
    m_canvas->CancelPlacement();
    auto drawings = m_host->DrawingsOfHost();
    auto old = m_canvas->CurrentDrawing();
    const std::string root = SymbolRoot();
    const std::string rootPrefix = Backslashed(root) + "\\";
    auto fresh = drawings->NewUserDrawing();
    auto& symbols = *fresh->SheetsOfDrawing()->Sheets().front()->SymbolsOfSheet();

    struct Carried {
        std::shared_ptr<PlacedSymbol> symbol;
        std::optional<QPointF> end;
    };
    std::vector<Carried> placed;
    for (const auto& symbol : m_canvas->Symbols()) {
        const std::string path = Backslashed(symbol->Definition().path);
        std::string replacement = symbol->Definition().path;
        if (path.rfind(rootPrefix, 0) == 0) {
            const std::string relative = path.substr(rootPrefix.size());
            try {
                const std::string mapped =
                    Control().GetSymbolMap(m_template, target, relative, true);
                replacement = ConvertedSymbolPath(root, mapped, replacement);
            } catch (...) {
                Report("GetSymbolMap", CaughtFailure());
            }
        }
        std::shared_ptr<HostSymbol> added;
        try {
            added = symbols.AddFromFile(1, replacement, symbol->X(), symbol->Y());
        } catch (...) {
            // A mapped symbol that cannot be read: the drawing keeps the original.
            Report("Convert drawing", CaughtFailure());
            std::string original = symbol->Definition().path;
            TrapSilently(
                [&] { added = symbols.AddFromFile(1, original, symbol->X(), symbol->Y()); });
        }
        if (auto as = std::dynamic_pointer_cast<PlacedSymbol>(added))
            placed.push_back({as, m_canvas->ConnectorEnd(*symbol)});
    }

    drawings->SetActive(fresh);
    if (old && !old->IsClosed()) TrapSilently([&] { old->Close(false); });
    m_canvas->SetDrawing(fresh);
    for (const auto& carried : placed)
        if (carried.end) m_canvas->SetConnectorEnd(carried.symbol, *carried.end);
    m_host->CallLog()->Take();
    SwitchTemplate(target);
    statusBar()->showMessage(tr("Drawing converted to %1").arg(QString::fromStdString(target)),
                             4000);
}

void MainWindow::PaneResized(int width, int height) {
    if (m_closed) return;
    if (IsPanelBusy()) {
        m_heldPaneSize = std::make_pair(width, height);
        return;
    }
    m_hostPane->SetWidth(width);
    m_host->SetWindowWidth(this->width());
    // The first start has no bar position of its own: until the window has
    // painted, the bar follows the pane's real height (the panel's default
    // is half of a height the pane may never have), so tree and list both show.
    if (m_separatorFromPane && m_painted) m_separatorFromPane = false;
    if (m_separatorFromPane && height > 0)
        Control().imgSeparator().SetTop(
            std::floor(SystemInfo::TwipsPerPixelY() * static_cast<float>(height) * 0.45f));
    Control().ResizeLayout(width, height);
    if (m_previewShown) KeepListRows(width, height);
}

void MainWindow::Report(const std::string& procedure, const FailureRecord& failure) {
    TrapSilently([&] {
        ErrorLogService::Log({failure.source, failure.description, failure.helpFile,
                              failure.helpContext, failure.number, procedure, 48, 0, 0});
    });
}

void MainWindow::ShowRecord(const ErrorLogRecord& record) {
    if (m_openRecords) m_openRecords->push_back(record);
    const QString text =
        QStringLiteral("%1  %2  %3: %4")
            .arg(record.number)
            .arg(QString::fromStdString(record.procedure), QString::fromStdString(record.source),
                 QString::fromStdString(record.description));
    m_logView->addItem(text);
    m_logView->scrollToBottom();
    // The pane keeps the record; the line says what happened in words.
    statusBar()->showMessage(StatusWords(record), 6000);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The panel's work under way ends first: its result is handed over.
    WaitForPanel();
    if (!m_closed && !MayDiscardDrawing(tr("Quit"), tr("Quit and discard the drawing?"))) {
        event->ignore();
        return;
    }
    if (!m_closed) {
        CancelOpen();
        RememberState();
        try {
            Control().SaveVisibility();
        } catch (...) {
            Report("SaveVisibility", CaughtFailure());
        }
        m_closed = true;
        // Terminates the panel, which saves its arrangement.
        m_pane->close();
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::IsPanelBusy() const { return m_panelWorker && m_panelWorker->IsRunning(); }

void MainWindow::RunPanelWork(std::function<void()> work, std::function<void()> then) {
    if (Control().TreeView1().NodeCount() <= m_foldersAtOnce) {
        work();
        then();
        return;
    }
    RunOnPanel(std::move(work), std::move(then));
}

void MainWindow::RunOnPanel(std::function<void()> work, std::function<void()> then, bool listOnly) {
    // From here until the hand-over only the worker touches the panel, the
    // session and the error log's sinks: the Qt mirrors read nothing (the
    // tree's only reads along with the worker when listOnly), the dock takes
    // no input, and records and the folders the panel names wait to be told.
    if (!listOnly) static_cast<QtTreeView&>(Control().TreeView1()).Detach();
    static_cast<QtListView&>(Control().KLListView1()).Detach();
    QWidget* focus = QApplication::focusWidget();
    m_focusBeforeWork = focus && m_dockColumnWidget->isAncestorOf(focus) ? focus : nullptr;
    m_dockColumnWidget->setEnabled(false);
    m_focusDuringWork = QApplication::focusWidget();
    m_templateMenu->menuAction()->setEnabled(false);
    m_convertMenu->menuAction()->setEnabled(false);
    m_log->HoldRecords();
    m_host->HoldFolderNotices();
    // The worker also puts the new tree in the order its mirror fills it,
    // and works out what the search needs of it.
    auto prepared = [work = std::move(work),
                     &tree = static_cast<QtTreeView&>(Control().TreeView1()),
                     session = listOnly ? nullptr : m_session.get()] {
        TrapSilently(work);
        tree.PrepareAttach();
        if (session) session->PrepareSearch();
    };
    m_panelWorker->Run(std::move(prepared), [this, then = std::move(then)] {
        PanelHandedOver();
        then();
        emit panelBusyChanged(false);
        RunHeld();
    });
    emit panelBusyChanged(true);
}

void MainWindow::PanelHandedOver() {
    static_cast<QtTreeView&>(Control().TreeView1()).Attach();
    static_cast<QtListView&>(Control().KLListView1()).Attach();
    m_log->ReleaseRecords();
    m_host->ReleaseFolderNotices();
    m_dockColumnWidget->setEnabled(true);
    m_templateMenu->menuAction()->setEnabled(true);
    m_convertMenu->menuAction()->setEnabled(true);
    // The focus the dock lost comes back unless the user put it elsewhere.
    const QPointer<QWidget> before = std::exchange(m_focusBeforeWork, nullptr);
    const QPointer<QWidget> during = std::exchange(m_focusDuringWork, nullptr);
    if (before && before->isEnabled() && QApplication::focusWidget() == during.data())
        before->setFocus(Qt::OtherFocusReason);
    if (const auto size = std::exchange(m_heldPaneSize, std::nullopt))
        PaneResized(size->first, size->second);
}

void MainWindow::RunHeld() {
    // A task may set the panel to work again: the rest wait for that run.
    auto held = std::exchange(m_held, {});
    for (size_t i = 0; i < held.size(); ++i) {
        if (m_closed) return;
        if (IsPanelBusy()) {
            m_held.insert(m_held.begin(), held.begin() + static_cast<std::ptrdiff_t>(i),
                          held.end());
            return;
        }
        TrapSilently([&] { held[i](); });
    }
}

bool MainWindow::Held(std::function<void()> task) {
    if (!IsPanelBusy()) return false;
    if (!m_closed) m_held.push_back(std::move(task));
    return true;
}

void MainWindow::WaitForPanel() {
    while (IsPanelBusy()) m_panelWorker->Finish();
}

}  // namespace symlib::gui
