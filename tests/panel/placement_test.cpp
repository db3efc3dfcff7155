// Placing a symbol from the list, and the list's view-mode menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "FakeDrawing.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "SystemInfo.h"
#include "ctlSymbolLibrary.h"
#include "frmPopUp.h"

namespace {

// A host that writes its commands into the drawings' journal, so that the
// order of disposal and command can be read, and can refuse a command.
class JournalHost : public FakeHost {
  public:
    // The call is journalled before the refusal check, so a refused command still shows up in the
    // journal as attempted. The throw comes before the base class records the command, so after a
    // refusal the host's commands list is unchanged.
    void RunCommand(const std::string& command) override {
        if (journal) journal->push_back("RunCommand");
        if (failRunCommand) throw Failure(*failRunCommand);
        FakeHost::RunCommand(command);
    }
    // Shared with the scratch drawings once SetUp has run, which puts drawing steps and commands
    // in one sequence. Until then it is null, hence the check in RunCommand.
    Journal journal;
    // Stays in force for each call while it holds a value, so a test that sets it must reset it
    // before it expects commands to go through.
    std::optional<FailureRecord> failRunCommand;
};

// These strings serve as list item keys, as file names for the drawing fakes and as the tail of
// the expected command. The space in the first one shows that the path goes into the command
// unchanged.
const std::string kPump = "/ws/Symbols\\Pumps\\Pump A.sym";
const std::string kValve = "/ws/Symbols\\Valves\\Gate.sym";
const std::string kPipe = "/ws/Symbols\\Lines\\Pipe.sym";

// Binds the control to a fake host with three symbols in its list and no workspace opened.
// Placement is driven through the list's mouse event alone, and its effects are read from the
// host, the journal, the focus count and the log.
class Placement : public ::testing::Test {
  protected:
    // The host gets its server, drawings and active drawing before it is bound to the control. The
    // log is renewed last, so that a test counts only what happens after the binding.
    void SetUp() override {
        host->environment->dbserver = Variant(server);
        host->drawings = drawings;
        host->journal = drawings->journal;
        // The active drawing reports to a family with its own journal. Any step done on it instead
        // of on the scratch drawing would therefore show up there and be missing from the scratch
        // journal.
        host->activeDrawing = std::make_shared<FakeDrawing>(activeFamily->journal, *activeFamily);
        ctl.SetApplicationObject(host);
        list().AddItem(kPump, "Pump A");
        list().AddItem(kValve, "Gate");
        list().AddItem(kPipe, "Pipe");
        drawings->kinds = {{kPump, 1}, {kValve, 2}, {kPipe, 3}};
        log = &CapturingErrorLog::Fresh();
    }

    ListView& list() { return ctl.KLListView1(); }
    // Adds to the selection without clearing it, which the test with two selected items depends
    // on. The key must be one that SetUp added, because the lookup result is used unchecked.
    void Select(const std::string& key) { list().FindItem(key)->SetSelected(true); }
    // Raises the list's mouse-up event with no shift state. Button 2 opens the view-mode menu; the
    // other buttons used here place the selected symbol.
    void Release(int16_t button, float x = 300, float y = 200) { list().mouseUp(button, 0, x, y); }

