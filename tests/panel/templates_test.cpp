// The drawing template catalogue: loading the names, checking a template
// with its folders fetched and merged once, folder membership and symbol maps.
#include <gtest/gtest.h>

#include "PanelFixture.h"

namespace {

using Strings = std::vector<std::string>;
const char* const kFolders = "DwgAppDiagram::GetDrawingTemplateFolders";
const char* const kList = "DwgAppDiagram::ListDrawingTemplates";

struct TemplateFixture : PanelFixture {
    // The number of folder fetches made for one template.
    size_t FetchesOf(const std::string& name) const {
        // Only executed calls count, and the whole argument step has to match, so a template whose
        // name merely begins with the wanted name is not counted.
        size_t n = 0;
        for (auto& c : server->calls)
            if (c->call.executed && c->call.methodName == kFolders)
                for (auto& step : c->call.argumentSteps)
                    if (step == "AddAttribute:Name=" + name) ++n;
        return n;
    }
};

TEST(TemplateCatalogue, ListsTheNamesInCatalogueOrder) {
    struct Case {
        Strings names;
        const char* list;
    } cases[] = {
        {{"PFD", "Sim"}, "PFD;Sim"},
        {{"Sim", "PFD", "Utility"}, "Sim;PFD;Utility"},
        {{}, ""},
    };
    // Each case opens a fresh control, so no names are carried over from the case before. The list
    // joins the names with semicolons and is empty for a catalogue without templates.
    for (const auto& c : cases) {
        TemplateFixture f;
        f.AnswerTemplates(c.names);
        f.Open();
        EXPECT_EQ(f.ctl->DrawingTemplateList(), c.list);
    }
    // Other children of the document element are no templates.
    TemplateFixture f;
    f.server->Answer(kList,
                     {3, "<T><Other Name=\"X\"/><!-- c --><Template Name=\"PFD\"/></T>", {}});
    f.Open();
    EXPECT_EQ(f.ctl->DrawingTemplateList(), "PFD");
}

// The catalogue lists PFD first, yet Sim is fetched first: the order of the fetches is fixed by
// the open and does not follow the catalogue.
TEST(TemplateCatalogue, OpenFetchesSimThenPfdWithTheTemplateArgument) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD", "Sim"});
    f.Open();
    std::vector<std::shared_ptr<FakeDataServiceCall>> fetches;
    for (auto& c : f.server->calls)
        if (c->call.methodName == kFolders) fetches.push_back(c);
    // The count is asserted because the checks below index both fetches.
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0]->call.argumentSteps,
              (Strings{"BeginArguments", "BeginElement:Template", "AddAttribute:Name=Sim",
                       "EndElement:Template"}));
    // Step 2 is the attribute, after BeginArguments and BeginElement.
    EXPECT_EQ(fetches[1]->call.argumentSteps[2], "AddAttribute:Name=PFD");
    for (auto& c : fetches) {
        EXPECT_EQ(c->call.serviceName, "QXDBPFDSvcs.Main");
        EXPECT_EQ(c->call.options, 0);
        EXPECT_EQ(c->call.executeFlag, 0);
    }
}

TEST(CheckDrawingTemplate, ExactNamesOnly) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD"});
    f.server->AnswerFolders("PFD", PanelFixture::Library(PanelFixture::Leaf("A", "A")));
    f.Open();
    // Counted after the open, whose own fetches are already in the list. A name that matches no
    // template must be turned down without any call to the server.
    size_t calls = f.server->calls.size();
    EXPECT_FALSE(f.ctl->CheckDrawingTemplate("pfd"));
    EXPECT_FALSE(f.ctl->CheckDrawingTemplate("PFD "));
    EXPECT_FALSE(f.ctl->CheckDrawingTemplate(""));
    EXPECT_EQ(f.server->calls.size(), calls);
    // No current folder element is left: a reload shows no tree.
    f.ctl->ReloadFolders();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
}

