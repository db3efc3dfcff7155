// The template conversion queries, answered from the template catalogue of
// an opened workspace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "ctlSymbolLibrary.h"

namespace {

// Missing and empty attributes are kept apart on purpose: B has an empty BasedOn and yields "",
// NoBase has none and yields the fallback. Of the two entries named Twice only the first is found.
// The spaces and the empty part in C's targets show that parts are compared untrimmed.
const char* kCatalogue = R"xml(<Templates>
  <Template Name="SimT" BasedOn="Sim" ConversionTargets="B;C"/>
  <Template Name="PfdT" BasedOn="PFD" ConversionTargets="B;C"/>
  <Template Name="B" BasedOn="" ConversionTargets="C;"/>
  <Template Name="C" BasedOn="Sim" ConversionTargets=" B ;;C "/>
  <Template Name="NoBase" ConversionTargets="C"/>
  <Template Name="NoTargets" BasedOn="PFD"/>
  <Template Name="Broken" BasedOn="PFD" ConversionTargets="C;Down;B"/>
  <Template Name="Down" BasedOn="PFD" ConversionTargets=""/>
  <Template Name="Pkg" BasedOn="PFD" ConversionTargets=""/>
  <Template Name="PkgNoPackage" BasedOn="PFD" ConversionTargets=""/>
  <Template Name="M" BasedOn="PFD" ConversionTargets="T"/>
  <Template Name="Twice" BasedOn="Sim" ConversionTargets="X"/>
  <Template Name="Twice" BasedOn="PFD" ConversionTargets="Y"/>
</Templates>)xml";

// The folder document of a template: one shown folder named after it.
std::string Folders(const std::string& name, const std::string& more = "") {
    // The only folder carries the template's name, so the text shown in the tree tells which
    // template's folders are current. The extra elements go beside SymbolLibrary, not inside it.
    return "<Folders><SymbolLibrary><F Name=\"" + name + "\" Path=\"" + name +
           "\" State=\"Shown\"/></SymbolLibrary>" + more + "</Folders>";
}

// An entry's paths are joined with ";". For F\* the R without a Path counts as empty, so P, "" and
// Q give "P;;Q". In F\exact.sym the empty path comes first and adds no separator, so the result is
// just "Q".
const char* kMaps = R"xml(
  <SymbolMap Target="T">
    <E Path="F\*"><R Path="P"/><R/><R Path="Q"/></E>
    <E Path="*"><R Path="Top"/></E>
    <E Path="F\exact.sym"><R Path=""/><R Path="Q"/></E>
    <E Path="G\none.sym"/>
    <E Path="G\nopath.sym"><R Name="x"/></E>
    <E Path="G\text.sym"><!-- first --><R Path="After comment"/></E>
  </SymbolMap>
  <SymbolMap Target="U">
    <E Path="F\x.sym"><R Path="U1"/></E>
  </SymbolMap>)xml";

