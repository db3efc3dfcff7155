/*
 * Folds symbols' texts and interns their words on a worker thread, fed through a bounded queue, or
 * on the caller's thread when no worker runs. Add fills a batch, Hand queues it and picks up a
 * spent one for reuse, and Run draws batches through Next and passes them to Work, which calls
 * Take per symbol. While the worker runs, m_builder and m_result are its alone; the caller touches
 * them again only after the join in Finish. The queue, the spare batches, the flags and the
 * failure are shared under m_mutex.
 */
#include "host/search/WordTableFeed.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace symlib::search {

WordTableFeed::WordTableFeed(size_t count) : m_builder(count) {
    m_result.lengths.reserve(count);
    if (count < kThreadFrom) return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the texts are done as they come.
    }
}

WordTableFeed::~WordTableFeed() { Stop(); }

void WordTableFeed::Stop() {
    // Not joinable after Finish or when no thread was started, so the destructor then has nothing
    // to do. Otherwise the join waits for the batch in work to end; queued ones are dropped.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WordTableFeed::Take(uint32_t symbol, const SymbolTexts& texts) {
    std::string& folded = m_result.folded;
    const size_t start = folded.size();
    const FoldedLengths lengths = AppendFoldedSymbol(folded, texts);
    m_result.lengths.push_back(lengths);
    // Viewed only after the append, which may move the buffer. With start 100 and lengths.names
    // 10, the names are bytes 100 to 109 and the description is the rest.
    const std::string_view text = std::string_view(folded).substr(start);
    m_builder.Add(symbol, {text.substr(0, lengths.names), text.substr(lengths.names)});
}

void WordTableFeed::Reserve(double scale) {
    std::string& folded = m_result.folded;
    const auto room = static_cast<size_t>(static_cast<double>(folded.size()) * scale);
    if (room > folded.capacity()) folded.reserve(room);
}

WordTableFeed::Piece WordTableFeed::Place(std::string_view text, bool copy) {
    // An empty text with a null pointer also reads as a copy, at offset 0 with length 0, and so
    // stays empty. Copies are kept by offset because the string may move as it grows.
    if (!copy) return {text.data(), 0, static_cast<uint32_t>(text.size())};
    const auto offset = static_cast<uint32_t>(m_filling.copies.size());
    m_filling.copies.append(text);
    return {nullptr, offset, static_cast<uint32_t>(text.size())};
}

void WordTableFeed::Add(uint32_t symbol, const SymbolTexts& texts, unsigned copy) {
    ++m_given;
    if (!m_thread.joinable()) {
        Take(symbol, texts);
        return;
    }
    m_filling.items.push_back({symbol, Place(texts.stem, copy & CopyStem),
                               Place(texts.name, copy & CopyName),
                               Place(texts.display, copy & CopyDisplay),
                               Place(texts.description, copy & CopyDescription)});
    if (m_filling.items.size() == kBatch) Hand();
}

void WordTableFeed::Expect(double scale) {
    if (!m_thread.joinable()) {
        Reserve(scale);
        return;
    }
    m_filling.scale = scale;
    m_filling.scaleAfter = m_given;
}

void WordTableFeed::Hand() {
    Batch next;
    {
        std::unique_lock lock(m_mutex);
        // Holds the caller back while four batches wait. A failed worker takes no more, so the
        // failure must end this wait too; the batch is then discarded.
        m_changed.wait(lock, [this] { return m_queue.size() < kQueued || m_failure; });
        if (!m_failure) m_queue.push_back(std::move(m_filling));
        if (!m_spare.empty()) {
            next = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    next.copies.clear();
    next.items.clear();
    next.scale = 0;
    m_filling = std::move(next);
}

void WordTableFeed::Run() {
    // A name of its own, so that a profile tells the thread apart.
    pthread_setname_np(pthread_self(), "index-words");
    try {
        while (std::optional<Batch> batch = Next()) {
            Work(*batch);
            std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(*batch));
        }
        // Every batch is in: the postings are sorted here too, while the
        // caller finishes its own tables.
        if (!Stopping()) m_result.words = m_builder.Finish();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
        m_changed.notify_all();
    }
}

std::optional<WordTableFeed::Batch> WordTableFeed::Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop || m_done || !m_queue.empty(); });
    // A stop leaves queued batches undone, while m_done ends the loop only once the queue is
    // empty.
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

void WordTableFeed::Work(const Batch& batch) {
    const char* const copies = batch.copies.data();
    auto view = [copies](const Piece& piece) {
        return std::string_view(piece.at ? piece.at : copies + piece.offset, piece.length);
    };
    for (const Item& item : batch.items) {
        // After 5000 symbols given, Expect marks the third batch, which starts at symbol 4096, so
        // the room is made before its item 904.
        if (batch.scale > 0 && m_result.lengths.size() == batch.scaleAfter) Reserve(batch.scale);
        Take(item.symbol,
             {view(item.stem), view(item.name), view(item.display), view(item.description)});
    }
    if (batch.scale > 0 && m_result.lengths.size() == batch.scaleAfter) Reserve(batch.scale);
}

WordTableFeed::Result WordTableFeed::Finish() {
    if (m_thread.joinable()) {
        // Must come before m_done is set, or the worker could leave with this last, partly filled
        // batch unqueued.
        if (!m_filling.items.empty() || m_filling.scale > 0) Hand();
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_failure) std::rethrow_exception(m_failure);
    } else {
        m_result.words = m_builder.Finish();
    }
    // The room reserved beyond the texts given back where it is worth a copy.
    std::string& folded = m_result.folded;
    if (folded.capacity() > folded.size() + folded.size() / 8) folded.shrink_to_fit();
    return std::move(m_result);
}

}  // namespace symlib::search
