/*
 * Keys symbol-map entries by prefix plus Path in 64 hash tables whose slots hold a tag and an
 * entry number; the number leads to an entry in a block, and the entry to its key text and its
 * place in a document. A call to key whole maps runs either in one pass on the calling thread or
 * as a pipeline: the walk cuts the maps into ranges, readers copy and hash their keys, and fillers
 * insert them shard by shard. The pipeline numbers entries before their blocks exist in m_blocks,
 * so that vector must stay unchanged until the threads are joined and the ranges are moved in, in
 * order. Whatever the shards keyed past the first failing entry is then taken back, which gives
 * the result of the one pass.
 */
#include "SymbolMapIndex.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "Failure.h"

namespace {

// The shard comes from the top six bits and the tag from the low 32, so choosing a shard uses up
// none of the bits that place a key within it.
uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The most threads used: the processors there are, up to ten; asked once,
// since asking reads the system's files.
size_t MostThreads() {
    // hardware_concurrency may return 0 when the number is unknown; the inner max turns that into
    // 1.
    static const size_t most =
        std::min<size_t>(10, std::max(1u, std::thread::hardware_concurrency()));
    return most;
}
// Stands for "no position" in missing and present, and for "do not use threads" as threadedFrom.
// Being the largest size_t, it drops out of the std::min calls that look for the first failure.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

}  // namespace

// A run of one map's entries read and keyed by one task: its texts written
// and hashed, its entries listed shard by shard in document order.
struct SymbolMapIndex::Range {
    // Points into the caller's vector of maps, which has to outlive the threads; ReadOnThreads
    // joins them before it returns.
    const Map* map = nullptr;
    uint32_t document = 0;
    XmlNode first;
    size_t start = 0;        // its first entry's position among the call's
    size_t count = 0;        // its entries as counted
    size_t read = 0;         // its entries read, up to the first without Path
    size_t missing = kNone;  // the position of its first entry without Path
    // Setting this under the lock is what publishes the other fields: a filler that has seen it
    // true reads them without the lock.
    bool ready = false;      // read; guarded by the feed's lock
    std::unique_ptr<char[]> text;
    std::unique_ptr<Entry[]> entries;
    // Shard s owns keyed[shardStarts[s]] up to, but not including, keyed[shardStarts[s + 1]];
    // equal bounds mean the range has no key for it.
    uint32_t shardStarts[kShards + 1] = {};            // into keyed, shard by shard
    std::vector<std::pair<uint32_t, uint32_t>> keyed;  // (place in the range, tag)
};

// The ranges the walk has handed out, taken by the readers in order and
// filled into the shards in order once read.
struct SymbolMapIndex::Feed {
    // Guards ranges, taken, done and failure as well as the ready flag of the ranges.
    std::mutex lock;
    std::condition_variable ready;
    // The walk may reallocate this vector while threads run, so it is indexed under the lock. The
    // Range objects sit behind unique_ptr and keep their addresses, so a pointer taken under the
    // lock stays good afterwards.
    std::vector<std::unique_ptr<Range>>& ranges;
    size_t taken = 0;
    bool done = false;
    // The first exception of a reader or filler; later ones are dropped. ReadOnThreads rethrows it
    // once the threads are joined.
    std::exception_ptr failure;
};

// Reserves block descriptors, not entries: count 20000 asks for 20000 / 16384 + 1 = 2 more. The
// entry arrays are still allocated as Append needs them.
void SymbolMapIndex::Reserve(size_t count) {
    m_blocks.reserve(m_blocks.size() + count / kBlockEntries + 1);
}

// Linear probing from the tag's low bits. The loop ends because Fit keeps a table at most half
// full, so a free slot exists. The shard must already have slots: with none, the mask would wrap
// around and the index run outside the vector.
size_t SymbolMapIndex::Probe(const Shard& shard, std::string_view key, uint32_t tag) const {
    const size_t mask = shard.slots.size() - 1;
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
        const Slot& slot = shard.slots[at];
        if (slot.entry == kEmpty) return at;
        if (slot.tag == tag && KeyOf(slot.entry) == key) return at;
    }
}

