// The file-system layer: wildcard lookup, attributes, subfolders, identities.
#include "FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "Failure.h"
#include "TempFolder.h"
#include "Unprivileged.h"

namespace {

using Names = std::vector<std::string>;

// Every name the lookup returns, in its order.
Names FindAll(const std::string& pattern) {
    Names names;
    FileSystem::FileFinder finder;
    for (std::string n = finder.First(pattern); !n.empty(); n = finder.Next()) names.push_back(n);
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

TEST(CompareNames, FoldsAsciiLettersToUpperCaseAndBreaksTiesByBytes) {
    struct Case {
        std::string a;
        std::string b;
        int order;  // sign of CompareNames(a, b)
    } cases[] = {
        {"Gear.sym", "pump.SYM", -1},
        {"pump.SYM", "Vacuum.sym", -1},
        {"Loop-ALF", "Loop-CLX", -1},
        {"Loop-CLX", "Loop-CXX", -1},
        {"abc", "ABD", -1},
        {"A", "a", -1},  // equal folded: the unfolded bytes decide
        {"Ab", "aB", -1},
        {"same", "same", 0},
        {"", "", 0},
        {"", "a", -1},
        {"Pump", "Pump2", -1},     // a prefix comes first
        {"Part-2", "Part-10", 1},  // digits by byte, not by number
        {"Part-02", "Part-10", -1},
        {"9", "A", -1},
        {"A_", "AB", 1},  // "_" lies above the upper-case letters
        {"a_", "ab", 1},  // ... and so above folded lower case too
        {"A[", "Az", 1},
        {"A-", "A.", -1},  // punctuation by byte value
        {"A ", "A!", -1},
        {"Z", "\xc3\x84", -1},        // bytes above 127 sort after ASCII
        {"\xc3\xa4", "\xc3\x84", 1},  // ... and are not folded
        {std::string("a\0b", 3), "a", 1},
    };
    for (const auto& c : cases) {
        const int forward = FileSystem::CompareNames(c.a, c.b);
        const int backward = FileSystem::CompareNames(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.order) << c.a << " : " << c.b;
        EXPECT_EQ((backward > 0) - (backward < 0), -c.order) << c.b << " : " << c.a;
        EXPECT_EQ(FileSystem::FileNameLess()(c.a, c.b), c.order < 0) << c.a << " : " << c.b;
    }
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
    // Names come sorted, letter case aside.
    Names expected = {".hidden.sym", "Link.sym", "Pump.SYM", "valve.sym"};
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sym"), expected);
    EXPECT_EQ(FindAll(disk.Path("S") + "/*.SYM"), expected);
    EXPECT_EQ(FindAll(disk.Path("S") + "\\\\*.sym"), expected);  // a doubled separator
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.txt"), Names{"readme.txt"});
    // A star and a tail, other shapes, and a tail with a wildcard of its own.
    Names all = {".hidden.sym", "Link.sym", "Pump.SYM", "readme.txt", "valve.sym"};
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*"), all);
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*E.SyM"), Names{"valve.sym"});
    EXPECT_EQ(FindAll(disk.Path("S") + "\\p*.s?m"), Names{"Pump.SYM"});
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sy"), Names{});
}

TEST(Listings, ComeSortedAndLeaveOutNamesHoldingABackslash) {
    TempFolder disk;
    for (const char* name : {"Vacuum.sym", "pump.SYM", "Gear.sym", "gear.sym", "Part-10.sym",
                             "Part-2.sym", "_x.sym", "Sub\\Other.sym", "\xc3\x84.sym"})
        disk.MakeFile(std::string("S/") + name);
    for (const char* name : {"Loop-CXX", "Loop-ALF", "loop-clx", "Dir\\With\\Backslash", "b", "A"})
        disk.MakeDir(std::string("S/") + name);
    // "\" separates the parts of a panel path: a name holding one cannot be
    // addressed and is not listed.
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sym"),
              (Names{"Gear.sym", "gear.sym", "Part-10.sym", "Part-2.sym", "pump.SYM", "Vacuum.sym",
                     "_x.sym", "\xc3\x84.sym"}));
    EXPECT_EQ(FileSystem::SubFolders(disk.Path("S")),
              (Names{"A", "b", "Loop-ALF", "loop-clx", "Loop-CXX"}));
    EXPECT_FALSE(FileSystem::IsAddressableName("Sub\\Other.sym"));
}

// Long names that agree over their first bytes, differ only in letter case
// far in, or end where another goes on: the listing's order is still
// CompareNames over the whole names.
TEST(Listings, LongNamesSharingTheirStartSortByTheWholeName) {
    const Names names = {
        "Reciprocating compressor 000007.sym",
        "reciprocating compressor 000007.sym",
        "Reciprocating compressor 000070.sym",
        "Reciprocating compressor 00007.sym",
        "Reciprocating co.sym",
        "Reciprocating com.sym",
        "Reciprocating compressor.sym",
        "RECIPROCATING COMPRESSOR.SYM",
        "Reciprocating_compressor.sym",
        "Reciprocating\xc3\xa9.sym",
        "Reciprocating~.sym",
        "0123456789abcdef.sym",
        "0123456789ABCDEF0.sym",
        "0123456789abcde.sym",
        "a.sym",
        "A.sym",
    };
    // Names of 16 and 32 bytes, their letter-case twins and their
    // extensions; and many drawn from a few letters, so that long runs agree.
    Names all = names;
    for (const char* name : {"abcdefghijkl.sym", "ABCDEFGHIJKL.sym", "abcdefghijkl.sym.sym",
                             "abcdefghijklmnopqrstuvwxyzab.sym", "abcdefghijklmnopqrstuvwxyzAB.sym",
                             "abcdefghijklmnopqrstuvwxyzab.sym.sym"})
        all.push_back(name);
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        std::string name;
        seed = seed * 1103515245u + 12345u;
        const size_t length = 8 + (seed >> 16) % 36;
        for (size_t j = 0; j < length; ++j) {
            seed = seed * 1103515245u + 12345u;
            name += "aA_b"[(seed >> 16) % 4];
        }
        all.push_back(name + ".sym");
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    TempFolder disk;
    for (const std::string& name : all) disk.MakeFile("S/" + name);
    Names expected = all;
    std::sort(expected.begin(), expected.end(), FileSystem::FileNameLess());
    EXPECT_EQ(FindAll(disk.Path("S") + "\\*.sym"), expected);
    EXPECT_EQ(FileSystem::Folder::Open(disk.Path("S")).Files("*.SYM"), expected);
    // The names still to come are counted down as they are handed out.
    FileSystem::FileFinder finder;
    EXPECT_EQ(finder.First(disk.Path("S") + "\\*.sym"), expected.front());
    EXPECT_EQ(finder.Remaining(), expected.size() - 1);
    EXPECT_EQ(finder.Next(), expected[1]);
    EXPECT_EQ(finder.Remaining(), expected.size() - 2);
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
    for (const std::string& bad :
         {disk.Path("Missing"), std::string(), disk.Path("D") + std::string("\0x", 2)})
        EXPECT_EQ(FailureNumberOf([&] { FileSystem::GetAttributes(bad); }),
                  FailureNumber::FileNotFound);
}

TEST(SubFolders, NamesFoldersAndLinksToFolders) {
    TempFolder disk;
    disk.MakeDir("R/A");
    disk.MakeDir("R/B/C");
    disk.MakeDir("R/.hidden");
    disk.MakeFile("R/file.sym");
    disk.MakeLink("R/Up", "..");
    std::vector<std::string> listed = FileSystem::SubFolders(disk.path() + "\\R");
    EXPECT_EQ(listed, (Names{".hidden", "A", "B", "Up"}));
    EXPECT_EQ(FileSystem::SubFolders(disk.Path("R/A")).size(), 0u);
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("Missing")); }),
              FailureNumber::PathNotFound);
    EXPECT_EQ(
        FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("R") + std::string("\0/A", 3)); }),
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

