#include "host/servers/postgres/TeamMirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = ".mirror";
constexpr const char* kManifestHeader = "qx380-mirror 1";
// The longest a statement of a sync may run on the server.
constexpr int kStatementTimeoutMs = 120000;

[[noreturn]] void MirrorFailure(const std::string& description) {
    Raise(FailureNumber::PathFileAccessError, kTeamSource, description);
}

std::string Hex(const std::string& bytes) {
    static const char* const hex = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 0xF];
    }
    return text;
}

struct LocalEntry {
    std::string sha;  // hex
    int64_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
};

}  // namespace

struct MirrorManifest {
    MirrorInfo info;
    // The identity of the server and of the workspace the copy was made from.
    std::string server, uid;
    std::set<std::string> folders;
    std::map<std::string, LocalEntry> symbols;
    // The manifest file this was read from or written as.
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

// A folder's identity and times as a sweep of the copy found them, and the
// subfolders it kept there. Adding, removing or renaming an entry of a
// folder sets both its times to the present, and the change time cannot be
// set otherwise: a folder whose stamps are the same holds the same entries.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {
    }, changed{};
    std::vector<std::string> subfolders;

    static FolderStamp Of(const struct stat& st) {
        return FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
    }
    bool Same(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && modified.tv_sec == st.st_mtim.tv_sec &&
               modified.tv_nsec == st.st_mtim.tv_nsec && changed.tv_sec == st.st_ctim.tv_sec &&
               changed.tv_nsec == st.st_ctim.tv_nsec;
    }
};

// The symbol folders the last sweep of a copy read ("/"-ended path below the
// symbol root, "" for the root itself), for the manifest it swept the copy by.
struct SweptFolders {
    std::shared_ptr<const MirrorManifest> manifest;
    std::unordered_map<std::string, FolderStamp> folders;
};

namespace {
using Manifest = MirrorManifest;

bool SameFile(const Manifest& manifest, const struct stat& st) {
    return manifest.inode == st.st_ino && manifest.size == st.st_size &&
           manifest.modified.tv_sec == st.st_mtim.tv_sec &&
           manifest.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The manifest of a complete copy: none while a sync that writes is under
// way (or broke off: its "end" line is gone), or when the file is not one
// this program wrote.
std::optional<Manifest> ParseManifest(const std::string& text);

std::optional<Manifest> ReadManifest(const std::string& folder) {
    std::ifstream in(folder + "/" + kManifest, std::ios::binary);
    if (!in) return std::nullopt;
    return ParseManifest(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The manifest a manifest file's text holds; lines it does not know are
// passed over.
std::optional<Manifest> ParseManifest(const std::string& text) {
    const std::string header = std::string(kManifestHeader) + "\n";
    if (text.compare(0, header.size(), header) != 0) return std::nullopt;
    Manifest manifest;
    bool complete = false;
    auto number = [](std::string_view& rest) {
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return value;
    };
    size_t pos = header.size();
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        auto starts = [&](std::string_view prefix) {
            if (line.substr(0, prefix.size()) != prefix) return false;
            line.remove_prefix(prefix.size());
            return true;
        };
        if (starts("S ")) {
            LocalEntry entry;
            const auto blank = line.find(' ');
            if (blank == std::string_view::npos) continue;
            entry.sha = std::string(line.substr(0, blank));
            line.remove_prefix(blank + 1);
            entry.size = number(line);
            entry.mtimeSec = number(line);
            entry.mtimeNsec = number(line);
            if (!line.empty()) manifest.symbols.emplace(std::string(line), std::move(entry));
        } else if (starts("F ")) {
            manifest.folders.emplace(line);
        } else if (starts("workspace ")) {
            manifest.info.workspaceId = number(line);
        } else if (starts("revision ")) {
            manifest.info.revision = number(line);
        } else if (starts("server ")) {
            manifest.server = std::string(line);
        } else if (starts("uid ")) {
            manifest.uid = std::string(line);
        } else if (starts("synced ")) {
            manifest.info.syncedAt = number(line);
        } else if (line == "end") {
            complete = true;
        }
    }
    if (!complete) return std::nullopt;
    return manifest;
}

// Writes all of bytes to fd; 0, or the errno of the write that failed.
int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes bytes to a new file at path; on failure (a full disk) the file is
// removed and the failure raised.
void WriteNewFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) MirrorFailure("Cannot write \"" + path + "\": " + std::strerror(errno));
    int error = WriteAll(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        MirrorFailure("Cannot write \"" + path + "\": " + std::strerror(error));
    }
}

// Writes bytes to a new file name in the folder dir and takes its status
// into *st; 0, or the errno of the step that failed.
int WriteNewFileAt(int dir, const std::string& name, const std::string& bytes, struct stat* st) {
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    int error = WriteAll(fd, bytes);
    if (error == 0 && ::fstat(fd, st) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Renames a staged file into place; raises when it cannot.
void MoveIntoPlace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        MirrorFailure("Cannot write \"" + to + "\": " + std::strerror(errno));
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the folders of relative (a "/" path below root) one by one; a part
// that is a link is removed (the link, never what it names) and made a
// folder, a part that is a file is refused, so that nothing planted in the
// copy leads a write elsewhere.
void MakeFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    size_t start = 0;
    while (start <= relative.size()) {
        const auto end = relative.find('/', start);
        const std::string part =
            relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            path += "/" + part;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
            if (::lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    MirrorFailure("\"" + path + "\" in the local copy is not a folder");
            } else if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                MirrorFailure("Cannot make the folder \"" + path + "\": " + std::strerror(errno));
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The copy's lock, waited for at most a given time (progress is asked
// whether to go on while it waits).
class FolderLock {
  public:
    FolderLock(const std::string& path, std::chrono::milliseconds wait,
               const LibraryProgress& progress) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            MirrorFailure("Cannot open the lock \"" + path + "\": " + std::strerror(errno));
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (error != EWOULDBLOCK || (progress && !progress(0, 0)) ||
                std::chrono::steady_clock::now() >= deadline) {
                ::close(m_fd);
                m_fd = -1;
                if (error != EWOULDBLOCK)
                    MirrorFailure("Cannot lock \"" + path + "\": " + std::strerror(error));
                if (std::chrono::steady_clock::now() < deadline) throw MirrorStopped();
                throw MirrorBusy("Another symlib is updating the local copy (it held \"" + path +
                                 "\" for more than " + std::to_string((wait.count() + 999) / 1000) +
                                 " s)");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }

  private:
    int m_fd = -1;
};

std::string EncodeName(const std::string& name) {
    std::string encoded = EncodeTemplateName(name);
    if (encoded.size() <= 120) return encoded;
    // A long name keeps a readable start and a hash of the whole.
    return encoded.substr(0, 100) + "-" + Hex(Sha256(name)).substr(0, 16);
}

std::string DiskPath(const std::string& path) {
    std::string disk = path;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    return disk;
}

bool StatMatches(const struct stat& st, const LocalEntry& entry) {
    return S_ISREG(st.st_mode) && st.st_size == entry.size && st.st_mtim.tv_sec == entry.mtimeSec &&
           st.st_mtim.tv_nsec == entry.mtimeNsec;
}

bool StatMatches(const std::string& path, const LocalEntry& entry) {
    // (Its caller trusts the manifest instead when told not to verify.)
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && StatMatches(st, entry);
}

// The open folders of one path below an open root, part by part, never
// through a link. Moving to the next folder of a sorted list keeps the parts
// the two share open, so that a run of sibling folders costs one openat each.
class FolderCursor {
  public:
    explicit FolderCursor(int root) : m_root(root) {}
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;
    ~FolderCursor() { CloseFrom(0); }

    // The descriptor of relative ("/" path, "" for the root itself), owned
    // by the cursor; -1 when a part cannot be opened or is a link.
    int Open(const std::string& relative) {
        std::vector<std::string_view> parts;
        for (size_t start = 0; start < relative.size();) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            if (end > start) parts.push_back(std::string_view(relative).substr(start, end - start));
            start = end + 1;
        }
        size_t kept = 0;
        while (kept < parts.size() && kept < m_open.size() && m_open[kept].first == parts[kept])
            ++kept;
        CloseFrom(kept);
        for (size_t i = kept; i < parts.size(); ++i) {
            const int parent = m_open.empty() ? m_root : m_open.back().second;
            const std::string part(parts[i]);
            const int fd =
                ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return -1;
            m_open.emplace_back(part, fd);
        }
        return m_open.empty() ? m_root : m_open.back().second;
    }

  private:
    void CloseFrom(size_t count) {
        while (m_open.size() > count) {
            ::close(m_open.back().second);
            m_open.pop_back();
        }
    }

    int m_root;
    std::vector<std::pair<std::string, int>> m_open;
};

// Runs body(first, last) over consecutive ranges that together make
// 0..count-1, in a few threads when count is large: an open checks every
// file of the copy, and the checks wait on the file system.
template <typename Body>
void InChunks(size_t count, const Body& body) {
    const size_t workers = std::clamp<size_t>(count / 2048, 1, 8);
    const size_t chunk = (count + workers - 1) / workers;
    auto run = [&](size_t first) { body(std::min(count, first), std::min(count, first + chunk)); };
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(run, w * chunk);
    run(0);
    for (auto& thread : pool) thread.join();
}

// Runs body(0..count-1) as InChunks does.
template <typename Body>
void InThreads(size_t count, const Body& body) {
    InChunks(count, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) body(i);
    });
}

}  // namespace

