#pragma once
// The reference host as the desktop face runs it: placement commands wait
// for the user's clicks on the canvas, the "Symbol Library" pane is the dock
// widget, and error-log records reach the error-log pane as they arrive.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SymbolPreviews.h"
#include "host/app/HostCommand.h"
#include "host/app/HostObjects.h"
#include "host/app/SessionErrorLog.h"

namespace symlib::gui {

// The host application whose placement commands the canvas carries out.
class GuiHost : public DrawingApplication {
  public:
    using DrawingApplication::DrawingApplication;
    // Recorded as "RunCommand"; checks the command, that a drawing is active
    // and that the file is a symbol (each raises to the caller, as the
    // console host does), then hands it to onCommand, which waits for the
    // user's clicks. Nothing is reported to the placement feed here: the
    // window does that when the canvas placed the symbol.
    void RunCommand(const std::string& command) override;
    std::function<void(HostCommand::Kind, const SymbolFile::Definition&)> onCommand;
    // Recorded as "SymbolFolder", then told to onSymbolFolder: the panel
    // listed that folder.
    void SetSymbolFolder(const std::string& folder) override;
    std::function<void(const std::string&)> onSymbolFolder;
    // How many times the panel named a folder so far.
    size_t SymbolFolderCount() const;
    // From now on the folders named are recorded and counted as they come
    // (the panel works on another thread), but kept from onSymbolFolder.
    void HoldFolderNotices();
    // Tells onSymbolFolder, in the order named, every folder kept since
    // HoldFolderNotices, and each new one at once again.
    void ReleaseFolderNotices();

  private:
    size_t m_folderCount = 0;
    mutable std::mutex m_mutex;
    bool m_holding = false;
    std::vector<std::string> m_heldFolders;
};

// The host's "Symbol Library" pane shown as a dock widget: writing the
// visibility shows or hides the dock; the dock reports what the user does.
class GuiPane : public HostSymbolLibraryPane {
  public:
    GuiPane(std::shared_ptr<HostCallLog> log, QWidget* dock)
        : HostSymbolLibraryPane(std::move(log)), m_dock(dock) {}
    void SetVisible(bool visible) override;

  private:
    QPointer<QWidget> m_dock;
};

// The session's error log, telling each record to onRecord as it arrives.
// While records are held (work of the panel runs on another thread, which
// logs from there), they are kept in order instead, and told once released
// on the thread that shows them.
class GuiErrorLog : public SessionErrorLog {
  public:
    using SessionErrorLog::SessionErrorLog;
    void LogError(const std::string& source, const std::string& description, std::string& helpFile,
                  int32_t& helpContext, int32_t& number, std::string& procedure, int32_t& style,
                  int32_t& extra1, int32_t& extra2) override;
    std::function<void(const ErrorLogRecord&)> onRecord;
    // From now on records are kept, not told.
    void HoldRecords();
    // Tells onRecord, in order, every record kept since HoldRecords, and
    // tells each new one at once again.
    void ReleaseRecords();
    // How many records are kept now.
    size_t HeldCount() const;

  private:
    mutable std::mutex m_mutex;
    bool m_holding = false;
    std::vector<ErrorLogRecord> m_held;
};

// The host's symbol file reader as the list's previews see it, so that a
// file previews exactly when it places: its failure's description, without
// the number, is the reason a broken item gives.
SymbolPreviews::Source ReadSymbolForPreview(const QString& path);

}  // namespace symlib::gui