namespace {

TEST(StaysInside, ReadsThePathLexically) {
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"", true},
        {"Pumps", true},
        {"Pumps\\Gear", true},
        {"Pumps\\..\\Valves", true},
        {"Pumps\\..", true},
        {".\\Pumps\\.", true},
        {"Pumps\\\\Gear", true},  // a doubled separator climbs nothing
        {"..", false},
        {"..\\Pumps", false},
        {"../Pumps", false},
        {"Pumps\\..\\..\\etc", false},
        {"Pumps/../../etc", false},
        {"Pumps\\..\\..\\Symbols\\Pumps", false},  // out and back in still leaves on the way
        {"\\etc", false},
        {"/etc", false},
        {"...", true},  // a name, not a climb
        {"..a\\b..", true},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSystem::StaysInside(c.path), c.inside) << c.path;
}

// Makes a chain of levels folders named name below disk's folder top, by
// descriptors; returns the relative path of the deepest.
std::string MakeChain(const TempFolder& disk, const std::string& top, const std::string& name,
                      int levels) {
    int fd = ::open(disk.MakeDir(top).c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative = top;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        relative += "/" + name;
    }
    ::close(::openat(fd, "Bottom.sym", O_WRONLY | O_CREAT, 0644));
    ::mkdirat(fd, "Below", 0755);
    ::close(fd);
    return relative;
}

