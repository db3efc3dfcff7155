#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QListWidget>
#include <QMenuBar>
#include <QStatusBar>

#include <filesystem>

#include "Conversions.h"
#include "DrawingCanvas.h"
#include "FolderWorkspaceServer.h"
#include "GuiHost.h"
#include "RegistryStore.h"
#include "Settings.h"
#include "SymbolLibraryPane.h"
#include "ctlSymbolLibrary.h"

namespace symlib::gui {

namespace {

const char* const kGuiSource = "symlib.gui";


// Paths compared with "\" only: the panel writes "\", the disk may give "/".
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

MainWindow::MainWindow(Options options) {
    setObjectName("SymlibMainWindow");
    setWindowTitle(tr("symlib"));
    m_log = options.log ? options.log : std::make_shared<GuiErrorLog>();
    SessionErrorLog::Install(m_log);
    if (options.store) {
        std::error_code ec;
        std::filesystem::create_directories(*options.store, ec);
        RegistryStore::SetLocation(*options.store);
    }
    RegisterSymbolBehaviour();

    m_server = FolderDatabaseServer::Create();
    m_host = std::make_shared<GuiHost>(m_server);

    m_canvas = new DrawingCanvas(this);
    setCentralWidget(m_canvas);

    m_paneDock = new QDockWidget(QString::fromStdString(ctlSymbolLibrary::kPaneCaption), this);
    m_paneDock->setObjectName("SymbolLibraryDock");
    m_pane = new ::SymbolLibraryPane(m_paneDock);
    m_paneDock->setWidget(m_pane);
    addDockWidget(Qt::LeftDockWidgetArea, m_paneDock);

    m_logDock = new QDockWidget(tr("Error Log"), this);
    m_logDock->setObjectName("ErrorLogDock");
    m_logView = new QListWidget(m_logDock);
    m_logView->setObjectName("ErrorLogView");
    m_logDock->setWidget(m_logView);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);
    m_log->onRecord = [this](const ErrorLogRecord& record) { ShowRecord(record); };

    // The host's "Symbol Library" pane is the dock.
    m_hostPane = std::make_shared<GuiPane>(m_host->CallLog(), m_paneDock);
    m_host->PanesOfHost()->SetSymbolLibraryPane(m_hostPane);
    connect(m_paneDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!m_closed) m_hostPane->SetVisibleByUser(m_paneDock->isVisible() || visible);
    });
    connect(m_pane, &::SymbolLibraryPane::resized, this, &MainWindow::PaneResized);

    m_host->onCommand = [this](HostCommand::Kind kind, const SymbolFile::Definition& symbol) {
        m_host->CallLog()->Take();
        m_canvas->BeginPlacement(kind, symbol);
    };
    connect(m_canvas, &DrawingCanvas::prompt, this, [this](const QString& text) {
        if (text.isEmpty()) statusBar()->clearMessage();
        else statusBar()->showMessage(text);
    });
    connect(m_canvas, &DrawingCanvas::placementFailed, this, [this](const QString& description) {
        Report("Place symbol", FailureRecord{FailureNumber::InvalidProcedureCall, kGuiSource,
                                             description.toStdString(), "", 0});
    });

    Control().SetApplicationObject(m_host);
    m_canvas->SetDrawing(m_host->DrawingsOfHost()->Active());

    BuildMenus();

    // The pane comes back as it was left: its width and visibility.
    Settings settings;
    const int width = std::max(120, settings.SymbolLibraryWidth());
    resizeDocks({m_paneDock}, {width}, Qt::Horizontal);
    resizeDocks({m_logDock}, {110}, Qt::Vertical);
    try {
        Control().RestoreVisibility();
    } catch (...) {
        Report("RestoreVisibility", CaughtFailure());
    }
    statusBar()->showMessage(tr("Open a workspace folder (File > Open Workspace)"));
}

MainWindow::~MainWindow() {
    // Tear the panel down while the host objects and the window stand.
    m_closed = true;
    // The docks outlive this part of the window while QWidget destroys its
    // children: their signals must no longer reach it.
    if (m_paneDock) m_paneDock->disconnect(this);
    delete m_pane;
    m_pane = nullptr;
    m_log->onRecord = nullptr;
    m_host->onCommand = nullptr;
}

