/*
 * Reads a folder's entries in blocks straight from the kernel, keeps those that are or lead to
 * folders, then checks search permission and sorts by name. The type in each entry spares a stat
 * for plain folders; only links and untyped entries are looked up.
 */
#include "SubfolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "FileSystem.h"

bool ListSubfolders(int fd, std::vector<SubfolderEntry>& entries) {
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // as a directory stream: a read error ends the listing
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // Advanced before the checks below, so that each continue moves on to the next record.
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || !FileSystem::IsAddressableName(name)) continue;
            LinkKind link = LinkKind::Plain;
            if (entry->d_type != DT_DIR) {
                if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
                struct stat st {};
                // Follows the link; one that leads nowhere fails here and is left out.
                if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
                link = entry->d_type == DT_LNK ? LinkKind::Link : LinkKind::Unknown;
            }
            entries.push_back({std::string(name), link});
        }
    }
    if (entries.empty()) return true;
    // Asks with the effective user and group, which the system also applies when opening files.
    if (::faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        entries.clear();
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const SubfolderEntry& a, const SubfolderEntry& b) {
        return FileSystem::CompareNames(a.name, b.name) < 0;
    });
    return true;
}
