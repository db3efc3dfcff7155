// Publishes that cannot undo each other, the history of a workspace (log,
// diff, rollback, prune), publish rights for each role, and seeing and
// deleting workspaces, against the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>

#include "Failure.h"
#include "TeamTestSupport.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamAdmin.h"
#include "host/servers/postgres/TeamHistory.h"
#include "host/servers/postgres/TeamPublisher.h"

namespace {

using namespace symlib::team;
using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::Publish;
using teamtest::Server;
namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the program's team subcommand with the admin connection: Team({"log", name}) becomes the
// binary, "team", "log", the name, "--server" and the connection string. Callers pass just the
// words in between.
teamtest::CommandRun Team(std::vector<std::string> words) {
    words.insert(words.begin(), {SYMLIB_BINARY, "team"});
    words.insert(words.end(), {"--server", Server().Admin()});
    return teamtest::RunCommand(words);
}

// Two names under one temp give two separate folders with equal content, which is how the tests
// play several publishers who start from the same state.
std::string Folder(const TempFolder& temp, const std::string& name) {
    const std::string ws = (temp.path() / name).string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    return ws;
}

TEST(TeamPublishBase, APublishFromAnOutdatedFolderIsRefusedAndNamesWhatCameSince) {
    TempFolder temp;
    const std::string a = Folder(temp, "a"), b = Folder(temp, "b");
    const std::string name = teamtest::UniqueName("base");
    ASSERT_EQ(Publish(a, Server().Admin(), name).exitCode, 0);
    // b starts from revision 1 as well.
    ASSERT_EQ(Publish(b, Server().Admin(), name, {"--base", "1"}).exitCode, 0);

    WriteFile(fs::path(a) / "Symbols/Pumps/FromA.sym", SymbolText("From A", 1));
    ASSERT_EQ(Publish(a, Server().Admin(), name).exitCode, 0);
    WriteFile(fs::path(b) / "Symbols/Pumps/FromB.sym", SymbolText("From B", 1));
    // No --base is given here, so the base is the one b got from its last publish. It is still 1
    // while the workspace has moved on to 2.
    auto refused = Publish(b, Server().Admin(), name);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Has(refused.err, "is at revision 2, and this folder is based on 1")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "revision 2 by " + Server().superuser)) << refused.err;
    // The refusal sums up what b lacks, here the one file FromA.sym, and not what b itself wanted
    // to add.
    EXPECT_TRUE(Has(refused.err, "1 added, 0 changed, 0 removed")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "--force")) << refused.err;
    // The file was written with forward slashes below Symbols; the library names it by its path
    // from there, with backslashes.
    EXPECT_TRUE(Has(Team({"diff", name, "1", "2"}).out, "added symbol Pumps\\FromA.sym"));

    // A folder that never published this workspace is not based on it either.
    const std::string fresh = Folder(temp, "fresh");
    EXPECT_EQ(Publish(fresh, Server().Admin(), name).exitCode, 1);

    // Force skips the comparison of bases. The refused tries before it used up no number, so after
    // revisions 1 and 2 this one becomes 3, and the log keeps a mark that it was forced.
    auto forced = Publish(b, Server().Admin(), name, {"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(Has(forced.out, "as revision 3")) << forced.out;
    EXPECT_TRUE(Has(Team({"log", name}).out, "; forced"));
}

TEST(TeamPublishBase, OfTwoConcurrentPublishersFromOneBaseOneWinsAndTheOtherIsRefused) {
    TempFolder temp;
    const std::string name = teamtest::UniqueName("race");
    std::vector<std::string> folders;
    for (const char* f : {"one", "two"}) folders.push_back(Folder(temp, f));
    ASSERT_EQ(Publish(folders[0], Server().Admin(), name).exitCode, 0);
    // As in the test above, equal content makes no new revision and just sets the base, so both
    // folders start the race from 1.
    ASSERT_EQ(Publish(folders[1], Server().Admin(), name, {"--base", "1"}).exitCode, 0);
    // The files differ in name, Own0.sym and Own1.sym, so that the diff can tell whose publish
    // went through.
    for (size_t i = 0; i < folders.size(); ++i)
        WriteFile(fs::path(folders[i]) / ("Symbols/Own" + std::to_string(i) + ".sym"),
                  SymbolText("Own", 1));
    // The async policy gives each publish a thread of its own; with a deferred one they would run
    // one after the other inside get(). The references stay valid because both results are
    // collected before the test's locals go.
    auto first =
        std::async(std::launch::async, [&] { return Publish(folders[0], Server().Admin(), name); });
    auto second =
        std::async(std::launch::async, [&] { return Publish(folders[1], Server().Admin(), name); });
    const auto one = first.get(), two = second.get();
    // The comparisons add up as 0 or 1: a sum of 2 would mean that both went through, 0 that they
    // blocked each other.
    EXPECT_EQ((one.exitCode == 0) + (two.exitCode == 0), 1) << one.err << two.err;
    const auto& loser = one.exitCode == 0 ? two : one;
    EXPECT_TRUE(Has(loser.err, "Nothing was published")) << loser.err;
    const std::string diff = Team({"diff", name, "1", "2"}).out;
    // Unequal truth values mean that exactly one of the two files is in revision 2, so the
    // contents were not mixed.
    EXPECT_NE(Has(diff, "Own0.sym"), Has(diff, "Own1.sym")) << diff;
    EXPECT_FALSE(Has(diff, "removed")) << diff;
}

TEST(TeamHistory, LogDiffRollbackAndPruneFollowTheRevisions) {
    TempFolder temp;
    const std::string ws = Folder(temp, "ws");
    const std::string name = teamtest::UniqueName("history");
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);
    const fs::path sphere = fs::path(ws) / "Symbols/Vessels/Sphere.sym";
    fs::remove(sphere);
    WriteFile(fs::path(ws) / "Symbols/Pumps/Centrifugal.sym", SymbolText("Changed", 1));
    // A folder without symbols is a change in its own right: it has to show up in the diff
    // although no file in it does.
    fs::create_directories(fs::path(ws) / "Symbols/Empty");
    WriteFile(fs::path(ws) / "templates/PFD.xml", "<Template Name=\"PFD\"/>");
    ASSERT_EQ(Publish(ws, Server().Admin(), name).exitCode, 0);

    const auto log = Team({"log", name});
    ASSERT_EQ(log.exitCode, 0) << log.err;
    // The newest revision comes first. Were revision 2 not in the log, find would give npos, the
    // largest value, and the check would fail as well.
    EXPECT_LT(log.out.find("revision 2"), log.out.find("revision 1")) << log.out;
    // Folders and templates count along with symbols: added is the folder Empty, changed are
    // Centrifugal.sym and the template PFD, removed is Sphere.sym.
    EXPECT_TRUE(Has(log.out, Server().superuser + "  1 added, 2 changed, 1 removed")) << log.out;

    const auto diff = Team({"diff", name, "1", "2"});
    for (const char* line :
         {"removed symbol Vessels\\Sphere.sym", "changed symbol Pumps\\Centrifugal.sym",
          "changed template PFD", "added folder Empty"})
        EXPECT_TRUE(Has(diff.out, line)) << line << "\n" << diff.out;

    // A rollback goes forward: it stores the content of revision 1 again as revision 3 and leaves
    // 2 in the history. That is why the diff from 1 to 3 is empty and the prune below still finds
    // three revisions.
    const auto back = Team({"rollback", name, "--to", "1"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(Has(back.out, "back to revision 1 as revision 3")) << back.out;
    EXPECT_EQ(Team({"diff", name, "1", "3"}).out, "");
    EXPECT_TRUE(Has(Team({"log", name}).out, "rollback to revision 1"));

    // Keep counts back from the newest: of revisions 1, 2 and 3, two stay, which are 2 and 3.
    // Revision 1 can then no longer be a rollback target, while a diff between the kept ones still
    // works.
    const auto pruned = Team({"prune", name, "--keep", "2"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_TRUE(Has(pruned.out, "keeps revisions 2 to 3")) << pruned.out;
    const auto gone = Team({"rollback", name, "--to", "1"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_TRUE(Has(gone.err, "Revision 1 is not kept")) << gone.err;
    EXPECT_EQ(Team({"diff", name, "2", "3"}).exitCode, 0);
}

TEST(TeamAdmin, ListShowsAWorkspaceAndDeleteRemovesIt) {
    const std::string name = teamtest::UniqueName("listed");
    TempFolder temp;
    ASSERT_EQ(Publish(Folder(temp, "ws"), Server().Admin(), name).exitCode, 0);
    const auto list = Team({"list"});
    EXPECT_TRUE(Has(list.out, name + "  revision 1")) << list.out;
    const auto deleted = Team({"delete", name});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_FALSE(Has(Team({"list"}).out, name + "  revision"));
    // Deleting a workspace that is no longer there is a failure and not a silent success.
    EXPECT_EQ(Team({"delete", name}).exitCode, 1);
}

TEST(TeamPublishLinks, ALinkOutOfTheWorkspaceIsRefusedEvenWithAllowBroken) {
    TempFolder temp;
    const std::string ws = Folder(temp, "ws");
    // The target lies beside the workspace folder, not in it, so the link to it leads out. The
    // second link ends at a symbol of the same workspace and must not be reported.
    WriteFile(temp.path() / "secret.txt", "not for readers");
    fs::create_symlink(temp.path() / "secret.txt", fs::path(ws) / "Symbols/Secret.sym");
    fs::create_symlink(fs::path(ws) / "Symbols/Pumps/Centrifugal.sym",
                       fs::path(ws) / "Symbols/Inside.sym");
    const std::string name = teamtest::UniqueName("links");
    auto refused = Publish(ws, Server().Admin(), name, {"--allow-broken"});
    EXPECT_EQ(refused.exitCode, 1);
    // The finding for the single file goes to standard output, the verdict on the whole publish to
    // standard error.
    EXPECT_TRUE(Has(refused.out, "refused: Secret.sym: a link to a place outside")) << refused.out;
    EXPECT_FALSE(Has(refused.out, "Inside.sym")) << refused.out;
    EXPECT_TRUE(Has(refused.err, "nothing was published")) << refused.err;
    // The log fails because the refused first publish did not even create the workspace.
    EXPECT_EQ(Team({"log", name}).exitCode, 1);

    // This removes the link and not its target. With the inner link alone the publish passes
    // without any flag, and the link is listed like an ordinary symbol.
    fs::remove(fs::path(ws) / "Symbols/Secret.sym");
    auto published = Publish(ws, Server().Admin(), name);
    EXPECT_EQ(published.exitCode, 0) << published.err;
    EXPECT_TRUE(Has(published.out, "added symbol Inside.sym")) << published.out;
}

// Roles made for one test and dropped afterwards; a connection acts as one
// of them through SET SESSION AUTHORIZATION, as its login would.
class RightsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Roles belong to the whole server and not to one database, so the process id keeps
        // parallel runs apart. The leading letter lets a name such as t4711_admin stand in SQL
        // without quotes.
        const std::string stem = "t" + std::to_string(::getpid()) + "_";
        admin = stem + "admin", writer = stem + "writer", other = stem + "other",
        reader = stem + "reader";
        PgConnection su(Server().Admin());
        su.Exec("CREATE ROLE " + admin + " LOGIN IN ROLE symlib_admin");
        su.Exec("CREATE ROLE " + writer + " LOGIN IN ROLE symlib_publisher");
        su.Exec("CREATE ROLE " + other + " LOGIN IN ROLE symlib_publisher");
        su.Exec("CREATE ROLE " + reader + " LOGIN IN ROLE symlib_reader");
    }
    void TearDown() override {
        TrapSilently([&] {
            PgConnection su(Server().Admin());
            // IF EXISTS covers a SetUp that stopped halfway. The connections acting as these roles
            // are locals of the test body and are gone by now.
            for (const auto& role : {admin, writer, other, reader})
                su.Exec("DROP ROLE IF EXISTS " + role);
        });
    }
    // A connection as role (its session user).
    std::unique_ptr<PgConnection> As(const std::string& role) {
        // The login is the admin's, since only a superuser may take on another session user; the
        // test roles therefore need no password. After the switch the server judges statements by
        // the rights of that role.
        auto connection = std::make_unique<PgConnection>(Server().Admin());
        connection->Exec("SET SESSION AUTHORIZATION " + role);
        return connection;
    }
    static WorkspaceContent Content(const std::string& symbol) {
        WorkspaceContent content;
        content.templateCatalogue = "<Templates/>";
        // The digest is taken from the very text the symbol carries, so the two agree and a
        // refusal must have another cause.
        ContentSymbol s{symbol, symbol, SymbolText(symbol, 1), Sha256(SymbolText(symbol, 1))};
        content.symbols.Add(s);
        return content;
    }
    // Gives an empty string when the publish went through and the failure's description otherwise,
    // so that a test can compare either outcome in one line.
    static std::string PublishAs(PgConnection& connection, const std::string& name,
                                 const std::string& symbol) {
        try {
            PublishReport report;
            report.workspace = name;
            PublishRun run;
            // The content is made in memory and has no folder with a recorded base. Force keeps
            // the base out of play, so what is refused here is refused for want of rights.
            run.force = true;
            PublishContent(connection, Content(symbol), run, report);
        } catch (...) {
            return CaughtFailure().description;
        }
        return "";
    }
    // Does for any piece of code what PublishAs does for a publish: an empty result means that
    // nothing was thrown.
    static std::string Failing(const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            return CaughtFailure().description;
        }
        return "";
    }
    std::string admin, writer, other, reader;
};

TEST_F(RightsTest, EachRoleMayDoWhatItsRightsSayAndIsToldInWordsOtherwise) {
    const std::string name = teamtest::UniqueName("rights");
    auto asWriter = As(writer), asOther = As(other), asAdmin = As(admin), asReader = As(reader);
    EXPECT_TRUE(Has(PublishAs(*asWriter, name, "W.sym"), "may not create the workspace"));
    // The admin's publish creates the workspace as revision 1; the writer's failed try before it
    // left nothing behind.
    EXPECT_EQ(PublishAs(*asAdmin, name, "A.sym"), "");

    std::ostringstream out;
    // A publisher cannot grant the right to itself, which the refused publish after it confirms.
    EXPECT_TRUE(Has(Failing([&] { ChangePublishRight(*asWriter, name, writer, true, out); }),
                    "only administrators"));
    EXPECT_TRUE(Has(PublishAs(*asWriter, name, "W.sym"), "nobody gave you the right"));
    ChangePublishRight(*asAdmin, name, writer, true, out);
    EXPECT_EQ(PublishAs(*asWriter, name, "W.sym"), "");
    // Writer and other are members of the same role, symlib_publisher. The right is thus given per
    // user and workspace; membership alone does not let anyone publish.
    EXPECT_TRUE(Has(PublishAs(*asOther, name, "O.sym"), "You (" + other + ") may not publish"));
    EXPECT_TRUE(Has(Failing([&] { DeleteWorkspace(*asOther, name, out); }), "may not delete"));

    // The row policies hold without the program's checks: a raw write by
    // a publisher without the right changes nothing or is refused.
    const std::string id =
        asOther->Exec("SELECT id FROM symlib.workspaces WHERE name = $1", {PgParam::Text(name)})
            .Text(0, 0);
    // PostgreSQL does not report rows that a policy hides from an UPDATE, it passes over them. The
    // proof is therefore an empty RETURNING, while the forbidden inserts below raise an error.
    PgResult touched = asOther->Exec(
        "UPDATE symlib.symbols SET content = 'x' WHERE workspace_id = $1 RETURNING path",
        {PgParam::Text(id)});
    EXPECT_EQ(touched.Rows(), 0);
    EXPECT_NE(
        Failing([&] { asOther->Exec("INSERT INTO symlib.workspaces (name) VALUES ('sneaked')"); }),
        "");
    EXPECT_NE(Failing([&] {
                  asOther->Exec(
                      "INSERT INTO symlib.publishes (workspace_id, revision, published_by) "
                      "VALUES ($1, 99, 'someone else')",
                      {PgParam::Text(id)});
              }),
              "");
    // Readers read, and may not make temporary tables.
    EXPECT_EQ(asReader
                  ->Exec("SELECT count(*) FROM symlib.publishes WHERE workspace_id = $1",
                         {PgParam::Text(id)})
                  .Integer(0, 0),
              2);
    // PostgreSQL lets everyone create temporary tables in a database unless that privilege is
    // revoked, so this holds only while the setup of the database takes it away.
    EXPECT_NE(Failing([&] { asReader->Exec("CREATE TEMP TABLE t (x int)"); }), "");
    // An error is expected here, not zero rows: the reader must lack the privilege on the table
    // itself, since a policy alone would let the statement pass without effect.
    EXPECT_NE(Failing([&] { asReader->Exec("DELETE FROM symlib.symbols"); }), "");

    // The writer's connection has been open all along. The refusal that follows shows that the
    // right is looked up at each publish and not once at login.
    ChangePublishRight(*asAdmin, name, writer, false, out);
    EXPECT_TRUE(Has(PublishAs(*asWriter, name, "W2.sym"), "nobody gave you the right"));
    // Revision 2 is the writer's one successful publish. It must carry the role's name, although
    // the connection logged in as the admin.
    EXPECT_EQ(asAdmin
                  ->Exec("SELECT published_by FROM symlib.publishes WHERE workspace_id = $1 AND "
                         "revision = 2",
                         {PgParam::Text(id)})
                  .Text(0, 0),
              writer);
    DeleteWorkspace(*asAdmin, name, out);
}

}  // namespace
