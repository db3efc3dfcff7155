// Several processes sharing one store, and a writer killed at random moments.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RegistryStore.h"
#include "RegistryTools.h"
#include "ScopedRegistry.h"

namespace {

using namespace RegistryTools;

const char* const SharedKey = "Software\\Shared\\Test";

// Where the store folder goes: a memory file system where there is one, since
// these tests are about processes and locks, not about disk speed.
std::filesystem::path StoreParent() {
    return std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
}

class RegistryProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        m_registry = std::make_unique<ScopedRegistry>(StoreParent());
        folder = m_registry->folder();
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { m_registry.reset(); }
    std::string folder;

  private:
    std::unique_ptr<ScopedRegistry> m_registry;
};

// The text child `writer` stores in its k-th round: its number, the round,
// and a body whose length and letters depend on both, so that a read that
// mixed two writes shows.
std::string ValueText(int writer, int k) {
    std::string text = std::to_string(writer) + ":" + std::to_string(k) + ":";
    text.append(20 + (k % 50), static_cast<char>('a' + (writer + k) % 26));
    return text;
}

// Parses a read value; false when it is not exactly one written value.
bool ParseValue(const std::string& text, int writer, int& k) {
    int w = -1, round = -1, used = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%n", &w, &round, &used) != 2 || w != writer) return false;
    k = round;
    return ValueText(writer, round) == text;
}

// One child's work; returns its exit code (0 when every call answered as it should).
int RunSharer(int self, int writers, int rounds, int reportFd) {
    auto fail = [&](const std::string& what) {
        std::string line = "child " + std::to_string(self) + ": " + what + "\n";
        (void)!write(reportFd, line.data(), line.size());
        return 1;
    };
    std::vector<int> lastSeen(writers, -1);
    for (int k = 0; k < rounds; ++k) {
        int32_t status = SetStringValue(HKEY_CURRENT_USER, SharedKey,
                                        "Writer" + std::to_string(self), ValueText(self, k));
        if (status != 0) return fail("write answered " + std::to_string(status));
        status = SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count" + std::to_string(self), k);
        if (status != 0) return fail("count write answered " + std::to_string(status));
        int other = (self + 1 + k % (writers - 1)) % writers;
        std::string text;
        if (GetKeyValue(HKEY_CURRENT_USER, SharedKey, text, "Writer" + std::to_string(other))) {
            int seen = -1;
            if (!ParseValue(text, other, seen)) return fail("torn value '" + text + "'");
            if (seen < lastSeen[other]) return fail("value went back in time");
            lastSeen[other] = seen;
        }
        int32_t count = -1;
        if (GetLongKeyValue(HKEY_CURRENT_USER, SharedKey, count, "Count" + std::to_string(other)) &&
            (count < 0 || count >= rounds))
            return fail("count out of range " + std::to_string(count));
    }
    return 0;
}

TEST_F(RegistryProcesses, EightSharersSeeWholeValuesAndKeepEveryLastOne) {
    constexpr int Writers = 8;
    constexpr int Rounds = 1000;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Writers; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            _exit(RunSharer(i, Writers, Rounds, pipeFds[1]));
        }
        children.push_back(pid);
    }
    close(pipeFds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
    close(pipeFds[0]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    }
    EXPECT_EQ(report, "");
    for (int i = 0; i < Writers; ++i) {
        std::string text;
        ASSERT_TRUE(GetKeyValue(HKEY_CURRENT_USER, SharedKey, text, "Writer" + std::to_string(i)));
        EXPECT_EQ(text, ValueText(i, Rounds - 1));
        int32_t count = -1;
        ASSERT_TRUE(
            GetLongKeyValue(HKEY_CURRENT_USER, SharedKey, count, "Count" + std::to_string(i)));
        EXPECT_EQ(count, Rounds - 1);
    }
}

// Runs body in a child process; true when it exited with 0.
template <typename Body>
bool InChild(Body body) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(body());
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int32_t ReadCount(int32_t fallback = -1) {
    int32_t value = fallback;
    return GetLongKeyValue(HKEY_CURRENT_USER, SharedKey, value, "Count") ? value : fallback;
}

