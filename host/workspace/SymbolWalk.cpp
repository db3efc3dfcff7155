#include "host/workspace/SymbolWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <utility>

namespace symlib {

bool SymbolFolderVisitor::KeepsFile(std::string_view) const { return true; }
void SymbolFolderVisitor::Again(const std::string&, const FileSystem::FolderId&,
                                const std::string&) {}
void SymbolFolderVisitor::Unlistable(const std::string&) {}

namespace {

using FileSystem::FolderId;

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
    size_t next = 0;
};

std::optional<FolderId> IdentityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

class Walk {
  public:
    Walk(const std::string& root, SymbolFolderVisitor& visitor)
        : m_root(root), m_visitor(visitor) {}
    ~Walk() {
        for (Frame& frame : m_stack)
            if (frame.fd >= 0) ::close(frame.fd);
    }

    bool Run() {
        Frame root;
        root.fd = ::open(m_root.c_str(), kFolderFlags);
        if (!Enter(root)) return true;
        if (!List(root)) return false;
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.next == top.subfolders.size()) {
                Leave();
                continue;
            }
            Frame child;
            child.name = std::move(top.subfolders[top.next++]);
            child.relative = top.relative.empty() ? child.name : top.relative + "\\" + child.name;
            child.fd = ::openat(top.fd, child.name.c_str(), kFolderFlags);
            if (!Enter(child)) continue;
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
    // Marks the opened folder visited; false (the descriptor closed, the
    // visitor told) when it cannot be opened or was walked already.
    bool Enter(Frame& frame) {
        const auto id = IdentityOf(frame.fd);
        if (!id) {
            if (frame.fd >= 0) ::close(frame.fd);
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
        ReadFolderEntries(frame.fd, [&](std::string_view name, EntryKind kind) {
            if (kind == EntryKind::Folder || (kind == EntryKind::File && m_visitor.KeepsFile(name)))
                entries.push_back({std::string(name), kind});
        });
        SortByName(entries);
        for (const FolderEntry& entry : entries)
            if (entry.kind == EntryKind::Folder && entry.name.find('\\') == std::string::npos)
                frame.subfolders.push_back(entry.name);
        m_stack.push_back(std::move(frame));
        Frame& top = m_stack.back();
        WalkedFolder folder{top.fd, top.relative, top.id, entries};
        return m_visitor.Folder(folder);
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
    SymbolFolderVisitor& m_visitor;
    std::vector<Frame> m_stack;
    std::unordered_map<FolderId, std::string, FileSystem::FolderIdHash> m_visited;
};

}  // namespace

bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor) {
    return Walk(root, visitor).Run();
}

}  // namespace symlib
