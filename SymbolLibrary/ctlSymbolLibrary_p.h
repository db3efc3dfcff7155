#pragma once
// Helpers shared by the source files of ctlSymbolLibrary.

#include <string>

#include "ErrorLog.h"
#include "Failure.h"

namespace SymbolLibraryDetail {

// The direct report: the failure's own source and description, no help file
// and context (unless withHelp), the procedure label, style 48, 0, 0.
inline void LogDirect(const std::string& procedure, const FailureRecord& failure,
                      bool withHelp = false) {
    ErrorLogService::Log({failure.source, failure.description, withHelp ? failure.helpFile : "",
                          withHelp ? failure.helpContext : 0, failure.number, procedure, 48, 0, 0});
}

}  // namespace SymbolLibraryDetail
