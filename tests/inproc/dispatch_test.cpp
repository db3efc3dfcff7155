// The dispatch interface _ctlSymbolLibrary: every member by its dispatch id
// gives what the direct call gives, and bad calls get the standard answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "ScopedRegistry.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibraryDispatch.h"

namespace {

using D = ctlSymbolLibraryDispatch;

// The order of the templates matters, as the template list is expected to read PFD;Sim;SimB;Down.
// SimB is based on Sim, while Sim and PFD are based on themselves. The closing semicolon in Sim's
// targets is needed by the conversion test below.
const char* kCatalogue = R"xml(<Templates>
  <Template Name="PFD" BasedOn="PFD" ConversionTargets="Sim;SimB"/>
  <Template Name="Sim" BasedOn="Sim" ConversionTargets="PFD;"/>
  <Template Name="SimB" BasedOn="Sim" ConversionTargets="PFD"/>
  <Template Name="Down" BasedOn="PFD" ConversionTargets=""/>
</Templates>)xml";

// The entry for P1.sym has two substitutes, so a request for all of them gives S1 and S2 joined by
// a semicolon, and a request for a single one gives S1, the first. The package name is what
// GetTemplatePackage is expected to answer.
const char* kPfdFolders = R"xml(<Folders>
  <SymbolLibrary><F Name="Pumps" Path="Pumps\*" State="Shown"/></SymbolLibrary>
  <SymbolMap Target="Sim">
    <E Path="Pumps\P1.sym"><S Path="SimPumps\S1.sym"/><S Path="SimPumps\S2.sym"/></E>
  </SymbolMap>
  <Annotation Package="PFDPack"/>
</Folders>)xml";

// The map entry here names a folder with a star instead of one symbol. The step that asks for
// SimPumps\X.sym relies on this, since no entry names X.sym itself.
const char* kSimFolders = R"xml(<Folders>
  <SymbolLibrary><F Name="SimPumps" Path="SimPumps" State="Shown"/></SymbolLibrary>
  <SymbolMap Target="PFD"><E Path="SimPumps\*"><S Path="Pumps\P1.sym"/></E></SymbolMap>
</Folders>)xml";

// A host and a server with an open workspace, and a control made through
// its dispatch object, on a registry of its own.
struct World {
    // Declared first because the constructor takes the symbol root from its folder, and because
    // members are destroyed in reverse order, so the registry outlives the control and the fakes.
    ScopedRegistry registry;
    std::filesystem::path root;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    // Declared last, so this reference is let go before those to the host and the server.
    ComPtr<ctlSymbolLibraryDispatch> disp;

    // Sets up the folders, the canned answers and the link from host to server, but neither binds
    // the control nor opens the workspace. Tests do both themselves, so the state before each can
    // be checked too.
    World() {
        root = std::filesystem::path(registry.folder()) / "Symbols";
        std::filesystem::create_directories(root / "Pumps" / "A");
        std::filesystem::create_directories(root / "SimPumps");
        server->workspace->symbolRoot = root.string();
        server->Answer(
            "DwgAppStockpile::ListSymbols",
            {DataServiceStatusSucceeded, "<Symbols><Symbol Name=\"P1\"/></Symbols>", {}});
        server->Answer("DwgAppDiagram::ListDrawingTemplates",
                       {DataServiceStatusSucceeded, kCatalogue, {}});
        server->AnswerFolders("PFD", kPfdFolders);
        server->AnswerFolders("Sim", kSimFolders);
        // The status says succeeded, yet a failure record comes with the answer. The steps that
        // touch Down expect that record to surface as a failure with number 4004, whatever the
        // status says.
        server->folderAnswers["Down"] =
            ServiceAnswer{DataServiceStatusSucceeded, "",
                          FailureRecord{4004, "QXDBPFDSvcs", "Server down", "x.hlp", 7}};
        // The control is given just the host, so this is the link by which it can find the server.
        // It has to be in place before a test binds the host.
        host->environment->dbserver = Variant(server);
        disp = D::Create();
    }
    // The very control behind the dispatch object, so that a direct call and a dispatched one act
    // on the same state.
    ctlSymbolLibrary& ctl() { return disp->Control(); }
    // Fires the event after which the tests expect the workspace to be open. The tests bind the
    // host first, so that the control can be listening by then.
    void Open() { server->eventSource->Fire(3); }
};

