/*
 * Takes the gui command from its raw words to a running window. Run splits off Qt's single-dash
 * options, cli::Dispatch parses the rest and calls Main, which checks the request and hands it to
 * ShowWindow for the event loop. A command line that ReadRequest refuses returns its exit status
 * before a QApplication exists, so such errors need no display. Opening a workspace begins only
 * after the window is shown.
 */
#include "host/faces/desktop/GuiMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "host/app/Session.h"
#include "host/faces/desktop/FaceLanguage.h"
#include "host/faces/desktop/MainWindow.h"

namespace symlib::gui {
namespace {

// What the command line asks the window to open.
struct Request {
    MainWindow::Options options;
    // Qt's own options, as typed, for QApplication.
    std::vector<std::string> qtOptions;
    std::optional<std::string> workspace;
    // The language --language forces; none: the locale's.
    std::optional<std::string> language;
    // Empty means not given; once ReadRequest accepts, both are set or both are empty.
    std::string server, teamWorkspace;
    std::chrono::milliseconds poll{0};
    bool timing = false;
};

// The request of a command line; the exit status when it is refused.
std::optional<int> ReadRequest(const cli::Arguments& args, ConninfoCheck checkConninfo,
                               Request& request) {
    request.options.store = args.Value("--store");
    request.timing = args.Has("--timing");
    request.server = args.Value("--server").value_or("");
    request.teamWorkspace = args.Value("--workspace").value_or("");
    request.language = args.Value("--language");
    if (request.language &&
        !FaceLanguage::Known().contains(QString::fromStdString(*request.language)))
        return cli::UsageError(
            kCommand,
            "no language \"" + *request.language + "\": --language takes de, fr, ja or en",
            std::cerr);
    const std::vector<std::string>& positional = args.Positional();
    if (positional.size() > 1)
        return cli::UsageError(kCommand, "more than one workspace folder given", std::cerr);
    if (!positional.empty()) request.workspace = positional[0];
    // Either team option alone selects the team case, which then needs both and no folder:
    // --server with a folder is refused, and so is --workspace by itself.
    if (!request.server.empty() || !request.teamWorkspace.empty()) {
        if (request.workspace || request.server.empty() || request.teamWorkspace.empty()) {
            std::cerr << "symlib gui: a team library needs --server CONNINFO and --workspace NAME, "
                         "and no folder\n";
            return 2;
        }
        if (!checkConninfo("gui", request.server)) return 2;
    }
    if (args.Has("--poll")) {
        const auto poll = Session::PollInterval(*args.Value("--poll"));
        if (!poll || request.server.empty()) {
            std::cerr << "symlib gui: --poll needs --server and a number of seconds from 0.1 to "
                         "3600\n";
            return 2;
        }
        request.poll = *poll;
    }
    // With an error_code, is_directory reports a path it cannot examine as no folder instead of
    // throwing.
    std::error_code ec;
    if (request.workspace && !std::filesystem::is_directory(*request.workspace, ec)) {
        std::cerr << "symlib gui: no workspace folder " << *request.workspace << '\n';
        return 2;
    }
    return std::nullopt;
}

// --timing: when the window first painted and when the workspace opened, on
// standard error, counted from clock and also on the wall clock, so that a
// caller can count from the process's launch.
void TellTimes(MainWindow& window, const QElapsedTimer& clock) {
    const auto wall = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The lambdas hold clock and window by reference: both live in callers' frames until the event
    // loop has ended.
    QObject::connect(&window, &MainWindow::firstPaint, [&clock, wall] {
        std::cerr << "symlib gui: window painted " << clock.elapsed()
                  << " ms after start (wall clock " << wall() << " ms)\n";
    });
    QObject::connect(&window, &MainWindow::workspaceOpened, [&clock, &window, wall](bool opened) {
        std::cerr << "symlib gui: workspace " << (opened ? "opened " : "not opened ")
                  << clock.elapsed() << " ms after start (wall clock " << wall()
                  << " ms), the open on the UI thread took " << window.LastOpenMilliseconds()
                  << " ms\n";
    });
}

// Installs the face's words in the language asked for, or the locale's.
void SpeakTheLanguage(const std::optional<std::string>& asked) {
    if (!asked) {
        FaceLanguage::Install(FaceLanguage::FromLocale());
        return;
    }
    const QString language = QString::fromStdString(*asked);
    // A forced language also becomes the default locale, so numbers and dates formatted through
    // QLocale() follow it. Without one the default stays the system's.
    QLocale::setDefault(QLocale(language));
    FaceLanguage::Install(language);
}

int ShowWindow(const Request& request, const QElapsedTimer& clock) {
    // QApplication keeps argc and argv: they live as long as it does.
    std::vector<std::string> words{"symlib"};
    words.insert(words.end(), request.qtOptions.begin(), request.qtOptions.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of words, so words must not change after this loop.
    // The closing null pointer is not counted in argc, as in a real main.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // QApplication takes argc by reference and may lower it as it removes its own options, so this
    // has to be a variable that outlives app.
    int argc = static_cast<int>(words.size());
    QApplication app(argc, argv.data());
    QApplication::setApplicationName("symlib");
    // Translators need the application object, and the window comes after them so that texts it
    // translates while being built are already in the language.
    SpeakTheLanguage(request.language);
    MainWindow window(request.options);
    // Connected before show so that the first paint is not missed.
    if (request.timing) TellTimes(window, clock);
    if (!window.RestoreWindowGeometry()) window.FitToScreen(QSize(1100, 720));
    window.show();
    // The workspace is prepared while the window paints, and opened after.
    if (request.workspace) window.BeginOpenWorkspace(QString::fromStdString(*request.workspace));
    // ReadRequest lets through a folder or a server, not both, so at most one of the two opens
    // starts.
    if (!request.server.empty())
        window.BeginOpenTeamWorkspace(request.server, request.teamWorkspace, request.poll);
    return QApplication::exec();
}

// Qt's options that take a value in the next argument.
constexpr std::string_view kQtValueOptions[] = {
    "-style",         "-stylesheet", "-platform",        "-platformpluginpath",
    "-platformtheme", "-plugin",     "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle",  "-geometry",   "-title",           "-display",
    "-session",       "-name",       "-qmljsdebugger"};

// For example, -style counts as Qt's, while a lone -, -h and words starting with -- stay with the
// command's own parser.
bool IsQtOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && word[1] != '-' && word != "-h";
}

// -style=fusion already carries its value, so the next word is not taken with it; for a plain
// -style it is.
bool TakesValue(const std::string& word) {
    return word.find('=') == std::string::npos &&
           std::find(std::begin(kQtValueOptions), std::end(kQtValueOptions), word) !=
               std::end(kQtValueOptions);
}

}  // namespace

// Sorts the words in one pass, keeping their order within each list. For example, -style fusion
// --store -x dir gives qt the words -style and fusion, and rest the words --store, -x and dir, if
// --store is declared with a value: -x then travels with it and is not mistaken for a Qt option.
QtSplit SplitQtOptions(const std::vector<std::string>& args) {
    QtSplit split;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            // The -- itself is passed on too, so the parser still sees where it stood.
            split.rest.insert(split.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                              args.end());
            break;
        }
        if (!IsQtOption(word)) {
            split.rest.push_back(word);
            // An option's value is the option's, whatever it looks like.
            if (word.rfind("--", 0) == 0 && word.find('=') == std::string::npos &&
                i + 1 < args.size() &&
                std::any_of(
                    kCommand.options.begin(), kCommand.options.end(),
                    [&](const cli::Option& o) { return o.name == word && !o.value.empty(); }))
                split.rest.push_back(args[++i]);
            continue;
        }
        split.qt.push_back(word);
        if (TakesValue(word) && i + 1 < args.size()) split.qt.push_back(args[++i]);
    }
    return split;
}

int Main(const cli::Arguments& args, ConninfoCheck checkConninfo,
         const std::vector<std::string>& qtOptions) {
    QElapsedTimer clock;
    // Started before the command line is read, so the --timing figures include that work.
    clock.start();
    Request request;
    request.qtOptions = qtOptions;
    if (auto refused = ReadRequest(args, checkConninfo, request)) return *refused;
    return ShowWindow(request, clock);
}

int Run(const std::vector<std::string>& args, ConninfoCheck checkConninfo, std::ostream& out,
        std::ostream& err) {
    const QtSplit split = SplitQtOptions(args);
    return cli::Dispatch(
        kCommand, split.rest,
        [&](const cli::Arguments& parsed) { return Main(parsed, checkConninfo, split.qt); }, out,
        err);
}

}  // namespace symlib::gui
