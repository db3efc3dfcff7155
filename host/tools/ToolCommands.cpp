#include "ToolCommands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "WorkspaceCheck.h"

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
    ProgressLine() : m_start(std::chrono::steady_clock::now()), m_terminal(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() {
        if (m_shown) std::fprintf(stderr, "\r\033[K");
    }
    void Show(const std::string& text) {
        if (!m_terminal || std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1)) return;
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
            if (i + 1 >= args.size()) return Usage("check", kCheckUsage, "--template needs a template name");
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
            progress.Show("checking: " + std::to_string(p.folders) + " folders, " +
                          std::to_string(p.symbols) + " symbols read");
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

}  // namespace symlib::tools
