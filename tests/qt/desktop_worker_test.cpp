// The desktop face runs the panel's open, F5 and a library update on a
// worker thread: the window ends with the tree and list an open on the UI
// thread gives, and what the user does meanwhile is held until the hand-over
// or refused, never raced.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowFixture.h"
#include "QtWidgets.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/faces/desktop/ElidedLine.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"

namespace {

using symlib::gui::MainWindow;

// What the window shows: the Qt tree and the model's tree (depth, caption,
// expanded, selected), and the list's rows.
struct Shown {
    // Each tree row is one string, indented by one space per level: a selected, expanded folder at
    // depth 1 named Pumps reads " Pumps + *". Being plain strings, the rows outlive the window
    // they were read from, so one window's picture can be compared with the next one's.
    std::vector<std::string> qtTree, modelTree, list;
    bool operator==(const Shown&) const = default;
};

// Walks parent first, then the children in order. The row format must stay the same as in
// ModelBranch, because tests compare the two lists directly to show that the Qt tree follows the
// model.
void QtBranch(QTreeWidgetItem* item, int depth, std::vector<std::string>& out) {
    out.push_back(std::string(depth, ' ') + item->text(0).toStdString() +
                  (item->isExpanded() ? " +" : "") + (item->isSelected() ? " *" : ""));
    for (int i = 0; i < item->childCount(); ++i) QtBranch(item->child(i), depth + 1, out);
}

// Reads the same facts as QtBranch from the model's nodes; a change to either format has to be
// made in both.
void ModelBranch(const TreeNode& node, int depth, std::vector<std::string>& out) {
    out.push_back(std::string(depth, ' ') + node.Text() + (node.Expanded() ? " +" : "") +
                  (node.Selected() ? " *" : ""));
    for (const auto& child : node.Children()) ModelBranch(*child, depth + 1, out);
}

class DesktopWorker : public MainWindowFixture {
  protected:
    // A window that runs every reload and library update on the worker.
    void ShowOnWorker() {
        auto options = AnsweringYes();
        // With a limit of 0 even the small test workspace counts as too large to reload at once,
        // so the worker path runs without needing a big tree.
        options.foldersAtOnce = 0;
        ShowWindow(options);
    }
    // Reads the picture as it is at this moment and waits for nothing, so a caller that started
    // work on the worker has to call WaitForHandOver first.
    Shown Now() const {
        Shown shown;
        auto* tree = static_cast<QTreeWidget*>(&window->TreeWidget());
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            QtBranch(tree->topLevelItem(i), 0, shown.qtTree);
        for (const auto& root : window->Control().TreeView1().Roots())
            ModelBranch(*root, 0, shown.modelTree);
        auto& list = static_cast<SymbolListWidget&>(window->ListWidget());
        for (int row = 0; row < list.count(); ++row)
            shown.list.push_back(list.ItemText(row).toStdString());
        return shown;
    }
    // Runs the event loop until the worker handed everything over (10 s at most).
    bool WaitForHandOver() {
        QElapsedTimer clock;
        clock.start();
        while (window->IsPanelBusy()) {
            // A worker that never finishes makes the test fail here instead of hanging it.
            if (clock.elapsed() > 10000) return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        // One more round delivers events still queued when the panel stopped being busy.
        QApplication::processEvents();
        return true;
    }
    // True when the open reported success and the panel then came to rest. The spy exists before
    // the open starts so that the signal cannot be missed, and the && chain keeps last() from
    // being called on an empty spy after a timeout.
    bool BeginOpen() {
        QSignalSpy opened(window.get(), &MainWindow::workspaceOpened);
        window->BeginOpenWorkspace(folder);
        return opened.wait(10000) && opened.last()[0].toBool() && WaitForHandOver();
    }
    // The workspace BeginOpen opens.
    QString folder = TEST_WORKSPACE;
    // Runs act once, inside the first moment the panel's worker is busy.
    void WhenBusy(std::function<void()> act) {
        // The handler must disconnect itself, but its connection exists only once connect has
        // returned. The shared pointer gives the handler a place to find it later and keeps it
        // alive after WhenBusy returns. Call this before the work starts, and keep what act refers
        // to alive until it has run.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(window.get(), &MainWindow::panelBusyChanged,
                                       [connection, act](bool busy) {
                                           if (!busy) return;
                                           // Disconnecting before act runs keeps a busy signal
                                           // that act itself causes from running it a second time.
                                           QObject::disconnect(*connection);
                                           act();
                                       });
    }
};

TEST_F(DesktopWorker, TheWorkerEndsWithTheTreeAndListOfTheWorkAtOnce) {
    // The same steps at once on the UI thread give the expected picture.
    ShowWindow(AnsweringYes());
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    const Shown opened = Now();
    ASSERT_FALSE(opened.modelTree.empty());
    ASSERT_FALSE(opened.list.empty());
    window->ReloadFolders();
    EXPECT_FALSE(window->IsPanelBusy()) << "a small tree reloads at once";
    // Recorded apart from the open's picture, because the worker's reload and library update are
    // measured against a reload at once, not against an open.
    const Shown reloaded = Now();
    window.reset();

    ShowOnWorker();
    ASSERT_TRUE(BeginOpen());
    EXPECT_EQ(Now(), opened);
    EXPECT_EQ(Now().qtTree, Now().modelTree);
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"F5", [&] { window->ReloadFolders(); }},
        {"library update", [&] { window->ReopenLibrary(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // No events have run since act, so the worker's result cannot have been handed over yet:
        // the panel must be busy and its tree disabled.
        EXPECT_TRUE(window->IsPanelBusy());
        EXPECT_FALSE(window->TreeWidget().isEnabled());
        ASSERT_TRUE(WaitForHandOver());
        EXPECT_TRUE(window->TreeWidget().isEnabled());
        // The library update has to end in the same picture as F5, so one expected value serves
        // both cases.
        EXPECT_EQ(Now(), reloaded);
    }
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(DesktopWorker, WhatTheUserDoesMeanwhileIsHeldOrRefused) {
    ShowOnWorker();
    ASSERT_TRUE(BeginOpen());
    const Shown before = Now();
    // Filled while the worker runs and checked afterwards, since the widgets are enabled again
    // once the work is handed over.
    std::vector<bool> enabled;
    WhenBusy([&] {
        // Input to the dock is refused: its widgets are disabled.
        enabled = {window->TreeWidget().isEnabled(), window->ListWidget().isEnabled(),
                   window->SearchField().isEnabled()};
        // Both events are sent straight to the widgets. Disabled widgets ignore them, and the
        // unchanged list at the end shows that neither took effect later.
        QTest::keyClick(&window->TreeWidget(), Qt::Key_Down);
        QTest::mouseClick(window->ListWidget().viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        // Commands wait for the hand-over and run in their order.
        window->SwitchTemplate("Sim");
        // The held commands end with the switch back to PFD, so the final template tells the
        // order: were the two switches swapped, Sim would be left showing.
        window->SetIconSize(16);
        window->ReloadFolders();
        window->SwitchTemplate("PFD");
        window->resize(900, 700);
    });
    // This reload makes the panel busy and so sets off the handler above, which therefore had to
    // be registered first.
    window->ReloadFolders();
    ASSERT_TRUE(WaitForHandOver());
    EXPECT_EQ(enabled, std::vector<bool>({false, false, false}));
    EXPECT_EQ(window->CurrentTemplate(), "PFD");
    EXPECT_EQ(window->IconSize(), 16);
    const Shown after = Now();
    EXPECT_EQ(after.qtTree, after.modelTree);
    EXPECT_EQ(after.list, before.list);
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(DesktopWorker, ALibraryUpdateDuringTheOpenFollowsIt) {
    ShowOnWorker();
    // Registered before the open, so the update is asked for in the open's first busy moment.
    WhenBusy([&] { window->ReopenLibrary(); });
    ASSERT_TRUE(BeginOpen());
    ASSERT_TRUE(WaitForHandOver());
    const Shown after = Now();
    EXPECT_FALSE(after.modelTree.empty());
    EXPECT_EQ(after.qtTree, after.modelTree);
    // The status line names the last work to finish, so this shows that the update was neither
    // dropped nor run ahead of the open.
    EXPECT_EQ(window->statusBar()->currentMessage(), "Library updated");
}

TEST_F(DesktopWorker, ClosingTheWindowDuringTheWorkWaitsForIt) {
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"open", [&] { window->BeginOpenWorkspace(TEST_WORKSPACE); }},
        {"F5", [&] { window->ReloadFolders(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowOnWorker();
        // F5 needs a workspace that is already open. That open must be over before WhenBusy is
        // registered, or its own busy moment would trigger the close.
        if (std::string(c.what) != "open") {
            ASSERT_TRUE(BeginOpen());
        }
        bool closed = false;
        // closed turns true only when close() has returned and the window accepted it, so the
        // checks below see the state after the close.
        WhenBusy([&] { closed = window->close(); });
        c.start();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        EXPECT_FALSE(window->IsPanelBusy());
        EXPECT_FALSE(window->isVisible());
        // The model still holds its nodes, so the close let the work end in a filled tree.
        EXPECT_GT(window->Control().TreeView1().NodeCount(), 0u);
        window.reset();
    }
    // Torn down while the worker runs: it ends first.
    ShowOnWorker();
    ASSERT_TRUE(BeginOpen());
    window->ReloadFolders();
    EXPECT_TRUE(window->IsPanelBusy());
    // No close() comes first here: the destructor itself meets a running worker.
    window.reset();
}

// What a folder click or a reload left: the window's picture, the host's
// calls, the folders the face was told of (and whether on the UI thread),
// the line above the list and whether the tree kept the focus.
struct Ended {
    Shown shown;
    std::vector<symlib::HostCall> calls;
    // Folder and whether the call came on the UI thread. As the flag is part of the comparison, a
    // call from the worker makes the records differ even when the folders agree.
    std::vector<std::pair<std::string, bool>> told;
    // Empty when the line is hidden, so its visibility is compared along with its text.
    std::string line;
    bool focusInTree = false;
    bool operator==(const Ended&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a failed comparison. An
// exclamation mark after a folder means that the face was told off the UI thread.
void PrintTo(const Ended& e, std::ostream* os) {
    *os << "tree";
    for (const auto& row : e.shown.modelTree) *os << " [" << row << "]";
    *os << ", Qt tree";
    for (const auto& row : e.shown.qtTree) *os << " [" << row << "]";
    *os << ", list";
    for (const auto& row : e.shown.list) *os << " " << row;
    *os << "; calls";
    for (const auto& call : e.calls) {
        *os << " " << call.call;
        for (const auto& [name, value] : call.fields) *os << " " << name << "=" << value.ToString();
    }
    *os << "; told";
    for (const auto& [folder, onUiThread] : e.told) *os << " " << folder << (onUiThread ? "" : "!");
    *os << "; line '" << e.line << "'; focus in tree " << e.focusInTree;
}

class DesktopWorkerFolders : public DesktopWorker {
  protected:
    void Open(MainWindow::Options options) {
        ShowWindow(options);
        // QApplication::focusWidget gives a widget only while one of the application's windows is
        // active, and End relies on it.
        window->activateWindow();
        ASSERT_TRUE(BeginOpen());
        auto face = window->Host().onSymbolFolder;
        // Notes each call and then passes it on to the face's own handler, without which the
        // window would no longer react. It is installed after the open, so what the open told is
        // not recorded.
        window->Host().onSymbolFolder = [this, face](const std::string& folder) {
            told.emplace_back(folder, QThread::currentThread() == qApp->thread());
            face(folder);
        };
        // Every window starts alike whatever the one before left remembered.
        for (const auto& node : window->Control().TreeView1().Nodes())
            node->SetExpanded(node->Key() == "ROOT");
        // Gives all windows the same starting folder. No test clicks Connectors later, so each
        // first click is a real change of folder.
        Click("Connectors");
        ASSERT_TRUE(WaitForHandOver());
    }
    // Gives the first node with this caption, or null when there is none. Captions need not be
    // unique across a tree, so the order of Nodes() decides.
    std::shared_ptr<TreeNode> Node(const std::string& caption) const {
        for (const auto& node : window->Control().TreeView1().Nodes())
            if (node->Text() == caption) return node;
        return nullptr;
    }
    // Clicks the folder's item in the Qt tree as the user does.
    void Click(const std::string& caption) {
        const auto node = Node(caption);
        ASSERT_NE(node, nullptr) << caption;
        // An item inside a collapsed branch has no rectangle on screen to click, so all its
        // ancestors are expanded first.
        for (auto parent = node->Parent(); parent; parent = parent->Parent())
            parent->SetExpanded(true);
        auto& view = static_cast<QtTreeView&>(window->Control().TreeView1());
        QTreeWidgetItem* item = view.ItemOf(*node);
        ASSERT_NE(item, nullptr);
        auto& tree = static_cast<QTreeWidget&>(window->TreeWidget());
        // The click goes to a point in the viewport, so the item has to be scrolled into view and
        // the events processed before its rectangle is read.
        tree.scrollToItem(item);
        QApplication::processEvents();
        tree.setFocus();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
    }
    // Throws away what was recorded so far, so that End returns what happened between the two
    // calls and nothing from the open or an earlier click.
    void Begin() {
        window->Host().CallLog()->Take();
        told.clear();
    }
    Ended End() {
        EXPECT_TRUE(WaitForHandOver());
        // The members of a braced list are evaluated in order, so the picture is read first.
        // Exchange hands over the folders and leaves the list empty for the next round.
        return {Now(), window->Host().CallLog()->Take(), std::exchange(told, {}),
                window->ListStateLine().isVisible() ? window->ListStateLine().text().toStdString()
                                                    : std::string(),
                QApplication::focusWidget() == &window->TreeWidget()};
    }
    std::vector<std::pair<std::string, bool>> told;
};

TEST_F(DesktopWorkerFolders, AFolderClickThatListsLongEndsAsAClickAtOnce) {
    const char* const folders[] = {"Valves", "Instruments", "Pumps", "Columns", "Exchangers"};
    std::vector<Ended> atOnce;
    Open(AnsweringYes());
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        Begin();
        Click(folder);
        EXPECT_FALSE(window->IsPanelBusy()) << "a short folder lists at once";
        atOnce.push_back(End());
        // Guards the comparison below: two records with nothing told would also be equal and prove
        // little.
        EXPECT_FALSE(atOnce.back().told.empty());
    }
    window.reset();

    auto options = AnsweringYes();
    // With a limit of 0 items a user's click on any folder is listed by the worker, however short
    // the folder is.
    options.itemsAtOnce = 0;
    Open(options);
    for (size_t i = 0; i < std::size(folders); ++i) {
        SCOPED_TRACE(folders[i]);
        Begin();
        Click(folders[i]);
        EXPECT_TRUE(window->IsPanelBusy());
        const Ended ended = End();
        // Compares the whole record: trees, list, host calls, folders told with their thread, the
        // line and the focus. The index pairs each folder with its record from the first window,
        // so both rounds must click in the same order.
        EXPECT_EQ(ended, atOnce[i]);
        for (const auto& [folder, onUiThread] : ended.told) EXPECT_TRUE(onUiThread) << folder;
    }
    // A folder listed once is judged by what it listed: the worker again.
    Click(folders[0]);
    EXPECT_TRUE(window->IsPanelBusy());
    EXPECT_FALSE(window->ListWidget().isEnabled());
    ASSERT_TRUE(WaitForHandOver());
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(DesktopWorkerFolders, AReloadOrSwitchWithAFolderSelectedListsItOnTheWorkerAsAtOnce) {
    const struct {
        const char* what;
        // The window is passed in because each case runs the action on two windows, one after the
        // other.
        std::function<void(MainWindow&)> act;
    } cases[] = {
        {"F5", [](MainWindow& w) { w.ReloadFolders(); }},
        {"library update", [](MainWindow& w) { w.ReopenLibrary(); }},
        {"template switch", [](MainWindow& w) { w.SwitchTemplate("Sim"); }},
        {"template switch and back",
         [](MainWindow& w) {
             w.SwitchTemplate("Sim");
             // On the worker the first switch is still running when this one is asked for, so it
             // has to be held and run after it.
             w.SwitchTemplate("PFD");
         }},
    };
    const char* const folders[] = {"Valves", "Instruments"};
    for (const auto& c : cases)
        for (const char* folder : folders) {
            SCOPED_TRACE(std::string(c.what) + " in " + folder);
            Open(AnsweringYes());
            Click(folder);
            ASSERT_TRUE(WaitForHandOver());
            Begin();
            c.act(*window);
            EXPECT_FALSE(window->IsPanelBusy());
            const Ended atOnce = End();
            // Copied before the window goes, to check that the worker's window ends on the same
            // template.
            const std::string shown = window->CurrentTemplate();
            window.reset();

            auto options = AnsweringYes();
            // This limit sends template switches to the worker as well as reloads.
            options.foldersAtOnce = 0;
            Open(options);
            Click(folder);
            ASSERT_TRUE(WaitForHandOver());
            Begin();
            c.act(*window);
            EXPECT_TRUE(window->IsPanelBusy());
            const Ended ended = End();
            EXPECT_EQ(ended, atOnce);
            EXPECT_EQ(window->CurrentTemplate(), shown);
            for (const auto& [name, onUiThread] : ended.told) EXPECT_TRUE(onUiThread) << name;
            window.reset();
        }
}

TEST_F(DesktopWorkerFolders, AReloadWithALongFolderSelectedEndsAsAtOnce) {
    // Valves holds 3,000 symbols more: its list is handed over whole.
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(::testing::TempDir()) / "desktop-worker-long-folder";
    // Clears what an earlier, interrupted run may have left; fs::copy reports an error when a file
    // already exists.
    fs::remove_all(copy);
    fs::copy(TEST_WORKSPACE, copy, fs::copy_options::recursive);
    for (int i = 0; i < 3000; ++i)
        fs::copy_file(copy / "Symbols/Valves/Ball.sym",
                      copy / "Symbols/Valves" / ("Ball-" + std::to_string(i) + ".sym"));
    // BeginOpen reads this member, so it must be set before Open is called.
    folder = QString::fromStdString(copy.string());
    const struct {
        const char* what;
        std::function<void(MainWindow&)> act;
    } cases[] = {
        {"F5", [](MainWindow& w) { w.ReloadFolders(); }},
        {"library update", [](MainWindow& w) { w.ReopenLibrary(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(AnsweringYes());
        Click("Valves");
        ASSERT_TRUE(WaitForHandOver());
        Begin();
        c.act(*window);
        // The extra files add symbols but no folders, and with the options AnsweringYes gives the
        // reload still runs at once.
        EXPECT_FALSE(window->IsPanelBusy());
        const Ended atOnce = End();
        // Makes sure the expected picture really holds the long list, so that the equality below
        // covers all its rows.
        EXPECT_GT(atOnce.shown.list.size(), 3000u);
        window.reset();

        auto options = AnsweringYes();
        options.foldersAtOnce = 0;
        Open(options);
        Click("Valves");
        ASSERT_TRUE(WaitForHandOver());
        Begin();
        c.act(*window);
        EXPECT_TRUE(window->IsPanelBusy());
        EXPECT_EQ(End(), atOnce);
        window.reset();
    }
    // Removed after the last window is gone, so no window still has the folder open.
    fs::remove_all(copy);
}

TEST_F(DesktopWorkerFolders, AnOpenOnTheWorkerShowsTheRememberedTemplateAndFolderAsAtOnce) {
    const struct {
        const char* shown;
        const char* folder;
    } cases[] = {{"PFD", "Valves"}, {"PFD", "Instruments"}, {"Sim", "Streams"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " " + c.folder);
        // Remembered as the window closes.
        ShowWindow(AnsweringYes());
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
        // The switch comes before the click because Click looks the folder up in the tree of the
        // template now showing.
        window->SwitchTemplate(c.shown);
        Click(c.folder);
        ASSERT_TRUE(WaitForHandOver());
        window->close();
        window.reset();

        ShowWindow(AnsweringYes());
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
        const Shown atOnce = Now();
        EXPECT_EQ(window->CurrentTemplate(), c.shown);
        EXPECT_FALSE(atOnce.list.empty());
        // This window changed no choice, so after its close the third window starts from the same
        // remembered template and folder as the second did.
        window->close();
        window.reset();

        ShowWindow(AnsweringYes());
        ASSERT_TRUE(BeginOpen());
        EXPECT_EQ(Now(), atOnce);
        EXPECT_EQ(window->CurrentTemplate(), c.shown);
        EXPECT_FALSE(window->OpenFailureBanner().isVisible());
        EXPECT_EQ(window->ErrorLogView().count(), 0);
        window->close();
        window.reset();
    }
}

TEST_F(DesktopWorkerFolders, ThePanelsOwnClicksListAtOnceHoweverLongTheFolder) {
    // The search reveals a symbol by clicking its folder and wants the list
    // filled when the click returns: only the user's clicks list on the worker.
    auto options = AnsweringYes();
    // The same limit that sends a user's click to the worker, so the panel staying idle below is
    // due to who clicked and not to a short folder.
    options.itemsAtOnce = 0;
    Open(options);
    ASSERT_TRUE(WaitForSearchIndex());
    // Reveal returns the key of the symbol's list item, and no events run before the checks, so
    // the item must already be in the list.
    const std::string key = window->SearchField().Search().Reveal("Valves\\Ball.sym");
    EXPECT_FALSE(window->IsPanelBusy());
    EXPECT_NE(window->Control().KLListView1().FindItem(key), nullptr);
    EXPECT_EQ(Now().list.front(), "Ball");
}

}  // namespace

TEST_F(DesktopWorkerFolders, ARevealAtTheOpensHandOverSelectsTheFolderAndTheTreeEndsWhole) {
    // The search reveals a symbol while the Qt tree still waits for its
    // slices: the folder shows selected at once, the tree ends whole, and
    // the list is the one the same reveal gives in a tree shown whole.
    const char* const symbols[] = {"Valves\\Ball.sym", "Pumps\\Displacement\\Screw.sym",
                                   "PPID\\Instruments\\Loop-ALF.sym"};
    // Looks the tree up on each call, because the window is replaced within the loop and a stored
    // reference would dangle.
    const auto qtTree = [this]() -> QtTreeView& {
        return static_cast<QtTreeView&>(window->Control().TreeView1());
    };
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        ShowWindow(AnsweringYes());
        std::string key, selected, current;
        bool filling = false;
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(window.get(), &MainWindow::panelBusyChanged, [&](bool busy) {
            // The hand-over is the moment the panel stops being busy, so the signal that work
            // begins is passed over.
            if (busy) return;
            QObject::disconnect(*connection);
            // Read before the reveal, to show that the tree was still incomplete when the reveal
            // was asked for.
            filling = qtTree().IsFilling();
            key = window->SearchField().Search().Reveal(symbol);
            selected = window->Control().TreeView1().SelectedItem()->Text();
            const QTreeWidgetItem* item = qtTree().ViewAsItStands()->currentItem();
            // Without a current item the text is empty, and the comparison below fails instead of
            // the handler reading a null pointer.
            current = item ? item->text(0).toStdString() : std::string();
        });
        ASSERT_TRUE(BeginOpen());
        EXPECT_TRUE(filling) << "the reveal came before the tree was whole";
        EXPECT_EQ(current, selected);
        EXPECT_NE(window->Control().KLListView1().FindItem(key), nullptr);
        // Runs the event loop so the remaining slices can arrive; the trees are compared once the
        // Qt tree is complete.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !qtTree().IsFilling(); }, 10000));
        const Shown revealed = Now();
        EXPECT_EQ(revealed.qtTree, revealed.modelTree);
        // The slices that came after the reveal must not have moved the selection.
        EXPECT_EQ(window->Control().TreeView1().SelectedItem()->Text(), selected);
        window.reset();

        ShowWindow(AnsweringYes());
        ASSERT_TRUE(BeginOpen());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !qtTree().IsFilling(); }, 10000));
        // In a complete tree the same symbol must give the same key, so the reveal during the
        // filling found the right item.
        EXPECT_EQ(window->SearchField().Search().Reveal(symbol), key);
        // The branches the window before left expanded differ: the list is
        // compared, the tree with its own model.
        EXPECT_EQ(revealed.list, Now().list);
        window.reset();
    }
}