// Turns an answer into text, because the two runs use separate worlds and their objects can't be
// compared by address. Texts are quoted, so the text true differs from the boolean true, and an
// empty text differs from an Empty variant.
std::string Describe(const Variant& v) {
    if (v.IsEmpty()) return "empty";
    if (auto* b = std::get_if<bool>(&v.value())) return *b ? "true" : "false";
    if (auto* s = std::get_if<std::string>(&v.value())) return "'" + *s + "'";
    if (v.IsObject()) {
        auto object = v.ToObject();
        // A document is described by its content, so two separate documents with equal XML count
        // as the same answer. The host is told by its type, and other objects just read as object.
        if (auto doc = std::dynamic_pointer_cast<XmlDocument>(object)) return "xml:" + doc->Xml();
        if (std::dynamic_pointer_cast<HostApplication>(object)) return "host";
        return "object";
    }
    return "value:" + v.ToString();
}

// Writes out the whole record, so a difference in any one field shows. Down's failure reads
// fail:4004:QXDBPFDSvcs:Server down:x.hlp:7.
std::string Describe(const FailureRecord& r) {
    return "fail:" + std::to_string(r.number) + ":" + r.source + ":" + r.description + ":" +
           r.helpFile + ":" + std::to_string(r.helpContext);
}

// One call of the sequence: the same member reached directly and by dispatch id.
struct Step {
    // The label also starts the step's line in the outcome, and the checks after the runs look
    // lines up by it. Renaming a label means changing those checks as well.
    std::string label;
    DISPID id;
    uint16_t flags;
    // Builds the arguments anew for each run from that run's own world, since the bind step has to
    // pass the host that belongs to it.
    std::function<std::vector<Variant>(World&)> args;
    // Makes the same call without the dispatch layer. It may use fixed values in place of the
    // arguments, which is how a step states what a conversion should give.
    std::function<Variant(World&, std::vector<Variant>&)> direct;
    // Changes the world just before the step, in both runs alike. Null means there is nothing to
    // prepare.
    std::function<void(World&)> before = nullptr;
};

std::vector<Variant> None(World&) { return {}; }

// An object as the dispatch interface hands it out: Empty for none.
template <class T>
Variant Obj(std::shared_ptr<T> object) {
    // A null pointer has to become Empty and not an object variant that holds null, or the direct
    // answer would not match the one expected from dispatch.
    return object ? Variant(std::move(object)) : Variant();
}
// The list is captured by value and copied out on each call, so a call that writes to its
// arguments leaves the shared step unchanged for the second run.
auto Args(std::vector<Variant> a) {
    return [a](World&) { return a; };
}

// Reads argument i as text. The index must be below the number of arguments that the step itself
// lists.
std::string S(const std::vector<Variant>& a, size_t i) { return a[i].ToString(); }

