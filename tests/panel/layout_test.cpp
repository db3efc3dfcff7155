// Layout of tree, bar, picture box and list; the splitter drag; the pane's
// width and visibility kept in the settings.
#include <gtest/gtest.h>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "RegistryTools.h"
#include "ScopedRegistry.h"
#include "Settings.h"
#include "SystemInfo.h"
#include "ctlSymbolLibrary.h"

namespace {

// Checks how the control arranges its tree, splitter bar, picture box and list, and what it keeps
// in the registry. The usual path is to store settings, create and bind a control, resize it in
// pixels or call a drag callback directly, then compare positions in twips. The two Stored helpers
// read back what a resize, a visibility call or a teardown wrote. A stored bar position is picked
// up when the control is created, so it has to be set first.
const std::string kSymbolLibraryKey =
    "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\Symbol "
    "Library";

// A failed read becomes nullopt, which the tests take as nothing written, as opposed to a stored
// 0.
std::optional<int32_t> StoredLong(const std::string& name) {
    int32_t value = 0;
    if (!RegistryTools::GetLongKeyValue(RegistryTools::HKEY_CURRENT_USER, kSymbolLibraryKey, value,
                                        name))
        return std::nullopt;
    return value;
}

// An absent value gives nullopt while a stored empty text gives "", so a teardown with no folder
// selected can be told from one that saved nothing.
std::optional<std::string> StoredText(const std::string& name) {
    std::string value;
    if (!RegistryTools::GetKeyValue(RegistryTools::HKEY_CURRENT_USER, kSymbolLibraryKey, value,
                                    name))
        return std::nullopt;
    return value;
}

class Layout : public testing::Test {
  protected:
    // Fifteen twips to the pixel turn a resize to 200 by 600 into 3000 by 9000, the size behind
    // most figures below. The server must be in the environment before binding, as a host without
    // one is reported to the log that several tests expect to be empty.
    void SetUp() override {
        SystemInfo::SetTwipsPerPixel(15, 15);
        CapturingErrorLog::Fresh();
        host->environment->dbserver = Variant(server);
    }
    // A bound control; the settings are whatever the test stored before.
    std::unique_ptr<ctlSymbolLibrary> MakeBound() {
        auto ctl = std::make_unique<ctlSymbolLibrary>();
        ctl->SetApplicationObject(host);
        return ctl;
    }

    ScopedRegistry registry;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

// The bar's top decides the rest. With the bar at 2000, the tree gets 2000 - 4 = 1996 of height,
// the picture box starts at 2000 + 60 + 8 = 2068, and the list is 60 smaller than the box both
// ways, so 2988 - 60 = 2928 wide.
TEST_F(Layout, ResizeGivesTheWorkedFigures) {
    Settings().SetSymbolLibrarySeparatorTop(2000);
    auto ctl = MakeBound();
    ctl->ResizeLayout(200, 600);

    EXPECT_FLOAT_EQ(ctl->Surface().Width(), 3000);
    EXPECT_FLOAT_EQ(ctl->Surface().Height(), 9000);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Left(), 6);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Top(), 4);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Width(), 2988);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Height(), 1996);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Left(), 4);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Width(), 2992);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), 2000);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Height(), 60);
    EXPECT_FLOAT_EQ(ctl->Picture1().Left(), 6);
    EXPECT_FLOAT_EQ(ctl->Picture1().Top(), 2068);
    EXPECT_FLOAT_EQ(ctl->Picture1().Width(), 2988);
    EXPECT_FLOAT_EQ(ctl->Picture1().Height(), 9000 - 2068 - 12);
    EXPECT_FLOAT_EQ(ctl->KLListView1().Left(), 0);
    EXPECT_FLOAT_EQ(ctl->KLListView1().Top(), 0);
    EXPECT_FLOAT_EQ(ctl->KLListView1().Width(), 2928);
    EXPECT_FLOAT_EQ(ctl->KLListView1().Height(), 9000 - 2068 - 12 - 60);
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

// One bad dimension is enough: 100 by -1 has a usable width and still must not touch the surface,
// arrange the list or store a pane width.
TEST_F(Layout, SizesOfZeroOrLessChangeNothingAndStoreNothing) {
    auto ctl = MakeBound();
    float width = ctl->Surface().Width();
    size_t arranged = ctl->KLListView1().ArrangeCount();
    for (auto [x, y] : {std::pair{0, 100}, {100, -1}, {-5, -5}}) ctl->ResizeLayout(x, y);
    EXPECT_FLOAT_EQ(ctl->Surface().Width(), width);
    EXPECT_EQ(ctl->KLListView1().ArrangeCount(), arranged);
    EXPECT_EQ(StoredLong("Width"), std::nullopt);
}

TEST_F(Layout, ABarAboveTheTreeMovesJustBelowItsTop) {
    Settings().SetSymbolLibrarySeparatorTop(3);
    auto ctl = MakeBound();
    ctl->ResizeLayout(200, 600);
    // The tree starts at 4, so a bar at 3 would leave it a height of -1; at 4 + 1 = 5 the height
    // is 1.
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), 5);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Height(), 1);
}