    std::shared_ptr<MemoryWidgetSite> site = std::make_shared<MemoryWidgetSite>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<JournalHost> host = std::make_shared<JournalHost>();
    std::shared_ptr<FakeDrawings> drawings = std::make_shared<FakeDrawings>();
    std::shared_ptr<FakeDrawings> activeFamily = std::make_shared<FakeDrawings>();
    // Must stay below drawings, since members are built in declaration order and this one takes
    // that pointer. The same holds for the control and its site.
    FakeSymbolBehaviourRegistration behaviourClass{drawings};
    ctlSymbolLibrary ctl{site};
    CapturingErrorLog* log = nullptr;
};

// Only kind 3 selects the connector command; 0, 4 and the negative kind fall to drag and drop like
// 1 and 2. Buttons 0, 1, 3 and 4 act alike. The text is the command name, one quote and the key,
// with no closing quote: kind 1 gives QX380DragDrop.PlaceSymbol"/ws/Symbols\Pumps\Pump A.sym.
TEST_F(Placement, CommandTextFollowsTheBehaviourKind) {
    struct Case {
        int16_t button;
        int32_t kind;
        std::string command;
    } cases[] = {
        {1, 3, "QX380Connector.ctlCreateConnector\"" + kPump},
        {1, 0, "QX380DragDrop.PlaceSymbol\"" + kPump},
        {1, 1, "QX380DragDrop.PlaceSymbol\"" + kPump},
        {4, 2, "QX380DragDrop.PlaceSymbol\"" + kPump},
        {0, 4, "QX380DragDrop.PlaceSymbol\"" + kPump},
        {3, -3, "QX380DragDrop.PlaceSymbol\"" + kPump},
        {4, 3, "QX380Connector.ctlCreateConnector\"" + kPump},
    };
    Select(kPump);
    for (const auto& c : cases) {
        // A new behaviour is made on each release, so a changed kind takes effect without touching
        // the item or its selection.
        drawings->kinds[kPump] = c.kind;
        host->commands.clear();
        Release(c.button);
        EXPECT_EQ(host->commands, std::vector<std::string>{c.command})
            << "button " << c.button << " kind " << c.kind;
    }
    EXPECT_TRUE(log->records.empty());
    // Each successful placement moves the focus to the list once, giving seven for the seven
    // cases.
    EXPECT_EQ(list().FocusCount(), std::size(cases));
}

// The whole journal is compared, so an extra or reordered step fails the test. The scratch drawing
// closes before the kind is read, which means the behaviour has to outlive its drawing, and it is
// released only after the command has run.
TEST_F(Placement, ScratchDrawingIsMadeAndDisposedBeforeTheCommand) {
    Select(kPipe);
    Release(1);
    const std::vector<std::string> expected = {
        "Drawings.Add(Missing,Missing,false)",
        "Prepare",
        "Sheets.Add(tmp)",
        "AddFromFile(1," + kPipe + ",0,0)",
        "SymbolBehaviour created",
        "SetSymbol(" + kPipe + ")",
        "Close(false)",
        "BehaviourKind",
        "RunCommand",
        "Behaviour released",
    };
    EXPECT_EQ(*drawings->journal, expected);
    ASSERT_EQ(drawings->created.size(), 1u);
    EXPECT_EQ(drawings->created[0]->closeCalls, std::vector<bool>{false});
    EXPECT_EQ(drawings->OpenCount(), 0u);
    // The active drawing itself is left alone.
    EXPECT_TRUE(activeFamily->journal->empty());
    EXPECT_EQ(host->commands,
              std::vector<std::string>{"QX380Connector.ctlCreateConnector\"" + kPipe});
    EXPECT_EQ(list().FocusCount(), 1u);
}

// The list holds Pump, Valve, Pipe in that order. With Pipe and Valve selected, list order
// decides, so Valve wins although Pipe was selected first, and one scratch drawing shows that the
// other item is not processed at all.
TEST_F(Placement, OnlyTheFirstSelectedItemIsPlacedWhereverThePointerIs) {
    Select(kPipe);
    Select(kValve);  // selected later, but earlier in the list
    Release(1, 0, 0);
    EXPECT_EQ(host->commands, std::vector<std::string>{"QX380DragDrop.PlaceSymbol\"" + kValve});
    EXPECT_EQ(drawings->created.size(), 1u);
}

TEST_F(Placement, NothingHappensWithoutActiveDrawingOrSelection) {
    // The focus count is part of the check: a release that stops this early leaves the focus
    // alone, whereas a symbol that fails to load still moves it.
    auto nothingHappened = [&](const char* what) {
        EXPECT_TRUE(host->commands.empty()) << what;
        EXPECT_TRUE(drawings->journal->empty()) << what;
        EXPECT_EQ(list().FocusCount(), 0u) << what;
        EXPECT_TRUE(log->records.empty()) << what;
    };
    auto active = host->activeDrawing;
    host->activeDrawing.reset();
    Select(kPump);
    Release(1);
    nothingHappened("no active drawing");

    // The active drawing is put back so that the missing selection is the only thing left to stop
    // the placement.
    host->activeDrawing = active;
    list().FindItem(kPump)->SetSelected(false);
    Release(1);
    nothingHappened("no selection");
}

// Every step after the scratch drawing exists may fail; the drawing never
// stays open, the failure is logged with its help, and no command goes out.
TEST_F(Placement, UnplaceableSymbolIsLoggedAndItsScratchDrawingDisposed) {
    // The fields run number, source, description, help file, help context. The log record holds
    // the same five values but with the number after the help context, so the two lists cannot be
    // copied position by position.
    const FailureRecord failure{1001, "HostSymbols", "Not a symbol file", "zor2d.chm", 4711};
    enum Step { Prepare, SheetAdd, Place, NoBehaviourClass };
    struct Case {
        const char* what;
        Step step;
        int32_t number;
    } cases[] = {
        {"prepare", Prepare, 1001},
        {"adding the sheet", SheetAdd, 1001},
        {"placing the file", Place, 1001},
        {"no SymbolBehaviour class", NoBehaviourClass, FailureNumber::CannotCreateComponent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new family for each case keeps the created drawings, close calls and failure settings
        // of earlier cases out of the counts below.
        auto family = std::make_shared<FakeDrawings>();
        host->drawings = family;
        // Ties the behaviour class to this case's family for one pass of the loop. The last case
        // removes the class instead, so creation fails only after the sheet and the file have been
        // added without trouble.
        std::optional<FakeSymbolBehaviourRegistration> registration;
        if (c.step != NoBehaviourClass)
            registration.emplace(family);
        else
            ComponentTable::Unregister(CLSID_SymbolBehaviour);
        if (c.step == Prepare) family->failPrepare = failure;
        if (c.step == SheetAdd) family->failSheetAdd = failure;
        if (c.step == Place) family->failPlacing[kValve] = failure;
        log->records.clear();
        list().FindItem(kValve)->SetSelected(true);
        // The focus count is never reset between cases, so each one is measured against its own
        // starting value.
        const size_t focusBefore = list().FocusCount();

        Release(1);

        ASSERT_EQ(family->created.size(), 1u);
        EXPECT_EQ(family->created[0]->closeCalls, std::vector<bool>{false});
        EXPECT_EQ(family->OpenCount(), 0u);
        EXPECT_TRUE(host->commands.empty());
        EXPECT_EQ(list().FocusCount(), focusBefore + 1);
        ASSERT_EQ(log->records.size(), 1u);
        const ErrorLogRecord& r = log->records[0];
        EXPECT_EQ(r.procedure, "ctlSymbolLibrary::GetSymbolBehaviour");
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.style, 48);
        EXPECT_EQ(r.extra1, 0);
        EXPECT_EQ(r.extra2, 0);
        // With the class missing, the failure arises outside the fakes and only its number is
        // compared. In the other cases all five fields must arrive in the log unaltered, help file
        // and context included.
        if (c.number == 1001) {
            EXPECT_EQ(r, (ErrorLogRecord{"HostSymbols", "Not a symbol file", "zor2d.chm", 4711,
                                         1001, "ctlSymbolLibrary::GetSymbolBehaviour", 48, 0, 0}));
        }
    }
}

// A failed creation and a failed disposal are both logged under GetSymbolBehaviour, but only the
// first prevents the command, since no behaviour exists yet at that point.
TEST_F(Placement, FailingDrawingCollectionOrDisposal) {
    const FailureRecord failure{2002, "zor2d", "Out of drawings", "zor2d.chm", 12};
    // Creating the scratch drawing fails: nothing to dispose of, nothing sent.
    drawings->failAdd = failure;
    Select(kPump);
    Release(1);
    EXPECT_TRUE(drawings->created.empty());
    EXPECT_TRUE(host->commands.empty());
    EXPECT_EQ(list().FocusCount(), 1u);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0], (ErrorLogRecord{"zor2d", "Out of drawings", "zor2d.chm", 12, 2002,
                                               "ctlSymbolLibrary::GetSymbolBehaviour", 48, 0, 0}));

    // Disposal fails after the behaviour was made: it is logged, not retried,
    // and the behaviour still places the symbol.
    drawings->failAdd.reset();
    drawings->failClose = failure;
    // Emptied so that the count of closes covers the second release alone. Pump is still selected
    // from the first half, and the commands list is still empty because that half sent nothing.
    drawings->journal->clear();
    log->records.clear();
    Release(1);
    EXPECT_EQ(std::count(drawings->journal->begin(), drawings->journal->end(), "Close(false)"), 1);
    EXPECT_EQ(host->commands, std::vector<std::string>{"QX380DragDrop.PlaceSymbol\"" + kPump});
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].procedure, "ctlSymbolLibrary::GetSymbolBehaviour");
}