std::optional<std::string> SafeRelativePath(const std::string& path, bool symbol,
                                            std::string* reason) {
    auto refuse = [&](const char* why) -> std::optional<std::string> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (path.empty()) return refuse("the path is empty");
    if (path.find('\0') != std::string::npos) return refuse("the path holds a NUL");
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return refuse("the path holds a control character");
    if (path.front() == '\\' || path.front() == '/') return refuse("the path is absolute");
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return refuse("the path starts with a drive");
    if (path.find('/') != std::string::npos) return refuse("the path holds a \"/\"");
    size_t start = 0;
    while (true) {
        const auto end = path.find('\\', start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) return refuse("the path has an empty part");
        if (part == "." || part == "..") return refuse("the path holds \"..\" or \".\"");
        if (part.size() > 255) return refuse("a part of the path is longer than 255 bytes");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (symbol) {
        const std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
        std::string lower;
        for (char c : tail) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != ".sym") return refuse("the path does not name a .sym file");
    }
    return DiskPath(path);
}

TeamMirror::TeamMirror(std::string folder) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder), ec);
    m_folder = (ec ? fs::path(folder) : path).lexically_normal().string();
    while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

std::string TeamMirror::DefaultFolder(const std::string& conninfo, const std::string& workspace) {
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = std::string(home) + "/.cache";
    else
        Raise(FailureNumber::PathNotFound, kTeamSource,
              "Neither XDG_CACHE_HOME nor HOME is set: there is no place for the local copy of the "
              "library");
    return cache + "/QX380SymbolLibrary/mirror/" + ServerId(conninfo) + "/" + EncodeName(workspace);
}

bool TeamMirror::Incomplete() const {
    if (ReadManifest(m_folder)) return false;
    std::error_code ec;
    return fs::exists(m_folder + "/Symbols", ec) || fs::exists(m_folder + "/" + kManifest, ec) ||
           fs::exists(m_folder + "/.staging", ec);
}

std::optional<MirrorInfo> TeamMirror::Info() const {
    auto manifest = ReadManifest(m_folder);
    if (!manifest) return std::nullopt;
    MirrorInfo info = manifest->info;
    for (const auto& [path, entry] : manifest->symbols) info.symbols.emplace(path, entry.sha);
    return info;
}

namespace {

// A symbol row of the server (or of the copy, when its file must be fetched again).
struct Row {
    std::string path, file, sha, disk;
    int64_t size = 0;
    std::optional<LocalEntry> local;  // the copy's file when it is up to date
};

// The file name a disk path ends in.
std::string LastPart(const std::string& disk) {
    const auto slash = disk.rfind('/');
    return disk.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The manifest that was read from or written as the file at path: the one
// held (while the file is still that one) or the file read afresh; none
// without a complete copy.
std::shared_ptr<const Manifest> CurrentManifest(const std::string& folder, const std::string& path,
                                                const std::shared_ptr<const Manifest>& held) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return nullptr;
    if (held && SameFile(*held, st)) return held;
    auto read = ReadManifest(folder);
    if (!read) return nullptr;
    auto loaded = std::make_shared<Manifest>(std::move(*read));
    loaded->inode = st.st_ino;
    loaded->size = st.st_size;
    loaded->modified = st.st_mtim;
    return loaded;
}

std::string ManifestText(const Manifest& manifest) {
    std::string text;
    text.reserve(128 + manifest.symbols.size() * 120);
    text += std::string(kManifestHeader) + "\nserver " + manifest.server + "\nuid " + manifest.uid +
            "\nworkspace " + std::to_string(manifest.info.workspaceId) + "\nrevision " +
            std::to_string(manifest.info.revision) + "\nsynced " +
            std::to_string(manifest.info.syncedAt) + "\n";
    for (const auto& folder : manifest.folders) text += "F " + folder + "\n";
    for (const auto& [path, e] : manifest.symbols)
        text += "S " + e.sha + " " + std::to_string(e.size) + " " + std::to_string(e.mtimeSec) +
                " " + std::to_string(e.mtimeNsec) + " " + path + "\n";
    text += "end\n";
    return text;
}

}  // namespace

