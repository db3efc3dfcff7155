// The panel on the Qt back end, in its container pane, bound to a fake host
// and server with a symbol folder on disk, driven through the Qt widgets.
#include <gtest/gtest.h>

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include "CapturingErrorLog.h"
#include "FakeDrawing.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "ScopedRegistry.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"

namespace {

const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle cx=\"5\" cy=\"5\" "
    "r=\"4\" "
    "fill=\"red\"/></svg>";

// Wraps kSvg in a symbol file's XML. Symbol("Pipe", 3) gives a Symbol element named Pipe with
// BehaviourKind 3. The name goes in as it is, so it must hold no quotes or other XML special
// characters.
std::string Symbol(const std::string& name, int kind) {
    return "<Symbol Name=\"" + name + "\" BehaviourKind=\"" + std::to_string(kind) + "\">" + kSvg +
           "</Symbol>";
}

// Members are built in the order they are declared: root needs disk, and the server, host and
// drawings exist before SetUp runs. The pane starts out null, because it can only be made once the
// application object and the answers are ready.
class Pane : public ::testing::Test {
  protected:
    // The order matters: application first, then files and server answers, then the preview
    // reader, then the pane, and the Open event last. An event fired before the answers are set
    // would find nothing to build the tree from.
    void SetUp() override {
        TestApp();
        CapturingErrorLog::Fresh();
        disk.MakeFile("Symbols/Pumps/Centrifugal.sym", Symbol("Centrifugal", 1));
        // The upper-case extension is deliberate. The tests expect Pipe in the list beside
        // Centrifugal, and expect readme.txt to be left out.
        disk.MakeFile("Symbols/Pumps/Pipe.SYM", Symbol("Pipe", 3));
        disk.MakeFile("Symbols/Pumps/readme.txt", "not a symbol");
        disk.MakeFile("Symbols/Valves/Gate.sym", Symbol("Gate", 1));

        host->environment->dbserver = Variant(server);
        host->drawings = drawings;
        server->workspace->symbolRoot = root;
        server->Answer("DwgAppStockpile::ListSymbols", ServiceAnswer{3, "<Symbols/>", {}});
        server->Answer("DwgAppDiagram::ListDrawingTemplates",
                       ServiceAnswer{3,
                                     "<DrawingTemplates><Template Name=\"PFD\"/><Template "
                                     "Name=\"Sim\"/></DrawingTemplates>",
                                     {}});
        // Both templates get the same two folders, so a caption such as "Pumps" can occur more
        // than once in the tree.
        const std::string folders =
            "<TemplateFolders><SymbolLibrary>"
            "<Folder Name=\"Pumps\" State=\"Shown\" Path=\"Pumps\"/>"
            "<Folder Name=\"Valves\" State=\"Shown\" Path=\"Valves\"/>"
            "</SymbolLibrary></TemplateFolders>";
        server->AnswerFolders("PFD", folders);
        server->AnswerFolders("Sim", folders);

        // The host that shows the pane reads symbol files for the previews;
        // every file of this disk draws the same circle.
        SymbolPreviews::SetReader([](const QString& path) {
            // The path is not opened: the answer is ok for whatever file is asked for, and only
            // the name depends on the path.
            SymbolPreviews::Source source;
            source.ok = true;
            source.svg = QByteArray::fromStdString(kSvg);
            source.name = SymbolPreviews::FileName(path);
            return source;
        });

        pane = std::make_unique<SymbolLibraryPane>();
        pane->resize(200, 600);
        pane->show();
        Ctl().SetApplicationObject(host);
        Ctl().ResizeLayout(200, 600);
        server->eventSource->Fire(WorkspaceEventCode::Open);
        // An item in a collapsed branch has no visible rectangle, so ClickFolder could not aim at
        // it.
        Tree().expandAll();
        QApplication::processEvents();
    }
    // The reader is static and would outlive the test. The pane goes first, so no widget of this
    // test can ask for a preview after the reader is cleared.
    void TearDown() override {
        pane.reset();
        SymbolPreviews::SetReader({});
    }

