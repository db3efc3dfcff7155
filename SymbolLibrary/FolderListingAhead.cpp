/*
 * Helper threads list folders depth first and the walk collects the results; both meet in a tree
 * of nodes whose atomic state decides who owns each one. A thread moves a node from kDue to
 * kListing, then to kListed or kFailed; the walk moves an untouched node to kKept, which bars the
 * threads from it. The walk calls Take or TakeLeaf for a folder, Feed when it had to list one
 * itself, and Below for the subfolders. Folders to list wait in m_due under m_lock, and nodes live
 * as long as the object, so a Place outlasts Stop.
 */
#include "FolderListingAhead.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <utility>

std::atomic<size_t> FolderListingAhead::s_threads{FolderListingAhead::kThreads};

void FolderListingAhead::SetThreads(size_t threads) { s_threads = threads; }

size_t FolderListingAhead::Threads() { return s_threads; }

FolderListingAhead::Version FolderListingAhead::Version::Of(const struct stat& st) {
    Version version;
    version.device = static_cast<uint64_t>(st.st_dev);
    version.inode = static_cast<uint64_t>(st.st_ino);
    version.links = static_cast<uint64_t>(st.st_nlink);
    version.mode = static_cast<uint32_t>(st.st_mode);
    version.user = static_cast<uint32_t>(st.st_uid);
    version.group = static_cast<uint32_t>(st.st_gid);
    version.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    version.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    version.changed = static_cast<int64_t>(st.st_ctim.tv_sec);
    version.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return version;
}

FolderListingAhead::FolderListingAhead(int fd, const std::vector<SubfolderEntry>& entries,
                                       size_t mostListings, size_t threads)
    : m_mostListings(mostListings) {
    if (threads == 0 || mostListings == 0) return;
    // Threads open folders relative to this duplicate, so the caller may close its own descriptor
    // while they run.
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) return;
    try {
        m_first = std::make_unique<Node>();
        m_first->state = kKept;
        MakeBelow(*m_first, entries, m_fed, m_due);
        // Each thread appends nodes to its own deque without a lock; a deque keeps its elements in
        // place as it grows, so the pointers in below and m_due stay valid.
        for (size_t i = 0; i < threads; ++i) m_made.emplace_back();
    } catch (...) {
        m_due.clear();
    }
    if (m_due.empty()) {
        Stop();
        return;
    }
    for (size_t i = 0; i < threads; ++i) {
        try {
            Nodes& made = m_made[i];
            // A started thread runs while m_threads still grows, so Serve must not read m_threads.
            m_threads.emplace_back([this, &made] { Serve(made); });
        } catch (...) {
            break;  // fewer threads; none at all leaves every folder to the walk
        }
    }
    if (m_threads.empty()) Stop();
}

FolderListingAhead::~FolderListingAhead() { Stop(); }

void FolderListingAhead::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under m_lock, so that a thread about to wait on m_work either sees it or gets the
        // notify.
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    m_due.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

FolderListingAhead::Place FolderListingAhead::Below(Place parent, size_t index) const {
    if (!parent || index >= parent->below.size()) return nullptr;
    return parent->below[index];
}

bool FolderListingAhead::Take(Place place, const struct stat& opened, bool& listed,
                              std::vector<SubfolderEntry>& entries) {
    if (!place || !Running()) return false;
    // A failed exchange stores the state it found here, so the loop below starts from the current
    // one.
    int state = kDue;
    // One nobody has started is the walk's own.
    if (place->state.compare_exchange_strong(state, kKept, std::memory_order_acquire)) return false;
    while (state == kListing) {
        place->state.wait(kListing, std::memory_order_acquire);
        state = place->state.load(std::memory_order_acquire);
    }
    if (state != kListed || !(place->version == Version::Of(opened))) {
        // Listed again by the walk, whose own listing gives the places below.
        place->below.clear();
        return false;
    }
    listed = place->listed;
    entries = std::move(place->entries);
    // The entries have been moved out, so a later call must not find kListed again.
    place->state.store(kKept, std::memory_order_relaxed);
    return true;
}

bool FolderListingAhead::TakeLeaf(Place place, int parent, const std::string& name) {
    if (!place || !Running()) return false;
    int state = place->state.load(std::memory_order_acquire);
    while (state == kListing) {
        place->state.wait(kListing, std::memory_order_acquire);
        state = place->state.load(std::memory_order_acquire);
    }
    if (state != kListed || (place->listed && !place->entries.empty())) return false;
    struct stat st {};
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           place->version == Version::Of(st);
}

