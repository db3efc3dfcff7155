// The desktop face on a team library: a publish reloads the open window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "QtWidgets.h"
#include "TeamTestSupport.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"

namespace {

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using symlib::gui::MainWindow;
using teamtest::Server;

QApplication& App() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "postgres_desktop_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The tooltip the window's list gives the centrifugal pump.
QString CentrifugalTip(MainWindow& window) {
    auto& view = window.ListWidget();
    for (const auto& item : window.Control().KLListView1().Items())
        if (item->Text() == "Centrifugal")
            return view.model()
                ->index(static_cast<int>(item->Index()) - 1, 0)
                .data(Qt::ToolTipRole)
                .toString();
    return {};
}

// Replaces the first occurrence of from in the file.
void EditFile(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::trunc) << text;
}

// A copy of the fixture workspace published as name, and the copy cache in temp.
void PublishCopy(TempFolder& temp, const std::string& ws, const std::string& name) {
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    ASSERT_EQ(teamtest::Publish(ws, Server().Admin(), name).exitCode, 0);
    ::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
}

// A window that keeps its settings in temp and agrees to every question.
MainWindow::Options WindowOptions(TempFolder& temp) {
    MainWindow::Options options;
    options.store = (temp.path() / "store").string();
    options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
    options.confirm = [](const QString&) { return true; };
    return options;
}

TEST(TeamDesktop, APublishReloadsTheWindowKeepsTheFolderAndSaysLibraryUpdated) {
    App();
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("desktop");
    ASSERT_NO_FATAL_FAILURE(PublishCopy(temp, ws, name));
    const MainWindow::Options options = WindowOptions(temp);
    {
        MainWindow window(options);
        window.resize(1100, 720);
        window.show();
        QApplication::processEvents();
        ASSERT_TRUE(window.OpenTeamWorkspace(Server().As("reader"), name));

        // The user opens the pumps folder.
        ctlSymbolLibrary& control = window.Control();
        auto node = control.TreeView1().Nodes()[1];
        ASSERT_EQ(node->Key(), "101:Pumps");
        auto& tree = static_cast<QTreeWidget&>(window.TreeWidget());
        QTreeWidgetItem* item = static_cast<QtTreeView&>(control.TreeView1()).ItemOf(*node);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
        ASSERT_EQ(control.TreeView1().SelectedItem(), node);
        // The list has read the centrifugal pump (its tooltip tells its description).
        ASSERT_TRUE(CentrifugalTip(window).contains("tangential discharge"));

        WriteFile(temp.path() / "ws/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
        EditFile(temp.path() / "ws/Symbols/Pumps/Centrifugal.sym", "tangential discharge",
                 "published anew");
        ASSERT_EQ(teamtest::Publish(ws, Server().Admin(), name).exitCode, 0);
        QElapsedTimer clock;
        clock.start();
        while (window.statusBar()->currentMessage() != "Library updated" &&
               clock.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "Library updated");
        auto selected = control.TreeView1().SelectedItem();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->Key(), "101:Pumps");
        bool listed = false;
        for (const auto& listItem : control.KLListView1().Items())
            listed |= listItem->Text() == "Booster";
        EXPECT_TRUE(listed);
        // The update dropped what the list had read: it shows the published file.
        EXPECT_TRUE(CentrifugalTip(window).contains("published anew"))
            << CentrifugalTip(window).toStdString();

        // A closed workspace stays closed when the library changes again.
        window.CloseWorkspace();
        WriteFile(temp.path() / "ws/Symbols/Pumps/Booster.sym", SymbolText("Booster, revised", 1));
        ASSERT_EQ(teamtest::Publish(ws, Server().Admin(), name).exitCode, 0);
        clock.restart();
        while (clock.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(control.TreeView1().NodeCount(), 0);
    }
    // The window made its log the process's service; it goes with the window.
    ErrorLogService::Release();
}

// symlib gui --server ... paints at once: the copy is brought up to date
// behind the window, with the folder open's bar and Cancel.
TEST(TeamDesktop, ATeamLibraryIsPreparedBehindThePaintedWindowAndCanBeCancelled) {
    App();
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("desktop-behind");
    ASSERT_NO_FATAL_FAILURE(PublishCopy(temp, ws, name));
    const MainWindow::Options options = WindowOptions(temp);
    {
        MainWindow window(options);
        window.resize(1100, 720);
        window.show();
        QApplication::processEvents();
        QSignalSpy opened(&window, &MainWindow::workspaceOpened);

        // Cancelled at once: nothing opens, and a folder opens after it.
        window.BeginOpenTeamWorkspace(Server().As("reader"), name);
        EXPECT_TRUE(window.IsPreparing()) << "the window is not held up";
        window.CancelOpen();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_FALSE(opened[0][0].toBool());
        EXPECT_EQ(window.Control().TreeView1().NodeCount(), 0);
        ASSERT_TRUE(window.OpenWorkspace(QString::fromStdString(ws)));

        // Run to its end, it opens the team workspace and names it.
        window.BeginOpenTeamWorkspace(Server().As("reader"), name);
        EXPECT_TRUE(window.IsPreparing());
        ASSERT_TRUE(opened.wait(20000));
        EXPECT_TRUE(opened.last()[0].toBool());
        EXPECT_FALSE(window.IsPreparing());
        EXPECT_GT(window.Control().TreeView1().NodeCount(), 0);
        EXPECT_TRUE(window.windowTitle().contains(QString::fromStdString(name)))
            << window.windowTitle().toStdString();
        EXPECT_FALSE(window.OpenProgress().isVisible());
    }
    ErrorLogService::Release();
}

}  // namespace