// Keeps twice as many slots as keys. A shard with 8 keys in 16 slots that needs one more wants 18
// and goes to 32. An empty shard asked for 0 keys stays without slots.
void SymbolMapIndex::Fit(Shard& shard, size_t count) {
    const size_t wanted = (shard.size + count) * 2;
    if (wanted <= shard.slots.size()) return;
    size_t capacity = shard.slots.empty() ? 16 : shard.slots.size();
    while (capacity < wanted) capacity *= 2;
    // The new table is built aside and moved in at the end, so a failed allocation leaves the
    // shard as it was.
    std::vector<Slot> slots(capacity, Slot{0, kEmpty});
    const size_t mask = capacity - 1;
    // The stored tag is enough to place a slot again, so no key text is read; the keys are already
    // distinct, so none are compared.
    for (const Slot& slot : shard.slots) {
        if (slot.entry == kEmpty) continue;
        size_t at = slot.tag & mask;
        while (slots[at].entry != kEmpty) at = (at + 1) & mask;
        slots[at] = slot;
    }
    shard.slots = std::move(slots);
}

// Needs a preceding Fit, for the same reason as Probe needs slots. The key lookup is a parameter
// because, during a threaded call, the new entries still lie in their ranges and KeyOf cannot
// reach them.
template <class Keys>
bool SymbolMapIndex::Insert(Shard& shard, uint32_t tag, uint32_t entry, std::string_view key,
                            const Keys& keys) {
    const size_t mask = shard.slots.size() - 1;
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
        Slot& slot = shard.slots[at];
        if (slot.entry == kEmpty) {
            slot = Slot{tag, entry};
            ++shard.size;
            return true;
        }
        if (slot.tag == tag && keys(slot.entry) == key) return false;
    }
}

void SymbolMapIndex::CheckRoom(size_t count, size_t length) const {
    // Lengths and numbers are 32-bit: a catalogue beyond that is refused
    // rather than keyed wrongly.
    constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
    // This is 262143 - 1 = 262142 blocks. The number kEmpty would be place 16383 of block 262143,
    // so staying below the limit keeps a real entry from being taken for a free slot.
    constexpr size_t kMostBlocks = (kLimit >> kBlockBits) - 1;
    if (length >= kLimit || count >= kLimit ||
        m_blocks.size() + count / kBlockEntries + 2 >= kMostBlocks)
        RaiseRuntime(FailureNumber::OutOfMemory);
}

uint32_t SymbolMapIndex::DocumentOf(const XmlNode& node) {
    std::shared_ptr<XmlDocument> document = node.OwnerDocument();
    // Searched from the back, so a run of entries from the document added last is matched at the
    // first comparison. Entries keep the index, so documents must not be removed or reordered.
    for (size_t i = m_documents.size(); i-- > 0;)
        if (m_documents[i] == document) return static_cast<uint32_t>(i);
    m_documents.push_back(std::move(document));
    return static_cast<uint32_t>(m_documents.size() - 1);
}

// Block capacities go 64, 128 and so on up to 16384, yet the index is shifted by 14 bits whatever
// the capacity. The second block's first entry is thus number 16384 even if the first block holds
// 64: numbers have gaps but still grow, which TakeBackFrom relies on.
uint32_t SymbolMapIndex::Append(const Entry& entry) {
    if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().capacity) {
        // Blocks start small, so that a small index stays small.
        const size_t capacity =
            m_blocks.empty() ? 64 : std::min(kBlockEntries, m_blocks.back().capacity * 2);
        CheckRoom(1, 0);
        Block block{std::make_unique_for_overwrite<Entry[]>(capacity), 0, capacity};
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    block.entries[block.used] = entry;
    return static_cast<uint32_t>(((m_blocks.size() - 1) << kBlockBits) | block.used++);
}

