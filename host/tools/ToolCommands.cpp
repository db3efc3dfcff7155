/*
 * Runs the check, import-svg and settings commands, and the check that goes with a publish. Each
 * command first turns its arguments into a request or options struct through a Read function: an
 * empty optional from it means go on, a value is the exit status to return at once. The work then
 * goes to the checker, the SVG importer or the registry store, and the outcome comes back as a
 * report or status from which the text and the exit status are made. Results go to standard output
 * and complaints to standard error, so the output can be piped. WritePublishCheck has no command
 * line: it joins the workspace rules' findings, kept from an earlier publish where possible, with
 * those of the symbol files just read.
 */
#include "host/tools/ToolCommands.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>

#include "FileSystem.h"
#include "RegistryStore.h"
#include "host/app/StoreFolder.h"
#include "host/tools/AtomicFile.h"
#include "host/tools/CheckFix.h"
#include "host/tools/CheckOutput.h"
#include "host/tools/PublishCheckRecord.h"
#include "host/tools/RegFile.h"
#include "host/tools/RegTree.h"
#include "host/tools/SvgImport.h"
#include "host/tools/WorkspaceCheck.h"
#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

// Hands back the status cli::UsageError gives, so that a Read function can complain and leave in
// one return statement.
int Usage(const cli::Command& command, const std::string& problem) {
    return cli::UsageError(command, problem, std::cerr);
}

// A progress line on standard error, only when it is a terminal and the run
// has taken a second already; wiped again at the end.
class ProgressLine {
  public:
    // The second of grace counts from construction, not from the first Show, so the object is made
    // just before the work it tells of. Whether standard error is a terminal is asked once and
    // kept.
    ProgressLine()
        : m_start(std::chrono::steady_clock::now()), m_terminal(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() {
        // Goes back to the first column and erases to the end of the line. A run that showed
        // nothing writes nothing here, so a log file that takes standard error gets no escape
        // sequences.
        if (m_shown) std::fprintf(stderr, "\r\033[K");
    }
    void Show(const std::string& text) {
        if (!m_terminal || std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1))
            return;
        // The old text is erased before the new is written, else a shorter text would leave the
        // tail of a longer one standing. There is no newline, so the next Show writes over the
        // same line.
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        m_shown = true;
    }

  private:
    std::chrono::steady_clock::time_point m_start;
    bool m_terminal;
    bool m_shown = false;
};

}  // namespace

