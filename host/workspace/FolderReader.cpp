/*
 * Lists folders by reading raw directory records from an open descriptor, and adds a few small
 * file-system helpers. One loop over getdents64 hands each entry to a callback; ListFolder runs it
 * on a folder it opens and closes itself, gathers the entries and sorts them by name. The helpers
 * stand apart from that: they make chains of private folders, recognise a shortage of descriptors
 * and find the path behind a descriptor. Nothing is kept between calls.
 */
#include "host/workspace/FolderReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace symlib {

namespace {

EntryKind KindOf(int folder, const dirent64& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return EntryKind::Folder;
        case DT_REG:
            return EntryKind::File;
        case DT_LNK:
        case DT_UNKNOWN: {
            // The listing tells nothing about where a link leads, and some file systems give no
            // type at all, so the system is asked, with flags 0 to follow links. A link to nothing
            // fails here and counts as Other.
            struct stat st {};
            if (::fstatat(folder, entry.d_name, &st, 0) != 0) return EntryKind::Other;
            return S_ISDIR(st.st_mode)   ? EntryKind::Folder
                   : S_ISREG(st.st_mode) ? EntryKind::File
                                         : EntryKind::Other;
        }
        default:
            return EntryKind::Other;
    }
}

}  // namespace

void ReadFolderEntries(int fd, const std::function<void(std::string_view, EntryKind)>& each) {
    ReadFolderEntries(fd,
                      [&](std::string_view name, EntryKind kind, ListedAs) { each(name, kind); });
}

void ReadFolderEntries(int fd,
                       const std::function<void(std::string_view, EntryKind, ListedAs)>& each) {
    // Straight from the folder's own descriptor: no second descriptor, no
    // directory stream to set up.
    alignas(8) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        // A signal can interrupt the call before anything is read, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // Records differ in length, so d_reclen leads to the next one. It is added before the
            // skip of "." and "..", or the loop would stay on that record.
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const bool plain = entry->d_type == DT_DIR || entry->d_type == DT_REG;
            each(name, KindOf(fd, *entry), plain ? ListedAs::Plain : ListedAs::Followed);
        }
    }
}

void SortByName(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<FolderEntry> entries;
    ReadFolderEntries(fd, [&](std::string_view name, EntryKind kind, ListedAs listed) {
        entries.push_back({std::string(name), kind, listed});
    });
    ::close(fd);
    SortByName(entries);
    return entries;
}

bool MakePrivateFolders(const std::string& folder, std::error_code& ec) {
    ec.clear();
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return true;
    // Starting at 1 skips a leading slash: "/a/b" gives the levels "/a" and then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        // EEXIST is accepted without asking what is there; the stat after the loop finds out
        // whether the last level is a folder.
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

std::string OutOfDescriptorsWords() {
    return "too many open files: the process may hold no more file descriptors (see ulimit -n)";
}

std::optional<std::string> RealPathOf(int fd) {
    if (fd < 0) return std::nullopt;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
        if (got < 0) return std::nullopt;
        // readlink cuts a long path silently, so an answer that fills the buffer may be
        // incomplete: 256 bytes in a buffer of 256 means another try with 512.
        if (static_cast<size_t>(got) < target.size()) {
            target.resize(static_cast<size_t>(got));
            break;
        }
        target.resize(target.size() * 2);
    }
    // A folder removed meanwhile, or one of another mount namespace.
    if (target.empty() || target[0] != '/') return std::nullopt;
    return target;
}

}  // namespace symlib
