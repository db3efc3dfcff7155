#include "SymbolMapIndex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "Failure.h"

namespace {

uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Entries read by one task on the threaded path, and the most threads used.
constexpr size_t kRangeEntries = 16384;
constexpr size_t kMostThreads = 8;
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Runs work(i) for every i below count on up to threads threads, the
// caller's among them; once all are done, raises the first failure one of
// them met (the others stop taking work after it).
void RunOnThreads(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(count);
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there share the work.
    }
    run();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// A run of one map's entries read and keyed by one task: its texts written
// and hashed, its entries listed shard by shard in document order.
struct SymbolMapIndex::Range {
    const Map* map = nullptr;
    uint32_t document = 0;
    XmlNode first, end;      // end null: to the map's last child
    size_t start = 0;        // its first entry's position among the call's
    size_t count = 0;        // its entries as counted
    size_t missing = kNone;  // the position of its first entry without Path
    std::unique_ptr<char[]> text;
    uint32_t shardStarts[kShards + 1] = {};            // into keyed, shard by shard
    std::vector<std::pair<uint32_t, uint32_t>> keyed;  // (position, tag)
};

void SymbolMapIndex::Reserve(size_t count) { m_entries.reserve(m_entries.size() + count); }

size_t SymbolMapIndex::Probe(const Shard& shard, std::string_view key, uint32_t tag) const {
    const size_t mask = shard.slots.size() - 1;
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
        const Slot& slot = shard.slots[at];
        if (slot.entry == kEmpty) return at;
        if (slot.tag == tag && KeyOf(slot.entry) == key) return at;
    }
}

void SymbolMapIndex::Fit(Shard& shard, size_t count) {
    const size_t wanted = (shard.size + count) * 2;
    if (wanted <= shard.slots.size()) return;
    size_t capacity = shard.slots.empty() ? 16 : shard.slots.size();
    while (capacity < wanted) capacity *= 2;
    std::vector<Slot> slots(capacity, Slot{0, kEmpty});
    const size_t mask = capacity - 1;
    for (const Slot& slot : shard.slots) {
        if (slot.entry == kEmpty) continue;
        size_t at = slot.tag & mask;
        while (slots[at].entry != kEmpty) at = (at + 1) & mask;
        slots[at] = slot;
    }
    shard.slots = std::move(slots);
}

bool SymbolMapIndex::Insert(Shard& shard, uint32_t tag, uint32_t entry) {
    // The entry's key is read only where a slot's tag matches.
    const size_t mask = shard.slots.size() - 1;
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
        Slot& slot = shard.slots[at];
        if (slot.entry == kEmpty) {
            slot = Slot{tag, entry};
            ++shard.size;
            return true;
        }
        if (slot.tag == tag && KeyOf(slot.entry) == KeyOf(entry)) return false;
    }
}

void SymbolMapIndex::CheckRoom(size_t count, size_t length) const {
    // Lengths and indexes are 32-bit: a catalogue beyond that is refused
    // rather than keyed wrongly.
    constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
    if (length >= kLimit || count >= kLimit || m_entries.size() + count >= kLimit)
        RaiseRuntime(FailureNumber::OutOfMemory);
}

uint32_t SymbolMapIndex::DocumentOf(const XmlNode& node) {
    std::shared_ptr<XmlDocument> document = node.OwnerDocument();
    for (size_t i = m_documents.size(); i-- > 0;)
        if (m_documents[i] == document) return static_cast<uint32_t>(i);
    m_documents.push_back(std::move(document));
    return static_cast<uint32_t>(m_documents.size() - 1);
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
    if (!shard.slots.empty() && shard.slots[Probe(shard, key, TagOf(hash))].entry != kEmpty)
        return false;
    m_texts.push_back(nullptr);
    m_entries.push_back(Entry{text.get(), static_cast<uint32_t>(length), document, entry.Place()});
    m_texts.back() = std::move(text);
    Insert(shard, TagOf(hash), static_cast<uint32_t>(m_entries.size() - 1));
    return true;
}

SymbolMapIndex::Outcome SymbolMapIndex::AddMaps(const std::vector<Map>& maps, size_t threadedFrom) {
    if (threadedFrom == kNone) return AddMapsInOnePass(maps);
    // Counted first, marking where each range begins: one walk of each map.
    std::vector<XmlNode::ChildElementMarks> marks;
    marks.reserve(maps.size());
    size_t total = 0;
    for (const Map& map : maps) {
        marks.push_back(map.element.MarkChildElements(kRangeEntries));
        total += marks.back().count;
    }
    if (total < threadedFrom) return AddMapsInOnePass(maps);
    CheckRoom(total, 0);

    std::vector<Range> ranges;
    size_t start = 0;
    for (size_t m = 0; m < maps.size(); ++m) {
        const std::vector<XmlNode>& at = marks[m].marks;
        const uint32_t document = at.empty() ? 0 : DocumentOf(maps[m].element);
        for (size_t j = 0; j < at.size(); ++j) {
            Range& range = ranges.emplace_back();
            range.map = &maps[m];
            range.document = document;
            range.first = at[j];
            if (j + 1 < at.size()) range.end = at[j + 1];
            range.start = start;
            range.count = std::min(kRangeEntries, marks[m].count - j * kRangeEntries);
            start += range.count;
        }
    }
    return AddMapsOnThreads(ranges, total);
}

