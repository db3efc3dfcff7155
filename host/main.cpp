// symlib: the reference host of the symbol library panel.
//
//   symlib run [--store DIR] WORKSPACE    the console face: commands on standard
//                                         input, one JSON answer per line
//   symlib run [--store DIR] --server CONNINFO --workspace NAME
//                                         the same, on a workspace of a team library
//   symlib publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] [--allow-broken]
//                  [--base N] [--force]   uploads a workspace folder to a team library
//   symlib team list|log|diff|rollback|prune|delete|grant|revoke|cache ... --server CONNINFO
//                                         sees and manages a team library's workspaces
//   symlib team-schema --server CONNINFO  creates or upgrades a team library's schema
//   symlib register [--store DIR]         writes the panel's class registration
//   symlib unregister [--store DIR]       removes it again
//   symlib late-bound [--store DIR] WORKSPACE
//                                         loads the registered panel by its
//                                         ProgID and asks it through its
//                                         dispatch interface only
//   symlib check WORKSPACE [--json] [--template NAME]
//                                         reports the problems of a workspace
//   symlib import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force]
//                                         wraps plain SVG files into symbol files
//   symlib settings export|import [--store DIR] FILE.reg [KEY]
//                                         settings to and from registry editor files
//   symlib version [--json]               this program's version (and its libraries')
//
// Each face is a subcommand; a face built into this program adds itself to
// the table below. Every subcommand's command line goes through the one
// parser (host/app/CommandLine.h): --opt V and --opt=V alike, the last of an
// option given twice wins, -h/--help shows the subcommand's usage.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "SymbolLibraryServer.h"
#include "host/app/CommandLine.h"
#include "host/app/Session.h"
#include "host/app/StoreFolder.h"
#include "host/app/Version.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/faces/late-bound/LateBoundFace.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamAdmin.h"
#include "host/servers/postgres/TeamHistory.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/servers/postgres/TeamSchema.h"
#include "host/tools/ToolCommands.h"

#ifdef SYMLIB_HAS_GUI
#include "host/faces/desktop/GuiMain.h"
#endif

