#pragma once
// The error log of a host session: keeps every record for the session's
// face to show, and also appends it to the process's log file.

#include <memory>
#include <string>
#include <vector>

#include "ErrorLog.h"

namespace symlib {

class SessionErrorLog : public ErrorLog {
  public:
    // file: where records are appended too; none keeps them in memory only.
    explicit SessionErrorLog(std::shared_ptr<ErrorLog> file = std::make_shared<FileErrorLog>());
    void LogError(const std::string& source, const std::string& description, std::string& helpFile,
                  int32_t& helpContext, int32_t& number, std::string& procedure, int32_t& style,
                  int32_t& extra1, int32_t& extra2) override;
    // The records logged since the last Take, in order; the list is emptied.
    std::vector<ErrorLogRecord> Take();

    // Makes log the process's error-log service (CLSID_ErrorLog) from the next use on.
    static void Install(const std::shared_ptr<SessionErrorLog>& log);

  private:
    std::shared_ptr<ErrorLog> m_file;
    std::vector<ErrorLogRecord> m_records;
};

}  // namespace symlib