    ctlSymbolLibrary& Ctl() const { return pane->Control(); }
    // The casts down to the Qt classes hold only because this pane runs on the Qt back end;
    // static_cast does not check that.
    QTreeWidget& Tree() const { return *static_cast<QtTreeView&>(Ctl().TreeView1()).View(); }
    SymbolListWidget& List() const { return *static_cast<QtListView&>(Ctl().KLListView1()).View(); }
    QWidget& Bar() const { return *static_cast<QtImage&>(Ctl().imgSeparator()).View(); }

    // Searches the whole tree for the exact caption. Gives null when nothing matches and the first
    // match when several do.
    QTreeWidgetItem* ItemNamed(const QString& text) const {
        auto found = Tree().findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    void ClickFolder(const QString& text) {
        QTreeWidgetItem* item = ItemNamed(text);
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_NE(item, nullptr) << text.toStdString();
        // The event goes to the viewport because visualItemRect answers in viewport coordinates.
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {},
                          Tree().visualItemRect(item).center());
    }
    // Sorted, so that the expectations do not depend on the order in which the folder was read.
    QStringList ListTexts() const {
        QStringList texts;
        for (int i = 0; i < List().count(); ++i) texts << List().ItemText(i);
        texts.sort();
        return texts;
    }
    // A splitter drag event at y in the area's viewport, as the drag machinery
    // delivers it: moves and drops go to the widget that took the last enter.
    enum class Drag { Enter, Move, Drop };
    void SendDrag(QAbstractScrollArea& area, int y, Drag kind) {
        // The unique_ptr owns the mime data. The drag events only borrow the pointer, so the data
        // must live until sendEvent has returned.
        std::unique_ptr<QMimeData> data(SplitterBarWidget::NewDragData());
        if (kind == Drag::Enter) {
            QDragEnterEvent enter(QPoint(5, y), Qt::MoveAction, data.get(), Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(area.viewport(), &enter);
            // In a real drag Qt sends no moves or drop to a widget that refused the enter, so the
            // later steps only mean something if this one is accepted.
            EXPECT_TRUE(enter.isAccepted());
        } else if (kind == Drag::Move) {
            QDragMoveEvent event(QPoint(5, y), Qt::MoveAction, data.get(), Qt::LeftButton,
                                 Qt::NoModifier);
            QApplication::sendEvent(area.viewport(), &event);
        } else {
            QDropEvent event(QPointF(5, y), Qt::MoveAction, data.get(), Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(area.viewport(), &event);
        }
    }
    // Height of whatever lies above the viewport inside the area, such as its frame. Drag
    // positions count from the viewport but the layout counts from the area, so the tests add this
    // offset.
    int ViewportOffsetY(QAbstractScrollArea& area) const {
        return area.viewport()->mapTo(&area, QPoint(0, 0)).y();
    }

    ScopedRegistry registry;
    TempFolder disk{"qx-qt-pane"};
    std::string root = disk.MakeDir("Symbols");
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeDrawings> drawings = std::make_shared<FakeDrawings>();
    std::unique_ptr<SymbolLibraryPane> pane;
};

TEST_F(Pane, ClickOnAFolderListsItsSymbolsWithPreviews) {
    ASSERT_NE(ItemNamed("PFD"), nullptr);
    ClickFolder("Pumps");
    ASSERT_FALSE(host->symbolFolders.empty());
    // The host gets the folder with a backslash before its name, whatever separator the disk uses.
    EXPECT_EQ(host->symbolFolders.back(), root + "\\Pumps");
    EXPECT_EQ(ListTexts(), QStringList({"Centrifugal", "Pipe"}));
    EXPECT_EQ(Ctl().TreeView1().SelectedItem()->Text(), "Pumps");

    // Painting the list draws the previews of the items in view.
    pane->grab();
    auto& previews = List().Previews();
    // Two items in view and two renders: each symbol is drawn once.
    EXPECT_EQ(previews.RenderCount(), 2);
    for (int i = 0; i < List().count(); ++i) {
        const QString key = List().ItemKey(i);
        // A placeholder would mean that the item was painted without its own drawing.
        EXPECT_FALSE(previews.IsPlaceholder(key, List().iconSize())) << key.toStdString();
    }

    ClickFolder("Valves");
    EXPECT_EQ(ListTexts(), QStringList({"Gate"}));
}

TEST_F(Pane, DraggingTheBarOverTheTreeAndTheListMovesIt) {
    ImageWidget& bar = Ctl().imgSeparator();
    PictureBox& box = Ctl().Picture1();

    // Over the tree the bar's upper edge follows the pointer.
    SendDrag(Tree(), 90, Drag::Enter);
    SendDrag(Tree(), 100, Drag::Move);
    // One pixel is 15 twips. With a viewport offset of 1, a move to y = 100 puts the bar at 15 *
    // 101 = 1515 twips.
    const float overTree = 15.0f * (100 + ViewportOffsetY(Tree()));
    EXPECT_FLOAT_EQ(bar.Top(), overTree);
    EXPECT_EQ(Bar().y(), TwipsToPixelsY(overTree));
    // The tree ends 4 twips above the bar.
    EXPECT_EQ(Tree().height(), TwipsToPixelsY(overTree - 4));

    // Over the list its lower edge does: picture box top + Y - bar height.
    SendDrag(List(), 30, Drag::Enter);
    // Read after the enter and before the drop, because both can move the box and the expected
    // value starts from where it stood just before the drop.
    const float boxTop = box.Top();
    const size_t arranged = Ctl().KLListView1().ArrangeCount();
    SendDrag(List(), 30, Drag::Drop);
    // 60 is the bar's height in twips. With the box at 2000 and no offset, a drop at y = 30 gives
    // 2000 + 450 - 60 = 2390, and the box then moves to 2390 + 60 + 8 = 2458.
    const float overList = boxTop + 15.0f * (30 + ViewportOffsetY(List())) - 60;
    EXPECT_FLOAT_EQ(bar.Top(), overList);
    EXPECT_EQ(Bar().y(), TwipsToPixelsY(overList));
    EXPECT_FLOAT_EQ(box.Top(), overList + 60 + 8);
    // The drop has the list arrange its items once, not once for each step of the layout.
    EXPECT_EQ(Ctl().KLListView1().ArrangeCount(), arranged + 1);

    // The layout's limits apply: far below, the bar stops 100 twips above the bottom.
    SendDrag(Tree(), 2000, Drag::Enter);
    // 9000 is the pane's 600 pixels in twips. The pointer asks for at least 15 * 2000 = 30000, so
    // the limit decides and the bar stops at 8900.
    EXPECT_FLOAT_EQ(bar.Top(), 9000 - 100);
}

TEST_F(Pane, RightButtonReleaseShowsTheMenuAndSwitchesTheViewMode) {
    ClickFolder("Pumps");
    ASSERT_EQ(Ctl().KLListView1().ViewMode(), ListView::ViewLargeIcons);
    // Worked out from the viewport's size, so the point stays inside it whatever height the layout
    // gives the list.
    const QPoint inside(List().viewport()->width() - 5, List().viewport()->height() - 5);

    std::vector<bool> checks;
    // Set up before the click, because the menu has to be answered while it is open. The check
    // marks are recorded before the second entry is chosen, so they show the old mode.
    WhenMenuOpens([&](QMenu& menu) {
        for (QAction* action : menu.actions()) checks.push_back(action->isChecked());
        menu.setActiveAction(menu.actions().at(1));
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    QTest::mouseClick(List().viewport(), Qt::RightButton, {}, inside);
    EXPECT_EQ(checks, std::vector<bool>({true, false}));
    EXPECT_EQ(Ctl().KLListView1().ViewMode(), ListView::ViewSmallIcons);
    EXPECT_EQ(List().viewMode(), QListView::ListMode);

    // Dismissed with small icons: they stay.
    checks.clear();
    WhenMenuOpens([&](QMenu& menu) {
        for (QAction* action : menu.actions()) checks.push_back(action->isChecked());
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    QTest::mouseClick(List().viewport(), Qt::RightButton, {}, inside);
    EXPECT_EQ(checks, std::vector<bool>({false, true}));
    EXPECT_EQ(List().viewMode(), QListView::ListMode);
}

TEST_F(Pane, LeftButtonReleasePlacesTheSymbolUnderTheClick) {
    // The active drawing gets a family and journal of its own, apart from the drawings the host
    // was given in SetUp.
    std::shared_ptr<FakeDrawings> activeFamily = std::make_shared<FakeDrawings>();
    host->activeDrawing = std::make_shared<FakeDrawing>(activeFamily->journal, *activeFamily);
    FakeSymbolBehaviourRegistration behaviourClass{drawings};
    ClickFolder("Pumps");
    const std::string pipe = root + "\\Pumps\\Pipe.SYM";
    // The same kind as in Pipe.SYM. The expected command is the one that creates a connector.
    drawings->kinds = {{pipe, 3}};

    const int row = List().RowOfText("Pipe");
    ASSERT_GE(row, 0);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().ItemRect(row).center());
    ASSERT_EQ(host->commands.size(), 1u);
    // The command is the class name, one double quote and the path, with no closing quote.
    EXPECT_EQ(host->commands[0], "QX380Connector.ctlCreateConnector\"" + pipe);
    // Either real focus or a recorded focus request will do, since a test window need not be the
    // active one.
    EXPECT_TRUE(List().hasFocus() || Ctl().KLListView1().FocusCount() > 0);
}

TEST_F(Pane, KeyboardPlacesTheCurrentSymbolAndOpensTheIconSizePopup) {
    std::shared_ptr<FakeDrawings> activeFamily = std::make_shared<FakeDrawings>();
    host->activeDrawing = std::make_shared<FakeDrawing>(activeFamily->journal, *activeFamily);
    FakeSymbolBehaviourRegistration behaviourClass{drawings};
    ClickFolder("Pumps");
    const std::string pipe = root + "\\Pumps\\Pipe.SYM";
    drawings->kinds = {{pipe, 3}};

    List().setFocus();
    // Makes the item current without a click, which would already place it. The single command
    // after Return shows that this step sent none.
    List().setCurrentIndex(List().IndexOfRow(List().RowOfText("Pipe")));
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_EQ(host->commands.size(), 1u);
    EXPECT_EQ(host->commands[0], "QX380Connector.ctlCreateConnector\"" + pipe);
    // Space places the same symbol again, which makes two commands.
    QTest::keyClick(&List(), Qt::Key_Space);
    EXPECT_EQ(host->commands.size(), 2u);

    std::vector<bool> checks;
    WhenMenuOpens([&](QMenu& menu) {
        for (QAction* action : menu.actions()) checks.push_back(action->isChecked());
        menu.setActiveAction(menu.actions().at(1));
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    // Shift+F10 is the keyboard's way to a context menu. Choosing its second entry switches to
    // small icons of 16 pixels.
    QTest::keyClick(&List(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(checks, std::vector<bool>({true, false}));
    EXPECT_EQ(Ctl().KLListView1().ViewMode(), ListView::ViewSmallIcons);
    EXPECT_EQ(List().IconPixels(), 16);
    EXPECT_EQ(host->commands.size(), 2u) << "the popup places nothing";
}

TEST_F(Pane, ShowEnablesTooltipsAndCloseTearsDown) {
    const auto& writes = Ctl().TreeView1().StyleWrites();
    ASSERT_FALSE(writes.empty());
    // The flag switches tooltips off, so they are enabled when its bit is clear in the last style
    // written.
    EXPECT_EQ(writes.back() & TreeView::TVS_NOTOOLTIPS, 0);
    // Kept as a number, so that the count after hiding and showing again can be compared with it.
    const size_t shown = writes.size();
    pane->hide();
    pane->show();
    EXPECT_GT(Ctl().TreeView1().StyleWrites().size(), shown);

    ClickFolder("Valves");
    pane->close();
    // Closing ends the control but does not destroy the pane object, so Ctl() can still be asked
    // here; TearDown deletes it later.
    EXPECT_TRUE(Ctl().IsTerminated());
    EXPECT_EQ(server->eventSource->SubscriberCount(), 0u);
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

}  // namespace
