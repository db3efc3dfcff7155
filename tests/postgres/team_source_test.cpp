// The team library as a library source: Prepare brings the copy up to date,
// Poll hands over what a publish changed, Detach stops listening.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Failure.h"
#include "TeamTestSupport.h"
#include "host/app/SessionErrorLog.h"
#include "host/servers/postgres/TeamLibrarySource.h"

namespace {

using namespace symlib::team;
using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::Publish;
using teamtest::Server;
namespace fs = std::filesystem;

// A published copy of the test workspace, and sources on copies of their own.
class TeamSource : public ::testing::Test {
  protected:
    // Runs before each test, so a test starts with one publish already behind it. That is why the
    // next publish is expected to carry revision 2.
    void SetUp() override {
        symlib::SessionErrorLog::Install(m_log);
        teamtest::CopyFolder(TEST_WORKSPACE, m_ws);
        // A fatal assertion in SetUp keeps the test body from running, so no test works on a
        // workspace that was not published.
        ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    }
    // Sources share the workspace name but mirror into the folder named by copy. Two sources in
    // one test need different names, or they would write into the same folder.
    std::shared_ptr<TeamLibrarySource> Source(const std::string& copy) {
        TeamLibrarySource::Options options;
        options.conninfo = Server().As("reader");
        options.workspace = m_name;
        options.mirror = (m_temp.path() / copy).string();
        return TeamLibrarySource::Create(options);
    }
    // Polls until an update comes or ten seconds have passed.
    static std::optional<symlib::LibraryUpdate> AwaitUpdate(TeamLibrarySource& source) {
        // 500 rounds with a 20 ms sleep make the ten seconds. Poll comes before the sleep, so an
        // update already waiting is returned at once.
        for (int i = 0; i < 500; ++i) {
            if (auto update = source.Poll()) return update;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Empty means the time ran out; callers assert on the result before they read it.
        return std::nullopt;
    }

    // Stays above m_ws, whose initializer asks it for the path.
    TempFolder m_temp;
    std::shared_ptr<symlib::SessionErrorLog> m_log =
        std::make_shared<symlib::SessionErrorLog>(nullptr);
    const std::string m_ws = (m_temp.path() / "ws").string();
    // Publish and the sources' options both take this name; that is how a source finds the
    // workspace SetUp published.
    const std::string m_name = teamtest::UniqueName("source");
};

TEST_F(TeamSource, PollReturnsWhatAPublishChangedAndTheCopyHoldsIt) {
    auto source = Source("copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    EXPECT_TRUE(fs::exists(source->Folder() + "/Symbols/Pumps/Gear.sym"));
    EXPECT_FALSE(source->ReadOnly());
    EXPECT_EQ(source->Describe(), "\"" + m_name + "\" on " + source->ServerDescription());
    source->Attach();
    // Nothing was published since Prepare, so there is nothing to hand over. The update awaited
    // below can then come from the second publish alone.
    EXPECT_FALSE(source->Poll());

    WriteFile(m_ws + "/Symbols/Pumps/Centrifugal.sym", SymbolText("Centrifugal, revised", 1));
    WriteFile(m_ws + "/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    // One file rewritten, one added and one removed: a single publish fills each of the three
    // lists with exactly one entry.
    fs::remove(m_ws + "/Symbols/Pumps/Gear.sym");
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);

    auto update = AwaitUpdate(*source);
    ASSERT_TRUE(update) << "no update came";
    // Paths in an update start below Symbols and use backslashes: Symbols/Pumps/Booster.sym is
    // reported as Pumps\Booster.sym.
    EXPECT_EQ(update->added, std::vector<std::string>{"Pumps\\Booster.sym"});
    EXPECT_EQ(update->changed, std::vector<std::string>{"Pumps\\Centrifugal.sym"});
    EXPECT_EQ(update->removed, std::vector<std::string>{"Pumps\\Gear.sym"});
    EXPECT_EQ(update->revision, 2);
    // The session fires the events when it reopens the copy.
    EXPECT_TRUE(update->events.empty());
    // The copy is already up to date when Poll returns the update. Gear.sym was there after
    // Prepare, so its absence shows that removals are carried out too.
    EXPECT_TRUE(fs::exists(source->Folder() + "/Symbols/Pumps/Booster.sym"));
    EXPECT_FALSE(fs::exists(source->Folder() + "/Symbols/Pumps/Gear.sym"));
    // An update is handed over once; the next Poll starts from the new revision.
    EXPECT_FALSE(source->Poll());
    source->Detach();
}

TEST_F(TeamSource, ADetachedSourceHearsNoPublishUntilItIsAttachedAgain) {
    auto detached = Source("detached");
    auto attached = Source("attached");
    ASSERT_TRUE(detached->Prepare(nullptr));
    ASSERT_TRUE(attached->Prepare(nullptr));
    detached->Attach();
    attached->Attach();
    // Detached after a real Attach, so the test covers listening that ends, not listening that
    // never began.
    detached->Detach();

    WriteFile(m_ws + "/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    // Once the attached source has the publish, the detached one would have had it too.
    ASSERT_TRUE(AwaitUpdate(*attached));
    EXPECT_FALSE(detached->Poll());
    EXPECT_FALSE(fs::exists(detached->Folder() + "/Symbols/Pumps/Booster.sym"));

    // Attached again, it catches up with what it missed.
    detached->Attach();
    // Attach is enough to catch up: no second Prepare is needed, and the missed files come through
    // Poll like any other update.
    auto update = AwaitUpdate(*detached);
    ASSERT_TRUE(update) << "the missed publish never arrived";
    EXPECT_EQ(update->added, std::vector<std::string>{"Pumps\\Booster.sym"});
    EXPECT_TRUE(fs::exists(detached->Folder() + "/Symbols/Pumps/Booster.sym"));
    // Turns whatever was logged during the test into failures, one for each record with its text.
    for (const auto& record : m_log->Take()) ADD_FAILURE() << record.description;
    detached->Detach();
    attached->Detach();
}

TEST_F(TeamSource, AttachBeforePrepareAndAStoppedPrepareServeNothing) {
    auto source = Source("copy");
    EXPECT_THROW(source->Attach(), Failure);
    // A progress callback that returns false stops Prepare, which reports this by returning false
    // and not by throwing.
    EXPECT_FALSE(source->Prepare([](size_t, size_t) { return false; }));
    // A stopped Prepare leaves no .mirror behind, and Attach is then refused just as it was before
    // the first Prepare.
    EXPECT_FALSE(fs::exists(source->Folder() + "/.mirror"));
    EXPECT_THROW(source->Attach(), Failure);
}

}  // namespace