bool SymbolMapIndex::Add(std::string_view prefix, std::string_view path, const XmlNode& entry) {
    CheckRoom(1, prefix.size() + path.size());
    const uint32_t document = DocumentOf(entry);
    const size_t length = prefix.size() + path.size();
    auto text = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(text.get(), prefix.data(), prefix.size());
    std::memcpy(text.get() + prefix.size(), path.data(), path.size());
    const std::string_view key(text.get(), length);
    const uint64_t hash = HashOf(key);
    Shard& shard = m_shards[ShardOf(hash)];
    Fit(shard, 1);
    // Looks before storing, so a key that is present leaves the texts, blocks and slots without a
    // new element.
    if (shard.slots[Probe(shard, key, TagOf(hash))].entry != kEmpty) return false;
    // Makes room first, so that the push_back below cannot fail once the appended entry points
    // into text.
    m_texts.reserve(m_texts.size() + 1);
    const uint32_t number =
        Append(Entry(text.get(), static_cast<uint32_t>(length), document, entry.Place()));
    m_texts.push_back(std::move(text));
    Insert(shard, TagOf(hash), number, key, [this](uint32_t e) { return KeyOf(e); });
    ++m_size;
    return true;
}

SymbolMapIndex::Outcome SymbolMapIndex::AddMaps(const std::vector<Map>& maps, size_t threadedFrom) {
    if (threadedFrom == kNone) return AddMapsInOnePass(maps);
    std::vector<std::unique_ptr<Range>> ranges;
    size_t present[kShards];
    std::fill(present, present + kShards, kNone);
    // False means that no range was read and no shard filled, so the one pass can start from the
    // beginning.
    if (!ReadOnThreads(maps, threadedFrom, ranges, present)) return AddMapsInOnePass(maps);
    return KeyRanges(ranges, present);
}

void SymbolMapIndex::HandOut(Feed& feed, const Map& map, uint32_t document, XmlNodePlace first,
                             size_t start, size_t count) {
    auto range = std::make_unique<Range>();
    range->map = &map;
    range->document = document;
    // Resolved on the walk's thread, because DocumentOf may still grow m_documents while readers
    // run; they use the node and do not touch that vector.
    range->first = XmlDocument::NodeAt(m_documents[document], first);
    range->start = start;
    range->count = count;
    {
        std::lock_guard<std::mutex> lock(feed.lock);
        feed.ranges.push_back(std::move(range));
    }
    feed.ready.notify_one();
}

void SymbolMapIndex::ReadFed(Feed& feed) {
    // Takes the ranges in order until the walk is done and none is left;
    // after a failure, takes them without reading them.
    for (;;) {
        Range* range = nullptr;
        {
            std::unique_lock<std::mutex> lock(feed.lock);
            feed.ready.wait(lock, [&] { return feed.taken < feed.ranges.size() || feed.done; });
            // The wait ended with nothing left to take, so the walk is done.
            if (feed.taken == feed.ranges.size()) return;
            range = feed.ranges[feed.taken++].get();
            if (feed.failure) continue;
        }
        try {
            ReadRange(*range);
            std::lock_guard<std::mutex> lock(feed.lock);
            range->ready = true;
        } catch (...) {
            std::lock_guard<std::mutex> lock(feed.lock);
            if (!feed.failure) feed.failure = std::current_exception();
        }
        // Readers and fillers wait on the same condition variable, and several fillers may be
        // waiting for this one range, so all are woken.
        feed.ready.notify_all();
    }
}

