// The team library while sessions run: publishes reach open sessions, many
// sessions open one large workspace, a server that dies and comes back, and
// rows written to do harm.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "TeamTestSupport.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamLibrarySource.h"
#include "host/servers/postgres/TeamPublisher.h"

namespace {

using namespace symlib::team;
using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::Json;
using teamtest::Publish;
using teamtest::Server;
using teamtest::Session;
namespace fs = std::filesystem;

// Sessions given the same folder share one local copy of the library, and those given different
// folders have their own. The tests choose with this argument which sessions act as one user.
std::vector<std::string> CacheEnv(const fs::path& folder) {
    return {"XDG_CACHE_HOME=" + (folder / "cache").string(),
            "XDG_STATE_HOME=" + (folder / "state").string()};
}

// The store path must stay at index 1: tests append a number to args[1] to give sessions of one
// home separate stores.
std::vector<std::string> RunArgs(const fs::path& folder, const std::string& conninfo,
                                 const std::string& name) {
    return {"--store", (folder / "store").string(), "--server", conninfo, "--workspace", name};
}

// Sends "state" until an answer carries a library update or the time is up.
// Every answer on the way is kept in seen, when given.
Json WaitForUpdate(Session& session, std::chrono::seconds limit,
                   std::vector<Json>* seen = nullptr) {
    // The limit is checked between answers, so a slow answer can run past it. The steady clock
    // keeps it independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Json answer = session.Send("state");
        // A null answer means that the session did not reply, so asking on is pointless. Returning
        // before the push keeps nulls out of seen, whose answers RecordsSaying indexes by key.
        if (answer.is_null()) return answer;
        // Kept before the check for an update, so that the answer carrying the update, with its
        // log records, is in seen too.
        if (seen) seen->push_back(answer);
        if (answer.contains("library")) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Callers see a timeout and a silent session alike, as null.
    return nullptr;
}

TEST(TeamLive, TheLibraryAnswerListsFoldersTemplatesAndCatalogues) {
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string name = teamtest::UniqueName("fields");
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);
    const fs::path home = temp.path() / "home";
    Session session(RunArgs(home, Server().As("reader"), name), CacheEnv(home));
    // The session must be open before the second publish; otherwise the changes would be part of
    // its first copy and no update would be told.
    ASSERT_FALSE(session.Send("open").contains("error"));

    // Filters does not exist in the library yet, so this one file is expected twice: as an added
    // symbol and as an added folder.
    WriteFile(temp.path() / "ws/Symbols/Filters/Bag.sym", SymbolText("Bag filter", 1));
    // PFD is already in the fixture, so it counts as changed and not as added. The catalogue is
    // left alone, hence cataloguesChanged stays false below.
    WriteFile(temp.path() / "ws/templates/PFD.xml", "<Template Name=\"PFD\"/>");
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);

    Json answer = WaitForUpdate(session, std::chrono::seconds(10));
    ASSERT_FALSE(answer.is_null()) << "no update reached the session";
    const Json library = answer["library"];
    ASSERT_TRUE(library.contains("addedFolders")) << answer.dump();
    EXPECT_EQ(library["added"], Json::array({"Filters\\Bag.sym"}));
    EXPECT_EQ(library["addedFolders"], Json::array({"Filters"}));
    // Kinds without a change come as empty arrays and are not left out.
    EXPECT_EQ(library["removedFolders"], Json::array());
    EXPECT_EQ(library["changedTemplates"], Json::array({"PFD"}));
    EXPECT_EQ(library["addedTemplates"], Json::array());
    EXPECT_EQ(library["removedTemplates"], Json::array());
    EXPECT_FALSE(library["cataloguesChanged"].get<bool>());
}