TEST_F(Layout, ABarDraggedTooLowIsClampedAndTheListRefusesItsHeight) {
    auto ctl = MakeBound();
    ctl->ResizeLayout(200, 600);
    float listWidth = ctl->KLListView1().Width();
    float listHeight = ctl->KLListView1().Height();
    ctl->Surface().SetWidth(4000);  // so that a completed layout would change the list width

    // The bar stops 100 above the bottom, so 8950 becomes 9000 - 100 = 8900. The box then keeps
    // 9000 - 8968 - 12 = 20, which would make the list -40 high; the layout stops there, before
    // the list's width is set.
    ctl->TreeView1().drag.dragOver(&ctl->imgSeparator(), 10, 8950, 2);

    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), 8900);
    EXPECT_FLOAT_EQ(ctl->Picture1().Top(), 8968);
    EXPECT_FLOAT_EQ(ctl->Picture1().Height(), 20);
    EXPECT_FLOAT_EQ(ctl->KLListView1().Height(), listHeight);    // 20 - 60 refused
    EXPECT_FLOAT_EQ(ctl->KLListView1().Width(), listWidth);      // never reached
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());  // the layout ends silently
}

TEST_F(Layout, DragOverTheListMovesTheBarsLowerEdgeAndDropArranges) {
    auto ctl = MakeBound();
    ctl->ResizeLayout(200, 600);
    float pictureTop = ctl->Picture1().Top();
    size_t arranged = ctl->KLListView1().ArrangeCount();

    // Over the list, y is counted from the picture box's top and gives the bar's lower edge, hence
    // the 60 taken off. The box starts 68 below the bar's top, so y = 500 moves the bar down by 68
    // + 500 - 60 = 508.
    ctl->KLListView1().drag.dragOver(&ctl->imgSeparator(), 0, 500, 2);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), pictureTop + 500 - 60);
    EXPECT_EQ(ctl->KLListView1().ArrangeCount(), arranged);

    // The drag has moved the box along with the bar, so its top is read again for the next
    // expected position.
    pictureTop = ctl->Picture1().Top();
    ctl->KLListView1().drag.dragDrop(&ctl->imgSeparator(), 0, 100);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), pictureTop + 100 - 60);
    EXPECT_EQ(ctl->KLListView1().ArrangeCount(), arranged + 1);

    // Over the tree, y becomes the bar's top as it is, without the tree's own top of 4 being
    // added.
    ctl->TreeView1().drag.dragDrop(&ctl->imgSeparator(), 0, 3000);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), 3000);
    EXPECT_FLOAT_EQ(ctl->TreeView1().Height(), 2996);
    EXPECT_EQ(ctl->KLListView1().ArrangeCount(), arranged + 2);
}

TEST_F(Layout, NoLayoutWithoutAHostOrWhileTheHostSaysSo) {
    ctlSymbolLibrary unbound;
    float treeTop = unbound.TreeView1().Top();
    unbound.ResizeLayout(200, 600);
    EXPECT_FLOAT_EQ(unbound.TreeView1().Top(), treeTop);
    EXPECT_FLOAT_EQ(unbound.Surface().Width(), 3000);  // the size is taken all the same

    // In this state a drag still sets the bar's top, but the tree stays where creation put it,
    // which is why the unbound control's value serves for comparison.
    host->displayState = 1;
    auto ctl = MakeBound();
    ctl->TreeView1().drag.dragOver(&ctl->imgSeparator(), 0, 1234, 2);
    EXPECT_FLOAT_EQ(ctl->imgSeparator().Top(), 1234);  // moved, but nothing laid out
    EXPECT_FLOAT_EQ(ctl->TreeView1().Top(), treeTop);
}

TEST_F(Layout, PaneWidthIsStoredWithinItsLimits) {
    struct Case {
        bool bound;
        bool hasPane;
        double paneWidth;
        double windowWidth;
        int32_t stored;
    } cases[] = {
        {false, true, 300, 250, 140},  // no host: the fallback
        {true, true, 300, 250, 250},   // never wider than the window
        {true, true, -5, 250, 0},      // never negative
        {true, true, 180.5, 1000, 180},
        {true, false, 0, 100, 100},  // no pane: 140, capped by the window
    };
    // The cases share one registry, and each expects a different width from the one before, so a
    // resize that stored nothing would leave the old number and fail.
    for (const auto& c : cases) {
        host->panes->pane = c.hasPane ? std::make_shared<FakePane>() : nullptr;
        if (c.hasPane) host->panes->pane->width = c.paneWidth;
        host->windowWidth = c.windowWidth;
        auto ctl = c.bound ? MakeBound() : std::make_unique<ctlSymbolLibrary>();
        ctl->ResizeLayout(200, 600);
        EXPECT_EQ(StoredLong("Width"), c.stored) << c.paneWidth << " " << c.windowWidth;
    }
}

