#include "host/tools/ToolCommands.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "RegistryStore.h"
#include "host/app/StoreFolder.h"
#include "host/tools/AtomicFile.h"
#include "host/tools/RegFile.h"
#include "host/tools/RegTree.h"
#include "host/tools/SvgImport.h"
#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {
namespace {

int Usage(const cli::Command& command, const std::string& problem) {
    return cli::UsageError(command, problem, std::cerr);
}

// A progress line on standard error, only when it is a terminal and the run
// has taken a second already; wiped again at the end.
class ProgressLine {
  public:
    ProgressLine()
        : m_start(std::chrono::steady_clock::now()), m_terminal(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() {
        if (m_shown) std::fprintf(stderr, "\r\033[K");
    }
    void Show(const std::string& text) {
        if (!m_terminal || std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1))
            return;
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

int RunCheckCommand(const cli::Arguments& args) {
    const std::vector<std::string>& positional = args.Positional();
    if (positional.empty()) return Usage(kCheckCommand, "no workspace folder given");
    if (positional.size() > 1) return Usage(kCheckCommand, "more than one workspace folder given");
    const std::string& workspace = positional[0];
    CheckOptions options;
    if (auto only = args.Value("--template")) options.onlyTemplate = *only;
    std::error_code ec;
    if (!std::filesystem::is_directory(workspace, ec)) {
        std::cerr << "symlib check: there is no workspace folder " << workspace << '\n';
        return 2;
    }
    CheckReport report;
    {
        ProgressLine progress;
        options.progress = [&](const CheckProgress& p) {
            progress.Show("checking: " + std::to_string(p.symbols) + " of " +
                          std::to_string(p.total) + " symbols read, " + std::to_string(p.folders) +
                          " folders");
        };
        report = CheckWorkspace(workspace, options);
    }
    if (args.Has("--json"))
        WriteJson(report, std::cout);
    else
        WriteHuman(report, std::cout);
    std::cout.flush();
    return report.ExitStatus();
}

int RunImportSvgCommand(const cli::Arguments& args) {
    auto usage = [](const std::string& problem) { return Usage(kImportSvgCommand, problem); };
    SvgImportOptions options;
    options.force = args.Has("--force");
    if (auto text = args.Value("--kind")) {
        int32_t kind = 0;
        auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), kind);
        if (ec != std::errc() || ptr != text->data() + text->size())
            return usage("--kind needs a whole number, not \"" + *text + "\"");
        options.kind = kind;
    }
    if (auto glob = args.Value("--connector")) options.connectorGlob = *glob;
    const std::vector<std::string>& positional = args.Positional();
    if (positional.size() != 2)
        return usage(positional.size() < 2 ? "SOURCE and DEST are needed"
                                           : "more than SOURCE and DEST given");
    const std::string& source = positional[0];
    const std::string& dest = positional[1];
    std::error_code ec;
    if (!std::filesystem::exists(source, ec)) {
        std::cerr << "symlib import-svg: there is no " << source << '\n';
        return 2;
    }
    if (std::filesystem::exists(dest, ec) && !std::filesystem::is_directory(dest, ec)) {
        std::cerr << "symlib import-svg: " << dest << " is not a folder\n";
        return 2;
    }
    SvgImportReport report = ImportSvg(source, dest, options);
    size_t removals = 0;
    for (const SvgImportFile& file : report.files) {
        if (file.written)
            std::cout << "wrote " << file.target << '\n';
        else
            std::cout << "refused " << file.source << ": " << file.refusal << '\n';
        if (!file.written) continue;
        for (const std::string& removal : file.removals) std::cout << "  " << removal << '\n';
        removals += file.removals.size();
    }
    std::cout << report.Written() << " written, " << report.Refused() << " refused, " << removals
              << (removals == 1 ? " thing" : " things")
              << " removed or noted in what was written\n";
    if (report.files.empty()) {
        std::cerr << "symlib import-svg: no .svg file in " << source << '\n';
        return 1;
    }
    return report.Refused() ? 1 : 0;
}

namespace {

// What one settings command line asks for.
struct SettingsRequest {
    bool exporting = false;
    std::string action;  // "symlib settings export: ", the start of its failures
    std::string file;
    std::string keyText;  // as given, or the panel's settings key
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
    if (!request.exporting && args.Has("--regedit4")) return usage("--regedit4 is for export only");
    if (args.Has("--regedit4")) request.format = RegFormat::Regedit4;
    if (request.exporting && args.Has("--dry-run")) return usage("--dry-run is for import only");
    request.dryRun = args.Has("--dry-run");
    if (positional.size() < 2) return usage("no .reg file given");
    if (positional.size() > 3) return usage("more than one file and one key given");
    request.file = positional[1];
    request.keyGiven = positional.size() > 2;
    request.keyText = request.keyGiven ? positional[2] : kPanelSettingsKey;
    if (!ParseKeyName(request.keyText, request.root, request.keyPath)) {
        std::cerr << request.action << "\"" << request.keyText
                  << "\" is not a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE\n";
        return 2;
    }
    return std::nullopt;
}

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
                  << " cannot be read (status " << status << ")\n";
        return 1;
    }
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

int ImportSettings(const SettingsRequest& request) {
    std::string bytes, why;
    if (!ReadFileWhole(request.file, bytes, why)) {
        std::cerr << request.action << "cannot read " << request.file << ": " << why << '\n';
        return 1;
    }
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
    if (request.dryRun) return PrintDryRun(request, parsed);
    const int32_t status = RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes);
    if (status != RegistryStore::StatusSuccess) {
        std::cerr << request.action << "the store " << RegistryStore::DatabasePath(parsed.root)
                  << " refused the import (status " << status << "); nothing was imported\n";
        return 1;
    }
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
    if (auto store = args.Value("--store"))
        UseStoreFolder(request.exporting ? "settings export" : "settings import", *store,
                       std::cerr);
    return request.exporting ? ExportSettings(request) : ImportSettings(request);
}

}  // namespace symlib::tools
