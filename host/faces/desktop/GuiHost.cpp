/*
 * Connects the host objects to the window through callbacks, with a hold for the time the panel
 * works on another thread. Folder names and error records are handed on at once, or queued during
 * a hold and handed on in order at release. A mutex guards each queue and its flag, and the
 * callbacks run outside it, so a handler can call back into the same object without deadlock.
 * Symbol files are also read here for previews.
 */
#include "host/faces/desktop/GuiHost.h"

namespace symlib::gui {

// The call is logged before the checks, so a refused command is still recorded. The drawing is
// checked before the file is read: with no drawing active, that is the failure raised even if the
// file is bad too.
void GuiHost::RunCommand(const std::string& command) {
    CallLog()->Add("RunCommand", {{"value", command}});
    const HostCommand::Parsed parsed = HostCommand::Parse(command);
    if (!DrawingsOfHost()->Active())
        Raise(FailureNumber::ObjectNotSet, HostCommand::kSource,
              "No drawing is active to run " + parsed.name + " in");
    const SymbolFile::Definition definition = SymbolFile::Read(parsed.path);
    // The placement waits for the user's click: the canvas reports the
    // symbol once it reached the drawing (a cancelled one never does).
    if (onCommand) onCommand(parsed.kind, definition);
}

void GuiHost::SetSymbolFolder(const std::string& folder) {
    DrawingApplication::SetSymbolFolder(folder);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted whether held or not, so during a hold the count runs ahead of onSymbolFolder.
        ++m_folderCount;
        if (m_holding) {
            m_heldFolders.push_back(folder);
            return;
        }
    }
    if (onSymbolFolder) onSymbolFolder(folder);
}

size_t GuiHost::SymbolFolderCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderCount;
}

void GuiHost::HoldFolderNotices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
}

void GuiHost::ReleaseFolderNotices() {
    std::vector<std::string> held;
    {
        // The flag falls and the queue empties under one lock, so a folder named meanwhile is
        // either in held or told directly, not lost between the two.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        held.swap(m_heldFolders);
    }
    for (const std::string& folder : held)
        if (onSymbolFolder) onSymbolFolder(folder);
}

void GuiPane::SetVisible(bool visible) {
    HostSymbolLibraryPane::SetVisible(visible);
    // m_dock reads null once the widget is destroyed, so a late write does not touch a dead dock.
    if (m_dock) m_dock->setVisible(visible);
}

void GuiErrorLog::LogError(const std::string& source, const std::string& description,
                           std::string& helpFile, int32_t& helpContext, int32_t& number,
                           std::string& procedure, int32_t& style, int32_t& extra1,
                           int32_t& extra2) {
    std::vector<ErrorLogRecord> records;
    {
        // Logging and Take share one lock, so another thread's call cannot take the record this
        // one just added.
        std::lock_guard<std::mutex> lock(m_mutex);
        SessionErrorLog::LogError(source, description, helpFile, helpContext, number, procedure,
                                  style, extra1, extra2);
        // The pane shows the records; the session need not keep them too.
        records = Take();
        if (m_holding) {
            m_held.insert(m_held.end(), records.begin(), records.end());
            return;
        }
    }
    for (const ErrorLogRecord& record : records)
        if (onRecord) onRecord(record);
}

void GuiErrorLog::HoldRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
}

size_t GuiErrorLog::HeldCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

void GuiErrorLog::ReleaseRecords() {
    std::vector<ErrorLogRecord> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        held.swap(m_held);
    }
    for (const ErrorLogRecord& record : held)
        if (onRecord) onRecord(record);
}

}  // namespace symlib::gui

namespace symlib::gui {

SymbolPreviews::Source ReadSymbolForPreview(const QString& path) {
    SymbolPreviews::Source source;
    // Whatever Read raises ends up as the reason text, so one broken file does not stop the
    // caller.
    try {
        const SymbolFile::Definition symbol = SymbolFile::Read(path.toStdString());
        source.ok = true;
        source.svg = QByteArray::fromStdString(symbol.svg);
        source.name = QString::fromStdString(symbol.name);
        source.description = QString::fromStdString(symbol.description);
        source.kind = symbol.behaviourKind;
        source.connectionPoints = static_cast<int>(symbol.connectionPoints.size());
        for (const SymbolFile::ConnectionPoint& point : symbol.connectionPoints)
            source.points.push_back({QString::fromStdString(point.name), {point.x, point.y}});
    } catch (...) {
        source.reason = QString::fromStdString(CaughtFailure().description);
    }
    return source;
}

}  // namespace symlib::gui
