// The symbol walk keeps its rules on folder links when a folder the listing
// named a plain folder is swapped for a link before the walk opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/workspace/SymbolWalk.h"

namespace {

namespace fs = std::filesystem;

// Records the folders walked and the links refused; calls onRoot when the
// root's listing is told, before any subfolder is opened.
class Recorder : public symlib::SymbolFolderVisitor {
  public:
    std::function<void()> onRoot;
    std::vector<std::string> walked, outside;

  private:
    bool Folder(symlib::WalkedFolder& folder) override {
        walked.push_back(folder.relative);
        if (folder.relative.empty() && onRoot) onRoot();
        return true;
    }
    void Outside(const std::string& relative, const std::string&) override {
        outside.push_back(relative);
    }
};

TEST(SymbolWalk, AFolderSwappedForALinkAfterTheListingIsCheckedAsALink) {
    hosttest::TempFolder temp;
    const fs::path root = temp.path() / "Symbols";
    const fs::path far = temp.path() / "Far";
    fs::create_directories(root / "Inside");
    fs::create_directories(root / "Out");
    fs::create_directories(root / "Kept");
    fs::create_directories(far / "Deep");
    const struct {
        const char* name;
        fs::path target;
        std::vector<std::string> walked, outside;
    } cases[] = {
        {"Out", far, {"", "Inside", "Kept"}, {"Out"}},
        {"Out", root / "Kept", {"", "Inside", "Kept"}, {}},    // met again as Kept
        {"Inside", root / "Kept", {"", "Inside", "Out"}, {}},  // Kept met again
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.onRoot = [&] {
            fs::remove_all(root / c.name);
            fs::create_directory_symlink(c.target, root / c.name);
        };
        EXPECT_TRUE(symlib::WalkSymbolFolders(root.string(), recorder)) << c.name;
        EXPECT_EQ(recorder.walked, c.walked) << c.name << " -> " << c.target;
        EXPECT_EQ(recorder.outside, c.outside) << c.name << " -> " << c.target;
        fs::remove(root / c.name);
        fs::create_directories(root / c.name);
    }
}

}  // namespace