std::optional<std::string> CanonicalManifestText(const std::string& text) {
    const auto manifest = ParseManifest(text);
    if (!manifest) return std::nullopt;
    return ManifestText(*manifest);
}

namespace {

// One sync of a copy: the server's rows read in one snapshot, then the
// copy's files brought in line with them, the manifest last.
class MirrorSync {
  public:
    MirrorSync(const std::string& folder, int64_t workspaceId, const MirrorSyncOptions& options,
               std::shared_ptr<const Manifest> old, std::shared_ptr<const SweptFolders> swept)
        : m_folder(folder),
          m_symbolRoot(folder + "/Symbols"),
          m_manifestPath(folder + "/" + kManifest),
          m_stage(folder + "/.staging"),
          m_workspaceId(workspaceId),
          m_id(PgParam::Text(std::to_string(workspaceId))),
          m_verifyFiles(options.verifyFiles),
          m_progress(options.progress),
          m_old(std::move(old)),
          m_lastSwept(std::move(swept)) {}

    // Reads what the copy needs in one read-only snapshot.
    void ReadSnapshot(PgConnection& connection) {
        // A server that is slow to answer is given up (fixed text, no outside
        // input); the snapshot's modes and the bound go in one round trip.
        PgTransaction snapshot(connection,
                               "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL "
                               "statement_timeout = " +
                                   std::to_string(kStatementTimeoutMs));
        ReadWorkspaceRow(connection);
        ReadTemplateFolders(connection);
        ReadFolders(connection);
        std::optional<PgResult> listing = ReadSymbolListing(connection);
        if (m_sinceCopy) RefetchAlteredFiles();
        AddListedRows(listing ? &*listing : nullptr);
        FindNeeded();
        FetchContents(connection);
        snapshot.Commit();
    }

    // Stages what changes, then switches the copy over to it. The manifest
    // the copy has now (none when its file cannot be seen).
    std::shared_ptr<const Manifest> WriteCopy() {
        SyncFolders();
        StageFetched();
        ListSymbols();
        RemoveSymbols();
        RemoveFolders();
        SyncDocuments();
        std::shared_ptr<const Manifest> now;
        if (Unchanged()) {
            for (const auto& [path, e] : m_old->symbols)
                m_changes.symbols.emplace_hint(m_changes.symbols.end(), path, e.sha);
            now = m_old;
        } else {
            StageManifest();
            now = Switch();
        }
        // A session's own re-syncs trust the copy's files, as they trust their times.
        if (m_verifyFiles || !m_old) Sweep(m_changes.symbols, now);
        Describe();
        return now;
    }

    // After a failure: the staged files go, and a first copy (there was no
    // complete one) goes with them.
    void Abandon() {
        std::error_code ec;
        fs::remove_all(m_stage, ec);
        if (!m_old) {
            for (const auto& entry : fs::directory_iterator(m_folder, ec))
                fs::remove_all(entry.path(), ec);
            fs::remove(m_folder, ec);
        }
    }

    MirrorChanges& Changes() { return m_changes; }
    // What this sync's sweep read, for the next one; none without a sweep.
    std::shared_ptr<const SweptFolders> Swept() const { return m_swept; }

  private:
    // ---- The snapshot ----

    // The workspace's row and the server's identity: the cluster's system
    // identifier, the database's number and the random id made with the
    // schema (a restored or re-created server differs in at least one of
    // them), in one statement.
    void ReadWorkspaceRow(PgConnection& connection) {
        PgResult ws = connection.Exec(
            "SELECT w.revision, w.template_catalogue, w.symbol_catalogue, w.history_from, "
            "w.uid::text, coalesce((SELECT system_identifier::text FROM pg_control_system()), '') "
            "|| '/' || coalesce((SELECT oid::text FROM pg_database WHERE datname = "
            "current_database()), '') || '/' || coalesce((SELECT id::text FROM "
            "symlib.server_identity), '') FROM (SELECT 1) one LEFT JOIN symlib.workspaces w ON "
            "w.id = $1",
            {m_id}, "Reading the workspace");
        m_server = ws.Text(0, 5);
        if (ws.IsNull(0, 0))
            Raise(FailureNumber::PathNotFound, kTeamSource,
                  "The workspace is no longer on the team library server (" +
                      connection.Description() + ")");
        m_changes.revision = ws.Integer(0, 0);
        if (!ws.IsNull(0, 1)) m_templates = ws.Text(0, 1);
        if (!ws.IsNull(0, 2)) m_catalogue = ws.Text(0, 2);
        // Removals are recorded from history_from on: a copy at that revision
        // or later needs only the rows changed since its own revision.
        const int64_t historyFrom = ws.Integer(0, 3);
        m_uid = ws.Text(0, 4);
        CompareIdentity();
        m_sinceCopy = !m_full && m_old && m_old->info.workspaceId == m_workspaceId &&
                      m_old->info.revision >= historyFrom &&
                      m_old->info.revision <= m_changes.revision;
        m_asCopy = m_sinceCopy && m_old->info.revision == m_changes.revision;
    }

    // A copy made from another server or another workspace of this name is
    // compared file by file; m_changes says why.
    void CompareIdentity() {
        if (!m_old) return;
        std::string& why = m_changes.identityChanged;
        if (m_old->server.empty())
            why =
                "the local copy does not record which server it was made from (an older symlib "
                "made it)";
        else if (m_old->server != m_server)
            why =
                "the server is not the one the local copy was made from (it was restored or "
                "made anew)";
        else if (m_old->uid != m_uid || m_old->info.workspaceId != m_workspaceId)
            why = "the workspace was removed and published anew since the local copy was made";
        m_full = !why.empty();
    }

    void ReadTemplateFolders(PgConnection& connection) {
        PgResult tf = connection.Exec(
            "SELECT template_name, document FROM symlib.template_folders WHERE workspace_id = $1",
            {m_id}, "Reading the template folders");
        for (int r = 0; r < tf.Rows(); ++r) {
            const std::string file = EncodeTemplateName(tf.Text(r, 0)) + ".xml";
            if (file.size() > 255) {
                m_changes.refused.push_back("template \"" + tf.Text(r, 0).substr(0, 64) +
                                            "...\": the name is too long for a file name");
                continue;
            }
            m_templateFolders[file] = tf.Text(r, 1);
            m_templateNames[file] = tf.Text(r, 0);
        }
    }