// The steps run in order on one world and build on each other: binding comes before opening,
// saving before restoring, and the pane is taken away near the end. A step moved or added in
// between can change the later answers. The list is built once and serves both runs.
const std::vector<Step>& Sequence() {
    static const std::vector<Step> steps = {
        {"ApplicationObject before binding", D::kDispidApplicationObject, DISPATCH_PROPERTYGET,
         None, [](World& w, auto&) { return Obj(w.ctl().ApplicationObject()); }},
        {"bind", D::kDispidApplicationObject, DISPATCH_PROPERTYPUTREF,
         [](World& w) { return std::vector<Variant>{Variant(w.host)}; },
         [](World& w, auto&) {
             // The steps that follow need this binding. Members without a value return an Empty
             // variant here, since dispatch is expected to clear its result for them.
             w.ctl().SetApplicationObject(w.host);
             return Variant();
         },
         nullptr},
        {"ApplicationObject", D::kDispidApplicationObject, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         None, [](World& w, auto&) { return Obj(w.ctl().ApplicationObject()); }},
        {"DrawingTemplateList closed", D::kDispidDrawingTemplateList, DISPATCH_PROPERTYGET, None,
         [](World& w, auto&) { return Variant(w.ctl().DrawingTemplateList()); }},
        {"SymbolLibraryList closed", D::kDispidSymbolLibraryList, DISPATCH_PROPERTYGET, None,
         [](World& w, auto&) { return Obj(w.ctl().SymbolLibraryList()); }},
        {"DrawingTemplateList", D::kDispidDrawingTemplateList, DISPATCH_PROPERTYGET, None,
         [](World& w, auto&) { return Variant(w.ctl().DrawingTemplateList()); },
         [](World& w) { w.Open(); }},
        {"SymbolLibraryList", D::kDispidSymbolLibraryList, DISPATCH_PROPERTYGET, None,
         [](World& w, auto&) { return Obj(w.ctl().SymbolLibraryList()); }},
        {"CheckDrawingTemplate Sim", D::kDispidCheckDrawingTemplate, DISPATCH_METHOD, Args({"Sim"}),
         [](World& w, auto& a) { return Variant(w.ctl().CheckDrawingTemplate(S(a, 0))); }},
        {"CheckDrawingTemplate pfd", D::kDispidCheckDrawingTemplate, DISPATCH_METHOD, Args({"pfd"}),
         [](World& w, auto& a) { return Variant(w.ctl().CheckDrawingTemplate(S(a, 0))); }},
        {"CheckDrawingTemplate Down fails", D::kDispidCheckDrawingTemplate, DISPATCH_METHOD,
         Args({"Down"}),
         [](World& w, auto& a) { return Variant(w.ctl().CheckDrawingTemplate(S(a, 0))); }},
        {"IsFolderInTemplate below a star", D::kDispidIsFolderInTemplate, DISPATCH_METHOD,
         Args({"Pumps\\A", "PFD"}),
         [](World& w, auto& a) { return Variant(w.ctl().IsFolderInTemplate(S(a, 0), S(a, 1))); }},
        {"IsFolderInTemplate other", D::kDispidIsFolderInTemplate, DISPATCH_METHOD,
         Args({"SimPumps\\A", "Sim"}),
         [](World& w, auto& a) { return Variant(w.ctl().IsFolderInTemplate(S(a, 0), S(a, 1))); }},
        {"DrawingTemplates", D::kDispidDrawingTemplates, DISPATCH_PROPERTYGET, None,
         [](World& w, auto&) { return Obj(w.ctl().DrawingTemplates()); }},
        {"GetTemplateConversionTargets", D::kDispidGetTemplateConversionTargets, DISPATCH_METHOD,
         Args({"PFD"}),
         [](World& w, auto& a) { return Variant(w.ctl().GetTemplateConversionTargets(S(a, 0))); }},
        {"GetSymbolMap all", D::kDispidGetSymbolMap, DISPATCH_METHOD,
         Args({"PFD", "Sim", "Pumps\\P1.sym", false}),
         [](World& w, auto& a) {
             // With false as the last argument the full list of substitutes is expected, S1 and S2
             // joined by a semicolon.
             return Variant(w.ctl().GetSymbolMap(S(a, 0), S(a, 1), S(a, 2), a[3].ToBool()));
         }},
        {"GetSymbolMap single from a number", D::kDispidGetSymbolMap, DISPATCH_METHOD,
         Args({"PFD", "Sim", "Pumps\\P1.sym", int16_t(-1)}),
         [](World& w, auto& a) {
             // The dispatched call passes the number -1 where a boolean is wanted, and the direct
             // one passes true. Equal answers show that the number was converted to true.
             return Variant(w.ctl().GetSymbolMap(S(a, 0), S(a, 1), S(a, 2), true));
         }},
        {"GetSymbolMap folder entry", D::kDispidGetSymbolMap, DISPATCH_METHOD,
         Args({"Sim", "PFD", "SimPumps\\X.sym", "True"}),
         [](World& w, auto& a) {
             // Here the text True stands in for the boolean, so the direct call again passes the
             // value that the conversion should give.
             return Variant(w.ctl().GetSymbolMap(S(a, 0), S(a, 1), S(a, 2), true));
         }},
        {"GetSymbolMap Down fails", D::kDispidGetSymbolMap, DISPATCH_METHOD,
         Args({"Down", "PFD", "x", false}),
         [](World& w, auto& a) {
             return Variant(w.ctl().GetSymbolMap(S(a, 0), S(a, 1), S(a, 2), false));
         }},
        {"LoadDrawingTemplates fails at Down", D::kDispidLoadDrawingTemplates, DISPATCH_METHOD,
         None,
         [](World& w, auto&) {
             // When this call throws, the return below is not reached and the failure becomes the
             // answer. No later check names this step, so it is held just to the agreement of the
             // two runs.
             w.ctl().LoadDrawingTemplates();
             return Variant();
         }},
        {"TemplateBasedOn", D::kDispidTemplateBasedOn, DISPATCH_METHOD, Args({"SimB"}),
         [](World& w, auto& a) { return Variant(w.ctl().TemplateBasedOn(S(a, 0))); }},
        {"TemplateBasedOn unknown", D::kDispidTemplateBasedOn, DISPATCH_METHOD, Args({"Nope"}),
         [](World& w, auto& a) { return Variant(w.ctl().TemplateBasedOn(S(a, 0))); }},
        {"GetTemplatePackage", D::kDispidGetTemplatePackage, DISPATCH_METHOD, Args({"PFD"}),
         [](World& w, auto& a) { return Variant(w.ctl().GetTemplatePackage(S(a, 0))); }},
        {"ResetTree Sim", D::kDispidResetTree, DISPATCH_METHOD, Args({"Sim"}),
         [](World& w, auto& a) {
             // What this leaves in the tree and the list is not part of the answer. It is compared
             // through the node and item lines gathered after the last step.
             w.ctl().ResetTree(S(a, 0));
             return Variant();
         }},
        {"ReloadFolders", D::kDispidReloadFolders, DISPATCH_METHOD, None,
         [](World& w, auto&) {
             w.ctl().ReloadFolders();
             return Variant();
         }},
        {"ResizeLayout rounds half to even", D::kDispidResizeLayout, DISPATCH_METHOD,
         Args({200.5, "300.5"}),
         [](World& w, auto&) {
             // The arguments are 200.5 and the text 300.5. Rounding half to even gives 200 and
             // 300, whereas rounding half up would give 201 and 301 and change the list's measures
             // recorded at the end.
             w.ctl().ResizeLayout(200, 300);
             return Variant();
         }},
        {"SaveVisibility", D::kDispidSaveVisibility, DISPATCH_METHOD, None,
         [](World& w, auto&) {
             w.ctl().SaveVisibility();
             return Variant();
         }},
        {"RestoreVisibility", D::kDispidRestoreVisibility, DISPATCH_METHOD, None,
         [](World& w, auto&) {
             // The hook hides the pane between saving and restoring, so the restore runs against a
             // state set after the save.
             w.ctl().RestoreVisibility();
             return Variant();
         },
         [](World& w) { w.host->panes->pane->visible = false; }},
        {"SaveVisibility without the pane fails", D::kDispidSaveVisibility, DISPATCH_METHOD, None,
         [](World& w, auto&) {
             // The hook removes the pane for the rest of the sequence, and the call is expected to
             // fail with number 91. Steps that need the pane must come before this one.
             w.ctl().SaveVisibility();
             return Variant();
         },
         [](World& w) { w.host->panes->pane = nullptr; }},
        {"RestoreVisibility without the pane fails", D::kDispidRestoreVisibility, DISPATCH_METHOD,
         None,
         [](World& w, auto&) {
             // Has no hook of its own and relies on the pane removed by the step before.
             w.ctl().RestoreVisibility();
             return Variant();
         }},
        {"unbind with Empty", D::kDispidApplicationObject, DISPATCH_PROPERTYPUTREF,
         Args({Variant()}),
         [](World& w, auto&) {
             // An Empty variant assigned by reference stands for no object, so the direct
             // counterpart passes a null pointer. The subscriber count of 0 expected at the end
             // depends on this step.
             w.ctl().SetApplicationObject(nullptr);
             return Variant();
         }},
        {"ApplicationObject after unbinding", D::kDispidApplicationObject, DISPATCH_PROPERTYGET,
         None, [](World& w, auto&) { return Obj(w.ctl().ApplicationObject()); }},
    };
    return steps;
}

