#pragma once
// The process-wide error-log service and its record.

#include <cstdint>
#include <memory>
#include <string>

#include "Failure.h"
#include "Variant.h"

inline constexpr const char* CLSID_ErrorLog = "{7DF705E6-8975-4FF4-8E16-5D92F295968C}";
inline constexpr const char* IID_ErrorLog = "{46DF9002-B58F-4028-AC4E-A9A0C296C757}";

// The error-log service. One object serves the whole process.
class ErrorLog : public AutomationObject {
  public:
    // Takes one record: source, description, help file, help context, number,
    // procedure label, style (48), and two extra values (0, 0).
    virtual void LogError(const std::string& source, const std::string& description,
                          std::string& helpFile, int32_t& helpContext, int32_t& number,
                          std::string& procedure, int32_t& style, int32_t& extra1,
                          int32_t& extra2) = 0;
};

// One log record as handed to LogError, for services and tests that keep them.
struct ErrorLogRecord {
    std::string source;
    std::string description;
    std::string helpFile;
    int32_t helpContext = 0;
    int32_t number = 0;
    std::string procedure;
    int32_t style = 0;
    int32_t extra1 = 0;
    int32_t extra2 = 0;
    bool operator==(const ErrorLogRecord&) const = default;
};

// The default service: appends each record as one JSON line (the nine fields
// and a time stamp) to a log file, by default
// $XDG_STATE_HOME/QX380SymbolLibrary/errors.log (~/.local/state/... without it).
class FileErrorLog : public ErrorLog {
  public:
    explicit FileErrorLog(std::string path = DefaultPath());
    void LogError(const std::string& source, const std::string& description, std::string& helpFile,
                  int32_t& helpContext, int32_t& number, std::string& procedure, int32_t& style,
                  int32_t& extra1, int32_t& extra2) override;
    const std::string& path() const { return m_path; }
    static std::string DefaultPath();

  private:
    std::string m_path;
};

namespace ErrorLogService {

// The process's error-log object: created through the component table on
// first use (class CLSID_ErrorLog; the platform registers FileErrorLog there
// unless something else was registered first), then held for the life of the
// library. A failure to create it propagates to the caller.
std::shared_ptr<ErrorLog> Get();

// Drops the held object so that the next Get creates one anew (tests).
void Release();

// Logs a record through Get(): the shape every reporter uses.
void Log(const ErrorLogRecord& record);

}  // namespace ErrorLogService
