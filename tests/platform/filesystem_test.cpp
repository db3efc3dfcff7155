// The file-system layer: wildcard lookup, attributes, subfolders, identities.
#include <gtest/gtest.h>

#include <set>

#include "Failure.h"
#include "FileSystem.h"
#include "TempFolder.h"

namespace {

using Names = std::set<std::string>;

Names FindAll(const std::string& pattern) {
    Names names;
    FileSystem::FileFinder finder;
    for (std::string n = finder.First(pattern); !n.empty(); n = finder.Next()) names.insert(n);
    EXPECT_EQ(finder.Next(), "");
    return names;
}

int32_t FailureNumberOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

TEST(WildcardMatch, CaseRulesAndPatterns) {
    struct Case {
        const char* text;
        const char* pattern;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {"Pump.SYM", "*.sym", true, true},
        {"Pump.SYM", "*.sym", false, false},
        {"a.sym.bak", "*.sym", true, false},
        {".sym", "*.sym", true, true},
        {"/r/Symbols\\PPID\\Instruments", "*\\PPID\\Instruments*", false, true},
        {"/r/Symbols\\ppid\\instruments", "*\\PPID\\Instruments*", false, false},
        {"Loop-", "Loop-*", false, true},
        {"Loop", "Loop-*", false, false},
        {"abc", "a?c", false, true},
        {"ac", "a?c", false, false},
        {"", "*", false, true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem::WildcardMatch(c.text, c.pattern, c.ignoreCase), c.matches)
            << c.text << " ~ " << c.pattern;
}

TEST(FileFinder, ReturnsPlainFilesMatchingWithoutRegardToCase) {
    TempFolder disk;
    disk.MakeFile("S/Pump.SYM");
    disk.MakeFile("S/valve.sym");
    disk.MakeFile("S/readme.txt");
    disk.MakeFile("S/.hidden.sym");
    disk.MakeDir("S/Folder.sym");
    disk.MakeFile("elsewhere/target.sym");
    std::filesystem::create_symlink(disk.Path("elsewhere/target.sym"), disk.Path("S/Link.sym"));
    std::filesystem::create_symlink(disk.Path("nothing"), disk.Path("S/Broken.sym"));

    // A leading "." is no hidden attribute here: such a file is listed too.
    Names expected = {"Pump.SYM", "valve.sym", ".hidden.sym", "Link.sym"};
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sym"), expected);
    EXPECT_EQ(FindAll(disk.Path("S") + "/*.SYM"), expected);
    EXPECT_EQ(FindAll(disk.Path("S") + "\\\\*.sym"), expected);  // a doubled separator
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.txt"), Names{"readme.txt"});
    // A star and a tail, other shapes, and a tail with a wildcard of its own.
    Names all = expected;
    all.insert("readme.txt");
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*"), all);
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*E.SyM"), Names{"valve.sym"});
    EXPECT_EQ(FindAll(disk.Path("S") + "\\p*.s?m"), Names{"Pump.SYM"});
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sy"), Names{});
}

TEST(FileFinder, MissingFolderHasNoMatchAndFirstStartsAgain) {
    TempFolder disk;
    disk.MakeFile("S/a.sym");
    FileSystem::FileFinder finder;
    EXPECT_EQ(finder.First(disk.Path("Missing") + "\\*.sym"), "");
    EXPECT_EQ(finder.First(disk.Path("S/a.sym") + "\\*.sym"), "");  // a file is no folder
    EXPECT_EQ(finder.First(disk.Path("S") + "\\*.sym"), "a.sym");
    EXPECT_EQ(finder.Next(), "");
    EXPECT_EQ(finder.First(disk.Path("S") + "\\*.sym"), "a.sym");
    EXPECT_EQ(FailureNumberOf([&] { finder.First(disk.Path("S") + std::string("\0/*.sym", 7)); }),
              FailureNumber::InvalidProcedureCall);
}

TEST(GetAttributes, DirectoryFlagAndFailures) {
    TempFolder disk;
    disk.MakeDir("D");
    std::string file = disk.MakeFile("D/f.sym");
    EXPECT_NE(FileSystem::GetAttributes(disk.Path("D")) & FileSystem::AttributeDirectory, 0);
    EXPECT_NE(FileSystem::GetAttributes(disk.path() + "\\D\\") & FileSystem::AttributeDirectory, 0);
    EXPECT_EQ(FileSystem::GetAttributes(file) & FileSystem::AttributeDirectory, 0);
    for (const std::string& bad : {disk.Path("Missing"), std::string(), disk.Path("D") + std::string("\0x", 2)})
        EXPECT_EQ(FailureNumberOf([&] { FileSystem::GetAttributes(bad); }), FailureNumber::FileNotFound);
}

TEST(SubFolders, NamesFoldersAndLinksToFolders) {
    TempFolder disk;
    disk.MakeDir("R/A");
    disk.MakeDir("R/B/C");
    disk.MakeDir("R/.hidden");
    disk.MakeFile("R/file.sym");
    disk.MakeLink("R/Up", "..");
    std::vector<std::string> listed = FileSystem::SubFolders(disk.path() + "\\R");
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ((Names{listed.begin(), listed.end()}), (Names{"A", "B", ".hidden", "Up"}));
    EXPECT_EQ(FileSystem::SubFolders(disk.Path("R/A")).size(), 0u);
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("Missing")); }),
              FailureNumber::PathNotFound);
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("R") + std::string("\0/A", 3)); }),
              FailureNumber::PathNotFound);
}

TEST(IdentityOf, LinkHasTheIdentityOfItsTarget) {
    TempFolder disk;
    disk.MakeDir("R/A");
    disk.MakeLink("R/A/back", "..");
    auto r = FileSystem::IdentityOf(disk.Path("R"));
    ASSERT_TRUE(r);
    EXPECT_EQ(FileSystem::IdentityOf(disk.path() + "\\R\\A\\back"), r);
    EXPECT_NE(FileSystem::IdentityOf(disk.Path("R/A")), r);
    EXPECT_FALSE(FileSystem::IdentityOf(disk.Path("Missing")));

    // A listing tells the identity of the folder it opened.
    std::optional<FileSystem::FolderId> listed = FileSystem::FolderId{1, 1};
    FileSystem::SubFolders(disk.path() + "\\R\\A\\back", &listed);
    EXPECT_EQ(listed, r);
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("Missing"), &listed); }),
              FailureNumber::PathNotFound);
    EXPECT_FALSE(listed);
}

}  // namespace