    void ReadFolders(PgConnection& connection) {
        PgResult fr = connection.Exec("SELECT path FROM symlib.folders WHERE workspace_id = $1",
                                      {m_id}, "Reading the folders");
        for (int r = 0; r < fr.Rows(); ++r) {
            std::string reason;
            const std::string path = fr.Text(r, 0);
            if (SafeRelativePath(path, false, &reason))
                m_folders.insert(path);
            else
                m_changes.refused.push_back("folder \"" + path + "\": " + reason);
        }
    }

    // Every symbol row, or for a copy the history reaches, the rows written
    // since its revision (none when it is at the server's); with a copy, the
    // paths written or removed since are kept in m_listed.
    std::optional<PgResult> ReadSymbolListing(PgConnection& connection) {
        const std::string listing =
            "SELECT path, file_name, sha256, size::text FROM symlib.symbols WHERE workspace_id = "
            "$1";
        if (!m_sinceCopy) return connection.Exec(listing, {m_id}, "Reading the symbols", true);
        if (m_old->info.revision >= m_changes.revision) return std::nullopt;
        const PgParam since = PgParam::Text(std::to_string(m_old->info.revision));
        PgResult rows = connection.Exec(listing + " AND revision > $2", {m_id, since},
                                        "Reading the changed symbols", true);
        for (int r = 0; r < rows.Rows(); ++r) m_listed.insert(rows.Text(r, 0));
        PgResult gone = connection.Exec(
            "SELECT path FROM symlib.removed_symbols WHERE workspace_id = $1 AND revision > $2",
            {m_id, since}, "Reading the removed symbols");
        // A row present now outlives an older removal of its path.
        for (int r = 0; r < gone.Rows(); ++r) m_listed.insert(gone.Text(r, 0));
        return rows;
    }

    // The copy's own files stand for the rows unchanged since its revision;
    // those that no longer match on disk are fetched again.
    void RefetchAlteredFiles() {
        std::vector<const std::pair<const std::string, LocalEntry>*> kept;
        kept.reserve(m_old->symbols.size());
        for (const auto& item : m_old->symbols)
            if (!m_listed.count(item.first)) kept.push_back(&item);
        std::vector<char> intact(kept.size(), 1);
        if (m_verifyFiles) CheckFiles(kept, intact);
        for (size_t i = 0; i < kept.size(); ++i) {
            if (intact[i]) continue;
            const auto& [path, entry] = *kept[i];
            auto disk = SafeRelativePath(path, true, nullptr);
            if (!disk) continue;
            m_rows.push_back(
                Row{path, LastPart(*disk), entry.sha, std::move(*disk), entry.size, std::nullopt});
        }
        m_altered = m_rows.size();
    }

    // Marks each of the copy's files that is not as the manifest recorded
    // (a regular file of the recorded size and modification time) as not
    // intact. The files, in path order, are checked through the descriptor
    // of their folder, opened once for a run of files in the same folder and
    // without following a link, in a few threads: an open checks them all.
    void CheckFiles(const std::vector<const std::pair<const std::string, LocalEntry>*>& files,
                    std::vector<char>& intact) const {
        const int root = ::open(m_symbolRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        InChunks(files.size(), [&](size_t first, size_t last) {
            FolderCursor cursor(root);
            std::string folder;
            int fd = -1;
            for (size_t i = first; i < last; ++i) {
                const auto disk = SafeRelativePath(files[i]->first, true, nullptr);
                intact[i] = 0;
                if (!disk || root < 0) continue;
                const auto slash = disk->rfind('/');
                const size_t split = slash == std::string::npos ? 0 : slash;
                if (i == first || split != folder.size() || disk->compare(0, split, folder) != 0) {
                    folder = disk->substr(0, split);
                    fd = cursor.Open(folder);
                }
                struct stat st {};
                const char* name = disk->c_str() + (slash == std::string::npos ? 0 : slash + 1);
                intact[i] = fd >= 0 && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            StatMatches(st, files[i]->second);
            }
        });
        if (root >= 0) ::close(root);
    }

    // The listed rows that may be written; the others are refused with the reason.
    void AddListedRows(const PgResult* listing) {
        const int count = listing ? listing->Rows() : 0;
        m_rows.reserve(m_rows.size() + static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            Row row{listing->Text(r, 0),    listing->Text(r, 1), Hex(listing->Text(r, 2)), {},
                    listing->Integer(r, 3), std::nullopt};
            if (auto refusal = Refusal(row)) {
                m_changes.refused.push_back("symbol \"" + row.path + "\": " + *refusal);
                continue;
            }
            m_rows.push_back(std::move(row));
        }
    }

    // Why a listed row may not be written, none when it may (its disk path is then set).
    static std::optional<std::string> Refusal(Row& row) {
        std::string reason;
        auto disk = SafeRelativePath(row.path, true, &reason);
        if (!disk) return reason;
        if (row.file != LastPart(*disk))
            return "its file name \"" + row.file + "\" is not the path's last part";
        if (row.size > static_cast<int64_t>(SymbolFile::kMaxFileBytes))
            return std::to_string(row.size) + " bytes, larger than a symbol may be";
        row.disk = *disk;
        return std::nullopt;
    }

    // The copy's entry for each row whose hash it has; the files behind them
    // are checked in a few threads, since an open checks them all. The rest
    // are needed.
    void FindNeeded() {
        std::vector<const LocalEntry*> locals(m_rows.size(), nullptr);
        // The copy's files found altered are fetched whatever their hash.
        for (size_t i = m_altered; i < m_rows.size(); ++i) {
            if (!m_old) break;
            auto found = m_old->symbols.find(m_rows[i].path);
            if (found != m_old->symbols.end() && found->second.sha == m_rows[i].sha)
                locals[i] = &found->second;
        }
        if (m_full) {
            FindIntactByContent(locals);
        } else if (m_verifyFiles) {
            InThreads(m_rows.size(), [&](size_t i) {
                if (locals[i] && !StatMatches(m_symbolRoot + "/" + m_rows[i].disk, *locals[i]))
                    locals[i] = nullptr;
            });
        }
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (locals[i])
                m_rows[i].local = *locals[i];
            else
                m_needed.push_back(&m_rows[i]);
        }
    }

