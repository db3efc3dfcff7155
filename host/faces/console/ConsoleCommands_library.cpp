// The library and the session: open, close, event, bind, unbind, quit.
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

// A team library opens its copy: brought up to date, listened for, opened.
// A library already open is closed first.
void OpenTeam(Call& call) {
    Session& session = call.session;
    if (session.LibraryOpen()) session.Close();
    session.Prepare();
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