namespace {

namespace cli = symlib::cli;

const cli::Command kRunCommand{"run",
                               "run [--store DIR] WORKSPACE | --server CONNINFO --workspace NAME "
                               "[--poll SECONDS]",
                               {{"--store", "a folder"},
                                {"--server", "a connection string"},
                                {"--workspace", "a workspace name"},
                                {"--poll", "a number of seconds"}}};
const cli::Command kPublishCommand{
    "publish",
    "publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] [--allow-broken] [--base N] "
    "[--force]",
    {{"--server", "a connection string"},
     {"--name", "a name"},
     {"--dry-run", ""},
     {"--allow-broken", ""},
     {"--base", "a revision"},
     {"--force", ""}}};
const cli::Command kTeamCommand{
    "team",
    "team list | log WORKSPACE | diff WORKSPACE A B | rollback WORKSPACE --to N | prune "
    "WORKSPACE --keep N | delete WORKSPACE | grant|revoke publish WORKSPACE ROLE  --server "
    "CONNINFO; team cache list | cache prune [--days N] [--server CONNINFO]",
    {{"--server", "a connection string"},
     {"--to", "a revision"},
     {"--keep", "a number of revisions"},
     {"--days", "a number of days"}}};
const cli::Command kTeamSchemaCommand{
    "team-schema", "team-schema --server CONNINFO", {{"--server", "a connection string"}}};
const cli::Command kRegisterCommand{
    "register", "register [--store DIR]", {{"--store", "a folder"}}};
const cli::Command kUnregisterCommand{
    "unregister", "unregister [--store DIR]", {{"--store", "a folder"}}};
const cli::Command kLateBoundCommand{
    "late-bound", "late-bound [--store DIR] WORKSPACE", {{"--store", "a folder"}}};
const cli::Command kVersionCommand{"version", symlib::kVersionUsage, {{"--json", ""}}};

// A team library's connection string as given, refused when it carries a
// password (those come from ~/.pgpass, PGPASSFILE or PGPASSWORD) or does
// not parse. The desktop face is handed this check, so that it needs no
// server room of its own.
bool CheckConninfo(const std::string& command, const std::string& conninfo) {
    try {
        if (conninfo.empty()) {
            std::cerr << "symlib " << command << ": --server needs a connection string\n";
            return false;
        }
        if (symlib::team::ConninfoHasPassword(conninfo)) {
            std::cerr
                << "symlib " << command
                << ": the connection string holds a password; put it in ~/.pgpass (or the file "
                   "PGPASSFILE names) instead, where other users cannot read it\n";
            return false;
        }
    } catch (...) {
        std::cerr << "symlib " << command << ": " << CaughtFailure().description << '\n';
        return false;
    }
    return true;
}

// The one workspace folder among the positional arguments, or the exit
// status of a command line that gives more than one.
std::optional<int> TakeWorkspace(const cli::Command& command, const cli::Arguments& args,
                                 std::string& workspace) {
    const std::vector<std::string>& positional = args.Positional();
    if (positional.size() > 1)
        return cli::UsageError(command, "more than one workspace folder given", std::cerr);
    workspace = positional.empty() ? std::string() : positional[0];
    return std::nullopt;
}

// run, on a workspace folder or on a team library's workspace. The store
// folder goes to the session as given; the session makes it and tells what
// is wrong with it.
int RunConsoleFace(const cli::Arguments& args) {
    symlib::ConsoleSession::Options options;
    if (auto refused = TakeWorkspace(kRunCommand, args, options.workspace)) return *refused;
    options.store = args.Value("--store");
    const bool team = args.Has("--server") || args.Has("--workspace");
    if (team) {
        options.teamServer = args.Value("--server").value_or("");
        options.teamWorkspace = args.Value("--workspace").value_or("");
        if (!options.workspace.empty()) {
            std::cerr << "symlib run: a workspace folder and --server exclude each other\n";
            return 2;
        }
        if (options.teamWorkspace.empty()) {
            std::cerr << "symlib run: --server needs --workspace NAME\n";
            return 2;
        }
        if (!CheckConninfo("run", options.teamServer)) return 2;
        if (args.Has("--poll")) {
            const auto poll = symlib::Session::PollInterval(*args.Value("--poll"));
            if (!poll) {
                std::cerr << "symlib run: --poll needs a number of seconds from 0.1 to 3600\n";
                return 2;
            }
            options.teamPoll = *poll;
        }
    } else if (args.Has("--poll")) {
        std::cerr << "symlib run: --poll needs --server\n";
        return 2;
    } else if (options.workspace.empty()) {
        return cli::UsageError(kRunCommand, "no workspace folder given", std::cerr);
    }
    std::error_code ec;
    if (!team && !std::filesystem::is_directory(options.workspace, ec)) {
        std::cerr << "symlib run: no workspace folder " << options.workspace << '\n';
        return 2;
    }
    return symlib::RunConsole(std::cin, std::cout, std::move(options));
}

// register and unregister: the panel library's own self-registration, in the
// user's store or the one given.
int RunRegistration(const cli::Command& command, const cli::Arguments& args, bool registering) {
    if (!args.Positional().empty())
        return cli::UsageError(command, "no argument is taken besides --store DIR", std::cerr);
    if (auto store = args.Value("--store")) symlib::UseStoreFolder(command.name, *store, std::cerr);
    const HRESULT result = registering ? DllRegisterServer() : DllUnregisterServer();
    if (result != S_OK) {
        std::cerr << "symlib " << command.name << ": the registration was refused (0x" << std::hex
                  << static_cast<uint32_t>(result) << std::dec << ")\n";
        return 1;
    }
    std::cout << (registering ? "registered " : "unregistered ") << QX380_CLSID_ctlSymbolLibrary
              << " in " << RegistryStore::DatabasePath(RegistryStore::RootCurrentUser) << '\n';
    return 0;
}

// version: this program's version, and with --json its libraries' too.
int RunVersion(const cli::Arguments& args) {
    if (!args.Positional().empty())
        return cli::UsageError(kVersionCommand, "it takes no argument", std::cerr);
    return symlib::RunVersionCommand(args.Has("--json") ? std::vector<std::string>{"--json"}
                                                        : std::vector<std::string>{});
}

int RunRegister(const cli::Arguments& args) {
    return RunRegistration(kRegisterCommand, args, true);
}
int RunUnregister(const cli::Arguments& args) {
    return RunRegistration(kUnregisterCommand, args, false);
}

// late-bound: the panel as a host that does not link it would reach it.
int RunLateBoundFace(const cli::Arguments& args) {
    std::string workspace;
    if (auto refused = TakeWorkspace(kLateBoundCommand, args, workspace)) return *refused;
    std::error_code ec;
    if (workspace.empty() || !std::filesystem::is_directory(workspace, ec)) {
        std::cerr << "symlib late-bound: no workspace folder " << workspace << '\n';
        return 2;
    }
    if (auto store = args.Value("--store")) symlib::UseStoreFolder("late-bound", *store, std::cerr);
    return symlib::RunLateBound(workspace, std::cout, std::cerr);
}

// A non-negative decimal number, none for anything else.
std::optional<int64_t> Count(const std::string& text) {
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// publish: a workspace folder into a team library, in one transaction.
int RunPublish(const cli::Arguments& args) {
    symlib::team::PublishOptions options;
    if (auto refused = TakeWorkspace(kPublishCommand, args, options.folder)) return *refused;
    if (options.folder.empty())
        return cli::UsageError(kPublishCommand, "no workspace folder given", std::cerr);
    if (!args.Has("--server"))
        return cli::UsageError(kPublishCommand, "--server CONNINFO is needed", std::cerr);
    options.conninfo = *args.Value("--server");
    options.name = args.Value("--name").value_or("");
    options.dryRun = args.Has("--dry-run");
    options.allowBroken = args.Has("--allow-broken");
    options.force = args.Has("--force");
    options.endsProcess = true;
    if (auto base = args.Value("--base")) {
        options.base = Count(*base);
        if (!options.base)
            return cli::UsageError(kPublishCommand, "--base needs a revision number", std::cerr);
    }
    if (!CheckConninfo("publish", options.conninfo)) return 2;
    try {
        // The check reads the symbol files the publish reads: those changed
        // since the last publish from the folder.
        options.check = [&options](const symlib::team::PublishRead& read) {
            return symlib::tools::WritePublishCheck(
                {options.folder, read.readNow, read.earlierFindings, read.layoutDigest,
                 read.rulesRecord},
                std::cout);
        };
        symlib::team::Publish(options, std::cout);
    } catch (...) {
        std::cerr << "symlib publish: " << CaughtFailure().description << '\n';
        return 1;
    }
    return 0;
}

// team-schema: the schema and roles of a team library, made or upgraded.
int RunTeamSchema(const cli::Arguments& args) {
    if (!args.Positional().empty() || !args.Has("--server"))
        return cli::UsageError(kTeamSchemaCommand, "--server CONNINFO, and only it, is needed",
                               std::cerr);
    const std::string conninfo = *args.Value("--server");
    if (!CheckConninfo("team-schema", conninfo)) return 2;
    try {
        symlib::team::PgConnection connection(conninfo);
        symlib::team::EnsureSchema(connection, symlib::team::SchemaAccess::Publisher);
        std::cout << "the team library on " << connection.Description() << " has schema version "
                  << symlib::team::SchemaVersion(connection) << '\n';
    } catch (...) {
        std::cerr << "symlib team-schema: " << CaughtFailure().description << '\n';
        return 1;
    }
    return 0;
}

// Runs body on a connection to --server; failures are told on err.
int WithServer(const cli::Arguments& args, const std::string& what,
               const std::function<void(symlib::team::PgConnection&)>& body) {
    if (!args.Has("--server"))
        return cli::UsageError(kTeamCommand, what + " needs --server CONNINFO", std::cerr);
    const std::string conninfo = *args.Value("--server");
    if (!CheckConninfo("team", conninfo)) return 2;
    try {
        symlib::team::PgConnection connection(conninfo);
        body(connection);
    } catch (...) {
        std::cerr << "symlib team " << what << ": " << CaughtFailure().description << '\n';
        return 1;
    }
    return 0;
}

// A number option of a team subcommand; none after telling what is wrong.
std::optional<int64_t> NumberOption(const cli::Arguments& args, const std::string& option,
                                    const std::string& what) {
    const auto value = args.Value(option);
    auto number = value ? Count(*value) : std::nullopt;
    if (!number) cli::UsageError(kTeamCommand, what + " needs " + option + " N", std::cerr);
    return number;
}

int RunTeamCache(const cli::Arguments& args, const std::vector<std::string>& words) {
    if (words.size() == 2 && words[1] == "list") {
        symlib::team::PrintCachedCopies(std::cout);
        return 0;
    }
    if (words.size() != 2 || words[1] != "prune")
        return cli::UsageError(kTeamCommand, "cache takes list or prune", std::cerr);
    std::optional<int64_t> days = 30;
    if (args.Has("--days") && !(days = NumberOption(args, "--days", "cache prune"))) return 2;
    if (!args.Has("--server")) {
        symlib::team::PruneCachedCopies(*days, nullptr, "", std::cout);
        return 0;
    }
    return WithServer(args, "cache prune", [&](symlib::team::PgConnection& connection) {
        symlib::team::PruneCachedCopies(*days, &connection, *args.Value("--server"), std::cout);
    });
}

// team: list, log, diff, rollback, prune, delete, grant, revoke and cache.
int RunTeam(const cli::Arguments& args) {
    namespace team = symlib::team;
    const std::vector<std::string>& words = args.Positional();
    const std::string action = words.empty() ? "" : words[0];
    auto takes = [&](size_t count) { return words.size() == count; };
    if (action == "cache") return RunTeamCache(args, words);
    if (action == "list" && takes(1))
        return WithServer(args, action, [](auto& c) { team::PrintWorkspaces(c, std::cout); });
    if (action == "log" && takes(2))
        return WithServer(args, action, [&](auto& c) { team::PrintLog(c, words[1], std::cout); });
    if (action == "delete" && takes(2))
        return WithServer(args, action,
                          [&](auto& c) { team::DeleteWorkspace(c, words[1], std::cout); });
    if (action == "diff" && takes(4)) {
        const auto a = Count(words[2]), b = Count(words[3]);
        if (!a || !b) return cli::UsageError(kTeamCommand, "diff needs two revisions", std::cerr);
        return WithServer(args, action,
                          [&](auto& c) { team::PrintDiff(c, words[1], *a, *b, std::cout); });
    }
    if (action == "rollback" && takes(2)) {
        const auto to = NumberOption(args, "--to", "rollback");
        if (!to) return 2;
        return WithServer(args, action, [&](auto& c) {
            team::EnsureSchema(c, team::SchemaAccess::Publisher);
            team::Rollback(c, words[1], *to, std::cout);
        });
    }
    if (action == "prune" && takes(2)) {
        const auto keep = NumberOption(args, "--keep", "prune");
        if (!keep) return 2;
        return WithServer(args, action, [&](auto& c) {
            team::EnsureSchema(c, team::SchemaAccess::Publisher);
            team::Prune(c, words[1], *keep, std::cout);
        });
    }
    if ((action == "grant" || action == "revoke") && takes(4) && words[1] == "publish")
        return WithServer(args, action, [&](auto& c) {
            team::ChangePublishRight(c, words[2], words[3], action == "grant", std::cout);
        });
    return cli::UsageError(
        kTeamCommand,
        action.empty() ? "no team subcommand given" : "wrong words for team " + action, std::cerr);
}

#ifdef SYMLIB_HAS_GUI
int RunDesktopFace(const cli::Arguments& args) { return symlib::gui::Main(args, CheckConninfo); }
#else
int NotInThisBuild(const std::vector<std::string>&) {
    std::cerr << "symlib: this face is not part of this build\n";
    return 2;
}
#endif

struct Subcommand {
    const cli::Command* command;
    int (*run)(const cli::Arguments& args);
};

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {&kRunCommand, RunConsoleFace},
        {&kPublishCommand, RunPublish},
        {&kTeamSchemaCommand, RunTeamSchema},
        {&kTeamCommand, RunTeam},
        {&kRegisterCommand, RunRegister},
        {&kUnregisterCommand, RunUnregister},
        {&kLateBoundCommand, RunLateBoundFace},
        {&symlib::tools::kCheckCommand, symlib::tools::RunCheckCommand},
        {&symlib::tools::kImportSvgCommand, symlib::tools::RunImportSvgCommand},
        {&symlib::tools::kSettingsCommand, symlib::tools::RunSettingsCommand},
        {&kVersionCommand, RunVersion},
#ifdef SYMLIB_HAS_GUI
        {&symlib::gui::kCommand, RunDesktopFace},
#endif
    };
    return table;
}

