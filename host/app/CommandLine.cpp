/*
 * Turns a subcommand's argument list into values, flags and positional arguments, then runs a
 * handler on them or answers with usage text. Dispatch calls Parse, which walks the list once and
 * passes each option to ReadOption to be checked against the command's table and recorded in
 * Arguments. A problem travels as a string, empty meaning success, and becomes an exit status in
 * UsageError.
 */
#include "host/app/CommandLine.h"

#include <algorithm>
#include <ostream>

namespace symlib::cli {

std::optional<std::string> Arguments::Value(const std::string& option) const {
    const auto found = m_values.find(option);
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

bool Arguments::Has(const std::string& name) const {
    return m_flags.count(name) != 0 || m_values.count(name) != 0;
}

void Arguments::SetValue(const std::string& option, std::string value) {
    m_values[option] = std::move(value);
}

void Arguments::SetFlag(const std::string& flag) { m_flags.insert(flag); }

void Arguments::AddPositional(std::string argument) { m_positional.push_back(std::move(argument)); }

namespace {

bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// A lone "-" is an argument (standard input, by custom), not an option.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Names must match in full and in case; there are no abbreviations. The pointer leads into
// command.options, so it holds only while the command lives unchanged.
const Option* Find(const Command& command, const std::string& name) {
    const auto found = std::find_if(command.options.begin(), command.options.end(),
                                    [&](const Option& option) { return option.name == name; });
    return found == command.options.end() ? nullptr : &*found;
}

// Reads the option at args[i], and its value (args[i + 1] unless it came
// after "="); i is left on the last argument read. The problem, or empty.
std::string ReadOption(const Command& command, const std::vector<std::string>& args, size_t& i,
                       Arguments& arguments) {
    const std::string& arg = args[i];
    // The first "=" splits, so a value may contain more of them: "--set=a=b" gives "--set" and
    // "a=b". Without one, equals is npos and substr takes the whole argument as the name.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const Option* option = Find(command, name);
    if (!option) return "unknown option " + name;
    if (option->value.empty()) {
        if (equals != std::string::npos) return name + " takes no value";
        arguments.SetFlag(name);
        return {};
    }
    // "--store=" leaves the value empty and is refused below; it does not fall back to the next
    // argument. An argument taken by ++i is skipped by Parse's loop, so in "--store --help" the
    // second word is the value and no help is asked for.
    std::string value;
    if (equals != std::string::npos)
        value = arg.substr(equals + 1);
    else if (i + 1 < args.size())
        value = args[++i];
    if (value.empty()) return name + " needs " + option->value;
    arguments.SetValue(name, std::move(value));
    return {};
}

}  // namespace

Parsed Parse(const Command& command, const std::vector<std::string>& args) {
    Parsed parsed;
    bool help = false;
    bool optionsEnded = false;
    // The walk goes on after a problem, since a later --help must still be found; the first
    // problem is the one kept. An unknown option does not consume what follows it, so in "--bogus
    // dir" the "dir" becomes positional.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !LooksLikeOption(arg)) {
            parsed.arguments.AddPositional(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (IsHelp(arg)) {
            help = true;
        } else if (std::string problem = ReadOption(command, args, i, parsed.arguments);
                   !problem.empty() && parsed.problem.empty()) {
            parsed.problem = std::move(problem);
        }
    }
    if (help)
        parsed.outcome = Parsed::Outcome::Help;
    else if (!parsed.problem.empty())
        parsed.outcome = Parsed::Outcome::Wrong;
    return parsed;
}

int UsageError(const Command& command, const std::string& problem, std::ostream& err) {
    err << "symlib " << command.name << ": " << problem << " (usage: symlib " << command.usage
        << ")\n";
    return 2;
}

int Help(const Command& command, std::ostream& out) {
    out << "usage: symlib " << command.usage << '\n';
    return 0;
}

int Dispatch(const Command& command, const std::vector<std::string>& args,
             const std::function<int(const Arguments&)>& run, std::ostream& out,
             std::ostream& err) {
    const Parsed parsed = Parse(command, args);
    switch (parsed.outcome) {
        case Parsed::Outcome::Help:
            return Help(command, out);
        case Parsed::Outcome::Wrong:
            return UsageError(command, parsed.problem, err);
        case Parsed::Outcome::Run:
            break;
    }
    return run(parsed.arguments);
}

}  // namespace symlib::cli