    // For a copy compared in full: each file on disk is read and hashed, and
    // kept only when its content is the row's.
    void FindIntactByContent(std::vector<const LocalEntry*>& locals) {
        m_rehashed.resize(m_rows.size());
        InThreads(m_rows.size(), [&](size_t i) {
            locals[i] = nullptr;
            const std::string file = m_symbolRoot + "/" + m_rows[i].disk;
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
            const auto bytes = ReadSmallFile(file);
            if (!bytes || Hex(Sha256(*bytes)) != m_rows[i].sha) return;
            m_rehashed[i] = LocalEntry{m_rows[i].sha, static_cast<int64_t>(st.st_size),
                                       static_cast<int64_t>(st.st_mtim.tv_sec),
                                       static_cast<int64_t>(st.st_mtim.tv_nsec)};
            locals[i] = &m_rehashed[i];
        });
    }

    // The content of the needed rows: in one read when there are many.
    void FetchContents(PgConnection& connection) {
        if (m_needed.size() > 64) {
            PgResult all =
                connection.Exec("SELECT path, content FROM symlib.symbols WHERE workspace_id = $1",
                                {m_id}, "Reading the symbols", true);
            std::set<std::string> wanted;
            for (const Row* row : m_needed) wanted.insert(row->path);
            for (int r = 0; r < all.Rows(); ++r) {
                std::string path = all.Text(r, 0);
                if (wanted.count(path)) m_contents[path] = all.Text(r, 1);
            }
            return;
        }
        for (const Row* row : m_needed) {
            PgResult one = connection.ExecPrepared(
                "mirror_symbol",
                "SELECT content FROM symlib.symbols WHERE workspace_id = $1 AND path = $2",
                {m_id, PgParam::Text(row->path)}, "Reading a symbol", true);
            if (one.Rows() == 1) m_contents[row->path] = one.Text(0, 0);
        }
    }

    // ---- Staging: nothing the panel reads changes yet ----

    // Writes bytes to a new file below .staging; the switch renames it to final.
    std::string Stage(const std::string& bytes, const std::string& final) {
        MakeStage();
        const std::string staged = m_stage + "/" + std::to_string(m_moves.size());
        WriteNewFile(staged, bytes);
        m_moves.emplace_back(staged, final);
        return staged;
    }

    // An empty .staging, made once per sync.
    void MakeStage() {
        if (m_stageMade) return;
        std::error_code ec;
        fs::remove_all(m_stage, ec);
        MakeFolders(m_folder, ".staging");
        m_stageMade = true;
    }

    void SyncFolders() {
        m_fresh.info.workspaceId = m_workspaceId;
        m_fresh.info.revision = m_changes.revision;
        m_fresh.server = m_server;
        m_fresh.uid = m_uid;
        m_fresh.folders = m_folders;
        m_changes.folders = m_folders;
        if (m_old && m_old->folders == m_folders) return;
        m_changes.foldersChanged = true;
    }

    // Stages the fetched rows whose content matches their hash and size.
    void StageFetched() {
        // Every row is the copy's own file, as it was: the manifest's symbols stand.
        m_keepSymbols = m_asCopy && m_needed.empty();
        if (!m_keepSymbols) {
            m_present.reserve(m_rows.size());
            for (const Row& row : m_rows) m_present.insert(row.path);
        }
        if (!m_old && !m_needed.empty()) return StageTree();
        size_t done = 0;
        for (Row* row : m_needed) {
            if (++done % 64 == 0 && m_progress && !m_progress(done, m_needed.size()))
                throw MirrorStopped();
            auto content = m_contents.find(row->path);
            if (content == m_contents.end()) continue;  // gone since the listing
            if (Hex(Sha256(content->second)) != row->sha ||
                static_cast<int64_t>(content->second.size()) != row->size) {
                m_changes.refused.push_back("symbol \"" + row->path +
                                            "\": its content does not match its SHA-256 or size");
                m_present.erase(row->path);
                continue;
            }
            StageSymbol(*row, content->second);
        }
        if (m_progress && !m_progress(m_needed.size(), m_needed.size())) throw MirrorStopped();
    }

    void StageSymbol(Row& row, const std::string& content) {
        const std::string staged = Stage(content, m_symbolRoot + "/" + row.disk);
        // A rename keeps the file's size and time: the manifest records them now.
        struct stat st {};
        if (::lstat(staged.c_str(), &st) == 0)
            row.local = LocalEntry{row.sha, static_cast<int64_t>(st.st_size),
                                   static_cast<int64_t>(st.st_mtim.tv_sec),
                                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
        const bool known = m_old && m_old->symbols.count(row.path);
        if (!known)
            m_changes.added.push_back(row.path);
        else if (m_old->symbols.at(row.path).sha != row.sha)
            m_changes.changed.push_back(row.path);
    }

    // ---- A first copy: the symbol tree staged whole, in a few threads ----

    // Writes the fetched rows below .staging/Symbols, each folder's files
    // through its descriptor; the switch renames the tree into place. There
    // is no complete copy yet, so nothing the panel reads is in the way.
    void StageTree() {
        MakeStage();
        m_tree = true;
        const std::string root = m_stage + "/Symbols";
        const auto groups = TreeGroups();
        MakeTreeFolders(root, groups);
        TreeWrite write(root);
        auto work = [&](bool asked) {
            for (size_t g = write.next++; g < groups.size() && !write.Stopped(); g = write.next++) {
                WriteGroup(write, groups[g]);
                if (asked && m_progress && !m_progress(write.done.load(), m_needed.size()))
                    write.stop = true;
            }
        };
        const size_t workers = std::clamp<size_t>(m_needed.size() / 1024, 1, 6);
        std::vector<std::thread> pool;
        for (size_t w = 1; w < workers; ++w) pool.emplace_back(work, false);
        work(true);
        for (auto& thread : pool) thread.join();
        if (!write.failure.empty()) MirrorFailure(write.failure);
        if (write.stop) throw MirrorStopped();
        for (const Row* row : m_needed) {
            if (row->local) {
                m_changes.added.push_back(row->path);
            } else if (write.refused.count(row)) {
                m_changes.refused.push_back("symbol \"" + row->path +
                                            "\": its content does not match its SHA-256 or size");
                m_present.erase(row->path);
            }
        }
        if (m_progress && !m_progress(m_needed.size(), m_needed.size())) throw MirrorStopped();
    }

    // The needed rows grouped by the folder ("/" path, "" for the root) they go in.
    std::vector<std::pair<std::string, std::vector<Row*>>> TreeGroups() const {
        std::map<std::string, std::vector<Row*>> byFolder;
        for (Row* row : m_needed) {
            const auto slash = row->disk.rfind('/');
            byFolder[slash == std::string::npos ? "" : row->disk.substr(0, slash)].push_back(row);
        }
        return {std::make_move_iterator(byFolder.begin()), std::make_move_iterator(byFolder.end())};
    }

    // Makes the tree's folders, each parent before its children: the
    // server's folders and those the rows go in.
    void MakeTreeFolders(const std::string& root,
                         const std::vector<std::pair<std::string, std::vector<Row*>>>& groups) {
        MakeFolders(m_stage, "Symbols");
        std::set<std::string> all;
        auto add = [&](const std::string& folder) {
            for (size_t slash = folder.find('/'); slash != std::string::npos;
                 slash = folder.find('/', slash + 1))
                all.insert(folder.substr(0, slash));
            if (!folder.empty()) all.insert(folder);
        };
        for (const auto& folder : m_folders) add(DiskPath(folder));
        for (const auto& group : groups) add(group.first);
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) MirrorFailure("Cannot open \"" + root + "\": " + std::strerror(errno));
        for (const auto& folder : all)
            if (::mkdirat(fd, folder.c_str(), 0755) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                MirrorFailure("Cannot make the folder \"" + root + "/" + folder +
                              "\": " + std::strerror(error));
            }
        ::close(fd);
    }

