#include "RegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ErrorLog.h"

namespace RegistryStore {
namespace {

inline constexpr int32_t StatusKeyDeleted = 1018;  // the handle's key was deleted meanwhile
inline constexpr int BusyTimeoutMs = 10000;

// ---------------------------------------------------------------- state

struct OpenKeyRef {
    Handle root;       // the predefined root the key lives under
    std::string path;  // its levels joined by "\", as stored; empty for the root
    uint32_t access;
};

std::mutex& StateMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& Folder() {
    static std::optional<std::string> folder;
    return folder;
}
std::unordered_map<Handle, OpenKeyRef>& Handles() {
    static std::unordered_map<Handle, OpenKeyRef> handles;
    return handles;
}

bool IsRoot(Handle h) { return h == RootCurrentUser || h == RootLocalMachine; }

// The key a handle stands for, or nothing for an unknown handle.
std::optional<OpenKeyRef> Resolve(Handle h) {
    if (IsRoot(h)) return OpenKeyRef{h, std::string(), 0xFFFFFFFFu};
    std::lock_guard lock(StateMutex());
    auto it = Handles().find(h);
    if (it == Handles().end()) return std::nullopt;
    return it->second;
}

Handle NewHandle(OpenKeyRef ref) {
    static Handle next = 0x100;
    std::lock_guard lock(StateMutex());
    auto& handles = Handles();
    for (;;) {
        Handle h = next++;
        if (next >= 0x7FFFFFF0u) next = 0x100;
        if (h == 0 || h == InvalidHandle || IsRoot(h) || handles.count(h)) continue;
        handles.emplace(h, std::move(ref));
        return h;
    }
}

// ---------------------------------------------------------------- paths

std::string ConfigHome() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) h = std::filesystem::temp_directory_path().string();
    return h + "/.config";
}

std::string SystemConfig() {
    if (const char* x = std::getenv("XDG_CONFIG_DIRS"); x && *x == '/') {
        std::string dirs = x;
        return dirs.substr(0, dirs.find(':'));
    }
    return "/etc/xdg";
}

// Splits a key path into levels. A single trailing backslash is allowed;
// any other empty level is a bad path.
bool SplitLevels(const char* subKey, std::vector<std::string>& levels) {
    if (!subKey || !*subKey) return true;
    std::string text = subKey;
    if (text.back() == '\\') text.pop_back();
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        std::string level =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty()) return false;
        levels.push_back(std::move(level));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Whether a key of base's levels and extra more would be deeper than a key
// can be made.
bool TooDeep(const std::string& base, size_t extra) {
    const size_t baseLevels =
        base.empty() ? 0 : 1 + static_cast<size_t>(std::count(base.begin(), base.end(), '\\'));
    return baseLevels + extra > MaxKeyDepth;
}

std::string Join(const std::string& base, const std::vector<std::string>& levels) {
    std::string out = base;
    for (const auto& level : levels) {
        if (!out.empty()) out += '\\';
        out += level;
    }
    return out;
}

// base and the levels of subKey joined by "\\" into out, checked as
// SplitLevels checks them, without taking the levels apart.
bool JoinPath(const std::string& base, const char* subKey, std::string& out) {
    out = base;
    if (!subKey || !*subKey) return true;
    std::string_view text = subKey;
    if (text.back() == '\\') text.remove_suffix(1);
    if (text.empty() || text.front() == '\\' || text.back() == '\\' ||
        text.find("\\\\") != std::string_view::npos)
        return false;
    if (!out.empty()) out += '\\';
    out += text;
    return true;
}

// ---------------------------------------------------------------- SQLite

struct SqlError {
    int rc;
    int systemError = 0;  // the errno behind it, when the system refused something
};

int Primary(int rc) { return rc & 0xFF; }

// Prepared statements kept per connection between operations, by their SQL
// text: preparing costs more than running most of the store's queries. A
// statement in use is marked so, and a second one alive at once with the
// same text is prepared for that use alone.
struct KeptStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};
struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};
using StatementCache = std::unordered_map<std::string, KeptStatement, SqlHash, std::equal_to<>>;

std::unordered_map<sqlite3*, StatementCache>& PreparedStatements() {
    static std::unordered_map<sqlite3*, StatementCache> prepared;
    return prepared;
}

