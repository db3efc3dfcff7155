#include "host/servers/postgres/TeamMirror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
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
    std::set<std::string> folders;
    std::map<std::string, LocalEntry> symbols;
    // The manifest file this was read from or written as.
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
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
std::optional<Manifest> ReadManifest(const std::string& folder) {
    std::ifstream in(folder + "/" + kManifest, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
        } else if (starts("synced ")) {
            manifest.info.syncedAt = number(line);
        } else if (line == "end") {
            complete = true;
        }
    }
    if (!complete) return std::nullopt;
    return manifest;
}

std::atomic<unsigned> g_tempCounter{0};

// Writes bytes to path through a temporary file beside it and a rename, so
// that a reader sees the old file or the new one, never a part.
void WriteAtomically(const std::string& path, const std::string& bytes) {
    const auto slash = path.rfind('/');
    const std::string temp = path.substr(0, slash + 1) + ".tmp-" + std::to_string(::getpid()) +
                             "-" + std::to_string(g_tempCounter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) MirrorFailure("Cannot write \"" + temp + "\": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            MirrorFailure("Cannot write \"" + temp + "\": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        MirrorFailure("Cannot write \"" + path + "\": " + std::strerror(error));
    }
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the folders of relative (a "/" path below root) one by one; a part
// that is a link or a file is refused, so that nothing planted in the copy
// leads a write elsewhere.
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