TEST(CheckDrawingTemplate, FolderAnswerIsFetchedOnceAndMergedIntoTheCatalogue) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD"});
    // The answer mixes what is merged with what is not: the attribute of the root, the comment and
    // the text inside F must be gone from the catalogue, while both child elements of the root are
    // kept.
    f.server->AnswerFolders(
        "PFD",
        "<R Ignored=\"1\"><!-- dropped --><SymbolLibrary Kind=\"k\" Order=\"2\">"
        "<F Name=\"A\" State=\"Shown\" Path=\"A\">text</F></SymbolLibrary>"
        "<Annotation Package=\"P\"/></R>");
    f.Open();
    // The open has already fetched PFD. The two checks below find its SymbolLibrary in the
    // catalogue, so the count stays at 1.
    ASSERT_EQ(f.FetchesOf("PFD"), 1u);
    EXPECT_TRUE(f.ctl->CheckDrawingTemplate("PFD"));
    EXPECT_TRUE(f.ctl->CheckDrawingTemplate("PFD"));
    EXPECT_EQ(f.FetchesOf("PFD"), 1u);
    // Only elements and their attributes, in order, are copied; the copy is
    // part of the catalogue the host sees.
    EXPECT_EQ(f.ctl->DrawingTemplates()->DocumentElement().Xml(),
              "<DrawingTemplates><Template Name=\"PFD\"><SymbolLibrary Kind=\"k\" Order=\"2\">"
              "<F Name=\"A\" State=\"Shown\" Path=\"A\"/></SymbolLibrary>"
              "<Annotation Package=\"P\"/></Template></DrawingTemplates>");
    f.ctl->ReloadFolders();
    // The root's key is ROOT. Numbering starts at 101 for the first folder, followed by a colon
    // and the folder's Path.
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:A"}));
}

TEST(CheckDrawingTemplate, EmptyFolderAnswerIsAskedForAgainOnEveryCheck) {
    // These are no text at all, text that does not parse, a root without children, and a root
    // whose child is no SymbolLibrary. None leaves a SymbolLibrary behind, which is what would
    // stop the next fetch.
    for (const char* answer : {"", "not xml", "<R/>", "<R><Other/></R>"}) {
        TemplateFixture f;
        f.AnswerTemplates({"PFD"});
        f.server->AnswerFolders("PFD", answer);
        f.Open();
        // The check answers whether the name is in the catalogue, so it is true even when no
        // folders came back.
        EXPECT_TRUE(f.ctl->CheckDrawingTemplate("PFD")) << answer;
        // One fetch comes from the open and one from the check above.
        EXPECT_EQ(f.FetchesOf("PFD"), 2u) << answer;
        EXPECT_EQ(f.Tree().NodeCount(), 0u) << answer;
        EXPECT_FALSE(f.ctl->IsFolderInTemplate("A", "PFD"));
    }
}

TEST(CheckDrawingTemplate, FirstOfTwoTemplatesWithTheSameNameIsUsed) {
    TemplateFixture f;
    // Only the second template carries a SymbolLibrary. Since the name leads to the first one, a
    // fetch is still needed and its answer is merged there, so the tree shows "First" and not
    // "Second".
    f.server->Answer(kList, {3,
                             "<T><Template Name=\"PFD\" No=\"1\"/><Template Name=\"PFD\" No=\"2\">"
                             "<SymbolLibrary><F Name=\"Second\" State=\"Shown\" Path=\"S\"/>"
                             "</SymbolLibrary></Template></T>",
                             {}});
    f.server->AnswerFolders("PFD", PanelFixture::Library(PanelFixture::Leaf("First", "F")));
    f.Open();
    EXPECT_EQ(f.NodeTexts(), (Strings{"PFD", "First"}));
    // Index 0 is the template with No 1, which had no children before the fetch.
    auto first = f.ctl->DrawingTemplates()->DocumentElement().ChildElements("Template")[0];
    EXPECT_FALSE(first.FirstChildElement("SymbolLibrary").IsNull());
}

TEST(CheckDrawingTemplate, SymbolLibraryInTheCatalogueNeedsNoFetch) {
    TemplateFixture f;
    f.server->Answer(kList, {3,
                             "<T><Template Name=\"PFD\"><SymbolLibrary>"
                             "<F Name=\"Here\" State=\"Shown\" Path=\"H\"/></SymbolLibrary>"
                             "</Template></T>",
                             {}});
    f.Open();
    // A SymbolLibrary that came with the catalogue counts as already fetched, and the tree is
    // built from it directly.
    EXPECT_EQ(f.FetchesOf("PFD"), 0u);
    EXPECT_EQ(f.NodeTexts(), (Strings{"PFD", "Here"}));
    // No fetch, so no keys: the membership test knows only fetched templates.
    EXPECT_FALSE(f.ctl->IsFolderInTemplate("H", "PFD"));
}

