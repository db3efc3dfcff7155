// The folder tree: nodes from the template's folder elements and from the
// folders on disk, their keys and numbering, switching templates with the
// remembered folder, reloading, and the symbol catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FileSystem.h"
#include "PanelFixture.h"

namespace {

using Strings = std::vector<std::string>;

struct TreeFixture : PanelFixture {
    void OpenWith(const std::string& pfdFolders, const std::string& simFolders = "") {
        AnswerTemplates({"PFD", "Sim"});
        server->AnswerFolders("PFD", Library(pfdFolders));
        server->AnswerFolders("Sim", Library(simFolders));
        Open();
    }
    std::shared_ptr<TreeNode> ByText(const std::string& text) const {
        for (auto& n : Tree().Nodes())
            if (n->Text() == text) return n;
        return nullptr;
    }
};

TEST(FolderTree, StarFolderShowsItsDiskSubfoldersDepthFirst) {
    TreeFixture f;
    f.disk.MakeDir("Symbols/Pumps/c");
    f.disk.MakeDir("Symbols/Pumps/B/C");
    f.disk.MakeDir("Symbols/Pumps/A");
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*"));

    // Numbers follow the walk: a folder, then everything below it, then the
    // next, in the listing's order (by name, letter case aside).
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\A", "103:Pumps\\B", "104:Pumps\\B\\C",
                                     "105:Pumps\\c"}));
    EXPECT_EQ(f.Tree().Node("101:Pumps")->Text(), "Pumps");
    auto c = f.ByText("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Parent()->Text(), "B");
    EXPECT_EQ(c->Parent()->Parent()->Key(), "101:Pumps");
    for (auto& node : f.Tree().Nodes()) {
        EXPECT_EQ(node->Image(), "FolderClosed");
        EXPECT_EQ(node->SelectedImage(), "FolderOpen");
        EXPECT_FALSE(node->Expanded());
    }
    EXPECT_EQ(f.Tree().Roots().size(), 1u);
    EXPECT_EQ(f.Tree().Roots()[0]->Text(), "PFD");
}

TEST(FolderTree, KeysAndNumbersOfFolderElements) {
    struct Case {
        const char* why;
        std::string folders;
        Strings keys;
    } cases[] = {
        {"hidden and unlisted folders use up a number; their subtrees are not visited",
         "<F Name=\"H\" State=\"Hidden\" Path=\"H\"><F Name=\"x\" State=\"Shown\" Path=\"x\"/></F>"
         "<F Name=\"U\" Path=\"U\"/>" + PanelFixture::Leaf("S", "S"),
         {"ROOT", "103:S"}},
        {"a leaf with an empty or no Path gets no node",
         PanelFixture::Leaf("E", "") + "<F Name=\"N\" State=\"Shown\"/>" + PanelFixture::Leaf("S", "S"),
         {"ROOT", "103:S"}},
        {"a branch keeps its Path whole, \\* included",
         "<F Name=\"B\" State=\"Shown\" Path=\"B\\*\">" + PanelFixture::Leaf("L", "B\\L") + "</F>",
         {"ROOT", "101:B\\*", "102:B\\L"}},
        {"a branch without Path has the number and colon alone",
         "<F Name=\"B\" State=\"Shown\">" + PanelFixture::Leaf("L", "L") + "</F>",
         {"ROOT", "101:", "102:L"}},
        {"any State but Hidden shows; the element's name is not read",
         "<A Name=\"a\" State=\"\" Path=\"a\"/><B Name=\"b\" State=\"hidden\" Path=\"b\"/>",
         {"ROOT", "101:a", "102:b"}},
        {"a folder without Name is skipped with its subtree and uses up its number",
         "<F State=\"Shown\" Path=\"NoName\"><F Name=\"x\" State=\"Shown\" Path=\"x\"/></F>" +
             PanelFixture::Leaf("S", "S"),
         {"ROOT", "102:S"}},
    };
    for (const auto& c : cases) {
        TreeFixture f;
        f.OpenWith(c.folders);
        EXPECT_EQ(f.NodeKeys(), c.keys) << c.why;
        EXPECT_TRUE(f.Log().empty()) << c.why;
    }
}

TEST(FolderTree, NodesThatAreNoElementsAreCountedAndSkipped) {
    // Comments and text reach the tree only from folders carried by the
    // catalogue itself (a fetched answer is copied element by element).
    TreeFixture f;
    f.server->Answer("DwgAppDiagram::ListDrawingTemplates",
                     {3,
                      "<T><Template Name=\"PFD\"><SymbolLibrary><!-- note -->"
                      "<F Name=\"T\" State=\"Shown\" Path=\"T\">text</F>" +
                          PanelFixture::Leaf("S", "S") + "</SymbolLibrary></Template></T>",
                      {}});
    f.Open();
    // comment 101, T 102 (a branch: it has a child node), its text 103, S 104.
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "102:T", "104:S"}));
    EXPECT_TRUE(f.Log().empty());
}

