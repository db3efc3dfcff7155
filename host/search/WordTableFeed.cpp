#include "host/search/WordTableFeed.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace symlib::search {

WordTableFeed::WordTableFeed(size_t count) : m_builder(count) {
    if (count < kThreadFrom) return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the words are interned as they come.
    }
}

WordTableFeed::~WordTableFeed() { Stop(); }

void WordTableFeed::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WordTableFeed::Add(uint32_t symbol, WordTable::Texts texts) {
    if (!m_thread.joinable()) {
        m_builder.Add(symbol, texts);
        return;
    }
    m_filling.items.push_back({symbol, static_cast<uint32_t>(texts.names.size()),
                               static_cast<uint32_t>(texts.description.size())});
    m_filling.text.append(texts.names);
    m_filling.text.append(texts.description);
    if (m_filling.items.size() == kBatch) Hand();
}

void WordTableFeed::Hand() {
    Batch next;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < kQueued || m_failure; });
        if (!m_failure) m_queue.push_back(std::move(m_filling));
        if (!m_spare.empty()) {
            next = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    next.text.clear();
    next.items.clear();
    m_filling = std::move(next);
}

void WordTableFeed::Run() {
    // A name of its own, so that a profile tells the thread apart.
    pthread_setname_np(pthread_self(), "index-words");
    try {
        while (std::optional<Batch> batch = Next()) {
            Intern(*batch);
            std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(*batch));
        }
        // Every batch is in: the postings are sorted here too, while the
        // caller finishes its own tables.
        if (!Stopping()) m_table = m_builder.Finish();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
        m_changed.notify_all();
    }
}

std::optional<WordTableFeed::Batch> WordTableFeed::Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop || m_done || !m_queue.empty(); });
    if (m_stop || m_queue.empty()) return std::nullopt;
    Batch batch = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    m_changed.notify_all();
    return batch;
}

bool WordTableFeed::Stopping() {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void WordTableFeed::Intern(const Batch& batch) {
    const std::string_view text = batch.text;
    size_t at = 0;
    for (const Item& item : batch.items) {
        const std::string_view names = text.substr(at, item.namesLength);
        const std::string_view description =
            text.substr(at + item.namesLength, item.descriptionLength);
        at += item.namesLength + item.descriptionLength;
        m_builder.Add(item.symbol, {names, description});
    }
}

WordTable WordTableFeed::Finish() {
    if (m_thread.joinable()) {
        if (!m_filling.items.empty()) Hand();
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_failure) std::rethrow_exception(m_failure);
        return std::move(m_table);
    }
    return m_builder.Finish();
}

}  // namespace symlib::search
