// scripts/team-server run by an ordinary user: the server runs as that user,
// the last line is the connection string, and the user publishes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TeamTestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(TeamServerScript, StartsPublishesAndStopsForAnOrdinaryUser) {
    char pattern[] = "/tmp/qx-pg-user-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    fs::permissions(dir, fs::perms(0777));
    // As root the script runs as "nobody"; as an ordinary user, as that user.
    std::vector<std::string> as;
    if (::getuid() == 0) as = {"runuser", "-u", "nobody", "--"};
    auto command = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), as.begin(), as.end());
        return teamtest::RunCommand(argv, {"SYMLIB=" SYMLIB_BINARY});
    };

    const auto started = command({TEAM_SERVER_SCRIPT, "start", dir + "/server"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const std::string last =
        started.out.substr(started.out.rfind('\n', started.out.size() - 2) + 1);
    const std::string conninfo = last.substr(0, last.size() - 1);
    EXPECT_EQ(conninfo, "host=" + dir + "/server port=5432 dbname=symlib");

    const auto published =
        command({SYMLIB_BINARY, "publish", TEST_WORKSPACE, "--server", conninfo, "--name", "w"});
    EXPECT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("as revision 1"), std::string::npos) << published.out;
    const auto again = command({TEAM_SERVER_SCRIPT, "start", dir + "/server"});
    EXPECT_NE(again.out.find("already running"), std::string::npos) << again.out;

    EXPECT_EQ(command({TEAM_SERVER_SCRIPT, "stop", dir + "/server"}).exitCode, 0);
    const auto stopped = command({TEAM_SERVER_SCRIPT, "stop", dir + "/server"});
    EXPECT_NE(stopped.out.find("is not running"), std::string::npos) << stopped.out;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