void PrintUsage(std::ostream& out) {
    out << "usage:\n";
    for (const auto& sub : Subcommands()) out << "  symlib " << sub.command->usage << '\n';
    out << "\nsymlib run reads commands from standard input, one per line, and answers\n"
           "each with one JSON object on standard output (see docs/console.md).\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG, which the registry
    // store and the error log answer as a failure; the signal would kill the
    // host in the middle of a write instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        PrintUsage(words.empty() ? std::cerr : std::cout);
        return words.empty() ? 2 : 0;
    }
    if (words[0] == "--version") return symlib::RunVersionCommand({});
    const std::vector<std::string> args(words.begin() + 1, words.end());
#ifdef SYMLIB_HAS_GUI
    // Qt's own options (-style, -reverse ...) go to Qt, the rest to the parser.
    if (words[0] == symlib::gui::kCommand.name)
        return symlib::gui::Run(args, CheckConninfo, std::cout, std::cerr);
#endif
    for (const auto& sub : Subcommands()) {
        if (words[0] == sub.command->name)
            return cli::Dispatch(*sub.command, args, sub.run, std::cout, std::cerr);
    }
#ifndef SYMLIB_HAS_GUI
    if (words[0] == "gui") return NotInThisBuild(args);
#endif
    std::cerr << "symlib: unknown subcommand " << words[0] << '\n';
    PrintUsage(std::cerr);
    return 2;
}