// Serves a fixed catalogue and one folder document per template from a fake server. The server's
// recorded calls show when a query fetches something and when it answers from what the control
// already holds.
class TemplateQueries : public ::testing::Test {
  protected:
    // Only prepares answers and binds the host; the server receives no call until the workspace is
    // opened.
    void SetUp() override {
        // The process number keeps test processes running at the same time from sharing, and
        // deleting, one folder.
        root =
            std::filesystem::temp_directory_path() / ("qx-queries-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        server->workspace->symbolRoot = root.string();
        server->Answer("DwgAppStockpile::ListSymbols",
                       {DataServiceStatusSucceeded, "<Symbols/>", {}});
        server->Answer("DwgAppDiagram::ListDrawingTemplates",
                       {DataServiceStatusSucceeded, kCatalogue, {}});
        for (const char* name : {"SimT", "PfdT", "B", "C", "NoBase", "NoTargets", "Broken"})
            server->AnswerFolders(name, Folders(name));
        // The status says succeeded, yet the answer carries a failure, so the fetch of this
        // template throws number 4004.
        server->folderAnswers["Down"] =
            ServiceAnswer{DataServiceStatusSucceeded, "",
                          FailureRecord{4004, "QXDBPFDSvcs", "Server down", "", 0}};
        // Of two annotations the first one counts, so the expected package is ProcessPack.
        server->AnswerFolders(
            "Pkg",
            Folders("Pkg", R"(<Annotation Package="ProcessPack"/><Annotation Package="Second"/>)"));
        server->AnswerFolders("PkgNoPackage", Folders("PkgNoPackage", "<Annotation/>"));
        server->AnswerFolders("M", Folders("M", kMaps));
        host->environment->dbserver = Variant(server);
        ctl.SetApplicationObject(host);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot fail a test.
        std::filesystem::remove_all(root, ec);
    }

    // The control loads the catalogue in response to this event. The log is renewed afterwards, so
    // the tests see only what their own queries record.
    void OpenWorkspace() {
        server->eventSource->Fire(3);
        CapturingErrorLog::Fresh();
    }

    // How many times the folders of a template were fetched.
    size_t Fetches(const std::string& name) const {
        // A fetch is recognised by its method and by the template name among its argument steps.
        // The step is compared as a whole, so counting B does not pick up Broken.
        size_t n = 0;
        for (const auto& c : server->calls) {
            if (c->call.methodName != "DwgAppDiagram::GetDrawingTemplateFolders") continue;
            for (const auto& step : c->call.argumentSteps)
                if (step == "AddAttribute:Name=" + name) ++n;
        }
        return n;
    }

    // The folders the tree shows when rebuilt from the current template
    // folder element; empty when there is none.
    std::vector<std::string> CurrentFolders() {
        // The tree is rebuilt first because it may still show an earlier template. The root node
        // is left out, so no current folders gives an empty list.
        ctl.ReloadFolders();
        std::vector<std::string> texts;
        for (const auto& node : ctl.TreeView1().Nodes())
            if (node->Key() != "ROOT") texts.push_back(node->Text());
        return texts;
    }
    using Folder = std::vector<std::string>;

    std::filesystem::path root;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    ctlSymbolLibrary ctl;
};

// Without a catalogue the queries differ in how they give up: conversion targets throw, the base
// falls back to PFD, the map and package are empty, and the conversion check is false with its
// flag untouched. None of them contacts the server.
TEST_F(TemplateQueries, BeforeAnyWorkspaceOpens) {
    EXPECT_THROW(ctl.GetTemplateConversionTargets("SimT"), Failure);
    EXPECT_EQ(ctl.GetSymbolMap("M", "T", "F\\x", false), "");
    bool sim = false;
    EXPECT_FALSE(ctl.IsDiagramConversion("SimT", "B", sim));
    EXPECT_FALSE(sim);
    EXPECT_EQ(ctl.TemplateBasedOn("SimT"), "PFD");
    EXPECT_EQ(ctl.GetTemplatePackage("Pkg"), "");
    EXPECT_TRUE(server->calls.empty());
}

// The attribute text is returned whole, with its spaces and empty parts. An unknown name gives "",
// and so does simt, since names match by case.
TEST_F(TemplateQueries, ConversionTargetsAreTheAttributeTextAndEveryTargetIsFetched) {
    OpenWorkspace();
    EXPECT_EQ(ctl.GetTemplateConversionTargets("C"), " B ;;C ");
    EXPECT_EQ(ctl.GetTemplateConversionTargets("Nope"), "");
    EXPECT_EQ(ctl.GetTemplateConversionTargets("simt"), "");

    EXPECT_EQ(ctl.GetTemplateConversionTargets("SimT"), "B;C");
    EXPECT_EQ(Fetches("B"), 1u);
    // C was already a target in the first call of this test, and its count is still one: a fetched
    // template is kept and not requested again.
    EXPECT_EQ(Fetches("C"), 1u);
    // The last target checked owns the current template folders.
    EXPECT_EQ(CurrentFolders(), Folder{"C"});
    EXPECT_TRUE(ctl.IsFolderInTemplate("B", "B"));

    // A final ";" checks "" last, which leaves no current folders.
    EXPECT_EQ(ctl.GetTemplateConversionTargets("B"), "C;");
    EXPECT_EQ(CurrentFolders(), Folder{});
}

// A known template without the attribute throws, while an unknown template gives "". For
// "C;Down;B" the targets are checked from left to right: C is fetched, Down throws 4004 and B is
// never reached. The failure goes to the caller and is not logged.
TEST_F(TemplateQueries, ConversionTargetsFailToTheHost) {
    OpenWorkspace();
    EXPECT_THROW(ctl.GetTemplateConversionTargets("NoTargets"), Failure);
    try {
        ctl.GetTemplateConversionTargets("Broken");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), 4004);
    }
    // Targets before the failing one were fetched, those after it were not.
    EXPECT_EQ(Fetches("C"), 1u);
    EXPECT_EQ(Fetches("B"), 0u);
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

