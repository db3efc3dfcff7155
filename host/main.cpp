// symlib: the reference host of the symbol library panel.
//
//   symlib run [--store DIR] WORKSPACE    the console face: commands on standard
//                                         input, one JSON answer per line
//   symlib run [--store DIR] --server CONNINFO --workspace NAME
//                                         the same, on a workspace of a team library
//   symlib publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] [--allow-broken]
//                                         uploads a workspace folder to a team library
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
// the table below.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "SymbolLibraryServer.h"
#include "host/app/Version.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/faces/late-bound/LateBoundFace.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/servers/postgres/TeamSchema.h"
#include "host/tools/ToolCommands.h"

#ifdef SYMLIB_HAS_GUI
#include "host/faces/desktop/GuiMain.h"
#endif

namespace {

struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

void PrintUsage(std::ostream& out);

// A team library's connection string as given, refused when it carries a
// password (those come from ~/.pgpass, PGPASSFILE or PGPASSWORD) or does
// not parse.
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

int RunConsoleFace(const std::vector<std::string>& args) {
    symlib::ConsoleSession::Options options;
    bool team = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--server" || arg == "--workspace") {
            if (i + 1 >= args.size()) {
                std::cerr << "symlib run: " << arg << " needs a value\n";
                return 2;
            }
            (arg == "--server" ? options.teamServer : options.teamWorkspace) = args[++i];
            team = true;
        } else if (arg == "--store") {
            if (i + 1 >= args.size()) {
                std::cerr << "symlib run: --store needs a folder\n";
                return 2;
            }
            options.store = args[++i];
        } else if (arg.rfind("--store=", 0) == 0) {
            options.store = arg.substr(8);
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(std::cout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::cerr << "symlib run: unknown option " << arg << '\n';
            return 2;
        } else if (options.workspace.empty()) {
            options.workspace = arg;
        } else {
            std::cerr << "symlib run: more than one workspace folder given\n";
            return 2;
        }
    }
    if (team) {
        if (!options.workspace.empty()) {
            std::cerr << "symlib run: a workspace folder and --server exclude each other\n";
            return 2;
        }
        if (options.teamWorkspace.empty()) {
            std::cerr << "symlib run: --server needs --workspace NAME\n";
            return 2;
        }
        if (!CheckConninfo("run", options.teamServer)) return 2;
    } else if (options.workspace.empty()) {
        std::cerr << "symlib run: no workspace folder given\n";
        PrintUsage(std::cerr);
        return 2;
    }
    std::error_code ec;
    if (!team && !std::filesystem::is_directory(options.workspace, ec)) {
        std::cerr << "symlib run: no workspace folder " << options.workspace << '\n';
        return 2;
    }
    if (options.store && options.store->empty()) {
        std::cerr << "symlib run: --store needs a folder\n";
        return 2;
    }
    return symlib::RunConsole(std::cin, std::cout, std::move(options));
}

// register and unregister: the panel library's own self-registration, in the
// user's store or the one given.
int RunRegistration(const std::vector<std::string>& args, bool registering) {
    const char* name = registering ? "register" : "unregister";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" && i + 1 < args.size() && !args[i + 1].empty()) {
            std::error_code ec;
            std::filesystem::create_directories(args[i + 1], ec);
            RegistryStore::SetLocation(args[++i]);
        } else {
            std::cerr << "symlib " << name << ": usage: symlib " << name << " [--store DIR]\n";
            return 2;
        }
    }
    const HRESULT result = registering ? DllRegisterServer() : DllUnregisterServer();
    if (result != S_OK) {
        std::cerr << "symlib " << name << ": the registration was refused (0x" << std::hex
                  << static_cast<uint32_t>(result) << std::dec << ")\n";
        return 1;
    }
    std::cout << (registering ? "registered " : "unregistered ") << QX380_CLSID_ctlSymbolLibrary
              << " in " << RegistryStore::DatabasePath(RegistryStore::RootCurrentUser) << '\n';
    return 0;
}

// late-bound: the panel as a host that does not link it would reach it.
int RunLateBoundFace(const std::vector<std::string>& args) {
    std::string workspace;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" && i + 1 < args.size() && !args[i + 1].empty()) {
            RegistryStore::SetLocation(args[++i]);
        } else if (workspace.empty() && !args[i].empty() && args[i][0] != '-') {
            workspace = args[i];
        } else {
            std::cerr << "symlib late-bound: usage: symlib late-bound [--store DIR] WORKSPACE\n";
            return 2;
        }
    }
    std::error_code ec;
    if (workspace.empty() || !std::filesystem::is_directory(workspace, ec)) {
        std::cerr << "symlib late-bound: no workspace folder " << workspace << '\n';
        return 2;
    }
    return symlib::RunLateBound(workspace, std::cout, std::cerr);
}

