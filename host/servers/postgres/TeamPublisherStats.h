#pragma once
// The listing and the status of the files of a publish's walk, taken a
// folder at a time by a few threads while the walk goes on with the folders
// before it. The walk hands over each folder it will come to (what lists
// it, or its open descriptor and the names of its files) and later waits
// for that folder, in the order of a walk of one thread, so that what it
// makes of the files is in that order. The folder handed over last is
// taken first: a walk that goes depth first needs it soonest.

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace symlib::team {

// One folder's files and, once taken, their status (links not followed).
struct FolderStats {
    // Run first by whoever takes the folder: lists it (sets folderFd and
    // names). None: they are set already.
    std::function<void()> list{};
    // Run last by whoever takes the folder, once the status is taken.
    std::function<void()> finish{};
    int folderFd = -1;  // stays open, and owned by the walk, until finish or the folder is done
    std::vector<std::string> names;
    std::vector<struct stat> stats;  // of names, where ok says the status was taken
    std::vector<char> ok;

  private:
    friend class StatPool;
    bool queued = false, done = false;  // guarded by the pool's mutex
};

class StatPool {
  public:
    // threads besides the caller's own; 0 takes every status in Wait.
    explicit StatPool(size_t threads);
    // Stops the threads once each has finished the folder it is taking;
    // folders not taken yet are left as they are.
    ~StatPool();
    StatPool(const StatPool&) = delete;
    StatPool& operator=(const StatPool&) = delete;

    // Queues folder, which must stay alive until Wait returned for it or
    // the pool is gone.
    void Submit(FolderStats& folder);

    // Returns once folder's status is taken: by the caller when no thread
    // has begun it.
    void Wait(FolderStats& folder);

    // The threads a walk uses beside its own: a few, fewer on a small machine.
    static size_t Threads();

  private:
    static void Take(FolderStats& folder);
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_queued, m_done;
    std::deque<FolderStats*> m_queue;
    bool m_stop = false;
    const FolderStats* m_awaited = nullptr;  // the folder Wait waits for
    std::vector<std::thread> m_threads;
};

}  // namespace symlib::team