// Once GetSymbolBehaviour has returned, a failure ends up in the mouse handler's own record.
// Setting the focus comes after the command, so it is skipped here, unlike when the symbol itself
// cannot be loaded.
TEST_F(Placement, FailureAfterTheBehaviourIsLoggedByTheHandlerWithoutFocus) {
    const FailureRecord failure{3003, "SymbolBehaviour", "Kind unknown", "behaviour.chm", 99};
    struct Case {
        const char* what;
        bool failKind, failCommand, unbound;
        int32_t number;
        std::string source, description;
    } cases[] = {
        {"reading the kind", true, false, false, 3003, "SymbolBehaviour", "Kind unknown"},
        {"running the command", false, true, false, 3003, "SymbolBehaviour", "Kind unknown"},
        {"no host bound", false, false, true, FailureNumber::ObjectNotSet, "QX380SymbolLibrary",
         RuntimeDescription(FailureNumber::ObjectNotSet)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Select(kPump);
        if (c.failKind) drawings->failKind[kPump] = failure;
        if (c.failCommand) host->failRunCommand = failure;
        // The binding is not restored afterwards, so this case has to remain the last. The log is
        // emptied after the unbinding, which leaves only the record made by the release.
        if (c.unbound) ctl.SetApplicationObject(nullptr);
        log->records.clear();
        const size_t focusBefore = list().FocusCount();
        const size_t commandsBefore = host->commands.size();

        Release(1);

        EXPECT_EQ(list().FocusCount(), focusBefore);
        EXPECT_EQ(host->commands.size(), commandsBefore);
        ASSERT_EQ(log->records.size(), 1u);
        // The direct form: the failure's own source, no help file or context.
        EXPECT_EQ(log->records[0],
                  (ErrorLogRecord{c.source, c.description, "", 0, c.number,
                                  "ctlSymbolLibrary::KLListView1_MouseUp", 48, 0, 0}));
        EXPECT_EQ(drawings->OpenCount(), 0u);
        // The injected failures would otherwise persist and make the next case fail for the wrong
        // reason.
        drawings->failKind.clear();
        host->failRunCommand.reset();
    }
}

// Mode 0 marks the large icons, mode 2 the small ones, and other values mark neither. Without a
// choice 0 and 2 are kept, while an unmarked mode such as 1 or -7 becomes 0. A choice overrides
// the old mode: from 1, choosing entry 1 gives 2.
TEST_F(Placement, RightButtonSwitchesTheViewMode) {
    struct Case {
        int32_t mode;
        std::optional<size_t> choice;  // 0 "Large Icons", 1 "Small Icons"
        bool largeChecked, smallChecked;
        int32_t after;
    } cases[] = {
        {0, std::nullopt, true, false, 0},   {0, 0, true, false, 0},  {0, 1, true, false, 2},
        {2, std::nullopt, false, true, 2},   {2, 0, false, true, 0},  {2, 1, false, true, 2},
        {1, std::nullopt, false, false, 0},  {1, 1, false, false, 2}, {1, 0, false, false, 0},
        {-7, std::nullopt, false, false, 0}, {3, 1, false, false, 2},
    };
    Select(kPump);  // a selection and an active drawing do not make it place
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " choice " +
                     (c.choice ? std::to_string(*c.choice) : "none"));
        list().SetViewMode(c.mode);
        const size_t shownBefore = site->Menu()->ShownMenus().size();
        // An empty choice stands for a menu closed without picking an entry.
        site->Menu()->SetNextChoice(c.choice);

        Release(2);

        ASSERT_EQ(site->Menu()->ShownMenus().size(), shownBefore + 1);
        const auto& shown = site->Menu()->ShownMenus().back();
        EXPECT_EQ(shown.title, "Configuration");
        ASSERT_EQ(shown.entries.size(), 2u);
        EXPECT_EQ(shown.entries[0].caption, "Large Icons");
        EXPECT_EQ(shown.entries[1].caption, "Small Icons");
        // The marks are those shown when the menu opened, not those after the choice: mode 0 with
        // entry 1 chosen still shows the large icons marked, although the mode ends as 2.
        EXPECT_EQ(shown.entries[0].checked, c.largeChecked);
        EXPECT_EQ(shown.entries[1].checked, c.smallChecked);
        EXPECT_EQ(list().ViewMode(), c.after);
    }
    EXPECT_TRUE(host->commands.empty());
    EXPECT_TRUE(drawings->journal->empty());
    EXPECT_EQ(list().FocusCount(), 0u);
    EXPECT_TRUE(log->records.empty());
}