bool SymbolMapIndex::ReadOnThreads(const std::vector<Map>& maps, size_t threadedFrom,
                                   std::vector<std::unique_ptr<Range>>& ranges, size_t* present) {
    // The walk hands out each range once it has passed the range's last
    // entry; the readers start once there are threadedFrom entries.
    Feed feed{{}, {}, ranges, 0, false, nullptr};
    // Range r will become block firstBlock + r, and the fillers already write numbers on that
    // basis. Nothing may be added to m_blocks between here and KeyRanges.
    const uint32_t firstBlock = static_cast<uint32_t>(m_blocks.size());
    auto readRanges = [&] { ReadFed(feed); };
    std::vector<std::thread> readers, fillers;
    const size_t threads = MostThreads();
    // About a third of the threads fill and the rest read. With ten there are 3 fillers, 6 readers
    // and the walk's own thread, which reads too once the walk is over.
    const size_t groups = std::max<size_t>(1, threads / 3);
    auto startReaders = [&] {
        try {
            for (size_t g = 0; g < groups; ++g)
                fillers.emplace_back([&, g] { FillShards(g, groups, feed, firstBlock, present); });
            while (readers.size() + fillers.size() + 1 < threads) readers.emplace_back(readRanges);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the walk's thread reads too, and
            // fills what no thread fills.
        }
    };
    // The order matters. done must be set first, or waiting readers would not return. The groups
    // without a filler thread are filled here after the readers are joined, when the ranges are
    // either read or a failure is recorded, so that FillShards does not wait for work that nobody
    // does.
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(feed.lock);
            feed.done = true;
        }
        feed.ready.notify_all();
        readRanges();
        for (std::thread& reader : readers) reader.join();
        for (size_t g = fillers.size(); g < groups; ++g)
            FillShards(g, groups, feed, firstBlock, present);
        for (std::thread& filler : fillers) filler.join();
    };
    size_t total = 0;
    try {
        auto handOut = [&](const Map& map, uint32_t document, XmlNodePlace first, size_t start,
                           size_t count) {
            HandOut(feed, map, document, first, start, count);
            if (readers.empty() && fillers.empty() && start + count >= threadedFrom) startReaders();
        };
        for (const Map& map : maps) {
            const uint32_t document = DocumentOf(map.element);
            XmlNodePlace last;
            const size_t count = map.element.VisitChildElementMarks(
                kBlockEntries, [&](XmlNodePlace mark, size_t position) {
                    // A mark shows that the block before it is complete, so the range handed out
                    // starts at the previous mark. A range therefore stays within one map and
                    // fills one block at most.
                    if (position > 0)
                        handOut(map, document, last, total + position - kBlockEntries,
                                kBlockEntries);
                    last = mark;
                    return true;
                });
            if (count > 0) {
                // Gives 1 to 16384, not 0, when the count is an exact multiple. For 40000 entries
                // the ranges are 16384, 16384 and 39999 % 16384 + 1 = 7232.
                const size_t tail = (count - 1) % kBlockEntries + 1;
                handOut(map, document, last, total + count - tail, tail);
            }
            total += count;
            CheckRoom(total, 0);
        }
    } catch (...) {
        // The threads use the local feed and write to the shards, so they are joined before the
        // slots are taken back and the exception goes on.
        finish();
        TakeBackFrom(static_cast<uint32_t>(firstBlock << kBlockBits));
        throw;
    }
    if (readers.empty() && fillers.empty() && total < threadedFrom) {
        // Too few for threads: nothing read yet, the one pass keys them.
        ranges.clear();
        return false;
    }
    finish();
    if (feed.failure) {
        TakeBackFrom(static_cast<uint32_t>(firstBlock << kBlockBits));
        std::rethrow_exception(feed.failure);
    }
    return true;
}

