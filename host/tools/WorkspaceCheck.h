#pragma once
// symlib check: reads a workspace folder the way the folder server and the
// panel read it and reports every problem found, each with what the panel
// will do with it.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace symlib::tools {

enum class Severity { Error, Warning, Note };

// "error", "warning" or "note".
const char* SeverityName(Severity severity);

// A change to a file's bytes: the bytes `was` at offset become `now`.
struct TextEdit {
    size_t offset = 0;
    std::string was;
    std::string now;
};

struct Finding {
    Severity severity = Severity::Note;
    std::string code;     // a stable name of the kind of problem, e.g. "entry-without-name"
    std::string file;     // relative to the workspace folder, "/" separated
    int line = 0;         // 1-based; 0 when the finding has no place in the file
    int column = 0;       // 1-based, in characters
    std::string message;  // what is wrong, in plain words
    std::string panel;    // what the panel will do with it
    // The safe fix, as edits of the finding's file (check --fix); empty when
    // the finding has none.
    std::vector<TextEdit> fix;
};

struct CheckProgress {
    size_t folders = 0;  // symbol folders walked so far
    size_t symbols = 0;  // symbol files read so far
    size_t total = 0;    // symbol files to read in all
};

struct CheckOptions {
    // Only this template: its catalogue entry, folder document, tree and the
    // symbols in its folders (findings that need every template are left out).
    std::optional<std::string> onlyTemplate;
    // Open the workspace in the panel, run headless, and let what it builds,
    // lists and logs decide the tree and list findings; off, those are
    // predicted from the files alone (for measuring what the panel costs).
    bool runPanel = true;
    // Called now and then while the symbols are read.
    std::function<void(const CheckProgress&)> progress;
};

struct CheckReport {
    std::vector<Finding> findings;  // grouped by file, in line order within a file
    size_t templates = 0;           // templates whose folders were checked
    size_t folders = 0;             // symbol folders walked
    size_t symbols = 0;             // symbol files read

    size_t Count(Severity severity) const;
    // 0 without errors and warnings, 1 with warnings only, 2 with errors.
    int ExitStatus() const;
};

// Checks the workspace folder. Raises nothing for problems of the workspace,
// which are findings; a workspace folder that does not exist is the one
// finding "no-workspace".
CheckReport CheckWorkspace(const std::string& workspace, const CheckOptions& options = {});

// Checks the workspace folder as CheckWorkspace does, but reads only the
// symbol files named in symbolFiles ("Symbols/Pumps/P1.sym", as findings
// name them): what it finds in them is what CheckWorkspace finds, and the
// rules over the whole workspace (templates, folders, file names) run as
// ever. Notes that need the Names of other symbol files (two symbols of
// one Name) are told only between files read.
CheckReport CheckWorkspaceFiles(const std::string& workspace,
                                const std::set<std::string>& symbolFiles,
                                const CheckOptions& options = {});

// Only the symbol files named in symbolFiles, as CheckWorkspaceFiles reads
// them: their findings, and the notes of two symbols of one Name between
// them; none of the rules over the whole workspace. The report counts no
// templates and no folders.
CheckReport CheckSymbolFiles(const std::string& workspace,
                             const std::set<std::string>& symbolFiles);

// Findings grouped under their file, then a one-line summary.
void WriteHuman(const CheckReport& report, std::ostream& out);
// One JSON object per finding per line: severity, code, file, line, column,
// message, panel.
void WriteJson(const CheckReport& report, std::ostream& out);
// The summary line alone ("2 errors, 1 warning, 0 notes; ...").
std::string Summary(const CheckReport& report);

}  // namespace symlib::tools