void FolderListingAhead::Feed(Place place, const std::vector<SubfolderEntry>& entries) noexcept {
    if (!place || !Running()) return;
    try {
        std::vector<Node*> due;
        MakeBelow(*place, entries, m_fed, due);
        Share(due);
    } catch (...) {
        place->below.clear();
    }
}

void FolderListingAhead::Settle() {
    std::unique_lock<std::mutex> hold(m_lock);
    // Idle threads alone are not enough: a notified thread still counts as idle until it wakes,
    // while its folder is in m_due.
    m_idle.wait(hold, [&] {
        return m_threads.empty() || (m_idleThreads == m_threads.size() &&
                                     (m_due.empty() || m_started.load() >= m_mostListings));
    });
}

// Works from the last entry to the first, so that the back of due is the first subfolder: entries
// a, b, c give due c, b, a. Each entry has a slot in below, null when skipped, so the indexes
// match the walk's. With a PATH_MAX of 4096, a path of 4090 bytes takes a name of 4 but not one of
// 5. An exception leaves below and due half filled, for the caller to clear.
void FolderListingAhead::MakeBelow(Node& node, const std::vector<SubfolderEntry>& entries,
                                   Nodes& made, std::vector<Node*>& due) {
    node.below.assign(entries.size(), nullptr);
    for (size_t i = entries.size(); i-- > 0;) {
        const SubfolderEntry& entry = entries[i];
        if (entry.link != LinkKind::Plain) continue;
        // A path the system would refuse as too long is left to the walk,
        // which goes down folder by folder.
        if (node.path.size() + 1 + entry.name.size() >= PATH_MAX) continue;
        Node& child = made.emplace_back();
        child.path.reserve(node.path.size() + 1 + entry.name.size());
        if (!node.path.empty()) {
            child.path += node.path;
            child.path += '/';
        }
        child.path += entry.name;
        node.below[i] = &child;
        due.push_back(&child);
    }
}

void FolderListingAhead::Share(std::vector<Node*>& due) {
    if (due.empty()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
        m_due.insert(m_due.end(), due.begin(), due.end());
        // Busy threads look at m_due under the lock before they wait, so only idle ones need the
        // notify.
        wake = m_idleThreads > 0;
    }
    if (wake) m_work.notify_all();
}

bool FolderListingAhead::ListOne(Node& node) const {
    const int fd =
        ::openat(m_fd, node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // Taken before the entries are read, so that a change during the listing shows against the
    // walk's own look at the folder.
    bool read = ::fstat(fd, &st) == 0;
    if (read) {
        node.version = Version::Of(st);
        try {
            node.listed = ListSubfolders(fd, node.entries);
        } catch (...) {
            read = false;
        }
    }
    ::close(fd);
    return read;
}

void FolderListingAhead::Serve(Nodes& made) {
    std::vector<Node*> due;
    Node* next = nullptr;
    for (;;) {
        if (!next) {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_stopping) return;
            if (m_due.empty() || m_started.load() >= m_mostListings) {
                ++m_idleThreads;
                m_idle.notify_all();  // Settle waits for this
                m_work.wait(hold, [&] {
                    return m_stopping || (!m_due.empty() && m_started.load() < m_mostListings);
                });
                --m_idleThreads;
                if (m_stopping) return;
            }
            next = m_due.back();
            m_due.pop_back();
        }
        Node& node = *std::exchange(next, nullptr);
        int state = kDue;
        if (!node.state.compare_exchange_strong(state, kListing, std::memory_order_acquire))
            continue;  // the walk keeps it
        // Several threads may push the count past the limit, but with a limit of 10 only those
        // that got 0 to 9 go on. The others store kFailed, which frees a walk already waiting on
        // the node.
        if (m_stopping || m_started.fetch_add(1) >= m_mostListings) {
            node.state.store(kFailed, std::memory_order_release);
            node.state.notify_all();
            continue;
        }
        bool read = ListOne(node);
        due.clear();
        if (read && node.listed) {
            try {
                MakeBelow(node, node.entries, made, due);
            } catch (...) {
                node.below.clear();
                due.clear();
            }
        }
        // The release makes the entries, version and places visible to the walk, which may then
        // move the entries away; MakeBelow therefore has to run before it.
        node.state.store(read ? kListed : kFailed, std::memory_order_release);
        node.state.notify_all();
        if (due.empty()) continue;
        // Down to its first subfolder on this thread; the others for any.
        next = due.back();
        due.pop_back();
        // Folders that could not be shared stay kDue, and the walk claims them in Take.
        try {
            Share(due);
        } catch (...) {
        }
    }
}