    // What the threads writing a tree share.
    struct TreeWrite {
        explicit TreeWrite(std::string root) : root(std::move(root)) {}
        bool Stopped() const { return stop.load() || failed.load(); }
        // The first failure, kept.
        void Fail(const std::string& description) {
            std::lock_guard lock(mutex);
            if (failure.empty()) failure = description;
            failed = true;
        }
        void Refuse(const Row* row) {
            std::lock_guard lock(mutex);
            refused.insert(row);
        }
        const std::string root;
        std::atomic<size_t> next{0}, done{0};
        std::atomic<bool> stop{false}, failed{false};
        std::mutex mutex;
        std::string failure;
        std::set<const Row*> refused;
    };

    // Writes one folder's rows whose content matches their hash and size; a
    // row the listing had and the contents lack is left out.
    void WriteGroup(TreeWrite& write, const std::pair<std::string, std::vector<Row*>>& group) {
        const std::string folder = write.root + (group.first.empty() ? "" : "/" + group.first);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) return write.Fail("Cannot open \"" + folder + "\": " + std::strerror(errno));
        for (Row* row : group.second) {
            ++write.done;
            auto content = m_contents.find(row->path);
            if (content == m_contents.end()) continue;
            if (static_cast<int64_t>(content->second.size()) != row->size ||
                Hex(Sha256(content->second)) != row->sha) {
                write.Refuse(row);
                continue;
            }
            struct stat st {};
            const std::string name = LastPart(row->disk);
            if (const int error = WriteNewFileAt(dir, name, content->second, &st); error != 0) {
                write.Fail("Cannot write \"" + folder + "/" + name + "\": " + std::strerror(error));
                break;
            }
            row->local = LocalEntry{row->sha, static_cast<int64_t>(st.st_size),
                                    static_cast<int64_t>(st.st_mtim.tv_sec),
                                    static_cast<int64_t>(st.st_mtim.tv_nsec)};
        }
        ::close(dir);
    }

    // The new manifest's symbols: those of the copy the snapshot did not
    // touch, and every row whose file the copy now has.
    void ListSymbols() {
        if (m_keepSymbols) return;
        if (m_sinceCopy) {
            m_fresh.symbols = m_old->symbols;
            m_candidates = m_listed;
            for (const Row& row : m_rows) m_candidates.insert(row.path);
            for (const auto& path : m_candidates) m_fresh.symbols.erase(path);
        }
        for (const Row& row : m_rows) {
            if (!row.local || !m_present.count(row.path)) continue;
            m_fresh.symbols.emplace(row.path, *row.local);
        }
    }

    // Symbols of the copy that no row of the server names any more (or whose
    // row was refused): deleted at the switch.
    void RemoveSymbols() {
        if (!m_old || m_keepSymbols) return;
        auto remove = [&](const std::string& path) {
            if (m_fresh.symbols.count(path)) return;
            if (auto disk = SafeRelativePath(path, true, nullptr))
                m_unlinks.push_back(m_symbolRoot + "/" + *disk);
            m_changes.removed.push_back(path);
        };
        if (m_sinceCopy) {
            // A copy at an older revision: only the paths read may have gone.
            for (const auto& path : m_candidates)
                if (m_old->symbols.count(path)) remove(path);
        } else {
            for (const auto& [path, entry] : m_old->symbols) remove(path);
        }
    }

    // Folders the server no longer has go once they are empty, deepest first.
    void RemoveFolders() {
        if (!m_old) return;
        for (const auto& folder : m_old->folders)
            if (!m_folders.count(folder))
                if (auto disk = SafeRelativePath(folder, false, nullptr))
                    m_rmdirs.push_back(m_symbolRoot + "/" + *disk);
        std::sort(m_rmdirs.begin(), m_rmdirs.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    void SyncDocuments() {
        SyncDocument(m_folder + "/templates.xml", m_templates);
        SyncDocument(m_folder + "/symbols.xml", m_catalogue);
        for (const auto& [file, document] : m_templateFolders)
            SyncDocument(m_folder + "/templates/" + file, document);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_folder + "/templates", ec))
            if (!m_templateFolders.count(entry.path().filename().string()))
                m_changes.documentsChanged = true;
    }

    // Stages a document that differs from the copy's; one the server no
    // longer has is deleted at the switch.
    void SyncDocument(const std::string& path, const std::optional<std::string>& text) {
        const auto current = ReadSmallFile(path);
        if (current == text) return;
        m_changes.documentsChanged = true;
        if (text)
            Stage(*text, path);
        else
            m_unlinks.push_back(path);
    }

    void StageManifest() {
        if (m_keepSymbols) m_fresh.symbols = m_old->symbols;
        m_fresh.info.syncedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        Stage(ManifestText(m_fresh), m_manifestPath);
        for (const auto& [path, e] : m_fresh.symbols) m_changes.symbols.emplace(path, e.sha);
    }

    // True when the copy is as its manifest says: the manifest stands.
    bool Unchanged() const {
        return m_old && m_needed.empty() && m_changes.removed.empty() &&
               !m_changes.foldersChanged && !m_changes.documentsChanged &&
               m_old->info.revision == m_changes.revision &&
               m_old->info.workspaceId == m_workspaceId && m_old->server == m_server &&
               m_old->uid == m_uid &&
               (m_keepSymbols || m_old->symbols.size() == m_fresh.symbols.size());
    }

    // ---- The switch: renames and deletions only, the manifest last ----

