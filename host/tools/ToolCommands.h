#pragma once
// The maintainers' subcommands of symlib: their command lines, output and
// exit status. Each takes its parsed command line (host/app/CommandLine.h)
// and returns the process's exit status; a failure is one line on standard
// error.

#include "host/app/CommandLine.h"

namespace symlib::tools {

inline const cli::Command kCheckCommand{"check",
                                        "check WORKSPACE [--json] [--template NAME]",
                                        {{"--json", ""}, {"--template", "a template name"}}};

inline const cli::Command kImportSvgCommand{
    "import-svg",
    "import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force]",
    {{"--kind", "a number"}, {"--connector", "a file name pattern"}, {"--force", ""}}};

inline const cli::Command kSettingsCommand{
    "settings",
    "settings export|import [--store DIR] FILE.reg [KEY]",
    {{"--store", "a folder"}, {"--regedit4", ""}, {"--dry-run", ""}}};

// check WORKSPACE [--json] [--template NAME]: 0 clean, 1 warnings only, 2 errors.
int RunCheckCommand(const cli::Arguments& args);

// import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force]: 0 when
// every file was written, 1 when one was refused or none was found.
int RunImportSvgCommand(const cli::Arguments& args);

// settings export|import [--store DIR] FILE.reg [KEY]: 0 done, 1 when the
// file or the store refused (an import then changes nothing). import
// --dry-run prints what would change and changes nothing.
int RunSettingsCommand(const cli::Arguments& args);

}  // namespace symlib::tools