// What one run of the sequence gave: an answer per step, then the effects
// that the host, the server, the widgets and the error log saw.
std::vector<std::string> RunSequence(bool byDispatch) {
    // Starts a new log for each run, so that the records read at the end don't include those of
    // the run before.
    CapturingErrorLog::Fresh();
    std::vector<std::string> outcome;
    {
        // The world lives in a block of its own, so it is gone before the log is read and anything
        // logged while it is torn down is counted too.
        World w;
        for (const auto& step : Sequence()) {
            // The hook has to run before the arguments are built, since both work on the same
            // world and the arguments may depend on it.
            if (step.before) step.before(w);
            std::vector<Variant> args = step.args(w);
            std::string answer;
            if (byDispatch) {
                // A marker value. If Invoke left the result alone, the answer would read
                // 'untouched' and differ from the direct run, where a member without a value reads
                // empty.
                Variant result("untouched");
                ExcepInfo info;
                HRESULT hr = w.disp->Invoke(step.id, step.flags, args, &result, &info);
                // A failure of the member itself is rebuilt from the exception info and described
                // just as the catch branch below does it, so both runs give the same text.
                if (hr == DISP_E_EXCEPTION)
                    answer = Describe(FailureRecordOf(info));
                else if (hr != S_OK)
                    answer = "hr:" + std::to_string(hr);
                else
                    answer = Describe(result);
            } else {
                try {
                    answer = Describe(step.direct(w, args));
                } catch (const Failure& f) {
                    // Catches Failure alone, the counterpart of DISP_E_EXCEPTION. An exception of
                    // another type leaves the function and fails the test.
                    answer = Describe(f.record());
                }
            }
            outcome.push_back(step.label + " -> " + answer);
        }
        // Equal answers could still hide different side effects, so what the steps left behind is
        // added to the outcome, starting with the tree.
        for (const auto& node : w.ctl().TreeView1().Nodes())
            outcome.push_back("node " + node->Key() + " " + node->Text());
        for (const auto& item : w.ctl().KLListView1().Items())
            outcome.push_back("item " + item->Key());
        outcome.push_back("list at " + std::to_string(w.ctl().Picture1().Top()) + "," +
                          std::to_string(w.ctl().Picture1().Height()) + "," +
                          std::to_string(w.ctl().Picture1().Width()));
        // The calls are listed in the order the server got them, so an extra, missing or reordered
        // request in one run shows as well.
        for (const auto& c : w.server->calls) outcome.push_back("call " + c->call.methodName);
        for (const auto& f : w.host->symbolFolders) outcome.push_back("folder " + f);
        // Read after the unbind step and while the world still exists. A count above 0 would mean
        // that a subscription outlived the binding.
        outcome.push_back("subscribers " +
                          std::to_string(w.server->eventSource->SubscriberCount()));
    }
    for (const auto& r : CapturingErrorLog::Instance().records)
        outcome.push_back("log " + r.procedure + " " + std::to_string(r.number));
    return outcome;
}

