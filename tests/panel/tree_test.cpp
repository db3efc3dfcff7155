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
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\A", "103:Pumps\\B",
                                     "104:Pumps\\B\\C", "105:Pumps\\c"}));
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
         "<F Name=\"U\" Path=\"U\"/>" +
             PanelFixture::Leaf("S", "S"),
         {"ROOT", "103:S"}},
        {"a leaf with an empty or no Path gets no node",
         PanelFixture::Leaf("E", "") + "<F Name=\"N\" State=\"Shown\"/>" +
             PanelFixture::Leaf("S", "S"),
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
    EXPECT_EQ(f.NodeKeys(),
              (Strings{"ROOT", "101:Gone", "102:Valves", "103:Valves\\V1", "104:After"}));
    EXPECT_TRUE(f.Log().empty());
}

TEST(FolderTree, LinkBackToAnAncestorIsShownButNotFollowed) {
    TreeFixture f;
    f.disk.MakeDir("Symbols/Pumps/A/B");
    f.disk.MakeDir("Symbols/Other/O");
    f.disk.MakeLink("Symbols/Pumps/A/B/up", "../..");   // back to Pumps
    f.disk.MakeLink("Symbols/Pumps/A/self", ".");       // back to A
    f.disk.MakeLink("Symbols/Pumps/side", "../Other");  // not an ancestor: followed
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*"));

    std::set<std::string> keys;
    for (auto& k : f.NodeKeys()) keys.insert(k.substr(k.find(':') + 1));
    std::set<std::string> expected = {"ROOT",        "Pumps",           "Pumps\\A",
                                      "Pumps\\A\\B", "Pumps\\A\\B\\up", "Pumps\\A\\self",
                                      "Pumps\\side", "Pumps\\side\\O"};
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
    f.OpenWith(
        "<G Name=\"Plant\" State=\"Shown\" Path=\"Plant\">"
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

TEST(ResetTree, TheRememberedFolderComesBackByItsPathBeforeANamesake) {
    TreeFixture f;
    for (const char* folder : {"Lib/A/Valves", "Lib/B/Valves"})
        f.disk.MakeFile(std::string("Symbols/") + folder + "/V.sym");
    // "Valves" of A comes first in tree order; the user leaves B's.
    f.OpenWith(PanelFixture::Leaf("Lib", "Lib\\*"), PanelFixture::Leaf("SimFolder", "Sim"));
    f.Tree().ClickNode("105:Lib\\B\\Valves");

    f.ctl->ResetTree("Sim");
    f.host->symbolFolders.clear();
    f.ctl->ResetTree("PFD");
    ASSERT_NE(f.Tree().SelectedItem(), nullptr);
    EXPECT_EQ(f.Tree().SelectedItem()->Key(), "105:Lib\\B\\Valves");
    EXPECT_TRUE(f.Tree().Node("104:Lib\\B")->Expanded());
    EXPECT_FALSE(f.Tree().Node("102:Lib\\A")->Expanded());
    EXPECT_EQ(f.host->symbolFolders, Strings{f.Full("Lib\\B\\Valves")});

    // Gone from disk: the first folder with the caption comes back instead.
    f.ctl->ResetTree("Sim");
    std::filesystem::rename(f.OnDisk("Lib/B"), f.OnDisk("Lib/C"));
    f.ctl->ResetTree("PFD");
    ASSERT_NE(f.Tree().SelectedItem(), nullptr);
    EXPECT_EQ(f.Tree().SelectedItem()->Key(), "103:Lib\\A\\Valves");
    EXPECT_TRUE(f.Log().empty());
}

TEST(SelectRememberedFolder, FindsByPathThenByCaptionForAFace) {
    TreeFixture f;
    for (const char* folder : {"Lib/A/Valves", "Lib/B/Valves"})
        f.disk.MakeFile(std::string("Symbols/") + folder + "/V.sym");
    // "Other" shares B's path (not on disk there) but not its caption.
    f.OpenWith(PanelFixture::Leaf("Other", "Lib\\B\\Valves") + PanelFixture::Leaf("Lib", "Lib\\*"));
    ASSERT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Lib\\B\\Valves", "102:Lib", "103:Lib\\A",
                                     "104:Lib\\A\\Valves", "105:Lib\\B", "106:Lib\\B\\Valves"}));
    EXPECT_EQ(f.ctl->SelectedFolderPath(), std::nullopt);  // nothing selected

    struct Case {
        std::optional<std::string> path;
        std::string caption;
        const char* selected;  // key, or nullptr when nothing matches
        bool listed;           // the host is told the folder
    } cases[] = {
        {"Lib\\B\\Valves", "Valves", "106:Lib\\B\\Valves", true},   // path and caption
        {"Lib\\B\\Valves", "Renamed", "101:Lib\\B\\Valves", true},  // the first with the path
        {"Lib\\Gone", "Valves", "104:Lib\\A\\Valves", true},  // no node has the path: the caption
        {std::nullopt, "Valves", "104:Lib\\A\\Valves", true},
        {std::nullopt, "PFD", "ROOT", false},  // the root by its caption, as the panel does
        {"Lib\\Gone", "Nothing", nullptr, false},
    };
    for (const auto& c : cases) {
        f.Tree().ClickNode("102:Lib");
        f.host->symbolFolders.clear();
        const bool found = f.ctl->SelectRememberedFolder(c.path, c.caption);
        EXPECT_EQ(found, c.selected != nullptr) << c.caption;
        const std::string expected = c.selected ? c.selected : "102:Lib";
        EXPECT_EQ(f.Tree().SelectedItem()->Key(), expected) << c.caption;
        if (c.listed) {
            EXPECT_EQ(f.host->symbolFolders, Strings{f.Full(expected.substr(4))}) << c.caption;
        } else {
            EXPECT_TRUE(f.host->symbolFolders.empty()) << c.caption;
        }
        EXPECT_EQ(f.ctl->SelectedFolderPath(), expected == "ROOT"
                                                   ? std::nullopt
                                                   : std::optional<std::string>(expected.substr(4)))
            << c.caption;
    }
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

