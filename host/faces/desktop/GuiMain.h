#pragma once
// The desktop face of symlib: symlib gui [--store DIR] [--language L] [WORKSPACE].

#include <iosfwd>
#include <string>
#include <vector>

#include "host/app/CommandLine.h"

namespace symlib::gui {

inline const cli::Command kCommand{
    "gui",
    "gui [--store DIR] [--timing] [--language de|fr|ja|en] [WORKSPACE | --server CONNINFO "
    "--workspace NAME [--poll SECONDS]]",
    {{"--store", "a folder"},
     {"--timing", ""},
     {"--language", "a language: de, fr, ja or en"},
     {"--server", "a connection string"},
     {"--workspace", "a workspace name"},
     {"--poll", "a number of seconds"}}};

// Decides whether a team library's connection string may be used; false
// after telling on standard error, as "symlib COMMAND: ...", why not. The
// composition root passes it in, so that this face needs no server.
using ConninfoCheck = bool (*)(const std::string& command, const std::string& conninfo);

// Runs the desktop face until its window closes; the process's exit code.
// A workspace folder given is opened at once; --store DIR keeps the
// registry settings in DIR instead of the user's default; --timing tells on
// standard error when the window first painted and when the workspace
// opened; --server and --workspace open a workspace of a team library, after
// checkConninfo accepted the connection string. The window speaks the
// language of the user's locale, or the one --language names (its numbers
// then follow that language too); any other --language is refused.
// qtOptions go to QApplication as they were typed (-style fusion, -reverse).
int Main(const cli::Arguments& args, ConninfoCheck checkConninfo,
         const std::vector<std::string>& qtOptions = {});

// A command line split in two: Qt's standard options (-style S, -stylesheet
// F, -reverse, -platform P, ...: every option with a single "-" but -h,
// with its value where Qt's option takes one) and the rest, for the parser.
// After "--" everything is the rest.
struct QtSplit {
    std::vector<std::string> qt, rest;
};
QtSplit SplitQtOptions(const std::vector<std::string>& args);

// The desktop face's road from its arguments (after "gui"): Qt's options
// split off, the rest parsed as kCommand (help on out, a bad command line
// on err), then Main.
int Run(const std::vector<std::string>& args, ConninfoCheck checkConninfo, std::ostream& out,
        std::ostream& err);

}  // namespace symlib::gui
