// The reference canvas of the desktop face for a day's work: keep placing,
// undo and redo of placements and removals, Delete, turning and mirroring a
// waiting placement, the keyboard cursor, Tab to the canvas and the focus
// frame of tree and list.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "MainWindowFixture.h"
#include "QtWidgets.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/FocusRing.h"
#include "host/faces/desktop/MainWindow.h"

namespace {

using symlib::SymbolOrientation;
using symlib::gui::DrawingCanvas;

// Every test starts with a shown window and the sample workspace open. The helpers drive it as a
// user would and let pending events run after each step, so a test can check the result at once.
class Placing : public MainWindowFixture {
  protected:
    void SetUp() override { ShowAndOpen(TEST_WORKSPACE); }

    ctlSymbolLibrary& Ctl() const { return window->Control(); }
    DrawingCanvas& Canvas() const { return window->Canvas(); }
    QAbstractItemView& List() const { return window->ListWidget(); }

    // Lists the folder whose key ends with relative, as a click on it does.
    void ListFolder(const std::string& relative) {
        for (const auto& node : Ctl().TreeView1().Nodes()) {
            const std::string& key = node->Key();
            // The key must end with a colon followed by the whole relative path. "Pumps" matches a
            // key ending in ":Pumps" but not one ending in ":Old Pumps". The size test comes
            // first, so that the index before the match cannot fall below zero.
            if (key.size() > relative.size() &&
                key.compare(key.size() - relative.size(), relative.size(), relative) == 0 &&
                key[key.size() - relative.size() - 1] == ':') {
                Ctl().TreeView1().ClickNode(key);
                QApplication::processEvents();
                // Leaves the loop at once, so the node list is not walked any further after a
                // click that may have changed things.
                return;
            }
        }
        FAIL() << relative;
    }
    // Clicks the list item with that text (with modifiers held).
    void PickSymbol(const QString& text, Qt::KeyboardModifiers modifiers = {}) {
        for (const auto& item : Ctl().KLListView1().Items())
            if (QString::fromStdString(item->Text()) == text) {
                // The item's index counts from 1 and the model's rows from 0.
                const QModelIndex index = List().model()->index(int(item->Index()) - 1, 0);
                // The rectangle is asked for only after scrolling; for an item out of view the
                // click would land outside the viewport.
                List().scrollTo(index);
                QApplication::processEvents();
                QTest::mouseClick(List().viewport(), Qt::LeftButton, modifiers,
                                  List().visualRect(index).center());
                QApplication::processEvents();
                return;
            }
        FAIL() << text.toStdString();
    }
    void Click(QPoint at) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(to, Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    QAction* Action(const char* name) const { return window->findChild<QAction*>(name); }
    // Gives the names in the drawing's order. They come from the symbol definitions and can differ
    // from the list's captions: "Centrifugal" in the list is "Centrifugal Pump" here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& symbol : Canvas().Symbols()) names.push_back(symbol->Definition().name);
        return names;
    }
};

TEST_F(Placing, KeepPlacingAndShiftClickStayArmedUntilEsc) {
    struct Case {
        const char* what;
        bool toggle;
        Qt::KeyboardModifiers modifiers;
        // Symbols on the canvas after up to three clicks. More than one also means that the
        // placement is still armed.
        size_t placedBeforeEsc;
    };
    const Case cases[] = {
        {"one-shot", false, {}, 1},
        {"Shift+click on the item", false, Qt::ShiftModifier, 3},
        {"Keep Placing on", true, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh drawing for each case, so the count starts from zero.
        window->NewDrawing();
        Action("EditKeepPlacing")->setChecked(c.toggle);
        ListFolder("Pumps");
        PickSymbol("Centrifugal", c.modifiers);
        // Clicks at x = 100, 180 and 260, but only while a placement is armed. A one-shot
        // placement ends with the first click and leaves 1 symbol; the other two cases reach 3.
        for (int i = 0; i < 3; ++i)
            if (Canvas().IsPlacing()) Click(QPoint(100 + 80 * i, 120));
        EXPECT_EQ(Canvas().Symbols().size(), c.placedBeforeEsc);
        EXPECT_EQ(Canvas().IsPlacing(), c.placedBeforeEsc > 1);
        // Sent to the window and not to the canvas, so Esc has to work without the canvas being
        // addressed. In the one-shot case nothing is waiting any more and the key changes nothing
        // that is checked.
        Key(window.get(), Qt::Key_Escape);
        EXPECT_FALSE(Canvas().IsPlacing());
    }
    Action("EditKeepPlacing")->setChecked(false);
}

TEST_F(Placing, UndoAndRedoPlacementsAndRemovalsDeleteRemovesTheSelectedSymbol) {
    ListFolder("Pumps");
    PickSymbol("Centrifugal");
    Click(QPoint(120, 120));
    PickSymbol("Vacuum");
    Click(QPoint(300, 120));
    ASSERT_EQ(Names(), (std::vector<std::string>{"Centrifugal Pump", "Vacuum Pump"}));

    // Delete removes the symbol clicked on the canvas.
    Click(QPoint(122, 118));
    ASSERT_NE(Canvas().Selected(), nullptr);
    EXPECT_EQ(Canvas().Selected()->Definition().name, "Centrifugal Pump");
    Key(&Canvas(), Qt::Key_Delete);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Vacuum Pump"}));

    // Ctrl+Z brings it back at its place in the order; the Edit menu says what.
    EXPECT_TRUE(Action("EditUndo")->text().contains("Remove Centrifugal Pump"));
    // The stack holds place Centrifugal, place Vacuum, remove Centrifugal. The first undo reverses
    // the removal and puts the symbol back in front of Vacuum, not at the end; the second takes
    // back the placing of Vacuum.
    Key(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Centrifugal Pump", "Vacuum Pump"}));
    Key(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Centrifugal Pump"}));
    // Redo runs the other way: first Vacuum is placed again, then Centrifugal is removed again.
    // After that nothing is left to redo.
    Action("EditRedo")->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Centrifugal Pump", "Vacuum Pump"}));
    Action("EditRedo")->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Vacuum Pump"}));
    EXPECT_FALSE(Action("EditRedo")->isEnabled());

    // A new drawing starts with nothing to undo.
    window->NewDrawing();
    EXPECT_FALSE(Action("EditUndo")->isEnabled());
}

TEST_F(Placing, RAndXAndYTurnTheGhostAndThePlacedSymbolKeepsIt) {
    struct Case {
        std::vector<int> keys;
        SymbolOrientation placed;
    };
    // Each R adds 90 degrees and wraps at 360: five of them make 450, which is 90. X and Y each
    // switch a mirror flag of their own, so X twice is back at the start, and Y with two R keeps
    // the flag beside the 180.
    const Case cases[] = {
        {{}, {0, false, false}},
        {{Qt::Key_R}, {90, false, false}},
        {{Qt::Key_R, Qt::Key_R, Qt::Key_R, Qt::Key_R, Qt::Key_R}, {90, false, false}},
        {{Qt::Key_X}, {0, true, false}},
        {{Qt::Key_Y, Qt::Key_R, Qt::Key_R}, {180, false, true}},
        {{Qt::Key_X, Qt::Key_X}, {0, false, false}},
    };
    ListFolder("Pumps");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        // Each pick has to start unturned. If the 90 of the second case were carried over, the
        // five turns of the third would end at 180 and not at 90.
        PickSymbol("Gear");
        // The keys reach the placement from the list, where the focus is.
        for (int key : c.keys) Key(&List(), key);
        EXPECT_EQ(Canvas().PendingOrientation(), c.placed);
        Click(QPoint(200, 200));
        ASSERT_FALSE(Canvas().Symbols().empty());
        // The cases share one drawing and one spot, so only the last symbol belongs to this case.
        EXPECT_EQ(Canvas().Symbols().back()->Orientation(), c.placed);
    }
}

TEST_F(Placing, TheKeyboardCursorPlacesSymbolsAndConnectorsByKeys) {
    ListFolder("Pumps");
    PickSymbol("Centrifugal");
    // Tab from the list reaches the canvas.
    List().setFocus();
    Key(&List(), Qt::Key_Tab);
    ASSERT_TRUE(Canvas().hasFocus());
    ASSERT_TRUE(Canvas().KeyCursor().has_value());
    // A copy, because the cursor itself moves with every key below.
    const QPointF start = *Canvas().KeyCursor();
    struct Move {
        int key;
        Qt::KeyboardModifiers modifiers;
        QPointF by;
    };
    const qreal g = DrawingCanvas::kGridStep;
    // A plain arrow moves one grid step and Shift makes it five. Altogether the cursor ends 5
    // steps right of the start and 4 above it.
    const Move moves[] = {{Qt::Key_Right, {}, {g, 0}},
                          {Qt::Key_Down, {}, {0, g}},
                          {Qt::Key_Right, Qt::ShiftModifier, {5 * g, 0}},
                          {Qt::Key_Up, Qt::ShiftModifier, {0, -5 * g}},
                          {Qt::Key_Left, {}, {-g, 0}}};
    QPointF expected = start;
    for (const Move& m : moves) {
        Key(&Canvas(), m.key, m.modifiers);
        expected += m.by;
        EXPECT_EQ(*Canvas().KeyCursor(), expected);
        EXPECT_EQ(Canvas().Ghost(), expected) << "the ghost follows the keys";
    }
    Key(&Canvas(), Qt::Key_Return);
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    EXPECT_EQ(QPointF(Canvas().Symbols()[0]->X(), Canvas().Symbols()[0]->Y()), expected);

    // A connector takes two: Space at its start, Space at its end.
    ListFolder("Connectors");
    PickSymbol("Process-Line");
    Canvas().setFocus();
    // Remembered before the first Space, since the cursor moves on to the other end before the
    // connector exists.
    const QPointF from = *Canvas().KeyCursor();
    Key(&Canvas(), Qt::Key_Space);
    // The first Space only fixes the start, so the count stays at the one pump. The second Space
    // adds the connector.
    EXPECT_EQ(Canvas().Symbols().size(), 1u);
    Key(&Canvas(), Qt::Key_Right, Qt::ShiftModifier);
    Key(&Canvas(), Qt::Key_Space);
    ASSERT_EQ(Canvas().Symbols().size(), 2u);
    // A connector's own position is its start; the end is asked for separately and lies five grid
    // steps to the right.
    EXPECT_EQ(QPointF(Canvas().Symbols()[1]->X(), Canvas().Symbols()[1]->Y()), from);
    EXPECT_EQ(Canvas().ConnectorEnd(*Canvas().Symbols()[1]), from + QPointF(5 * g, 0));
    EXPECT_FALSE(Canvas().KeyCursor().has_value()) << "no cursor once nothing waits";
}

TEST_F(Placing, TheFocusFrameShowsOnTreeAndList) {
    auto* ring = window->findChild<symlib::gui::FocusRing*>("FocusRing");
    ASSERT_NE(ring, nullptr);
    QWidget* views[] = {&window->TreeWidget(), &List()};
    for (QWidget* view : views) {
        view->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(ring->Framed(), view);
        EXPECT_TRUE(ring->isVisible());
        // The two geometries can be compared only because frame and view have the same parent,
        // which the next check makes sure of.
        EXPECT_EQ(ring->geometry(), view->geometry());
        EXPECT_EQ(ring->parentWidget(), view->parentWidget());
    }
    // The canvas gets no frame even when Tab brings the focus there.
    Canvas().setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(ring->isVisible());
}

TEST_F(Placing, TheTreeScrollsSidewaysWhenACaptionIsWiderThanThePane) {
    auto& tree = static_cast<QTreeWidget&>(window->TreeWidget());
    window->resizeDocks({&window->PaneDock()}, {120}, Qt::Horizontal);
    // The column is sized by the captions on show, so the deeper ones count only when their
    // parents are open.
    for (const auto& node : Ctl().TreeView1().Nodes()) node->SetExpanded(true);
    QApplication::processEvents();
    // "Displacement" under "Pumps" is wider than 120 px: its caption is not cut,
    // the tree scrolls instead.
    EXPECT_GT(tree.header()->sectionSize(0), tree.viewport()->width());
    EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(tree.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

}  // namespace
