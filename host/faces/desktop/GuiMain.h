#pragma once
// The desktop face of symlib: symlib gui [--store DIR] [WORKSPACE].

#include <string>
#include <vector>

namespace symlib::gui {

inline constexpr const char* kUsage =
    "gui [--store DIR] [--timing] [WORKSPACE | --server CONNINFO --workspace NAME]";

// Runs the desktop face until its window closes; the process's exit code.
// A workspace folder given is opened at once; --store DIR keeps the
// registry settings in DIR instead of the user's default; --timing tells on
// standard error when the window first painted and when the workspace opened.
int Main(const std::vector<std::string>& args);

}  // namespace symlib::gui
