#include "host/servers/folder/SymbolCatalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ErrorLog.h"
#include "Failure.h"
#include "host/servers/folder/ReadingPool.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/SymbolWalk.h"
#include "host/workspace/Text.h"

namespace symlib {
namespace {

// ---- What is known of one symbol file -------------------------------------------

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;  // -1: not known, never matches
    int64_t mtime = 0;  // nanoseconds
    int64_t ctime = 0;  // nanoseconds: also changes on an edit that keeps size and mtime

    static FileStamp Of(const struct stat& st) {
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                static_cast<int64_t>(st.st_size),
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    }
    bool Known() const { return size >= 0; }
    bool operator==(const FileStamp&) const = default;
};

struct CachedEntry;

struct SymbolEntry {
    std::string path;  // relative to the root, "\" separated
    FileStamp stamp;
    // The cache's result, taken whole (the fields below then stay empty).
    const CachedEntry* cached = nullptr;
    bool failed = false;
    std::string text;  // the Name, or the Error when failed
    int32_t kind = 0;
    std::string description;        // "" when failed or without one
    bool read = false;              // read from its file (not taken from the cache)
    bool outOfDescriptors = false;  // could not be opened for want of descriptors
};

// ---- Writing the catalogue text --------------------------------------------------

// Appends an integer in decimal. The buffer holds the longest 64-bit value
// with its sign, so the conversion always fits.
template <typename Number>
void AppendNumber(std::string& out, Number value) {
    static_assert(std::is_integral_v<Number> && sizeof(Number) <= 8);
    char digits[24];
    static_assert(std::numeric_limits<Number>::digits10 + 2 < sizeof digits);
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(end - digits));
}

// Escapes an attribute value as the document model writes it: &, < and " as
// entities, control characters as character references, the rest as is.
void AppendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    size_t plain = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 32 && c != '&' && c != '<' && c != '"') continue;
        out.append(value, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default: {
                const char reference[] = {'&', '#', static_cast<char>('0' + c / 10),
                                          static_cast<char>('0' + c % 10), ';'};
                out.append(reference, sizeof reference);
            }
        }
    }
    out.append(value, plain, value.size() - plain);
    out += '"';
}

// One file's result as the catalogue and the cache hold it.
struct SymbolResult {
    std::string_view path;
    bool failed = false;
    std::string_view text;  // the Name, or the Error when failed
    int32_t kind = 0;
    std::string_view description;
};

void AppendSymbol(std::string& out, const SymbolResult& entry) {
    out += "<Symbol";
    AppendAttribute(out, "Path", entry.path);
    const size_t slash = entry.path.rfind('\\');
    AppendAttribute(out, "File",
                    slash == std::string::npos ? entry.path : entry.path.substr(slash + 1));
    if (entry.failed) {
        AppendAttribute(out, "Error", entry.text);
    } else {
        AppendAttribute(out, "Name", entry.text);
        std::string kind;
        AppendNumber(kind, entry.kind);
        AppendAttribute(out, "BehaviourKind", kind);
        if (!entry.description.empty()) AppendAttribute(out, "Description", entry.description);
    }
    out += "/>";
}

// ---- The cache file ---------------------------------------------------------------
//
//   QX380SymbolLibrary symbol catalogue cache 2
//   root LEN:PATH
//   stamp NS
//   count N
//   N lines: LEN:PATH DEVICE INODE SIZE MTIME CTIME KIND FAILED LEN:TEXT LEN:DESCRIPTION
//   end
//
// Strings carry their length, so any byte may appear in them. A file that
// does not read to its end line exactly is not used, nor one of another
// version (version 1 kept no descriptions).

constexpr std::string_view kCacheMagic = "QX380SymbolLibrary symbol catalogue cache 2\n";

// One symbol file's result as the cache file holds it: views into its text.
struct CachedEntry {
    std::string_view path;
    FileStamp stamp;
    bool failed = false;
    int32_t kind = 0;
    std::string_view text;
    std::string_view description;
    // Its <Symbol .../> element in CacheContents::ready, formatted once as
    // the cache is read, so that a build that takes it appends bytes.
    size_t readyAt = 0;
    size_t readyLength = 0;

