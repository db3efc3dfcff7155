// What the desktop face says while and after it works: the preparation's
// step in words with a bar that is busy until the total is known, the status
// line's sentences for error-log records, the search while a workspace is
// still loading, the line above a greyed list, the window's frame and docks
// kept across a restart, and Qt's own options on the command line.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "MainWindowFixture.h"
#include "SymbolLibraryPane.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/GuiMain.h"
#include "host/faces/desktop/OpenProgress.h"
#include "host/faces/desktop/StatusWords.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/servers/folder/FolderWorkspaceServer.h"

namespace {

using symlib::gui::OpenProgress;

// ViewOf turns a step and two counts into the bar's state without needing a window. The cases fix
// its rules: an unknown total gives a busy view with value and maximum 0, a count past the total
// is held at it (7 of 5 becomes 5 of 5), and the copy step stays busy while nothing is written,
// even with a total of 1.
TEST(OpenProgressWords, BusyUntilTheStepKnowsItsTotal) {
    TestApp();
    symlib::gui::FaceLanguage::Install(QStringLiteral("en"));
    // The comma in "41,200" comes from the default locale, so the test sets one and puts the
    // system's back at its end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        OpenProgress::Step step;
        size_t done, known;
        bool busy;
        int value, maximum;
        const char* words;
    } cases[] = {
        {OpenProgress::Step::Catalogue, 0, 0, true, 0, 0, "counting symbol files"},
        {OpenProgress::Step::Catalogue, 41200, 200000, false, 41200, 200000,
         "reading symbol files: 41,200 of 200,000"},
        {OpenProgress::Step::Catalogue, 7, 5, false, 5, 5, "reading symbol files: 5 of 5"},
        {OpenProgress::Step::Copy, 0, 1, true, 0, 0, "bringing the local copy up to date"},
        {OpenProgress::Step::Copy, 0, 0, true, 0, 0, "bringing the local copy up to date"},
        {OpenProgress::Step::Copy, 1280, 5000, false, 1280, 5000,
         "writing the local copy: 1,280 of 5,000 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const OpenProgress::View view = OpenProgress::ViewOf(c.step, c.done, c.known);
        EXPECT_EQ(view.busy, c.busy);
        EXPECT_EQ(view.value, c.value);
        EXPECT_EQ(view.maximum, c.maximum);
        EXPECT_EQ(view.words.toStdString(), c.words);
    }
    // A total beyond an int still fills the bar in proportion.
    const auto huge =
        OpenProgress::ViewOf(OpenProgress::Step::Catalogue, size_t(1) << 32, size_t(1) << 33);
    // 2^32 and 2^33 do not fit an int, so the view has to scale both. The cast to double keeps the
    // division from cutting 0.5 down to 0, and the tolerance leaves room for rounding.
    EXPECT_NEAR(double(huge.value) / huge.maximum, 0.5, 1e-6);
    QLocale::setDefault(QLocale::system());
}

// The sentence depends on the record's procedure. A symbol's record loses its path down to the
// file's bare name, so "/w/Symbols\Pumps/BadKind.sym" becomes "BadKind"; an open gets its own
// lead-in, and the other procedures here show the description alone. Backslashes in a quoted path
// turn into slashes, but a quoted lone backslash stays, since there it is the subject of the
// sentence.
TEST(StatusWords, SaysWhatHappenedWithoutTheRecordsNumbersAndNames) {
    const struct {
        const char* procedure;
        const char* description;
        const char* words;
    } cases[] = {
        {"ctlSymbolLibrary::GetSymbolBehaviour",
         "\"/w/Symbols\\Pumps/BadKind.sym\" is not a symbol file: BehaviourKind \"pump\" is not "
         "a whole number",
         "Cannot place BadKind: BehaviourKind \"pump\" is not a whole number"},
        {"Place symbol", "the drawing is closed", "Cannot place the symbol: the drawing is closed"},
        {"OpenWorkspace", "\"/w/templates.xml\" does not parse",
         "Could not open the workspace: \"/w/templates.xml\" does not parse"},
        {"Registry store", "the registry store folder /s cannot be made",
         "the registry store folder /s cannot be made"},
        {"ListSymbols", "\"C:/w\\Symbols\\A\" leads outside it",
         "\"C:/w/Symbols/A\" leads outside it"},
        {"ListSymbols", "names holding \"\\\" are left out", "names holding \"\\\" are left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.procedure);
        ErrorLogRecord record;
        // Number and source are the same for all cases and appear in none of the expected
        // sentences.
        record.number = -2147220991;
        record.procedure = c.procedure;
        record.source = "symlib.SymbolFile";
        record.description = c.description;
        EXPECT_EQ(symlib::gui::StatusWords(record).toStdString(), c.words);
    }
}

// An option that takes a value takes the next argument with it: "-style fusion" moves as a pair,
// while "-reverse" moves alone and "-platform=offscreen" is already whole. Arguments that Qt does
// not know, such as "-s" and "-h", stay with the parser, and after "--" nothing goes to Qt, not
// even "-reverse". Both lists keep the order of the command line.
TEST(QtOptions, GoToQtAndTheRestToTheParser) {
    using V = std::vector<std::string>;
    const struct {
        V args, qt, rest;
    } cases[] = {
        {{"-stylesheet", "dark.qss", "w"}, {"-stylesheet", "dark.qss"}, {"w"}},
        {{"-style", "fusion", "-reverse", "--store", "-s", "w"},
         {"-style", "fusion", "-reverse"},
         {"--store", "-s", "w"}},
        {{"-platform=offscreen", "--timing"}, {"-platform=offscreen"}, {"--timing"}},
        {{"-h"}, {}, {"-h"}},
        {{"--", "-reverse"}, {}, {"--", "-reverse"}},
    };
    for (const auto& c : cases) {
        const auto split = symlib::gui::SplitQtOptions(c.args);
        EXPECT_EQ(split.qt, c.qt);
        EXPECT_EQ(split.rest, c.rest);
    }
}

class DesktopWords : public MainWindowFixture {
  protected:
    void SetUp() override { Start(); }
    // Kept apart from SetUp so that a test can drop its window and show another one, either with a
    // different prepare or to see what the first one left behind.
    void Start() {
        symlib::gui::MainWindow::Options options;
        options.confirm = [](const QString&) { return true; };
        options.prepare = prepare;
        ShowWindow(std::move(options));
    }
    // Start copies this into the options, so it must be set before Start runs; a window already
    // shown keeps what it was given. It is empty when SetUp shows the first window.
    std::function<bool(const std::string&, const symlib::LibraryProgress&)> prepare;
};

TEST_F(DesktopWords, TheBarIsBusyUntilTheTotalIsKnownAndTheSearchSaysItIsLoading) {
    // The test thread steers the preparation through this: 0 reports no total, 1 reports 41,200 of
    // 200,000, and 2 lets the real preparation run. It is atomic because the preparation loops on
    // another thread while the test changes it.
    std::atomic<int> stage{0};
    std::atomic<bool> stopped{false};
    prepare = [&](const std::string& folder, const symlib::LibraryProgress& progress) {
        while (stage < 2) {
            const bool on = stage == 0 ? progress(0, 0) : progress(41200, 200000);
            // When progress answers false the preparation gives up and returns false; otherwise it
            // would loop on until stage 2.
            if (!on) return stopped = true, false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The cast holds only while the session's server is a folder server. The window is looked
        // up when the preparation runs, so this finds the window made below and not the one SetUp
        // showed.
        auto& server = static_cast<symlib::FolderDatabaseServer&>(*window->HostSession().Server());
        return server.PrepareWorkspace(folder, progress);
    };
    // The window from SetUp was given an empty prepare, so it is replaced to bring the staged one
    // into use.
    window.reset();
    Start();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QSignalSpy opened(window.get(), &symlib::gui::MainWindow::workspaceOpened);
    window->BeginOpenWorkspace(TEST_WORKSPACE);
    // qWait keeps the event loop turning, so the worker's reports can reach the bar. A plain sleep
    // would block the UI thread and leave the bar as it was.
    QTest::qWait(450);
    ASSERT_TRUE(window->OpenProgress().isVisible());
    // A QProgressBar whose range is 0 to 0 draws itself as busy, with no percentage.
    EXPECT_EQ(window->OpenProgress().maximum(), 0) << "busy";
    EXPECT_EQ(window->OpenProgressText().text(), "counting symbol files");

    // The search has nothing yet and says why.
    auto& field = window->SearchField();
    field.setFocus();
    QTest::keyClicks(&field, "pump");
    QApplication::processEvents();
    ASSERT_GE(field.Results().count(), 1);
    EXPECT_EQ(field.Results().item(0)->text(), "The workspace is still loading ...");

    stage = 1;
    QTest::qWait(250);
    EXPECT_EQ(window->OpenProgress().maximum(), 200000);
    EXPECT_EQ(window->OpenProgress().value(), 41200);
    EXPECT_EQ(window->OpenProgressText().text(), "reading symbol files: 41,200 of 200,000");
    stage = 2;
    // Stage 2 has to be set before this wait, because the open cannot finish while the preparation
    // is still looping.
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_TRUE(opened.last()[0].toBool());
    EXPECT_FALSE(window->OpenProgress().isVisible());
    EXPECT_FALSE(window->OpenProgressText().isVisible());
    QLocale::setDefault(QLocale::system());
}

TEST_F(DesktopWords, TheGreyListLineIsElidedAndCoversNoRow) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    auto& list = window->ListWidget();
    // A folder whose symbols are listed, then the root.
    for (const auto& node : window->Control().TreeView1().Nodes())
        if (node->Key().size() > 6 && node->Key().substr(node->Key().size() - 6) == ":Pumps")
            window->Control().TreeView1().ClickNode(node->Key());
    ASSERT_GT(list.model()->rowCount(), 0);
    // Taken before the line appears, in the viewport's own coordinates, to show at the end that
    // the rows did not move inside the list.
    const int firstTop = list.visualRect(list.model()->index(0, 0)).top();

    // At 130 pixels the sentence no longer fits, which is what forces the ellipsis checked below.
    window->resizeDocks({&window->PaneDock()}, {130}, Qt::Horizontal);
    QApplication::processEvents();
    // The root has no folder of its own: the list stays and greys.
    window->Control().TreeView1().ClickNode("ROOT");
    QApplication::processEvents();
    auto& line = window->ListStateLine();
    ASSERT_TRUE(line.isVisible());
    EXPECT_TRUE(line.text().endsWith("has no folder of its own")) << "the whole sentence is kept";
    EXPECT_EQ(line.toolTip(), line.text());
    // 0x2026 is the ellipsis character. The painted text is cut while text() and the tool tip keep
    // the whole sentence.
    EXPECT_TRUE(line.PaintedText().endsWith(QChar(0x2026))) << line.PaintedText().toStdString();
    // The first row starts below the line.
    const QPoint rowTop =
        list.viewport()->mapTo(window.get(), list.visualRect(list.model()->index(0, 0)).topLeft());
    // The line and the list's viewport have different origins, so both points are mapped to the
    // window before their heights are compared.
    const QPoint lineBottom = line.mapTo(window.get(), QPoint(0, line.height()));
    EXPECT_GE(rowTop.y(), lineBottom.y());
    EXPECT_EQ(list.visualRect(list.model()->index(0, 0)).top(), firstTop);
}

TEST_F(DesktopWords, TheWindowsFrameAndDocksComeBack) {
    window->resize(900, 640);
    window->move(40, 30);
    window->removeDockWidget(&window->findChild<QDockWidget*>("ErrorLogDock")[0]);
    window->addDockWidget(Qt::RightDockWidgetArea, window->findChild<QDockWidget*>("ErrorLogDock"));
    // removeDockWidget hides the dock, and adding it to another area does not bring it back into
    // view, so it has to be shown explicitly.
    window->findChild<QDockWidget*>("ErrorLogDock")->show();
    QApplication::processEvents();
    // The window is closed before it is destroyed, as when a user quits, and the next one must
    // then bring back the size and the dock's new side.
    window->close();
    window.reset();
    Start();
    EXPECT_TRUE(window->RestoreWindowGeometry());
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(900, 640));
    EXPECT_EQ(window->dockWidgetArea(window->findChild<QDockWidget*>("ErrorLogDock")),
              Qt::RightDockWidgetArea);
}

}  // namespace
