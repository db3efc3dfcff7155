#pragma once
// The maintainers' subcommands of symlib: their command lines, output and
// exit status. Each takes its parsed command line (host/app/CommandLine.h)
// and returns the process's exit status; a failure is one line on standard
// error.

#include <cstddef>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/app/CommandLine.h"

namespace symlib::tools {

inline const cli::Command kCheckCommand{
    "check",
    "check WORKSPACE [--json | --format human|json|sarif|junit] [--template NAME] "
    "[--fail-on error|warning|note] [--baseline FILE] [--write-baseline FILE] "
    "[--since GITREV] [--files PATH...] [--fix [--dry-run]] | check --list-rules",
    {{"--json", ""},
     {"--format", "human, json, sarif or junit"},
     {"--template", "a template name"},
     {"--fail-on", "error, warning or note"},
     {"--baseline", "a file"},
     {"--write-baseline", "a file"},
     {"--since", "a git revision"},
     {"--files", ""},
     {"--fix", ""},
     {"--dry-run", ""},
     {"--list-rules", ""}}};

inline const cli::Command kImportSvgCommand{
    "import-svg",
    "import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force] [--dry-run] [--json] "
    "[--strip-metadata]",
    {{"--kind", "a number"},
     {"--connector", "a file name pattern"},
     {"--force", ""},
     {"--dry-run", ""},
     {"--json", ""},
     {"--strip-metadata", ""}}};

inline const cli::Command kSettingsCommand{
    "settings",
    "settings export|import [--store DIR] FILE.reg [KEY]",
    {{"--store", "a folder"}, {"--regedit4", ""}, {"--dry-run", ""}}};

// check WORKSPACE [options]: 0 clean, 1 warnings only, 2 errors (--fail-on
// moves the line); 2 for a bad command line. --fix makes the safe fixes
// (--dry-run: prints their diff instead) and reports what is left.
int RunCheckCommand(const cli::Arguments& args);

// What a publish gives its check: the workspace folder, the symbol files
// it read now (below the symbol root, "\\" separated, as the publish names
// them: those changed since the last publish from the folder), how many
// files it took by their stamps had findings when they were read, and the
// key of what the rules over the whole workspace read (the documents, the
// folders and the symbol files' names, as the publish's walk met them),
// with the file to keep those rules' findings in ("": none kept).
struct PublishCheckInput {
    std::string folder;
    std::vector<std::string> readNow;
    size_t earlierFindings = 0;
    std::string layoutDigest;
    std::string recordPath;
};

// For publish: what symlib check finds in the workspace folder about to be
// published, its errors and warnings one line each ("check: FILE:LINE:
// severity: message [code]") and a summary, on out; nothing when it finds
// none or the folder is no workspace. The sanitizer's findings are left to
// the publish, which tells them and refuses them. The rules over the whole
// workspace (templates, folders, file names) are told at every publish:
// run when what they read differs from the last publish from the folder
// (by layoutDigest), else taken as they were kept then. Of the symbol
// files only those in readNow are read, each told as a check of the whole
// folder tells it. When earlierFindings is not 0, one more line says that
// many unchanged files had findings, told at an earlier publish. Returns
// the files of readNow with findings told.
std::set<std::string> WritePublishCheck(const PublishCheckInput& input, std::ostream& out);

// import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force] [--dry-run]
// [--json] [--strip-metadata]: each file's outcome as soon as it is known,
// one line (or JSON object) at a time; 0 when every file was written (or
// would be), 1 when one was refused or none was found.
int RunImportSvgCommand(const cli::Arguments& args);

// settings export|import [--store DIR] FILE.reg [KEY]: 0 done, 1 when the
// file or the store refused (an import then changes nothing). import
// --dry-run prints what would change and changes nothing.
int RunSettingsCommand(const cli::Arguments& args);

}  // namespace symlib::tools
