#include "host/faces/desktop/GuiMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include "host/app/Session.h"
#include "host/faces/desktop/MainWindow.h"

namespace symlib::gui {
namespace {

// What the command line asks the window to open.
struct Request {
    MainWindow::Options options;
    std::optional<std::string> workspace;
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
    const std::vector<std::string>& positional = args.Positional();
    if (positional.size() > 1)
        return cli::UsageError(kCommand, "more than one workspace folder given", std::cerr);
    if (!positional.empty()) request.workspace = positional[0];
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

int ShowWindow(const Request& request, const QElapsedTimer& clock) {
    static int argc = 1;
    static char name[] = "symlib";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName("symlib");
    MainWindow window(request.options);
    if (request.timing) TellTimes(window, clock);
    window.FitToScreen(QSize(1100, 720));
    window.show();
    // The workspace is prepared while the window paints, and opened after.
    if (request.workspace) window.BeginOpenWorkspace(QString::fromStdString(*request.workspace));
    if (!request.server.empty())
        window.OpenTeamWorkspace(request.server, request.teamWorkspace, request.poll);
    return QApplication::exec();
}

}  // namespace

int Main(const cli::Arguments& args, ConninfoCheck checkConninfo) {
    QElapsedTimer clock;
    clock.start();
    Request request;
    if (auto refused = ReadRequest(args, checkConninfo, request)) return *refused;
    return ShowWindow(request, clock);
}

}  // namespace symlib::gui
