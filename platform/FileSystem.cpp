#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "Failure.h"

namespace FileSystem {

std::string ToDiskPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

int CompareNames(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Equal but for letter case: the unfolded bytes decide (memcmp order).
    const int tie = a.compare(b);
    return tie < 0 ? -1 : (tie > 0 ? 1 : 0);
}

bool IsAddressableName(std::string_view name) { return name.find('\\') == std::string_view::npos; }

bool StaysInside(std::string_view relative) {
    if (!relative.empty() && (relative[0] == '\\' || relative[0] == '/')) return false;
    int64_t depth = 0;
    size_t begin = 0;
    while (begin <= relative.size()) {
        size_t end = relative.find_first_of("\\/", begin);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(begin, end - begin);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        begin = end + 1;
    }
    return true;
}

namespace {
char Fold(char c, bool ignoreCase) {
    if (ignoreCase && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}
}  // namespace

bool WildcardMatch(std::string_view text, std::string_view pattern, bool ignoreCase) {
    // Iterative match with one backtrack point: linear in practice, no recursion.
    size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p], ignoreCase) ==
                                                                   Fold(text[t], ignoreCase))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// A descriptor closed with its holder.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// A path as a folder descriptor and a rest short enough for one system
// call: the descriptor is AT_FDCWD for paths the system takes whole.
struct AtPath {
    UniqueFd base;
    std::string rest;
    int Dir() const { return base.Get() >= 0 ? base.Get() : AT_FDCWD; }
};

// Longest piece of a path handed to one call (the system's limit counts the NUL).
constexpr size_t kLongestPiece = PATH_MAX - 1;

