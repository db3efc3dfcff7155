/*
 * Builds search indexes on one thread of its own. Build and Discard leave work in fields guarded
 * by m_mutex and wake Run. Run takes it out under the lock and works unlocked, so neither call
 * waits for a build.
 */
#include "host/app/IndexWorker.h"

#include "Failure.h"
#include "XmlDocument.h"

namespace symlib {

IndexWorker::IndexWorker() : m_thread([this] { Run(); }) {}

IndexWorker::~IndexWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_waiting.reset();
    }
    m_wake.notify_all();
    m_thread.join();
}

void IndexWorker::Build(Job job, Deliver deliver) {
    {
        std::lock_guard lock(m_mutex);
        m_waiting.emplace(std::move(job), std::move(deliver));
    }
    m_wake.notify_all();
}

void IndexWorker::Discard(search::SymbolIndex index) {
    {
        std::lock_guard lock(m_mutex);
        m_toFree.push_back(std::move(index));
    }
    m_wake.notify_all();
}

void IndexWorker::Run() {
    for (;;) {
        std::optional<std::pair<Job, Deliver>> work;
        std::vector<search::SymbolIndex> toFree;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_waiting || !m_toFree.empty(); });
            toFree.swap(m_toFree);
            if (m_stop) return;
            work.swap(m_waiting);
        }
        // Freed with the lock released and before the next build starts, so a large index holds up
        // no caller.
        toFree.clear();
        if (!work) continue;
        // Named references, not a structured binding: lambdas may not capture
        // bindings under every compiler this builds with.
        Job& job = work->first;
        Deliver& deliver = work->second;
        std::optional<search::SymbolIndex> index;
        // A raise leaves index empty and deliver is still called, which is how a failed build gets
        // reported.
        TrapSilently(
            [&] { index.emplace(search::SymbolIndex::Build(*job.catalogue, job.symbolRoot)); });
        TrapSilently([&] { deliver(std::move(job), std::move(index)); });
    }
}

}  // namespace symlib
