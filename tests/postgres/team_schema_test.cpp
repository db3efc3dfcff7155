// The team library's schema, roles and connection strings on a real server.
#include <gtest/gtest.h>

#include "Failure.h"
#include "PgConnection.h"
#include "TeamMirror.h"
#include "TeamSchema.h"
#include "TeamTestSupport.h"

namespace {

using namespace symlib::team;
using teamtest::Server;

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
    std::string As(const std::string& user) const { return Server().As(user) + " dbname=" + m_name; }

private:
    std::string m_name;  // made of the process id only: never outside text
};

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
    EXPECT_NE(FailureOf([&] { EnsureSchema(reader, SchemaAccess::Reader); }).find("holds no team library"),
              std::string::npos);

    PgConnection admin(db.As(Server().superuser));
    MigrateTo(admin, 1);
    const std::string older = FailureOf([&] { EnsureSchema(reader, SchemaAccess::Reader); });
    EXPECT_NE(older.find("schema version 1, older than this symlib needs"), std::string::npos) << older;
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
        reader.Exec("INSERT INTO symlib.workspaces (name) VALUES ($1)", {PgParam::Text("intruder")});
    });
    EXPECT_NE(failure.find("permission denied"), std::string::npos) << failure;
    EXPECT_NE(FailureOf([&] { reader.Exec("DELETE FROM symlib.symbols"); }).find("permission denied"),
              std::string::npos);
}

TEST(TeamConnection, ServerDescriptionsLeaveOutPasswords) {
    const struct {
        const char* conninfo;
        const char* description;
        bool password;
    } cases[] = {
        {"host=/tmp/x port=5 dbname=lib user=ann password=s3cret-pw", "host=/tmp/x port=5 dbname=lib user=ann", true},
        {"postgresql://ann:s3cret-pw@db.example:5433/lib", "host=db.example port=5433 dbname=lib user=ann", true},
        {"postgresql://db.example/lib", "host=db.example dbname=lib", false},
        {"dbname=lib", "dbname=lib", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeServer(c.conninfo), c.description) << c.conninfo;
        EXPECT_EQ(ConninfoHasPassword(c.conninfo), c.password) << c.conninfo;
    }
    // The server id names the server, not the login.
    EXPECT_EQ(ServerId("host=/tmp/x dbname=lib user=ann"), ServerId("host=/tmp/x dbname=lib user=bob"));
    EXPECT_NE(ServerId("host=/tmp/x dbname=lib"), ServerId("host=/tmp/y dbname=lib"));
    EXPECT_NE(FailureOf([] { DescribeServer("host='unterminated"); }).find("does not parse"), std::string::npos);
}

TEST(TeamConnection, CommandsRefuseAPasswordOnTheCommandLineAndNeverShowOne) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{SYMLIB_BINARY, "publish", SAMPLE_WORKSPACE, "--server",
                                   Server().conninfo + " password=s3cret-pw"},
          std::vector<std::string>{SYMLIB_BINARY, "run", "--server", "postgresql://u:s3cret-pw@localhost/x",
                                   "--workspace", "w"}}) {
        const auto run = teamtest::RunCommand(argv);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("~/.pgpass"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("s3cret-pw"), std::string::npos) << run.err;
    }
    // A password from the environment does not reach a failure either.
    const auto run = teamtest::RunCommand(
        {SYMLIB_BINARY, "publish", SAMPLE_WORKSPACE, "--server", "host=/nonexistent-socket-dir dbname=x"},
        {"PGPASSWORD=s3cret-pw"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Cannot connect to the team library server (host=/nonexistent-socket-dir dbname=x)"),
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
