#pragma once
// The registry store folder a command line names (--store DIR): made when
// missing, and what is wrong with it told the same way by every subcommand.

#include <iosfwd>
#include <optional>
#include <string>

namespace symlib {

// Makes folder (and its parents) when it is missing; what keeps the registry
// store from living there ("the registry store folder F cannot be made
// (why): settings are neither read nor kept", or cannot be entered, or
// cannot be written: "settings are read but not kept"), or none.
std::optional<std::string> PrepareStoreFolder(const std::string& folder);

// Prepares folder, writes its problem as "symlib COMMAND: PROBLEM" on err,
// and points the registry store at it either way: the command goes on, and
// the store's reads and writes answer with their own failures.
void UseStoreFolder(const std::string& command, const std::string& folder, std::ostream& err);

}  // namespace symlib