TEST(FolderTree, DeepDiskFoldersBeyondThePathLengthAreShownAndListed) {
    TreeFixture f;
    // Nested well beyond the system's path length, made folder by folder.
    const std::string name = "dddddddddddddddddddd";
    const int levels = 300;
    int fd = ::open(f.disk.MakeDir("Symbols/Deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(::openat(fd, "Bottom.sym", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
    f.OpenWith(PanelFixture::Leaf("Deep", "Deep\\*") + PanelFixture::Leaf("After", "After"));

    // ROOT, Deep, every level, After.
    ASSERT_EQ(f.Tree().NodeCount(), static_cast<size_t>(levels) + 3);
    EXPECT_EQ(f.Tree().Nodes().back()->Key(), std::to_string(102 + levels) + ":After");
    std::string relative = "Deep";
    for (int i = 0; i < levels; ++i) relative += "\\" + name;
    const auto bottom = f.Tree().Nodes()[levels + 1];
    EXPECT_EQ(bottom->Key(), std::to_string(101 + levels) + ":" + relative);

    // The deepest folder is listed like any other.
    f.Tree().ClickNode(bottom->Key());
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full(relative + "\\Bottom.sym")});
    EXPECT_EQ(f.host->symbolFolders, Strings{f.Full(relative)});
    EXPECT_TRUE(f.Log().empty());
}

TEST(FolderTree, ADeepTreeWithSiblingsAtEveryLevelIsShownWhole) {
    // Each level holds "a" (going on) and "b": every folder on the way down
    // still has a subfolder to visit, more than the walk keeps open at once.
    TreeFixture f;
    const int levels = 150;
    std::string relative = "Comb";
    for (int i = 0; i < levels; ++i) {
        f.disk.MakeDir("Symbols/" + relative + "/b");
        relative += "/a";
    }
    f.disk.MakeDir("Symbols/" + relative);
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    f.OpenWith(PanelFixture::Leaf("Comb", "Comb\\*"));
    EXPECT_EQ(openDescriptors(), before);  // every folder the walk opened is closed again
    ASSERT_EQ(f.Tree().NodeCount(), 2u + 2 * levels);
    std::string deepest = "Comb";
    for (int i = 0; i < levels; ++i) deepest += "\\a";
    EXPECT_EQ(f.Tree().Nodes()[levels + 1]->Key(), std::to_string(101 + levels) + ":" + deepest);
    EXPECT_EQ(f.Tree().Nodes().back()->Key(), std::to_string(101 + 2 * levels) + ":Comb\\b");
}