TEST(IsFolderInTemplate, OwnPathOrAStarEntryAbove) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD", "Sim"});
    // The folders vary in what must not matter: element names differ, H is hidden, N has no State,
    // and three of them lie inside G. Membership depends on the Path values alone.
    f.server->AnswerFolders(
        "PFD",
        PanelFixture::Library("<G Name=\"G\" State=\"Shown\" Path=\"Grp\">" +
                              PanelFixture::Leaf("A", "A\\*") + PanelFixture::Leaf("C", "C") +
                              "<H Name=\"H\" State=\"Hidden\" Path=\"Hid\"/>"
                              "<N Name=\"N\" Path=\"Nested\\Deep\\*\"/></G>"));
    f.Open();
    // The entry "A\*" covers A itself and everything below it, at any depth, but not AB, because
    // the separator has to follow. C has no star, so "C\D" is outside. "Nested\Deep\*" says
    // nothing about its parent Nested.
    struct Case {
        const char* folder;
        const char* templ;
        bool in;
    } cases[] = {
        {"A", "PFD", true},
        {"A\\B", "PFD", true},
        {"A\\B\\C", "PFD", true},
        {"AB", "PFD", false},
        {"C", "PFD", true},
        {"C\\D", "PFD", false},
        {"Grp", "PFD", true},
        {"Hid", "PFD", true},
        {"Nested\\Deep", "PFD", true},
        {"Nested\\Deep\\X", "PFD", true},
        {"Nested", "PFD", false},
        {"a", "PFD", false},
        {"A", "Sim", false},
        {"A", "Other", false},
        {"", "PFD", false},
        {"A\\*", "PFD", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.ctl->IsFolderInTemplate(c.folder, c.templ), c.in)
            << c.folder << " in " << c.templ;
}

// The control is never opened here, so there is no catalogue yet. These calls must answer false or
// empty and not fail.
TEST(IsFolderInTemplate, FalseBeforeAnyFetch) {
    TemplateFixture f;
    EXPECT_FALSE(f.ctl->IsFolderInTemplate("A", "PFD"));
    EXPECT_FALSE(f.ctl->CheckDrawingTemplate("PFD"));
    EXPECT_EQ(f.ctl->DrawingTemplateList(), "");
}

TEST(LoadDrawingTemplates, FetchesEveryTemplateAndLeavesTheLastCurrent) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD", "Sim", "Utility"});
    f.server->AnswerFolders("Utility", PanelFixture::Library(PanelFixture::Leaf("U", "U")));
    f.server->AnswerFolders("PFD", PanelFixture::Library(PanelFixture::Leaf("P", "P")));
    f.Open();
    // The open fetches folders for Sim and PFD only, so Utility has no keys until all templates
    // are loaded.
    EXPECT_FALSE(f.ctl->IsFolderInTemplate("U", "Utility"));
    f.ctl->LoadDrawingTemplates();
    EXPECT_EQ(f.FetchesOf("Utility"), 1u);
    // PFD already has its folders from the open, so loading all templates does not fetch it again.
    EXPECT_EQ(f.FetchesOf("PFD"), 1u);
    EXPECT_TRUE(f.ctl->IsFolderInTemplate("U", "Utility"));
    f.ctl->ReloadFolders();  // built from whatever is current: the last template's folders
    // The root keeps the text PFD although the folder below it comes from Utility.
    EXPECT_EQ(f.NodeTexts(), (Strings{"PFD", "U"}));
}

