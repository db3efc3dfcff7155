// The symlib program as a child process: a session script on standard input,
// one JSON answer per line on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "HostTestSupport.h"

namespace {

using hosttest::TempFolder;
using hosttest::WriteFile;
using Json = nlohmann::json;

// What one run of the program left behind. exitCode stays -1 when the pipe could not be made and
// is -1 when a signal ended the program; answers is filled when the caller expects JSON on
// standard output.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<Json> answers;
};

// Reads until end of file or an error. On a pipe the end comes when the last write end is closed,
// so the caller has to close its own first.
std::string Slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs symlib with the arguments, input from a file, the log file in state.
ProgramRun RunSymlib(const std::vector<std::string>& args, const std::string& input,
                     const TempFolder& state, bool answersExpected = true,
                     rlim_t fileSizeLimit = RLIM_INFINITY,
                     const std::function<void()>& inChild = {}) {
    // Input and standard error go through files, which leaves one pipe to drain. With pipes for
    // these too, the parent and the child could block on each other once one was full.
    const std::string inputPath = (state.path() / "input.txt").string();
    const std::string errPath = (state.path() / "stderr.txt").string();
    WriteFile(inputPath, input);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inputPath.c_str(), O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(err, 2);
        ::close(pipeFds[0]);
        ::setenv("XDG_STATE_HOME", state.str().c_str(), 1);
        // The limit is set in the child, so the test process keeps its own, and it stays in force
        // across execv. It holds for files, the one for standard error among them, and not for the
        // pipe.
        if (fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Runs after the redirections and just before execv, so it can replace descriptor 1 or set
        // a limit that the program starts under.
        if (inChild) inChild();
        // execv wants char* and a closing null pointer. It returns when it fails; _exit then gives
        // 127 without running the exit handlers copied from the test process.
        std::vector<char*> argv{const_cast<char*>(SYMLIB_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(SYMLIB_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The write end was closed first, or Slurp would wait for ever on the parent's own copy. The
    // output is read to its end before waitpid, since a child with more output than the pipe holds
    // would not get to exit.
    ProgramRun run;
    run.out = Slurp(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one and fails the exit
    // code checks of the tests.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errIn(errPath);
    std::stringstream errText;
    errText << errIn.rdbuf();
    run.err = errText.str();
    if (!answersExpected) return run;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // With false as the last argument a bad line gives a discarded value in place of an
        // exception. It is appended all the same, so answers keeps one entry for each line of
        // output.
        Json answer = Json::parse(line, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << "not JSON: " << line;
        run.answers.push_back(answer);
    }
    return run;
}

TEST(SymlibProgram, BundledDemoScriptRunsCleanOnTheSampleWorkspace) {
    TempFolder state;
    std::ifstream scriptIn(DEMO_SCRIPT);
    std::stringstream script;
    script << scriptIn.rdbuf();
    // A script that could not be opened gives empty text as well, and is caught here.
    ASSERT_FALSE(script.str().empty());
    ProgramRun run =
        RunSymlib({"run", "--store", (state.path() / "store").string(), SAMPLE_WORKSPACE},
                  script.str(), state);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_FALSE(run.answers.empty());
    std::vector<std::string> commands;
    // commands collects the script's commands and, between them, the host's RunCommand calls cut
    // to 20 characters: QX380DragDrop.PlaceSymbol becomes QX380DragDrop.PlaceS, the form searched
    // for below.
    for (const Json& answer : run.answers) {
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["log"], Json::array()) << answer.dump();
        commands.push_back(answer["cmd"]);
        for (const auto& call : answer["host"]) {
            if (call["call"] == "RunCommand")
                commands.push_back(call["value"].get<std::string>().substr(0, 20));
        }
    }
    EXPECT_EQ(commands.front(), "open");
    EXPECT_EQ(commands.back(), "quit");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "QX380DragDrop.PlaceS"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "QX380Connector.ctlCr"), commands.end());
    // The last state shows the "Sim" tree.
    const Json& lastState = run.answers[run.answers.size() - 2];
    // The last answer is quit's, so the one before it must be the state.
    ASSERT_EQ(lastState["cmd"], "state");
    EXPECT_EQ(lastState["result"]["tree"][0]["text"], "Sim");
}

TEST(SymlibProgram, SettingsLiveInTheStoreFolderAcrossRuns) {
    TempFolder state;
    const std::string store = (state.path() / "store").string();
    TempFolder ws;
    WriteFile(ws.path() / "Symbols" / "x.txt", "");
    ProgramRun first = RunSymlib({"run", "--store", store, ws.str()},
                                 "reg-set HKCU Software\\QXTest Mark sz kept\nquit\n", state);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // A second process reads what the first wrote, with the option in its joined form. Its script
    // has no quit, so the session runs to the end of input.
    ProgramRun second = RunSymlib({"run", "--store=" + store, ws.str()},
                                  "reg-get HKCU Software\\QXTest Mark\n", state);
    ASSERT_EQ(second.answers.size(), 1u) << second.out;
    EXPECT_EQ(second.answers[0]["result"]["value"], "kept");
    EXPECT_EQ(second.exitCode, 0) << "the end of input ends the session";
}

TEST(SymlibProgram, LogRecordsAlsoReachTheLogFile) {
    TempFolder state;
    TempFolder ws;  // no templates.xml: the open fails in the panel and is logged
    std::filesystem::create_directories(ws.path() / "Symbols");
    ProgramRun run = RunSymlib({"run", "--store", (state.path() / "store").string(), ws.str()},
                               "open\nquit\n", state);
    ASSERT_EQ(run.answers.size(), 2u) << run.out << run.err;
    ASSERT_FALSE(run.answers[0]["log"].empty());
    EXPECT_EQ(run.answers[0]["log"][0]["procedure"],
              "ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen");
    // RunSymlib sets XDG_STATE_HOME to the state folder, which is why the log is found here and
    // not in the home of the user running the tests.
    std::ifstream logFile(state.path() / "QX380SymbolLibrary" / "errors.log");
    std::string line;
    ASSERT_TRUE(std::getline(logFile, line));
    EXPECT_NE(line.find("m_oWorkSpaceEvents_OnWorkSpaceOpen"), std::string::npos);
}

TEST(SymlibProgram, AnUnusableStoreFolderIsNamedOnStandardErrorAndTheSessionRuns) {
    TempFolder state;
    WriteFile(state.path() / "plain", "x");
    ProgramRun run =
        RunSymlib({"run", "--store", (state.path() / "plain" / "store").string(), TEST_WORKSPACE},
                  "open\nreg-set HKCU Software\\QXTest N dword 1\nquit\n", state);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("plain/store cannot be made"), std::string::npos) << run.err;
    ASSERT_EQ(run.answers.size(), 3u) << run.out;
    EXPECT_FALSE(run.answers[0].contains("error"));
    // The open goes through without a usable store; the write to the registry is what fails, with
    // a status in its answer.
    EXPECT_NE(run.answers[1]["error"]["description"].get<std::string>().find("status 5"),
              std::string::npos);
}

// Past a file-size limit the store's writes fail with a status; the host is
// not killed in the middle of one, and what was stored before stays.
TEST(SymlibProgram, AFileSizeLimitFailsWritesInsteadOfEndingTheHost) {
    TempFolder state;
    const std::string store = (state.path() / "store").string();
    std::string script;
    // 30 values of 3000 characters make 90,000 in all against a limit of 40,960 bytes per file, so
    // the first fits and the store passes the limit before the last.
    for (int k = 0; k < 30; ++k)
        script += "reg-set HKCU Software\\QXTest Big" + std::to_string(k) + " sz " +
                  std::string(3000, 'y') + "\n";
    script += "quit\n";
    ProgramRun run =
        RunSymlib({"run", "--store", store, TEST_WORKSPACE}, script, state, true, 40 * 1024);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends a process that does not handle or
    // ignore it; exitCode would then be -1.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.answers.size(), 31u);
    EXPECT_FALSE(run.answers[0].contains("error"));
    EXPECT_TRUE(run.answers[29].contains("error")) << "the store passed the limit";
    EXPECT_EQ(run.answers[30]["cmd"], "quit");

    // Run without the limit: the first value must have come through the failed writes whole.
    ProgramRun after = RunSymlib({"run", "--store", store, TEST_WORKSPACE},
                                 "reg-get HKCU Software\\QXTest Big0\n", state);
    ASSERT_EQ(after.answers.size(), 1u) << after.out;
    EXPECT_EQ(after.answers[0]["result"]["value"], std::string(3000, 'y'));
}

TEST(SymlibProgram, BadCommandLinesExitWithUsage) {
    TempFolder state;
    // Command lines that break a rule exit with 2, and --help with 0. What they print is text, so
    // answersExpected is false below.
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"run"}, 2},
        {{"run", "/no/such/workspace"}, 2},
        {{"run", "--store"}, 2},
        {{"run", "--colour", TEST_WORKSPACE}, 2},
        {{"--help"}, 0},
    };
    for (const auto& c : cases) {
        ProgramRun run = RunSymlib(c.args, "", state, false);
        EXPECT_EQ(run.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
        // A message says why; none of it is a JSON answer.
        EXPECT_FALSE(run.err.empty() && run.out.empty());
        EXPECT_EQ(run.out.find('{'), std::string::npos) << run.out;
    }
}