class FolderLock {
  public:
    explicit FolderLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            MirrorFailure("Cannot open the lock \"" + path + "\": " + std::strerror(errno));
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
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

bool StatMatches(const std::string& path, const LocalEntry& entry) {
    // (Its caller trusts the manifest instead when told not to verify.)
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_size == entry.size && st.st_mtim.tv_sec == entry.mtimeSec &&
           st.st_mtim.tv_nsec == entry.mtimeNsec;
}

// Runs body(0..count-1) in a few threads when count is large: an open checks
// every file of the copy, and the checks wait on the file system.
template <typename Body>
void InThreads(size_t count, const Body& body) {
    const size_t workers = std::clamp<size_t>(count / 2048, 1, 8);
    const size_t chunk = (count + workers - 1) / workers;
    auto run = [&](size_t first) {
        for (size_t i = first; i < std::min(count, first + chunk); ++i) body(i);
    };
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(run, w * chunk);
    run(0);
    for (auto& thread : pool) thread.join();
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

std::optional<MirrorInfo> TeamMirror::Info() const {
    auto manifest = ReadManifest(m_folder);
    if (!manifest) return std::nullopt;
    MirrorInfo info = manifest->info;
    for (const auto& [path, entry] : manifest->symbols) info.symbols.emplace(path, entry.sha);
    return info;
}

MirrorChanges TeamMirror::Sync(PgConnection& connection, int64_t workspaceId, bool verifyFiles) {
    std::error_code ec;
    fs::create_directories(fs::path(m_folder).parent_path(), ec);
    FolderLock lock(m_folder + ".lock");
    fs::create_directories(m_folder, ec);
    if (!fs::is_directory(m_folder, ec))
        MirrorFailure("Cannot make the folder \"" + m_folder + "\" for the local copy");

    const PgParam id = PgParam::Text(std::to_string(workspaceId));
    struct Row {
        std::string path, file, sha, disk;
        int64_t size = 0;
        std::optional<LocalEntry> local;  // the copy's file when it is up to date
    };
    std::optional<std::string> templates, catalogue;
    std::map<std::string, std::string> templateFolders;  // encoded file name -> document
    std::set<std::string> folders;
    std::vector<Row> rows;
    std::map<std::string, std::string> contents;  // path -> bytes of the rows fetched
    MirrorChanges changes;

    // The manifest this object last read or wrote, while the file is still that one.
    const std::string manifestPath = m_folder + "/" + kManifest;
    std::shared_ptr<const Manifest> old;
    {
        struct stat st {};
        if (::lstat(manifestPath.c_str(), &st) == 0) {
            if (m_manifest && SameFile(*m_manifest, st)) {
                old = m_manifest;
            } else if (auto read = ReadManifest(m_folder)) {
                auto loaded = std::make_shared<Manifest>(std::move(*read));
                loaded->inode = st.st_ino;
                loaded->size = st.st_size;
                loaded->modified = st.st_mtim;
                old = loaded;
            }
        }
        m_manifest.reset();
    }
    const std::string symbolRoot = m_folder + "/Symbols";
    std::vector<Row*> needed;
    bool sinceCopy = false;  // the copy's revision is one the server's history reaches back to
    bool asCopy = false;     // the copy is at the server's revision
    std::set<std::string>
        listed;  // with sinceCopy: paths changed or removed since the copy's revision
    {
        PgTransaction snapshot(connection);
        connection.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY", {},
                        "Reading the workspace");
        PgResult ws = connection.Exec(
            "SELECT revision, template_catalogue, symbol_catalogue, history_from FROM "
            "symlib.workspaces WHERE id = $1",
            {id}, "Reading the workspace");
        if (ws.Rows() == 0)
            Raise(FailureNumber::PathNotFound, kTeamSource,
                  "The workspace is no longer on the team library server (" +
                      connection.Description() + ")");
        changes.revision = ws.Integer(0, 0);
        if (!ws.IsNull(0, 1)) templates = ws.Text(0, 1);
        if (!ws.IsNull(0, 2)) catalogue = ws.Text(0, 2);
        // Removals are recorded from history_from on: a copy at that revision
        // or later needs only the rows changed since its own revision.
        const int64_t historyFrom = ws.Integer(0, 3);
        sinceCopy = old && old->info.workspaceId == workspaceId &&
                    old->info.revision >= historyFrom && old->info.revision <= changes.revision;
        asCopy = sinceCopy && old->info.revision == changes.revision;

        PgResult tf = connection.Exec(
            "SELECT template_name, document FROM symlib.template_folders WHERE workspace_id = $1",
            {id}, "Reading the template folders");
        for (int r = 0; r < tf.Rows(); ++r) {
            const std::string file = EncodeTemplateName(tf.Text(r, 0)) + ".xml";
            if (file.size() > 255) {
                changes.refused.push_back("template \"" + tf.Text(r, 0).substr(0, 64) +
                                          "...\": the name is too long for a file name");
                continue;
            }
            templateFolders[file] = tf.Text(r, 1);
        }
        PgResult fr = connection.Exec("SELECT path FROM symlib.folders WHERE workspace_id = $1",
                                      {id}, "Reading the folders");
        for (int r = 0; r < fr.Rows(); ++r) {
            std::string reason;
            const std::string path = fr.Text(r, 0);
            if (SafeRelativePath(path, false, &reason))
                folders.insert(path);
            else
                changes.refused.push_back("folder \"" + path + "\": " + reason);
        }
        const std::string listing =
            "SELECT path, file_name, sha256, size::text FROM symlib.symbols WHERE workspace_id = "
            "$1";
        std::optional<PgResult> sr;
        if (!sinceCopy) {
            sr = connection.Exec(listing, {id}, "Reading the symbols", true);
        } else if (old->info.revision < changes.revision) {
            const PgParam since = PgParam::Text(std::to_string(old->info.revision));
            sr = connection.Exec(listing + " AND revision > $2", {id, since},
                                 "Reading the changed symbols", true);
            for (int r = 0; r < sr->Rows(); ++r) listed.insert(sr->Text(r, 0));
            PgResult gone = connection.Exec(
                "SELECT path FROM symlib.removed_symbols WHERE workspace_id = $1 AND revision > $2",
                {id, since}, "Reading the removed symbols");
            // A row present now outlives an older removal of its path.
            for (int r = 0; r < gone.Rows(); ++r) listed.insert(gone.Text(r, 0));
        }
        if (sinceCopy) {
            // The copy's own files stand for the rows unchanged since its
            // revision; those that no longer match on disk are fetched again.
            std::vector<const std::pair<const std::string, LocalEntry>*> kept;
            kept.reserve(old->symbols.size());
            for (const auto& item : old->symbols)
                if (!listed.count(item.first)) kept.push_back(&item);
            std::vector<char> intact(kept.size(), 1);
            if (verifyFiles)
                InThreads(kept.size(), [&](size_t i) {
                    const auto disk = SafeRelativePath(kept[i]->first, true, nullptr);
                    intact[i] = disk && StatMatches(symbolRoot + "/" + *disk, kept[i]->second);
                });
            for (size_t i = 0; i < kept.size(); ++i) {
                if (intact[i]) continue;
                const auto& [path, entry] = *kept[i];
                auto disk = SafeRelativePath(path, true, nullptr);
                if (!disk) continue;
                const auto slash = disk->rfind('/');
                rows.push_back(Row{path, disk->substr(slash == std::string::npos ? 0 : slash + 1),
                                   entry.sha, std::move(*disk), entry.size, std::nullopt});
            }
        }
        const int listedRows = sr ? sr->Rows() : 0;
        rows.reserve(rows.size() + static_cast<size_t>(listedRows));
        for (int r = 0; r < listedRows; ++r) {
            Row row{sr->Text(r, 0),    sr->Text(r, 1), Hex(sr->Text(r, 2)), {},
                    sr->Integer(r, 3), std::nullopt};
            std::string reason;
            auto disk = SafeRelativePath(row.path, true, &reason);
            if (!disk) {
                changes.refused.push_back("symbol \"" + row.path + "\": " + reason);
                continue;
            }
            const auto slash = disk->rfind('/');
            if (row.file != disk->substr(slash == std::string::npos ? 0 : slash + 1)) {
                changes.refused.push_back("symbol \"" + row.path + "\": its file name \"" +
                                          row.file + "\" is not the path's last part");
                continue;
            }
            if (row.size > static_cast<int64_t>(SymbolFile::kMaxFileBytes)) {
                changes.refused.push_back("symbol \"" + row.path +
                                          "\": " + std::to_string(row.size) +
                                          " bytes, larger than a symbol may be");
                continue;
            }
            row.disk = *disk;
            rows.push_back(std::move(row));
        }
        // The copy's entry for each row whose hash it has; the files behind
        // them are checked in a few threads, since an open checks them all.
        std::vector<const LocalEntry*> locals(rows.size(), nullptr);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!old) break;
            auto found = old->symbols.find(rows[i].path);
            if (found != old->symbols.end() && found->second.sha == rows[i].sha)
                locals[i] = &found->second;
        }
        if (verifyFiles)
            InThreads(rows.size(), [&](size_t i) {
                if (locals[i] && !StatMatches(symbolRoot + "/" + rows[i].disk, *locals[i]))
                    locals[i] = nullptr;
            });
        for (size_t i = 0; i < rows.size(); ++i) {
            if (locals[i])
                rows[i].local = *locals[i];
            else
                needed.push_back(&rows[i]);
        }
        if (needed.size() > 64) {
            PgResult all =
                connection.Exec("SELECT path, content FROM symlib.symbols WHERE workspace_id = $1",
                                {id}, "Reading the symbols", true);
            std::set<std::string> wanted;
            for (const Row* row : needed) wanted.insert(row->path);
            for (int r = 0; r < all.Rows(); ++r) {
                std::string path = all.Text(r, 0);
                if (wanted.count(path)) contents[path] = all.Text(r, 1);
            }
        } else {
            for (const Row* row : needed) {
                PgResult one = connection.ExecPrepared(
                    "mirror_symbol",
                    "SELECT content FROM symlib.symbols WHERE workspace_id = $1 AND path = $2",
                    {id, PgParam::Text(row->path)}, "Reading a symbol", true);
                if (one.Rows() == 1) contents[row->path] = one.Text(0, 0);
            }
        }
        snapshot.Commit();
    }

    // From here on the copy changes: it is not complete until the new
    // manifest is written.
    if (!old) fs::remove_all(symbolRoot, ec);
    // Files are about to change: the manifest stops marking a complete copy
    // (its last line is overwritten where it lies, which costs no new file).
    if (old && !needed.empty()) {
        const int fd =
            ::open((m_folder + "/" + kManifest).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 4) [[maybe_unused]]
            auto n = ::pwrite(fd, "...\n", 4, st.st_size - 4);
        if (fd >= 0) ::close(fd);
    }
    MakeFolders(m_folder, "Symbols");

    Manifest fresh;
    fresh.info.workspaceId = workspaceId;
    fresh.info.revision = changes.revision;
    fresh.folders = folders;
    if (!old || old->folders != folders) {
        changes.foldersChanged = true;
        for (const auto& folder : folders) MakeFolders(symbolRoot, DiskPath(folder));
    }

    // Every row is the copy's own file, as it was: the manifest's symbols stand.
    const bool keepSymbols = asCopy && needed.empty();
    std::unordered_set<std::string> present;
    if (!keepSymbols) {
        present.reserve(rows.size());
        for (const Row& row : rows) present.insert(row.path);
    }
    for (Row* row : needed) {
        auto content = contents.find(row->path);
        if (content == contents.end()) continue;  // gone since the listing
        if (Hex(Sha256(content->second)) != row->sha ||
            static_cast<int64_t>(content->second.size()) != row->size) {
            changes.refused.push_back("symbol \"" + row->path +
                                      "\": its content does not match its SHA-256 or size");
            present.erase(row->path);
            continue;
        }
        const auto slash = row->disk.rfind('/');
        if (slash != std::string::npos) MakeFolders(symbolRoot, row->disk.substr(0, slash));
        const std::string file = symbolRoot + "/" + row->disk;
        WriteAtomically(file, content->second);
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0)
            row->local = LocalEntry{row->sha, static_cast<int64_t>(st.st_size),
                                    static_cast<int64_t>(st.st_mtim.tv_sec),
                                    static_cast<int64_t>(st.st_mtim.tv_nsec)};
        const bool known = old && old->symbols.count(row->path);
        if (!known)
            changes.added.push_back(row->path);
        else if (old->symbols.at(row->path).sha != row->sha)
            changes.changed.push_back(row->path);
    }
    // Symbols of the copy that no row of the server names any more (or whose row was refused).
    std::set<std::string> candidates;  // with a copy at an older revision: the paths read
    if (sinceCopy && !keepSymbols) {
        fresh.symbols = old->symbols;
        candidates = listed;
        for (const Row& row : rows) candidates.insert(row.path);
        for (const auto& path : candidates) fresh.symbols.erase(path);
    }
    for (const Row& row : rows) {
        if (keepSymbols) break;
        if (!row.local || !present.count(row.path)) continue;
        fresh.symbols.emplace(row.path, *row.local);
    }
    auto removeSymbol = [&](const std::string& path) {
        if (fresh.symbols.count(path)) return;
        if (auto disk = SafeRelativePath(path, true, nullptr))
            ::unlink((symbolRoot + "/" + *disk).c_str());
        changes.removed.push_back(path);
    };
    if (old && !keepSymbols) {
        if (sinceCopy) {
            for (const auto& path : candidates)
                if (old->symbols.count(path)) removeSymbol(path);
        } else {
            for (const auto& [path, entry] : old->symbols) removeSymbol(path);
        }
    }
    if (old) {
        // Folders the server no longer has go once they are empty, deepest first.
        std::vector<std::string> gone;
        for (const auto& folder : old->folders)
            if (!folders.count(folder)) gone.push_back(folder);
        std::sort(gone.begin(), gone.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& folder : gone) {
            std::string reason;
            if (auto disk = SafeRelativePath(folder, false, &reason))
                ::rmdir((symbolRoot + "/" + *disk).c_str());
        }
    }

    auto syncDocument = [&](const std::string& path, const std::optional<std::string>& text) {
        const auto current = ReadSmallFile(path);
        if (current == text) return;
        changes.documentsChanged = true;
        if (text)
            WriteAtomically(path, *text);
        else
            ::unlink(path.c_str());
    };
    syncDocument(m_folder + "/templates.xml", templates);
    syncDocument(m_folder + "/symbols.xml", catalogue);
    MakeFolders(m_folder, "templates");
    for (const auto& [file, document] : templateFolders)
        syncDocument(m_folder + "/templates/" + file, document);
    for (const auto& entry : fs::directory_iterator(m_folder + "/templates", ec)) {
        const std::string file = entry.path().filename().string();
        if (!templateFolders.count(file)) {
            fs::remove(entry.path(), ec);
            changes.documentsChanged = true;
        }
    }

    const bool unchanged = old && needed.empty() && changes.removed.empty() &&
                           !changes.foldersChanged && !changes.documentsChanged &&
                           old->info.revision == changes.revision &&
                           old->info.workspaceId == workspaceId &&
                           (keepSymbols || old->symbols.size() == fresh.symbols.size());
    if (unchanged) {
        for (const auto& [path, e] : old->symbols)
            changes.symbols.emplace_hint(changes.symbols.end(), path, e.sha);
        m_manifest = old;
        return changes;
    }
    if (keepSymbols) fresh.symbols = old->symbols;
    fresh.info.syncedAt = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::string text;
    text.reserve(128 + fresh.symbols.size() * 120);
    text += std::string(kManifestHeader) + "\nworkspace " + std::to_string(workspaceId) +
            "\nrevision " + std::to_string(changes.revision) + "\nsynced " +
            std::to_string(fresh.info.syncedAt) + "\n";
    for (const auto& folder : fresh.folders) text += "F " + folder + "\n";
    for (const auto& [path, e] : fresh.symbols)
        text += "S " + e.sha + " " + std::to_string(e.size) + " " + std::to_string(e.mtimeSec) +
                " " + std::to_string(e.mtimeNsec) + " " + path + "\n";
    text += "end\n";
    WriteAtomically(manifestPath, text);
    for (const auto& [path, e] : fresh.symbols) changes.symbols.emplace(path, e.sha);
    struct stat st {};
    if (::lstat(manifestPath.c_str(), &st) == 0) {
        fresh.inode = st.st_ino;
        fresh.size = st.st_size;
        fresh.modified = st.st_mtim;
        m_manifest = std::make_shared<const Manifest>(std::move(fresh));
    }
    return changes;
}

}  // namespace symlib::team
