#include "host/app/SessionErrorLog.h"

#include "ComponentTable.h"

namespace symlib {

SessionErrorLog::SessionErrorLog(std::shared_ptr<ErrorLog> file) : m_file(std::move(file)) {}

void SessionErrorLog::LogError(const std::string& source, const std::string& description,
                               std::string& helpFile, int32_t& helpContext, int32_t& number,
                               std::string& procedure, int32_t& style, int32_t& extra1,
                               int32_t& extra2) {
    m_records.push_back(
        {source, description, helpFile, helpContext, number, procedure, style, extra1, extra2});
    // The file is a copy for later reading; a file that cannot be written
    // must not lose the record kept here.
    if (m_file) {
        TrapSilently([&] {
            m_file->LogError(source, description, helpFile, helpContext, number, procedure, style,
                             extra1, extra2);
        });
    }
}

std::vector<ErrorLogRecord> SessionErrorLog::Take() {
    std::vector<ErrorLogRecord> taken;
    taken.swap(m_records);
    return taken;
}

void SessionErrorLog::Install(const std::shared_ptr<SessionErrorLog>& log) {
    ComponentTable::Register(CLSID_ErrorLog, [log] { return log; });
    ErrorLogService::Release();
}

}  // namespace symlib
