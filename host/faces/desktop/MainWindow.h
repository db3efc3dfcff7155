#pragma once
// The main window of the desktop face: the drawing canvas in the middle, the
// "Symbol Library" pane docked at the side, the error-log pane below, and
// menus to open and close a workspace, switch the panel's template, reload
// its folders and convert the drawing to another template.

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>

#include "ErrorLog.h"

class QDockWidget;
class QListWidget;
class QMenu;
class SymbolLibraryPane;
class ctlSymbolLibrary;

namespace symlib {
class FolderDatabaseServer;
}

namespace symlib::gui {

class DrawingCanvas;
class GuiErrorLog;
class GuiHost;
class GuiPane;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // The folder that holds the registry store; none: the user's default.
        std::optional<std::string> store;
        // The session's error log; none: one that also appends to the
        // default log file. It becomes the process's error-log service.
        std::shared_ptr<GuiErrorLog> log;
    };

    explicit MainWindow(Options options);
    ~MainWindow() override;

    // Opens the workspace folder: the panel shows its "PFD" folders, and the
    // folder last selected (from the settings) is selected again. A folder
    // that cannot be opened is reported in the error-log pane; false then.
    bool OpenWorkspace(const QString& folder);
    void CloseWorkspace();
    // Shows the folders of template name in the panel.
    void SwitchTemplate(const std::string& name);
    void ReloadFolders();
    // Converts the drawing to template target: a new drawing in which every
    // symbol is replaced by its mapped symbol (or kept when it has none).
    void ConvertTo(const std::string& target);

    // The template the panel shows and the drawing is drawn in.
    const std::string& CurrentTemplate() const { return m_template; }
    ctlSymbolLibrary& Control() const;
    SymbolLibraryPane& Pane() const { return *m_pane; }
    QDockWidget& PaneDock() const { return *m_paneDock; }
    DrawingCanvas& Canvas() const { return *m_canvas; }
    QListWidget& ErrorLogView() const { return *m_logView; }
    GuiHost& Host() const { return *m_host; }

protected:
    void closeEvent(QCloseEvent*) override;

private:
    void BuildMenus();
    void FillTemplateMenu();
    void FillConvertMenu();
    void RestoreSelectedFolder();
    void ShowRecord(const ErrorLogRecord& record);
    void Report(const std::string& procedure, const FailureRecord& failure);
    void PaneResized(int width, int height);
    std::string SymbolRoot() const;

    std::shared_ptr<GuiErrorLog> m_log;
    std::shared_ptr<FolderDatabaseServer> m_server;
    std::shared_ptr<GuiHost> m_host;
    std::shared_ptr<GuiPane> m_hostPane;
    std::string m_template;

    DrawingCanvas* m_canvas = nullptr;
    SymbolLibraryPane* m_pane = nullptr;
    QDockWidget* m_paneDock = nullptr;
    QDockWidget* m_logDock = nullptr;
    QListWidget* m_logView = nullptr;
    QMenu* m_templateMenu = nullptr;
    QMenu* m_convertMenu = nullptr;
    bool m_closed = false;
};

}  // namespace symlib::gui
