#pragma once
// The console face's commands as a table: each command's name, usage, how
// many words it takes, and its handler, kept in one file per group
// (ConsoleCommands_GROUP.cpp). The session looks a line's command up here;
// a command given too few or too many words answers with its usage.

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "host/faces/console/ConsoleText.h"
#include "host/faces/console/JsonWriter.h"

class ctlSymbolLibrary;
class MemoryWidgetSite;

namespace symlib {
class Session;
}

namespace symlib::console {

// What a handler works on and writes to, for one line.
struct Call {
    ConsoleSession& console;
    Session& session;
    ctlSymbolLibrary& control;
    MemoryWidgetSite& site;
    const Args& args;
    // The answer's "result" (none: the answer has none) and the members
    // written beside it.
    std::optional<Json>& result;
    Json& extra;
    // The answer's text as written so far and where a result written into it
    // begins: see StreamResult.
    std::string& answerText;
    size_t& streamedAt;
};

// For a result too big to be built as one value first: writes the answer's
// "result" key and hands back the writer its value is written with, straight
// into the answer. A command that fails after this answers without a result.
JsonWriter StreamResult(Call& call);

inline constexpr size_t kAnyCount = std::numeric_limits<size_t>::max();

struct Command {
    const char* name;
    // The usage text a wrong count of words answers with ("usage: " TEXT).
    const char* usage;
    size_t fewest, most;
    void (*run)(Call&);
};

// The groups: the library and the session, the panel's widgets, the host's
// knobs, the registry store, the control's public members, symbol search.
const std::vector<Command>& LibraryCommands();
const std::vector<Command>& PanelCommands();
const std::vector<Command>& HostCommands();
const std::vector<Command>& RegistryCommands();
const std::vector<Command>& MemberCommands();
const std::vector<Command>& SearchCommands();

// The command of that name in any group, or none.
const Command* FindCommand(const std::string& name);

}  // namespace symlib::console