TEST(LongPaths, EveryCallReachesFoldersBeyondThePathLength) {
    TempFolder disk;
    const std::string deepest = disk.Path(MakeChain(disk, "Deep", std::string(200, 'd'), 40));
    ASSERT_GT(deepest.size(), static_cast<size_t>(PATH_MAX));
    // Written the panel's way too, and with a doubled separator at a piece's end.
    std::string panelForm = deepest;
    std::replace(panelForm.begin(), panelForm.end(), '/', '\\');
    for (const std::string& path : {deepest, panelForm, deepest + "//"}) {
        EXPECT_NE(FileSystem::GetAttributes(path) & FileSystem::AttributeDirectory, 0);
        EXPECT_EQ(FileSystem::GetAttributes(path + "/Bottom.sym") & FileSystem::AttributeDirectory,
                  0);
        EXPECT_EQ(FindAll(path + "\\*.sym"), Names{"Bottom.sym"});
        std::optional<FileSystem::FolderId> id;
        EXPECT_EQ(FileSystem::SubFolders(path, &id), Names{"Below"});
        EXPECT_EQ(id, FileSystem::IdentityOf(path));
        EXPECT_TRUE(id);
        EXPECT_EQ(FileSystem::Folder::Open(path).Files("*.SYM"), Names{"Bottom.sym"});
    }
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::GetAttributes(deepest + "/Missing"); }),
              FailureNumber::FileNotFound);
    EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(deepest + "/Missing"); }),
              FailureNumber::PathNotFound);
    EXPECT_EQ(FindAll(deepest + "/Missing/*.sym"), Names{});
    // A file is opened at any length too, with the caller's flags.
    const int fd = FileSystem::OpenPath(panelForm + "\\Bottom.sym", O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    struct stat st {};
    EXPECT_TRUE(fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(FileSystem::OpenPath(deepest + "/Missing.sym", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileSystem::OpenPath(deepest + std::string("/\0Bottom.sym", 12), O_RDONLY), -1);
    // One name longer than a name may be is no folder.
    EXPECT_FALSE(FileSystem::IdentityOf(disk.path() + "/" + std::string(PATH_MAX + 10, 'n')));
}

TEST(Folder, WalksFromFolderToSubfolderByDescriptor) {
    TempFolder disk;
    disk.MakeDir("R/b/Inner");
    disk.MakeDir("R/A");
    disk.MakeDir("R/Sub\\Name");
    disk.MakeFile("R/x.sym");
    disk.MakeFile("R/Y.SYM");
    disk.MakeFile("R/z.txt");
    disk.MakeLink("R/Link", "b");

    FileSystem::Folder r = FileSystem::Folder::Open(disk.Path("R"));
    ASSERT_TRUE(r.IsOpen());
    EXPECT_GE(r.Descriptor(), 0);
    EXPECT_EQ(r.Identity(), FileSystem::IdentityOf(disk.Path("R")));
    EXPECT_EQ(r.SubFolders(), (Names{"A", "b", "Link"}));
    EXPECT_EQ(r.SubFolders(), (Names{"A", "b", "Link"}));  // read again from the start
    // Read to its end through the descriptor handed out: still listed whole.
    alignas(8) char drain[4096];
    while (::getdents64(r.Descriptor(), drain, sizeof drain) > 0) {
    }
    EXPECT_EQ(r.SubFolders(), (Names{"A", "b", "Link"}));
    EXPECT_EQ(r.Files("*.sym"), (Names{"x.sym", "Y.SYM"}));
    FileSystem::Folder link = r.OpenSub("Link");
    EXPECT_EQ(link.Identity(), r.OpenSub("b").Identity());
    EXPECT_EQ(link.SubFolders(), Names{"Inner"});

    // A name that is not one subfolder is refused, never resolved elsewhere.
    for (const std::string& bad :
         {std::string("Missing"), std::string("x.sym"), std::string(""), std::string(".."),
          std::string("b/Inner"), std::string("b\0x", 3)})
        EXPECT_EQ(FailureNumberOf([&] { r.OpenSub(bad); }), FailureNumber::PathNotFound) << bad;

    FileSystem::Folder moved = std::move(r);
    EXPECT_FALSE(r.IsOpen());
    EXPECT_FALSE(r.Identity());
    EXPECT_EQ(FailureNumberOf([&] { r.SubFolders(); }), FailureNumber::PathNotFound);
    EXPECT_EQ(FailureNumberOf([&] { r.Files("*"); }), FailureNumber::PathFileAccessError);
    EXPECT_EQ(FailureNumberOf([&] { r.OpenSub("A"); }), FailureNumber::PathNotFound);
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    for (const std::string& bad : {disk.Path("Missing"), disk.Path("R/x.sym"), std::string()})
        EXPECT_EQ(FailureNumberOf([&] { FileSystem::Folder::Open(bad); }),
                  FailureNumber::PathNotFound)
            << bad;
}

// A folder its reader may list but not search is not listed, by any
// route, and none of its names is shown.
TEST(Folder, FolderWithoutSearchPermissionListsNothing) {
    TempFolder disk;
    disk.MakeDir("R/Shut/Inner");
    disk.MakeFile("R/Shut/a.sym");
    unprivileged::OpenToEveryone(disk.path());
    ::chmod(disk.Path("R").c_str(), 0755);
    ::chmod(disk.Path("R/Shut").c_str(), 0744);  // others: read, no search
    unprivileged::Run([&] {
        FileSystem::Folder r = FileSystem::Folder::Open(disk.Path("R"));
        FileSystem::Folder shut = r.OpenSub("Shut");
        ASSERT_TRUE(shut.IsOpen());
        EXPECT_EQ(FailureNumberOf([&] { shut.SubFolders(); }), FailureNumber::PathNotFound);
        EXPECT_EQ(FailureNumberOf([&] { shut.Files("*.sym"); }),
                  FailureNumber::PathFileAccessError);
        EXPECT_EQ(FailureNumberOf([&] { FileSystem::SubFolders(disk.Path("R/Shut")); }),
                  FailureNumber::PathNotFound);
        EXPECT_EQ(FailureNumberOf([&] { FindAll(disk.Path("R/Shut/*.sym")); }),
                  FailureNumber::PathFileAccessError);
    });
    ::chmod(disk.Path("R/Shut").c_str(), 0755);
}

}  // namespace
