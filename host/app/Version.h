#pragma once
// The program's version and the versions of the libraries it runs on, for
// `symlib --version` and `symlib version [--json]`.

#include <optional>
#include <string>
#include <vector>

namespace symlib {

// What `symlib version --json` reports.
struct VersionInfo {
    std::string version;            // the project's version, "38.0.0"
    std::string commit;             // the git commit the build was configured from, or "unknown"
    std::optional<std::string> qt;  // qVersion() when the desktop face is built in, else none
    std::string sqlite;             // sqlite3_libversion()
    std::string libpq;              // PQlibVersion(), as "15.5"
    std::string icu;                // u_getVersion(), as "72.1"
};

inline constexpr const char* kVersionUsage = "version [--json]";

// The versions of this program and of the libraries loaded with it.
VersionInfo CurrentVersionInfo();

// The one line `symlib --version` prints: "symlib 38.0.0".
std::string VersionLine();

// info as one JSON object on one line: {"version","commit","qt","sqlite",
// "libpq","icu"}; qt is null when the desktop face is not built in.
std::string VersionJson(const VersionInfo& info);

// A libpq version number as text: 150005 -> "15.5", 90624 -> "9.6.24"
// (before version 10 the number holds three parts); "" for 0 or less.
std::string LibpqVersionText(int number);

// The `version` subcommand: the version line, or with --json the JSON
// object, on standard output; 0, or 2 with the usage for any other argument.
int RunVersionCommand(const std::vector<std::string>& args);

}  // namespace symlib