TEST(FolderTree, AFolderReachedAgainKeepsItsNodeButIsNotWalkedAgain) {
    TreeFixture f;
    // L0 links twice to L1, L1 twice to L2: without the rule every route
    // would be walked (2^levels branches).
    f.disk.MakeDir("Symbols/Shared/L2/Leaf");
    for (int i = 0; i < 2; ++i)
        for (const char* link : {"a", "b"})
            f.disk.MakeLink("Symbols/Shared/L" + std::to_string(i) + "/" + link,
                            "../L" + std::to_string(i + 1));
    f.disk.MakeLink("Symbols/Pumps/Shared", "../Shared/L0");
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*") +
               PanelFixture::Leaf("Again", "Shared\\L1\\*") + PanelFixture::Leaf("After", "After"));
    EXPECT_EQ(f.NodeKeys(),
              (Strings{"ROOT", "101:Pumps", "102:Pumps\\Shared", "103:Pumps\\Shared\\a",
                       "104:Pumps\\Shared\\a\\a", "105:Pumps\\Shared\\a\\a\\Leaf",
                       "106:Pumps\\Shared\\a\\b", "107:Pumps\\Shared\\b",
                       // the same rule across the entries of one build
                       "108:Shared\\L1", "109:After"}));
    EXPECT_TRUE(f.Log().empty());

    // A new build walks again.
    f.ctl->ReloadFolders();
    EXPECT_EQ(f.Tree().NodeCount(), 10u);

    // Many levels stay linear.
    TreeFixture deep;
    const int levels = 40;
    for (int i = 0; i < levels; ++i)
        for (const char* link : {"a", "b"})
            deep.disk.MakeLink("Symbols/Shared/L" + std::to_string(i) + "/" + link,
                               "../L" + std::to_string(i + 1));
    deep.disk.MakeDir("Symbols/Shared/L" + std::to_string(levels));
    deep.OpenWith(PanelFixture::Leaf("Shared", "Shared\\L0\\*"));
    EXPECT_EQ(deep.Tree().NodeCount(), 2u + 2 * levels);
}

TEST(FolderTree, PathsLeadingOutsideTheSymbolRootListNothingAndAreToldOncePerBuild) {
    struct Case {
        const char* why;
        std::string path;  // the leaf's Path
    } cases[] = {
        {"climbs above the root", "..\\Outside"},
        {"climbs above the root with \\*", "..\\*"},
        {"climbs after going down", "Inside\\..\\..\\Outside"},
        {"separated by /", "../Outside"},
        {"absolute", "\\Outside"},
        {"absolute with /", "/Outside"},
    };
    for (const auto& c : cases) {
        TreeFixture f;
        f.disk.MakeFile("Outside/Secret.sym");
        f.disk.MakeFile("Symbols/Inside/In.sym");
        f.disk.MakeFile("Symbols/Top.sym");
        f.OpenWith(PanelFixture::Leaf("Out", c.path) + PanelFixture::Leaf("Also", "..\\..") +
                   PanelFixture::Leaf("In", "Inside\\..\\Inside"));
        std::string shown = c.path;
        if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\\*") == 0)
            shown.resize(shown.size() - 2);
        // The node stays, with nothing below it.
        EXPECT_EQ(f.NodeKeys(),
                  (Strings{"ROOT", "101:" + shown, "102:..\\..", "103:Inside\\..\\Inside"}))
            << c.why;
        ASSERT_EQ(f.Log().size(), 1u) << c.why;
        const ErrorLogRecord& record = f.Log()[0];
        EXPECT_EQ(record.number, 76) << c.why;
        EXPECT_EQ(record.procedure, "BuildFolderTree") << c.why;
        EXPECT_NE(record.description.find("\"Out\""), std::string::npos) << record.description;
        EXPECT_NE(record.description.find("\"" + shown + "\""), std::string::npos)
            << record.description;
        EXPECT_NE(record.description.find("1 more"), std::string::npos) << record.description;

        // A click lists nothing and tells the host nothing, as for a folder
        // that is not on disk; a path that stays inside lists as usual.
        f.host->symbolFolders.clear();
        f.Tree().ClickNode("101:" + shown);
        f.Tree().ClickNode("102:..\\..");
        EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")}) << c.why;
        EXPECT_TRUE(f.host->symbolFolders.empty()) << c.why;
        f.Tree().ClickNode("103:Inside\\..\\Inside");
        EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Inside\\..\\Inside\\In.sym")}) << c.why;

        // Each build tells it once more.
        f.ctl->ReloadFolders();
        EXPECT_EQ(f.Log().size(), 2u) << c.why;
    }
}

