/*
 * Reads the status of queued folders on worker threads, while the thread that waits for a folder
 * takes it itself if no worker has begun it. Submit pushes to the back of the queue, Work pops
 * from the back and runs Take with the mutex released, and Wait either pulls its folder out or
 * sleeps until done is set. Whoever clears queued under the mutex alone takes that folder.
 */
#include "host/servers/postgres/TeamPublisherStats.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>

namespace symlib::team {

StatPool::StatPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

StatPool::~StatPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

size_t StatPool::Threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // An unknown core count of 0 counts as one core: no threads. 2 cores give 1, 8 give 3.
    return cores <= 1 ? 0 : std::min<size_t>(3, cores - 1);
}

void StatPool::Take(FolderStats& folder) {
    if (folder.list) folder.list();
    folder.stats.resize(folder.names.size());
    folder.ok.assign(folder.names.size(), 0);
    for (size_t i = 0; i < folder.names.size(); ++i)
        folder.ok[i] = ::fstatat(folder.folderFd, folder.names[i].c_str(), &folder.stats[i],
                                 AT_SYMLINK_NOFOLLOW) == 0;
    if (folder.finish) folder.finish();
}

void StatPool::Submit(FolderStats& folder) {
    if (m_threads.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        folder.queued = true;
        m_queue.push_back(&folder);
    }
    m_queued.notify_one();
}

void StatPool::Wait(FolderStats& folder) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (folder.queued || m_threads.empty()) {
        // Not begun: taken here, and no thread will see it. Most often it
        // is the one handed over last.
        const auto at = std::find(m_queue.rbegin(), m_queue.rend(), &folder);
        // A reverse iterator's base is one element further on: in A, B, C, finding B has base C,
        // and next(at).base() is B itself.
        if (at != m_queue.rend()) m_queue.erase(std::next(at).base());
        folder.queued = false;
        lock.unlock();
        Take(folder);
        return;
    }
    m_awaited = &folder;
    m_done.wait(lock, [&] { return folder.done; });
    m_awaited = nullptr;
}

void StatPool::Work() {
    for (;;) {
        FolderStats* folder = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            folder = m_queue.back();
            m_queue.pop_back();
            folder->queued = false;
        }
        Take(*folder);
        bool awaited = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            folder->done = true;
            // Read before unlocking: once done is visible, Wait may return and the folder may be
            // gone.
            awaited = m_awaited == folder;
        }
        // Only the walk waits, and for one folder: no other wakes it.
        if (awaited) m_done.notify_all();
    }
}

}  // namespace symlib::team
