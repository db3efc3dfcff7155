#pragma once
// Module functions of the symbol library panel.

#include <string>

namespace modSymbolLibrary {

// Whether path names an existing folder (its attributes carry the directory
// flag, 16). False for anything that cannot be queried: a missing, malformed
// or unreadable path. Never raises.
bool IsDirectory(const std::string& path);

}  // namespace modSymbolLibrary