TEST(SymbolCatalogue, KeptAsAnsweredWithWhiteSpace) {
    TreeFixture f;
    f.AnswerSymbols("<Symbols>\n  <S Path=\"a.sym\"/>\n</Symbols>");
    f.OpenWith("");
    auto catalogue = f.ctl->SymbolLibraryList();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->DocumentElement().ChildCount(), 3u);  // text, element, text
    EXPECT_EQ(f.ctl->SymbolLibraryList(), catalogue);          // the same object, not a copy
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

TEST(SymbolCatalogue, MalformedAnswerLeavesAnEmptyDocumentAndIsRecordedWithItsBeginning) {
    // The record holds the parser's message and position and at most the
    // first 4 KiB of the answer, never ending inside a UTF-8 sequence.
    const std::string long_ = "<Symbols>" + std::string(8000, 'x');
    const std::string accent =
        "<Symbols>" + std::string(4096 - 10, 'x') + "\xc3\xa9" + std::string(100, 'y');
    struct Case {
        const char* why;
        std::string answer;
        std::string recorded;  // the part of the answer in the record
        bool cut;
    } cases[] = {
        {"short: whole", "<Symbols>", "<Symbols>", false},
        {"exactly 4 KiB: whole", "<Symbols>" + std::string(4096 - 9, 'x'),
         "<Symbols>" + std::string(4096 - 9, 'x'), false},
        {"long: its first 4 KiB", long_, long_.substr(0, 4096), true},
        {"a sequence across the limit stays out", accent, accent.substr(0, 4095), true},
        {"NUL bytes", std::string("<S>\0</S>", 8), std::string("<S>\0</S>", 8), false},
    };
    for (const auto& c : cases) {
        TreeFixture f;
        f.AnswerSymbols(c.answer);
        f.OpenWith(PanelFixture::Leaf("A", "A"));
        ASSERT_NE(f.ctl->SymbolLibraryList(), nullptr) << c.why;
        EXPECT_TRUE(f.ctl->SymbolLibraryList()->DocumentElement().IsNull()) << c.why;
        auto parsed = XmlDocument::Create();
        ASSERT_FALSE(parsed->LoadXml(c.answer)) << c.why;
        std::string description = "Invalid XML (" + parsed->ParseError() + "): " + c.recorded;
        if (c.cut)
            description += "... [cut: the first " + std::to_string(c.recorded.size()) + " of " +
                           std::to_string(c.answer.size()) + " bytes]";
        ASSERT_EQ(f.Log().size(), 1u) << c.why;
        EXPECT_EQ(f.Log()[0], (ErrorLogRecord{"LoadSymbols", description, "", 0, 9999,
                                              "LoadSymbols", 48, 0, 0}))
            << c.why;
        EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:A"})) << c.why;  // the open goes on
    }
}

}  // namespace

namespace {

// A link whose target lies outside the symbol root keeps its node but is not
// walked; /proc is never walked; one record names the first and counts the
// rest.
TEST(FolderTree, LinksOutsideTheSymbolRootAreShownButNotWalked) {
    TreeFixture f;
    TempFolder elsewhere;
    elsewhere.MakeDir("Far/Deeper");
    f.disk.MakeDir("Symbols/Pumps/A");
    f.disk.MakeLink("Symbols/Pumps/Away", elsewhere.path() + "/Far");
    f.disk.MakeLink("Symbols/Pumps/System", "/proc");
    f.disk.MakeLink("Symbols/Pumps/Back", "A");  // inside: walked as before
    f.disk.MakeDir("Symbols/Pumps/A/Sub");
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*"));

    std::set<std::string> keys;
    for (auto& k : f.NodeKeys()) keys.insert(k.substr(k.find(':') + 1));
    const std::set<std::string> expected = {"ROOT",          "Pumps",       "Pumps\\A",
                                            "Pumps\\A\\Sub", "Pumps\\Away", "Pumps\\Back",
                                            "Pumps\\System"};
    EXPECT_EQ(keys, expected) << "a link reaching A again is shown, unwalked";
    ASSERT_EQ(f.Log().size(), 1u);
    const std::string& record = f.Log()[0].description;
    EXPECT_NE(record.find("\"Pumps\\Away\""), std::string::npos) << record;
    EXPECT_NE(record.find("1 more folder link(s)"), std::string::npos) << record;
}

}  // namespace
