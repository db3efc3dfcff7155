// scripts/team-server run by an ordinary user: the server runs as that user,
// the last line is the connection string, and the user publishes with it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    const auto otherPort = command({TEAM_SERVER_SCRIPT, "start", dir + "/server", "--port", "1"});
    EXPECT_NE(otherPort.err.find("warning: it keeps port 5432"), std::string::npos)
        << otherPort.err;

    EXPECT_EQ(command({TEAM_SERVER_SCRIPT, "stop", dir + "/server"}).exitCode, 0);
    const auto stopped = command({TEAM_SERVER_SCRIPT, "stop", dir + "/server"});
    EXPECT_NE(stopped.out.find("is not running"), std::string::npos) << stopped.out;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The script's answer to start DIR run as the given user prefix.
teamtest::CommandRun Start(const std::vector<std::string>& as, const std::string& dir,
                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {TEAM_SERVER_SCRIPT, "start", dir});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return teamtest::RunCommand(argv, {"SYMLIB=" SYMLIB_BINARY});
}

struct FolderState {
    uid_t owner;
    mode_t mode;
    bool operator==(const FolderState&) const = default;
};

FolderState StateOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_uid, st.st_mode};
}

// Folders it did not make are refused unless empty and the caller's; a
// root caller changes nothing of them. Root-only cases run as root, the
// others also as an unprivileged user (setpriv).
TEST(TeamServerScript, RefusesFoldersItDidNotMakeAndPathsTooLongBeforeMakingAnything) {
    char pattern[] = "/tmp/qx-pg-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string top = pattern;
    fs::permissions(top, fs::perms(0777));
    std::vector<std::vector<std::string>> callers{{}};
    if (::getuid() == 0)
        callers.push_back({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    for (const auto& as : callers) {
        const std::string full = top + (as.empty() ? "/root" : "/user");
        fs::create_directories(full);
        hosttest::WriteFile(full + "/someone's.txt", "kept");
        if (!as.empty()) ::chown(full.c_str(), 65534, 65534);
        const FolderState before = StateOf(full);
        const auto refused = Start(as, full);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
        EXPECT_TRUE(StateOf(full) == before);
        EXPECT_FALSE(fs::exists(full + "/data"));

        const std::string longDir = top + "/" + std::string(100, 'x') + "/server";
        const auto tooLong = Start(as, longDir);
        EXPECT_EQ(tooLong.exitCode, 1);
        EXPECT_NE(tooLong.err.find("too long for a Unix socket"), std::string::npos) << tooLong.err;
        EXPECT_FALSE(fs::exists(top + "/" + std::string(100, 'x')));
    }
    if (::getuid() == 0) {
        // An empty folder of another user is not taken either, nor /tmp-like ones.
        const std::string theirs = top + "/theirs";
        fs::create_directories(theirs);
        ::chown(theirs.c_str(), 65534, 65534);
        const FolderState before = StateOf(theirs);
        const auto refused = Start({}, theirs);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("is not yours"), std::string::npos) << refused.err;
        EXPECT_TRUE(StateOf(theirs) == before);
    }
    std::error_code ec;
    fs::remove_all(top, ec);
}

TEST(TeamServerScript, APortInUseIsNamed) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    char pattern[] = "/tmp/qx-pg-port-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::permissions(pattern, fs::perms(0777));
    const auto refused = Start({}, std::string(pattern) + "/server", {"--port", port});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("port " + port + " is in use"), std::string::npos) << refused.err;
    ::close(listener);
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