ctlSymbolLibrary& MainWindow::Control() const { return m_pane->Control(); }

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open Workspace..."), this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Workspace"));
        if (!folder.isEmpty()) OpenWorkspace(folder);
    });
    open->setShortcut(QKeySequence::Open);
    file->addAction(tr("&Close Workspace"), this, [this] { CloseWorkspace(); });
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, [this] { close(); });
    quit->setShortcut(QKeySequence::Quit);

    QMenu* library = menuBar()->addMenu(tr("&Library"));
    m_templateMenu = library->addMenu(tr("&Template"));
    connect(m_templateMenu, &QMenu::aboutToShow, this, [this] { FillTemplateMenu(); });
    QAction* reload = library->addAction(tr("&Reload Folders"), this, [this] { ReloadFolders(); });
    reload->setShortcut(QKeySequence::Refresh);

    QMenu* drawing = menuBar()->addMenu(tr("&Drawing"));
    drawing->addAction(tr("&New Drawing"), this, [this] {
        auto fresh = m_host->DrawingsOfHost()->NewUserDrawing();
        m_host->DrawingsOfHost()->SetActive(fresh);
        m_canvas->SetDrawing(fresh);
    });
    m_convertMenu = drawing->addMenu(tr("Con&vert To"));
    connect(m_convertMenu, &QMenu::aboutToShow, this, [this] { FillConvertMenu(); });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_paneDock->toggleViewAction());
    view->addAction(m_logDock->toggleViewAction());
}

void MainWindow::FillTemplateMenu() {
    m_templateMenu->clear();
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
    std::vector<std::string> targets;
    if (!m_template.empty()) {
        try {
            targets = Conversions::Split(Control().GetTemplateConversionTargets(m_template), ';', false);
        } catch (...) {
            Report("GetTemplateConversionTargets", CaughtFailure());
        }
    }
    if (targets.empty()) m_convertMenu->addAction(tr("(no conversion)"))->setEnabled(false);
    for (const std::string& target : targets)
        m_convertMenu->addAction(QString::fromStdString(target), this, [this, target] { ConvertTo(target); });
}

bool MainWindow::OpenWorkspace(const QString& folder) {
    try {
        m_server->OpenWorkspace(folder.toStdString());
    } catch (...) {
        Report("OpenWorkspace", CaughtFailure());
        return false;
    }
    m_template = "PFD";
    m_host->SetHasActiveDrawing(true);
    m_canvas->SetDrawing(m_host->DrawingsOfHost()->Active());
    RestoreSelectedFolder();
    m_host->CallLog()->Take();
    setWindowTitle(tr("symlib - %1").arg(QDir::toNativeSeparators(folder)));
    statusBar()->showMessage(tr("Workspace %1 opened").arg(folder), 4000);
    return true;
}

void MainWindow::CloseWorkspace() {
    m_canvas->CancelPlacement();
    try {
        m_server->CloseWorkspace();
    } catch (...) {
        Report("CloseWorkspace", CaughtFailure());
    }
    m_template.clear();
    m_host->CallLog()->Take();
    setWindowTitle(tr("symlib"));
}

void MainWindow::RestoreSelectedFolder() {
    // The panel stores the caption of the folder selected when it closed;
    // selecting it again is the host's choice, made as the user would.
    Settings settings;
    const std::string caption = settings.SymbolLibraryDefaultLibrary();
    TreeView& tree = Control().TreeView1();
    for (const auto& node : tree.Nodes()) {
        if (node->Text() != caption || node->Key() == "ROOT") continue;
        for (auto parent = node->Parent(); parent; parent = parent->Parent()) parent->SetExpanded(true);
        TrapSilently([&] { tree.ClickNode(node->Key()); });
        return;
    }
    if (auto root = tree.FindNode("ROOT")) root->SetExpanded(true);
}

void MainWindow::SwitchTemplate(const std::string& name) {
    Control().ResetTree(name);
    m_template = name;
}

void MainWindow::ReloadFolders() { Control().ReloadFolders(); }

std::string MainWindow::SymbolRoot() const {
    auto workspace = m_server->CurrentWorkspace();
    return workspace ? workspace->SymbolRootFolder() : std::string();
}

void MainWindow::ConvertTo(const std::string& target) {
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
                const std::string mapped = Control().GetSymbolMap(m_template, target, relative, true);
                if (!mapped.empty()) replacement = root + "\\" + mapped;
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
            TrapSilently([&] { added = symbols.AddFromFile(1, original, symbol->X(), symbol->Y()); });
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
    statusBar()->showMessage(tr("Drawing converted to %1").arg(QString::fromStdString(target)), 4000);
}

void MainWindow::PaneResized(int width, int height) {
    if (m_closed) return;
    m_hostPane->SetWidth(width);
    m_host->SetWindowWidth(this->width());
    Control().ResizeLayout(width, height);
}

void MainWindow::Report(const std::string& procedure, const FailureRecord& failure) {
    TrapSilently([&] {
        ErrorLogService::Log({failure.source, failure.description, failure.helpFile, failure.helpContext,
                              failure.number, procedure, 48, 0, 0});
    });
}

void MainWindow::ShowRecord(const ErrorLogRecord& record) {
    const QString text = QStringLiteral("%1  %2  %3: %4")
                             .arg(record.number)
                             .arg(QString::fromStdString(record.procedure),
                                  QString::fromStdString(record.source),
                                  QString::fromStdString(record.description));
    m_logView->addItem(text);
    m_logView->scrollToBottom();
    statusBar()->showMessage(text, 6000);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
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

}  // namespace symlib::gui
