#pragma once
// A worker thread that builds search indexes off the UI thread: one build
// at a time, and only the latest asked for (a build asked for while another
// runs replaces any waiting one). Each result is handed to the deliver
// function given with its job, on the worker thread; the caller posts it to
// its own thread. Indexes given back to Discard are freed on the worker.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/search/SymbolIndex.h"

class XmlDocument;

namespace symlib {

class IndexWorker {
  public:
    // What a build is made of: the catalogue (kept alive by the job; nobody
    // changes a catalogue document once the panel has loaded it), its
    // content stamp and the symbol root it is indexed under.
    struct Job {
        std::shared_ptr<const XmlDocument> catalogue;
        uint64_t generation = 0;
        std::string symbolRoot;
    };
    // Told the job and its index; none when the build failed.
    using Deliver = std::function<void(Job job, std::optional<search::SymbolIndex> index)>;

    IndexWorker();
    // Waits for the build under way (it cannot be cut short); a waiting
    // job is dropped undelivered.
    ~IndexWorker();
    IndexWorker(const IndexWorker&) = delete;
    IndexWorker& operator=(const IndexWorker&) = delete;

    // Builds job's index when the worker is free; deliver gets it.
    void Build(Job job, Deliver deliver);
    // Frees an index on the worker.
    void Discard(search::SymbolIndex index);

  private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<Job, Deliver>> m_waiting;
    std::vector<search::SymbolIndex> m_toFree;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace symlib
