#pragma once
// The one command-line parser of symlib: every subcommand's options, flags
// and positional arguments go through Parse, and every usage error and help
// text is written by the functions below.
//
// The rules, the same for every subcommand:
//   --name VALUE and --name=VALUE   an option's value; the argument after the
//                                   name is the value whatever it looks like
//   --flag                          a flag; a flag given a value is refused
//   given twice                     the last occurrence wins
//   -h, --help                      the subcommand's usage on standard output
//   --                              everything after it is positional
//   any other -x or --x             refused as an unknown option
// An empty value counts as a missing one.

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace symlib::cli {

// One option of a subcommand.
struct Option {
    // As it is typed: "--store".
    std::string name;
    // What the value is, in the words a missing value is told with: "a
    // folder" gives "--store needs a folder". Empty: a flag, without a value.
    std::string value;
};

// A subcommand's command line.
struct Command {
    // The subcommand's name: "run".
    std::string name;
    // Its usage line, without "symlib ": "run [--store DIR] WORKSPACE".
    std::string usage;
    // The options and flags it takes; -h and --help need not be listed.
    std::vector<Option> options;
};

// What a command line gave: the options' values, the flags, and the
// positional arguments in order.
class Arguments {
  public:
    // The value of the option's last occurrence; none when it was not given.
    std::optional<std::string> Value(const std::string& option) const;
    // Whether the flag (or the option) was given at all.
    bool Has(const std::string& name) const;
    // The arguments that are no option and no option's value, in order.
    const std::vector<std::string>& Positional() const { return m_positional; }

    // Records one occurrence of an option with its value, of a flag, or of a
    // positional argument, as Parse does.
    void SetValue(const std::string& option, std::string value);
    void SetFlag(const std::string& flag);
    void AddPositional(std::string argument);

  private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
    std::vector<std::string> m_positional;
};

// The outcome of parsing one subcommand's arguments.
struct Parsed {
    enum class Outcome { Run, Help, Wrong };
    // Run: arguments holds what was given. Help: -h or --help was given
    // (it wins over a problem). Wrong: problem says what is wrong with it.
    Outcome outcome = Outcome::Run;
    Arguments arguments;
    std::string problem;
};

// Parses the arguments after the subcommand's name by the rules above.
Parsed Parse(const Command& command, const std::vector<std::string>& args);

// Writes "symlib NAME: PROBLEM (usage: symlib USAGE)" as one line on err;
// returns 2, the exit status of a bad command line.
int UsageError(const Command& command, const std::string& problem, std::ostream& err);

// Writes "usage: symlib USAGE" on out; returns 0.
int Help(const Command& command, std::ostream& out);

// The one road from a command line to a handler: parses args for command,
// answers --help on out and a bad command line on err, and otherwise
// returns what run returns for the arguments.
int Dispatch(const Command& command, const std::vector<std::string>& args,
             const std::function<int(const Arguments&)>& run, std::ostream& out, std::ostream& err);

}  // namespace symlib::cli