// publish: a workspace folder into a team library, in one transaction.
int RunPublish(const std::vector<std::string>& args) {
    symlib::team::PublishOptions options;
    const char* usage =
        "usage: symlib publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] "
        "[--allow-broken]";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "--server" || arg == "--name") && i + 1 < args.size()) {
            (arg == "--server" ? options.conninfo : options.name) = args[++i];
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--allow-broken") {
            options.allowBroken = true;
        } else if (options.folder.empty() && !arg.empty() && arg[0] != '-') {
            options.folder = arg;
        } else {
            std::cerr << "symlib publish: " << usage << '\n';
            return 2;
        }
    }
    if (options.folder.empty() || options.conninfo.empty()) {
        std::cerr << "symlib publish: " << usage << '\n';
        return 2;
    }
    if (!CheckConninfo("publish", options.conninfo)) return 2;
    try {
        symlib::team::Publish(options, std::cout);
    } catch (...) {
        std::cerr << "symlib publish: " << CaughtFailure().description << '\n';
        return 1;
    }
    return 0;
}

// team-schema: the schema and roles of a team library, made or upgraded.
int RunTeamSchema(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "--server") {
        std::cerr << "symlib team-schema: usage: symlib team-schema --server CONNINFO\n";
        return 2;
    }
    if (!CheckConninfo("team-schema", args[1])) return 2;
    try {
        symlib::team::PgConnection connection(args[1]);
        symlib::team::EnsureSchema(connection, symlib::team::SchemaAccess::Publisher);
        std::cout << "the team library on " << connection.Description() << " has schema version "
                  << symlib::team::SchemaVersion(connection) << '\n';
    } catch (...) {
        std::cerr << "symlib team-schema: " << CaughtFailure().description << '\n';
        return 1;
    }
    return 0;
}

int RunRegister(const std::vector<std::string>& args) { return RunRegistration(args, true); }
int RunUnregister(const std::vector<std::string>& args) { return RunRegistration(args, false); }

#ifndef SYMLIB_HAS_GUI
int NotInThisBuild(const std::vector<std::string>&) {
    std::cerr << "symlib: this face is not part of this build\n";
    return 2;
}
#endif

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"run", "run [--store DIR] WORKSPACE | --server CONNINFO --workspace NAME", RunConsoleFace},
        {"publish",
         "publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] [--allow-broken]",
         RunPublish},
        {"team-schema", "team-schema --server CONNINFO", RunTeamSchema},
        {"register", "register [--store DIR]", RunRegister},
        {"unregister", "unregister [--store DIR]", RunUnregister},
        {"late-bound", "late-bound [--store DIR] WORKSPACE", RunLateBoundFace},
        {"check", symlib::tools::kCheckUsage, symlib::tools::RunCheckCommand},
        {"import-svg", symlib::tools::kImportSvgUsage, symlib::tools::RunImportSvgCommand},
        {"settings", symlib::tools::kSettingsUsage, symlib::tools::RunSettingsCommand},
        {"version", symlib::kVersionUsage, symlib::RunVersionCommand},
#ifdef SYMLIB_HAS_GUI
        {"gui", symlib::gui::kUsage, symlib::gui::Main},
#endif
    };
    return table;
}

void PrintUsage(std::ostream& out) {
    out << "usage:\n";
    for (const auto& sub : Subcommands()) out << "  symlib " << sub.usage << '\n';
    out << "\nsymlib run reads commands from standard input, one per line, and answers\n"
           "each with one JSON object on standard output (see docs/console.md).\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG, which the registry
    // store and the error log answer as a failure; the signal would kill the
    // host in the middle of a write instead.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) return symlib::RunVersionCommand({});
    const std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& sub : Subcommands()) {
        if (name == sub.name) return sub.run(args);
    }
#ifndef SYMLIB_HAS_GUI
    if (name == "gui") return NotInThisBuild(args);
#endif
    std::cerr << "symlib: unknown subcommand " << name << '\n';
    PrintUsage(std::cerr);
    return 2;
}