    SymbolResult Result() const { return {path, failed, text, kind, description}; }
};

struct CacheContents {
    int64_t stamp = 0;                 // when the build that wrote it began (ns, wall clock)
    std::string buffer;                // the file's text, which the entries view
    std::string ready;                 // the entries' catalogue elements, one after another
    std::vector<CachedEntry> entries;  // in the order of the walk that wrote them
    // The walk meets files in the order it wrote them, so the next entry is
    // tried first; a hash index is built only when that guess fails.
    size_t cursor = 0;
    std::unordered_map<std::string_view, size_t> index;

    const CachedEntry* Find(std::string_view path) {
        if (cursor < entries.size() && entries[cursor].path == path) return &entries[cursor++];
        if (index.empty())
            for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].path, i);
        auto found = index.find(path);
        if (found == index.end()) return nullptr;
        cursor = found->second + 1;
        return &entries[found->second];
    }
};

class CacheReader {
  public:
    explicit CacheReader(std::string_view text) : m_text(text) {}
    bool Literal(std::string_view expected) {
        if (m_text.substr(m_at, expected.size()) != expected) return false;
        m_at += expected.size();
        return true;
    }
    template <typename Number>
    bool Read(Number& value) {
        const char* begin = m_text.data() + m_at;
        const char* end = m_text.data() + m_text.size();
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || ptr == begin) return false;
        m_at += static_cast<size_t>(ptr - begin);
        return true;
    }
    bool String(std::string_view& value) {
        size_t length = 0;
        if (!Read(length) || !Literal(":") || length > m_text.size() - m_at) return false;
        value = m_text.substr(m_at, length);
        m_at += length;
        return true;
    }
    bool AtEnd() const { return m_at == m_text.size(); }

  private:
    std::string_view m_text;
    size_t m_at = 0;
};

void AppendString(std::string& out, std::string_view value) {
    AppendNumber(out, value.size());
    out += ':';
    out += value;
}

// Each cached entry's catalogue element, kept ready in the cache's own buffer.
void FormatEntries(CacheContents& cache) {
    cache.ready.reserve(cache.buffer.size() + cache.entries.size() * 64);
    for (CachedEntry& entry : cache.entries) {
        entry.readyAt = cache.ready.size();
        AppendSymbol(cache.ready, entry.Result());
        entry.readyLength = cache.ready.size() - entry.readyAt;
    }
}

// The cache in text (taken over), checked to its end line; none when any
// part of it is not as written.
std::optional<CacheContents> ParseCache(std::string&& text, const std::string& realRoot) {
    std::optional<CacheContents> cache(std::in_place);
    cache->buffer = std::move(text);
    CacheReader in(cache->buffer);
    std::string_view root;
    size_t count = 0;
    if (!in.Literal(kCacheMagic) || !in.Literal("root ") || !in.String(root) || root != realRoot ||
        !in.Literal("\nstamp ") || !in.Read(cache->stamp) || !in.Literal("\ncount ") ||
        !in.Read(count) || !in.Literal("\n"))
        return std::nullopt;
    cache->entries.reserve(std::min<size_t>(count, cache->buffer.size() / 16));
    for (size_t i = 0; i < count; ++i) {
        CachedEntry& entry = cache->entries.emplace_back();
        int failed = 0;
        if (!in.String(entry.path) || !in.Literal(" ") || !in.Read(entry.stamp.device) ||
            !in.Literal(" ") || !in.Read(entry.stamp.inode) || !in.Literal(" ") ||
            !in.Read(entry.stamp.size) || !in.Literal(" ") || !in.Read(entry.stamp.mtime) ||
            !in.Literal(" ") || !in.Read(entry.stamp.ctime) || !in.Literal(" ") ||
            !in.Read(entry.kind) || !in.Literal(" ") || !in.Read(failed) || failed < 0 ||
            failed > 1 || !in.Literal(" ") || !in.String(entry.text) || !in.Literal(" ") ||
            !in.String(entry.description) || !in.Literal("\n") || entry.stamp.size < 0)
            return std::nullopt;
        entry.failed = failed == 1;
    }
    if (!in.Literal("end\n") || !in.AtEnd()) return std::nullopt;
    FormatEntries(*cache);
    return cache;
}

