// Listing folders ahead of a walk: every plain folder below the first one
// listed as the walk lists it, links left to the walk, a listing handed out
// only for the very folder it belongs to, unchanged, and never more
// listings than allowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "FolderListingAhead.h"
#include "TempFolder.h"

namespace {

using Strings = std::vector<std::string>;

Strings Names(const std::vector<SubfolderEntry>& entries) {
    Strings names;
    for (const SubfolderEntry& entry : entries) names.push_back(entry.name);
    return names;
}

size_t OpenDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A folder open for a test, closed with it.
struct Open {
    int fd;
    explicit Open(int descriptor) : fd(descriptor) {}
    ~Open() {
        if (fd >= 0) ::close(fd);
    }
};

struct Ahead {
    TempFolder disk;
    Open root{-1};
    std::vector<SubfolderEntry> entries;
    std::unique_ptr<FolderListingAhead> ahead;

    void Start(size_t mostListings = 1000) {
        root.fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(root.fd, 0);
        ASSERT_TRUE(ListSubfolders(root.fd, entries));
        ahead = std::make_unique<FolderListingAhead>(root.fd, entries, mostListings,
                                                     FolderListingAhead::kThreads);
        ahead->Settle();
    }
    // The place of name among the first folder's entries.
    FolderListingAhead::Place PlaceOf(const std::string& name) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return ahead->Below(ahead->First(), i);
        return nullptr;
    }
    // What the walk does for the folder at place called name in the folder
    // open as parent: takes the listing ahead, or lists it itself; taken
    // tells which.
    std::vector<SubfolderEntry> Walk(FolderListingAhead::Place place, int parent,
                                     const std::string& name, bool& taken) {
        Open folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        std::vector<SubfolderEntry> listed;
        bool readable = false;
        struct stat st {};
        taken = folder.fd >= 0 && ::fstat(folder.fd, &st) == 0 &&
                ahead->Take(place, st, readable, listed);
        if (!taken && folder.fd >= 0) ListSubfolders(folder.fd, listed);
        return listed;
    }
};

TEST(FolderListingAhead, EveryPlainFolderIsListedAsTheWalkListsItAndLinksAreLeft) {
    Ahead a;
    a.disk.MakeDir("A/B/C");
    a.disk.MakeDir("A/b");
    a.disk.MakeDir("D");
    a.disk.MakeFile("A/file.sym");
    a.disk.MakeLink("Link", "A");
    a.disk.MakeLink("A/Up", "..");
    const size_t before = OpenDescriptors();
    a.Start();

    EXPECT_EQ(a.PlaceOf("Link"), nullptr);
    ASSERT_NE(a.PlaceOf("A"), nullptr);
    bool taken = false;
    const auto listedA = a.Walk(a.PlaceOf("A"), a.root.fd, "A", taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(Names(listedA), (Strings{"B", "b", "Up"}));
    EXPECT_EQ(listedA[2].link, LinkKind::Link);
    // Below A: B is listed (with C), b (no subfolders), the link is not.
    Open openA(::openat(a.root.fd, "A", O_RDONLY | O_DIRECTORY));
    const FolderListingAhead::Place placeB = a.ahead->Below(a.PlaceOf("A"), 0);
    EXPECT_EQ(a.ahead->Below(a.PlaceOf("A"), 2), nullptr);
    EXPECT_EQ(Names(a.Walk(placeB, openA.fd, "B", taken)), Strings{"C"});
    EXPECT_TRUE(taken);
    EXPECT_TRUE(a.ahead->TakeLeaf(a.ahead->Below(a.PlaceOf("A"), 1), openA.fd, "b"));
    EXPECT_FALSE(a.ahead->TakeLeaf(placeB, openA.fd, "B")) << "B has subfolders to walk";
    // Each listing is taken once.
    EXPECT_TRUE(a.Walk(a.PlaceOf("A"), a.root.fd, "A", taken).size() == 3 && !taken);

    ::close(openA.fd);
    openA.fd = -1;
    a.ahead.reset();
    EXPECT_EQ(OpenDescriptors(), before + 1);  // the test's own root only
}

TEST(FolderListingAhead, AListingIsHandedOutOnlyForTheSameFolderUnchanged) {
    struct Case {
        const char* why;
        std::function<void(const TempFolder&)> change;  // between the listing and the walk
        bool taken;
        Strings listed;  // as the walk gets it either way
    } cases[] = {
        {"unchanged", [](const TempFolder&) {}, true, {"S"}},
        {"a subfolder added", [](const TempFolder& d) { d.MakeDir("A/T"); }, false, {"S", "T"}},
        {"a subfolder removed",
         [](const TempFolder& d) { std::filesystem::remove(d.Path("A/S")); },
         false,
         {}},
        {"its permissions changed",
         [](const TempFolder& d) { ::chmod(d.Path("A").c_str(), 0700); },
         false,
         {"S"}},
        {"swapped for another folder",
         [](const TempFolder& d) {
             std::filesystem::rename(d.Path("A"), d.Path("Old"));
             std::filesystem::rename(d.Path("Other"), d.Path("A"));
         },
         false,
         {"O"}},
    };
    for (const auto& c : cases) {
        Ahead a;
        a.disk.MakeDir("A/S");
        a.disk.MakeDir("Other/O");
        a.Start();
        c.change(a.disk);
        bool taken = false;
        EXPECT_EQ(Names(a.Walk(a.PlaceOf("A"), a.root.fd, "A", taken)), c.listed) << c.why;
        EXPECT_EQ(taken, c.taken) << c.why;
    }

    // A leaf is looked at by name, a link never followed.
    for (const bool swap : {false, true}) {
        Ahead a;
        a.disk.MakeDir("Leaf");
        a.disk.MakeDir("Other/O");
        a.Start();
        if (swap) {
            std::filesystem::rename(a.disk.Path("Leaf"), a.disk.Path("Old"));
            std::filesystem::create_directory_symlink("Other", a.disk.Path("Leaf"));
        }
        EXPECT_EQ(a.ahead->TakeLeaf(a.PlaceOf("Leaf"), a.root.fd, "Leaf"), !swap);
    }
}

TEST(FolderListingAhead, NoMoreListingsThanAllowedAndNoneAfterStop) {
    for (const size_t most : {size_t{1}, size_t{3}}) {
        Ahead a;
        for (const char* name : {"A/1", "A/2", "B/1", "B/2", "C"}) a.disk.MakeDir(name);
        a.Start(most);
        // Whichever folders the threads reached first: as many as allowed.
        size_t taken = 0;
        for (const char* name : {"A", "B", "C"}) {
            bool one = false;
            a.Walk(a.PlaceOf(name), a.root.fd, name, one);
            taken += one;
            Open open(::openat(a.root.fd, name, O_RDONLY | O_DIRECTORY));
            for (size_t i = 0; i < 2; ++i) {
                bool below = false;
                a.Walk(a.ahead->Below(a.PlaceOf(name), i), open.fd, std::to_string(i + 1), below);
                taken += below;
            }
        }
        EXPECT_EQ(taken, most);
    }

    Ahead a;
    a.disk.MakeDir("A/S");
    a.Start();
    a.ahead->Stop();
    EXPECT_FALSE(a.ahead->Running());
    bool taken = false;
    EXPECT_EQ(Names(a.Walk(a.PlaceOf("A"), a.root.fd, "A", taken)), Strings{"S"});
    EXPECT_FALSE(taken);
}

}  // namespace