// This process keeps its connection between calls; what other processes do
// to the store's files meanwhile must never leave it reading an old store or
// writing where no one else looks.
TEST_F(RegistryProcesses, KeptConnectionFollowsWhatOtherProcessesDo) {
    const std::string path = RegistryStore::DatabasePath(RegistryStore::RootCurrentUser);
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count", 1), 0);
    ASSERT_EQ(ReadCount(), 1);

    // A plain SQLite connection that closes as if it were the last one, then
    // a write by another process of this store.
    ASSERT_TRUE(InChild([&] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return 1;
        int rc = sqlite3_exec(db, "SELECT count(*) FROM vals", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc == SQLITE_OK ? 0 : 1;
    }));
    ASSERT_TRUE(InChild(
        [] { return SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count", 2) == 0 ? 0 : 1; }));
    EXPECT_EQ(ReadCount(), 2);

    // The store is replaced whole, as a damaged file is moved aside and a new
    // one made: the next read sees the new store, the next write lands in it.
    const std::string aside = path + ".old";
    std::filesystem::rename(path, aside);
    std::filesystem::rename(path + "-wal", aside + "-wal");
    std::filesystem::remove(path + "-shm");
    ASSERT_TRUE(InChild(
        [] { return SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count", 3) == 0 ? 0 : 1; }));
    EXPECT_EQ(ReadCount(), 3);
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count", 4), 0);
    EXPECT_TRUE(InChild([] { return ReadCount() == 4 ? 0 : 1; }));

    // Log and index removed behind the store's back: a write goes to the
    // files other processes open, not through the old ones.
    ASSERT_TRUE(InChild([&] {  // fold the log into the database first
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        int rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc == SQLITE_OK ? 0 : 1;
    }));
    EXPECT_EQ(ReadCount(), 4);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, SharedKey, "Count", 5), 0);
    EXPECT_TRUE(InChild([] { return ReadCount() == 5 ? 0 : 1; }));
    EXPECT_EQ(ReadCount(), 5);
}

std::string IntegrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return result;
}

TEST_F(RegistryProcesses, WriterKilledAtRandomMomentsLosesNoAcknowledgedWrite) {
    constexpr int KillRounds = 30;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pause(2, 25);
    std::map<std::string, int32_t> acknowledged;
    const std::string path = RegistryStore::DatabasePath(RegistryStore::RootCurrentUser);
    for (int round = 0; round < KillRounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            for (int32_t k = 0;; ++k) {
                std::string name = "R" + std::to_string(round) + "V" + std::to_string(k);
                int32_t status =
                    k % 3 == 0
                        ? SetStringValue(HKEY_CURRENT_USER, SharedKey, name,
                                         std::string(k % 200, 'x'))
                        : SetLongValue(HKEY_CURRENT_USER,
                                       std::string(SharedKey) + "\\Level" + std::to_string(k % 5),
                                       name, k);
                if (status == 0 && write(pipeFds[1], &k, sizeof k) != sizeof k) _exit(3);
            }
        }
        close(pipeFds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        int32_t k;
        int acks = 0;
        while (read(pipeFds[0], &k, sizeof k) == sizeof k) {
            acknowledged["R" + std::to_string(round) + "V" + std::to_string(k)] = k;
            ++acks;
        }
        close(pipeFds[0]);

        ASSERT_EQ(IntegrityOf(path), "ok") << "after round " << round;
        for (const auto& [name, value] : acknowledged) {
            int32_t kk = value;
            if (kk % 3 == 0) {
                std::string text;
                ASSERT_TRUE(GetKeyValue(HKEY_CURRENT_USER, SharedKey, text, name)) << name;
                EXPECT_EQ(text, std::string(kk % 200, 'x'));
            } else {
                int32_t read = -1;
                ASSERT_TRUE(GetLongKeyValue(
                    HKEY_CURRENT_USER, std::string(SharedKey) + "\\Level" + std::to_string(kk % 5),
                    read, name))
                    << name;
                EXPECT_EQ(read, kk);
            }
        }
        // The store takes writes again after every kill.
        ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, SharedKey, "AfterRound", round), 0);
    }
    EXPECT_GT(acknowledged.size(), static_cast<size_t>(KillRounds));
}

}  // namespace
