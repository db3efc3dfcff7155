// The team library's schema, roles and connection strings on a real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Failure.h"
#include "TeamTestSupport.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/servers/postgres/TeamSchema.h"

namespace {

using namespace symlib::team;
using teamtest::Server;
namespace fs = std::filesystem;

std::string CurrentUser() {
    const auto run = teamtest::RunCommand({"id", "-un"});
    return run.out.substr(0, run.out.find('\n'));
}

// A database of its own for one test, dropped afterwards.
class ScratchDatabase {
  public:
    ScratchDatabase() : m_name("symlib_t_" + std::to_string(::getpid())) {
        PgConnection admin(Server().Admin());
        admin.Exec("DROP DATABASE IF EXISTS " + m_name);
        admin.Exec("CREATE DATABASE " + m_name);
    }
    ~ScratchDatabase() {
        TrapSilently([&] {
            PgConnection admin(Server().Admin());
            admin.Exec("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
        });
    }
    std::string As(const std::string& user) const {
        return Server().As(user) + " dbname=" + m_name;
    }

  private:
    std::string m_name;  // made of the process id only: never outside text
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return CaughtFailure().description;
    }
    return "";
}

TEST(TeamSchema, ReaderRefusesAMissingOrOlderSchemaThatAPublisherUpgrades) {
    ScratchDatabase db;
    PgConnection reader(db.As("reader"));
    EXPECT_NE(FailureOf([&] {
                  EnsureSchema(reader, SchemaAccess::Reader);
              }).find("holds no team library"),
              std::string::npos);

    PgConnection admin(db.As(Server().superuser));
    MigrateTo(admin, 1);
    const std::string older = FailureOf([&] { EnsureSchema(reader, SchemaAccess::Reader); });
    EXPECT_NE(older.find("schema version 1, older than this symlib needs"), std::string::npos)
        << older;
    EXPECT_NE(older.find("symlib publish"), std::string::npos) << older;
    EXPECT_EQ(SchemaVersion(reader), 1);

    // The publisher is an ordinary member of symlib_publisher when the tests
    // run as root, the server's own superuser otherwise.
    PgConnection publisher(db.As(CurrentUser()));
    EnsureSchema(publisher, SchemaAccess::Publisher);
    EXPECT_EQ(SchemaVersion(publisher), LatestSchemaVersion());
    EXPECT_EQ(FailureOf([&] { EnsureSchema(reader, SchemaAccess::Reader); }), "");
    reader.Exec("SELECT count(*) FROM symlib.folders");
}

// A library made before rows carried their revision is upgraded in place:
// its rows count as written by its current revision, and copies synced
// after the upgrade follow removals and re-additions by asking only for
// what changed since their own revision, ending exactly as a fresh copy.
TEST(TeamSchema, AnUpgradedLibraryServesCopiesThatFollowOnlyTheChanges) {
    ScratchDatabase db;
    PgConnection admin(db.As(Server().superuser));
    MigrateTo(admin, 2);
    const std::string wsId = admin
                                 .Exec(
                                     "INSERT INTO symlib.workspaces (name, template_catalogue, "
                                     "revision) VALUES ('old', '<Templates/>', 3) "
                                     "RETURNING id")
                                 .Text(0, 0);
    const PgParam id = PgParam::Text(wsId);
    for (const std::string path : {"Pumps\\Centrifugal.sym", "Old\\Gone.sym"}) {
        const std::string content = hosttest::SymbolText("before the upgrade", 1);
        admin.Exec(
            "INSERT INTO symlib.symbols (workspace_id, path, file_name, content, sha256, size, "
            "modified) "
            "VALUES ($1, $2, $3, $4, $5, $6, now())",
            {id, PgParam::Text(path), PgParam::Text(path.substr(path.find('\\') + 1)),
             PgParam::Bytes(content), PgParam::Bytes(Sha256(content)),
             PgParam::Text(std::to_string(content.size()))});
    }
    admin.Exec("INSERT INTO symlib.folders (workspace_id, path) VALUES ($1, 'Pumps'), ($1, 'Old')",
               {id});

    const std::string publisherLogin = db.As(CurrentUser());
    PgConnection publisher(publisherLogin);
    EnsureSchema(publisher, SchemaAccess::Publisher);
    PgConnection reader(db.As("reader"));
    EXPECT_EQ(
        reader
            .Exec("SELECT count(*) FROM symlib.symbols WHERE workspace_id = $1 AND revision = 3",
                  {id})
            .Integer(0, 0),
        2);
    reader.Exec("SELECT count(*) FROM symlib.removed_symbols");

    hosttest::TempFolder temp;
    TeamMirror copy((temp.path() / "copy").string());
    auto first = copy.Sync(reader, std::stoll(wsId));
    EXPECT_EQ(first.revision, 3);
    EXPECT_EQ(first.added.size(), 2u);

    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    auto sync = [&] { return copy.Sync(reader, std::stoll(wsId)); };
    auto symbolsOf = [](const MirrorChanges& changes) {
        std::set<std::string> paths;
        for (const auto& [path, sha] : changes.symbols) paths.insert(path);
        return paths;
    };
    auto fresh = [&](const std::string& folder) {
        return symbolsOf(
            TeamMirror((temp.path() / folder).string()).Sync(reader, std::stoll(wsId)));
    };

    ASSERT_EQ(teamtest::Publish(ws, publisherLogin, "old").exitCode, 0);
    auto second = sync();
    EXPECT_EQ(second.revision, 4);
    EXPECT_EQ(second.removed, std::vector<std::string>{"Old\\Gone.sym"});
    EXPECT_EQ(second.changed, std::vector<std::string>{"Pumps\\Centrifugal.sym"});
    EXPECT_FALSE(fs::exists(temp.path() / "copy/Symbols/Old/Gone.sym"));
    EXPECT_EQ(symbolsOf(second), fresh("fresh4"));

    // Removed at 5 and back at 6, changed at 6, removed at 7: a copy at 4 sees only the last two.
    const std::string sphere = (temp.path() / "ws/Symbols/Vessels/Sphere.sym").string();
    const std::string sphereText = ReadText(sphere);
    fs::remove(sphere);
    ASSERT_EQ(teamtest::Publish(ws, publisherLogin, "old").exitCode, 0);
    hosttest::WriteFile(sphere, sphereText);
    hosttest::WriteFile(temp.path() / "ws/Symbols/Valves/Ball.sym",
                        hosttest::SymbolText("Ball, new", 1));
    ASSERT_EQ(teamtest::Publish(ws, publisherLogin, "old").exitCode, 0);
    fs::remove(temp.path() / "ws/Symbols/Valves/Gate.sym");
    ASSERT_EQ(teamtest::Publish(ws, publisherLogin, "old").exitCode, 0);
    auto later = sync();
    EXPECT_EQ(later.revision, 7);
    EXPECT_TRUE(later.added.empty());
    EXPECT_EQ(later.changed, std::vector<std::string>{"Valves\\Ball.sym"});
    EXPECT_EQ(later.removed, std::vector<std::string>{"Valves\\Gate.sym"});
    EXPECT_TRUE(fs::exists(temp.path() / "copy/Symbols/Vessels/Sphere.sym"));
    EXPECT_EQ(ReadText(temp.path() / "copy/Symbols/Valves/Ball.sym"),
              hosttest::SymbolText("Ball, new", 1));
    EXPECT_EQ(symbolsOf(later), fresh("fresh7"));
    EXPECT_FALSE(sync().Any());

    // An open still checks the copy's files: one changed on disk is fetched again.
    hosttest::WriteFile(temp.path() / "copy/Symbols/Vessels/Sphere.sym", "damaged");
    EXPECT_FALSE(sync().Any());
    EXPECT_EQ(ReadText(temp.path() / "copy/Symbols/Vessels/Sphere.sym"), sphereText);
}

TEST(TeamSchema, NewerSchemaIsRefusedByReadersAndPublishers) {
    ScratchDatabase db;
    PgConnection admin(db.As(Server().superuser));
    EnsureSchema(admin, SchemaAccess::Publisher);
    admin.Exec("INSERT INTO symlib.schema_version (version) VALUES ($1)",
               {PgParam::Text(std::to_string(LatestSchemaVersion() + 1))});
    for (auto access : {SchemaAccess::Reader, SchemaAccess::Publisher}) {
        const std::string failure = FailureOf([&] { EnsureSchema(admin, access); });
        EXPECT_NE(failure.find("newer than this symlib knows"), std::string::npos) << failure;
    }
}

TEST(TeamSchema, TheReaderRoleMayOnlyRead) {
    PgConnection reader(Server().As("reader"));
    reader.Exec("SELECT count(*) FROM symlib.symbols");
    const std::string failure = FailureOf([&] {
        reader.Exec("INSERT INTO symlib.workspaces (name) VALUES ($1)",
                    {PgParam::Text("intruder")});
    });
    EXPECT_NE(failure.find("permission denied"), std::string::npos) << failure;
    EXPECT_NE(
        FailureOf([&] { reader.Exec("DELETE FROM symlib.symbols"); }).find("permission denied"),
        std::string::npos);
}

// A transaction begun with its settings in one round trip holds them, and
// one whose setting is refused leaves the connection outside any transaction.
TEST(TeamConnection, ATransactionBegunWithSettingsHoldsThemOrIsNotLeftOpen) {
    PgConnection reader(Server().As("reader"));
    {
        PgTransaction snapshot(reader,
                               "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL "
                               "statement_timeout = 4321");
        EXPECT_EQ(reader.Exec("SHOW transaction_isolation").Text(0, 0), "repeatable read");
        EXPECT_EQ(reader.Exec("SHOW transaction_read_only").Text(0, 0), "on");
        EXPECT_EQ(reader.Exec("SHOW statement_timeout").Text(0, 0), "4321ms");
        snapshot.Commit();
    }
    EXPECT_NE(reader.Exec("SHOW statement_timeout").Text(0, 0), "4321ms");
    const std::string failure = FailureOf(
        [&] { PgTransaction refused(reader, "BEGIN; SET LOCAL statement_timeout = 'soon'"); });
    EXPECT_NE(failure.find("Starting a transaction"), std::string::npos) << failure;
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(PQtransactionStatus(reader.get()), PQTRANS_IDLE);
    EXPECT_EQ(reader.Exec("SELECT 1").Text(0, 0), "1");
}

TEST(TeamConnection, ServerDescriptionsLeaveOutPasswords) {
    const struct {
        const char* conninfo;
        const char* description;
        bool password;
    } cases[] = {
        {"host=/tmp/x port=5 dbname=lib user=ann password=s3cret-pw",
         "host=/tmp/x port=5 dbname=lib user=ann", true},
        {"postgresql://ann:s3cret-pw@db.example:5433/lib",
         "host=db.example port=5433 dbname=lib user=ann", true},
        {"postgresql://db.example/lib", "host=db.example dbname=lib", false},
        {"dbname=lib", "dbname=lib", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeServer(c.conninfo), c.description) << c.conninfo;
        EXPECT_EQ(ConninfoHasPassword(c.conninfo), c.password) << c.conninfo;
    }
    // The server id names the server, not the login.
    EXPECT_EQ(ServerId("host=/tmp/x dbname=lib user=ann"),
              ServerId("host=/tmp/x dbname=lib user=bob"));
    EXPECT_NE(ServerId("host=/tmp/x dbname=lib"), ServerId("host=/tmp/y dbname=lib"));
    EXPECT_NE(FailureOf([] { DescribeServer("host='unterminated"); }).find("does not parse"),
              std::string::npos);
}

TEST(TeamConnection, CommandsRefuseAPasswordOnTheCommandLineAndNeverShowOne) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{SYMLIB_BINARY, "publish", TEST_WORKSPACE, "--server",
                                   Server().conninfo + " password=s3cret-pw"},
          std::vector<std::string>{SYMLIB_BINARY, "run", "--server",
                                   "postgresql://u:s3cret-pw@localhost/x", "--workspace", "w"}}) {
        const auto run = teamtest::RunCommand(argv);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("~/.pgpass"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("s3cret-pw"), std::string::npos) << run.err;
    }
    // A password from the environment does not reach a failure either.
    const auto run = teamtest::RunCommand({SYMLIB_BINARY, "publish", TEST_WORKSPACE, "--server",
                                           "host=/nonexistent-socket-dir dbname=x"},
                                          {"PGPASSWORD=s3cret-pw"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.err.find(
            "Cannot connect to the team library server (host=/nonexistent-socket-dir dbname=x)"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("s3cret-pw"), std::string::npos) << run.err;
}

TEST(TeamMirrorPaths, RowPathsThatCouldLeaveTheCopyAreRefused) {
    const struct {
        std::string path;
        const char* disk;  // nullptr: refused
    } cases[] = {
        {"Pump.sym", "Pump.sym"},
        {"Pumps\\Displacement\\Gear.SYM", "Pumps/Displacement/Gear.SYM"},
        {"..\\escape.sym", nullptr},
        {"Pumps\\..\\..\\up.sym", nullptr},
        {".\\here.sym", nullptr},
        {"\\absolute.sym", nullptr},
        {"/absolute.sym", nullptr},
        {"Pumps/../../slash.sym", nullptr},
        {"C:\\drive.sym", nullptr},
        {"c:relative.sym", nullptr},
        {std::string("nul\0.sym", 8), nullptr},
        {"ctl\x01.sym", nullptr},
        {"line\nbreak.sym", nullptr},
        {"Pumps\\\\double.sym", nullptr},
        {"", nullptr},
        {"Pumps\\readme.txt", nullptr},
        {std::string(256, 'a') + ".sym", nullptr},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto disk = SafeRelativePath(c.path, true, &reason);
        if (c.disk) {
            EXPECT_EQ(disk.value_or("(refused: " + reason + ")"), c.disk);
        } else {
            EXPECT_FALSE(disk) << c.path << " -> " << disk.value_or("");
            EXPECT_FALSE(reason.empty()) << c.path;
        }
    }
    EXPECT_TRUE(SafeRelativePath("Pumps\\Displacement", false, nullptr));
}

}  // namespace
