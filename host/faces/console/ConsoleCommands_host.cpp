// The host's knobs, what the user does to the host and not to the panel:
// pane, pane-width, window-width, display-state, active-drawing.
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

// Dereferenced unchecked: the session must have a host whenever one of these commands runs.
DrawingApplication& HostOf(Call& call) { return *call.session.Host(); }

void Pane(Call& call) {
    const std::string& state = call.args[0];
    DrawingApplication& host = HostOf(call);
    if (state == "absent") {
        host.SetPanePresent(false);
    } else if (state == "visible" || state == "hidden") {
        // The pane has to be present before its visibility is set, since the line below uses it
        // without a test. After "absent", "hidden" therefore brings the pane back, but hidden.
        host.SetPanePresent(true);
        host.PanesOfHost()->SymbolLibrary()->SetVisibleByUser(state == "visible");
    } else {
        Usage("pane visible|hidden|absent");
    }
}

void PaneWidth(Call& call) {
    // Parsed before the pane is looked up, so a bad number is reported even when there is no pane.
    const double width = ParseNumber(call.args[0], "The width");
    auto pane = HostOf(call).PanesOfHost()->SymbolLibrary();
    if (!pane)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "The host has no \"Symbol Library\" pane");
    pane->SetWidth(width);
}

void WindowWidth(Call& call) {
    HostOf(call).SetWindowWidth(ParseNumber(call.args[0], "The width"));
}

void DisplayState(Call& call) {
    HostOf(call).SetDisplayState(ParseInteger<int32_t>(call.args[0], "The display state"));
}

void ActiveDrawing(Call& call) {
    const std::string& answer = call.args[0];
    // Both words are tested by name; otherwise a misspelt "yes" would count as "no" in the
    // comparison below.
    if (answer != "yes" && answer != "no") Usage("active-drawing yes|no");
    HostOf(call).SetHasActiveDrawing(answer == "yes");
}

}  // namespace

// The two numbers are the fewest and most words a command takes. With 1 and 1 the handlers can
// read args[0] without checking; a command that takes an optional word must test args itself.
const std::vector<Command>& HostCommands() {
    static const std::vector<Command> commands = {
        {"pane", "pane visible|hidden|absent", 1, 1, Pane},
        {"pane-width", "pane-width N", 1, 1, PaneWidth},
        {"window-width", "window-width N", 1, 1, WindowWidth},
        {"display-state", "display-state N", 1, 1, DisplayState},
        {"active-drawing", "active-drawing yes|no", 1, 1, ActiveDrawing},
    };
    return commands;
}

}  // namespace symlib::console
