#pragma once
// The maintainers' subcommands of symlib: their command lines, output and
// exit status. Each returns the process's exit status; a failure is one line
// on standard error.

#include <string>
#include <vector>

namespace symlib::tools {

// check WORKSPACE [--json] [--template NAME]: 0 clean, 1 warnings only, 2 errors.
int RunCheckCommand(const std::vector<std::string>& args);

// import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force]
int RunImportSvgCommand(const std::vector<std::string>& args);

// settings export|import [--store DIR] FILE.reg [KEY]
int RunSettingsCommand(const std::vector<std::string>& args);

inline constexpr const char* kCheckUsage = "check WORKSPACE [--json] [--template NAME]";
inline constexpr const char* kImportSvgUsage =
    "import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force]";
inline constexpr const char* kSettingsUsage = "settings export|import [--store DIR] FILE.reg [KEY]";

}  // namespace symlib::tools