    std::shared_ptr<const Manifest> Switch() {
        MarkIncomplete();
        if (m_tree) {
            // What a first copy that broke off left goes; the tree takes its place.
            std::error_code ec;
            fs::remove_all(m_symbolRoot, ec);
            MoveIntoPlace(m_stage + "/Symbols", m_symbolRoot);
        }
        MakeFolders(m_folder, "Symbols");
        MakeFolders(m_folder, "templates");
        if (m_changes.foldersChanged && !m_tree)
            for (const auto& folder : m_folders) MakeFolders(m_symbolRoot, DiskPath(folder));
        // The manifest is the last move.
        for (size_t i = 0; i + 1 < m_moves.size(); ++i) {
            const std::string& final = m_moves[i].second;
            const auto slash = final.rfind('/');
            if (final.compare(0, m_symbolRoot.size() + 1, m_symbolRoot + "/") == 0 &&
                slash > m_symbolRoot.size())
                MakeFolders(m_symbolRoot,
                            final.substr(m_symbolRoot.size() + 1, slash - m_symbolRoot.size() - 1));
            MoveIntoPlace(m_moves[i].first, final);
        }
        for (const auto& path : m_unlinks) ::unlink(path.c_str());
        for (const auto& path : m_rmdirs) ::rmdir(path.c_str());
        MoveIntoPlace(m_moves.back().first, m_moves.back().second);
        std::error_code ec;
        fs::remove_all(m_stage, ec);
        struct stat st {};
        if (::lstat(m_manifestPath.c_str(), &st) != 0) return nullptr;
        m_fresh.inode = st.st_ino;
        m_fresh.size = st.st_size;
        m_fresh.modified = st.st_mtim;
        return std::make_shared<const Manifest>(std::move(m_fresh));
    }

    // The manifest stops marking a complete copy while files are switched
    // (its last line is overwritten where it lies, which costs no new file).
    void MarkIncomplete() {
        if (!m_old) return;
        const int fd = ::open(m_manifestPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 4) [[maybe_unused]]
            auto n = ::pwrite(fd, "...\n", 4, st.st_size - 4);
        if (fd >= 0) ::close(fd);
    }