TEST(SymlibProgram, VersionOptionPrintsOneLineWithTheProjectVersion) {
    TempFolder state;
    // The first element names its type because a bare {"version"} gives the compiler nothing to
    // deduce it from.
    for (const auto& args : {std::vector<std::string>{"--version"}, {"version"}}) {
        ProgramRun run = RunSymlib(args, "", state, false);
        EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, std::string("symlib ") + SYMLIB_PROJECT_VERSION + "\n") << args[0];
    }
    EXPECT_EQ(RunSymlib({"version", "--yaml"}, "", state, false).exitCode, 2);
}

TEST(SymlibProgram, VersionJsonNamesTheProgramItsCommitAndItsLibraries) {
    TempFolder state;
    ProgramRun run = RunSymlib({"version", "--json"}, "", state);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.answers.size(), 1u) << run.out;
    const Json& info = run.answers[0];
    std::vector<std::string> keys;
    // The default object of nlohmann::json keeps its keys sorted, so the expected list is
    // alphabetical. The order in which the program prints them shows in the raw text alone, whose
    // start is checked last.
    for (const auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"commit", "icu", "libpq", "qt", "sqlite", "version"}));
    EXPECT_EQ(info["version"], SYMLIB_PROJECT_VERSION);
    ASSERT_TRUE(info["commit"].is_string());
    EXPECT_FALSE(info["commit"].get<std::string>().empty());
    // Two or more numbers joined by dots, and nothing else: 1.2.3 matches, while 12 alone and
    // 1.2.3-beta do not.
    const std::regex dotted(R"(\d+(\.\d+)+)");
    for (const char* library : {"sqlite", "libpq", "icu"}) {
        ASSERT_TRUE(info[library].is_string()) << library;
        EXPECT_TRUE(std::regex_match(info[library].get<std::string>(), dotted))
            << library << ": " << info[library];
    }