namespace {

// What a check command line asks for beyond the workspace.
struct CheckRequest {
    std::string workspace;
    std::string format = "human";
    // Handed to ExitStatusFor with the finished report; it does not change which findings are
    // printed.
    Severity failOn = Severity::Warning;
    // No value means every finding is kept. An empty set is a filter that lets nothing through,
    // which is what --since gives for a work tree without changes.
    std::optional<std::set<std::string>> onlyFiles;  // relative to the workspace
    bool fix = false;                                // make the safe fixes
    bool dryRun = false;                             // only show them, as a diff
};

// The files git reports changed since rev in the work tree at folder,
// relative to it, with the files git does not track yet; why when git fails.
// git is run without a shell, with the revision as one argument.
std::optional<std::vector<std::string>> ChangedSince(const std::string& folder,
                                                     const std::string& rev, std::string& why) {
    // Runs git with these arguments and gives its whole standard output, or nothing when the pipe
    // or the fork fails or git ends with any status but 0. The arguments are taken by value
    // because execvp wants pointers to characters that are not const.
    auto run = [&](std::vector<std::string> argv) -> std::optional<std::string> {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            // The pointers borrow from the strings in argv, which live until the exec replaces the
            // process. execvp finds the end of the list by the null pointer. If it returns at all
            // it has failed, and _exit leaves without running the parent's exit handlers or
            // flushing its copied buffers.
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp("git", raw.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The output is read to its end before the wait: git would block on a full pipe and never
        // exit if the parent waited first. The end is seen only because the parent has closed its
        // own copy of the writing side.
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A git that could not be started ends with 127 and fails here like any other error; one
        // ended by a signal fails the first test. Output read up to then is thrown away, so a
        // partial list is never taken for a whole one.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    };
    // With -z the names come unquoted, each ended by a NUL, so spaces and newlines in them do no
    // harm. --relative names files from the folder and leaves out changes outside it. The closing
    // "--" makes git read rev as a revision and not as a path.
    auto diff = run({"git", "-C", folder, "diff", "--name-only", "-z", "--relative", rev, "--"});
    // Files git has never been told of do not appear in a diff, so they are asked for separately;
    // --exclude-standard leaves out the ignored ones.
    auto untracked = run({"git", "-C", folder, "ls-files", "-z", "--others", "--exclude-standard"});
    if (!diff || !untracked) {
        why = "git cannot tell what changed since " + rev + " in " + folder;
        return std::nullopt;
    }
    std::vector<std::string> files;
    // Both outputs are split the same way: "a\0b/c\0" gives "a" and then "b/c". The search goes
    // from one NUL to the next, and an empty output gives no names.
    for (const std::string* text : {&*diff, &*untracked}) {
        size_t start = 0;
        for (size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1)
            if (end > start) files.push_back(text->substr(start, end - start));
    }
    return files;
}

// A path given on the command line, relative to the workspace: as given
// when it is relative to it, else relative to the current folder.
std::string RelativeToWorkspace(const std::string& workspace, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The workspace is tried first, so a path that exists there wins over one of the same name in
    // the current folder. With the workspace "ws", an existing "Symbols/a.sym" stays as it is,
    // while "ws/Symbols/a.sym" given from the folder above falls through and becomes
    // "Symbols/a.sym" below. The error code keeps exists from throwing; an error counts as not
    // there.
    if (!fs::path(path).is_absolute() && fs::exists(fs::path(workspace) / path, ec))
        return fs::path(path).lexically_normal().generic_string();
    // Both paths are made absolute and normalized as text, without resolving symbolic links, so
    // that they share a beginning that can be taken off. A path outside the workspace comes out
    // starting with "..".
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    const fs::path root = fs::absolute(workspace, ec).lexically_normal();
    return absolute.lexically_relative(root).generic_string();
}

// The request of a check command line; the exit status of a bad one.
std::optional<int> ReadCheckRequest(const cli::Arguments& args, CheckRequest& request,
                                    CheckOptions& options) {
    const std::vector<std::string>& positional = args.Positional();
    if (positional.empty()) return Usage(kCheckCommand, "no workspace folder given");
    // With --files the positionals after the first are the paths to report on; without it a second
    // one is an error.
    if (positional.size() > 1 && !args.Has("--files"))
        return Usage(kCheckCommand, "more than one workspace folder given");
    request.workspace = positional[0];
    if (auto only = args.Value("--template")) options.onlyTemplate = *only;
    // Read before --format, so an explicit --format wins when both are given.
    if (args.Has("--json")) request.format = "json";
    if (auto format = args.Value("--format")) {
        if (*format != "human" && *format != "json" && *format != "sarif" && *format != "junit")
            return Usage(kCheckCommand, "--format needs human, json, sarif or junit");
        request.format = *format;
    }
    if (auto failOn = args.Value("--fail-on")) {
        if (*failOn == "error")
            request.failOn = Severity::Error;
        else if (*failOn == "warning")
            request.failOn = Severity::Warning;
        else if (*failOn == "note")
            request.failOn = Severity::Note;
        else
            return Usage(kCheckCommand, "--fail-on needs error, warning or note");
    }
    request.fix = args.Has("--fix");
    request.dryRun = args.Has("--dry-run");
    if (request.dryRun && !request.fix) return Usage(kCheckCommand, "--dry-run goes with --fix");
    std::error_code ec;
    // Tested before --files and --since are read, since both look things up in this folder.
    if (!std::filesystem::is_directory(request.workspace, ec)) {
        std::cerr << "symlib check: there is no workspace folder " << request.workspace << '\n';
        return 2;
    }
    if (args.Has("--files")) {
        if (positional.size() < 2) return Usage(kCheckCommand, "--files needs one path or more");
        // The set is made before anything is put in it: its presence alone turns the filter in
        // RunCheck on.
        request.onlyFiles.emplace();
        for (size_t i = 1; i < positional.size(); ++i)
            request.onlyFiles->insert(RelativeToWorkspace(request.workspace, positional[i]));
    }
    if (auto since = args.Value("--since")) {
        // The revision stands before "--" on git's command line, so one that starts with a dash
        // would be read as an option.
        if (since->front() == '-') return Usage(kCheckCommand, "--since needs a git revision");
        std::string why;
        auto changed = ChangedSince(request.workspace, *since, why);
        if (!changed) {
            std::cerr << "symlib check: " << why << '\n';
            return 2;
        }
        // --files and --since add up: a finding is kept when its file is named by either. The set
        // is made here only when --files has not made it, so that its paths are not lost.
        if (!request.onlyFiles) request.onlyFiles.emplace();
        request.onlyFiles->insert(changed->begin(), changed->end());
    }
    return std::nullopt;
}

// Whether a finding's file is one of the files asked for, or lies below one.
bool InFiles(const std::string& file, const std::set<std::string>& files) {
    // A wanted folder matches what lies below it because the character after the common beginning
    // must be "/": "Symbols/Gates" takes in "Symbols/Gates/And.sym" but not "Symbols/Gates2.sym".
    // The size is compared first, which keeps the index inside the file name.
    for (const std::string& wanted : files)
        if (file == wanted || (file.size() > wanted.size() && file[wanted.size()] == '/' &&
                               file.compare(0, wanted.size(), wanted) == 0))
            return true;
    return false;
}

// The check itself is not told of onlyFiles: CheckWorkspace runs as usual and the findings of
// other files are dropped afterwards. Nothing but the findings is narrowed; the rest of the report
// stays that of the whole check.
CheckReport RunCheck(const CheckRequest& request, CheckOptions& options) {
    ProgressLine progress;
    // The callback refers to the local progress line, while options outlives this function. It
    // must not be called after the return; a second RunCheck puts a new callback in its place
    // before checking.
    options.progress = [&](const CheckProgress& p) {
        progress.Show("checking: " + std::to_string(p.symbols) + " of " + std::to_string(p.total) +
                      " symbols read, " + std::to_string(p.folders) + " folders");
    };
    CheckReport report = CheckWorkspace(request.workspace, options);
    if (request.onlyFiles)
        report.findings.erase(
            std::remove_if(report.findings.begin(), report.findings.end(),
                           [&](const Finding& f) { return !InFiles(f.file, *request.onlyFiles); }),
            report.findings.end());
    return report;
}

// Applies --baseline and --write-baseline; the exit status of a failure.
std::optional<int> UseBaselines(const cli::Arguments& args, CheckReport& report) {
    // Written before the known findings are taken out below, so the new baseline holds all that
    // this report has. With the same file given to both options, the one read back is the one just
    // written.
    if (auto file = args.Value("--write-baseline")) {
        std::string why;
        if (!WriteFileWhole(*file, FormatBaseline(report), true, why)) {
            std::cerr << "symlib check: cannot write " << *file << ": " << why << '\n';
            return 2;
        }
    }
    if (auto file = args.Value("--baseline")) {
        std::string text, why;
        if (!ReadFileWhole(*file, text, why)) {
            std::cerr << "symlib check: cannot read the baseline " << *file << ": " << why << '\n';
            return 2;
        }
        // Findings removed here are gone from the printed report and from the exit status alike,
        // as both are made afterwards.
        RemoveKnown(report, ParseBaseline(text));
    }
    return std::nullopt;
}

// --fix: the safe fixes made (or, with --dry-run, their diff on standard
// output); what was fixed and what could not be, on standard error. True
// when a file was (or would be) fixed.
bool MakeFixes(const CheckRequest& request, CheckReport& report) {
    // Standard output goes along for the dry run's diff. The lines below go to standard error so
    // that they do not mix with the diff or with a JSON, SARIF or JUnit report.
    const FixOutcome outcome = FixFindings(request.workspace, report, request.dryRun, std::cout);
    const char* verb = request.dryRun ? "would fix " : "fixed ";
    for (const std::string& file : outcome.fixed)
        std::cerr << "symlib check: " << verb << EscapeControls(file) << '\n';
    for (const std::string& line : outcome.refused)
        std::cerr << "symlib check: not fixed: " << EscapeControls(line) << '\n';
    std::cerr << "symlib check: " << (request.dryRun ? "would fix " : "fixed ") << outcome.findings
              << (outcome.findings == 1 ? " finding" : " findings") << " in "
              << outcome.fixed.size() << (outcome.fixed.size() == 1 ? " file" : " files") << '\n';
    // Tells RunCheckCommand whether files changed and the check has to be run again; refusals
    // alone do not count.
    return !outcome.fixed.empty();
}

}  // namespace

// The order matters: check, fix, check again, baselines, output, exit status. --list-rules is
// answered before the request is read and so needs no workspace folder.
int RunCheckCommand(const cli::Arguments& args) {
    if (args.Has("--list-rules")) {
        WriteRules(std::cout);
        return 0;
    }
    CheckRequest request;
    CheckOptions options;
    if (auto bad = ReadCheckRequest(args, request, options)) return *bad;
    CheckReport report = RunCheck(request, options);
    // The report after a fix is of the files as they are now.
    if (request.fix && MakeFixes(request, report) && !request.dryRun)
        report = RunCheck(request, options);
    // Comes after the fixes, so that a baseline written in the same run as --fix is made from the
    // second check when files were fixed.
    if (auto bad = UseBaselines(args, report)) return *bad;
    if (request.dryRun) {
        // The diff is the output.
    } else if (request.format == "json")
        WriteJson(report, std::cout);
    else if (request.format == "sarif")
        WriteSarif(report, std::cout);
    else if (request.format == "junit")
        WriteJunit(report, std::cout);
    else
        WriteHuman(report, std::cout);
    std::cout.flush();
    // Made from the report after the baselines, whatever the format. A dry run prints no report
    // but takes its status from it all the same.
    return ExitStatusFor(report, request.failOn);
}

namespace {

// The findings publish tells, one line each, and the summary when there
// were any, written to out at once; the files they were found in.
std::set<std::string> TellPublishFindings(const CheckReport& report, std::ostream& out) {
    // The text is gathered in one string and written with a single call, so that the lines of one
    // publish stay together in out.
    std::set<std::string> files;
    std::string text;
    for (const Finding& f : report.findings) {
        // These findings are neither printed nor put into the result. A line has the form "check:
        // FILE:4: SEVERITY: MESSAGE [CODE]"; the ":4" is left out when the finding has no line.
        if (f.severity == Severity::Note || f.code == "drawing-not-allowed") continue;
        ((text += "check: ") += EscapeControls(f.file)) +=
            f.line ? ":" + std::to_string(f.line) : "";
        ((((text += ": ") += SeverityName(f.severity)) += ": ") += EscapeControls(f.message)) +=
            " [";
        (text += f.code) += "]\n";
        files.insert(f.file);
    }
    // Written only when a finding was told. It is made from the whole report, including the
    // findings skipped above.
    if (!files.empty()) ((text += "check: ") += Summary(report)) += "\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return files;
}

}  // namespace

namespace {

// The rules over the whole workspace: kept from the last publish from the
// folder while what they read is the same, else run (reading no symbol
// file) and kept for the next.
CheckReport WorkspaceRules(const std::string& folder, const PublishCheckRecord& record) {
    // A fresh result is handed to the record before it is returned, which is what lets a later
    // publish take this short way.
    if (auto kept = record.Kept()) return std::move(*kept);
    CheckReport rules = CheckWorkspaceFiles(folder, {});
    record.Keep(rules);
    return rules;
}

// The findings of the rules over the whole workspace, then those of the
// symbol files read (a file's findings stay together), counted as one
// check of the workspace and those files counts them.
CheckReport Joined(CheckReport rules, CheckReport files) {
    // With rules' findings in the files A, B, A and symbol files' findings in A and C, the result
    // is A, B, A, A, C. The order within each list is kept, and a finding in a file the rules did
    // not mention ends up in apart.
    std::unordered_map<std::string, size_t> lastOfFile;
    // Later findings overwrite earlier ones, so each file ends at the index of its last finding.
    // In the example above A is at 2 and B at 1.
    for (size_t i = 0; i < rules.findings.size(); ++i) lastOfFile[rules.findings[i].file] = i;
    // The symbol files' findings of a file the rules told of go after the
    // rules' last finding there; the others after all of the rules'.
    std::unordered_map<size_t, std::vector<Finding>> after;
    std::vector<Finding> apart;
    for (Finding& f : files.findings) {
        auto at = lastOfFile.find(f.file);
        (at == lastOfFile.end() ? apart : after[at->second]).push_back(std::move(f));
    }
    std::vector<Finding> joined;
    joined.reserve(rules.findings.size() + files.findings.size());
    for (size_t i = 0; i < rules.findings.size(); ++i) {
        // The findings are moved out one by one, which leaves the old list hollow; it is replaced
        // as a whole after the loop. What waits for index i follows at once, before the next
        // rules' finding.
        joined.push_back(std::move(rules.findings[i]));
        if (auto more = after.find(i); more != after.end())
            for (Finding& f : more->second) joined.push_back(std::move(f));
    }
    for (Finding& f : apart) joined.push_back(std::move(f));
    rules.findings = std::move(joined);
    // The rules read no symbol file, so the number of symbols comes from the other report. What
    // else the result holds is the rules' own.
    rules.symbols = files.symbols;
    return rules;
}

}  // namespace

std::set<std::string> WritePublishCheck(const PublishCheckInput& input, std::ostream& out) {
    std::error_code ec;
    // Without a Symbols folder nothing is checked or written, not even the line about earlier
    // findings, and the result is empty.
    if (!std::filesystem::is_directory(std::filesystem::path(input.folder) / "Symbols", ec))
        return {};
    // The publish names a symbol file below the symbol root, "\" separated;
    // the check names it from the workspace folder, "/" separated.
    std::map<std::string, std::string> named;
    for (const std::string& relative : input.readNow)
        named.emplace("Symbols/" + FileSystem::ToDiskPath(relative), relative);
    std::set<std::string> files;
    for (const auto& [file, relative] : named) files.insert(file);
    const PublishCheckRecord record(input.recordPath, input.layoutDigest);
    const CheckReport report =
        Joined(WorkspaceRules(input.folder, record), CheckSymbolFiles(input.folder, files));
    // The findings told may also be in files that were not read now, such as those the workspace
    // rules name. They are printed but not returned: the result holds names from readNow only.
    std::set<std::string> found;
    for (const std::string& file : TellPublishFindings(report, out))
        if (auto it = named.find(file); it != named.end()) found.insert(it->second);
    // The caller supplies this count. The files behind it were not read in this publish, so their
    // findings cannot be repeated here; the line is printed even when the check above found
    // nothing.
    if (input.earlierFindings)
        out << "check: " << input.earlierFindings
            << (input.earlierFindings == 1 ? " symbol file" : " symbol files")
            << " unchanged since an earlier publish had findings then, told at that publish; "
               "symlib check "
            << EscapeControls(input.folder) << " tells them again\n";
    out.flush();
    return found;
}

namespace {

// A text for JSON: as it is when it is UTF-8, else {"bytes":"HEX"}.
nlohmann::json JsonText(const std::string& text) {
    // The JSON library throws when it dumps a string that is not UTF-8, and file names can be any
    // bytes. The two bytes 61 and E9, for example, are not UTF-8 and become {"bytes":"61e9"}.
    if (text::IsUtf8(text)) return text;
    static const char* const hex = "0123456789abcdef";
    std::string digits;
    // Unsigned, so that both halves of the byte lie between 0 and 15; a negative char would reach
    // outside the digit table.
    for (unsigned char b : text) {
        digits += hex[b >> 4];
        digits += hex[b & 0xF];
    }
    return nlohmann::json{{"bytes", digits}};
}

// One imported file as a line of text, its removals indented below it.
void WriteImportLine(const SvgImportFile& file, bool dryRun, std::ostream& out) {
    if (file.written)
        out << (dryRun ? "would write " : "wrote ") << file.target << '\n';
    else
        out << "refused " << file.source << ": " << file.refusal << '\n';
    // A refused file's removals are not shown here or in the JSON form, and RunImportSvgCommand
    // does not count them, so the lines and the total agree.
    if (file.written)
        for (const SvgRemoval& removal : file.removals) out << "  " << removal.text << '\n';
}

// One imported file as one JSON object on one line.
void WriteImportJson(const SvgImportFile& file, bool dryRun, std::ostream& out) {
    nlohmann::json line = {
        {"status", file.written ? (dryRun ? "would-write" : "written") : "refused"},
        {"source", JsonText(file.source)},
        {"target", JsonText(file.target)}};
    if (!file.written) line["reason"] = JsonText(file.refusal);
    // Made as an array from the start, so that "removed" is there as [] when nothing was removed
    // or the file was refused.
    nlohmann::json removed = nlohmann::json::array();
    if (file.written)
        for (const SvgRemoval& r : file.removals)
            removed.push_back({{"code", r.code}, {"line", r.line}, {"text", JsonText(r.text)}});
    line["removed"] = removed;
    // dump without an indent escapes newlines inside the texts, which keeps one object to one line
    // for readers that go line by line.
    out << line.dump() << '\n';
}

// The options of an import-svg command line; the exit status of a bad one.
std::optional<int> ReadImportOptions(const cli::Arguments& args, SvgImportOptions& options) {
    options.force = args.Has("--force");
    options.dryRun = args.Has("--dry-run");
    options.stripMetadata = args.Has("--strip-metadata");
    if (auto text = args.Value("--kind")) {
        int32_t kind = 0;
        auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), kind);
        // The pointer must have reached the end: "12x" parses as 12 but stops at the x and is
        // refused. The error code catches an empty text and numbers that do not fit 32 bits. A
        // minus sign is taken, a plus sign or a leading space is not.
        if (ec != std::errc() || ptr != text->data() + text->size())
            return Usage(kImportSvgCommand, "--kind needs a whole number, not \"" + *text + "\"");
        options.kind = kind;
    }
    if (auto glob = args.Value("--connector")) options.connectorGlob = *glob;
    const std::vector<std::string>& positional = args.Positional();
    if (positional.size() != 2)
        return Usage(kImportSvgCommand, positional.size() < 2 ? "SOURCE and DEST are needed"
                                                              : "more than SOURCE and DEST given");
    std::error_code ec;
    if (!std::filesystem::exists(positional[0], ec)) {
        std::cerr << "symlib import-svg: there is no " << positional[0] << '\n';
        return 2;
    }
    // A destination that is missing passes, as the import makes it. One that exists must be a
    // folder, unless the importer itself would take it as the symbol file to write.
    if (std::filesystem::exists(positional[1], ec) &&
        !std::filesystem::is_directory(positional[1], ec) &&
        !SvgTargetIsFile(positional[0], positional[1])) {
        std::cerr << "symlib import-svg: " << positional[1] << " is not a folder\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int RunImportSvgCommand(const cli::Arguments& args) {
    SvgImportOptions options;
    if (auto bad = ReadImportOptions(args, options)) return *bad;
    const std::string& source = args.Positional()[0];
    const bool json = args.Has("--json");
    // Added up in the callback below, which holds it by reference; it is complete once ImportSvg
    // has returned.
    size_t removals = 0;
    // Each file is told, and flushed, as soon as it is done: a run that is
    // stopped leaves the lines of what it did.
    SvgImportReport report =
        ImportSvg(source, args.Positional()[1], options, [&](const SvgImportFile& file) {
            if (json)
                WriteImportJson(file, options.dryRun, std::cout);
            else
                WriteImportLine(file, options.dryRun, std::cout);
            if (file.written) removals += file.removals.size();
            std::cout.flush();
        });
    // The summary is one more line of the same stream in JSON form, told apart by its "summary"
    // key.
    if (json) {
        std::cout << nlohmann::json{{"summary",
                                     {{"written", report.Written()},
                                      {"refused", report.Refused()},
                                      {"removed", removals},
                                      {"dryRun", options.dryRun}}}}
                         .dump()
                  << '\n';
    } else {
        std::cout << report.Written() << (options.dryRun ? " would be written, " : " written, ")
                  << report.Refused() << " refused, " << removals
                  << (removals == 1 ? " thing" : " things") << " removed or noted in what "
                  << (options.dryRun ? "would be" : "was") << " written\n";
    }
    std::cout.flush();
    // Tested after the summary, so a source without SVG files still gets its line of zeros on
    // standard output before the complaint and the status 1.
    if (report.files.empty()) {
        std::cerr << "symlib import-svg: no .svg file in " << source << '\n';
        return 1;
    }
    // One refused file is enough for the status 1, even when all others were written. In a dry
    // run, too, refusals decide it.
    return report.Refused() ? 1 : 0;
}

namespace {

// What one settings command line asks for.
struct SettingsRequest {
    bool exporting = false;
    std::string action;  // "symlib settings export: ", the start of its failures
    // The .reg file: written by an export, read by an import.
    std::string file;
    // Kept beside its parsed form, root and keyPath, so that messages can repeat the key as it was
    // typed.
    std::string keyText;  // as given, or the panel's settings key
    // Decides whether an import is held to one key: ImportSettings passes a scope to the parser
    // only when this is set.
    bool keyGiven = false;
    RegistryStore::Handle root{};
    std::string keyPath;
    RegFormat format = RegFormat::Version5;
    bool dryRun = false;
};

// The request of a settings command line; the exit status of a bad one.
std::optional<int> ReadSettingsRequest(const cli::Arguments& args, SettingsRequest& request) {
    auto usage = [](const std::string& problem) { return Usage(kSettingsCommand, problem); };
    const std::vector<std::string>& positional = args.Positional();
    if (positional.empty() || (positional[0] != "export" && positional[0] != "import"))
        return usage(positional.empty() ? "export or import?" : "unknown action " + positional[0]);
    request.exporting = positional[0] == "export";
    request.action = "symlib settings " + positional[0] + ": ";
    // An option that belongs to the other action is refused instead of ignored, so nobody takes an
    // export with --dry-run for a harmless trial.
    if (!request.exporting && args.Has("--regedit4")) return usage("--regedit4 is for export only");
    if (args.Has("--regedit4")) request.format = RegFormat::Regedit4;
    if (request.exporting && args.Has("--dry-run")) return usage("--dry-run is for import only");
    request.dryRun = args.Has("--dry-run");
    if (positional.size() < 2) return usage("no .reg file given");
    if (positional.size() > 3) return usage("more than one file and one key given");
    request.file = positional[1];
    request.keyGiven = positional.size() > 2;
    // The default key is filled in for both actions, but only an export works from it. An import
    // without a key parses it here and then reads the file without a scope.
    request.keyText = request.keyGiven ? positional[2] : kPanelSettingsKey;
    // Fills root and keyPath, which the store calls need; on failure the request is given up
    // before any store is opened.
    if (!ParseKeyName(request.keyText, request.root, request.keyPath)) {
        std::cerr << request.action << "\"" << request.keyText
                  << "\" is not a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE\n";
        return 2;
    }
    return std::nullopt;
}

// Reads the whole tree below the key into memory and makes all its tests before the file is
// written, so a failure up to there leaves an existing file as it was.
int ExportSettings(const SettingsRequest& request) {
    std::vector<RegistryStore::TreeKey> keys;
    const int32_t status = RegistryStore::ReadTree(request.root, request.keyPath, keys);
    if (status == RegistryStore::StatusNotFound) {
        std::cerr << request.action << "there is no key " << request.keyText << " in the store "
                  << RegistryStore::DatabasePath(request.root) << '\n';
        return 1;
    }
    if (status != RegistryStore::StatusSuccess) {
        std::cerr << request.action << "the store " << RegistryStore::DatabasePath(request.root)
                  << " cannot be read (" << RegistryStore::StatusMessage(status, request.root)
                  << ")\n";
        return 1;
    }
    // One thing the format cannot hold stops the whole export, so that no file is left that looks
    // complete but lacks something. Each such thing is listed before the total.
    if (const auto unwritable = Unwritable(keys, request.format); !unwritable.empty()) {
        for (const std::string& what : unwritable) std::cerr << request.action << what << '\n';
        std::cerr << request.action << "nothing was written: " << unwritable.size()
                  << (unwritable.size() == 1 ? " thing" : " things") << " the file cannot hold\n";
        return 1;
    }
    std::string why;
    if (!WriteFileWhole(request.file, FormatRegFile(request.root, keys, request.format), true,
                        why)) {
        std::cerr << request.action << "cannot write " << request.file << ": " << why << '\n';
        return 1;
    }
    size_t values = 0;
    for (const auto& key : keys) values += key.values.size();
    std::cout << "exported " << keys.size() << (keys.size() == 1 ? " key" : " keys") << " and "
              << values << (values == 1 ? " value" : " values") << " of " << request.keyText
              << " to " << request.file << '\n';
    return 0;
}

// Prints what importing the changes would do to the store, changing nothing.
int PrintDryRun(const SettingsRequest& request, const RegChanges& parsed) {
    // The whole root is read, with an empty path, because without a given key the changes can lie
    // anywhere in it. They are applied to a copy in memory, and what is printed is the difference
    // between the two trees.
    std::vector<RegistryStore::TreeKey> keys;
    const int32_t status = RegistryStore::ReadTree(parsed.root, "", keys);
    if (status != RegistryStore::StatusSuccess) {
        std::cerr << request.action << "the store " << RegistryStore::DatabasePath(parsed.root)
                  << " cannot be read (status " << status << ")\n";
        return 1;
    }
    const RegTree before(keys);
    RegTree after = before;
    after.Apply(parsed.changes);
    const RegTree::Difference d = before.DifferenceTo(after, RootName(parsed.root));
    for (const std::string& line : d.lines) std::cout << line << '\n';
    std::cout << "dry run: " << d.keysMade << " keys made, " << d.keysDeleted << " deleted, "
              << d.valuesSet << " values set, " << d.valuesDeleted << " deleted in "
              << RootName(parsed.root) << "; nothing was imported from " << request.file << '\n';
    return 0;
}

// Parses the whole file first and goes to the store only when there is no problem at all, so a
// mistake in the last line also keeps the first from being imported.
int ImportSettings(const SettingsRequest& request) {
    std::string bytes, why;
    if (!ReadFileWhole(request.file, bytes, why)) {
        std::cerr << request.action << "cannot read " << request.file << ": " << why << '\n';
        return 1;
    }
    // With a key given the parser gets it as a scope, with the key as typed beside its parsed
    // form; without one the file alone says which keys it is about. The root used from here on is
    // the parsed one, not the request's.
    const RegChanges parsed =
        request.keyGiven
            ? ParseRegFile(bytes, RegScope{request.root, request.keyPath, request.keyText})
            : ParseRegFile(bytes);
    if (!parsed.problems.empty()) {
        for (const RegProblem& p : parsed.problems)
            std::cerr << request.file << (p.line ? ":" + std::to_string(p.line) : std::string())
                      << ": " << p.message << '\n';
        std::cerr << request.action << "nothing was imported: " << parsed.problems.size()
                  << (parsed.problems.size() == 1 ? " problem" : " problems") << " in "
                  << request.file << '\n';
        return 1;
    }
    // Placed after the parsing, so that a dry run reports a file's problems just as a real import
    // would, with the same status.
    if (request.dryRun) return PrintDryRun(request, parsed);
    const int32_t status = RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes);
    if (status != RegistryStore::StatusSuccess) {
        std::cerr << request.action << "the store " << RegistryStore::DatabasePath(parsed.root)
                  << " refused the import (" << RegistryStore::StatusMessage(status, parsed.root)
                  << "); nothing was imported\n";
        return 1;
    }
    // Counts the values set and nothing else: a file that sets two values and deletes a third is
    // told as 2 values.
    size_t values = 0;
    for (const auto& change : parsed.changes)
        values += change.kind == RegistryStore::TreeChange::Kind::SetValue ? 1 : 0;
    std::cout << "imported " << values << (values == 1 ? " value" : " values") << " from "
              << request.file << " into " << RootName(parsed.root) << '\n';
    return 0;
}

}  // namespace

int RunSettingsCommand(const cli::Arguments& args) {
    SettingsRequest request;
    if (auto bad = ReadSettingsRequest(args, request)) return *bad;
    // The store folder has to be chosen before the export or import makes its first store call. It
    // comes after the request is read, so a bad command line never gets as far as switching
    // stores.
    if (auto store = args.Value("--store"))
        UseStoreFolder(request.exporting ? "settings export" : "settings import", *store,
                       std::cerr);
    return request.exporting ? ExportSettings(request) : ImportSettings(request);
}

}  // namespace symlib::tools
