/*
 * Writes failure records to a log file and holds the one log object the process shares. Log copies
 * a record and passes it to the object from Get, which creates it through the component table on
 * first use. Another implementation therefore has to be registered before the first Get, since the
 * default is registered only when the class id is still free.
 */
#include "ErrorLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ComponentTable.h"

namespace {

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    // Read as unsigned, because a signed char of 0x80 or above would be negative and fall into the
    // control-character branch. Such bytes are copied as they are, which keeps UTF-8 text intact.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string NowIso8601() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // UTC, to match the literal Z in the format.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

FileErrorLog::FileErrorLog(std::string path) : m_path(std::move(path)) {}

std::string FileErrorLog::DefaultPath() {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return (base / "QX380SymbolLibrary" / "errors.log").string();
}

void FileErrorLog::LogError(const std::string& source, const std::string& description,
                            std::string& helpFile, int32_t& helpContext, int32_t& number,
                            std::string& procedure, int32_t& style, int32_t& extra1,
                            int32_t& extra2) {
    std::error_code ec;
    // With ec given, a failure here does not throw; whether the file opens below decides if the
    // record is written.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    std::ofstream out(m_path, std::ios::app);
    if (!out) return;  // a log that cannot be written must not take the host down
    out << "{\"time\":\"" << NowIso8601() << "\",\"source\":\"" << JsonEscape(source)
        << "\",\"description\":\"" << JsonEscape(description) << "\",\"helpFile\":\""
        << JsonEscape(helpFile) << "\",\"helpContext\":" << helpContext << ",\"number\":" << number
        << ",\"procedure\":\"" << JsonEscape(procedure) << "\",\"style\":" << style
        << ",\"extra1\":" << extra1 << ",\"extra2\":" << extra2 << "}\n";
}

namespace ErrorLogService {
namespace {
// A local static is built on first call, so the log also works during the start-up of other static
// objects. The reference lets Get and Release change the same pointer.
std::shared_ptr<ErrorLog>& Held() {
    static std::shared_ptr<ErrorLog> held;
    return held;
}
}  // namespace

std::shared_ptr<ErrorLog> Get() {
    auto& held = Held();
    if (!held) {
        if (!ComponentTable::IsRegistered(CLSID_ErrorLog))
            ComponentTable::Register(CLSID_ErrorLog,
                                     [] { return std::make_shared<FileErrorLog>(); });
        // If creation throws, held stays empty and the next Get tries again.
        held = ComponentTable::CreateAs<ErrorLog>(CLSID_ErrorLog);
    }
    return held;
}

// Drops just this reference: a caller still holding the pointer keeps the object alive. The
// registration stays.
void Release() { Held().reset(); }

void Log(const ErrorLogRecord& r) {
    auto log = Get();
    // LogError takes these by non-const reference and may change them; copies protect the caller's
    // record.
    std::string helpFile = r.helpFile, procedure = r.procedure;
    int32_t helpContext = r.helpContext, number = r.number, style = r.style, extra1 = r.extra1,
            extra2 = r.extra2;
    log->LogError(r.source, r.description, helpFile, helpContext, number, procedure, style, extra1,
                  extra2);
}

}  // namespace ErrorLogService