// Runs the sequence twice, each time in a new world, and compares line by line. Equality alone
// would also hold if both runs failed in the same way, so some lines are then checked against
// fixed texts.
TEST(DispatchInterface, EveryMemberByIdAnswersAsTheDirectCall) {
    const auto direct = RunSequence(false);
    const auto dispatched = RunSequence(true);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(direct.size(), dispatched.size());
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(dispatched[i], direct[i]);

    // The run means something: answers, failures and objects came through.
    auto has = [&](const std::string& line) {
        // Looks for a whole line, so label and answer must both match exactly.
        return std::find(dispatched.begin(), dispatched.end(), line) != dispatched.end();
    };
    EXPECT_TRUE(has("ApplicationObject before binding -> empty"));
    EXPECT_TRUE(has("ApplicationObject -> host"));
    EXPECT_TRUE(has("DrawingTemplateList -> 'PFD;Sim;SimB;Down'"));
    EXPECT_TRUE(has("CheckDrawingTemplate Sim -> true"));
    // The catalogue has PFD in capitals, so this pins that template names are matched with regard
    // to case.
    EXPECT_TRUE(has("CheckDrawingTemplate pfd -> false"));
    EXPECT_TRUE(
        has("CheckDrawingTemplate Down fails -> fail:4004:QXDBPFDSvcs:Server down:x.hlp:7"));
    EXPECT_TRUE(has("GetSymbolMap all -> 'SimPumps\\S1.sym;SimPumps\\S2.sym'"));
    EXPECT_TRUE(has("GetSymbolMap single from a number -> 'SimPumps\\S1.sym'"));
    // A template missing from the catalogue is answered with PFD and not with a failure.
    EXPECT_TRUE(has("TemplateBasedOn unknown -> 'PFD'"));
    EXPECT_TRUE(has("GetTemplatePackage -> 'PFDPack'"));
    EXPECT_TRUE(has("ApplicationObject after unbinding -> empty"));
    EXPECT_TRUE(has("subscribers 0"));
    // Just the start of the line is compared, up to the error number. Source and description are
    // left open here and are covered by the comparison of the two runs.
    const std::string noPane = "SaveVisibility without the pane fails -> fail:91:";
    EXPECT_TRUE(std::any_of(dispatched.begin(), dispatched.end(),
                            [&](const std::string& l) { return l.rfind(noPane, 0) == 0; }));
    EXPECT_TRUE(std::any_of(dispatched.begin(), dispatched.end(), [](const std::string& l) {
        return l.rfind("SymbolLibraryList -> xml:", 0) == 0;
    }));
}

// The sequence compares objects by their text, so a copy would pass there. Here the pointers
// themselves are compared, and a property that handed out a new object on each read would fail.
TEST(DispatchInterface, ObjectPropertiesHandOutTheControlsOwnObjects) {
    World w;
    std::vector<Variant> args{Variant(w.host)};
    // Binds through dispatch without a result or exception info, which also shows that a
    // successful assignment accepts null for both.
    ASSERT_EQ(w.disp->Invoke(D::kDispidApplicationObject, DISPATCH_PROPERTYPUTREF, args, nullptr,
                             nullptr),
              S_OK);
    // Has to come before the table below, which asks the control for its documents as it is built.
    w.Open();
    struct Case {
        DISPID id;
        std::shared_ptr<AutomationObject> expected;
    } cases[] = {
        {D::kDispidApplicationObject, w.host},
        {D::kDispidSymbolLibraryList, w.ctl().SymbolLibraryList()},
        {D::kDispidDrawingTemplates, w.ctl().DrawingTemplates()},
    };
    for (const auto& c : cases) {
        // Guards against a hollow success, in which both sides are null and compare as equal.
        ASSERT_TRUE(c.expected);
        std::vector<Variant> none;
        Variant result;
        ASSERT_EQ(w.disp->Invoke(c.id, DISPATCH_PROPERTYGET, none, &result, nullptr), S_OK);
        EXPECT_EQ(result.ToObject(), c.expected) << std::hex << c.id;
    }
}