TEST(SymbolMaps, BadMapsFailTheCheck) {
    struct Case {
        const char* maps;
        const char* why;
    } cases[] = {
        {"<SymbolMap><E Path=\"a.sym\"/></SymbolMap>", "map without Target"},
        {"<SymbolMap Target=\"Sim\"><E/></SymbolMap>", "entry without Path"},
        {"<SymbolMap Target=\"Sim\"><E Path=\"a\"/><E Path=\"a\"/></SymbolMap>", "key twice"},
    };
    for (const auto& c : cases) {
        TemplateFixture f;
        // Utility is used because the open does not fetch it. The bad map is first met in the
        // check below, whose failure reaches the test; a failure during the open would end up in
        // the log.
        f.AnswerTemplates({"Utility"});
        f.server->AnswerFolders("Utility", PanelFixture::Library("", c.maps));
        f.Open();
        EXPECT_THROW(f.ctl->CheckDrawingTemplate("Utility"), Failure) << c.why;
    }
}

TEST(SymbolMaps, BigMapsFailAtTheirFirstFaultKeepingTheKeysBefore) {
    constexpr int kEntries = 40000;
    auto bigMap = [](int repeatAt, int pathlessAt) {
        std::string xml = "<SymbolMap Target=\"Sim\">";
        for (int i = 0; i < kEntries; ++i) {
            // The repeated entry takes the path of entry 3, and -1 matches no index, which turns
            // the fault off. bigMap(35000, -1) gives entry 35000 the path "F\S3", so 35000 entries
            // are keyed before it fails.
            const int path = i == repeatAt ? 3 : i;
            xml += i == pathlessAt ? "<Map>" : "<Map Path=\"F\\S" + std::to_string(path) + "\">";
            xml += "<Symbol Path=\"R" + std::to_string(i) + "\"/></Map>";
        }
        return xml + "</SymbolMap>";
    };
    // A map without Target fails as a whole when its turn comes. Behind a good map all 40000
    // entries are keyed first, and in front of it none are.
    const std::string untargeted = "<SymbolMap><Map Path=\"F\\S1\"/></SymbolMap>";
    struct Case {
        const char* what;
        std::string maps;
        int32_t failure;  // 0: none
        int keyed;        // entries keyed before the stop
    } cases[] = {
        {"every entry", bigMap(-1, -1), 0, kEntries},
        {"key twice", bigMap(35000, -1), 457, 35000},
        {"entry without Path", bigMap(-1, 20000), FailureNumber::InvalidUseOfNull, 20000},
        {"map without Target after", bigMap(-1, -1) + untargeted, FailureNumber::InvalidUseOfNull,
         kEntries},
        {"key twice, then a map without Target", bigMap(39000, -1) + untargeted, 457, 39000},
        {"map without Target first", untargeted + bigMap(-1, -1), FailureNumber::InvalidUseOfNull,
         0},
    };
    for (const Case& c : cases) {
        TemplateFixture f;
        f.AnswerTemplates({"Utility"});
        f.server->AnswerFolders("Utility", PanelFixture::Library("", c.maps));
        f.Open();
        // Zero stays in place when nothing is thrown, which is what the case without a fault
        // expects.
        int32_t failure = 0;
        try {
            f.ctl->CheckDrawingTemplate("Utility");
        } catch (const Failure& e) {
            failure = e.number();
        }
        EXPECT_EQ(failure, c.failure) << c.what;
        // The probes sit on both sides of the stop: the first entry, the last one keyed, the two
        // after it and the last of the map.
        for (const int i : {0, c.keyed - 1, c.keyed, c.keyed + 1, kEntries - 1}) {
            // Probes can fall outside the map: keyed 0 gives -1, and keyed 40000 gives 40000 and
            // 40001.
            if (i < 0 || i >= kEntries || i == 3) continue;
            const std::string path = "F\\S" + std::to_string(i);
            // A keyed entry answers with the Path of its Symbol child, so entry 5 would give "R5".
            // The keys taken before a failure have to stay usable after the exception.
            EXPECT_EQ(f.ctl->GetSymbolMap("Utility", "Sim", path, true),
                      i < c.keyed ? "R" + std::to_string(i) : "")
                << c.what << " " << path;
        }
    }
}