// Finalizes the kept statements of a connection and closes it.
void CloseConnection(sqlite3* db) {
    if (!db) return;
    auto found = PreparedStatements().find(db);
    if (found != PreparedStatements().end()) {
        for (auto& [sql, kept] : found->second) sqlite3_finalize(kept.stmt);
        PreparedStatements().erase(found);
    }
    sqlite3_close_v2(db);
}

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        auto& cache = PreparedStatements()[db];
        auto found = cache.find(std::string_view(sql));
        if (found != cache.end() && !found->second.inUse) {
            m_kept = &found->second;
        } else {
            int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
            if (rc != SQLITE_OK) throw SqlError{Primary(rc)};
            if (found != cache.end()) return;
            m_kept = &cache.emplace(sql, KeptStatement{m_stmt, false}).first->second;
        }
        m_kept->inUse = true;
        m_stmt = m_kept->stmt;
    }
    ~Statement() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        if (m_kept)
            m_kept->inUse = false;
        else
            sqlite3_finalize(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Text(int i, const std::string& text) {
        Check(sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Text(int i, const char* text) {
        Check(sqlite3_bind_text(m_stmt, i, text, -1, SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Int(int i, int64_t value) {
        Check(sqlite3_bind_int64(m_stmt, i, value));
        return *this;
    }
    Statement& Blob(int i, const unsigned char* data, uint32_t size) {
        // A non-null pointer keeps a zero-size value an empty blob, not NULL.
        static const unsigned char none = 0;
        Check(sqlite3_bind_blob(m_stmt, i, size ? data : &none, static_cast<int>(size),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True when a row came back.
    bool Step() {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqlError{Primary(sqlite3_errcode(m_db)), sqlite3_system_errno(m_db)};
    }
    sqlite3_stmt* get() { return m_stmt; }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK) throw SqlError{Primary(rc)};
    }
    sqlite3* m_db;
    KeptStatement* m_kept = nullptr;  // null for a statement prepared for one use
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs one statement without results through the kept statements.
void Run(sqlite3* db, const char* sql) { Statement(db, sql).Step(); }

void Exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlError{Primary(sqlite3_errcode(db)), sqlite3_system_errno(db)};
}

const char* const Schema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key_id INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key_id, name)) WITHOUT ROWID;";

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { CloseConnection(db); }
};

// What a file on disk looked like: a connection is kept only while the
// database and its write-ahead log and shared-memory index are the files it
// opened, and the database file is as the last operation left it.
struct FileMark {
    bool exists = false;
    int error = 0;  // why the file could not be looked at, other than not being there
    bool regular = true;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
};

FileMark MarkOf(const std::string& path) {
    FileMark mark;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A missing file, or a folder above it that is a plain file, is a
        // store not made yet; anything else (a folder the user may not
        // enter) hides a store that may well exist.
        if (errno != ENOENT && errno != ENOTDIR) mark.error = errno;
        return mark;
    }
    mark.exists = true;
    mark.regular = S_ISREG(st.st_mode);
    mark.dev = st.st_dev;
    mark.ino = st.st_ino;
    mark.size = st.st_size;
    mark.mtime = st.st_mtim;
    return mark;
}

bool SameFile(const FileMark& a, const FileMark& b) {
    return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino;
}

bool Unchanged(const FileMark& a, const FileMark& b) {
    return SameFile(a, b) && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The connection kept open for one root between operations. Each operation
// still runs in its own transaction, so another process's write is seen by
// the next read; keeping it open only saves opening the file, its log and
// index, and reading the schema, every time. It is dropped (and opened
// afresh) on any failure, when the location changes, when the files are not
// the ones it opened or were changed behind its back, and in a forked child.
struct KeptConnection {
    sqlite3* db = nullptr;
    std::string path;
    pid_t pid = 0;
    FileMark database, wal, shm;
    bool walReady = false;     // journal mode and durability set on this connection
    bool schemaKnown = false;  // both tables seen
};

KeptConnection& Kept(Handle root) {
    static KeptConnection user, machine;
    return root == RootLocalMachine ? machine : user;
}

std::recursive_mutex& StoreMutex() {
    static std::recursive_mutex m;
    return m;
}

void Drop(KeptConnection& kept) {
    // A connection opened by the parent of a forked child is closed in the
    // child outside any transaction, which leaves the parent's alone.
    CloseConnection(kept.db);
    kept = KeptConnection();
}

// After an operation: the database file as it left it (a write may have
// checkpointed into it), or as it was found before a read, which changes
// nothing in it. The log and index keep their identity once made, so only
// one not seen yet is looked at again.
void Remark(KeptConnection& kept, const FileMark* before = nullptr) {
    kept.database = before ? *before : MarkOf(kept.path);
    if (!kept.wal.exists) kept.wal = MarkOf(kept.path + "-wal");
    if (!kept.shm.exists) kept.shm = MarkOf(kept.path + "-shm");
}

// Whether the kept connection may serve an operation. The database file is
// looked at every time. The log and index are looked at before writes only:
// between operations the connection holds its shared lock on the database,
// so no other connection can remove them on closing, and another process of
// this store that moves a damaged file aside replaces the database file too.
bool Usable(const KeptConnection& kept, const std::string& path, const FileMark& database,
            bool writing) {
    if (!kept.db || kept.pid != getpid() || kept.path != path ||
        !Unchanged(kept.database, database))
        return false;
    return !writing ||
           (SameFile(kept.wal, MarkOf(path + "-wal")) && SameFile(kept.shm, MarkOf(path + "-shm")));
}

std::string FileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?immutable=1";
}

int32_t StatusOf(int rc) {
    switch (rc) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StatusBusy;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return StatusAccessDenied;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return StatusRegistryCorrupt;
        case SQLITE_FULL:
            return StatusDiskFull;
        default:
            return StatusIoFailed;
    }
}

// A failure in the system's own words where they say more than SQLite's: a
// process out of descriptors, a full disk.
int32_t StatusOf(int rc, int systemError) {
    if (rc != SQLITE_CANTOPEN && rc != SQLITE_IOERR && rc != SQLITE_FULL) return StatusOf(rc);
    if (systemError == EMFILE || systemError == ENFILE) return StatusTooManyOpenFiles;
    if (systemError == ENOSPC || systemError == EDQUOT) return StatusDiskFull;
    return StatusOf(rc);
}

// Makes the store's folder and every missing folder above it, each readable
// by its owner alone: the store holds what the late-bound face loads.
int32_t MakeStoreFolders(const std::string& databasePath) {
    const std::string folder = std::filesystem::path(databasePath).parent_path().string();
    if (folder.empty()) return StatusSuccess;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            const int why = errno;
            return why == ENOSPC || why == EDQUOT   ? StatusDiskFull
                   : why == EMFILE || why == ENFILE ? StatusTooManyOpenFiles
                                                    : StatusAccessDenied;
        }
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? StatusSuccess
                                                                   : StatusAccessDenied;
}