TEST(FolderTree, MissingStarFolderKeepsItsNodeAndTheBuildGoesOn) {
    TreeFixture f;
    f.disk.MakeDir("Symbols/Valves/V1");
    f.OpenWith(PanelFixture::Leaf("Gone", "Gone\\*") + PanelFixture::Leaf("Valves", "Valves\\*") +
               PanelFixture::Leaf("After", "After"));
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Gone", "102:Valves", "103:Valves\\V1", "104:After"}));
    EXPECT_TRUE(f.Log().empty());
}

TEST(FolderTree, LinkBackToAnAncestorIsShownButNotFollowed) {
    TreeFixture f;
    f.disk.MakeDir("Symbols/Pumps/A/B");
    f.disk.MakeDir("Symbols/Other/O");
    f.disk.MakeLink("Symbols/Pumps/A/B/up", "../..");           // back to Pumps
    f.disk.MakeLink("Symbols/Pumps/A/self", ".");               // back to A
    f.disk.MakeLink("Symbols/Pumps/side", "../Other");          // not an ancestor: followed
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*"));

    std::set<std::string> keys;
    for (auto& k : f.NodeKeys()) keys.insert(k.substr(k.find(':') + 1));
    std::set<std::string> expected = {"ROOT",         "Pumps",         "Pumps\\A",
                                      "Pumps\\A\\B",  "Pumps\\A\\B\\up", "Pumps\\A\\self",
                                      "Pumps\\side",  "Pumps\\side\\O"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(f.Tree().NodeCount(), expected.size());
}

TEST(FolderTree, ManyDiskFoldersKeepTheirKeysUniqueAndClickable) {
    TreeFixture f;
    for (int i = 0; i < 1200; ++i) f.disk.MakeDir("Symbols/Lib/F" + std::to_string(i));
    f.disk.MakeFile("Symbols/Lib/F1100/X.sym");
    f.OpenWith(PanelFixture::Leaf("Lib", "Lib\\*"));
    ASSERT_EQ(f.Tree().NodeCount(), 1202u);
    auto node = f.ByText("F1100");
    ASSERT_NE(node, nullptr);
    f.Tree().ClickNode(node->Key());
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Lib\\F1100\\X.sym")});
}

TEST(ResetTree, EmptyOrCurrentTemplateChangesNothing) {
    TreeFixture f;
    f.disk.MakeFile("Symbols/A/a.sym");
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    f.Tree().ClickNode("101:A");
    auto nodes = f.Tree().Nodes();
    auto items = f.List().Items();
    size_t calls = f.server->calls.size();
    for (const char* name : {"", "PFD"}) {
        f.ctl->ResetTree(name);
        EXPECT_EQ(f.Tree().Nodes(), nodes) << name;
        EXPECT_EQ(f.List().Items(), items) << name;
        EXPECT_EQ(f.Tree().SelectedItem(), f.Tree().Node("101:A")) << name;
    }
    EXPECT_EQ(f.server->calls.size(), calls);
}

TEST(ResetTree, UnknownTemplateLeavesNoTreeAndListsTheRoot) {
    TreeFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.disk.MakeFile("Symbols/A/a.sym");
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    f.Tree().ClickNode("101:A");
    f.ctl->ResetTree("Nope");
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")});
    // The panel now shows "Nope": asking for it again changes nothing.
    f.List().AddItem("marker", "marker");
    f.ctl->ResetTree("Nope");
    EXPECT_EQ(f.List().ItemCount(), 2u);
    EXPECT_TRUE(f.Log().empty());
}

TEST(ResetTree, RemembersTheSelectedFolderPerTemplate) {
    TreeFixture f;
    f.disk.MakeFile("Symbols/Plant/Valves/V.sym");
    f.disk.MakeFile("Symbols/Sim/S.sym");
    f.OpenWith("<G Name=\"Plant\" State=\"Shown\" Path=\"Plant\">"
               "<G Name=\"Inner\" State=\"Shown\" Path=\"Plant\">" +
                   PanelFixture::Leaf("Valves", "Plant\\Valves") + "</G></G>" +
                   PanelFixture::Leaf("Valves", "Other"),
               PanelFixture::Leaf("SimFolder", "Sim"));
    f.Tree().ClickNode("103:Plant\\Valves");

    f.ctl->ResetTree("Sim");
    EXPECT_EQ(f.NodeTexts(), (Strings{"Sim", "SimFolder"}));
    EXPECT_EQ(f.Tree().SelectedItem(), nullptr);  // nothing remembered for Sim yet
    f.Tree().ClickNode("101:Sim");

    f.host->symbolFolders.clear();
    f.ctl->ResetTree("PFD");
    // The first node with the remembered text is selected, expanded with its
    // ancestors, and its symbols are listed as after a click.
    auto selected = f.Tree().SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->Key(), "103:Plant\\Valves");
    for (auto n = selected; n; n = n->Parent()) EXPECT_TRUE(n->Expanded()) << n->Key();
    EXPECT_FALSE(f.Tree().Node("104:Other")->Expanded());
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Plant\\Valves\\V.sym")});
    EXPECT_EQ(f.host->symbolFolders, Strings{f.Full("Plant\\Valves")});

    f.ctl->ResetTree("Sim");
    EXPECT_EQ(f.Tree().SelectedItem()->Key(), "101:Sim");
}