// The third parameter goes in and comes back out, so its slot in the argument list is checked
// after the call. For Sim to PFD it goes in as false and comes back true. For PFD to Sim a true
// stays true, so the member may set the flag but does not clear it.
TEST(DispatchInterface, SimConversionComesBackThroughItsReference) {
    World w;
    w.ctl().SetApplicationObject(w.host);
    w.Open();
    struct Case {
        const char* sTemplate;
        const char* sTarget;
        // Given in several forms, as a boolean, a number or a text, since dispatch has to convert
        // it before the member can take it by reference.
        Variant bSimConversion;
        bool answer;
        bool after;
    } cases[] = {
        {"Sim", "PFD", false, true, true},     // based on Sim: set
        {"Sim", "", int16_t(0), true, true},   // the empty last target counts
        {"PFD", "Sim", false, true, false},    // based on PFD: left alone
        {"PFD", "Sim", true, true, true},      // ... even when passed in as true
        {"Sim", "pfd", false, false, false},   // exact case
        {"Nope", "PFD", "True", false, true},  // unknown template: unchanged
    };
    for (const auto& c : cases) {
        std::vector<Variant> args{c.sTemplate, c.sTarget, c.bSimConversion};
        Variant result;
        ASSERT_EQ(
            w.disp->Invoke(D::kDispidIsDiagramConversion, DISPATCH_METHOD, args, &result, nullptr),
            S_OK);
        // The direct call starts from the same value after conversion, so both calls have the same
        // input.
        bool direct = c.bSimConversion.ToBool();
        bool directAnswer = w.ctl().IsDiagramConversion(c.sTemplate, c.sTarget, direct);
        EXPECT_EQ(result, Variant(directAnswer)) << c.sTemplate << "->" << c.sTarget;
        // Compared with a boolean variant. The text True for the unknown template is thus expected
        // back as the boolean true, although the member left the flag alone.
        EXPECT_EQ(args[2], Variant(direct)) << c.sTemplate << "->" << c.sTarget;
        // Checks against the table as well, as agreement with the direct call would not reveal an
        // error that both share.
        EXPECT_EQ(result, Variant(c.answer)) << c.sTemplate << "->" << c.sTarget;
        EXPECT_EQ(args[2], Variant(c.after)) << c.sTemplate << "->" << c.sTarget;
        // The other parameters are by reference too, but never written.
        EXPECT_EQ(args[0], Variant(c.sTemplate));
    }
}

TEST(DispatchInterface, AMemberFailureArrivesAsItsFailureRecord) {
    World w;
    w.ctl().SetApplicationObject(w.host);
    // Without the pane SaveVisibility fails, which gives this test its failure. It stays removed,
    // so the three calls below fail in the same way.
    w.host->panes->pane = nullptr;
    std::vector<Variant> none;
    Variant result("untouched");
    ExcepInfo info;
    ASSERT_EQ(w.disp->Invoke(D::kDispidSaveVisibility, DISPATCH_METHOD, none, &result, &info),
              DISP_E_EXCEPTION);
    FailureRecord expected;
    try {
        w.ctl().SaveVisibility();
        FAIL() << "SaveVisibility without its pane must fail";
    } catch (const Failure& f) {
        // The expected record comes from the direct call and not from fixed texts, so the test
        // holds dispatch to passing the record on, whatever its wording.
        expected = f.record();
    }
    EXPECT_EQ(info.number, expected.number);
    EXPECT_EQ(info.source, expected.source);
    EXPECT_EQ(info.description, expected.description);
    // The code is 0x800A0000 with the error number in its low bits. For number 91, which is 0x5B,
    // that makes 0x800A005B.
    EXPECT_EQ(info.scode, QX_MAKE_HRESULT(0x800A0000u | static_cast<uint32_t>(expected.number)));
    // The result held a marker before the call, so this shows that it is cleared even when the
    // member fails.
    EXPECT_TRUE(result.IsEmpty());
    // Without room for the record the answer is still the failure.
    EXPECT_EQ(w.disp->Invoke(D::kDispidSaveVisibility, DISPATCH_METHOD, none, nullptr, nullptr),
              DISP_E_EXCEPTION);
}

