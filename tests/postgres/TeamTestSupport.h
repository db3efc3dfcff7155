#pragma once
// The team library's tests: the test server the fixture started, symlib as
// a child process (one-shot commands and live console sessions), and
// workspace folders made on the fly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/servers/postgres/PgConnection.h"

namespace teamtest {

using Json = nlohmann::json;

struct TestServer {
    std::string dir, conninfo, superuser;
    // The connection string with a login role.
    std::string As(const std::string& user) const { return conninfo + " user=" + user; }
    std::string Admin() const { return As(superuser); }
};

// The server of the fixture; the test fails when the fixture did not run.
inline const TestServer& Server() {
    static const TestServer server = [] {
        TestServer s;
        const char* state = std::getenv("QX_TEAM_TEST_SERVER");
        std::ifstream in(state ? state : "");
        std::getline(in, s.dir);
        std::getline(in, s.conninfo);
        std::getline(in, s.superuser);
        return s;
    }();
    if (server.conninfo.empty())
        ADD_FAILURE() << "no test server: run the tests through ctest (fixture team_server)";
    return server;
}

// A name no other test uses.
inline std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

struct CommandRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs a program to its end with extra environment entries ("NAME=value").
inline CommandRun RunCommand(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {},
                             const std::string& input = "") {
    hosttest::TempFolder io;
    const std::string inPath = (io.path() / "in").string(), outPath = (io.path() / "out").string(),
                      errPath = (io.path() / "err").string();
    hosttest::WriteFile(inPath, input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(inPath.c_str(), O_RDONLY), 0);
        ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CommandRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

inline CommandRun Publish(const std::string& folder, const std::string& conninfo,
                          const std::string& name, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{SYMLIB_BINARY, "publish", folder, "--server",
                                  conninfo,      "--name",  name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunCommand(argv);
}

// A live `symlib run` session: a line in, one JSON answer out.
class Session {
  public:
    Session(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::close(in[1]);
            ::close(out[0]);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(SYMLIB_BINARY), const_cast<char*>("run")};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(SYMLIB_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Session() {
        if (m_in >= 0) {
            Write("quit\n");
            ::close(m_in);
        }
        if (m_pid > 0) {
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                ::usleep(50000);
            }
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) ::close(m_out);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The answer to a command line; null when none came within the timeout.
    Json Send(const std::string& line,
              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        Write(line + "\n");
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string answer = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return Json::parse(answer, nullptr, false);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd fd{m_out, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    void Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

// Copies a workspace folder (to change it without touching the original).
inline void CopyFolder(const std::string& from, const std::string& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

#ifdef TEAM_SERVER_SCRIPT
// A server of its own, which the test may kill, freeze or make anew.
class PrivateServer {
  public:
    PrivateServer() {
        char pattern[] = "/tmp/qx-pg-own-XXXXXX";
        if (::mkdtemp(pattern)) m_dir = pattern;
        std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
        Start();
    }
    ~PrivateServer() {
        Thaw();
        RunCommand({TEAM_SERVER_SCRIPT, "stop", m_dir});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void Start() {
        // team-server makes the schema with symlib: the one under test, whichever build.
        ::setenv("SYMLIB", SYMLIB_BINARY, 1);
        auto run = RunCommand({TEAM_SERVER_SCRIPT, "start", m_dir});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        m_conninfo = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
        m_conninfo.pop_back();
    }
    // Kills the server outright, as a crash or a pulled cable would.
    void Kill() {
        const pid_t pid = Postmaster();
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(20000);
    }
    // Stops the server, removes its folder and starts a new one at the same place.
    void Recreate() {
        RunCommand({TEAM_SERVER_SCRIPT, "stop", m_dir});
        // The folder goes too: team-server makes it anew, as it takes over no
        // folder it did not make.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        Start();
    }
    // Freezes the postmaster and its backends (SIGSTOP), as a server that
    // stopped answering; Thaw lets them go on.
    void Freeze() { Signal(SIGSTOP); }
    void Thaw() { Signal(SIGCONT); }
    const std::string& Conninfo() const { return m_conninfo; }
    const std::string& Dir() const { return m_dir; }
    // The connection string of the user who started the server (a publisher).
    std::string Publisher() const {
        return m_conninfo + " user=" + (::getuid() == 0 ? "root" : ::getenv("USER"));
    }

  private:
    pid_t Postmaster() const {
        std::ifstream pidFile(m_dir + "/data/postmaster.pid");
        pid_t pid = 0;
        pidFile >> pid;
        return pid;
    }
    void Signal(int signal) {
        const pid_t postmaster = Postmaster();
        if (postmaster <= 0) return;
        std::vector<pid_t> pids{postmaster};
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (name) state ppid ...
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == postmaster) pids.push_back(std::stoi(line));
        }
        for (pid_t pid : pids) ::kill(pid, signal);
    }
    std::string m_dir, m_conninfo;
};

// A standby or a pooler of its own, made by team-server in a new folder
// ("start-replica" with "--primary CONNINFO", "start-pooler" with "--server
// CONNINFO") and stopped and removed at the end.
class PrivateHelper {
  public:
    PrivateHelper(const std::string& action, const std::vector<std::string>& options) {
        char pattern[] = "/tmp/qx-pg-aid-XXXXXX";
        if (::mkdtemp(pattern)) m_dir = pattern;
        std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
        std::vector<std::string> argv{TEAM_SERVER_SCRIPT, action, m_dir + "/x"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto run = RunCommand(argv);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        if (run.exitCode != 0 || run.out.size() < 2) return;
        m_conninfo = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
        m_conninfo.pop_back();
    }
    ~PrivateHelper() {
        RunCommand({TEAM_SERVER_SCRIPT, "stop", m_dir + "/x"});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    PrivateHelper(const PrivateHelper&) = delete;
    PrivateHelper& operator=(const PrivateHelper&) = delete;
    // Makes the standby a primary.
    void Promote() {
        auto run = RunCommand({TEAM_SERVER_SCRIPT, "promote", m_dir + "/x"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    const std::string& Conninfo() const { return m_conninfo; }

  private:
    std::string m_dir, m_conninfo;
};
#endif

}  // namespace teamtest
