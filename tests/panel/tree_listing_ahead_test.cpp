// The folder tree built with folders listed ahead on threads is the tree the
// walk builds alone: the same nodes, keys, texts, parents and records, also
// with links, folders reached twice, folders the user may not read or
// search, chains deeper than the descriptor budget and the path length, few
// descriptors left, and folders that change while the walk goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "FolderListingAhead.h"
#include "ForkedPart.h"
#include "PanelFixture.h"
#include "ScopedRegistry.h"
#include "Settings.h"
#include "Unprivileged.h"

namespace {

using Strings = std::vector<std::string>;

// Every node as "key | text | parent key", in order, then every record.
Strings TreeAndRecords(const PanelFixture& f) {
    Strings lines;
    for (const auto& node : f.Tree().Nodes())
        lines.push_back(node->Key() + " | " + node->Text() + " | " +
                        (node->Parent() ? node->Parent()->Key() : "-"));
    for (const ErrorLogRecord& record : f.Log()) lines.push_back(record.description);
    return lines;
}

// The tree and records of a fresh build with threads threads listing ahead.
Strings BuiltWith(PanelFixture& f, size_t threads) {
    FolderListingAhead::SetThreads(threads);
    CapturingErrorLog::Fresh();
    f.ctl->ReloadFolders();
    FolderListingAhead::SetThreads(FolderListingAhead::kThreads);
    return TreeAndRecords(f);
}

struct AheadFixture : PanelFixture {
    void OpenWith(const std::string& folders) {
        AnswerTemplates({"PFD", "Sim"});
        server->AnswerFolders("PFD", Library(folders));
        server->AnswerFolders("Sim", Library(""));
        Open();
    }
    // Builds without and with threads; the two must agree. The tree built
    // with threads is returned.
    Strings SameWithAndWithoutThreads(const std::string& why) {
        const Strings alone = BuiltWith(*this, 0);
        const Strings ahead = BuiltWith(*this, FolderListingAhead::kThreads);
        EXPECT_EQ(ahead, alone) << why;
        return ahead;
    }
    std::string Leaves(const Strings& names) const {
        std::string folders;
        for (const std::string& name : names) folders += Leaf(name, name + "\\*");
        return folders;
    }
};

// Runs part in a forked child whose descriptors are limited to those open
// now and extra more; the child's failures fail the test.
void WithDescriptorsLeft(size_t extra, const std::function<void()>& part) {
    forked::Run(
        [extra] {
            size_t open = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                (void)entry;
                ++open;
            }
            const rlimit limit{open + extra, open + extra};
            if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
            std::perror("setrlimit");
            return false;
        },
        part, "with few descriptors left");
}