SymbolResult ResultOf(const SymbolEntry& entry) {
    if (entry.cached) return entry.cached->Result();
    return {entry.path, entry.failed, entry.text, entry.kind, entry.description};
}

std::string SerialiseCache(const std::string& realRoot, int64_t stamp,
                           const std::deque<SymbolEntry>& entries) {
    std::string out(kCacheMagic);
    out.reserve(entries.size() * 120);
    out += "root ";
    AppendString(out, realRoot);
    out += "\nstamp " + std::to_string(stamp) + "\ncount ";
    size_t count = 0;
    for (const SymbolEntry& entry : entries) count += entry.stamp.Known();
    out += std::to_string(count) + "\n";
    for (const SymbolEntry& entry : entries) {
        if (!entry.stamp.Known()) continue;  // never seen as a file: read again next time
        const SymbolResult result = ResultOf(entry);
        AppendString(out, result.path);
        const FileStamp& s = entry.stamp;
        for (const uint64_t value : {s.device, s.inode}) {
            out += ' ';
            AppendNumber(out, value);
        }
        for (const int64_t value :
             {s.size, s.mtime, s.ctime, int64_t{result.kind}, int64_t{result.failed ? 1 : 0}}) {
            out += ' ';
            AppendNumber(out, value);
        }
        out += ' ';
        AppendString(out, result.text);
        out += ' ';
        AppendString(out, result.description);
        out += '\n';
    }
    out += "end\n";
    return out;
}

void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

// Written beside its final name and renamed over it, so that a reader sees
// the old file or the new one, never a part.
void WriteCache(const std::string& file, const std::string& text) {
    const size_t slash = file.rfind('/');
    MakeFolders(file.substr(0, slash));
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) done += static_cast<size_t>(put);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::optional<std::string> RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

std::string CacheFileOfRealPath(const std::string& realRoot) {
    const std::string folder = CatalogueCacheFolder();
    if (folder.empty()) return {};
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.cache",
                  static_cast<unsigned long long>(Fnv1a(realRoot)));
    return folder + "/" + name;
}

int64_t WallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A file changed within this long before the build began may change again
// within the same tick of the file system's clock without its times moving:
// its result is not trusted on the next build.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

// One record of the catalogue build in the error log; a log that fails
// does not fail the catalogue.
void LogCatalogueRecord(const std::string& text) {
    try {
        ErrorLogService::Log({"symlib.catalogue", text, "", 0, FailureNumber::PathFileAccessError,
                              "ListSymbols", 48, 0, 0});
    } catch (...) {
    }
}

// ---- The walk ---------------------------------------------------------------------------

bool EndsWithSym(std::string_view name) {
    if (name.size() < 4) return false;
    const char* tail = name.data() + name.size() - 4;
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return tail[0] == '.' && lower(tail[1]) == 's' && lower(tail[2]) == 'y' &&
           lower(tail[3]) == 'm';
}

bool IsCatalogued(std::string_view name) {
    return EndsWithSym(name) && name.find('\\') == std::string_view::npos;
}

// A walk that only counts the symbol files the reading walk will meet, so
// that the build's progress can tell files done of files in all. Asks
// progress (0 of 0) after each folder, so that counting can be stopped too.
class CatalogueCount : public SymbolFolderVisitor {
  public:
    explicit CatalogueCount(const CatalogueProgress& progress) : m_progress(progress) {}
    size_t Files() const { return m_files; }