TEST(ResetTree, RemembersNothingWithoutASelection) {
    TreeFixture f;
    f.OpenWith(PanelFixture::Leaf("A", "A"), PanelFixture::Leaf("B", "B"));
    f.ctl->ResetTree("Sim");
    f.ctl->ResetTree("PFD");
    EXPECT_EQ(f.Tree().SelectedItem(), nullptr);
}

TEST(ReloadFolders, RebuildsWithoutSelectionAndListsTheRoot) {
    TreeFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.disk.MakeFile("Symbols/A/a.sym");
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    Strings keys = f.NodeKeys();
    f.Tree().ClickNode("101:A");
    ASSERT_EQ(f.ItemKeys(), Strings{f.Full("A\\a.sym")});
    f.ctl->ReloadFolders();
    EXPECT_EQ(f.NodeKeys(), keys);
    EXPECT_EQ(f.Tree().SelectedItem(), nullptr);
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")});
}

TEST(ReloadFolders, NothingIsBuiltWithoutASymbolRoot) {
    TreeFixture f;
    f.server->workspace->symbolRoot = "   ";
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    // The open builds the tree regardless; a reload and a switch need a root.
    EXPECT_EQ(f.Tree().NodeCount(), 2u);
    f.ctl->ReloadFolders();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    f.ctl->ResetTree("Sim");
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
}

TEST(FolderTree, DeepDiskFoldersEndAtThePathLimitWithoutFailing) {
    TreeFixture f;
    // Nested well beyond the system's path length, made folder by folder.
    int fd = ::open(f.disk.MakeDir("Symbols/Deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(::mkdirat(fd, "dddddddddddddddddddd", 0755), 0);
        int next = ::openat(fd, "dddddddddddddddddddd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    f.OpenWith(PanelFixture::Leaf("Deep", "Deep\\*") + PanelFixture::Leaf("After", "After"));
    EXPECT_GT(f.Tree().NodeCount(), 3u);
    EXPECT_EQ(f.Tree().Nodes().back()->Text(), "After");
    EXPECT_TRUE(f.Log().empty());
}

TEST(SymbolCatalogue, KeptAsAnsweredWithWhiteSpace) {
    TreeFixture f;
    f.AnswerSymbols("<Symbols>\n  <S Path=\"a.sym\"/>\n</Symbols>");
    f.OpenWith("");
    auto catalogue = f.ctl->SymbolLibraryList();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->DocumentElement().ChildCount(), 3u);  // text, element, text
    EXPECT_EQ(f.ctl->SymbolLibraryList(), catalogue);  // the same object, not a copy
    EXPECT_EQ(f.server->CallCount("DwgAppStockpile::ListSymbols"), 1u);
}

TEST(SymbolCatalogue, StatusOtherThanThreeLeavesNoneAndTheOpenGoesOn) {
    TreeFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.AnswerSymbols("<Symbols/>", 2);
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    EXPECT_EQ(f.ctl->SymbolLibraryList(), nullptr);
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:A"}));
    EXPECT_EQ(f.List().ItemCount(), 1u);
    EXPECT_TRUE(f.Log().empty());
}

TEST(SymbolCatalogue, MalformedAnswerLeavesAnEmptyDocumentAndIsRecorded) {
    TreeFixture f;
    f.AnswerSymbols("<Symbols>");
    f.OpenWith(PanelFixture::Leaf("A", "A"));
    ASSERT_NE(f.ctl->SymbolLibraryList(), nullptr);
    EXPECT_TRUE(f.ctl->SymbolLibraryList()->DocumentElement().IsNull());
    ASSERT_EQ(f.Log().size(), 1u);
    EXPECT_EQ(f.Log()[0], (ErrorLogRecord{"LoadSymbols", "Invalid XML <Symbols>", "", 0, 9999,
                                          "LoadSymbols", 48, 0, 0}));
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:A"}));  // the open goes on
}

}  // namespace
