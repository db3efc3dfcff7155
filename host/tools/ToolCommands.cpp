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
#include "host/tools/AtomicFile.h"
#include "host/tools/RegFile.h"
#include "host/tools/SvgImport.h"
#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {
namespace {

int Usage(const char* name, const char* usage, const std::string& problem) {
    std::cerr << "symlib " << name << ": " << problem << " (usage: symlib " << usage << ")\n";
    return 2;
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

int RunCheckCommand(const std::vector<std::string>& args) {
    std::string workspace;
    bool json = false;
    CheckOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--template") {
            if (i + 1 >= args.size())
                return Usage("check", kCheckUsage, "--template needs a template name");
            options.onlyTemplate = args[++i];
        } else if (arg.rfind("--template=", 0) == 0) {
            options.onlyTemplate = arg.substr(11);
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("check", kCheckUsage, "unknown option " + arg);
        } else if (workspace.empty()) {
            workspace = arg;
        } else {
            return Usage("check", kCheckUsage, "more than one workspace folder given");
        }
    }
    if (workspace.empty()) return Usage("check", kCheckUsage, "no workspace folder given");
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
    if (json)
        WriteJson(report, std::cout);
    else
        WriteHuman(report, std::cout);
    std::cout.flush();
    return report.ExitStatus();
}

int RunImportSvgCommand(const std::vector<std::string>& args) {
    auto usage = [](const std::string& problem) {
        return Usage("import-svg", kImportSvgUsage, problem);
    };
    SvgImportOptions options;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            options.force = true;
        } else if (arg == "--kind") {
            if (i + 1 >= args.size()) return usage("--kind needs a number");
            const std::string& text = args[++i];
            int32_t kind = 0;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), kind);
            if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
                return usage("--kind needs a whole number, not \"" + text + "\"");
            options.kind = kind;
        } else if (arg == "--connector") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return usage("--connector needs a file name pattern");
            options.connectorGlob = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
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

int RunSettingsCommand(const std::vector<std::string>& args) {
    auto usage = [](const std::string& problem) {
        return Usage("settings", kSettingsUsage, problem);
    };
    if (args.empty() || (args[0] != "export" && args[0] != "import"))
        return usage(args.empty() ? "export or import?" : "unknown action " + args[0]);
    const bool exporting = args[0] == "export";
    const std::string action = exporting ? "symlib settings export: " : "symlib settings import: ";
    std::optional<std::string> store;
    std::vector<std::string> positional;
    RegFormat format = RegFormat::Version5;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--store") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return usage("--store needs a folder");
            store = args[++i];
        } else if (exporting && args[i] == "--regedit4") {
            format = RegFormat::Regedit4;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return usage("unknown option " + args[i]);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.empty()) return usage("no .reg file given");
    if (positional.size() > 2) return usage("more than one file and one key given");
    const std::string file = positional[0];
    const std::string keyText = positional.size() > 1 ? positional[1] : kPanelSettingsKey;
    RegistryStore::Handle root;
    std::string keyPath;
    if (!ParseKeyName(keyText, root, keyPath)) {
        std::cerr << action << "\"" << keyText
                  << "\" is not a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE\n";
        return 2;
    }
    if (store) {
        std::error_code ec;
        if (!exporting) std::filesystem::create_directories(*store, ec);
        if (!std::filesystem::is_directory(*store, ec)) {
            std::cerr << action << "there is no store folder " << *store << '\n';
            return 2;
        }
        RegistryStore::SetLocation(*store);
    }

    if (exporting) {
        std::vector<RegistryStore::TreeKey> keys;
        const int32_t status = RegistryStore::ReadTree(root, keyPath, keys);
        if (status == RegistryStore::StatusNotFound) {
            std::cerr << action << "there is no key " << keyText << " in the store "
                      << RegistryStore::DatabasePath(root) << '\n';
            return 1;
        }
        if (status != RegistryStore::StatusSuccess) {
            std::cerr << action << "the store " << RegistryStore::DatabasePath(root)
                      << " cannot be read (status " << status << ")\n";
            return 1;
        }
        std::string why;
        if (!WriteFileWhole(file, FormatRegFile(root, keys, format), true, why)) {
            std::cerr << action << "cannot write " << file << ": " << why << '\n';
            return 1;
        }
        size_t values = 0;
        for (const auto& key : keys) values += key.values.size();
        std::cout << "exported " << keys.size() << (keys.size() == 1 ? " key" : " keys") << " and "
                  << values << (values == 1 ? " value" : " values") << " of " << keyText << " to "
                  << file << '\n';
        return 0;
    }

    std::string bytes, why;
    if (!ReadFileWhole(file, bytes, why)) {
        std::cerr << action << "cannot read " << file << ": " << why << '\n';
        return 1;
    }
    RegChanges parsed = ParseRegFile(bytes);
    // Only keys at or below the one given, when one is given.
    if (positional.size() > 1 && parsed.problems.empty()) {
        const auto below = [&](const std::string& path) {
            if (keyPath.empty()) return true;
            if (path.size() < keyPath.size()) return false;
            for (size_t i = 0; i < keyPath.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(path[i])) !=
                    std::tolower(static_cast<unsigned char>(keyPath[i])))
                    return false;
            return path.size() == keyPath.size() || path[keyPath.size()] == '\\';
        };
        for (const auto& change : parsed.changes) {
            if (parsed.root != root || !below(change.path)) {
                parsed.problems.push_back(
                    {0, "the file changes " + std::string(RootName(parsed.root)) + "\\" +
                            change.path + ", which is not at or below " + keyText});
                break;
            }
        }
    }
    if (!parsed.problems.empty()) {
        for (const RegProblem& p : parsed.problems)
            std::cerr << file << (p.line ? ":" + std::to_string(p.line) : std::string()) << ": "
                      << p.message << '\n';
        std::cerr << action << "nothing was imported: " << parsed.problems.size()
                  << (parsed.problems.size() == 1 ? " problem" : " problems") << " in " << file
                  << '\n';
        return 1;
    }
    const int32_t status = RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes);
    if (status != RegistryStore::StatusSuccess) {
        std::cerr << action << "the store " << RegistryStore::DatabasePath(parsed.root)
                  << " refused the import (status " << status << "); nothing was imported\n";
        return 1;
    }
    size_t values = 0;
    for (const auto& change : parsed.changes)
        values += change.kind == RegistryStore::TreeChange::Kind::SetValue ? 1 : 0;
    std::cout << "imported " << values << (values == 1 ? " value" : " values") << " from " << file
              << " into " << RootName(parsed.root) << '\n';
    return 0;
}

}  // namespace symlib::tools