  private:
    bool KeepsFile(std::string_view name) const override { return IsCatalogued(name); }
    bool Folder(WalkedFolder& folder) override {
        for (const FolderEntry& file : folder.entries) m_files += file.kind == EntryKind::File;
        return m_progress(0, 0);
    }

    const CatalogueProgress& m_progress;
    size_t m_files = 0;
};

// A folder's descriptor lent to the reading threads (a duplicate of the
// walk's, which closes it when it moves on), closed when its last piece is read.
struct LentFolder {
    int fd = -1;
    explicit LentFolder(int descriptor) : fd(descriptor) {}
    ~LentFolder() {
        if (fd >= 0) ::close(fd);
    }
    LentFolder(const LentFolder&) = delete;
    LentFolder& operator=(const LentFolder&) = delete;
};

// Symbol files of one or more folders, read (or taken from the cache) as
// one piece: on a reading thread through lent descriptors, or on the walk's
// thread through the walk's own.
struct FolderPiece {
    struct Span {
        std::shared_ptr<LentFolder> lent;  // none when read through the walk's descriptor
        int fd = -1;                       // the folder of the entries up to end
        size_t end = 0;
    };
    std::vector<Span> spans;
    std::vector<SymbolEntry*> entries;
    std::vector<std::string> names;          // of entries, in their folder
    std::vector<const CachedEntry*> cached;  // of entries; none when not cached
};

// Files read as one piece: progress is told, and a stop asked for, between
// pieces. A piece for the pool holds the descriptors of at most a few folders.
constexpr size_t kPieceFolders = 16;
constexpr size_t kPieceFiles = 256;

// The catalogue's walk: each folder's *.sym files read (or taken from the
// cache) in the order of the walk, on a few reading threads when asked.
class CatalogueBuild : public SymbolFolderVisitor {
  public:
    CatalogueBuild(const std::string& root, const CatalogueOptions& options)
        : m_root(root), m_options(options) {}

    std::optional<std::string> Run() {
        std::string realRoot;
        if (m_options.useCache) LoadCache(realRoot);
        m_started = WallClockNs();

        const WalkBounds bounds = m_options.bounds.value_or(WalkBounds::OfUserSettings());
        if (m_options.progress) {
            CatalogueCount count(m_options.progress);
            if (!WalkSymbolFolders(m_root, count, bounds)) return std::nullopt;
            m_total = count.Files();
        }
        if (m_options.readers > 0)
            m_pool = std::make_unique<ReadingPool>(m_options.readers, 2 * m_options.readers);
        WalkFindings findings;
        const bool walked = WalkSymbolFolders(m_root, *this, bounds, &findings);
        if (m_open && walked) HandOut();
        if (m_pool && !walked) m_pool->Stop();
        if (m_pool) m_pool->Finish();
        if (!walked) return std::nullopt;
        TallyReads();
        Record(findings);

        std::string out = CatalogueText();
        if (!m_cacheFile.empty()) {
            if (m_cache && m_reused != m_cache->entries.size()) m_changed = true;  // some are gone
            if (m_changed) WriteCache(m_cacheFile, SerialiseCache(realRoot, m_started, m_entries));
        }
        if (m_options.progress) m_options.progress(m_entries.size(), m_entries.size());
        return out;
    }

  private:
    std::string CatalogueText() const {
        std::string out = "<SymbolCatalogue";
        AppendAttribute(out, "Root", m_root);
        if (m_entries.empty()) {
            out += "/>";
            return out;
        }
        out += '>';
        out.reserve(out.size() + m_entries.size() * 128);
        for (const SymbolEntry& entry : m_entries) {
            if (entry.cached)
                out.append(m_cache->ready, entry.cached->readyAt, entry.cached->readyLength);
            else
                AppendSymbol(out, ResultOf(entry));
        }
        out += "</SymbolCatalogue>";
        return out;
    }

    // What the reads found, in the order of the walk whichever thread read them.
    void TallyReads() {
        for (const SymbolEntry& entry : m_entries) {
            m_changed = m_changed || entry.read;
            if (entry.outOfDescriptors && m_filesOutOfDescriptors++ == 0)
                m_firstFileOutOfDescriptors = entry.path;
        }
    }

