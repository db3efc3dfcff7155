// The symbol list of a folder: which files are listed, their keys and
// display names, instrument folders, and what a click on a folder does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FileSystem.h"
#include "PanelFixture.h"
#include "Unprivileged.h"
#include "modSymbolLibrary.h"

namespace {

using Strings = std::vector<std::string>;

TEST(InstrumentDisplayName, BuildsTheMountingFromTheLocationCode) {
    struct Case {
        const char* name;
        const char* display;
    } cases[] = {
        {"Loop-CXX", "Central Mounted"},
        {"Loop-XLX", "Local Mounted"},
        {"Loop-XXF", "Field Mounted"},
        {"Loop-AXX", "Central Mounted With Alarm"},
        {"Loop-XAX", "Local Mounted With Alarm"},
        {"Loop-XXA", "Field Mounted With Alarm"},
        {"Loop-CLX", "Central Local "},
        {"Loop-ALF", "Central(A) Local Field "},
        {"Loop-CAA", "Central Local(A) Field(A) "},
        {"Loop-XXX", ""},
        {"Loop-C", "Central "},             // positions 7 and 8 are empty: three not "X"
        {"Loop-", ""},                      // nothing at 6 to 8: three not "X", none named
        {"Loop-CXX-1", "Central Mounted"},  // the rest of the name is not used
        {"Loop-CxX", "Central "},           // a lower-case x is not "X"
        {"Loop-QXX", ""},                   // a letter of no meaning gives nothing
        {"Loop-LCF", "Field "},             // letters are read at their own position only
        {"loop-CXX", "loop-CXX"},           // the prefix test is case-sensitive
        {"Pump", "Pump"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctlSymbolLibrary::InstrumentDisplayName(c.name), c.display) << c.name;
}

TEST(IsDirectory, TrueOnlyForAnExistingFolder) {
    TempFolder disk;
    disk.MakeDir("Pumps/A");
    std::string file = disk.MakeFile("Pumps/P.sym");
    EXPECT_TRUE(modSymbolLibrary::IsDirectory(disk.Path("Pumps")));
    EXPECT_TRUE(modSymbolLibrary::IsDirectory(disk.path() + "\\Pumps\\A"));
    EXPECT_TRUE(modSymbolLibrary::IsDirectory(disk.path() + "\\"));
    EXPECT_FALSE(modSymbolLibrary::IsDirectory(file));
    EXPECT_FALSE(modSymbolLibrary::IsDirectory(disk.path() + "\\Missing"));
    EXPECT_FALSE(modSymbolLibrary::IsDirectory(""));
    EXPECT_FALSE(modSymbolLibrary::IsDirectory(disk.path() + "\\1050:Pumps"));
    // A NUL would cut the path back to an existing folder at the system call.
    EXPECT_FALSE(modSymbolLibrary::IsDirectory(disk.path() + std::string("\\Missing\0", 9)));
}

// A PFD template whose folders are the given elements, opened.
struct ListFixture : PanelFixture {
    void OpenWith(const std::string& folders) {
        AnswerTemplates({"PFD"});
        server->AnswerFolders("PFD", Library(folders));
        Open();
    }
    // Clicks the first node with that text.
    void ClickText(const std::string& text) {
        for (auto& n : Tree().Nodes())
            if (n->Text() == text) return Tree().ClickNode(n->Key());
        FAIL() << "no node " << text;
    }
};

TEST(SymbolList, ListsSymbolFilesOfTheClickedFolderWithTheirNamesAsFound) {
    ListFixture f;
    f.disk.MakeFile("Symbols/Pumps/Pump.SYM");
    f.disk.MakeFile("Symbols/Pumps/Valve.sym");
    f.disk.MakeFile("Symbols/Pumps/Tank.sym.sym");  // up to the first ".sym"
    f.disk.MakeFile("Symbols/Pumps/readme.txt");
    f.disk.MakeDir("Symbols/Pumps/Folder.sym");  // nor folders
    f.disk.MakeFile("Symbols/Top.sym");
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps"));

    // After the open the list shows the root folder itself.
    EXPECT_EQ(f.ItemKeys(), Strings{f.root + "\\Top.sym"});

    f.ClickText("Pumps");
    std::vector<std::pair<std::string, std::string>> items;
    for (auto& i : f.List().Items()) items.emplace_back(i->Key(), i->Text());
    std::vector<std::pair<std::string, std::string>> expected = {
        {f.Full("Pumps\\Pump.SYM"), "Pump"},
        {f.Full("Pumps\\Tank.sym.sym"), "Tank"},
        {f.Full("Pumps\\Valve.sym"), "Valve"},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(f.host->symbolFolders, Strings{f.Full("Pumps")});
    EXPECT_TRUE(f.Log().empty());
}

TEST(SymbolList, ItemsFollowTheOrderOfTheFileLookup) {
    // The lookup sorts by name, letter case aside: the list keeps that order.
    ListFixture f;
    for (const char* name :
         {"Vacuum.sym", "Gear.sym", "pump.SYM", "Reciprocating.sym", "Centrifugal.sym"})
        f.disk.MakeFile(std::string("Symbols/Many/") + name);
    f.OpenWith(PanelFixture::Leaf("Many", "Many"));
    f.ClickText("Many");
    EXPECT_EQ(f.ItemTexts(), (Strings{"Centrifugal", "Gear", "pump", "Reciprocating", "Vacuum"}));

    Strings expected;
    FileSystem::FileFinder finder;
    for (std::string n = finder.First(f.Full("Many\\*.sym")); !n.empty(); n = finder.Next())
        expected.push_back(f.Full("Many\\" + n));
    EXPECT_EQ(f.ItemKeys(), expected);
}

TEST(SymbolList, NamesHoldingABackslashAreNeitherListedNorShown) {
    // "\" separates the parts of the panel's paths: "Sub\Other.sym" would be
    // placed as Sub/Other.sym, another symbol, and a folder "Dir\With" could
    // never be listed.
    ListFixture f;
    f.disk.MakeFile("Symbols/Pumps/Sub\\Other.sym");
    f.disk.MakeFile("Symbols/Pumps/Sub/Other.sym");
    f.disk.MakeFile("Symbols/Pumps/Gear.sym");
    f.disk.MakeFile("Symbols/Pumps/Dir\\With\\Backslash/Hidden.sym");
    f.OpenWith(PanelFixture::Leaf("Pumps", "Pumps\\*"));
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\Sub"}));
    f.ClickText("Pumps");
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Pumps\\Gear.sym")});
    f.ClickText("Sub");
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Pumps\\Sub\\Other.sym")});
    EXPECT_TRUE(f.Log().empty());
}

TEST(SymbolList, InstrumentNamesOnlyInFoldersWithTheExactInstrumentText) {
    struct Case {
        const char* folder;
        bool instrument;
    } cases[] = {
        {"PPID\\Instruments", true},    {"Plant\\PPID\\Instruments\\Flow", true},
        {"PPID\\InstrumentsOld", true},  // the text may go on
        {"ppid\\instruments", false},   {"PPID\\Valves", false},
    };
    for (const auto& c : cases) {
        ListFixture f;
        std::string disk = c.folder;
        std::replace(disk.begin(), disk.end(), '\\', '/');
        for (const char* file : {"Loop-CXX-1.sym", "Loop-CXX-2.sym", "Tag.sym"})
            f.disk.MakeFile("Symbols/" + disk + "/" + file);
        f.OpenWith(PanelFixture::Leaf("Folder", c.folder));
        f.ClickText("Folder");

        Strings texts = f.ItemTexts();
        std::sort(texts.begin(), texts.end());
        Strings expected = c.instrument ? Strings{"Central Mounted", "Central Mounted", "Tag"}
                                        : Strings{"Loop-CXX-1", "Loop-CXX-2", "Tag"};
        EXPECT_EQ(texts, expected) << c.folder;
    }
}

TEST(SymbolList, ClicksThatChangeNothing) {
    // The root node, and a folder that is not on disk: list and host untouched.
    ListFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.OpenWith(PanelFixture::Leaf("Gone", "Gone"));
    Strings before = f.ItemKeys();
    ASSERT_EQ(before.size(), 1u);

    f.Tree().ClickNode("ROOT");
    f.ClickText("Gone");
    EXPECT_EQ(f.ItemKeys(), before);
    EXPECT_TRUE(f.host->symbolFolders.empty());
    EXPECT_TRUE(f.Log().empty());
}

TEST(SymbolList, EmptyFolderTellsTheHostAndEmptiesTheList) {
    ListFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.disk.MakeFile("Symbols/Empty/notes.txt");
    f.OpenWith(PanelFixture::Leaf("Empty", "Empty"));
    ASSERT_EQ(f.List().ItemCount(), 1u);
    f.ClickText("Empty");
    EXPECT_EQ(f.List().ItemCount(), 0u);
    EXPECT_EQ(f.host->symbolFolders, Strings{f.Full("Empty")});
}

TEST(SymbolList, FolderWithoutPathListsTheRootWithADoubledSeparator) {
    ListFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.OpenWith("<Group Name=\"Group\" State=\"Shown\">" + PanelFixture::Leaf("A", "A") +
               "</Group>");
    ASSERT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:", "102:A"}));
    f.List().ClearItems();
    f.Tree().ClickNode("101:");
    EXPECT_EQ(f.ItemKeys(), Strings{f.root + "\\\\Top.sym"});
    EXPECT_EQ(f.host->symbolFolders, Strings{f.root + "\\"});
}

TEST(SymbolList, FoldersPastTheThreeDigitNumbersCanBeClicked) {
    // 950 entries before it: the folder's key carries a four-digit number.
    ListFixture f;
    f.disk.MakeFile("Symbols/Pumps/P1.sym");
    std::string folders;
    for (int i = 0; i < 950; ++i) folders += "<Skip Name=\"S\" State=\"Hidden\"/>";
    folders += PanelFixture::Leaf("Pumps", "Pumps");
    f.OpenWith(folders);
    ASSERT_NE(f.Tree().FindNode("1051:Pumps"), nullptr);
    f.Tree().ClickNode("1051:Pumps");
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Pumps\\P1.sym")});
}

TEST(SymbolList, UnreadableFolderIsReportedAndKeepsTheItems) {
    ListFixture f;
    f.disk.MakeFile("Symbols/Top.sym");
    f.disk.MakeFile("Symbols/Locked/L.sym");
    f.OpenWith(PanelFixture::Leaf("Locked", "Locked"));
    ::chmod(f.OnDisk("Locked").c_str(), 0);
    unprivileged::OpenToEveryone(f.disk.path());
    Strings before = f.ItemKeys();

    unprivileged::Run([&] {
        f.ClickText("Locked");
        EXPECT_EQ(f.ItemKeys(), before);
        ASSERT_EQ(f.Log().size(), 1u);
        EXPECT_EQ(f.Log()[0].procedure, "UpdateList");
        EXPECT_EQ(f.Log()[0].source, ctlSymbolLibrary::kReportSource);
        EXPECT_EQ(f.Log()[0].number, FailureNumber::PathFileAccessError);
    });
}

}  // namespace