#ifdef SYMLIB_HAS_GUI
    ASSERT_TRUE(info["qt"].is_string());
    EXPECT_TRUE(std::regex_match(info["qt"].get<std::string>(), dotted)) << info["qt"];
#else
    EXPECT_TRUE(info["qt"].is_null());
#endif
    // The fields come in the documented order.
    EXPECT_EQ(run.out.find("{\"version\":"), 0u) << run.out;
}

}  // namespace

namespace {

TEST(SymlibProgram, RegisterWritesTheClassAndUnregisterTakesItBack) {
    TempFolder state;
    const std::string store = (state.path() / "store").string();
    TempFolder ws;
    std::filesystem::create_directories(ws.path() / "Symbols");
    // A command may be given as a JSON array instead of words. The raw string leaves the doubled
    // backslashes as they are, and JSON reads each pair as one.
    const std::string query =
        R"(["reg-get","HKCU","Software\\Classes\\CLSID\\{49ABAE01-17FB-41DF-A7CB-5857A7F0D516}\\InprocServer32",""])"
        "\n";

    ProgramRun registered = RunSymlib({"register", "--store", store}, "", state, false);
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    // The class is looked up by a separate run on the same store, so the answer is what register
    // left on disk and not something held in memory.
    ProgramRun after = RunSymlib({"run", "--store", store, ws.str()}, query, state);
    ASSERT_EQ(after.answers.size(), 1u) << after.out;
    const std::string library = after.answers[0]["result"]["value"];
    EXPECT_TRUE(std::filesystem::exists(library)) << library;

    ProgramRun unregistered = RunSymlib({"unregister", "--store", store}, "", state, false);
    EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
    ProgramRun gone = RunSymlib({"run", "--store", store, ws.str()}, query, state);
    ASSERT_EQ(gone.answers.size(), 1u) << gone.out;
    EXPECT_EQ(gone.answers[0]["result"], nullptr);

    EXPECT_EQ(RunSymlib({"register", "--colour"}, "", state, false).exitCode, 2);
}

TEST(SymlibProgram, LateBoundFaceReachesTheRegisteredPanelOnlyThroughItsDispatchInterface) {
    TempFolder state;
    const std::string store = (state.path() / "store").string();

    // Before registration the face has no class to create: it exits with 1, and its message names
    // the command to run first.
    ProgramRun unregistered =
        RunSymlib({"late-bound", "--store", store, TEST_WORKSPACE}, "", state, false);
    EXPECT_EQ(unregistered.exitCode, 1);
    EXPECT_NE(unregistered.err.find("symlib register"), std::string::npos) << unregistered.err;

    ASSERT_EQ(RunSymlib({"register", "--store", store}, "", state, false).exitCode, 0);
    ProgramRun run = RunSymlib({"late-bound", "--store", store, TEST_WORKSPACE}, "", state, false);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each text ends with its newline, so a line that goes on after the expected value does not
    // match.
    for (const char* line :
         {"DrawingTemplateList() = \"PFD;Sim\"\n", "CheckDrawingTemplate(\"PFD\") = true\n",
          "GetTemplateConversionTargets(\"PFD\") = \"Sim\"\n",
          "IsDiagramConversion(\"PFD\", \"Sim\", false) = true, bSimConversion = false\n",
          "TemplateBasedOn(\"Sim\") = \"Sim\"\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;

    EXPECT_EQ(RunSymlib({"late-bound", "--store", store}, "", state, false).exitCode, 2);
}

}  // namespace

namespace {

// Without a newline find gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// rfind from position 0 can match at the very start alone, so the rest of a long text is not
// searched.
bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// Every subcommand's command line goes through one parser: the same forms
// give the same answers. The rows that take a store run in this order on
// one store per form, so that late-bound finds the registration and
// settings import the file that export wrote.
TEST(SymlibProgram, EverySubcommandReadsItsCommandLineTheSameWay) {
    TempFolder state;
    const std::string reg = (state.path() / "classes.reg").string();
    const struct Row {
        std::vector<std::string> words;  // the subcommand, up to its options
        std::vector<std::string> tail;   // its positional arguments
        std::string usage;
        std::string valueOption;  // an option with a value, and what a missing one says
        std::string needs;
        bool store;             // takes --store DIR (run as a child here)
        std::string storeName;  // the name its store problems go by
        int exitCode;           // with a usable store
        std::string outStart;   // the first line of standard output starts so
    } rows[] = {
        {{"register"},
         {},
         "register [--store DIR]",
         "--store",
         "a folder",
         true,
         "register",
         0,
         "registered {49ABAE01-17FB-41DF-A7CB-5857A7F0D516} in "},
        {{"late-bound"},
         {TEST_WORKSPACE},
         "late-bound [--store DIR] WORKSPACE",
         "--store",
         "a folder",
         true,
         "late-bound",
         0,
         "created QX380SymbolLibrary.ctlSymbolLibrary from "},
        {{"settings", "export"},
         {reg, "HKCU\\Software\\Classes"},
         "settings export|import [--store DIR] FILE.reg [KEY]",
         "--store",
         "a folder",
         true,
         "settings export",
         0,
         "exported "},
        {{"settings", "import"},
         {reg},
         "settings export|import [--store DIR] FILE.reg [KEY]",
         "--store",
         "a folder",
         true,
         "settings import",
         0,
         "imported "},
        {{"unregister"},
         {},
         "unregister [--store DIR]",
         "--store",
         "a folder",
         true,
         "unregister",
         0,
         "unregistered {49ABAE01-17FB-41DF-A7CB-5857A7F0D516} in "},
        {{"run"},
         {TEST_WORKSPACE},
         "run [--store DIR] WORKSPACE | --server CONNINFO --workspace NAME [--poll SECONDS]",
         "--store",
         "a folder",
         true,
         "run",
         0,
         "{\"cmd\":\"quit\""},
#ifdef SYMLIB_HAS_GUI
        {{"gui"},
         {TEST_WORKSPACE},
         "gui [--store DIR] [--timing] [--language de|fr|ja|en] [WORKSPACE | --server CONNINFO "
         "--workspace NAME [--poll SECONDS]]",
         "--store",
         "a folder",
         false,
         "",
         0,
         ""},
#endif
        {{"publish"},
         {TEST_WORKSPACE},
         "publish WORKSPACE --server CONNINFO [--name NAME] [--dry-run] [--allow-broken] "
         "[--base N] [--force]",
         "--server",
         "a connection string",
         false,
         "",
         0,
         ""},
        {{"team-schema"},
         {},
         "team-schema --server CONNINFO",
         "--server",
         "a connection string",
         false,
         "",
         0,
         ""},
        {{"check"},
         {TEST_WORKSPACE},
         "check WORKSPACE [--json | --format human|json|sarif|junit] [--template NAME] "
         "[--fail-on error|warning|note] [--baseline FILE] [--write-baseline FILE] "
         "[--since GITREV] [--files PATH...] [--fix [--dry-run]] | check --list-rules",
         "--template",
         "a template name",
         false,
         "",
         0,
         ""},
        {{"import-svg"},
         {"in", "out"},
         "import-svg SOURCE DEST [--kind N] [--connector GLOB] [--force] [--dry-run] [--json] "
         "[--strip-metadata]",
         "--connector",
         "a file name pattern",
         false,
         "",
         0,
         ""},
    };
    // Builds a command line with the options between the subcommand and its positional arguments.
    // For the settings export row and --store DIR it gives: settings export --store DIR, then the
    // .reg file and the key.
    const auto command = [](const Row& row, std::vector<std::string> options) {
        std::vector<std::string> args = row.words;
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), row.tail.begin(), row.tail.end());
        return args;
    };
    const std::string spaced = (state.path() / "spaced").string();
    const std::string joined = (state.path() / "joined").string();
    WriteFile(state.path() / "plain", "x");
    // The parent is a plain file, so no folder can be made there, whatever the rights of the user
    // running the test.
    const std::string unmakeable = (state.path() / "plain" / "store").string();
    const struct {
        const char* form;
        std::vector<std::string> options;
    } storeForms[] = {{"--store DIR", {"--store", spaced}}, {"--store=DIR", {"--store=" + joined}}};
    // Each form has its own store folder, but export and import share one .reg file, so the second
    // form writes over what the first left.
    for (const auto& form : storeForms) {
        for (const Row& row : rows) {
            if (!row.store) continue;
            // quit is input for the run row, whose first output line is the answer to it.
            const ProgramRun run = RunSymlib(command(row, form.options), "quit\n", state, false);
            const std::string what = row.storeName + " " + form.form;
            EXPECT_EQ(run.exitCode, row.exitCode) << what << "\n" << run.err;
            EXPECT_EQ(run.err, "") << what;
            EXPECT_TRUE(StartsWith(FirstLine(run.out), row.outStart)) << what << "\n" << run.out;
        }
    }
    // Both folders exist, so neither form of the option was passed over in favour of some other
    // store.
    EXPECT_TRUE(std::filesystem::is_directory(spaced));
    EXPECT_TRUE(std::filesystem::is_directory(joined));

    for (const Row& row : rows) {
        // Usage messages go by the first word, settings for both settings rows, while the store
        // problems below go by storeName, settings export or settings import.
        const std::string name = row.words[0];
        const std::string usage = " (usage: symlib " + row.usage + ")";
        const ProgramRun unknown = RunSymlib(command(row, {"--colour"}), "", state, false);
        EXPECT_EQ(unknown.exitCode, 2) << name;
        EXPECT_EQ(FirstLine(unknown.err), "symlib " + name + ": unknown option --colour" + usage);

        // The option goes last here, with nothing behind it. Placed by command() it would stand
        // before the positional arguments, and run --store WORKSPACE would take the workspace as
        // its folder.
        std::vector<std::string> missing = row.words;
        missing.insert(missing.end(), row.tail.begin(), row.tail.end());
        missing.push_back(row.valueOption);
        const ProgramRun noValue = RunSymlib(missing, "", state, false);
        EXPECT_EQ(noValue.exitCode, 2) << name;
        EXPECT_EQ(FirstLine(noValue.err),
                  "symlib " + name + ": " + row.valueOption + " needs " + row.needs + usage);

        // --help is honoured where positional arguments follow it too, and unlike the errors it
        // goes to standard output.
        const ProgramRun help = RunSymlib(command(row, {"--help"}), "", state, false);
        EXPECT_EQ(help.exitCode, 0) << name;
        EXPECT_EQ(FirstLine(help.out), "usage: symlib " + row.usage);
        EXPECT_EQ(help.err, "") << name;

        if (!row.store) continue;
        // A store folder that cannot be made is told alike by every subcommand.
        const ProgramRun bad =
            RunSymlib(command(row, {"--store", unmakeable}), "quit\n", state, false);
        // Compared up to the opening bracket, since the reason follows it.
        EXPECT_TRUE(StartsWith(FirstLine(bad.err), "symlib " + row.storeName +
                                                       ": the registry store folder " + unmakeable +
                                                       " cannot be made ("))
            << bad.err;
    }
}

TEST(SymlibProgram, CommandLineRulesHoldForEveryOption) {
    TempFolder state;
    const std::string first = (state.path() / "first").string();
    const std::string last = (state.path() / "last").string();
    // An option given twice: the last one wins.
    const ProgramRun twice =
        RunSymlib({"register", "--store", first, "--store=" + last}, "", state, false);
    EXPECT_EQ(twice.exitCode, 0) << twice.err;
    EXPECT_NE(twice.out.find(" in " + last + "/HKCU.db"), std::string::npos) << twice.out;
    // The folder of the first --store must not even be made, so the options have to be read to the
    // end before a store is opened.
    EXPECT_FALSE(std::filesystem::exists(first));

    // err is the whole of standard error without its final newline, so a second line of output
    // would fail the comparison. All of these command lines exit with 2.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // An empty value is a missing one, in either form.
        {{"late-bound", "--store=", TEST_WORKSPACE},
         "symlib late-bound: --store needs a folder (usage: symlib late-bound [--store DIR] "
         "WORKSPACE)"},
        {{"run", "--store", "", TEST_WORKSPACE},
         "symlib run: --store needs a folder (usage: symlib run [--store DIR] WORKSPACE | "
         "--server CONNINFO --workspace NAME [--poll SECONDS])"},
        // A flag takes no value.
        {{"check", "--json=yes", TEST_WORKSPACE},
         "symlib check: --json takes no value (usage: symlib "
         "check WORKSPACE [--json | --format human|json|sarif|junit] [--template NAME] "
         "[--fail-on error|warning|note] [--baseline FILE] [--write-baseline FILE] "
         "[--since GITREV] [--files PATH...] [--fix [--dry-run]] | check --list-rules"
         ")"},
        // After "--" an argument that looks like an option is a positional one.
        {{"check", "--", "--json"}, "symlib check: there is no workspace folder --json"},
        {{"register", "extra"},
         "symlib register: no argument is taken besides --store DIR (usage: symlib register "
         "[--store DIR])"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunSymlib(c.args, "", state, false);
        EXPECT_EQ(run.exitCode, 2) << c.args[0];
        EXPECT_EQ(run.err, c.err + "\n");
    }
}

// Standard output on a full disk: the first answer that cannot be written
// ends the session with a message and exit status 1.
TEST(SymlibProgram, AnAnswerThatCannotBeWrittenEndsTheSessionWithAnError) {
    TempFolder state;
    ProgramRun run =
        RunSymlib({"run", "--store", (state.path() / "store").string(), TEST_WORKSPACE},
                  "open\nstate\nquit\n", state, false, RLIM_INFINITY, [] {
                      // Writes to /dev/full fail with ENOSPC on Linux. This runs after RunSymlib
                      // has put the pipe on descriptor 1, so the device takes the pipe's place and
                      // the session's answers do not reach run.out.
                      const int full = ::open("/dev/full", O_WRONLY);
                      ::dup2(full, 1);
                  });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("symlib run: an answer could not be written to standard output "
                           "(No space left on device)"),
              std::string::npos)
        << run.err;
}

