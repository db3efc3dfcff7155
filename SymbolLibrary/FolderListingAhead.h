#pragma once
// Lists the folders of the folder tree's disk walk ahead of it, on a few
// threads, in about the order the walk wants them (depth first, each folder
// before its subfolders): the system calls of a large tree spread over
// several cores, while the walk keeps its own order, numbering and rules.
//
// Started on the walk's first folder, the threads follow plain subfolders
// only (never an entry that is or may be a link). Each listing has its
// place: the first folder's, then, for each plain subfolder a listing
// names, the place below it. The walk takes a listing only for the very
// folder it opened itself (or, for one with no subfolders to walk, looked up
// by name without following a link), unchanged since: same identity,
// subfolder count, owner and permissions, and the same times of its last
// change of entries and of attributes. A folder changed or swapped in
// between, one the threads could not list (no descriptor, no permission, no
// memory) or have not started is listed by the walk itself.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SubfolderListing.h"

class FolderListingAhead {
    struct Node;

  public:
    // Threads a walk lists ahead on unless told otherwise.
    static constexpr size_t kThreads = 4;
    // The threads each new listing starts; 0 lists nothing ahead, so that a
    // walk can be run and compared without threads. Process-wide.
    static void SetThreads(size_t threads);
    static size_t Threads();

    // A folder's place in the listing ahead; null for a folder that has
    // none (reached through a link, or below one that has none).
    using Place = Node*;

    // Starts listing ahead below the folder open as fd, which the walk has
    // listed itself as entries: their plain subfolders first, then theirs.
    // Lists at most mostListings folders in all. fd is duplicated; the
    // caller keeps its own. Lists nothing when the duplicate or every
    // thread fails to start.
    FolderListingAhead(int fd, const std::vector<SubfolderEntry>& entries, size_t mostListings,
                       size_t threads = Threads());
    // Stops and joins the threads (Stop).
    ~FolderListingAhead();
    FolderListingAhead(const FolderListingAhead&) = delete;
    FolderListingAhead& operator=(const FolderListingAhead&) = delete;

    // Whether threads list ahead: false when none started, and after Stop.
    bool Running() const { return !m_threads.empty(); }

    // The first folder's place.
    Place First() const { return m_first.get(); }
    // The place of the index-th of the entries that the listing of parent
    // gave the walk (taken or fed); null when it has none.
    Place Below(Place parent, size_t index) const;

    // The listing of the folder at place, which the walk opened itself and
    // read as opened (fstat): true with listed and entries set as
    // ListSubfolders sets them (entries replaced) when a thread listed that
    // very folder unchanged. Waits while a thread lists it. False (listed
    // and entries left alone) otherwise: no thread lists it afterwards, and
    // the walk lists it itself and Feeds it. Each listing is taken once.
    bool Take(Place place, const struct stat& opened, bool& listed,
              std::vector<SubfolderEntry>& entries);

    // Whether a thread listed the folder at place, called name in the
    // folder open as parent, with no subfolders to walk (none, or no search
    // permission), and a look at that name now, not following a link, finds
    // that very folder unchanged: then the walk needs not open it. Waits
    // while a thread lists it. False otherwise, the listing left for Take.
    bool TakeLeaf(Place place, int parent, const std::string& name);

    // Tells that the walk listed the folder at place itself, with these
    // entries: their plain subfolders are listed ahead too, with places
    // below it. Nothing when not running, or out of memory.
    void Feed(Place place, const std::vector<SubfolderEntry>& entries) noexcept;

    // Waits until the threads have nothing left to list, or may list no
    // more: every listing they will make is then ready to take.
    void Settle();

    // Stops listing: threads finish the folder they list, are joined, and
    // give their descriptors back, the duplicate included. Take and Feed
    // then do nothing.
    void Stop();

  private:
    // What a listing belongs to: the folder's identity, its subfolder
    // count, owner and permissions, and the times its entries and its
    // attributes last changed (where the times are coarse, the count and
    // the permissions still tell most changes within one tick).
    struct Version {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t links = 0;
        uint32_t mode = 0;
        uint32_t user = 0;
        uint32_t group = 0;
        int64_t modified = 0;
        int64_t modifiedNanoseconds = 0;
        int64_t changed = 0;
        int64_t changedNanoseconds = 0;
        static Version Of(const struct stat& st);
        bool operator==(const Version&) const = default;
    };
    // Due, being listed, listed, failed, or kept by the walk for itself.
    enum State : int { kDue, kListing, kListed, kFailed, kKept };
    struct Node {
        std::atomic<int> state{kDue};
        // Its path below the first folder, "/" separated; set before the
        // node is due.
        std::string path;
        // Set by whoever moved state on from kListing (or kDue), read by the
        // walk after it saw that state.
        bool listed = false;
        Version version;
        std::vector<SubfolderEntry> entries;
        std::vector<Node*> below;  // by entry; null where none
    };
    // The nodes one thread (or the walk) made, owned flat so that a deep
    // chain is freed without recursion.
    using Nodes = std::deque<Node>;

    // Runs on each thread: lists the next folder due, then its first plain
    // subfolder, and so on down, the others made due for every thread.
    void Serve(Nodes& made);
    // Lists the folder of node into it; false when it cannot be opened or
    // listed.
    bool ListOne(Node& node) const;
    // Gives node a place below it for each plain subfolder among its
    // entries whose path the system takes, made in made; appends them to
    // due, the last one first.
    static void MakeBelow(Node& node, const std::vector<SubfolderEntry>& entries, Nodes& made,
                          std::vector<Node*>& due);
    // Makes the folders due for every thread, the last one first.
    void Share(std::vector<Node*>& due);

    const size_t m_mostListings;
    int m_fd = -1;  // the duplicate of the first folder's descriptor
    std::unique_ptr<Node> m_first;
    std::atomic<size_t> m_started{0};  // listings the threads started
    std::atomic<bool> m_stopping{false};

    std::mutex m_lock;
    std::condition_variable m_work;  // a folder is due, or the threads stop
    std::condition_variable m_idle;  // a thread found nothing due
    std::vector<Node*> m_due;        // the next one last
    size_t m_idleThreads = 0;

    std::deque<Nodes> m_made;  // one for each thread
    Nodes m_fed;               // the walk's
    std::vector<std::thread> m_threads;

    static std::atomic<size_t> s_threads;
};
