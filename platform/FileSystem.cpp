#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || Fold(pattern[p], ignoreCase) == Fold(text[t], ignoreCase))) {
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

int32_t GetAttributes(std::string_view path) {
    std::string disk = ToDiskPath(path);
    struct stat st {};
    // A NUL inside the text would cut the path short at the system call.
    if (disk.empty() || disk.find('\0') != std::string::npos || ::stat(disk.c_str(), &st) != 0)
        RaiseRuntime(FailureNumber::FileNotFound);
    int32_t attributes = AttributeNormal;
    if (S_ISDIR(st.st_mode)) attributes |= AttributeDirectory;
    if (::access(disk.c_str(), W_OK) != 0) attributes |= AttributeReadOnly;
    return attributes;
}

namespace {
// Whether a directory entry is a folder; uses the type the listing gives and
// stats (beside the open folder, links followed) only where it gives none or
// for a link, which may lead to a folder.
bool EntryIsFolder(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool EntryIsPlainFile(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};
}  // namespace

std::vector<std::string> SubFolders(std::string_view folder, std::optional<FolderId>* identity) {
    if (identity) identity->reset();
    std::string disk = ToDiskPath(folder);
    if (disk.find('\0') != std::string::npos) RaiseRuntime(FailureNumber::PathNotFound);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(disk.c_str()));
    if (!dir) RaiseRuntime(FailureNumber::PathNotFound);
    // The open folder's own identity: no second look-up of the path.
    struct stat st {};
    if (identity && ::fstat(::dirfd(dir.get()), &st) == 0)
        *identity = FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (IsDotEntry(name) || !IsAddressableName(name)) continue;
        if (EntryIsFolder(dir.get(), entry)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end(), FileNameLess());
    return names;
}

std::optional<FolderId> IdentityOf(std::string_view folder) {
    struct stat st {};
    std::string disk = ToDiskPath(folder);
    if (disk.find('\0') != std::string::npos || ::stat(disk.c_str(), &st) != 0) return std::nullopt;
    return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

struct FileFinder::State {
    // The matching names, sorted, and the next one to hand out.
    std::vector<std::string> names;
    size_t next = 0;
    std::string folder;
    std::string namePattern;
    // For a pattern of one "*" and a literal tail ("*.sym"): that tail, in
    // lower case; a name matches when it ends with it, letter case aside.
    std::optional<std::string> tail;

    bool Matches(std::string_view name) const {
        if (!tail) return WildcardMatch(name, namePattern, true);
        if (name.size() < tail->size()) return false;
        const char* end = name.data() + name.size() - tail->size();
        for (size_t i = 0; i < tail->size(); ++i) {
            char c = end[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != (*tail)[i]) return false;
        }
        return true;
    }
};

FileFinder::FileFinder() : m_state(std::make_unique<State>()) {}
FileFinder::~FileFinder() = default;

std::string FileFinder::First(std::string_view pattern) {
    m_state = std::make_unique<State>();
    std::string disk = ToDiskPath(pattern);
    if (disk.find('\0') != std::string::npos) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    size_t slash = disk.rfind('/');
    if (slash == std::string::npos) {
        m_state->folder = ".";
        m_state->namePattern = disk;
    } else {
        m_state->folder = slash == 0 ? "/" : disk.substr(0, slash);
        m_state->namePattern = disk.substr(slash + 1);
    }
    if (m_state->namePattern.empty()) return "";
    const std::string& namePattern = m_state->namePattern;
    if (namePattern[0] == '*' && namePattern.find_first_of("*?", 1) == std::string::npos) {
        std::string tail = namePattern.substr(1);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        m_state->tail = std::move(tail);
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(m_state->folder.c_str()));
    if (!dir) {
        // A folder that is not there holds no match; one that cannot be read is a failure.
        if (errno != ENOENT && errno != ENOTDIR) RaiseRuntime(FailureNumber::PathFileAccessError);
        return "";
    }
    // The whole folder is read at once, so that the names can come sorted.
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // This file system has no hidden or system attribute: only folders
        // (and the "." and ".." entries) are left out, and names no panel
        // path can address.
        if (IsDotEntry(name) || !IsAddressableName(name)) continue;
        if (!m_state->Matches(name)) continue;
        if (!EntryIsPlainFile(dir.get(), entry)) continue;
        m_state->names.emplace_back(name);
    }
    std::sort(m_state->names.begin(), m_state->names.end(), FileNameLess());
    return Next();
}

std::string FileFinder::Next() {
    if (m_state->next >= m_state->names.size()) {
        m_state->names.clear();
        m_state->next = 0;
        return "";
    }
    return std::move(m_state->names[m_state->next++]);
}

}  // namespace FileSystem