// Reaches the folder that holds the last piece of a long path by opening
// its leading pieces one after the other, each relative to the one before;
// the kernel resolves every piece exactly as it would the whole path.
// Empty (errno set) when a leading piece cannot be opened or a single name
// is too long.
std::optional<AtPath> Resolve(const std::string& disk) {
    AtPath at;
    size_t pos = 0;
    while (disk.size() - pos > kLongestPiece) {
        const size_t cut = disk.rfind('/', pos + kLongestPiece - 1);
        if (cut == std::string::npos || cut < pos) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        // The piece keeps its closing "/", so that a link at its end is followed.
        const std::string piece = disk.substr(pos, cut + 1 - pos);
        const int fd = ::openat(at.Dir(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        at.base.Reset(fd);
        pos = cut + 1;
        // A doubled separator must not make the next piece absolute.
        while (pos < disk.size() && disk[pos] == '/') ++pos;
    }
    at.rest = pos < disk.size() ? disk.substr(pos) : std::string(".");
    return at;
}

// The disk form of a path; empty when it holds a NUL, which would cut it
// short at the system call.
std::optional<std::string> DiskPathOf(std::string_view path) {
    std::string disk = ToDiskPath(path);
    if (disk.find('\0') != std::string::npos) return std::nullopt;
    return disk;
}

bool StatPath(std::string_view path, struct stat& st, bool* writable = nullptr) {
    const std::optional<std::string> disk = DiskPathOf(path);
    if (!disk || disk->empty()) return false;
    const std::optional<AtPath> at = Resolve(*disk);
    if (!at || ::fstatat(at->Dir(), at->rest.c_str(), &st, 0) != 0) return false;
    if (writable) *writable = ::faccessat(at->Dir(), at->rest.c_str(), W_OK, 0) == 0;
    return true;
}

// Opens a folder for reading; -1 (errno set) when it cannot be.
int OpenFolderPath(const std::string& disk) {
    const std::optional<AtPath> at = Resolve(disk);
    if (!at) return -1;
    return ::openat(at->Dir(), at->rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderId IdentityOfStat(const struct stat& st) {
    return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Whether a directory entry is a folder or a plain file; uses the type the
// listing gives and stats (beside the open folder, links followed) only
// where it gives none or for a link, which may lead to either.
bool EntryIs(int folderFd, const dirent64* entry, unsigned char type) {
    if (entry->d_type == type) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, 0) != 0) return false;
    return type == DT_DIR ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// 16 bytes of a name from offset on, ASCII letters folded to upper case,
// as two numbers that compare as the bytes do; a name that ends sooner is
// padded with 0, which sorts before every byte a name can hold. So two
// names that agree (folded) before offset are ordered by CompareNames as
// their heads are, where these differ.
struct NameHead {
    uint64_t high = 0;
    uint64_t low = 0;
    uint32_t index = 0;
    bool operator==(const NameHead& o) const { return high == o.high && low == o.low; }
    bool operator<(const NameHead& o) const { return high != o.high ? high < o.high : low < o.low; }
    // Whether the head is filled to its last byte: the names go on past it.
    bool Full() const { return (low & 0xff) != 0; }
};

NameHead HeadOf(std::string_view name, size_t offset, uint32_t index) {
    NameHead head;
    head.index = index;
    const size_t end = std::min(name.size(), offset + 16);
    for (size_t i = offset; i < end; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        const size_t at = i - offset;
        uint64_t& word = at < 8 ? head.high : head.low;
        word |= uint64_t{c} << (8 * (7 - at % 8));
    }
    return head;
}

// Sorts names by CompareNames, 16 folded bytes at a time: all names by
// their first 16, then each run that agrees there by the next 16, and so
// on, so that names sharing a long start cost integer compares rather
// than walks over both names. A run whose names end within their heads is
// equal but for letter case, and CompareNames itself orders it.
void SortNames(std::vector<std::string>& names) {
    if (names.size() < 2) return;
    std::vector<NameHead> heads;
    heads.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        heads.push_back(HeadOf(names[i], 0, static_cast<uint32_t>(i)));
    struct Run {
        size_t begin, end, offset;
    };
    std::vector<Run> runs{{0, heads.size(), 0}};
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        const auto first = heads.begin() + static_cast<ptrdiff_t>(run.begin);
        const auto last = heads.begin() + static_cast<ptrdiff_t>(run.end);
        if (run.offset > 0)
            for (auto it = first; it != last; ++it)
                *it = HeadOf(names[it->index], run.offset, it->index);
        std::sort(first, last);
        for (auto tie = first; tie != last;) {
            auto next =
                std::find_if(tie + 1, last, [&](const NameHead& h) { return !(h == *tie); });
            if (next - tie > 1) {
                if (tie->Full())
                    runs.push_back({static_cast<size_t>(tie - heads.begin()),
                                    static_cast<size_t>(next - heads.begin()), run.offset + 16});
                else
                    std::sort(tie, next, [&names](const NameHead& a, const NameHead& b) {
                        return CompareNames(names[a.index], names[b.index]) < 0;
                    });
            }
            tie = next;
        }
    }
    // Moved out in order into a new vector: its writes go one after the
    // other, where moving the names cycle by cycle in place scatters them.
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const NameHead& head : heads) sorted.push_back(std::move(names[head.index]));
    names.swap(sorted);
}

// The addressable names of a folder's entries of one type (DT_DIR or
// DT_REG) that pass keep, sorted. The folder is read straight from its
// descriptor (no second descriptor, no directory stream and its buffer to
// set up); one read before is rewound first (rewind). False when it cannot
// be read.
template <typename Keep>
bool ListEntries(int folderFd, bool rewind, unsigned char type, Keep keep,
                 std::vector<std::string>& names) {
    // A folder without search permission is not listed, as a second
    // descriptor opened from it could not be.
    if (::faccessat(folderFd, ".", X_OK, AT_EACCESS) != 0) return false;
    if (rewind && ::lseek(folderFd, 0, SEEK_SET) < 0) return false;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(folderFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // As a directory stream would: a read error ends the listing.
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            // This file system has no hidden or system attribute: only the "."
            // and ".." entries are left out, and names no panel path can address.
            if (IsDotEntry(name) || !IsAddressableName(name) || !keep(name)) continue;
            if (EntryIs(folderFd, entry, type)) names.emplace_back(name);
        }
    }
    // Positions are held in 32 bits; a folder of more entries sorts name by name.
    if (names.size() < UINT32_MAX)
        SortNames(names);
    else
        std::sort(names.begin(), names.end(), FileNameLess());
    return true;
}

// Matches a name against a lookup's name pattern without regard to case.
// A pattern of one "*" and a literal tail ("*.sym") is matched by its tail.
class NameMatcher {
  public:
    explicit NameMatcher(std::string pattern) : m_pattern(std::move(pattern)) {
        if (!m_pattern.empty() && m_pattern[0] == '*' &&
            m_pattern.find_first_of("*?", 1) == std::string::npos) {
            std::string tail = m_pattern.substr(1);
            for (char& c : tail)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            m_tail = std::move(tail);
        }
    }
    bool operator()(std::string_view name) const {
        if (!m_tail) return WildcardMatch(name, m_pattern, true);
        if (name.size() < m_tail->size()) return false;
        const char* end = name.data() + name.size() - m_tail->size();
        for (size_t i = 0; i < m_tail->size(); ++i) {
            char c = end[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != (*m_tail)[i]) return false;
        }
        return true;
    }

  private:
    std::string m_pattern;
    std::optional<std::string> m_tail;
};

}  // namespace