#if defined(__SANITIZE_ADDRESS__)
// Set for GCC, which defines __SANITIZE_ADDRESS__ itself.
#define SYMLIB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Set for Clang. The question about address_sanitizer has its own #if because a preprocessor that
// lacks __has_feature cannot read the call, even behind a defined() in the same condition.
#define SYMLIB_UNDER_ASAN 1
#endif
#endif

// A workspace of one template showing the folder Top, with COUNT symbols
// written into the folder AT (below the workspace): "Symbols/Top" lists them
// all in Top, "Symbols" puts them in the symbol root, where the list of the
// root holds every one.
[[maybe_unused]] void WriteLimitWorkspace(const std::filesystem::path& ws, int count,
                                          const std::string& at) {
    WriteFile(ws / "templates.xml",
              "<Templates><Template Name=\"PFD\" SymbolLibrary=\"PFD.xml\"/></Templates>");
    WriteFile(ws / "templates" / "PFD.xml",
              "<TemplateFolders><SymbolLibrary><Folder Name=\"All\" State=\"Shown\" "
              "Path=\"Top\"/></SymbolLibrary></TemplateFolders>");
    // The files share one text and differ in their names, which run from S0 up to S and count - 1.
    const std::string symbol = hosttest::SymbolText("s", 1);
    // Top is made even when the symbols go into the root, because the template shows that folder.
    std::filesystem::create_directories(ws / "Symbols" / "Top");
    for (int k = 0; k < count; ++k) WriteFile(ws / at / ("S" + std::to_string(k) + ".sym"), symbol);
}

