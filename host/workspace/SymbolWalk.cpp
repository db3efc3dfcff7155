#include "host/workspace/SymbolWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "RegistryStore.h"

namespace symlib {

bool SymbolFolderVisitor::KeepsFile(std::string_view) const { return true; }
void SymbolFolderVisitor::Again(const std::string&, const FileSystem::FolderId&,
                                const std::string&) {}
void SymbolFolderVisitor::Unlistable(const std::string&) {}
void SymbolFolderVisitor::Outside(const std::string&, const std::string&) {}

namespace {

using FileSystem::FolderId;

// Where the user allows walks through folder links outside the symbol
// root: a value of the panel's own settings key.
const char* const kSettingsKey =
    "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\"
    "Symbol Library";
const char* const kFollowValue = "Follow Outside Links";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Folders deeper than this give up their descriptor while a child is walked
// and take it back through the child's "..": a deep chain cannot run out of
// descriptors.
constexpr size_t kHeldDescriptors = 64;

// A folder on the walk's stack: the subfolders still to walk, and its own
// descriptor while one of them may still be opened from it.
struct Frame {
    int fd = -1;
    FolderId id;
    std::string name;      // its name in its parent ("" for the root)
    std::string relative;  // "\" separated below the root
    std::vector<std::string> subfolders;
    // Of subfolders: the listing named it a folder, not a link.
    std::vector<bool> plainSubfolders;
    size_t next = 0;
    int openError = 0;     // why it could not be opened
    bool outside = false;  // reached through a link outside the root (when allowed)
    bool plain = false;    // opened with O_NOFOLLOW: no link
};

// Whether path is folder or lies below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The system's own folders, which no symbol library lives in and whose
// links lead everywhere (/proc/PID/cwd of every process).
bool SystemFolder(const std::string& real) {
    return AtOrBelow(real, "/proc") || AtOrBelow(real, "/sys") || AtOrBelow(real, "/dev");
}

std::optional<std::string> RealPathByName(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

std::optional<FolderId> IdentityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

class Walk {
  public:
    Walk(const std::string& root, SymbolFolderVisitor& visitor, const WalkBounds& bounds,
         WalkFindings& findings)
        : m_root(root), m_visitor(visitor), m_bounds(bounds), m_findings(findings) {}
    ~Walk() {
        for (Frame& frame : m_stack)
            if (frame.fd >= 0) ::close(frame.fd);
    }

    bool Run() {
        Frame root;
        root.fd = ::open(m_root.c_str(), kFolderFlags);
        if (root.fd < 0) root.openError = errno;
        if (!Enter(root)) return true;
        m_realRoot = RealOf(root).value_or(m_root);
        if (!List(root)) return false;
        while (!m_stack.empty() && !m_findings.stoppedAtBound) {
            Frame& top = m_stack.back();
            if (top.next == top.subfolders.size()) {
                Leave();
                continue;
            }
            Frame child;
            const bool listedPlain = top.plainSubfolders[top.next];
            child.name = std::move(top.subfolders[top.next++]);
            child.relative = top.relative.empty() ? child.name : top.relative + "\\" + child.name;
            Open(top, child, listedPlain);
            if (!Admitted(top, child) || !Enter(child)) continue;
            // The parent is not needed again when this was its last subfolder;
            // deep down, it is reopened from the child when it is. The root
            // stays open: the way back down starts there when all else fails.
            if (m_stack.size() > 1 &&
                (top.next == top.subfolders.size() || m_stack.size() > kHeldDescriptors)) {
                ::close(top.fd);
                top.fd = -1;
            }
            if (!List(child)) return false;
        }
        return true;
    }

  private:
    // The real path of an open folder.
    std::optional<std::string> RealOf(const Frame& frame) const {
        if (auto real = RealPathOf(frame.fd)) return real;
        std::string disk = frame.relative;
        std::replace(disk.begin(), disk.end(), '\\', '/');
        return RealPathByName(disk.empty() ? m_root : m_root + "/" + disk);
    }

    // Opens the child of parent. One the listing named a folder is opened
    // without following a link, which it then cannot be; one that became
    // something else since, or was a link, is opened as it is now and
    // checked as a link.
    static void Open(const Frame& parent, Frame& child, bool listedPlain) {
        if (listedPlain) {
            child.fd = ::openat(parent.fd, child.name.c_str(), kFolderFlags | O_NOFOLLOW);
            child.plain = child.fd >= 0;
            if (child.plain) return;
        }
        child.fd = ::openat(parent.fd, child.name.c_str(), kFolderFlags);
        if (child.fd < 0) child.openError = errno;
    }

    // Whether the opened child of parent may be walked: not a link out of
    // the root (unless the bounds allow it), never a system folder. One that
    // may not is closed and noted.
    bool Admitted(const Frame& parent, Frame& child) {
        if (child.fd < 0) return true;
        if (!parent.outside) {
            if (child.plain) return true;
            struct stat st {};
            if (::fstatat(parent.fd, child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(st.st_mode))
                return true;
        }
        const std::optional<std::string> real = RealOf(child);
        if (!real) return true;
        const bool leaves = parent.outside || !AtOrBelow(*real, m_realRoot);
        if (!leaves) return true;
        if (m_bounds.followOutsideLinks && !SystemFolder(*real)) {
            child.outside = true;
            return true;
        }
        ::close(child.fd);
        child.fd = -1;
        if (m_findings.outsideLinks++ == 0) {
            m_findings.firstOutside = child.relative;
            m_findings.firstOutsideTarget = *real;
        }
        m_visitor.Outside(child.relative, *real);
        return false;
    }

    // Marks the opened folder visited; false (the descriptor closed, the
    // visitor told) when it cannot be opened or was walked already.
    bool Enter(Frame& frame) {
        const auto id = IdentityOf(frame.fd);
        if (!id) {
            if (frame.fd >= 0) ::close(frame.fd);
            if (frame.fd < 0 && OutOfDescriptors(frame.openError) &&
                m_findings.outOfDescriptors++ == 0)
                m_findings.firstOutOfDescriptors = frame.relative;
            m_visitor.Unlistable(frame.relative);
            return false;
        }
        frame.id = *id;
        auto [seen, added] = m_visited.try_emplace(*id, frame.relative);
        if (!added) {
            ::close(frame.fd);
            m_visitor.Again(frame.relative, *id, seen->second);
            return false;
        }
        return true;
    }

    // One listing of the folder, told to the visitor; the frame (its
    // subfolders kept for the walk) goes on the stack. False when stopped.
    bool List(Frame& frame) {
        std::vector<FolderEntry> entries;
        ReadFolderEntries(frame.fd, [&](std::string_view name, EntryKind kind, ListedAs listed) {
            if (kind == EntryKind::Folder || (kind == EntryKind::File && m_visitor.KeepsFile(name)))
                entries.push_back({std::string(name), kind, listed});
        });
        SortByName(entries);
        KeepWithinBound(entries);
        for (const FolderEntry& entry : entries)
            if (entry.kind == EntryKind::Folder && entry.name.find('\\') == std::string::npos) {
                frame.subfolders.push_back(entry.name);
                frame.plainSubfolders.push_back(entry.listed == ListedAs::Plain);
            }
        m_stack.push_back(std::move(frame));
        Frame& top = m_stack.back();
        WalkedFolder folder{top.fd, top.relative, top.id, entries};
        return m_visitor.Folder(folder);
    }

    // Cuts the listing at the walk's bound on entries; the walk stops after
    // this folder when it reached it.
    void KeepWithinBound(std::vector<FolderEntry>& entries) {
        const size_t room = m_bounds.mostEntries > m_listed ? m_bounds.mostEntries - m_listed : 0;
        if (entries.size() > room) {
            entries.resize(room);
            m_findings.stoppedAtBound = true;
            m_findings.bound = m_bounds.mostEntries;
        }
        m_listed += entries.size();
    }

    // Pops the top frame; gives its parent its descriptor back when the
    // parent has subfolders left and gave it up.
    void Leave() {
        Frame done = std::move(m_stack.back());
        m_stack.pop_back();
        if (!m_stack.empty()) {
            Frame& parent = m_stack.back();
            if (parent.fd < 0 && parent.next < parent.subfolders.size()) Reopen(parent, done.fd);
        }
        if (done.fd >= 0) ::close(done.fd);
    }

    // Through the child's "..", checked by identity (a child reached by a
    // link has another parent); failing that, name by name from the nearest
    // folder still open. A parent that cannot be found again keeps its
    // remaining subfolders unwalked, each told as unlistable.
    void Reopen(Frame& parent, int childFd) {
        if (childFd >= 0) {
            const int up = ::openat(childFd, "..", kFolderFlags);
            if (IdentityOf(up) == parent.id) {
                parent.fd = up;
                return;
            }
            if (up >= 0) ::close(up);
        }
        size_t open = m_stack.size() - 1;
        while (open > 0 && m_stack[open].fd < 0) --open;
        int fd = m_stack[open].fd >= 0 ? ::dup(m_stack[open].fd) : -1;
        for (size_t i = open + 1; fd >= 0 && i < m_stack.size(); ++i) {
            const int next = ::openat(fd, m_stack[i].name.c_str(), kFolderFlags);
            ::close(fd);
            fd = next;
        }
        if (IdentityOf(fd) == parent.id) {
            parent.fd = fd;
            return;
        }
        if (fd >= 0) ::close(fd);
        for (; parent.next < parent.subfolders.size(); ++parent.next) {
            const std::string& name = parent.subfolders[parent.next];
            m_visitor.Unlistable(parent.relative.empty() ? name : parent.relative + "\\" + name);
        }
    }

    const std::string& m_root;
    std::string m_realRoot;
    SymbolFolderVisitor& m_visitor;
    const WalkBounds& m_bounds;
    WalkFindings& m_findings;
    size_t m_listed = 0;  // entries listed so far
    std::vector<Frame> m_stack;
    std::unordered_map<FolderId, std::string, FileSystem::FolderIdHash> m_visited;
};

}  // namespace

WalkBounds WalkBounds::OfUserSettings() {
    WalkBounds bounds;
    char text[256] = {};
    uint32_t size = sizeof text - 1, type = 0;
    if (RegistryStore::GetValue(RegistryStore::RootCurrentUser, kSettingsKey, kFollowValue, &type,
                                reinterpret_cast<unsigned char*>(text),
                                &size) != RegistryStore::StatusSuccess ||
        type != RegistryStore::TypeSz)
        return bounds;
    std::string value(text, std::min<size_t>(size, sizeof text - 1));
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(std::string(" \t\0", 3));
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    bounds.followOutsideLinks = value == "TRUE";
    return bounds;
}

bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor,
                       const WalkBounds& bounds, WalkFindings* findings) {
    WalkFindings own;
    WalkFindings& found = findings ? *findings : own;
    found = WalkFindings();
    return Walk(root, visitor, bounds, found).Run();
}

bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor) {
    return WalkSymbolFolders(root, visitor, WalkBounds());
}

std::vector<std::string> DescribeFindings(const WalkFindings& findings, const std::string& root) {
    std::vector<std::string> texts;
    if (findings.outsideLinks) {
        std::string text = "The folder link \"" + findings.firstOutside + "\" below " + root +
                           " leads to " + findings.firstOutsideTarget +
                           ", outside the symbol folder; it is not walked and no symbol below it "
                           "is listed.";
        if (findings.outsideLinks > 1)
            (text += ' ') += std::to_string(findings.outsideLinks - 1) +
                             " more folder link(s) lead outside it too.";
        text +=
            " Folders in /proc, /sys and /dev are never walked; other links outside are "
            "walked when the registry value \"Follow Outside Links\" of the panel's "
            "settings is \"True\".";
        texts.push_back(std::move(text));
    }
    if (findings.stoppedAtBound)
        texts.push_back("The walk of " + root + " stopped after " + std::to_string(findings.bound) +
                        " entries (folders and symbol files); what lies beyond is not listed.");
    if (findings.outOfDescriptors)
        texts.push_back(std::to_string(findings.outOfDescriptors) + " folder(s) below " + root +
                        " could not be opened, the first \"" + findings.firstOutOfDescriptors +
                        "\": " + OutOfDescriptorsWords() + "; what lies below is not listed.");
    return texts;
}

}  // namespace symlib