// The bytes of the write-ahead log that hold committed frames: its header
// and the frames up to the last commit, as the shared-memory index tells
// them (its header: page size at byte 14, last valid frame at byte 16).
std::optional<off_t> CommittedLogBytes(const std::string& databasePath) {
    const int fd = ::open((databasePath + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned char header[24];
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read) return std::nullopt;
    uint16_t pageField = 0;
    uint32_t frames = 0;
    std::memcpy(&pageField, header + 14, sizeof pageField);
    std::memcpy(&frames, header + 16, sizeof frames);
    const off_t pageSize = pageField == 1 ? 65536 : pageField;
    if (pageSize < 512) return std::nullopt;
    return 32 + static_cast<off_t>(frames) * (24 + pageSize);
}

// After a write that found the disk full: the pages it had put in the
// write-ahead log (which is kept between connections) are given back, so
// the log does not keep the disk full. A checkpoint does it when there is
// room to copy the committed pages; otherwise, holding the write lock so
// that no one appends meanwhile, the log is cut after its last commit,
// which the readers' index already ends at.
void ReleaseLogSpace(sqlite3* db, const std::string& databasePath) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK)
        return;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const std::string wal = databasePath + "-wal";
    struct stat st {};
    const std::optional<off_t> committed = CommittedLogBytes(databasePath);
    if (committed && ::stat(wal.c_str(), &st) == 0 && st.st_size > *committed)
        ::truncate(wal.c_str(), *committed);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- damaged files