// Under address-space limits from too small to enough, a session with large
// answers never dies: every line is answered, at worst "Out of memory", and
// the line after such an answer is answered as usual.
TEST(SymlibProgram, RunningOutOfMemoryAnswersOutOfMemoryAndTheSessionGoesOn) {
#ifdef SYMLIB_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
    TempFolder state;
    const std::filesystem::path ws = state.path() / "big";
    WriteLimitWorkspace(ws, 20000, "Symbols/Top");
    // Five lines, so five answers. The list is asked for twice, which puts a large answer after
    // one that may have run out of memory, and the small reg-get at index 3 must succeed under
    // each limit the program starts with.
    const std::string script =
        "open\ncall SymbolLibraryList\ncall SymbolLibraryList\nreg-get HKCU Software\\None N\n"
        "quit\n";
    bool outOfMemorySeen = false;
    // From 64 to 256 in steps of 8 makes 25 runs; mb << 20 turns megabytes into bytes, 64 into
    // 67,108,864.
    for (rlim_t mb = 64; mb <= 256; mb += 8) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        const rlim_t bytes = mb << 20;
        ProgramRun run =
            RunSymlib({"run", "--store", (state.path() / "store").string(), ws.string()}, script,
                      state, false, RLIM_INFINITY, [bytes] {
                          // Set in the child before execv, so it bounds the loading of the program
                          // as well, and the test process is not limited. A limit on address space
                          // counts reserved memory too, not just memory in use.
                          const rlimit limit{bytes, bytes};
                          ::setrlimit(RLIMIT_AS, &limit);
                      });
        // Too small for the program to start at all: the loader gives up
        // (loading a library, or out of memory) before main.
        if (run.exitCode == 127 && run.out.empty()) continue;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::istringstream lines(run.out);
        std::vector<Json> answers;
        // This parse throws on a line that is not whole JSON, so an answer cut short fails the
        // test.
        for (std::string line; std::getline(lines, line);) answers.push_back(Json::parse(line));
        ASSERT_EQ(answers.size(), 5u) << run.err;
        // Leaves out the last answer, quit, which is checked below. An error with another number
        // is passed over here; for reg-get the check after the loop catches it.
        for (size_t k = 0; k + 1 < answers.size(); ++k) {
            if (!answers[k].contains("error") || answers[k]["error"]["number"] != 7) continue;
            EXPECT_EQ(answers[k]["error"]["description"], "Out of memory");
            outOfMemorySeen = true;
        }
        EXPECT_FALSE(answers[3].contains("error")) << answers[3].dump();
        EXPECT_EQ(answers[4]["cmd"], "quit");
    }
    // Whether a limit falls between what the program needs to start and what
    // its answers need depends on the build (the console's memory reserve
    // covers a small workspace whole); every limit above answers every line.
    if (!outOfMemorySeen) std::cerr << "note: no limit was tight enough to run out\n";