    // What the walk and the reads left out, in words: to the caller, or to
    // the error log.
    void Record(const WalkFindings& findings) const {
        std::vector<std::string> texts = DescribeFindings(findings, m_root);
        if (m_filesOutOfDescriptors)
            texts.push_back(std::to_string(m_filesOutOfDescriptors) + " symbol file(s) below " +
                            m_root + " could not be opened, the first \"" +
                            m_firstFileOutOfDescriptors + "\": " + OutOfDescriptorsWords() +
                            "; they are listed with that error.");
        if (m_options.records) {
            m_options.records->insert(m_options.records->end(), texts.begin(), texts.end());
            return;
        }
        for (const std::string& text : texts) LogCatalogueRecord(text);
    }

    // The cache of the root's real path, when it has one and it reads whole.
    void LoadCache(std::string& realRoot) {
        if (auto real = RealPath(m_root)) {
            realRoot = std::move(*real);
            m_cacheFile = CacheFileOfRealPath(realRoot);
        }
        if (m_cacheFile.empty()) return;
        if (auto text = text::ReadFileBounded(m_cacheFile, std::numeric_limits<uint64_t>::max()))
            m_cache = ParseCache(std::move(*text), realRoot);
        m_changed = !m_cache;
    }

    bool KeepsFile(std::string_view name) const override { return IsCatalogued(name); }

    // Files done and files in all (a file added since the count raises it).
    // Files handed to the reading threads count as done: the pool holds only
    // a few pieces, and the last report comes when every file is read.
    bool Tell() const {
        return m_options.progress(m_entries.size(), std::max(m_total, m_entries.size()));
    }

    // One folder's symbol files, each with its cached result (looked up here,
    // in the walk's order), read or taken from the cache piece by piece: by
    // the pool when it runs, else at once. False when stopped.
    bool Folder(WalkedFolder& folder) override {
        const std::shared_ptr<LentFolder> lent = Lend(folder);
        FolderPiece here;
        for (FolderEntry& file : folder.entries) {
            if (file.kind != EntryKind::File) continue;
            if (lent && !m_open) m_open = std::make_shared<FolderPiece>();
            FolderPiece& piece = lent ? *m_open : here;
            Add(piece, lent, folder, std::move(file.name));
            if (piece.entries.size() < kPieceFiles) continue;
            if (lent) {
                HandOut();
            } else {
                ReadFiles(here);
                here = FolderPiece();
            }
            if (m_options.progress && !Tell()) return false;
        }
        if (!here.entries.empty()) ReadFiles(here);
        if (m_open && m_open->spans.size() >= kPieceFolders) HandOut();
        return !m_options.progress || Tell();
    }

    // A descriptor of the folder for the pool's threads, when the pool runs
    // and the folder holds a symbol file; none: its files are read here.
    std::shared_ptr<LentFolder> Lend(const WalkedFolder& folder) const {
        if (!m_pool || !m_pool->Running()) return nullptr;
        if (std::none_of(folder.entries.begin(), folder.entries.end(),
                         [](const FolderEntry& e) { return e.kind == EntryKind::File; }))
            return nullptr;
        const int fd = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
        return fd >= 0 ? std::make_shared<LentFolder>(fd) : nullptr;
    }

    // The entry of a file of the folder, added to the piece that reads it.
    void Add(FolderPiece& piece, const std::shared_ptr<LentFolder>& lent,
             const WalkedFolder& folder, std::string name) {
        SymbolEntry& entry = m_entries.emplace_back();
        entry.path = folder.relative.empty() ? name : folder.relative + "\\" + name;
        const int fd = lent ? lent->fd : folder.fd;
        if (piece.spans.empty() || piece.spans.back().fd != fd) piece.spans.push_back({lent, fd});
        piece.cached.push_back(Cached(entry.path));
        piece.entries.push_back(&entry);
        piece.names.push_back(std::move(name));
        piece.spans.back().end = piece.entries.size();
    }