// Each row must be refused with its own code before the member runs. The rows cover unknown ids,
// the wrong kind of access, the wrong number of arguments, and arguments that can't be converted.
TEST(DispatchInterface, BadCallsGetTheStandardAnswers) {
    World w;
    // An object of the wrong kind, used where a text is wanted and where the host is wanted.
    auto xml = XmlDocument::Create();
    struct Case {
        const char* what;
        DISPID id;
        uint16_t flags;
        std::vector<Variant> args;
        HRESULT expected;
        // Index of the argument at fault, counted from 0 in declaration order: a bad width gives
        // 0, a bad height 1. The value 99 means that the call must leave the caller's variable as
        // it was, because no single argument is to blame.
        uint32_t argErr;
    } cases[] = {
        {"unknown id", 0x60030099, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"id 0", 0, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"method read as property",
         D::kDispidReloadFolders,
         DISPATCH_PROPERTYGET,
         {},
         DISP_E_MEMBERNOTFOUND,
         99},
        {"method assigned",
         D::kDispidResetTree,
         DISPATCH_PROPERTYPUT,
         {"PFD"},
         DISP_E_MEMBERNOTFOUND,
         99},
        {"property called as method",
         D::kDispidDrawingTemplateList,
         DISPATCH_METHOD,
         {},
         DISP_E_MEMBERNOTFOUND,
         99},
        {"read-only property assigned",
         D::kDispidDrawingTemplateList,
         DISPATCH_PROPERTYPUT,
         {"x"},
         DISP_E_MEMBERNOTFOUND,
         99},
        {"object property assigned by value",
         D::kDispidApplicationObject,
         DISPATCH_PROPERTYPUT,
         {Variant()},
         DISP_E_MEMBERNOTFOUND,
         99},
        {"no kind", D::kDispidReloadFolders, 0, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"unknown kind bits", D::kDispidReloadFolders, 0x11, {}, E_INVALIDARG, 99},
        {"too few", D::kDispidResizeLayout, DISPATCH_METHOD, {1}, DISP_E_BADPARAMCOUNT, 99},
        {"too many", D::kDispidReloadFolders, DISPATCH_METHOD, {1}, DISP_E_BADPARAMCOUNT, 99},
        {"read with an argument",
         D::kDispidDrawingTemplates,
         DISPATCH_PROPERTYGET,
         {1},
         DISP_E_BADPARAMCOUNT,
         99},
        {"assigned two values",
         D::kDispidApplicationObject,
         DISPATCH_PROPERTYPUTREF,
         {Variant(), Variant()},
         DISP_E_BADPARAMCOUNT,
         99},
        {"text for a number",
         D::kDispidResizeLayout,
         DISPATCH_METHOD,
         {"wide", 10},
         DISP_E_TYPEMISMATCH,
         0},
        {"null for a number",
         D::kDispidResizeLayout,
         DISPATCH_METHOD,
         {10, Null{}},
         DISP_E_TYPEMISMATCH,
         1},
        {"number out of range",
         D::kDispidResizeLayout,
         DISPATCH_METHOD,
         {10, 1e12},
         DISP_E_OVERFLOW,
         1},
        {"missing argument",
         D::kDispidCheckDrawingTemplate,
         DISPATCH_METHOD,
         {Missing{}},
         DISP_E_PARAMNOTOPTIONAL,
         0},
        {"object for a text",
         D::kDispidCheckDrawingTemplate,
         DISPATCH_METHOD,
         {Variant(xml)},
         DISP_E_TYPEMISMATCH,
         0},
        {"text for a boolean",
         D::kDispidGetSymbolMap,
         DISPATCH_METHOD,
         {"a", "b", "c", "maybe"},
         DISP_E_TYPEMISMATCH,
         3},
        {"text for the host",
         D::kDispidApplicationObject,
         DISPATCH_PROPERTYPUTREF,
         {"host"},
         DISP_E_TYPEMISMATCH,
         0},
        {"another object for the host",
         D::kDispidApplicationObject,
         DISPATCH_PROPERTYPUTREF,
         {Variant(xml)},
         DISP_E_TYPEMISMATCH,
         0},
    };
    // The rows are not const, because Invoke takes the arguments by a reference it may write
    // through.
    for (auto& c : cases) {
        Variant result("untouched");
        // Set again for each row, or an index reported for an earlier row would be mistaken for
        // this one's.
        uint32_t argErr = 99;
        ExcepInfo info;
        EXPECT_EQ(w.disp->Invoke(c.id, c.flags, c.args, &result, &info, &argErr), c.expected)
            << c.what;
        EXPECT_EQ(argErr, c.argErr) << c.what;
        EXPECT_TRUE(result.IsEmpty()) << c.what;
    }
    // None of them reached the control.
    EXPECT_EQ(w.ctl().ApplicationObject(), nullptr);
    EXPECT_TRUE(w.server->calls.empty());
}