TEST(TeamLive, APublishReachesEveryOpenSession) {
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string name = teamtest::UniqueName("live");
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);

    // Two sessions of one user share a local copy; the third has its own.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 3; ++i) {
        const fs::path home = temp.path() / (i < 2 ? "shared" : "own");
        auto args = RunArgs(home, Server().As("reader"), name);
        // Stores end up as shared/store0, shared/store1 and own/store2: the first two sessions
        // have a copy in common but not their settings.
        args[1] += std::to_string(i);
        sessions.push_back(std::make_unique<Session>(args, CacheEnv(home)));
        Json opened = sessions.back()->Send("open");
        ASSERT_FALSE(opened.contains("error")) << opened.dump();
        // The first opening is not told as an update. This also makes sure that what the wait
        // below finds comes from the second publish.
        ASSERT_FALSE(sessions.back()->Send("state").contains("library"));
    }

    WriteFile(temp.path() / "ws/Symbols/Pumps/Centrifugal.sym",
              SymbolText("Centrifugal, revised", 1));
    WriteFile(temp.path() / "ws/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);

    for (auto& session : sessions) {
        // The first two sessions share a copy, and still both must be told, whichever of them
        // brought it up to date.
        Json answer = WaitForUpdate(*session, std::chrono::seconds(10));
        ASSERT_FALSE(answer.is_null()) << "no update reached a session";
        EXPECT_EQ(answer["library"]["events"], Json::array({2, 3}));
        EXPECT_EQ(answer["library"]["changed"], Json::array({"Pumps\\Centrifugal.sym"}));
        EXPECT_EQ(answer["library"]["added"], Json::array({"Pumps\\Booster.sym"}));
        // Being told of the change is not enough: the folder is opened after the update, and its
        // list must show the new symbol.
        Json click = session->Send("click 101:Pumps");
        Json state = session->Send("state");
        EXPECT_NE(state["result"]["list"].dump().find("Booster"), std::string::npos)
            << state.dump();
    }
}

TEST(TeamLive, TwentySessionsOpenTwentyThousandSymbolsAndSeeTheSameTree) {
    TempFolder temp;
    const fs::path ws = temp.path() / "big";
    WriteFile(ws / "templates.xml",
              "<DrawingTemplates><Template Name=\"PFD\" BasedOn=\"PFD\"/></DrawingTemplates>");
    std::string pfd = "<TemplateFolders Name=\"PFD\"><SymbolLibrary>";
    // The template shows all 100 folders; the tree checked at the end is built from it.
    for (int f = 0; f < 100; ++f)
        pfd += "<Folder Name=\"F" + std::to_string(f) + "\" Path=\"F" + std::to_string(f) +
               "\" State=\"Shown\"/>";
    pfd += "</SymbolLibrary></TemplateFolders>";
    WriteFile(ws / "templates/PFD.xml", pfd);
    // 100 folders with 200 files each make the 20,000 symbols.
    for (int f = 0; f < 100; ++f)
        for (int s = 0; s < 200; ++s)
            WriteFile(
                ws / "Symbols" / ("F" + std::to_string(f)) / ("S" + std::to_string(s) + ".sym"),
                SymbolText("Symbol " + std::to_string(f) + "-" + std::to_string(s), s % 4));
    const std::string name = teamtest::UniqueName("big");
    auto published = Publish(ws.string(), Server().Admin(), name);
    ASSERT_EQ(published.exitCode, 0) << published.err;

    // Five sessions share each local copy, as sessions of one user do.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 20; ++i) {
        // The remainder spreads the sessions over four homes: user0 gets sessions 0, 4, 8, 12 and
        // 16, and so on.
        const fs::path home = temp.path() / ("user" + std::to_string(i % 4));
        auto args = RunArgs(home, Server().As("reader"), name);
        args[1] += std::to_string(i);  // a registry store per session
        sessions.push_back(std::make_unique<Session>(args, CacheEnv(home)));
    }
    // The sessions are started beforehand, so the threads contend over the opening itself: five
    // for each copy, and twenty for the server.
    std::vector<std::thread> openers;
    // Both vectors have their full size before a thread starts and are not resized later. Each
    // thread writes to its own index alone, so no lock is needed.
    std::vector<Json> opened(sessions.size()), trees(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i)
        openers.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing it while the
            // threads run. The limit is long as up to twenty openings share the machine.
            opened[i] = sessions[i]->Send("open", std::chrono::seconds(180));
            trees[i] = sessions[i]->Send("state", std::chrono::seconds(60));
        });
    // The joins come before the first ASSERT, which returns from the test on failure; destroying a
    // thread that is still joinable would end the process.
    for (auto& t : openers) t.join();
    for (size_t i = 0; i < sessions.size(); ++i) {
        ASSERT_FALSE(opened[i].is_null()) << "session " << i << " did not answer";
        EXPECT_FALSE(opened[i].contains("error")) << opened[i].dump();
        ASSERT_TRUE(trees[i].contains("result")) << trees[i].dump();
        // The 100 folders of the template and one node more.
        EXPECT_EQ(trees[i]["result"]["tree"].size(), 101u);
        EXPECT_EQ(trees[i]["result"]["tree"], trees[0]["result"]["tree"]) << "session " << i;
    }
}

