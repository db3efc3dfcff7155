#include "host/faces/desktop/GuiMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include "Failure.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/servers/postgres/PgConnection.h"

namespace symlib::gui {

int Main(const std::vector<std::string>& args) {
    QElapsedTimer clock;
    clock.start();
    MainWindow::Options options;
    std::optional<std::string> workspace;
    bool timing = false;
    std::string server, teamWorkspace;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--store") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::cerr << "symlib gui: --store needs a folder\n";
                return 2;
            }
            options.store = args[++i];
        } else if (arg.rfind("--store=", 0) == 0) {
            options.store = arg.substr(8);
            if (options.store->empty()) {
                std::cerr << "symlib gui: --store needs a folder\n";
                return 2;
            }
        } else if ((arg == "--server" || arg == "--workspace") && i + 1 < args.size()) {
            (arg == "--server" ? server : teamWorkspace) = args[++i];
        } else if (arg == "--timing") {
            timing = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: symlib " << kUsage << '\n';
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "symlib gui: unknown option " << arg << '\n';
            return 2;
        } else if (!workspace) {
            workspace = arg;
        } else {
            std::cerr << "symlib gui: more than one workspace folder given\n";
            return 2;
        }
    }
    if (!server.empty() || !teamWorkspace.empty()) {
        if (workspace || server.empty() || teamWorkspace.empty()) {
            std::cerr << "symlib gui: a team library needs --server CONNINFO and --workspace NAME, "
                         "and no folder\n";
            return 2;
        }
        bool hasPassword = false;
        try {
            hasPassword = team::ConninfoHasPassword(server);
        } catch (...) {
            std::cerr << "symlib gui: " << CaughtFailure().description << '\n';
            return 2;
        }
        if (hasPassword) {
            std::cerr << "symlib gui: the connection string holds a password; put it in ~/.pgpass "
                         "(or the file "
                         "PGPASSFILE names) instead, where other users cannot read it\n";
            return 2;
        }
    }
    std::error_code ec;
    if (workspace && !std::filesystem::is_directory(*workspace, ec)) {
        std::cerr << "symlib gui: no workspace folder " << *workspace << '\n';
        return 2;
    }

    static int argc = 1;
    static char name[] = "symlib";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName("symlib");
    int result = 0;
    {
        MainWindow window(options);
        if (timing) {
            // The wall clock too, so that a caller can count from the process's launch.
            const auto wall = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            };
            QObject::connect(&window, &MainWindow::firstPaint, [&clock, wall] {
                std::cerr << "symlib gui: window painted " << clock.elapsed()
                          << " ms after start (wall clock " << wall() << " ms)\n";
            });
            QObject::connect(
                &window, &MainWindow::workspaceOpened, [&clock, &window, wall](bool opened) {
                    std::cerr << "symlib gui: workspace " << (opened ? "opened " : "not opened ")
                              << clock.elapsed() << " ms after start (wall clock " << wall()
                              << " ms), the open on the UI thread took "
                              << window.LastOpenMilliseconds() << " ms\n";
                });
        }
        window.FitToScreen(QSize(1100, 720));
        window.show();
        // The workspace is prepared while the window paints, and opened after.
        if (workspace) window.BeginOpenWorkspace(QString::fromStdString(*workspace));
        if (!server.empty()) window.OpenTeamWorkspace(server, teamWorkspace);
        result = QApplication::exec();
    }
    return result;
}

}  // namespace symlib::gui
