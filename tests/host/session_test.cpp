// The session that assembles every face's parts: one word for a store folder
// it cannot use, and one placement feed that tells each placement that
// reached the drawing once.
#include "host/app/Session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "Unprivileged.h"
#include "Widgets.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/SessionErrorLog.h"
#include "host/search/SymbolSearch.h"

namespace {

using hosttest::TempFolder;
using hosttest::WriteFile;
using symlib::Session;

Session::Options Quiet(const std::string& store) {
    Session::Options options;
    options.store = store;
    options.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    return options;
}

TEST(SessionStore, AFolderTheUserCannotUseIsNamedOnceAndTheSessionRuns) {
    TempFolder temp;
    unprivileged::OpenToEveryone(temp.str());
    WriteFile(temp.path() / "plain", "x");
    const std::string locked = (temp.path() / "locked").string();
    const std::string readOnly = (temp.path() / "read-only").string();
    ::mkdir(locked.c_str(), 0);
    ::mkdir(readOnly.c_str(), 0555);
    // One the user may use: it is there, and everyone may write in it.
    const std::string fresh = (temp.path() / "fresh").string();
    ::mkdir(fresh.c_str(), 0777);
    ::chmod(fresh.c_str(), 0777);
    // rest is what StoreProblem adds after the folder's name. The first folder lies below a plain
    // file, the second has mode 0, and the third (0555) can be entered and read. fresh is given
    // its mode again with chmod because mkdir takes the umask off: with 022, 0777 would become
    // 0755.
    const struct {
        std::string folder, rest;
    } cases[] = {
        {(temp.path() / "plain" / "registry").string(),
         " cannot be made (Not a directory): settings are neither read nor kept"},
        {locked, " cannot be entered (Permission denied): settings are neither read nor kept"},
        {readOnly, " cannot be written (Permission denied): settings are read but not kept"},
    };
    // Permission bits do not hold root back, so the two Permission denied cases need a process
    // without root's rights.
    unprivileged::Run([&] {
        for (const auto& c : cases) {
            Session session(Quiet(c.folder));
            // A failed ASSERT returns from the lambda alone; it stands before the line that
            // dereferences the optional.
            ASSERT_TRUE(session.StoreProblem().has_value()) << c.folder;
            EXPECT_EQ(*session.StoreProblem(), "the registry store folder " + c.folder + c.rest);
            EXPECT_NE(session.Host(), nullptr);
        }
        Session usable(Quiet(fresh));
        // The message is evaluated when the check fails, so an empty optional is not dereferenced
        // on success.
        EXPECT_FALSE(usable.StoreProblem().has_value()) << *usable.StoreProblem();
    });
}

// Opens a session on the test workspace, with a MemoryWidgetSite and a store of its own, and
// records in heard what the placement listener is told.
class SessionPlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        Session::Options options = Quiet((store.path() / "registry").string());
        options.workspace = TEST_WORKSPACE;
        options.site = std::make_shared<MemoryWidgetSite>();
        session = std::make_unique<Session>(std::move(options));
        session->Open();
        listener = session->AddPlacementListener(
            [this](const std::string& path) { heard.push_back(path); });
    }
    std::vector<std::string> Recent() {
        std::vector<std::string> paths;
        for (const auto& r : session->Search()->Recent()) paths.push_back(r.path);
        return paths;
    }

    // Stands before session so that it is destroyed after it: the session's store lies in this
    // folder.
    TempFolder store;
    std::unique_ptr<Session> session;
    size_t listener = 0;
    std::vector<std::string> heard;
};

TEST_F(SessionPlacement, EachPlacementThatReachedTheDrawingIsHeardOnceAndGoesFirstInRecent) {
    session->Search()->Place("Pumps\\Gear.sym");
    session->Search()->Place("Pumps\\Vacuum.sym");
    ASSERT_EQ(heard.size(), 2u);
    // The listener gets a path that Relative turns back into the form Place was given.
    EXPECT_EQ(session->Search()->Relative(heard[0]), "Pumps\\Gear.sym");
    EXPECT_EQ(session->Search()->Relative(heard[1]), "Pumps\\Vacuum.sym");
    EXPECT_EQ(Recent(), (std::vector<std::string>{"Pumps\\Vacuum.sym", "Pumps\\Gear.sym"}));
    // The search and the session's history must show one list, the newest placement first.
    EXPECT_EQ(session->History().Recent(), Recent());

    // The same symbol again: heard again, still once in the list.
    session->Search()->Place("Pumps\\Gear.sym");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(Recent(), (std::vector<std::string>{"Pumps\\Gear.sym", "Pumps\\Vacuum.sym"}));
}

TEST_F(SessionPlacement, APlacementThatNeverReachedTheDrawingIsNeitherHeardNorRecent) {
    // Two ways to fail: no active drawing, then an active drawing with a symbol named Nope.sym.
    // Both throw out of RunCommand, and heard and Recent are checked after both.
    session->Host()->SetHasActiveDrawing(false);
    EXPECT_ANY_THROW(session->Host()->RunCommand(
        "QX380DragDrop.PlaceSymbol\"" + session->WorkspaceFolder() + "/Symbols/Pumps/Gear.sym"));
    session->Host()->SetHasActiveDrawing(true);
    EXPECT_ANY_THROW(session->Host()->RunCommand(
        "QX380DragDrop.PlaceSymbol\"" + session->WorkspaceFolder() + "/Symbols/Pumps/Nope.sym"));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(Recent().empty());

    // A listener that went is told nothing more; the list still is.
    session->RemovePlacementListener(listener);
    session->Search()->Place("Pumps\\Gear.sym");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(Recent(), (std::vector<std::string>{"Pumps\\Gear.sym"}));
}

}  // namespace