SymbolMapIndex::Outcome SymbolMapIndex::AddMapsOnThreads(std::vector<Range>& ranges, size_t total) {
    const size_t base = m_entries.size();
    const size_t threads = std::min<size_t>(
        {kMostThreads, std::max(1u, std::thread::hardware_concurrency()), ranges.size()});
    m_texts.reserve(m_texts.size() + ranges.size());
    m_entries.resize(base + total);
    size_t first = total;
    size_t limit = total;
    try {
        // Each range read, written and hashed on its own; then each shard
        // filled by one thread in document order, stopping at its first
        // key present.
        RunOnThreads(ranges.size(), threads, [&](size_t r) { ReadRange(ranges[r], base); });
        for (const Range& range : ranges) limit = std::min(limit, range.missing);
        size_t present[kShards];
        RunOnThreads(kShards, threads,
                     [&](size_t s) { present[s] = FillShard(s, ranges, limit, base); });
        first = std::min(limit, *std::min_element(present, present + kShards));
    } catch (...) {
        TakeBackFrom(base);
        throw;
    }
    for (Range& range : ranges)
        if (range.start < first && range.text) m_texts.push_back(std::move(range.text));
    // What was keyed past the first failure, in the shards not stopped by
    // it, is taken back.
    if (first < total) TakeBackFrom(base + first);
    if (first == total) return {first, Stop::None};
    return {first, first == limit ? Stop::MissingPath : Stop::KeyPresent};
}

void SymbolMapIndex::ReadRange(Range& range, size_t base) {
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
        "Path", range.first, range.end, [&](const XmlElementValue* elements, size_t n) {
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

    range.text = std::make_unique_for_overwrite<char[]>(bytes + 1);
    std::vector<uint64_t> hashes(reads.size());
    char* at = range.text.get();
    for (size_t i = 0; i < reads.size(); ++i) {
        const size_t length = prefix.size() + reads[i].length;
        std::memcpy(at, prefix.data(), prefix.size());
        std::memcpy(at + prefix.size(), reads[i].path, reads[i].length);
        m_entries[base + range.start + i] =
            Entry{at, static_cast<uint32_t>(length), range.document, reads[i].place};
        hashes[i] = HashOf(std::string_view(at, length));
        ++range.shardStarts[ShardOf(hashes[i]) + 1];
        at += length;
    }
    for (size_t s = 0; s < kShards; ++s) range.shardStarts[s + 1] += range.shardStarts[s];
    uint32_t next[kShards];
    std::copy(range.shardStarts, range.shardStarts + kShards, next);
    range.keyed.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i)
        range.keyed[next[ShardOf(hashes[i])]++] = {static_cast<uint32_t>(range.start + i),
                                                   TagOf(hashes[i])};
}

size_t SymbolMapIndex::FillShard(size_t s, const std::vector<Range>& ranges, size_t limit,
                                 size_t base) {
    Shard& shard = m_shards[s];
    size_t count = 0;
    for (const Range& range : ranges) count += range.shardStarts[s + 1] - range.shardStarts[s];
    Fit(shard, count);
    for (const Range& range : ranges) {
        if (range.start >= limit) break;
        for (uint32_t k = range.shardStarts[s]; k < range.shardStarts[s + 1]; ++k) {
            const auto [position, tag] = range.keyed[k];
            if (position >= limit) break;
            if (!Insert(shard, tag, static_cast<uint32_t>(base + position))) return position;
        }
    }
    return kNone;
}

void SymbolMapIndex::TakeBackFrom(size_t entry) {
    // Each slot of an entry from there on is emptied where it lies, and the
    // slots after it in its run moved back where their probe would now
    // stop. The walk starts after a free slot, so that no run wraps past it.
    for (Shard& shard : m_shards) {
        std::vector<Slot>& slots = shard.slots;
        if (shard.size == 0) continue;
        const size_t mask = slots.size() - 1;
        size_t from = 0;
        while (slots[from].entry != kEmpty) ++from;
        for (size_t step = 1, at = (from + 1) & mask; step < slots.size();) {
            if (slots[at].entry == kEmpty || slots[at].entry < entry) {
                ++step;
                at = (at + 1) & mask;
                continue;
            }
            --shard.size;
            size_t hole = at;
            for (size_t next = (hole + 1) & mask;; next = (next + 1) & mask) {
                if (slots[next].entry == kEmpty) break;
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
    m_entries.resize(std::min(m_entries.size(), entry));
}

SymbolMapIndex::Outcome SymbolMapIndex::AddMapsInOnePass(const std::vector<Map>& maps) {
    const size_t base = m_entries.size();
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
                m_texts.push_back(std::make_unique_for_overwrite<char[]>(bytes + 1));
                char* at = m_texts.back().get();
                for (size_t i = 0; i < upto; ++i) {
                    const size_t length = prefix.size() + lengths[i];
                    std::memcpy(at, prefix.data(), prefix.size());
                    std::memcpy(at + prefix.size(), elements[i].value, lengths[i]);
                    const uint64_t hash = HashOf(std::string_view(at, length));
                    Shard& shard = m_shards[ShardOf(hash)];
                    Fit(shard, 1);
                    m_entries.push_back(
                        Entry{at, static_cast<uint32_t>(length), document, elements[i].place});
                    if (!Insert(shard, TagOf(hash), static_cast<uint32_t>(m_entries.size() - 1))) {
                        m_entries.pop_back();
                        stop = Stop::KeyPresent;
                        return false;
                    }
                    at += length;
                }
                if (upto < n) stop = Stop::MissingPath;
                return stop == Stop::None;
            });
        if (stop != Stop::None) break;
    }
    return {m_entries.size() - base, stop};
}

XmlNode SymbolMapIndex::Find(std::string_view key) const {
    const uint64_t hash = HashOf(key);
    const Shard& shard = m_shards[ShardOf(hash)];
    if (shard.slots.empty()) return XmlNode();
    const Slot& slot = shard.slots[Probe(shard, key, TagOf(hash))];
    if (slot.entry == kEmpty) return XmlNode();
    const Entry& entry = m_entries[slot.entry];
    return m_documents[entry.document]->NodeAt(entry.place);
}
