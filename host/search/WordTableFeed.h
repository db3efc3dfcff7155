#pragma once
// The folded texts and the word table of a catalogue, made beside the walk
// that finds its symbols: each symbol's texts (views into the document where
// they lie there, copies where not) go in batches to a thread of its own,
// which folds them (SymbolFolding.h) into one buffer and interns their words
// in symbol order, so that the folding and interning of one batch overlap
// the reading of the next. The buffer and the table are the ones
// AppendFoldedSymbol and WordTable::Builder give for the same texts in the
// same order. Small catalogues, and a machine that cannot start the thread,
// are folded and interned on the caller's thread as they come.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/search/SymbolFolding.h"
#include "host/search/WordTable.h"

namespace symlib::search {

class WordTableFeed {
  public:
    // Which of a symbol's texts Add copies; the others are read later, up
    // to Finish, and must stay valid that long.
    enum Copy : unsigned {
        CopyStem = 1,
        CopyName = 2,
        CopyDisplay = 4,
        CopyDescription = 8,
    };

    // What the feed made: the folded texts of every symbol one after
    // another, how long each symbol's are, and their words.
    struct Result {
        std::string folded;
        std::vector<FoldedLengths> lengths;  // one per symbol, in number order
        WordTable words;
    };

    // Room for count symbols; a thread of its own from kThreadFrom on.
    explicit WordTableFeed(size_t count);
    // Stops the thread (without its work) where Finish was not reached.
    ~WordTableFeed();
    WordTableFeed(const WordTableFeed&) = delete;
    WordTableFeed& operator=(const WordTableFeed&) = delete;

    // The next symbol's texts; symbol numbers rise by one from 0. The texts
    // flagged in copy (Copy values) are copied here.
    void Add(uint32_t symbol, const SymbolTexts& texts, unsigned copy = 0);
    // Room for the folded texts: once those of the symbols given so far are
    // folded, room for scale times their bytes, so that the buffer is not
    // copied as it grows.
    void Expect(double scale);
    // The folded texts and the table, once every batch is done; what the
    // thread failed with is raised here. The feed is spent.
    Result Finish();

    // The catalogue size from which the work goes to a thread of its own.
    static constexpr size_t kThreadFrom = 8192;

  private:
    // A text of a symbol: where it lies, or (at null) its offset in the
    // batch's copies.
    struct Piece {
        const char* at = nullptr;
        uint32_t offset = 0, length = 0;
    };
    struct Item {
        uint32_t symbol;
        Piece stem, name, display, description;
    };
    struct Batch {
        std::string copies;  // the copied texts one after another
        std::vector<Item> items;
        // Expect's scale and the number of symbols it follows; 0 for none.
        double scale = 0;
        size_t scaleAfter = 0;
    };
    static constexpr size_t kBatch = 2048;  // symbols a batch
    static constexpr size_t kQueued = 4;    // batches waiting at most

    Piece Place(std::string_view text, bool copy);
    // The symbol's texts folded and their words interned.
    void Take(uint32_t symbol, const SymbolTexts& texts);
    void Reserve(double scale);
    void Hand();  // the batch being filled to the thread
    void Run();
    // The oldest batch handed, once there is one; none when every batch is
    // in or the feed stops.
    std::optional<Batch> Next();
    bool Stopping();
    void Work(const Batch& batch);
    void Stop();

    // The thread's own state, the caller's and what they share each begin
    // a cache line of their own, so that the writes of one do not keep
    // taking the line the other reads.
    static constexpr size_t kLine = 64;
    alignas(kLine) WordTable::Builder m_builder;
    Result m_result;  // the folded texts so far; the table once done
    alignas(kLine) size_t m_given = 0;
    Batch m_filling;
    alignas(kLine) std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;   // batches handed, oldest first
    std::vector<Batch> m_spare;  // batches done, for reuse
    bool m_done = false, m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

}  // namespace symlib::search