SymbolMapIndex::Outcome SymbolMapIndex::KeyRanges(std::vector<std::unique_ptr<Range>>& ranges,
                                                  const size_t* present) {
    const size_t firstBlock = m_blocks.size();
    const size_t firstText = m_texts.size();
    size_t total = 0, limit = kNone;
    for (const auto& range : ranges) {
        total += range->count;
        limit = std::min(limit, range->missing);
    }
    limit = std::min(limit, total);
    // The earliest failure over the shards and the missing Paths. A duplicate at 20000 in one
    // shard and another at 30000 in a second give 20000, though other shards may have keyed
    // entries beyond it.
    const size_t first = std::min(limit, *std::min_element(present, present + kShards));
    m_blocks.reserve(firstBlock + ranges.size());
    m_texts.reserve(firstText + ranges.size());
    for (auto& range : ranges) {
        // Pushed in range order, so that the numbers already in the slots now resolve through
        // m_blocks. Moving the unique_ptrs leaves the arrays in place, and the entries' key
        // pointers stay valid.
        m_blocks.push_back(Block{std::move(range->entries), range->read, range->count});
        m_texts.push_back(std::move(range->text));
    }
    if (first < total) {
        // What was keyed past the first failure, in the shards not stopped
        // by it, is taken back, and the ranges after it dropped.
        size_t r = 0;
        while (ranges[r]->start + ranges[r]->count <= first) ++r;
        // With first at 20000 and ranges of 16384, r is 1 and place is 20000 - 16384 = 3616. That
        // entry and those after it lose their slots, and the block's used count drops to 3616, so
        // Append would go on from there.
        const size_t place = first - ranges[r]->start;
        TakeBackFrom(static_cast<uint32_t>(((firstBlock + r) << kBlockBits) | place));
        m_blocks.resize(firstBlock + r + 1);
        m_blocks.back().used = place;
        m_texts.resize(firstText + r + 1);
    }
    m_size += first;
    if (first == total) return {first, Stop::None};
    // An entry without Path is not keyed, so its position cannot also be that of a present key;
    // equality with limit settles the reason.
    return {first, first == limit ? Stop::MissingPath : Stop::KeyPresent};
}

// Works in two passes: the first collects the Path pointers and adds up the bytes, so that the
// second can copy the keys into one allocation, hash them and sort them by shard. It runs on
// several threads at once and writes to its own range alone.
void SymbolMapIndex::ReadRange(Range& range) {
    struct Read {
        XmlNodePlace place;
        const char* path;
        size_t length;
    };
    std::vector<Read> reads;
    reads.reserve(range.count);
    const std::string& prefix = range.map->prefix;
    size_t bytes = 0;
    range.map->element.VisitChildElementValues(
        "Path", range.first, XmlNode(), [&](const XmlElementValue* elements, size_t n) {
            // A batch may run past the range's end; what lies beyond belongs to the next range.
            n = std::min(n, range.count - reads.size());
            for (size_t i = 0; i < n; ++i) {
                if (!elements[i].value) {
                    range.missing = range.start + reads.size();
                    return false;
                }
                const size_t length = std::strlen(elements[i].value);
                CheckRoom(0, prefix.size() + length);
                reads.push_back({elements[i].place, elements[i].value, length});
                bytes += prefix.size() + length;
            }
            return reads.size() < range.count;
        });

    range.read = reads.size();
    range.text = std::make_unique_for_overwrite<char[]>(bytes + 1);
    // Sized by count rather than read, since KeyRanges gives the block that capacity.
    range.entries = std::make_unique_for_overwrite<Entry[]>(range.count);
    std::vector<uint64_t> hashes(reads.size());
    char* at = range.text.get();
    for (size_t i = 0; i < reads.size(); ++i) {
        const size_t length = prefix.size() + reads[i].length;
        std::memcpy(at, prefix.data(), prefix.size());
        std::memcpy(at + prefix.size(), reads[i].path, reads[i].length);
        range.entries[i] = Entry(at, static_cast<uint32_t>(length), range.document, reads[i].place);
        hashes[i] = HashOf(std::string_view(at, length));
        // Counts one place up, so that the running sum below turns counts into starts. Keys of
        // shards 2, 0, 2 give starts 0, 1, 1, 3 and the order 1, 0, 2 in keyed. Entries of one
        // shard stay in document order, which decides which of two equal keys comes first.
        ++range.shardStarts[ShardOf(hashes[i]) + 1];
        at += length;
    }
    for (size_t s = 0; s < kShards; ++s) range.shardStarts[s + 1] += range.shardStarts[s];
    uint32_t next[kShards];
    std::copy(range.shardStarts, range.shardStarts + kShards, next);
    range.keyed.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i)
        range.keyed[next[ShardOf(hashes[i])]++] = {static_cast<uint32_t>(i), TagOf(hashes[i])};
}