TEST(TreeListingAhead, LinksAndFoldersReachedTwiceGiveTheSameTree) {
    for (const bool follow : {false, true}) {
        ScopedRegistry registry;
        Settings().SetSymbolLibraryFollowOutsideLinks(follow);
        AheadFixture f;
        TempFolder elsewhere;
        elsewhere.MakeDir("Far/Deeper/Deepest");
        f.disk.MakeDir("Symbols/Pumps/A/Sub");
        f.disk.MakeDir("Symbols/Pumps/B/C/D");
        f.disk.MakeDir("Symbols/Pumps/c");
        f.disk.MakeLink("Symbols/Pumps/Away", elsewhere.path() + "/Far");
        f.disk.MakeLink("Symbols/Pumps/System", "/proc/self");
        f.disk.MakeLink("Symbols/Pumps/Back", "A");
        f.disk.MakeLink("Symbols/Pumps/B/Up", "../..");
        f.disk.MakeLink("Symbols/Pumps/Nowhere", "Gone");
        f.disk.MakeDir("Symbols/Shared/L2/Leaf");
        for (int i = 0; i < 2; ++i)
            for (const char* link : {"a", "b"})
                f.disk.MakeLink("Symbols/Shared/L" + std::to_string(i) + "/" + link,
                                "../L" + std::to_string(i + 1));
        f.disk.MakeLink("Symbols/Pumps/Shared", "../Shared/L0");
        f.OpenWith(f.Leaves({"Pumps", "Shared\\L1", "Pumps\\B"}));

        const Strings tree = f.SameWithAndWithoutThreads(follow ? "followed" : "not followed");
        auto has = [&](const std::string& relative) {
            for (const std::string& line : tree)
                if (line.find(":" + relative + " |") != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(has("Pumps\\B\\C\\D"));
        EXPECT_TRUE(has("Pumps\\Nowhere") == false) << "a link to nowhere is no folder";
        EXPECT_EQ(has("Pumps\\Away\\Deeper\\Deepest"), follow);
        EXPECT_FALSE(has("Pumps\\System\\fd"));
        EXPECT_FALSE(has("Pumps\\Back\\Sub")) << "A is walked once";
    }
}

TEST(TreeListingAhead, FoldersTheUserMayNotReadOrSearchGiveTheSameTree) {
    AheadFixture f;
    f.disk.MakeDir("Symbols/Lib/Locked/Inside");
    f.disk.MakeDir("Symbols/Lib/NoSearch/Inside/Deeper");
    f.disk.MakeDir("Symbols/Lib/Open/Inside/Deeper");
    f.disk.MakeDir("Symbols/Lib/Open/NoSearchBelow/Inside");
    f.OpenWith(f.Leaves({"Lib"}));
    ::chmod(f.OnDisk("Lib/Locked").c_str(), 0);
    ::chmod(f.OnDisk("Lib/NoSearch").c_str(), 0644);
    ::chmod(f.OnDisk("Lib/Open/NoSearchBelow").c_str(), 0644);
    unprivileged::OpenToEveryone(f.disk.path());
    // A registry the unprivileged user may use, so that its settings are read.
    ScopedRegistry registry(f.disk.path());
    ::chmod(registry.folder().c_str(), 0777);

    unprivileged::Run([&] {
        const Strings tree = f.SameWithAndWithoutThreads("as the unprivileged user");
        EXPECT_EQ(
            tree,
            (Strings{"ROOT | PFD | -", "101:Lib | Lib | ROOT", "102:Lib\\Locked | Locked | 101:Lib",
                     "103:Lib\\NoSearch | NoSearch | 101:Lib", "104:Lib\\Open | Open | 101:Lib",
                     "105:Lib\\Open\\Inside | Inside | 104:Lib\\Open",
                     "106:Lib\\Open\\Inside\\Deeper | Deeper | 105:Lib\\Open\\Inside",
                     "107:Lib\\Open\\NoSearchBelow | NoSearchBelow | 104:Lib\\Open"}));
    });
}

TEST(TreeListingAhead, ChainsDeeperThanTheDescriptorBudgetAndThePathLengthGiveTheSameTree) {
    AheadFixture f;
    // Each level of the comb holds "a" (going on) and "b"; the chain's names
    // take it past the system's path length.
    std::string comb = "Comb";
    for (int i = 0; i < 150; ++i) {
        f.disk.MakeDir("Symbols/" + comb + "/b");
        comb += "/a";
    }
    const std::string name(40, 'd');
    int fd = ::open(f.disk.MakeDir("Symbols/Chain").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        ASSERT_EQ(::mkdirat(fd, "side", 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    f.OpenWith(f.Leaves({"Comb", "Chain"}));

    const Strings tree = f.SameWithAndWithoutThreads("deep");
    // ROOT, Comb and Chain; 150 "b" and 149 "a"; 150 levels with their "side".
    EXPECT_EQ(tree.size(), 3u + 299 + 300);
    EXPECT_TRUE(f.Log().empty());
}

TEST(TreeListingAhead, FewDescriptorsLeftGiveTheSameTreeAndRecord) {
    struct Case {
        const char* why;
        size_t extra;  // descriptors left beside those open at the start
        bool recorded;
    } cases[] = {
        {"fewer than the walk's budget: folders stay unopened", 30, true},
        {"room for the walk's budget and the threads", 300, false},
    };
    for (const auto& c : cases) {
        AheadFixture f;
        std::string comb = "Comb";
        for (int i = 0; i < 150; ++i) {
            f.disk.MakeDir("Symbols/" + comb + "/b");
            comb += "/a";
        }
        f.OpenWith(f.Leaves({"Comb"}));
        WithDescriptorsLeft(c.extra, [&] {
            const Strings tree = f.SameWithAndWithoutThreads(c.why);
            const bool recorded =
                !f.Log().empty() &&
                f.Log()[0].description.find("too many open files") != std::string::npos;
            EXPECT_EQ(recorded, c.recorded) << c.why;
        });
    }
}

// Does something to the disk when the node of one folder is added, after
// its parent was listed and before the walk opens it.
struct OnNodeAdded : TreeViewObserver {
    std::string relative;
    std::function<void()> act;
    void NodeAdded(TreeNode& node) override {
        const std::string& key = node.Key();
        if (act && key.size() > relative.size() &&
            key.compare(key.size() - relative.size(), relative.size(), relative) == 0 &&
            key[key.size() - relative.size() - 1] == ':')
            act();
    }
};

TEST(TreeListingAhead, AFolderChangedAfterTheListingAheadIsWalkedAsItIsWhenOpened) {
    TempFolder elsewhere;
    elsewhere.MakeDir("Far/Deeper");
    struct Case {
        const char* why;
        std::function<void(const PanelFixture&)> change;  // done as Lib\A's node is added
        Strings below;                                    // Lib\A's subtree afterwards
    } cases[] = {
        {"left alone", [](const PanelFixture&) {}, {"Lib\\A\\S", "Lib\\A\\S\\T"}},
        {"a subfolder added",
         [](const PanelFixture& f) { std::filesystem::create_directory(f.OnDisk("Lib/A/New")); },
         {"Lib\\A\\New", "Lib\\A\\S", "Lib\\A\\S\\T"}},
        {"a subfolder added deeper",
         [](const PanelFixture& f) { std::filesystem::create_directory(f.OnDisk("Lib/A/S/U")); },
         {"Lib\\A\\S", "Lib\\A\\S\\T", "Lib\\A\\S\\U"}},
        {"removed",
         [](const PanelFixture& f) { std::filesystem::remove_all(f.OnDisk("Lib/A")); },
         {}},
        {"swapped for another folder",
         [](const PanelFixture& f) {
             std::filesystem::rename(f.OnDisk("Lib/A"), f.OnDisk("Old"));
             std::filesystem::rename(f.OnDisk("Other"), f.OnDisk("Lib/A"));
         },
         {"Lib\\A\\O"}},
        {"swapped for a link inside",
         [](const PanelFixture& f) {
             std::filesystem::rename(f.OnDisk("Lib/A"), f.OnDisk("Old"));
             std::filesystem::create_directory_symlink("../Other", f.OnDisk("Lib/A"));
         },
         {"Lib\\A\\O"}},
        {"swapped for a link outside: not walked",
         [&](const PanelFixture& f) {
             std::filesystem::rename(f.OnDisk("Lib/A"), f.OnDisk("Old"));
             std::filesystem::create_directory_symlink(elsewhere.path() + "/Far",
                                                       f.OnDisk("Lib/A"));
         },
         {}},
        {"swapped for a link into /proc: never walked",
         [](const PanelFixture& f) {
             std::filesystem::rename(f.OnDisk("Lib/A"), f.OnDisk("Old"));
             std::filesystem::create_directory_symlink("/proc/self", f.OnDisk("Lib/A"));
         },
         {}},
    };
    for (const auto& c : cases) {
        for (const size_t threads : {size_t{0}, FolderListingAhead::kThreads}) {
            AheadFixture f;
            f.disk.MakeDir("Symbols/Lib/A/S/T");
            f.disk.MakeDir("Symbols/Lib/B/S");
            f.disk.MakeDir("Symbols/Other/O");
            f.OpenWith(f.Leaves({"Lib"}));
            OnNodeAdded observer;
            observer.relative = "Lib\\A";
            observer.act = [&] { c.change(f); };
            f.Tree().SetTreeObserver(&observer);
            BuiltWith(f, threads);
            f.Tree().SetTreeObserver(nullptr);

            Strings keys;
            for (const std::string& key : f.NodeKeys())
                if (key.find(":Lib\\A\\") != std::string::npos) keys.push_back(key.substr(4));
            EXPECT_EQ(keys, c.below) << c.why << ", threads " << threads;
            EXPECT_NE(f.Tree().Node(std::to_string(102 + c.below.size() + 1) + ":Lib\\B"), nullptr)
                << c.why << ", threads " << threads;
        }
    }
}

}  // namespace