TEST_F(Layout, BarPositionAndSelectedFolderAreSavedAtTeardown) {
    {
        auto ctl = MakeBound();
        ctl->ResizeLayout(200, 600);
        ctl->TreeView1().drag.dragDrop(&ctl->imgSeparator(), 0, 2500.5f);
        ctl->TreeView1().AddNode("", TreeRelationship::Last, "ROOT", "PFD");
        ctl->TreeView1()
            .AddNode("ROOT", TreeRelationship::Child, "101:Valves", "Valves")
            ->SetSelected(true);
        ctl->UserControl_Terminate();
    }
    EXPECT_EQ(StoredLong("Separator Top"), 2500);  // half to even
    EXPECT_EQ(StoredText("Default Library"), "Valves");

    // The second control starts from the saved position instead of half its inner height. Its tree
    // is empty, so its teardown overwrites Valves with an empty text.
    auto again = MakeBound();
    EXPECT_FLOAT_EQ(again->imgSeparator().Top(), 2500);
    again->UserControl_Terminate();
    EXPECT_EQ(StoredText("Default Library"), "");  // nothing selected
}

TEST_F(Layout, VisibilityGoesThroughTheSettings) {
    ctlSymbolLibrary unbound;
    unbound.SaveVisibility();  // no host: the settings are not touched
    EXPECT_EQ(StoredText("visible"), std::nullopt);

    auto ctl = MakeBound();
    host->panes->pane->visible = false;
    ctl->SaveVisibility();
    EXPECT_EQ(StoredText("visible"), "False");

    // The pane is shown directly, so its state differs from the stored False. The one recorded
    // write is the restore; the test's own assignments to the field are not counted.
    host->panes->pane->visible = true;
    ctl->RestoreVisibility();
    EXPECT_EQ(host->panes->pane->visibilityWrites, std::vector<bool>{false});
}

// A resize falls back to 140 when there is no pane, but saving or restoring visibility lets the
// failure out to the caller.
TEST_F(Layout, VisibilityWithoutThePaneFailsToTheHost) {
    host->panes->pane = nullptr;
    auto ctl = MakeBound();
    EXPECT_THROW(ctl->SaveVisibility(), Failure);
    EXPECT_THROW(ctl->RestoreVisibility(), Failure);
}

TEST_F(Layout, AnInnerHeightBeyondSixteenBitsIsReportedAtCreation) {
    // A surface taller than 65534 twips cannot hold half its height in 16 bits.
    class TallSite : public MemoryWidgetSite {
      public:
        std::shared_ptr<ControlSurface> CreateSurface(const std::string& name) override {
            class Tall : public ControlSurface {
              public:
                using ControlSurface::ControlSurface;
                // With no stored position, creation takes half of this, 35000, which is above the
                // 16-bit limit of 32767.
                float ScaleHeight() const override { return 70000; }
            };
            return std::make_shared<Tall>(name);
        }
    };
    ctlSymbolLibrary ctl(std::make_shared<TallSite>());
    const auto& records = CapturingErrorLog::Instance().records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].procedure, "GetSettings");
    EXPECT_EQ(records[0].number, FailureNumber::Overflow);
}

// A list whose arrange method fails, as a broken widget would.
class FailingArrangeSite : public MemoryWidgetSite {
  public:
    std::shared_ptr<ListView> CreateListView(const std::string& name) override {
        class List : public ListView {
          public:
            using ListView::ListView;
            void Arrange() override {
                throw Failure(FailureRecord{7777, "KLListView", "cannot arrange", "kl.hlp", 12});
            }
        };
        return std::make_shared<List>(name);
    }
};

TEST_F(Layout, AFailureInResizeIsLoggedUnderTheCreationLabel) {
    ctlSymbolLibrary ctl(std::make_shared<FailingArrangeSite>());
    ctl.SetApplicationObject(host);
    // Renewed after binding, so that the one expected record comes from the resize.
    auto& log = CapturingErrorLog::Fresh();
    ctl.ResizeLayout(200, 600);
    ASSERT_EQ(log.records.size(), 1u);
    const auto& r = log.records[0];
    // The failure's own source, KLListView, is replaced by the control's, while its number,
    // description and help details pass through.
    EXPECT_EQ(r.procedure, "UserControl_Initialize");
    EXPECT_EQ(r.source, "projSymbolLibrary.ctlSymbolLibrary");
    EXPECT_EQ(r.number, 7777);
    EXPECT_EQ(r.description, "cannot arrange");
    EXPECT_EQ(r.helpFile, "kl.hlp");
    EXPECT_EQ(r.helpContext, 12);
    EXPECT_EQ(StoredLong("Width"), std::nullopt);  // the width is not stored after the failure
}

TEST_F(Layout, ABarPositionBeyondThirtyTwoBitsIsReportedAtTeardown) {
    auto ctl = MakeBound();
    // A float can hold 3e9, but a 32-bit integer ends at 2147483647, so the conversion on saving
    // overflows.
    ctl->imgSeparator().SetTop(3e9f);
    auto& log = CapturingErrorLog::Fresh();
    ctl->UserControl_Terminate();
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].procedure, "SaveSettings");
    EXPECT_EQ(log.records[0].number, FailureNumber::Overflow);
    EXPECT_EQ(StoredText("Default Library"), "");  // the step before the failure stays done
}

}  // namespace