TEST(SymbolMaps, MapsWithoutFoldersFailOnTheSecondCheck) {
    // The repeated fetch appends the same maps again and finds their keys present.
    TemplateFixture f;
    f.AnswerTemplates({"Utility"});
    // The answer has a map but no SymbolLibrary, so the template still counts as not fetched and
    // the second check asks again.
    f.server->AnswerFolders("Utility",
                            "<R><SymbolMap Target=\"Sim\"><E Path=\"a.sym\"/></SymbolMap></R>");
    f.Open();
    EXPECT_TRUE(f.ctl->CheckDrawingTemplate("Utility"));
    EXPECT_THROW(f.ctl->CheckDrawingTemplate("Utility"), Failure);
    auto templ = f.ctl->DrawingTemplates()->DocumentElement().ChildElements("Template")[0];
    // The second copy is merged into the catalogue before its keys are taken, so it stays there
    // although the check failed.
    EXPECT_EQ(templ.ChildElements("SymbolMap").size(), 2u);
}

TEST(TemplateCatalogue, BrokenReloadKeepsTheOldNamesAndFailsTheirCheck) {
    TemplateFixture f;
    f.AnswerTemplates({"PFD", "Sim"});
    f.Open();
    // The new answer replaces the first one, so only the second open meets the broken text.
    f.server->Answer(kList, {3, "<broken", {}});
    f.Open();
    // The open reports the failed load and ends there.
    ASSERT_FALSE(f.Log().empty());
    EXPECT_EQ(f.Log().back().procedure, "ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen");
    EXPECT_EQ(f.Log().back().number, FailureNumber::ObjectNotSet);
    EXPECT_EQ(f.ctl->DrawingTemplateList(), "PFD;Sim");
    ASSERT_NE(f.ctl->DrawingTemplates(), nullptr);
    // The names and the document part ways here: the old names stay, but the document they came
    // from has been replaced by one without a root element.
    EXPECT_TRUE(f.ctl->DrawingTemplates()->DocumentElement().IsNull());
    // PFD is still a known name, so the check goes on to the empty document and fails. An unknown
    // name would just return false.
    EXPECT_THROW(f.ctl->CheckDrawingTemplate("PFD"), Failure);
}

TEST(TemplateCatalogue, TemplateWithoutNameStopsTheLoadThere) {
    TemplateFixture f;
    f.server->Answer(kList,
                     {3, "<T><Template Name=\"PFD\"/><Template/><Template Name=\"Sim\"/></T>", {}});
    f.Open();
    ASSERT_EQ(f.Log().size(), 1u);
    EXPECT_EQ(f.Log()[0].number, FailureNumber::InvalidUseOfNull);
    // The list has a place for each of the three templates. The load stops at the second, so its
    // place and that of Sim stay empty, which leaves two separators after PFD.
    EXPECT_EQ(f.ctl->DrawingTemplateList(), "PFD;;");
}

TEST(TemplateCatalogue, DeeplyNestedFolderAnswerIsMergedWithoutExhaustingTheStack) {
    constexpr int kDepth = 100000;
    std::string open, close;
    // An opening tag takes 26 characters, so 40 for each level leaves the string enough room to
    // grow without being moved.
    open.reserve(kDepth * 40);
    for (int i = 0; i < kDepth; ++i) {
        open += "<F Name=\"n\" State=\"Shown\">";
        close += "</F>";
    }
    TemplateFixture f;
    f.AnswerTemplates({"PFD"});
    // Only the leaf has a Path. It lies below all 100000 levels, so finding "Deep" shows that the
    // keys were collected down to the bottom.
    f.server->AnswerFolders("PFD", "<R><SymbolLibrary>" + open +
                                       "<L Name=\"leaf\" State=\"Shown\" Path=\"Deep\"/>" + close +
                                       "</SymbolLibrary></R>");
    f.Open();
    EXPECT_TRUE(f.Log().empty());
    EXPECT_TRUE(f.ctl->IsFolderInTemplate("Deep", "PFD"));
    // The tree goes all the way down: root, every level, and the leaf.
    ASSERT_EQ(f.Tree().NodeCount(), static_cast<size_t>(kDepth) + 2);
    // The root takes no number, the levels take 101 to 100100, and the leaf comes last with
    // "100101:Deep".
    EXPECT_EQ(f.Tree().Nodes().back()->Key(), std::to_string(100 + kDepth + 1) + ":Deep");
    // The control is then destroyed with the whole deep tree in place.
}

}  // namespace