    // The open piece, to the pool.
    void HandOut() {
        m_pool->Add([this, piece = std::move(m_open)] { ReadFiles(*piece); });
        m_open.reset();
    }

    // The cached result of the file at path, when the cache holds one.
    const CachedEntry* Cached(const std::string& path) {
        if (!m_cache) return nullptr;
        const CachedEntry* found = m_cache->Find(path);
        m_reused += found != nullptr;
        return found;
    }

    void ReadFiles(const FolderPiece& piece) {
        size_t i = 0;
        for (const FolderPiece::Span& span : piece.spans) {
            for (; i < span.end; ++i) {
                SymbolEntry& entry = *piece.entries[i];
                if (!FromCache(span.fd, piece.names[i].c_str(), piece.cached[i], entry))
                    ReadSymbol(span.fd, piece.names[i].c_str(), entry);
            }
        }
    }

    // Takes the cached result of an unchanged file: same identity, size and
    // times, seen by one fstatat, and not changed just before that result was taken.
    bool FromCache(int folder, const char* name, const CachedEntry* found,
                   SymbolEntry& entry) const {
        if (!found) return false;
        const CachedEntry& cached = *found;
        struct stat st {};
        if (::fstatat(folder, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
        const FileStamp stamp = FileStamp::Of(st);
        if (!(stamp == cached.stamp) ||
            std::max(stamp.mtime, stamp.ctime) >= m_cache->stamp - kRacyWindowNs)
            return false;
        entry.stamp = stamp;
        entry.cached = &cached;
        return true;
    }

    void ReadSymbol(int folder, const char* name, SymbolEntry& entry) const {
        entry.read = true;
        struct stat seen {};
        seen.st_size = -1;
        const std::string path = m_root + "/" + DiskPath(entry.path);
        try {
            SymbolFile::Header header = SymbolFile::ReadHeaderAt(folder, name, path, &seen);
            entry.text = std::move(header.name);
            entry.kind = header.behaviourKind;
            entry.description = std::move(header.description);
        } catch (...) {
            const FailureRecord failure = CaughtFailure();
            entry.failed = true;
            entry.text = failure.description;
            entry.outOfDescriptors = failure.number == kTooManyFilesFailure;
        }
        if (seen.st_size >= 0 && S_ISREG(seen.st_mode)) entry.stamp = FileStamp::Of(seen);
    }

    static std::string DiskPath(std::string relative) {
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return relative;
    }

    const std::string& m_root;
    const CatalogueOptions& m_options;
    std::string m_cacheFile;
    std::optional<CacheContents> m_cache;
    size_t m_reused = 0;  // cached paths met again
    bool m_changed = false;
    int64_t m_started = 0;
    // In the walk's order; a deque, so that the readers' entries stay where
    // they are while the walk adds more.
    std::deque<SymbolEntry> m_entries;
    // The symbol files the counting walk found (when progress is told).
    size_t m_total = 0;
    size_t m_filesOutOfDescriptors = 0;
    std::string m_firstFileOutOfDescriptors;
    std::shared_ptr<FolderPiece> m_open;  // the piece the pool gets next
    // Last, so that its threads are joined before the pieces they read go.
    std::unique_ptr<ReadingPool> m_pool;
};

}  // namespace

void LogCatalogueRecords(const std::vector<std::string>& records) {
    for (const std::string& text : records) LogCatalogueRecord(text);
}

std::string CatalogueCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.cache";
    } else {
        return {};
    }
    return base + "/QX380SymbolLibrary/catalogue";
}

std::string CatalogueCacheFile(const std::string& symbolRoot) {
    auto real = RealPath(symbolRoot);
    return real ? CacheFileOfRealPath(*real) : std::string();
}

std::optional<std::string> BuildSymbolCatalogue(const std::string& symbolRoot,
                                                const CatalogueOptions& options) {
    return CatalogueBuild(symbolRoot, options).Run();
}

}  // namespace symlib
