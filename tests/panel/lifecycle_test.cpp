// Creation, display, binding to a host and its workspace events, teardown.
#include <gtest/gtest.h>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "ScopedRegistry.h"
#include "SystemInfo.h"
#include "WorkspaceEvent.h"
#include "ctlSymbolLibrary.h"

namespace {

// Follows a control from creation through binding, rebinding and teardown, then tests the event
// subscriber by itself. Binding takes the server from the host's environment and subscribes to its
// event source. The fake source hands out numbered cookies and logs the calls it gets, so their
// order can be compared as text. Binding none, binding another host or ending the control gives
// the subscription back, and failures on these paths become records in the capturing log. The
// struct here supplies a host with its server already in place.
struct Bound {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Bound() { host->environment->dbserver = Variant(server); }
};

TEST(ControlLifecycle, CreationPlacesTheBarAndBindsTheImages) {
    CapturingErrorLog::Fresh();
    // Must come before the control, since a stored bar position would be used in place of half the
    // height, 4560.
    ScopedRegistry empty;
    ctlSymbolLibrary ctl;
    // Without a stored position the bar goes to half the inner height.
    EXPECT_FLOAT_EQ(ctl.imgSeparator().Top(), 9120.0f / 2.0f);
    EXPECT_FLOAT_EQ(ctl.imgSeparator().Left(), 6);
    EXPECT_FLOAT_EQ(ctl.imgSeparator().Height(), 60);
    EXPECT_FLOAT_EQ(ctl.imgSeparator().Width(), 3645 - 12);
    // The pointers are compared because the tree must use the control's own image list, not a copy
    // of it.
    EXPECT_EQ(ctl.TreeView1().GetImageList().get(), &ctl.ImageList1());
    EXPECT_TRUE(ctl.ImageList1().HasImage("FolderClosed"));
    EXPECT_TRUE(ctl.ImageList1().HasImage("FolderOpen"));
    EXPECT_EQ(ctl.ApplicationObject(), nullptr);
    EXPECT_EQ(ctl.SymbolLibraryList(), nullptr);
    EXPECT_EQ(ctl.DrawingTemplates(), nullptr);
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

// Both cases end with the 0x80 bit clear, but the way there depends on the start: 0xB7 goes
// straight to 0x37, while 0x37 goes to 0xB7 and back.
TEST(ControlLifecycle, ShowWritesTheTooltipStyleOnceOrTwice) {
    struct Case {
        int32_t before;
        std::vector<int32_t> writes;
    } cases[] = {
        {0x37 | 0x80, {0x37}},        // tooltips off: one write, bit cleared
        {0x37, {0x37 | 0x80, 0x37}},  // tooltips on: set, then cleared
    };
    for (const auto& c : cases) {
        ctlSymbolLibrary ctl;
        ctl.TreeView1().SetWindowStyle(c.before);
        // Style writes made before Show are left out of the comparison.
        size_t already = ctl.TreeView1().StyleWrites().size();
        ctl.UserControl_Show();
        std::vector<int32_t> writes(ctl.TreeView1().StyleWrites().begin() + already,
                                    ctl.TreeView1().StyleWrites().end());
        EXPECT_EQ(writes, c.writes) << std::hex << c.before;
        EXPECT_EQ(ctl.TreeView1().WindowStyle() & 0x80, 0);
    }
}

TEST(ControlLifecycle, CharsetIsFixedOnlyOnJapaneseSystems) {
    for (int32_t lcid : {1033, 1041}) {
        // Set before the control exists, because the fonts get their charset during creation. 1033
        // is US English and leaves 0; 1041 is Japanese and gives 128.
        SystemInfo::SetSystemDefaultLCID(lcid);
        ctlSymbolLibrary ctl;
        int32_t expected = lcid == 1041 ? 128 : 0;
        EXPECT_EQ(ctl.TreeView1().Font()->Charset(), expected);
        EXPECT_EQ(ctl.Picture1().Font()->Charset(), expected);
        EXPECT_EQ(ctl.KLListView1().Font()->Charset(), expected);
    }
    // The locale outlives this test, so leaving 1041 behind would change the fonts of controls
    // created later.
    SystemInfo::SetSystemDefaultLCID(0);
}

TEST(ControlBinding, BindingSubscribesOnceAndUnbindingKeepsTheServer) {
    CapturingErrorLog::Fresh();
    Bound b;
    ctlSymbolLibrary ctl;
    ctl.SetApplicationObject(nullptr);  // nothing bound yet: quiet
    EXPECT_TRUE(b.server->eventSource->log.empty());

    ctl.SetApplicationObject(b.host);
    EXPECT_EQ(ctl.ApplicationObject(), b.host);
    EXPECT_EQ(b.server->eventSource->SubscriberCount(), 1u);

    // Even for the same host the old subscription is given up before a new one is made: the cookie
    // goes from 7 to 8 and the count stays at 1.
    ctl.SetApplicationObject(b.host);  // same host again: moves the subscription
    EXPECT_EQ(b.server->eventSource->log,
              (std::vector<std::string>{"Subscribe->7", "Unsubscribe(7)", "Subscribe->8"}));
    EXPECT_EQ(b.server->eventSource->SubscriberCount(), 1u);

    ctl.SetApplicationObject(nullptr);
    EXPECT_EQ(ctl.ApplicationObject(), nullptr);
    EXPECT_EQ(b.server->eventSource->SubscriberCount(), 0u);
    EXPECT_EQ(b.server->eventSource->log.back(), "Unsubscribe(8)");
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

TEST(ControlBinding, RebindingMovesTheSubscriptionToTheNewServer) {
    Bound first, second;
    // A separate cookie range shows whose cookie is whose: the first server must get its own 7
    // back, not 40.
    second.server->eventSource->nextCookie = 40;
    ctlSymbolLibrary ctl;
    ctl.SetApplicationObject(first.host);
    ctl.SetApplicationObject(second.host);
    EXPECT_EQ(first.server->eventSource->log,
              (std::vector<std::string>{"Subscribe->7", "Unsubscribe(7)"}));
    EXPECT_EQ(second.server->eventSource->log, (std::vector<std::string>{"Subscribe->40"}));
}

TEST(ControlBinding, HostWithoutDbserverIsReportedAndKept) {
    auto& log = CapturingErrorLog::Fresh();
    auto host = std::make_shared<FakeHost>();  // environment without "Dbserver"
    ctlSymbolLibrary ctl;
    ctl.SetApplicationObject(host);
    // The failed lookup neither throws nor undoes the binding; the host stays and one record is
    // written.
    EXPECT_EQ(ctl.ApplicationObject(), host);
    ASSERT_EQ(log.records.size(), 1u);
    const auto& r = log.records[0];
    EXPECT_EQ(r.source, "projSymbolLibrary.ctlSymbolLibrary");
    EXPECT_EQ(r.procedure, "Set ApplicationObject");
    EXPECT_EQ(r.number, FailureNumber::NotSupported);
    EXPECT_EQ(r.style, 48);
    EXPECT_EQ(r.extra1, 0);
    EXPECT_EQ(r.extra2, 0);
}

TEST(ControlBinding, DbserverThatIsNoServerIsATypeMismatch) {
    auto& log = CapturingErrorLog::Fresh();
    auto host = std::make_shared<FakeHost>();
    // A value is present this time, so it is its type that fails, under another number than a
    // missing Dbserver.
    host->environment->dbserver = Variant("not a server");
    ctlSymbolLibrary ctl;
    ctl.SetApplicationObject(host);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].number, FailureNumber::TypeMismatch);
}

TEST(ControlBinding, FailingContextLeavesTheServerButNoSubscription) {
    auto& log = CapturingErrorLog::Fresh();
    Bound b;
    // The server is found but cannot give its context, so the binding ends without a subscription.
    b.server->contextFailure = FailureRecord{1234, "FakeServer", "no context", "srv.hlp", 77};
    ctlSymbolLibrary ctl;
    ctl.SetApplicationObject(b.host);
    EXPECT_EQ(b.server->eventSource->SubscriberCount(), 0u);
    ASSERT_EQ(log.records.size(), 1u);
    // The control's own source replaces the failure's; help file and context pass through.
    EXPECT_EQ(log.records[0].source, "projSymbolLibrary.ctlSymbolLibrary");
    EXPECT_EQ(log.records[0].description, "no context");
    EXPECT_EQ(log.records[0].helpFile, "srv.hlp");
    EXPECT_EQ(log.records[0].helpContext, 77);
    EXPECT_EQ(log.records[0].number, 1234);
}

TEST(ControlLifecycle, TeardownUnsubscribesOnceAndDropsTheHost) {
    Bound b;
    {
        ctlSymbolLibrary ctl;
        ctl.SetApplicationObject(b.host);
        ctl.UserControl_Terminate();
        EXPECT_EQ(ctl.ApplicationObject(), nullptr);
        ctl.UserControl_Terminate();  // a second notification does nothing
    }                                 // nor does the destructor
    EXPECT_EQ(b.server->eventSource->log,
              (std::vector<std::string>{"Subscribe->7", "Unsubscribe(7)"}));
    // The one owner left is b.host, so the control has released its own reference.
    EXPECT_EQ(b.host.use_count(), 1);
}

// Without a notification the destructor must do the unsubscribing, or the source would keep a
// subscriber for a control that is gone.
TEST(ControlLifecycle, DestructionWithoutTeardownStillUnsubscribes) {
    Bound b;
    {
        ctlSymbolLibrary ctl;
        ctl.SetApplicationObject(b.host);
    }
    EXPECT_EQ(b.server->eventSource->SubscriberCount(), 0u);
}

TEST(ErrorReporting, TwoControlsLogThroughOneErrorLog) {
    auto first = ErrorLogService::Get();
    ctlSymbolLibrary a, b;
    EXPECT_EQ(ErrorLogService::Get(), first);
    // Both controls exist before this call, so they must report to the log that is current when
    // the failure happens. The host has no Dbserver, which gives one record per binding.
    auto& log = CapturingErrorLog::Fresh();
    auto host = std::make_shared<FakeHost>();
    a.SetApplicationObject(host);
    b.SetApplicationObject(host);
    EXPECT_EQ(log.records.size(), 2u);
}

// ---- The subscriber on its own -------------------------------------------

struct Counter {
    int configure = 0, close = 0, open = 0;
};

// The callbacks keep a reference to n, so the Counter must outlive the subscriber; the tests
// declare it first.
std::shared_ptr<WorkspaceEvent> CountingSubscriber(Counter& n) {
    auto events = std::make_shared<WorkspaceEvent>();
    events->OnWorkSpaceConfigure = [&n] { ++n.configure; };
    events->OnWorkSpaceClose = [&n] { ++n.close; };
    events->OnWorkSpaceOpen = [&n] { ++n.open; };
    return events;
}

TEST(WorkspaceEvent, MapsEventCodesToNamedEvents) {
    Counter n;
    auto events = CountingSubscriber(n);
    // Seven codes give four events: 3 comes twice and opens twice, 1 and 2 account for one
    // configure and one close, and 0, 4 and -1 are ignored.
    for (int32_t code : {0, 4, -1, 1, 2, 3, 3}) {
        int32_t type = code;
        Variant args;
        events->OnEvent(type, args);
    }
    EXPECT_EQ(n.configure, 1);
    EXPECT_EQ(n.close, 1);
    EXPECT_EQ(n.open, 2);
}

TEST(WorkspaceEvent, AssigningNoneWhenNotSubscribedCallsNothing) {
    auto source = std::make_shared<FakeEventSource>();
    auto events = std::make_shared<WorkspaceEvent>();
    // Assigning none is also how a subscriber unsubscribes, so it must be accepted when there is
    // nothing to give back.
    events->SetWorkSpaceEvents(nullptr);
    EXPECT_FALSE(events->IsSubscribed());
    EXPECT_TRUE(source->log.empty());
}

TEST(WorkspaceEvent, FailedSubscribeIsLoggedAndLeavesItUnsubscribed) {
    auto& log = CapturingErrorLog::Fresh();
    auto source = std::make_shared<FakeEventSource>();
    source->failSubscribe = true;
    auto events = std::make_shared<WorkspaceEvent>();
    events->SetWorkSpaceEvents(source);
    EXPECT_FALSE(events->IsSubscribed());
    // The cookie is -1 while there is no subscription.
    EXPECT_EQ(events->Cookie(), -1);
    ASSERT_EQ(log.records.size(), 1u);
    // The subscriber passes on the failure's own source and leaves the procedure empty, whereas
    // the control puts its own name there.
    EXPECT_EQ(log.records[0].source, "FakeEventSource");
    EXPECT_EQ(log.records[0].procedure, "");
    EXPECT_EQ(log.records[0].helpFile, "");
    EXPECT_EQ(log.records[0].helpContext, 0);

    events->SetWorkSpaceEvents(nullptr);  // not subscribed: no Unsubscribe
    EXPECT_EQ(source->log, (std::vector<std::string>{"Subscribe failed"}));
}

TEST(WorkspaceEvent, FailedUnsubscribeIsLoggedAndForgetsTheSource) {
    auto& log = CapturingErrorLog::Fresh();
    auto source = std::make_shared<FakeEventSource>();
    auto events = std::make_shared<WorkspaceEvent>();
    events->SetWorkSpaceEvents(source);
    // Switched on after subscribing, so that just the unsubscribe fails. The subscriber must still
    // forget the source, or it would go on claiming a subscription after none was assigned.
    source->failUnsubscribe = true;
    events->SetWorkSpaceEvents(nullptr);
    EXPECT_FALSE(events->IsSubscribed());
    EXPECT_EQ(log.records.size(), 1u);
}

TEST(WorkspaceEvent, EventsArriveThroughTheSourceWhileSubscribed) {
    Counter n;
    auto source = std::make_shared<FakeEventSource>();
    auto events = CountingSubscriber(n);
    events->SetWorkSpaceEvents(source);
    source->Fire(3);
    events->SetWorkSpaceEvents(nullptr);
    // Fired after unsubscribing, so the count must stay at 1.
    source->Fire(3);
    EXPECT_EQ(n.open, 1);
}

}  // namespace