void Report(const std::string& description, int32_t number = StatusRegistryCorrupt) {
    try {
        ErrorLogService::Log(
            {"RegistryStore", description, "", 0, number, "RegistryStore::Open", 48, 0, 0});
    } catch (...) {
        // The store answers with a status, never with a failure of the log.
    }
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

// Moves a damaged database file aside as <file>.corrupt-N (the first N not
// yet taken, so that no earlier copy is replaced), its write-ahead log with
// it, and reports it once. identity is the inode seen when the damage was
// found: a file that another process has meanwhile moved aside and replaced
// is left alone. False when the file could not be moved.
bool MoveAside(const std::string& path, ino_t identity) {
    struct stat now {};
    if (stat(path.c_str(), &now) != 0 || now.st_ino != identity) return true;
    std::string aside;
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = path + ".corrupt-" + std::to_string(n);
        if (RenameNoReplace(path, candidate)) {
            aside = candidate;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (aside.empty()) {
        static std::set<std::string> reported;
        bool first;
        {
            std::lock_guard lock(StateMutex());
            first = reported.insert(path).second;
        }
        if (first)
            Report("The registry store " + path + " is damaged and cannot be moved aside (" +
                   std::strerror(errno) + "); its settings are not available.");
        return false;
    }
    // A stale write-ahead log would be replayed into the new store.
    std::string wal = path + "-wal";
    if (access(wal.c_str(), F_OK) == 0 && !RenameNoReplace(wal, aside + "-wal"))
        unlink(wal.c_str());
    unlink((path + "-shm").c_str());
    Report("The registry store " + path + " is damaged; it was moved aside to " + aside +
           " and a new empty store takes its place.");
    return true;
}

// A store that is there but cannot be used: its folder may not be entered,
// or its file is no plain file. Reported once per store and process, so that
// settings that fall back to their defaults say why; the operation answers
// "access denied".
int32_t Unusable(const std::string& path, const FileMark& mark) {
    static std::set<std::string> reported;
    bool first;
    {
        std::lock_guard lock(StateMutex());
        first = reported.insert(path).second;
    }
    if (first) {
        const std::string why = mark.error ? std::strerror(mark.error) : "it is not a plain file";
        Report("The registry store " + path + " cannot be used (" + why +
                   "); its settings are neither read nor written. Check the permissions of "
                   "the store and the folders above it.",
               StatusAccessDenied);
    }
    return StatusAccessDenied;
}

// ---------------------------------------------------------------- one operation

// Modify writes but never creates a store that does not exist (deletions).
enum class Mode { Read, Write, Modify };

// Runs work on the store of root in one transaction (BEGIN IMMEDIATE for
// writes). work gets no connection when the store does not exist yet (an
// empty root, for reads). SQLite failures map to status codes; a damaged file
// is moved aside and the operation runs once more on a new empty store.
// The work of one operation, borrowed for the length of the call.
class Work {
  public:
    template <typename F>
    Work(F&& f)
        : m_object(&f), m_call([](void* object, sqlite3* db) -> int32_t {
              return (*static_cast<std::remove_reference_t<F>*>(object))(db);
          }) {}
    int32_t operator()(sqlite3* db) const { return m_call(m_object, db); }

  private:
    void* m_object;
    int32_t (*m_call)(void*, sqlite3*);
};

// Marks read work that runs a single statement, a transaction of its own.
enum class Shape { Transaction, OneStatement };
inline constexpr Shape OneStatement = Shape::OneStatement;

int32_t WithStore(Handle root, Mode mode, Shape shape, Work work) {
    std::lock_guard storeLock(StoreMutex());
    const std::string path = DatabasePath(root);
    KeptConnection& kept = Kept(root);
    bool immutable = false;
    // SQLite's busy handler covers waiting for a lock, but a connection that
    // opens while another closes (and checkpoints) the last one can still be
    // told "busy" at once; such an operation is rolled back and run again
    // until the busy timeout has passed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
    int busyRetries = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileMark database = MarkOf(path);
        if (database.error || (database.exists && !database.regular))
            return Unusable(path, database);
        const bool exists = database.exists;
        if (mode != Mode::Write && !exists) return work(nullptr);
        if (mode == Mode::Modify) mode = Mode::Write;
        if (mode == Mode::Write && !exists) {
            if (const int32_t made = MakeStoreFolders(path); made != StatusSuccess) return made;
        }
        // The kept connection when it still fits; otherwise a new one, which
        // is kept in turn unless it reads a store that cannot be shared.
        Connection c;
        sqlite3* db = nullptr;
        if (!immutable && Usable(kept, path, database, mode == Mode::Write) &&
            !(mode == Mode::Write && sqlite3_db_readonly(kept.db, "main") == 1)) {
            db = kept.db;
        } else {
            Drop(kept);
            int rc;
            if (immutable) {
                rc = sqlite3_open_v2(FileUri(path).c_str(), &c.db,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
            } else {
                int flags = mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                : SQLITE_OPEN_READWRITE;
                rc = sqlite3_open_v2(path.c_str(), &c.db, flags, nullptr);
            }
            if (rc != SQLITE_OK) {
                const int systemError = c.db ? sqlite3_system_errno(c.db) : 0;
                if (systemError == EMFILE || systemError == ENFILE) return StatusTooManyOpenFiles;
                return mode == Mode::Write ? StatusAccessDenied : StatusOf(Primary(rc));
            }
            if (!exists) database = MarkOf(path);
            sqlite3_busy_timeout(c.db, BusyTimeoutMs);
            // Keep the write-ahead log when a connection closes: removing the
            // log each time only races with the next opener.
            int persist = 1;
            sqlite3_file_control(c.db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            // Nor does closing write into the database: a kept connection is
            // closed when the files changed behind its back, and its
            // checkpoint would then write its old view over whatever is there
            // now. Commits still checkpoint as the log grows.
            sqlite3_db_config(c.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            db = c.db;
            if (!immutable) {
                kept.db = c.db;
                c.db = nullptr;
                kept.path = path;
                kept.pid = getpid();
            }
        }
        KeptConnection* keep = db == kept.db ? &kept : nullptr;
        // Any failure drops the connection: the next operation opens afresh.
        auto discard = [&] {
            if (keep) {
                Drop(kept);
            } else {
                CloseConnection(c.db);
                c.db = nullptr;
            }
        };
        try {
            int32_t status;
            if (mode == Mode::Write) {
                if (sqlite3_db_readonly(db, "main") == 1) {
                    discard();
                    return StatusAccessDenied;
                }
                if (!keep || !keep->walReady) {
                    Exec(db, "PRAGMA journal_mode=WAL");
                    Exec(db, "PRAGMA synchronous=FULL");
                    if (keep) keep->walReady = true;
                }
                Run(db, "BEGIN IMMEDIATE");
                if (!keep || !keep->schemaKnown) Exec(db, Schema);
                status = work(db);
                Run(db, status == StatusSuccess ? "COMMIT" : "ROLLBACK");
                if (keep) keep->schemaKnown = true;
            } else {
                // Once the tables are known, a single statement needs no
                // transaction around it.
                const bool wrap = shape == Shape::Transaction || !keep || !keep->schemaKnown;
                if (wrap) Run(db, "BEGIN");
                bool hasSchema = keep && keep->schemaKnown;
                if (!hasSchema) {
                    Statement q(db,
                                "SELECT count(*) FROM sqlite_master WHERE type='table' "
                                "AND name IN ('keys','vals')");
                    q.Step();
                    hasSchema = sqlite3_column_int(q.get(), 0) == 2;
                }
                status = work(hasSchema ? db : nullptr);
                if (wrap) Run(db, "COMMIT");
                if (keep && hasSchema) keep->schemaKnown = true;
            }
            if (keep) {
                if (mode == Mode::Write)
                    Remark(*keep);
                else if (!keep->database.exists || !keep->wal.exists || !keep->shm.exists)
                    Remark(*keep, &database);
            }
            return status;
        } catch (const SqlError& e) {
            if (StatusOf(e.rc, e.systemError) == StatusDiskFull)
                ReleaseLogSpace(db, path);
            else
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            discard();
            if ((e.rc == SQLITE_CANTOPEN || e.rc == SQLITE_READONLY) && mode == Mode::Read &&
                !immutable) {
                // A read-only folder where the shared-memory index cannot be made.
                immutable = true;
                continue;
            }
            if ((e.rc == SQLITE_CORRUPT || e.rc == SQLITE_NOTADB) && attempt == 0) {
                if (!MoveAside(path, database.ino)) return StatusRegistryCorrupt;
                continue;
            }
            if (e.rc == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(
                    std::chrono::microseconds(200 + 100 * (busyRetries++ % 20)));
                --attempt;
                continue;
            }
            return StatusOf(e.rc, e.systemError);
        }
    }
    return StatusRegistryCorrupt;
}

int32_t WithStore(Handle root, Mode mode, Work work) {
    return WithStore(root, mode, Shape::Transaction, work);
}

// The stored path of a key, or nothing when it does not exist. The root
// always exists.
std::optional<std::string> FindKey(sqlite3* db, const std::string& path) {
    if (path.empty()) return std::string();
    if (!db) return std::nullopt;
    Statement q(db, "SELECT path FROM keys WHERE path = ?1");
    q.Text(1, path);
    if (!q.Step()) return std::nullopt;
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
    return std::string(text, sqlite3_column_bytes(q.get(), 0));
}

// Makes every missing level of a key; the key's stored path.
std::string MakeKeyLevels(sqlite3* db, const std::vector<std::string>& levels) {
    std::string current;
    for (const auto& level : levels) {
        std::string candidate = Join(current, {level});
        auto found = FindKey(db, candidate);
        if (!found) {
            Statement(db, "INSERT INTO keys(path) VALUES(?1)").Text(1, candidate).Step();
            found = candidate;
        }
        current = *found;
    }
    return current;
}

// Deletes the key stored at storedPath with its values and everything below
// it. Every sub-key was created under its parent's stored path, so the
// subtree is the stored path and everything below it.
void DeleteStoredTree(sqlite3* db, const std::string& storedPath) {
    const char* subtree =
        "SELECT id FROM keys WHERE path = ?1 "
        "OR substr(path, 1, length(?1) + 1) = ?1 || char(92)";
    Statement(db, (std::string("DELETE FROM vals WHERE key_id IN (") + subtree + ")").c_str())
        .Text(1, storedPath)
        .Step();
    Statement(db, (std::string("DELETE FROM keys WHERE id IN (") + subtree + ")").c_str())
        .Text(1, storedPath)
        .Step();
}

std::optional<int64_t> KeyId(sqlite3* db, const std::string& path) {
    if (!db) return std::nullopt;
    Statement q(db, "SELECT id FROM keys WHERE path = ?1");
    q.Text(1, path);
    if (!q.Step()) return std::nullopt;
    return sqlite3_column_int64(q.get(), 0);
}

// The id of a key for writing its values; the root's row is made on demand.
std::optional<int64_t> KeyIdForWrite(sqlite3* db, const std::string& path) {
    if (path.empty()) Statement(db, "INSERT OR IGNORE INTO keys(path) VALUES('')").Step();
    return KeyId(db, path);
}

// Hands a value found by q (type and data in its first two columns, q not
// yet stepped) to the caller's buffer, as QueryValue answers.
int32_t ReadValue(Statement& q, uint32_t* type, unsigned char* data, uint32_t* dataSize) {
    if (!q.Step()) return StatusNotFound;
    uint32_t storedType = static_cast<uint32_t>(sqlite3_column_int64(q.get(), 0));
    const void* bytes = sqlite3_column_blob(q.get(), 1);
    uint32_t size = static_cast<uint32_t>(sqlite3_column_bytes(q.get(), 1));
    if (type) *type = storedType;
    if (!dataSize) return StatusSuccess;
    if (data) {
        if (size > *dataSize) {
            *dataSize = size;
            return StatusMoreData;
        }
        if (size) std::memcpy(data, bytes, size);
    }
    *dataSize = size;
    return StatusSuccess;
}

int32_t ReadValue(sqlite3* db, int64_t id, const std::string& name, uint32_t* type,
                  unsigned char* data, uint32_t* dataSize) {
    Statement q(db, "SELECT type, data FROM vals WHERE key_id = ?1 AND name = ?2");
    q.Int(1, id).Text(2, name);
    return ReadValue(q, type, data, dataSize);
}

}  // namespace

// ---------------------------------------------------------------- public calls

void SetLocation(const std::string& folder) {
    std::lock_guard lock(StateMutex());
    Folder() = folder;
}

void ResetLocation() {
    std::lock_guard lock(StateMutex());
    Folder().reset();
}

std::string DatabasePath(Handle root) {
    std::optional<std::string> folder;
    {
        std::lock_guard lock(StateMutex());
        folder = Folder();
    }
    if (root == RootCurrentUser)
        return (folder ? *folder : ConfigHome() + "/QX380SymbolLibrary/registry") + "/HKCU.db";
    if (root == RootLocalMachine)
        return (folder ? *folder : SystemConfig() + "/QX380SymbolLibrary/registry") + "/HKLM.db";
    return {};
}

int32_t CreateKey(Handle root, const char* subKey, uint32_t reserved, const char* className,
                  uint32_t options, uint32_t access, const void* security, Handle* result,
                  uint32_t* disposition) {
    if (!result || reserved != 0) return StatusInvalidParameter;
    auto base = Resolve(root);
    if (!base) return StatusInvalidHandle;
    if (!(base->access & AccessCreateSubKey)) return StatusAccessDenied;
    std::vector<std::string> levels;
    if (!SplitLevels(subKey, levels) || TooDeep(base->path, levels.size()))
        return StatusBadPathname;
    std::string stored;
    bool created = false;
    // A key that is already there is only opened: no write transaction.
    int32_t status = WithStore(base->root, Mode::Read, [&](sqlite3* db) -> int32_t {
        auto found = FindKey(db, Join(base->path, levels));
        if (!found || (!base->path.empty() && !FindKey(db, base->path))) return StatusNotFound;
        stored = *found;
        return StatusSuccess;
    });
    if (status == StatusSuccess) {
        *result = NewHandle({base->root, stored, access});
        if (disposition) *disposition = OpenedExistingKey;
        return StatusSuccess;
    }
    status = WithStore(base->root, Mode::Write, [&](sqlite3* db) -> int32_t {
        auto current = FindKey(db, base->path);
        if (!current) return StatusKeyDeleted;
        for (const auto& level : levels) {
            std::string candidate = Join(*current, {level});
            auto found = FindKey(db, candidate);
            if (!found) {
                Statement(db, "INSERT INTO keys(path) VALUES(?1)").Text(1, candidate).Step();
                found = candidate;
                created = true;
            }
            current = found;
        }
        stored = *current;
        return StatusSuccess;
    });
    if (status != StatusSuccess) return status;
    *result = NewHandle({base->root, stored, access});
    if (disposition) *disposition = created ? CreatedNewKey : OpenedExistingKey;
    return StatusSuccess;
}

int32_t OpenKey(Handle root, const char* subKey, uint32_t options, uint32_t access,
                Handle* result) {
    if (!result) return StatusInvalidParameter;
    auto base = Resolve(root);
    if (!base) return StatusInvalidHandle;
    std::vector<std::string> levels;
    if (!SplitLevels(subKey, levels)) return StatusBadPathname;
    std::string stored;
    int32_t status = WithStore(base->root, Mode::Read, [&](sqlite3* db) -> int32_t {
        if (!FindKey(db, base->path)) return StatusKeyDeleted;
        auto found = FindKey(db, Join(base->path, levels));
        if (!found) return StatusNotFound;
        stored = *found;
        return StatusSuccess;
    });
    if (status != StatusSuccess) return status;
    *result = NewHandle({base->root, stored, access});
    return StatusSuccess;
}

int32_t QueryValue(Handle key, const char* valueName, uint32_t* reserved, uint32_t* type,
                   unsigned char* data, uint32_t* dataSize) {
    if (reserved || (data && !dataSize)) return StatusInvalidParameter;
    auto ref = Resolve(key);
    if (!ref) return StatusInvalidHandle;
    if (!(ref->access & AccessQueryValue)) return StatusAccessDenied;
    const std::string name = valueName ? valueName : "";
    return WithStore(ref->root, Mode::Read, [&](sqlite3* db) -> int32_t {
        // One lookup of the key: a key other than the root that is gone was
        // deleted meanwhile; the root's row exists only once it has values.
        auto id = KeyId(db, ref->path);
        if (!id) return ref->path.empty() ? StatusNotFound : StatusKeyDeleted;
        return ReadValue(db, *id, name, type, data, dataSize);
    });
}

int32_t GetValue(Handle root, const char* subKey, const char* valueName, uint32_t* type,
                 unsigned char* data, uint32_t* dataSize) {
    if (data && !dataSize) return StatusInvalidParameter;
    auto base = Resolve(root);
    if (!base) return StatusInvalidHandle;
    std::string path;
    if (!JoinPath(base->path, subKey, path)) return StatusBadPathname;
    const char* name = valueName ? valueName : "";
    if (base->path.empty()) {
        // Below a predefined root, which always opens: one query, a
        // transaction of its own.
        return WithStore(base->root, Mode::Read, OneStatement, [&](sqlite3* db) -> int32_t {
            if (!db) return StatusNotFound;
            Statement q(db,
                        "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key_id = k.id "
                        "WHERE k.path = ?1 AND v.name = ?2");
            q.Text(1, path).Text(2, name);
            return ReadValue(q, type, data, dataSize);
        });
    }
    return WithStore(base->root, Mode::Read, [&](sqlite3* db) -> int32_t {
        if (!FindKey(db, base->path)) return StatusKeyDeleted;
        auto id = KeyId(db, path);
        if (!id) return StatusNotFound;
        return ReadValue(db, *id, name, type, data, dataSize);
    });
}

int32_t SetValue(Handle key, const char* valueName, uint32_t reserved, uint32_t type,
                 const unsigned char* data, uint32_t dataSize) {
    if (reserved != 0 || (!data && dataSize)) return StatusInvalidParameter;
    if (dataSize > 0x7FFFFFFFu) return StatusInvalidParameter;
    auto ref = Resolve(key);
    if (!ref) return StatusInvalidHandle;
    if (!(ref->access & AccessSetValue)) return StatusAccessDenied;
    const std::string name = valueName ? valueName : "";
    return WithStore(ref->root, Mode::Write, [&](sqlite3* db) -> int32_t {
        auto id = KeyIdForWrite(db, ref->path);
        if (!id) return StatusKeyDeleted;
        Statement(db,
                  "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, "
                  "data = excluded.data")
            .Int(1, *id)
            .Text(2, name)
            .Int(3, type)
            .Blob(4, data, dataSize)
            .Step();
        return StatusSuccess;
    });
}

int32_t CloseKey(Handle key) {
    if (IsRoot(key)) return StatusSuccess;
    std::lock_guard lock(StateMutex());
    return Handles().erase(key) ? StatusSuccess : StatusInvalidHandle;
}

int32_t DeleteKey(Handle key, const char* subKey) {
    auto base = Resolve(key);
    if (!base) return StatusInvalidHandle;
    std::vector<std::string> levels;
    if (!SplitLevels(subKey, levels)) return StatusBadPathname;
    const std::string path = Join(base->path, levels);
    if (path.empty()) return StatusAccessDenied;
    return WithStore(base->root, Mode::Modify, [&](sqlite3* db) -> int32_t {
        auto stored = FindKey(db, path);
        if (!stored) return StatusNotFound;
        DeleteStoredTree(db, *stored);
        return StatusSuccess;
    });
}

int32_t DeleteValue(Handle key, const char* valueName) {
    auto ref = Resolve(key);
    if (!ref) return StatusInvalidHandle;
    if (!(ref->access & AccessSetValue)) return StatusAccessDenied;
    const std::string name = valueName ? valueName : "";
    return WithStore(ref->root, Mode::Modify, [&](sqlite3* db) -> int32_t {
        if (!FindKey(db, ref->path)) return StatusKeyDeleted;
        auto id = KeyId(db, ref->path);
        if (!id) return StatusNotFound;
        Statement del(db, "DELETE FROM vals WHERE key_id = ?1 AND name = ?2");
        del.Int(1, *id).Text(2, name).Step();
        return sqlite3_changes(db) ? StatusSuccess : StatusNotFound;
    });
}

int32_t QueryInfoKey(Handle key, uint32_t* subKeys, uint32_t* values) {
    auto ref = Resolve(key);
    if (!ref) return StatusInvalidHandle;
    if (!(ref->access & AccessQueryValue)) return StatusAccessDenied;
    return WithStore(ref->root, Mode::Read, [&](sqlite3* db) -> int32_t {
        auto stored = FindKey(db, ref->path);
        if (!stored) return StatusKeyDeleted;
        uint32_t keyCount = 0, valueCount = 0;
        if (db) {
            // Sub-keys are stored under their parent's stored path, as DeleteKey relies on.
            // That is the path as stored now: the key may have been deleted and made
            // again in other letter case since the handle was opened.
            const std::string prefix = stored->empty() ? std::string() : *stored + "\\";
            Statement k(db,
                        "SELECT count(*) FROM keys WHERE path <> '' "
                        "AND substr(path, 1, length(?1)) = ?1 "
                        "AND instr(substr(path, length(?1) + 1), char(92)) = 0");
            k.Text(1, prefix).Step();
            keyCount = static_cast<uint32_t>(sqlite3_column_int64(k.get(), 0));
            if (auto id = KeyId(db, ref->path)) {
                Statement v(db, "SELECT count(*) FROM vals WHERE key_id = ?1");
                v.Int(1, *id).Step();
                valueCount = static_cast<uint32_t>(sqlite3_column_int64(v.get(), 0));
            }
        }
        if (subKeys) *subKeys = keyCount;
        if (values) *values = valueCount;
        return StatusSuccess;
    });
}

std::optional<std::string> ReadText(Handle key, const char* valueName) {
    uint32_t type = 0, size = 0;
    if (QueryValue(key, valueName, nullptr, &type, nullptr, &size) != 0 || type != TypeSz)
        return std::nullopt;
    std::string data(size, '\0');
    if (QueryValue(key, valueName, nullptr, &type, reinterpret_cast<unsigned char*>(data.data()),
                   &size) != 0)
        return std::nullopt;
    data.resize(size);
    if (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

// ---------------------------------------------------------------- subtrees

int32_t ReadTree(Handle root, const std::string& path, std::vector<TreeKey>& keys) {
    keys.clear();
    if (!IsRoot(root)) return StatusInvalidHandle;
    std::vector<std::string> levels;
    if (path.find('\0') != std::string::npos || !SplitLevels(path.c_str(), levels))
        return StatusBadPathname;
    const std::string wanted = Join("", levels);
    return WithStore(root, Mode::Read, [&](sqlite3* db) -> int32_t {
        keys.clear();
        auto stored = FindKey(db, wanted);
        if (!stored) return StatusNotFound;
        std::vector<std::pair<int64_t, std::string>> found;
        if (db) {
            // The subtree is the stored path and everything below it, as DeleteKey takes it.
            Statement q(db,
                        stored->empty()
                            ? "SELECT id, path FROM keys ORDER BY path"
                            : "SELECT id, path FROM keys WHERE path = ?1 "
                              "OR substr(path, 1, length(?1) + 1) = ?1 || char(92) ORDER BY path");
            if (!stored->empty()) q.Text(1, *stored);
            while (q.Step()) {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
                found.emplace_back(sqlite3_column_int64(q.get(), 0),
                                   std::string(text, sqlite3_column_bytes(q.get(), 1)));
            }
        }
        if (found.empty() || found.front().second != *stored)
            found.insert(found.begin(), {-1, *stored});
        for (const auto& [id, keyPath] : found) {
            TreeKey key{keyPath, {}};
            if (id >= 0) {
                Statement v(db,
                            "SELECT name, type, data FROM vals WHERE key_id = ?1 ORDER BY name");
                v.Int(1, id);
                while (v.Step()) {
                    auto* name = reinterpret_cast<const char*>(sqlite3_column_text(v.get(), 0));
                    auto* data = static_cast<const char*>(sqlite3_column_blob(v.get(), 2));
                    key.values.push_back(
                        {std::string(name, sqlite3_column_bytes(v.get(), 0)),
                         static_cast<uint32_t>(sqlite3_column_int64(v.get(), 1)),
                         std::string(data ? data : "", sqlite3_column_bytes(v.get(), 2))});
                }
            }
            keys.push_back(std::move(key));
        }
        return StatusSuccess;
    });
}

int32_t ApplyTreeChanges(Handle root, const std::vector<TreeChange>& changes) {
    if (!IsRoot(root)) return StatusInvalidHandle;
    std::vector<std::vector<std::string>> levels(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        const TreeChange& change = changes[i];
        if (change.path.find('\0') != std::string::npos ||
            !SplitLevels(change.path.c_str(), levels[i]))
            return StatusBadPathname;
        if (change.kind != TreeChange::Kind::DeleteKey &&
            change.kind != TreeChange::Kind::DeleteValue && TooDeep("", levels[i].size()))
            return StatusBadPathname;
        if (change.name.find('\0') != std::string::npos) return StatusInvalidParameter;
        if (change.data.size() > 0x7FFFFFFFu) return StatusInvalidParameter;
        if (change.kind == TreeChange::Kind::DeleteKey && levels[i].empty())
            return StatusAccessDenied;
    }
    if (changes.empty()) return StatusSuccess;
    return WithStore(root, Mode::Write, [&](sqlite3* db) -> int32_t {
        auto makeKey = [&](const std::vector<std::string>& keyLevels) {
            return MakeKeyLevels(db, keyLevels);
        };
        for (size_t i = 0; i < changes.size(); ++i) {
            const TreeChange& change = changes[i];
            switch (change.kind) {
                case TreeChange::Kind::CreateKey:
                    makeKey(levels[i]);
                    break;
                case TreeChange::Kind::DeleteKey: {
                    auto stored = FindKey(db, Join("", levels[i]));
                    if (stored) DeleteStoredTree(db, *stored);
                    break;
                }
                case TreeChange::Kind::SetValue: {
                    auto id = KeyIdForWrite(db, makeKey(levels[i]));
                    if (!id) return StatusKeyDeleted;
                    Statement(db,
                              "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                              "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, "
                              "data = excluded.data")
                        .Int(1, *id)
                        .Text(2, change.name)
                        .Int(3, change.type)
                        .Blob(4, reinterpret_cast<const unsigned char*>(change.data.data()),
                              static_cast<uint32_t>(change.data.size()))
                        .Step();
                    break;
                }
                case TreeChange::Kind::DeleteValue: {
                    auto id = KeyId(db, Join("", levels[i]));
                    if (!id) break;
                    Statement(db, "DELETE FROM vals WHERE key_id = ?1 AND name = ?2")
                        .Int(1, *id)
                        .Text(2, change.name)
                        .Step();
                    break;
                }
            }
        }
        return StatusSuccess;
    });
}

// ---------------------------------------------------------------- words and read-modify-write

std::string StatusMessage(int32_t status, Handle root) {
    const std::string number = "status " + std::to_string(status);
    const std::string file = DatabasePath(IsRoot(root) ? root : RootCurrentUser);
    const std::string folder = std::filesystem::path(file).parent_path().string();
    switch (status) {
        case StatusSuccess:
            return number + ": done";
        case StatusNotFound:
            return number + ": no such key or value";
        case StatusTooManyOpenFiles:
            return number +
                   ": too many open files: the process may open no more files, so the "
                   "settings store " +
                   file + " cannot be opened";
        case StatusAccessDenied:
            return number + ": access denied to the settings store " + file;
        case StatusInvalidHandle:
            return number + ": invalid handle";
        case StatusInvalidParameter:
            return number + ": invalid parameter";
        case StatusBadPathname:
            return number + ": a key path with an empty level";
        case StatusBusy:
            return number + ": the settings store " + file + " stayed locked by another process";
        case StatusDiskFull:
            return number + ": the disk holding the settings store is full (" + folder + ")";
        case StatusMoreData:
            return number + ": more data than the buffer holds";
        case StatusRegistryCorrupt:
            return number + ": the settings store " + file + " is damaged";
        case StatusIoFailed:
            return number + ": the settings store " + file + " could not be read or written";
        default:
            return number;
    }
}

int32_t UpdateText(Handle root, const std::string& keyPath, const std::string& valueName,
                   const TextChange& change) {
    if (!IsRoot(root)) return StatusInvalidHandle;
    std::vector<std::string> levels;
    if (keyPath.find('\0') != std::string::npos || !SplitLevels(keyPath.c_str(), levels))
        return StatusBadPathname;
    if (valueName.find('\0') != std::string::npos) return StatusInvalidParameter;
    return WithStore(root, Mode::Write, [&](sqlite3* db) -> int32_t {
        const std::string current = MakeKeyLevels(db, levels);
        auto id = KeyIdForWrite(db, current);
        if (!id) return StatusKeyDeleted;
        std::optional<std::string> text;
        {
            Statement q(db, "SELECT type, data FROM vals WHERE key_id = ?1 AND name = ?2");
            q.Int(1, *id).Text(2, valueName);
            if (q.Step() && sqlite3_column_int64(q.get(), 0) == TypeSz) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(q.get(), 1));
                text.emplace(bytes ? bytes : "", sqlite3_column_bytes(q.get(), 1));
                if (!text->empty() && text->back() == '\0') text->pop_back();
            }
        }
        std::optional<std::string> next = change(text);
        if (!next) return StatusSuccess;
        next->push_back('\0');
        if (next->size() > 0x7FFFFFFFu) return StatusInvalidParameter;
        Statement(db,
                  "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, "
                  "data = excluded.data")
            .Int(1, *id)
            .Text(2, valueName)
            .Int(3, TypeSz)
            .Blob(4, reinterpret_cast<const unsigned char*>(next->data()),
                  static_cast<uint32_t>(next->size()))
            .Step();
        return StatusSuccess;
    });
}

}  // namespace RegistryStore