    // Removes whatever the copy holds that its manifest does not name: files
    // dropped into it, links, leftovers of a sync that broke off.
    void Sweep(const std::map<std::string, std::string>& symbols,
               const std::shared_ptr<const Manifest>& now) {
        static const std::set<std::string> kept{kManifest, "templates.xml", "symbols.xml",
                                                "templates", "Symbols"};
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
            const std::string name = entry.path().filename().string();
            const bool folder = entry.is_directory(ec) && !entry.is_symlink(ec);
            if (!kept.count(name) || (folder != (name == "templates" || name == "Symbols")))
                fs::remove_all(entry.path(), ec);
        }
        for (const auto& entry : fs::directory_iterator(m_folder + "/templates", ec))
            if (!m_templateFolders.count(entry.path().filename().string()) ||
                entry.is_symlink(ec) || !entry.is_regular_file(ec))
                fs::remove_all(entry.path(), ec);
        // A tree staged whole holds only what this sync wrote.
        if (m_tree) return;
        SweepSymbols(symbols, now);
    }

    // The files and folders ("/" paths below the symbol root) the copy keeps.
    struct KeptNames {
        std::unordered_set<std::string> files, folders;
    };

    KeptNames Kept(const std::map<std::string, std::string>& symbols) const {
        KeptNames kept;
        kept.files.reserve(symbols.size());
        for (const auto& [path, sha] : symbols) {
            std::string disk = DiskPath(path);
            for (auto slash = disk.rfind('/'); slash != std::string::npos;
                 slash = disk.rfind('/', slash - 1)) {
                if (!kept.folders.insert(disk.substr(0, slash)).second || slash == 0) break;
            }
            kept.files.insert(std::move(disk));
        }
        for (const auto& folder : m_folders) kept.folders.insert(DiskPath(folder));
        return kept;
    }

    // Walks the symbol root folder by folder through descriptors (a link is
    // never followed below it), keeping the files and folders named and
    // removing everything else; a folder removed is not walked. The folders
    // are read in a few threads: an open walks every folder of the copy. A
    // folder the last sweep of this copy read, for the same manifest, is not
    // read again while its stamps are as they were then (below).
    void SweepSymbols(const std::map<std::string, std::string>& symbols,
                      const std::shared_ptr<const Manifest>& now) {
        SweepWalk walk(
            [&] { return Kept(symbols); },
            m_lastSwept && m_lastSwept->manifest == now && now ? m_lastSwept.get() : nullptr);
        if (const int root = ::open(m_symbolRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            root >= 0)
            walk.pending.emplace_back(root, "");
        // Threads only where there are folders enough to share: each folder
        // costs a few system calls, less than handing it to another thread.
        const size_t workers = std::clamp<size_t>(m_folders.size() / 2048, 1, 8);
        std::vector<std::thread> pool;
        for (size_t w = 1; w < workers; ++w) pool.emplace_back([&] { walk.Run(); });
        walk.Run();
        for (auto& thread : pool) thread.join();
        std::error_code ec;
        for (const auto& relative : walk.stray) fs::remove_all(m_symbolRoot + "/" + relative, ec);
        if (!now) return;
        m_swept = std::make_shared<SweptFolders>();
        m_swept->manifest = now;
        m_swept->folders = std::move(walk.seen);
    }

    // The folders still to read in a sweep and what it found, shared by its threads.
    struct SweepWalk {
        SweepWalk(std::function<KeptNames()> names, const SweptFolders* last)
            : names(std::move(names)), last(last) {
            // A folder changed in the last second may change again within the
            // same tick of the file system's clock, unseen in its stamps.
            settled = ::time(nullptr) - 1;
        }

        // Reads folders until none is left and no thread is reading one.
        void Run() {
            std::unique_lock lock(mutex);
            while (true) {
                changed.wait(lock, [&] { return !pending.empty() || reading == 0; });
                if (pending.empty()) break;
                auto [fd, prefix] = std::move(pending.back());
                pending.pop_back();
                ++reading;
                lock.unlock();
                Found found;
                Visit(fd, prefix, found);
                lock.lock();
                --reading;
                for (auto& path : found.stray) stray.push_back(std::move(path));
                for (auto& item : found.below) pending.push_back(std::move(item));
                if (found.stamp) seen.emplace(prefix, std::move(*found.stamp));
                for (auto& [path, stamp] : found.unopened) seen.emplace(path, std::move(stamp));
                changed.notify_all();
            }
            changed.notify_all();
        }

        // What one folder held: strays, the subfolders to walk, its stamps
        // when they can be trusted at the next sweep, and those of its
        // subfolders found unchanged without being opened.
        struct Found {
            std::vector<std::string> stray;
            std::vector<std::pair<int, std::string>> below;
            std::optional<FolderStamp> stamp;
            std::vector<std::pair<std::string, FolderStamp>> unopened;
        };

        // One folder (fd, closed here): unchanged since the last sweep, only
        // its subfolders are opened; otherwise its entries are read.
        void Visit(int fd, const std::string& prefix, Found& found) {
            struct stat st {};
            const bool stamped = ::fstat(fd, &st) == 0;
            if (stamped && last) {
                const auto known = last->folders.find(prefix);
                if (known != last->folders.end() && known->second.Same(st)) {
                    found.stamp = known->second;
                    for (const auto& name : known->second.subfolders) Open(fd, prefix, name, found);
                    ::close(fd);
                    return;
                }
            }
            FolderStamp stamp = FolderStamp::Of(st);
            Read(fd, prefix, found, stamp.subfolders);
            if (stamped && found.stray.empty() && st.st_mtim.tv_sec < settled &&
                st.st_ctim.tv_sec < settled)
                found.stamp = std::move(stamp);
        }

        // Lists fd's strays and opens its kept subfolders (fd closed here).
        void Read(int fd, const std::string& prefix, Found& found,
                  std::vector<std::string>& subfolders) {
            const KeptNames& kept = Names();
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                return;
            }
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                bool folder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISDIR(st.st_mode);
                }
                std::string relative = prefix + std::string(name);
                if (!(folder ? kept.folders : kept.files).count(relative)) {
                    found.stray.push_back(std::move(relative));
                    continue;
                }
                if (!folder) continue;
                subfolders.emplace_back(name);
                Open(fd, prefix, subfolders.back(), found);
            }
            ::closedir(dir);
        }

        // A subfolder without subfolders of its own whose stamps are those the
        // last sweep read holds what it held then: it is not opened (a link
        // put in its place has other stamps). Any other is opened to be walked.
        void Open(int fd, const std::string& prefix, const std::string& name, Found& found) {
            std::string path = prefix + name + "/";
            if (last) {
                const auto known = last->folders.find(path);
                struct stat st {};
                if (known != last->folders.end() && known->second.subfolders.empty() &&
                    ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode) && known->second.Same(st)) {
                    found.unopened.emplace_back(std::move(path), known->second);
                    return;
                }
            }
            const int sub =
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) found.below.emplace_back(sub, std::move(path));
        }

        // The names kept, made when the first folder is read (none may need to be).
        const KeptNames& Names() {
            std::call_once(made, [&] { kept = names(); });
            return kept;
        }

        const std::function<KeptNames()> names;
        std::once_flag made;
        KeptNames kept;
        const SweptFolders* const last;
        time_t settled = 0;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<int, std::string>> pending;  // open folder, "/"-ended relative path
        size_t reading = 0;                                // folders being read now
        std::vector<std::string> stray;
        std::unordered_map<std::string, FolderStamp> seen;
    };

    // What the copy holds afterwards besides its symbols: its template
    // folder documents and catalogues, and why it was compared in full.
    void Describe() {
        for (const auto& [file, document] : m_templateFolders)
            m_changes.templates[m_templateNames[file]] = Hex(Sha256(document));
        m_changes.catalogues =
            Hex(Sha256(m_templates.value_or("-") + '\0' + m_catalogue.value_or("-")));
    }

    const std::string m_folder, m_symbolRoot, m_manifestPath, m_stage;
    const int64_t m_workspaceId;
    const PgParam m_id;
    const bool m_verifyFiles;
    const LibraryProgress m_progress;
    std::string m_server, m_uid;  // the identities the server gives
    bool m_full = false;          // the copy is compared file by file (hashes)
    const std::shared_ptr<const Manifest> m_old;
    const std::shared_ptr<const SweptFolders> m_lastSwept;
    std::shared_ptr<SweptFolders> m_swept;
    MirrorChanges m_changes;

    std::optional<std::string> m_templates, m_catalogue;
    std::map<std::string, std::string> m_templateFolders;  // encoded file name -> document
    std::map<std::string, std::string> m_templateNames;    // encoded file name -> name
    std::set<std::string> m_folders;
    std::vector<Row> m_rows;
    std::vector<LocalEntry> m_rehashed;             // with m_full: the files found intact
    std::vector<Row*> m_needed;                     // rows whose file is fetched
    std::map<std::string, std::string> m_contents;  // path -> bytes of the rows fetched
    bool m_sinceCopy = false;  // the copy's revision is one the server's history reaches back to
    bool m_asCopy = false;     // the copy is at the server's revision
    std::set<std::string> m_listed;  // with m_sinceCopy: paths changed or removed since
    size_t m_altered = 0;            // the first m_rows: the copy's files found altered

    Manifest m_fresh;
    bool m_keepSymbols = false;
    std::unordered_set<std::string> m_present;  // rows listed and not refused
    std::set<std::string> m_candidates;         // with m_sinceCopy: the paths read

    // The switch: staged files and where they go (the manifest last), and
    // the files and folders deleted.
    std::vector<std::pair<std::string, std::string>> m_moves;
    std::vector<std::string> m_unlinks, m_rmdirs;
    bool m_stageMade = false;
    bool m_tree = false;  // a first copy: the symbols were staged as a whole tree
};

}  // namespace

MirrorChanges TeamMirror::Sync(PgConnection& connection, int64_t workspaceId, bool verifyFiles) {
    MirrorSyncOptions options;
    options.verifyFiles = verifyFiles;
    return Sync(connection, workspaceId, options);
}

MirrorChanges TeamMirror::Sync(PgConnection& connection, int64_t workspaceId,
                               const MirrorSyncOptions& options) {
    std::error_code ec;
    fs::create_directories(fs::path(m_folder).parent_path(), ec);
    FolderLock lock(m_folder + ".lock", options.lockWait, options.progress);
    fs::create_directories(m_folder, ec);
    if (!fs::is_directory(m_folder, ec))
        MirrorFailure("Cannot make the folder \"" + m_folder + "\" for the local copy");

    MirrorSync sync(m_folder, workspaceId, options,
                    CurrentManifest(m_folder, m_folder + "/" + kManifest, m_manifest), m_swept);
    m_manifest.reset();
    m_swept.reset();
    try {
        sync.ReadSnapshot(connection);
        m_manifest = sync.WriteCopy();
        m_swept = sync.Swept();
    } catch (...) {
        sync.Abandon();
        throw;
    }
    return std::move(sync.Changes());
}

}  // namespace symlib::team
