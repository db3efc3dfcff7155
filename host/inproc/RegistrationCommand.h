#pragma once
// The subcommands that register and unregister the panel library with the
// registry store, through the library's own entry points:
//
//   symlib register [--store DIR] [LIBRARY]
//   symlib unregister [--store DIR] [LIBRARY]
//
// LIBRARY defaults to the panel library installed beside the program
// (../lib/libQX380SymbolLibrary.so, then the program's own folder, then the
// loader's search path). --store names the folder of the registry store
// (default: the user's). Exit code 0 on success, 1 when the library
// refuses, 2 for a bad command line or a library that does not open.

#include <string>
#include <vector>

namespace symlib::inproc {

inline constexpr const char* kRegisterUsage = "register [--store DIR] [LIBRARY]";
inline constexpr const char* kUnregisterUsage = "unregister [--store DIR] [LIBRARY]";

int RegisterMain(const std::vector<std::string>& args);
int UnregisterMain(const std::vector<std::string>& args);

// The panel library this program would register when none is named.
std::string DefaultLibraryPath();

}  // namespace symlib::inproc
