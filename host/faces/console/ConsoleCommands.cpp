/*
 * Looks a command up across the groups, where the first match wins, and starts results that are
 * streamed into the answer.
 */
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {

const Command* FindCommand(const std::string& name) {
    for (const auto* group : {&LibraryCommands(), &PanelCommands(), &HostCommands(),
                              &RegistryCommands(), &MemberCommands(), &SearchCommands()})
        for (const Command& command : *group)
            if (name == command.name) return &command;
    return nullptr;
}

JsonWriter StreamResult(Call& call) {
    // Noted before the key is written, so the offset covers "result" itself.
    call.streamedAt = call.answerText.size();
    JsonWriter out(call.answerText);
    out.Key("result");
    return out;
}

}  // namespace symlib::console
