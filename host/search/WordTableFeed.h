#pragma once
// A word table built beside the walk that finds its texts: the symbols'
// folded texts are copied into batches that a thread of its own interns in
// symbol order, so that the interning of one batch overlaps the reading and
// folding of the next. The table is the one WordTable::Builder gives for the
// same texts in the same order. Small catalogues, and a machine that cannot
// start the thread, are interned on the caller's thread as they come.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/search/WordTable.h"

namespace symlib::search {

class WordTableFeed {
  public:
    // Room for count symbols; a thread of its own from kThreadFrom on.
    explicit WordTableFeed(size_t count);
    // Stops the thread (without its table) where Finish was not reached.
    ~WordTableFeed();
    WordTableFeed(const WordTableFeed&) = delete;
    WordTableFeed& operator=(const WordTableFeed&) = delete;

    // The next symbol's folded texts, as WordTable::Builder::Add takes them;
    // copied, so they need not outlive the call.
    void Add(uint32_t symbol, WordTable::Texts texts);
    // The table, once every batch is interned; what the thread failed with
    // is raised here. The feed is spent.
    WordTable Finish();

    // The catalogue size from which the words go to a thread of their own.
    static constexpr size_t kThreadFrom = 8192;

  private:
    struct Item {
        uint32_t symbol, namesLength, descriptionLength;
    };
    // Symbols' texts one after another, and where each begins.
    struct Batch {
        std::string text;
        std::vector<Item> items;
    };
    static constexpr size_t kBatch = 2048;  // symbols a batch
    static constexpr size_t kQueued = 4;    // batches waiting at most

    void Hand();  // the batch being filled to the thread
    void Run();
    // The oldest batch handed, once there is one; none when every batch is
    // in or the feed stops.
    std::optional<Batch> Next();
    bool Stopping();
    void Intern(const Batch& batch);
    void Stop();

    WordTable::Builder m_builder;
    WordTable m_table;  // the thread's table, once it is done
    Batch m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;   // batches handed, oldest first
    std::vector<Batch> m_spare;  // batches interned, for reuse
    bool m_done = false, m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

}  // namespace symlib::search
