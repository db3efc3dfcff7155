#pragma once
// Helpers shared by the source files of ctlSymbolLibrary.

#include <string>

#include "ErrorLog.h"
#include "Failure.h"

namespace SymbolLibraryDetail {

// The folder path a node key stands for, relative to the symbol root.
// Keys are the build counter, ":" and the path; the path is everything after
// the first ":", which is the same as dropping four characters while the
// counter has three digits, and keeps working past 999 in large libraries.
inline std::string RelativePathOfKey(const std::string& key) {
    size_t colon = key.find(':');
    if (colon == std::string::npos) return key.size() > 4 ? key.substr(4) : std::string();
    return key.substr(colon + 1);
}

// The direct report: the failure's own source and description, no help file
// and context (unless withHelp), the procedure label, style 48, 0, 0.
inline void LogDirect(const std::string& procedure, const FailureRecord& failure,
                      bool withHelp = false) {
    ErrorLogService::Log({failure.source, failure.description, withHelp ? failure.helpFile : "",
                          withHelp ? failure.helpContext : 0, failure.number, procedure, 48, 0, 0});
}

}  // namespace SymbolLibraryDetail
