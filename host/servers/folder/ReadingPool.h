#pragma once
// A few threads that run pieces of work handed to them one by one, each
// once: the catalogue build lists the folders on its own thread and hands
// the reading of their files to the pool. Each piece writes its results
// where the one who added it keeps them, so their order is the order of
// adding, whatever thread ran them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace symlib {

class ReadingPool {
  public:
    // Up to threads threads; at most mostWaiting pieces wait to be run.
    ReadingPool(size_t threads, size_t mostWaiting);
    // Stops (Stop) and joins the threads.
    ~ReadingPool();
    ReadingPool(const ReadingPool&) = delete;
    ReadingPool& operator=(const ReadingPool&) = delete;

    // Whether the pool runs anything: false when no thread could be started.
    bool Running() const { return !m_threads.empty(); }
    // Adds a piece; waits while mostWaiting pieces wait already.
    void Add(std::function<void()> piece);
    // Waits until every piece added has run; raises again what the first
    // piece that failed raised.
    void Finish();
    // Drops the pieces that have not started; waits for those running.
    void Stop();

  private:
    void Serve();

    const size_t m_mostWaiting;
    std::mutex m_lock;
    std::condition_variable m_work;  // a piece waits, or the pool closes
    std::condition_variable m_room;  // a piece was taken or has run
    std::deque<std::function<void()>> m_waiting;
    size_t m_running = 0;
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

}  // namespace symlib