// Placing without a host logs ObjectNotSet, so the right button has to be handled before anything
// asks for the host.
TEST_F(Placement, RightButtonNeedsNoHost) {
    ctl.SetApplicationObject(nullptr);
    log->records.clear();
    list().SetViewMode(0);
    site->Menu()->SetNextChoice(1);
    Release(2);
    EXPECT_EQ(list().ViewMode(), 2);
    EXPECT_TRUE(log->records.empty());
}

TEST(PopUpForm, LoadClearsTheMarksAndClicksMoveThem) {
    SystemInfo::SetSystemDefaultLCID(1041);  // the character set pass meets menus without fonts
    frmPopUp form;
    // Set back straight after the construction, so that the locale reaches neither the later
    // checks nor other tests.
    SystemInfo::SetSystemDefaultLCID(0);
    EXPECT_EQ(form.mnuConfig().Caption(), "Configuration");
    ASSERT_EQ(form.mnuConfig().Items().size(), 2u);
    // Addresses are compared because the accessors must return the very items in the menu; marks
    // set on copies would never be displayed.
    EXPECT_EQ(form.mnuConfig().Items()[0].get(), &form.mnuLargeIcon());
    EXPECT_EQ(form.mnuConfig().Items()[1].get(), &form.mnuSmallIcon());
    EXPECT_FALSE(form.mnuLargeIcon().Checked());
    EXPECT_FALSE(form.mnuSmallIcon().Checked());

    form.mnuSmallIcon_Click();
    EXPECT_TRUE(form.mnuSmallIcon().Checked());
    EXPECT_FALSE(form.mnuLargeIcon().Checked());
    form.mnuLargeIcon_Click();
    EXPECT_TRUE(form.mnuLargeIcon().Checked());
    EXPECT_FALSE(form.mnuSmallIcon().Checked());

    // The large icon mark is still set from the click above, so both are now on, a state the click
    // handlers do not produce. Loading must clear both.
    form.mnuSmallIcon().SetChecked(true);
    form.Form_Load();
    EXPECT_FALSE(form.mnuLargeIcon().Checked());
    EXPECT_FALSE(form.mnuSmallIcon().Checked());
}

}  // namespace