using teamtest::PrivateServer;

// Counts over a series of answers, so a test can demand that something was said once and not with
// every answer. A record counts once however often the text occurs in it. Every answer passed in
// must have a log whose records carry a description.
size_t RecordsSaying(const std::vector<Json>& answers, const std::string& text) {
    size_t count = 0;
    for (const auto& answer : answers)
        for (const auto& record : answer["log"])
            if (record["description"].get<std::string>().find(text) != std::string::npos) ++count;
    return count;
}

TEST(TeamLive, AKilledServerLeavesTheSessionOnItsCopyAndItsReturnBringsTheChanges) {
    // This test kills its server, so it cannot use the one the other tests share. Having it alone
    // also allows a fixed workspace name, "plant", in place of a unique one.
    PrivateServer server;
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string publisher =
        server.Conninfo() + " user=" + (::getuid() == 0 ? "root" : ::getenv("USER"));
    ASSERT_EQ(Publish(ws, publisher, "plant").exitCode, 0);

    const fs::path home = temp.path() / "engineer";
    Session session(RunArgs(home, server.Conninfo() + " user=reader", "plant"), CacheEnv(home));
    ASSERT_FALSE(session.Send("open").contains("error"));
    // The tree from before the loss is the measure for the answers without a server, and for the
    // session opened offline.
    const Json before = session.Send("state");

    server.Kill();
    std::vector<Json> answers;
    // At least fifteen answers, and on until the loss is told: a loaded
    // machine may take longer than their second and a half to notice it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With 100 ms between answers the first fifteen take about 1.5 seconds. If the loss was told
    // by then, the loop ends there; otherwise it goes on until it is told or the 20 seconds are
    // over.
    for (int i = 0; i < 15 || (RecordsSaying(answers, "was lost") == 0 &&
                               std::chrono::steady_clock::now() < giveUp);
         ++i) {
        answers.push_back(session.Send("state"));
        EXPECT_FALSE(answers.back().contains("error")) << answers.back().dump();
        // Checked in every round, as the tree must not be emptied or changed at the moment the
        // loss is noticed either.
        EXPECT_EQ(answers.back()["result"]["tree"], before["result"]["tree"]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(RecordsSaying(answers, "was lost"), 1u);

    // A session opened meanwhile shows the last complete copy and says so.
    {
        // The store is its own, but the cache is that of the first session. Without that shared
        // copy there would be nothing to show while the server is down.
        Session offline(RunArgs(home / "second", server.Conninfo() + " user=reader", "plant"),
                        CacheEnv(home));
        Json opened = offline.Send("open");
        EXPECT_FALSE(opened.contains("error")) << opened.dump();
        EXPECT_TRUE(opened["result"]["offline"].get<bool>());
        EXPECT_EQ(RecordsSaying({opened}, "is shown read-only"), 1u) << opened.dump();
        EXPECT_EQ(offline.Send("state")["result"]["tree"], before["result"]["tree"]);
    }

    server.Start();
    WriteFile(temp.path() / "ws/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(ws, publisher, "plant").exitCode, 0);
    // The same answers are handed on, so that records said while the connection comes back join
    // those from the outage and the counts below cover the whole time.
    Json update = WaitForUpdate(session, std::chrono::seconds(30), &answers);
    ASSERT_FALSE(update.is_null()) << "the change never arrived";
    EXPECT_EQ(update["library"]["added"], Json::array({"Pumps\\Booster.sym"}));
    // One more answer is collected after the update, for records that come only with the next one.
    answers.push_back(session.Send("state"));
    // Still one: the failed tries to reconnect must not report the loss again.
    EXPECT_EQ(RecordsSaying(answers, "was lost"), 1u);
    EXPECT_EQ(RecordsSaying(answers, "is up to date again"), 1u);
}

TEST(TeamMirror, HostileRowsChangeNothingOutsideTheCopyAndReachNoStatement) {
    TempFolder temp;
    // The rows are inserted directly and not through a publish, so the checks made when publishing
    // do not keep them out. What is tested is the reading side.
    PgConnection admin(Server().Admin());
    const std::string name = teamtest::UniqueName("hostile");
    // The name would end a string literal if it were pasted into SQL, and its quote, brackets and
    // ampersand would break XML that does not escape them. It is stored as a parameter and must
    // come back unchanged as a template name.
    const std::string quoted = "x'); DROP TABLE symlib.symbols; --\"<&>";
    const std::string wsId =
        admin
            .Exec(
                "INSERT INTO symlib.workspaces (name, template_catalogue, revision) VALUES ($1, "
                "$2, 1) RETURNING id",
                {PgParam::Text(name),
                 PgParam::Text("<Templates><Template Name=\"PFD\"/></Templates>")})
            .Text(0, 0);
    admin.Exec(
        "INSERT INTO symlib.template_folders (workspace_id, template_name, document) VALUES ($1, "
        "$2, $3)",
        {PgParam::Text(wsId), PgParam::Text(quoted), PgParam::Text("<Template Name=\"quoted\"/>")});
    // Path, file name, content and digest are separate arguments so that a row can contradict
    // itself, as Forged.sym does below. The size does follow from the content.
    auto addSymbol = [&](const std::string& path, const std::string& file,
                         const std::string& content, const std::string& sha) {
        admin.Exec(
            "INSERT INTO symlib.symbols (workspace_id, path, file_name, content, sha256, size, "
            "modified) "
            "VALUES ($1, $2, $3, $4, $5, $6, now())",
            {PgParam::Text(wsId), PgParam::Text(path), PgParam::Text(file), PgParam::Bytes(content),
             PgParam::Bytes(sha), PgParam::Text(std::to_string(content.size()))});
    };
    const std::string good = SymbolText("Good", 1);
    // Pumps\Good.sym is the one row that must get through. For named.sym the path is harmless and
    // just the file name leads out, so both columns have to be checked.
    const struct {
        std::string path, file;
    } hostile[] = {
        {"..\\..\\escape.sym", "escape.sym"}, {"Pumps\\..\\..\\..\\up.sym", "up.sym"},
        {"\\absolute.sym", "absolute.sym"},   {"/tmp/absolute.sym", "absolute.sym"},
        {"C:\\drive.sym", "drive.sym"},       {"Pumps/../../slash.sym", "slash.sym"},
        {"Pumps\\Good.sym", "Good.sym"},      {"Pumps\\named.sym", "..\\..\\other.sym"},
        {"ctl\x01.sym", "ctl\x01.sym"},
    };
    // Content and digest are right in these rows, so a refusal can only come from the names.
    for (const auto& row : hostile) addSymbol(row.path, row.file, good, Sha256(good));
    // This makes 5,242,880 bytes. Path and digest of the row are in order, which leaves the size
    // as the reason to refuse it.
    const std::string big(5 * 1024 * 1024, 'x');
    addSymbol("Pumps\\Huge.sym", "Huge.sym", big, Sha256(big));
    addSymbol("Pumps\\Forged.sym", "Forged.sym", good, Sha256("something else"));
    admin.Exec("INSERT INTO symlib.folders (workspace_id, path) VALUES ($1, $2), ($1, $3)",
               {PgParam::Text(wsId), PgParam::Text("..\\outside"), PgParam::Text("Pumps")});

    // The log is installed before the source is made, so that the refusals during Prepare end up
    // in it.
    auto log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    symlib::SessionErrorLog::Install(log);
    auto folder = symlib::FolderDatabaseServer::Create();
    TeamLibrarySource::Options options;
    options.conninfo = Server().As("reader");
    options.workspace = name;
    // The copy lies two levels below temp on purpose: from cache/copy/Symbols, the path
    // ..\..\escape.sym would end at cache/escape.sym, still inside temp, where the listing below
    // would find it.
    options.mirror = (temp.path() / "cache/copy").string();
    auto team = TeamLibrarySource::Create(options);
    // Prepare fills the local copy, and the folder server then opens that folder. Opened first, it
    // would have no complete copy to read.
    ASSERT_TRUE(team->Prepare(nullptr));
    team->Attach();
    folder->OpenWorkspace(team->Folder());

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), temp.path()).string());
    const std::string quotedFile =
        "cache/copy/templates/" + symlib::EncodeTemplateName(quoted) + ".xml";
    // The sets must be equal, so a file too many fails the test just as a missing one does.
    // Good.sym is the only symbol among them.
    EXPECT_EQ(files, (std::set<std::string>{"cache/copy.lock", "cache/copy/.mirror",
                                            "cache/copy/templates.xml",
                                            "cache/copy/Symbols/Pumps/Good.sym", quotedFile}));
    // An absolute path would land outside temp, where the listing does not look, so it needs a
    // check of its own.
    EXPECT_FALSE(fs::exists("/tmp/absolute.sym"));

    std::string records;
    for (const auto& record : log->Take()) records += record.description + "\n";
    // A refused row must not vanish silently: its path has to stand in the log in double quotes,
    // as it was in the database.
    for (const char* refused : {"..\\..\\escape.sym", "Pumps\\..\\..\\..\\up.sym", "\\absolute.sym",
                                "C:\\drive.sym", "Pumps/../../slash.sym", "Pumps\\named.sym",
                                "Pumps\\Huge.sym", "Pumps\\Forged.sym", "..\\outside"})
        EXPECT_NE(records.find(std::string("\"") + refused + "\""), std::string::npos)
            << refused << "\n"
            << records;

    // The quoted name is an ordinary template to the panel, and the tables are all there.
    auto call = folder->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppDiagram::GetDrawingTemplateFolders");
    call->BeginArguments();
    call->BeginElement("Template");
    // The name goes in as an attribute value and is matched to its encoded file. Getting the
    // stored document back shows that no step on the way altered it.
    call->AddAttribute("Name", Variant(quoted));
    call->EndElement("Template");
    call->Execute(0);
    EXPECT_EQ(call->ResultXml(), "<Template Name=\"quoted\"/>");
    // Nine rows from the table plus Huge.sym and Forged.sym make 11. The count shows that the
    // table was not dropped and that refusing a row does not delete it from the library.
    EXPECT_EQ(admin
                  .Exec("SELECT count(*) FROM symlib.symbols WHERE workspace_id = $1",
                        {PgParam::Text(wsId)})
                  .Integer(0, 0),
              11);
    team->Detach();
    folder->CloseWorkspace();
}

}  // namespace