// With 3 groups, group 1 fills shards 1, 4, 7 and so on. A shard and its present element belong to
// one group, so they need no lock. Taking the ranges strictly in order makes the earlier of two
// equal keys the one that is kept, whichever range was read first.
void SymbolMapIndex::FillShards(size_t group, size_t groups, Feed& feed, size_t firstBlock,
                                size_t* present) {
    // The keys of this call's entries are read through their ranges, which
    // stay where they are while the walk adds more.
    auto keys = [&](uint32_t entry) {
        const size_t block = entry >> kBlockBits;
        if (block < firstBlock) return KeyOf(entry);
        const Range* range = nullptr;
        {
            std::lock_guard<std::mutex> lock(feed.lock);
            range = feed.ranges[block - firstBlock].get();
        }
        const Entry& e = range->entries[entry & (kBlockEntries - 1)];
        return std::string_view(e.key, e.length);
    };
    try {
        for (size_t r = 0;; ++r) {
            const Range* range = nullptr;
            {
                std::unique_lock<std::mutex> lock(feed.lock);
                // Wakes for a failure, for range r being read, or for the walk having ended before
                // r. The first and last end the filling.
                feed.ready.wait(lock, [&] {
                    return feed.failure || (r < feed.ranges.size() && feed.ranges[r]->ready) ||
                           (feed.done && r >= feed.ranges.size());
                });
                if (feed.failure || r >= feed.ranges.size()) return;
                range = feed.ranges[r].get();
            }
            const uint32_t block = static_cast<uint32_t>((firstBlock + r) << kBlockBits);
            for (size_t s = group; s < kShards; s += groups) {
                // A shard that met a present key is finished: its later entries lie past that
                // position and could not bring the first failure forward.
                if (present[s] != kNone) continue;
                Shard& shard = m_shards[s];
                const uint32_t from = range->shardStarts[s], to = range->shardStarts[s + 1];
                Fit(shard, to - from);
                for (uint32_t k = from; k < to; ++k) {
                    const auto [place, tag] = range->keyed[k];
                    const Entry& e = range->entries[place];
                    if (!Insert(shard, tag, block | place, std::string_view(e.key, e.length),
                                keys)) {
                        present[s] = range->start + place;
                        break;
                    }
                }
            }
            // An entry without Path ends the keying there.
            if (range->missing != kNone) return;
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(feed.lock);
            if (!feed.failure) feed.failure = std::current_exception();
        }
        feed.ready.notify_all();
    }
}