#endif
}

// The biggest answers there are (the symbol catalogue, the state of a list
// of every symbol, the host calls and records) under limits from barely
// enough to start to enough: each answer is whole, or "Out of memory", and
// a catalogue answered is never one cut short.
TEST(SymlibProgram, BigAnswersUnderAMemoryLimitAreWholeOrOutOfMemory) {
#ifdef SYMLIB_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
    TempFolder state;
    const std::filesystem::path ws = state.path() / "flat";
    constexpr int kSymbols = 20000;
    WriteLimitWorkspace(ws, kSymbols, "Symbols");
    // The cmd that each answer must carry, in the order of the script's lines; the two lists have
    // to change together.
    const std::vector<std::string> commands{"open", "call", "state", "search", "quit"};
    const std::string script = "open\ncall SymbolLibraryList\nstate\nsearch S1\nquit\n";
    // Ten runs, from 96 to 168 in steps of 8.
    for (rlim_t mb = 96; mb <= 168; mb += 8) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        const rlim_t bytes = mb << 20;
        ProgramRun run =
            RunSymlib({"run", "--store", (state.path() / "store").string(), ws.string()}, script,
                      state, true, RLIM_INFINITY, [bytes] {
                          const rlimit limit{bytes, bytes};
                          ::setrlimit(RLIMIT_AS, &limit);
                      });
        if (run.exitCode == 127 && run.out.empty()) continue;  // too small to start
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.answers.size(), commands.size()) << run.err;
        for (size_t k = 0; k < commands.size(); ++k) {
            const Json& answer = run.answers[k];
            // Stricter than the test before: out of memory is the one error let through, whichever
            // of the five commands it answers.
            if (answer.contains("error")) {
                EXPECT_EQ(answer["error"]["number"], 7) << answer.dump();
                EXPECT_EQ(answer["error"]["description"], "Out of memory");
                continue;
            }
            EXPECT_EQ(answer["cmd"], commands[k]);
        }
        const Json& listed = run.answers[1];
        if (listed.contains("result") && listed["result"].is_string()) {
            const std::string xml = listed["result"];
            const std::string end = "</SymbolCatalogue>";
            if (!xml.empty()) {
                // The end tag has 18 characters. min keeps the start from wrapping below zero for
                // a shorter text: with 5 characters it is 5 - 5 = 0, and the comparison fails
                // instead of substr throwing.
                EXPECT_EQ(xml.substr(xml.size() - std::min(xml.size(), end.size())), end);
            }
        }
        const Json& shown = run.answers[2];
        // An empty list is accepted, but a list with symbols in it must have all 20,000, so one
        // cut short fails.
        if (shown.contains("result") && !shown["result"]["list"].empty()) {
            EXPECT_EQ(shown["result"]["list"].size(), size_t{kSymbols});
        }
    }
#endif
}

}  // namespace