TEST(DispatchInterface, NamesResolveWithoutRegardToCase) {
    auto disp = D::Create();
    // Every member of the table, in declaration order, with its exact id.
    const std::pair<const char*, DISPID> members[] = {
        {"SaveVisibility", 0x60030004},
        {"RestoreVisibility", 0x60030005},
        {"ApplicationObject", 0x68030003},
        {"SymbolLibraryList", 0x68030002},
        {"DrawingTemplates", 0x68030001},
        {"DrawingTemplateList", 0x68030000},
        {"ResizeLayout", 0x60030016},
        {"ResetTree", 0x6003001E},
        {"ReloadFolders", 0x6003001F},
        {"CheckDrawingTemplate", 0x60030028},
        {"IsFolderInTemplate", 0x6003002C},
        {"LoadDrawingTemplates", 0x6003002D},
        {"GetTemplateConversionTargets", 0x6003002E},
        {"GetSymbolMap", 0x60030030},
        {"IsDiagramConversion", 0x60030031},
        {"TemplateBasedOn", 0x60030032},
        {"GetTemplatePackage", 0x60030033},
    };
    const auto& table = D::Interface().members;
    // A member added to the table without a row here fails at this point, and the check keeps the
    // index below within both lists.
    ASSERT_EQ(table.size(), std::size(members));
    for (size_t i = 0; i < table.size(); ++i) {
        // Names and ids are compared by position, so the order of the table is pinned too. Callers
        // may have an id built in, so changing one would break them.
        EXPECT_EQ(table[i].name, members[i].first);
        EXPECT_EQ(table[i].dispid, members[i].second) << members[i].first;
        std::string upper = members[i].first;
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::vector<DISPID> ids;
        EXPECT_EQ(disp->GetIDsOfNames({upper}, ids), S_OK);
        EXPECT_EQ(ids, std::vector<DISPID>{members[i].second}) << upper;
    }
    std::vector<DISPID> ids;
    // The first name is the member and the others are its parameters, whose ids are their
    // positions. bSimConversion is the third, so it gets 2, and sTemplate gets 0, whatever order
    // they are asked in.
    EXPECT_EQ(disp->GetIDsOfNames({"isdiagramconversion", "BSIMCONVERSION", "sTemplate"}, ids),
              S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{0x60030031, 2, 0}));
    // An unknown name fails the call, but the names that were found still get their ids. The list
    // held three ids before and holds two now, so it is replaced and not added to.
    EXPECT_EQ(disp->GetIDsOfNames({"GetSymbolMap", "nope"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, (std::vector<DISPID>{0x60030030, DISPID_UNKNOWN}));
    EXPECT_EQ(disp->GetIDsOfNames({"Refresh"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, std::vector<DISPID>{DISPID_UNKNOWN});

    EXPECT_EQ(D::Interface().iid, "{DBE7570A-AD97-42C4-9D17-F5520BD7421D}");
    EXPECT_EQ(D::EventInterface().iid, "{9A8A7835-6603-4CF9-859B-9C71C79C75E9}");
    EXPECT_EQ(D::EventInterface().name, "__ctlSymbolLibrary");
    // The event interface has an id and a name but declares no events.
    EXPECT_TRUE(D::EventInterface().members.empty());
}

// The control's own interface id is given in small letters here and in capitals in the test above,
// so ids have to be matched without regard to case.
TEST(DispatchInterface, InterfacesAnswerForTheirIdsOnly) {
    auto disp = D::Create();
    for (const char* iid :
         {IID_IUnknown, IID_IDispatch, "{dbe7570a-ad97-42c4-9d17-f5520bd7421d}"}) {
        void* out = nullptr;
        EXPECT_EQ(disp->QueryInterface(iid, &out), S_OK) << iid;
        // The pointer must be the object's IDispatch part. Converted from another base it could
        // have a different address, and the cast back below would then be wrong.
        EXPECT_EQ(out, static_cast<IDispatch*>(disp.get())) << iid;
        // A successful QueryInterface adds a reference that the caller owns, so it is released
        // here. Without this the object would outlive the test.
        static_cast<IDispatch*>(out)->Release();
    }
    // Starts as a non-null address, so the check in the loop can tell that a refusal sets it to
    // null.
    void* out = &out;
    // The id of the event interface is refused as well: the control names it as the source of its
    // events but doesn't implement it.
    for (const char* iid : {IID_IClassFactory, "{9A8A7835-6603-4CF9-859B-9C71C79C75E9}", "", "x"}) {
        EXPECT_EQ(disp->QueryInterface(iid, &out), E_NOINTERFACE) << iid;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(disp->QueryInterface(nullptr, &out), E_NOINTERFACE);
    // With nowhere to put the answer the call gives E_POINTER, even though the interface asked for
    // is supported.
    EXPECT_EQ(disp->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

}  // namespace
