/*
 * Worker threads take pieces from a bounded queue, oldest first, and run them outside the lock.
 * One mutex guards the queue, running count, closing flag and first failure; m_work wakes workers,
 * m_room wakes callers held in Add, Finish or Stop. A failing piece leaves the others running, and
 * its exception waits for Finish unless Stop discards it.
 */
#include "host/servers/folder/ReadingPool.h"

#include <system_error>
#include <utility>

namespace symlib {

// A limit of 0 becomes 1, since Add would otherwise wait forever.
ReadingPool::ReadingPool(size_t threads, size_t mostWaiting)
    : m_mostWaiting(mostWaiting ? mostWaiting : 1) {
    for (size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; none at all leaves the work to the caller
        }
    }
}

ReadingPool::~ReadingPool() {
    // With the queue emptied first, the threads exit on closing instead of running what still
    // waits.
    Stop();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void ReadingPool::Add(std::function<void()> piece) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Without threads nothing makes room, so a full queue blocks here for good.
    m_room.wait(hold, [&] { return m_waiting.size() < m_mostWaiting; });
    m_waiting.push_back(std::move(piece));
    m_work.notify_one();
}

void ReadingPool::Finish() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_room.wait(hold, [&] { return m_waiting.empty() && m_running == 0; });
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void ReadingPool::Stop() {
    // Declared before the lock, so dropped pieces are destroyed after its release.
    std::deque<std::function<void()>> dropped;
    std::unique_lock<std::mutex> hold(m_lock);
    dropped.swap(m_waiting);
    m_room.wait(hold, [&] { return m_running == 0; });
    m_failure = nullptr;
}

void ReadingPool::Serve() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_work.wait(hold, [&] { return m_closing || !m_waiting.empty(); });
        if (m_waiting.empty()) return;  // closing, nothing left
        std::function<void()> piece = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Counted under the same lock as the removal, so Finish cannot mistake a piece just taken
        // for finished work.
        ++m_running;
        m_room.notify_all();
        hold.unlock();
        std::exception_ptr failure;
        try {
            piece();
        } catch (...) {
            failure = std::current_exception();
        }
        piece = nullptr;  // what it holds goes before the piece counts as run
        hold.lock();
        if (failure && !m_failure) m_failure = failure;
        --m_running;
        if (m_waiting.empty()) m_room.notify_all();  // Finish and Stop wait for this
    }
}

}  // namespace symlib
