#pragma once
// Files written whole or not at all: the bytes go to a new file beside the
// target, which then takes the target's name in one step.

#include <string>

namespace symlib::tools {

// Writes bytes to path. With replace false an existing file is left alone
// (false, why = "it exists"). False with why set when anything fails; the
// target is then as it was.
bool WriteFileWhole(const std::string& path, const std::string& bytes, bool replace,
                    std::string& why);

// The whole content of a file; false with why set when it cannot be read or
// is larger than limit bytes.
bool ReadFileWhole(const std::string& path, std::string& bytes, std::string& why,
                   size_t limit = 64u * 1024u * 1024u);

}  // namespace symlib::tools
