#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {

const Command* FindCommand(const std::string& name) {
    for (const auto* group : {&LibraryCommands(), &PanelCommands(), &HostCommands(),
                              &RegistryCommands(), &MemberCommands(), &SearchCommands()})
        for (const Command& command : *group)
            if (name == command.name) return &command;
    return nullptr;
}

}  // namespace symlib::console