// An exact entry wins; otherwise the last part of the path is replaced by "*". F\x.sym finds F\*
// and gives "P;;Q", or "P" when a single result is wanted. F\G\x.sym tries F\G\* and stops there,
// without going on to F\*. Template and target names match by case, and a comment before the first
// R is skipped.
TEST_F(TemplateQueries, SymbolMapLooksUpThePathThenItsFolderOnly) {
    OpenWorkspace();
    struct Case {
        std::string tmpl, target, path;
        bool single;
        std::string result;
    } cases[] = {
        {"M", "T", "F\\x.sym", false, "P;;Q"},  {"M", "T", "F\\x.sym", true, "P"},
        {"M", "T", "F\\G\\x.sym", false, ""},    // one level up only
        {"M", "T", "x.sym", false, "Top"},       // no "\": the key ending in ")*"
        {"M", "T", "F\\exact.sym", false, "Q"},  // an empty first path: no separator
        {"M", "T", "F\\exact.sym", true, ""},   {"M", "T", "G\\none.sym", false, ""},
        {"M", "T", "G\\nopath.sym", false, ""}, {"M", "T", "G\\text.sym", true, "After comment"},
        {"M", "U", "F\\x.sym", false, "U1"},    {"M", "U", "F\\y.sym", false, ""},
        {"M", "t", "F\\x.sym", false, ""},      {"m", "T", "F\\x.sym", false, ""},
        {"Nope", "T", "F\\x.sym", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctl.GetSymbolMap(c.tmpl, c.target, c.path, c.single), c.result)
            << c.tmpl << " " << c.target << " " << c.path << " " << c.single;
    }
    // The maps were fetched once, with the template's first check.
    EXPECT_EQ(Fetches("M"), 1u);
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

// An unknown template gives "" but still replaces the current folders with none. Asking for a
// single result throws when the entry has no R or its first R has no Path, although the same
// entries give "" otherwise. A failed fetch reaches the caller.
TEST_F(TemplateQueries, SymbolMapChecksItsTemplateAndFailsToTheHost) {
    OpenWorkspace();
    EXPECT_EQ(ctl.GetSymbolMap("M", "T", "F\\x.sym", false), "P;;Q");
    EXPECT_EQ(CurrentFolders(), Folder{"M"});
    EXPECT_EQ(ctl.GetSymbolMap("Nope", "T", "F\\x.sym", false), "");
    EXPECT_EQ(CurrentFolders(), Folder{});

    EXPECT_THROW(ctl.GetSymbolMap("M", "T", "G\\none.sym", true), Failure);
    EXPECT_THROW(ctl.GetSymbolMap("M", "T", "G\\nopath.sym", true), Failure);
    EXPECT_THROW(ctl.GetSymbolMap("Down", "T", "F\\x.sym", false), Failure);
}

// The flag is passed in and out: it becomes true on a match with a Sim base and is otherwise left
// as it was. An empty target matches only an empty part, so it is found in "C;" and " B ;;C " but
// not in "B;C", nor where the attribute is missing.
TEST_F(TemplateQueries, DiagramConversionSetsTheSimFlagOnlyForSimTemplates) {
    OpenWorkspace();
    struct Case {
        std::string tmpl, target;
        bool simIn, result, simOut;
    } cases[] = {
        {"SimT", "C", false, true, true},
        {"SimT", "B", false, true, true},
        {"SimT", "c", false, false, false},
        {"SimT", "c", true, false, true},  // never cleared
        {"PfdT", "C", false, true, false},
        {"PfdT", "C", true, true, true},  // left as passed in
        {"B", "", false, true, false},    // "C;" has an empty last part
        {"SimT", "", false, false, false},
        {"C", "B", false, false, false},  // parts are not trimmed
        {"C", " B ", false, true, true},
        {"C", "", false, true, true},
        {"Twice", "X", false, true, true},  // the first of two equal names
        {"Twice", "Y", false, false, false},
        {"NoBase", "C", true, false, true},  // a missing BasedOn fails: false
        {"NoTargets", "", false, false, false},
        {"Nope", "C", true, false, true},
    };
    const size_t callsBefore = server->calls.size();
    for (const auto& c : cases) {
        // A fresh variable for each case, because the query may write to it.
        bool sim = c.simIn;
        EXPECT_EQ(ctl.IsDiagramConversion(c.tmpl, c.target, sim), c.result)
            << c.tmpl << " -> '" << c.target << "'";
        EXPECT_EQ(sim, c.simOut) << c.tmpl << " -> '" << c.target << "'";
    }
    EXPECT_EQ(server->calls.size(), callsBefore);  // reads the catalogue only
}

// An empty BasedOn is a valid answer and is returned as "". PFD is given only when the attribute
// or the template is missing, which includes names that differ in case and the empty name.
TEST_F(TemplateQueries, BasedOnFallsBackToPfd) {
    OpenWorkspace();
    struct Case {
        std::string tmpl, result;
    } cases[] = {
        {"SimT", "Sim"}, {"PfdT", "PFD"},   {"B", ""},        {"Nope", "PFD"},
        {"simt", "PFD"}, {"NoBase", "PFD"}, {"Twice", "Sim"}, {"", "PFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ctl.TemplateBasedOn(c.tmpl), c.result) << c.tmpl;
}

// The first query fetches the template and makes its folders current; the second is answered
// without another fetch. A failing fetch gives "" here and is not logged, whereas GetSymbolMap
// passes the same failure on.
TEST_F(TemplateQueries, PackageComesFromTheFetchedAnnotation) {
    OpenWorkspace();
    EXPECT_EQ(Fetches("Pkg"), 0u);
    EXPECT_EQ(ctl.GetTemplatePackage("Pkg"), "ProcessPack");
    EXPECT_EQ(Fetches("Pkg"), 1u);
    EXPECT_EQ(CurrentFolders(), Folder{"Pkg"});
    EXPECT_EQ(ctl.GetTemplatePackage("Pkg"), "ProcessPack");
    EXPECT_EQ(Fetches("Pkg"), 1u);

    EXPECT_EQ(ctl.GetTemplatePackage("SimT"), "");          // no Annotation
    EXPECT_EQ(ctl.GetTemplatePackage("PkgNoPackage"), "");  // Annotation without Package
    EXPECT_EQ(ctl.GetTemplatePackage("Down"), "");          // its fetch fails
    EXPECT_EQ(ctl.GetTemplatePackage("Nope"), "");
    EXPECT_TRUE(CapturingErrorLog::Instance().records.empty());
}

TEST_F(TemplateQueries, ReadOnlyQueriesLeaveTheCurrentFoldersAlone) {
    OpenWorkspace();
    // Makes C current first. The two queries then ask about SimT and B, so a change of the current
    // folders would show as another name or as an empty list.
    ASSERT_TRUE(ctl.CheckDrawingTemplate("C"));
    bool sim = false;
    ctl.IsDiagramConversion("SimT", "B", sim);
    ctl.TemplateBasedOn("B");
    EXPECT_EQ(CurrentFolders(), Folder{"C"});
}

}  // namespace
