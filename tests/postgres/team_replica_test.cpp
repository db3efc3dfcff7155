// The team library on several servers: sessions on a streaming standby learn
// of publishes by polling, sessions behind a pooler in transaction mode, and a
// failover list whose primary dies and whose standby is promoted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "TeamTestSupport.h"

namespace {

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::Json;
using teamtest::PrivateHelper;
using teamtest::PrivateServer;
using teamtest::Publish;
using teamtest::Session;
namespace fs = std::filesystem;

std::vector<std::string> CacheEnv(const fs::path& folder) {
    return {"XDG_CACHE_HOME=" + (folder / "cache").string(),
            "XDG_STATE_HOME=" + (folder / "state").string()};
}

std::vector<std::string> RunArgs(const fs::path& folder, const std::string& conninfo,
                                 const std::string& name, const std::string& poll = "") {
    std::vector<std::string> args{
        "--store", (folder / "store").string(), "--server", conninfo, "--workspace", name};
    if (!poll.empty()) args.insert(args.end(), {"--poll", poll});
    return args;
}

// Sends "state" until the session has delivered revision, or the time is up;
// every update on the way is kept in updates and the answers' log records
// in logs, when given. The revision last delivered (-1: none).
int64_t WaitForRevision(Session& session, int64_t revision, std::chrono::seconds limit,
                        std::vector<Json>* updates = nullptr, std::string* logs = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int64_t last = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        Json answer = session.Send("state");
        if (answer.is_null()) return last;
        if (logs && answer.contains("log")) *logs += answer["log"].dump();
        if (answer.contains("library")) {
            last = answer["library"]["revision"].get<int64_t>();
            if (updates) updates->push_back(answer["library"]);
            if (last >= revision) return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

// The symbol files below a folder: relative path -> content.
std::map<std::string, std::string> SymbolFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".sym") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), root).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// A published workspace folder of the test's own, with one symbol to change.
struct Workspace {
    TempFolder temp;
    std::string folder = (temp.path() / "ws").string();
    std::string name = teamtest::UniqueName("replica");
    Workspace() { teamtest::CopyFolder(TEST_WORKSPACE, folder); }
    void Change(const std::string& text) {
        WriteFile(fs::path(folder) / "Symbols/Pumps/Centrifugal.sym", SymbolText(text, 1));
        WriteFile(fs::path(folder) / "Symbols/Pumps" / (text + ".sym"), SymbolText(text, 1));
    }
};

TEST(TeamReplica, APublishOnThePrimaryReachesSessionsOnTheStandby) {
    PrivateServer primary;
    PrivateHelper standby("start-replica", {"--primary", primary.Conninfo()});
    ASSERT_FALSE(standby.Conninfo().empty());
    Workspace ws;
    ASSERT_EQ(Publish(ws.folder, primary.Publisher(), ws.name).exitCode, 0);

    // One session polls every half second, the other takes a standby's
    // default; neither can LISTEN on a standby.
    std::vector<std::unique_ptr<Session>> sessions;
    for (const std::string poll : {"0.5", ""}) {
        const fs::path home = ws.temp.path() / ("home" + poll);
        sessions.push_back(std::make_unique<Session>(
            RunArgs(home, standby.Conninfo() + " user=reader", ws.name, poll), CacheEnv(home)));
        // The standby may still be replaying the first publish.
        Json opened;
        for (int i = 0; i < 100; ++i) {
            opened = sessions.back()->Send("open");
            if (!opened.contains("error")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(opened.contains("error")) << opened.dump();
        EXPECT_FALSE(opened["result"]["offline"].get<bool>());
    }

    ws.Change("Booster");
    ASSERT_EQ(Publish(ws.folder, primary.Publisher(), ws.name).exitCode, 0);
    for (auto& session : sessions) {
        std::vector<Json> updates;
        ASSERT_EQ(WaitForRevision(*session, 2, std::chrono::seconds(60), &updates), 2);
        // The publish arrives whole: one update with both of its changes.
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0]["added"], Json::array({"Pumps\\Booster.sym"}));
        EXPECT_EQ(updates[0]["changed"], Json::array({"Pumps\\Centrifugal.sym"}));
    }
}