// Entries are chosen by number alone, so the caller passes the number of the first one to go.
// m_size is not touched, since the threaded path adds to it only after this call.
void SymbolMapIndex::TakeBackFrom(uint32_t entry) {
    // Each slot of an entry from there on is emptied where it lies, and the
    // slots after it in its run moved back where their probe would now
    // stop. The walk starts after a free slot, so that no run wraps past it.
    for (Shard& shard : m_shards) {
        std::vector<Slot>& slots = shard.slots;
        // Also passes over shards without slots, where the mask and the search for a free slot
        // would fail.
        if (shard.size == 0) continue;
        const size_t mask = slots.size() - 1;
        size_t from = 0;
        while (slots[from].entry != kEmpty) ++from;
        for (size_t step = 1, at = (from + 1) & mask; step < slots.size();) {
            // kEmpty is the largest number and would pass for an entry to remove, so it is tested
            // for first.
            if (slots[at].entry == kEmpty || slots[at].entry < entry) {
                ++step;
                at = (at + 1) & mask;
                continue;
            }
            --shard.size;
            size_t hole = at;
            for (size_t next = (hole + 1) & mask;; next = (next + 1) & mask) {
                if (slots[next].entry == kEmpty) break;
                // A slot may fill the hole unless its home lies after the hole, up to where it is
                // now. With the hole at 5, a slot at 6 stays if its home is 6 and moves if it is
                // 5. The second form handles wrapping: hole 15, slot at 1, home 0 stays, while
                // home 15 moves.
                const size_t home = slots[next].tag & mask;
                const bool stays =
                    hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
                if (stays) continue;
                slots[hole] = slots[next];
                hole = next;
            }
            slots[hole] = Slot{0, kEmpty};
            // The slot at `at` now holds what moved into it, if anything:
            // it is looked at again.
        }
    }
}

SymbolMapIndex::Outcome SymbolMapIndex::AddMapsInOnePass(const std::vector<Map>& maps) {
    const size_t before = m_size;
    Stop stop = Stop::None;
    for (const Map& map : maps) {
        const uint32_t document = DocumentOf(map.element);
        const std::string& prefix = map.prefix;
        map.element.VisitChildElementValues(
            "Path", XmlNode(), XmlNode(), [&](const XmlElementValue* elements, size_t n) {
                // One text for the batch's keys, up to its first entry without Path.
                size_t lengths[XmlNode::kVisitBatch];
                size_t upto = 0, bytes = 0;
                for (; upto < n && elements[upto].value; ++upto) {
                    lengths[upto] = std::strlen(elements[upto].value);
                    CheckRoom(upto + 1, prefix.size() + lengths[upto]);
                    bytes += prefix.size() + lengths[upto];
                }
                // Stored before the entries that point into it; when m_texts grows, the pointers
                // move but the text does not.
                m_texts.push_back(std::make_unique_for_overwrite<char[]>(bytes + 1));
                char* at = m_texts.back().get();
                for (size_t i = 0; i < upto; ++i) {
                    const size_t length = prefix.size() + lengths[i];
                    std::memcpy(at, prefix.data(), prefix.size());
                    std::memcpy(at + prefix.size(), elements[i].value, lengths[i]);
                    const uint64_t hash = HashOf(std::string_view(at, length));
                    Shard& shard = m_shards[ShardOf(hash)];
                    Fit(shard, 1);
                    const uint32_t number = Append(
                        Entry(at, static_cast<uint32_t>(length), document, elements[i].place));
                    if (!Insert(shard, TagOf(hash), number, std::string_view(at, length),
                                [this](uint32_t e) { return KeyOf(e); })) {
                        // The entry was appended first because its slot needs the number. It is
                        // still the last one, so lowering used removes it.
                        --m_blocks.back().used;
                        stop = Stop::KeyPresent;
                        return false;
                    }
                    ++m_size;
                    at += length;
                }
                // Reached when the entries before the missing Path were keyed without a duplicate,
                // so the earlier failure in document order is the one reported.
                if (upto < n) stop = Stop::MissingPath;
                return stop == Stop::None;
            });
        if (stop != Stop::None) break;
    }
    return {m_size - before, stop};
}

XmlNode SymbolMapIndex::Find(std::string_view key) const {
    const uint64_t hash = HashOf(key);
    const Shard& shard = m_shards[ShardOf(hash)];
    // Probe cannot run on a shard that has not been given slots yet.
    if (shard.slots.empty()) return XmlNode();
    const Slot& slot = shard.slots[Probe(shard, key, TagOf(hash))];
    if (slot.entry == kEmpty) return XmlNode();
    const Entry& entry = EntryAt(slot.entry);
    return XmlDocument::NodeAt(m_documents[entry.document], entry.place);
}