int OpenPath(std::string_view path, int flags, unsigned mode) {
    const std::optional<std::string> disk = DiskPathOf(path);
    if (!disk || disk->empty()) {
        errno = ENOENT;
        return -1;
    }
    const std::optional<AtPath> at = Resolve(*disk);
    if (!at) return -1;
    return ::openat(at->Dir(), at->rest.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

int32_t GetAttributes(std::string_view path) {
    struct stat st {};
    bool writable = false;
    if (!StatPath(path, st, &writable)) RaiseRuntime(FailureNumber::FileNotFound);
    int32_t attributes = AttributeNormal;
    if (S_ISDIR(st.st_mode)) attributes |= AttributeDirectory;
    if (!writable) attributes |= AttributeReadOnly;
    return attributes;
}

std::optional<FolderId> IdentityOf(std::string_view folder) {
    struct stat st {};
    if (!StatPath(folder, st)) return std::nullopt;
    return IdentityOfStat(st);
}

Folder::~Folder() { Close(); }

Folder::Folder(Folder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_read(std::exchange(other.m_read, false)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_read = std::exchange(other.m_read, false);
    }
    return *this;
}

void Folder::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_read = false;
}

Folder Folder::Open(std::string_view path) {
    const std::optional<std::string> disk = DiskPathOf(path);
    if (!disk || disk->empty()) RaiseRuntime(FailureNumber::PathNotFound);
    const int fd = OpenFolderPath(*disk);
    if (fd < 0) RaiseRuntime(FailureNumber::PathNotFound);
    return Folder(fd);
}

Folder Folder::OpenSub(std::string_view name) const { return OpenSubWith(name, 0); }

Folder Folder::OpenPlainSub(std::string_view name) const { return OpenSubWith(name, O_NOFOLLOW); }

Folder Folder::OpenSubWith(std::string_view name, int flags) const {
    if (m_fd < 0 || name.empty() || IsDotEntry(name) || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        RaiseRuntime(FailureNumber::PathNotFound);
    // Names are short: the NUL-ended copy stays on the stack as a rule.
    char shortName[256];
    std::string longName;
    const char* text = shortName;
    if (name.size() < sizeof shortName) {
        name.copy(shortName, name.size());
        shortName[name.size()] = '\0';
    } else {
        longName = std::string(name);
        text = longName.c_str();
    }
    const int fd = ::openat(m_fd, text, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) RaiseRuntime(FailureNumber::PathNotFound);
    return Folder(fd);
}

std::optional<FolderId> Folder::Identity() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return std::nullopt;
    return IdentityOfStat(st);
}

std::vector<std::string> Folder::SubFolders() const {
    std::vector<std::string> names;
    if (m_fd < 0 || !ListEntries(
                        m_fd, std::exchange(m_read, true), DT_DIR,
                        [](std::string_view) { return true; }, names))
        RaiseRuntime(FailureNumber::PathNotFound);
    return names;
}

std::vector<std::string> Folder::Files(std::string_view namePattern) const {
    std::vector<std::string> names;
    if (m_fd < 0 || !ListEntries(m_fd, std::exchange(m_read, true), DT_REG,
                                 NameMatcher(std::string(namePattern)), names))
        RaiseRuntime(FailureNumber::PathFileAccessError);
    return names;
}

std::vector<std::string> SubFolders(std::string_view folder, std::optional<FolderId>* identity) {
    if (identity) identity->reset();
    Folder open = Folder::Open(folder);
    // The open folder's own identity: no second look-up of the path.
    if (identity) *identity = open.Identity();
    return open.SubFolders();
}

struct FileFinder::State {
    // The matching names, sorted, and the next one to hand out.
    std::vector<std::string> names;
    size_t next = 0;
};

FileFinder::FileFinder() : m_state(std::make_unique<State>()) {}
FileFinder::~FileFinder() = default;

std::string FileFinder::First(std::string_view pattern) {
    m_state = std::make_unique<State>();
    const std::optional<std::string> disk = DiskPathOf(pattern);
    if (!disk) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    const size_t slash = disk->rfind('/');
    std::string folder;
    std::string namePattern;
    if (slash == std::string::npos) {
        folder = ".";
        namePattern = *disk;
    } else {
        folder = slash == 0 ? std::string("/") : disk->substr(0, slash);
        namePattern = disk->substr(slash + 1);
    }
    if (namePattern.empty()) return "";
    UniqueFd dir(OpenFolderPath(folder));
    if (dir.Get() < 0) {
        // A folder that is not there holds no match; one that cannot be read is a failure.
        if (errno != ENOENT && errno != ENOTDIR) RaiseRuntime(FailureNumber::PathFileAccessError);
        return "";
    }
    // The whole folder is read at once, so that the names can come sorted.
    if (!ListEntries(dir.Get(), false, DT_REG, NameMatcher(std::move(namePattern)), m_state->names))
        RaiseRuntime(FailureNumber::PathFileAccessError);
    return Next();
}

size_t FileFinder::Remaining() const { return m_state->names.size() - m_state->next; }

std::string FileFinder::Next() {
    if (m_state->next >= m_state->names.size()) {
        m_state->names.clear();
        m_state->next = 0;
        return "";
    }
    return std::move(m_state->names[m_state->next++]);
}

}  // namespace FileSystem