TEST(TeamReplica, ASessionBehindAPoolerInTransactionModeOpensSyncsAndSeesAPublish) {
    PrivateServer primary;
    PrivateHelper pooler("start-pooler", {"--server", primary.Conninfo()});
    ASSERT_FALSE(pooler.Conninfo().empty());
    Workspace ws;
    ASSERT_EQ(Publish(ws.folder, primary.Publisher(), ws.name).exitCode, 0);

    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 3; ++i) {
        const fs::path home = ws.temp.path() / ("home" + std::to_string(i));
        sessions.push_back(std::make_unique<Session>(
            RunArgs(home, pooler.Conninfo(), ws.name, "0.5"), CacheEnv(home)));
        Json opened = sessions.back()->Send("open");
        ASSERT_FALSE(opened.contains("error")) << opened.dump();
        EXPECT_FALSE(opened["result"]["offline"].get<bool>());
        EXPECT_EQ(SymbolFiles(opened["result"]["symbolRoot"].get<std::string>()),
                  SymbolFiles(fs::path(ws.folder) / "Symbols"));
    }

    for (int revision = 2; revision <= 3; ++revision) {
        ws.Change("Pooled" + std::to_string(revision));
        ASSERT_EQ(Publish(ws.folder, primary.Publisher(), ws.name).exitCode, 0);
        for (auto& session : sessions)
            EXPECT_EQ(WaitForRevision(*session, revision, std::chrono::seconds(60)), revision);
    }
}

TEST(TeamReplica, PromotionAndFailoverKeepEveryCopyCorrect) {
    auto primary = std::make_unique<PrivateServer>();
    PrivateHelper standby("start-replica", {"--primary", primary->Conninfo()});
    ASSERT_FALSE(standby.Conninfo().empty());
    Workspace ws;
    // A failover list: the primary first, then the standby.
    const std::string list = "host=" + primary->Dir() + "," +
                             standby.Conninfo().substr(5, standby.Conninfo().find(' ') - 5) +
                             " port=5432,5432 dbname=symlib";
    const std::string publisher = list + " user=" + (::getuid() == 0 ? "root" : ::getenv("USER"));
    ASSERT_EQ(Publish(ws.folder, publisher, ws.name).exitCode, 0);

    // A listener on the primary ("any" takes the first host), a poller that
    // prefers the standby, and one that polls whatever it reaches.
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::string> roots;
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {list + " user=reader target_session_attrs=any", ""},
        {list + " user=reader", ""},
        {list + " user=reader", "0.5"}};
    for (size_t i = 0; i < kinds.size(); ++i) {
        const fs::path home = ws.temp.path() / ("home" + std::to_string(i));
        sessions.push_back(std::make_unique<Session>(
            RunArgs(home, kinds[i].first, ws.name, kinds[i].second), CacheEnv(home)));
        Json opened;
        for (int attempt = 0; attempt < 100; ++attempt) {
            opened = sessions.back()->Send("open");
            if (!opened.contains("error")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(opened.contains("error")) << opened.dump();
        roots.push_back(opened["result"]["symbolRoot"].get<std::string>());
    }
    ws.Change("BeforeFailover");
    ASSERT_EQ(Publish(ws.folder, publisher, ws.name).exitCode, 0);
    std::vector<std::string> logs(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i)
        ASSERT_EQ(WaitForRevision(*sessions[i], 2, std::chrono::seconds(60), nullptr, &logs[i]), 2);

    // The primary dies; the standby becomes the primary; the next publish
    // through the same list goes to it.
    primary->Kill();
    standby.Promote();
    ws.Change("AfterFailover");
    auto published = Publish(ws.folder, publisher, ws.name);
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("as revision 3"), std::string::npos) << published.out;

    const auto expected = SymbolFiles(fs::path(ws.folder) / "Symbols");
    for (size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(WaitForRevision(*sessions[i], 3, std::chrono::seconds(90), nullptr, &logs[i]), 3)
            << "session " << i;
        EXPECT_EQ(SymbolFiles(roots[i]), expected) << "session " << i;
        // The standby is a copy of the primary: the copies carry on from
        // their revision instead of being compared in full.
        EXPECT_EQ(logs[i].find("compared in full"), std::string::npos) << logs[i];
    }
}

}  // namespace
