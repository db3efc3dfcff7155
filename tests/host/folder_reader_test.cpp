// A folder listing tells each entry's kind, links followed, and whether the
// listing named that kind itself or it was found by following a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "HostTestSupport.h"
#include "host/workspace/FolderReader.h"

namespace {

namespace fs = std::filesystem;
using symlib::EntryKind;
using symlib::ListedAs;

// An entry's name is matched to a row by position, so the test also pins the order ListFolder
// returns. Dangling.sym points at Gone.sym, which is not created: a link without a target is still
// listed, as Other.
TEST(FolderReader, TellsTheKindAndWhetherALinkWasFollowed) {
    hosttest::TempFolder temp;
    const fs::path folder = temp.path() / "Listed";
    hosttest::WriteFile(folder / "Plain.sym", "x");
    fs::create_directories(folder / "Sub");
    fs::create_directory_symlink(folder / "Sub", folder / "ToSub");
    fs::create_symlink(folder / "Plain.sym", folder / "ToPlain.sym");
    fs::create_symlink(folder / "Gone.sym", folder / "Dangling.sym");
    ASSERT_EQ(::mkfifo((folder / "Pipe").c_str(), 0600), 0);

    // Rows stand in byte order of the names, and a new entry must be put in its sorted place. Pipe
    // is a real FIFO, not a link, and still expects Followed, so that value does not prove an
    // entry is a link.
    const struct {
        const char* name;
        EntryKind kind;
        ListedAs listed;
    } cases[] = {
        {"Dangling.sym", EntryKind::Other, ListedAs::Followed},
        {"Pipe", EntryKind::Other, ListedAs::Followed},
        {"Plain.sym", EntryKind::File, ListedAs::Plain},
        {"Sub", EntryKind::Folder, ListedAs::Plain},
        {"ToPlain.sym", EntryKind::File, ListedAs::Followed},
        {"ToSub", EntryKind::Folder, ListedAs::Followed},
    };
    const auto entries = symlib::ListFolder(folder.string());
    ASSERT_TRUE(entries);
    // Must stop the test on a mismatch, because the loop indexes cases by the size of entries.
    ASSERT_EQ(entries->size(), std::size(cases));
    for (size_t i = 0; i < entries->size(); ++i) {
        EXPECT_EQ((*entries)[i].name, cases[i].name);
        EXPECT_EQ((*entries)[i].kind, cases[i].kind) << cases[i].name;
        EXPECT_EQ((*entries)[i].listed, cases[i].listed) << cases[i].name;
    }
}

}  // namespace
