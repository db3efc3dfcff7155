// The library and the session: open, close, event, bind, unbind, quit.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

// The sync's progress on standard error, one line rewritten in place, when
// standard error is a terminal (a script reading the session sees nothing of
// it); at most ten lines a second, and the last one always.
class SyncProgress {
  public:
    SyncProgress() : m_shown(::isatty(STDERR_FILENO) == 1) {}
    ~SyncProgress() {
        if (m_written) std::fputs("\n", stderr);
    }

    LibraryProgress Callback() {
        if (!m_shown) return {};
        return [this](size_t done, size_t known) {
            Show(done, known);
            return true;
        };
    }

  private:
    void Show(size_t done, size_t known) {
        const auto now = std::chrono::steady_clock::now();
        if (known <= 1 || (done < known && now - m_last < std::chrono::milliseconds(100))) return;
        m_last = now;
        m_written = true;
        std::fprintf(stderr, "\rsyncing the local copy: %zu of %zu files", done, known);
        std::fflush(stderr);
    }

    const bool m_shown;
    bool m_written = false;
    std::chrono::steady_clock::time_point m_last{};
};

// A team library opens its copy: brought up to date, listened for, opened.
// A library already open is closed first.
void OpenTeam(Call& call) {
    Session& session = call.session;
    if (session.LibraryOpen()) session.Close();
    {
        SyncProgress progress;
        session.Prepare(progress.Callback());
    }
    session.Open();
    call.result = Json{{"workspace", session.TeamWorkspace()},
                       {"server", session.TeamServer()},
                       {"symbolRoot", session.WorkspaceFolder() + "/Symbols"},
                       {"offline", session.ReadOnly()}};
}

void Open(Call& call) {
    if (call.session.IsTeam() && call.args.empty()) return OpenTeam(call);
    const std::string folder = call.args.empty() ? call.console.Workspace() : call.args[0];
    if (folder.empty())
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "No workspace folder given");
    call.session.OpenFolder(folder);
    const std::string opened = call.session.WorkspaceFolder();
    call.result = Json{{"workspace", opened}, {"symbolRoot", opened + "/Symbols"}};
}

void Close(Call& call) { call.session.Close(); }

void Event(Call& call) {
    call.session.FireEvent(ParseInteger<int32_t>(call.args[0], "The event code"));
}

void Bind(Call& call) { call.control.SetApplicationObject(call.session.Host()); }

void Unbind(Call& call) { call.control.SetApplicationObject(nullptr); }

void Quit(Call& call) { call.console.Quit(); }

}  // namespace

const std::vector<Command>& LibraryCommands() {
    static const std::vector<Command> commands = {
        {"open", "open [FOLDER]", 0, 1, Open}, {"close", "close", 0, 0, Close},
        {"event", "event N", 1, 1, Event},     {"bind", "bind", 0, 0, Bind},
        {"unbind", "unbind", 0, 0, Unbind},    {"quit", "quit", 0, 0, Quit},
    };
    return commands;
}

}  // namespace symlib::console
