#pragma once
// The symbol-map entries of the fetched templates, keyed by
// "(TEMPLATE)(TARGET)PATH": open-addressing tables split into shards by the
// keys' hash, over key texts written once each, with the entries kept as
// places in their documents and every document held alive once, so that
// keying a million entries costs no allocation and no reference per entry,
// and a large call is keyed on several threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "XmlDocument.h"

class SymbolMapIndex {
  public:
    // One map to key: its entries are the element children of element, each
    // keyed by prefix + its Path.
    struct Map {
        std::string prefix;
        XmlNode element;
    };
    // Where AddMaps stopped.
    enum class Stop { None, MissingPath, KeyPresent };
    struct Outcome {
        size_t keyed = 0;  // entries keyed, in document order
        Stop stop = Stop::None;
    };
    // The entry count from which AddMaps keys on several threads.
    static constexpr size_t kThreadedFrom = 8192;

    // Keys the entries of maps, map by map in document order, up to the
    // first entry without Path or whose key is present (from before or from
    // an earlier entry of these maps): that entry and every one after it
    // change nothing. From threadedFrom entries on, one walk of each map
    // hands ranges of its entries to threads that read them and fill the
    // shards; the outcome and the table are the same either way. 7 when the
    // table would outgrow its 32-bit numbers.
    Outcome AddMaps(const std::vector<Map>& maps, size_t threadedFrom = kThreadedFrom);

    // Keys entry by prefix + path; false (and nothing changes) when that key
    // is already present.
    bool Add(std::string_view prefix, std::string_view path, const XmlNode& entry);

    // Room for count more entries added one by one (the shards still grow
    // as they fill).
    void Reserve(size_t count);

    // The entry of that whole key, or the null node.
    XmlNode Find(std::string_view key) const;

    size_t Size() const { return m_size; }

  private:
    struct Entry {
        // Left unset when made, so that room for many costs no writes.
        Entry() {}  // NOLINT(modernize-use-equals-default)
        Entry(const char* k, uint32_t n, uint32_t d, XmlNodePlace p)
            : key(k), length(n), document(d), place(p) {}
        const char* key;  // in one of m_texts
        uint32_t length;
        uint32_t document;  // index into m_documents
        XmlNodePlace place;
    };
    // The entries lie in blocks of at most kBlockEntries; an entry's number
    // is its block's index shifted by kBlockBits plus its place in the block,
    // so that numbers grow in the order the entries were keyed.
    static constexpr unsigned kBlockBits = 14;
    static constexpr size_t kBlockEntries = size_t{1} << kBlockBits;
    struct Block {
        std::unique_ptr<Entry[]> entries;
        size_t used = 0;
        size_t capacity = 0;
    };
    // Eight bytes, so that a probe touches one cache line.
    struct Slot {
        uint32_t tag;    // the key's hash, its low half
        uint32_t entry;  // the entry's number; kEmpty for a free slot
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Shard {
        std::vector<Slot> slots;  // a power of two in size, at most half full
        size_t size = 0;
    };
    static constexpr unsigned kShardBits = 6;
    static constexpr size_t kShards = size_t{1} << kShardBits;
    static size_t ShardOf(uint64_t hash) { return hash >> (64 - kShardBits); }
    static uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash); }

    struct Range;
    struct Feed;

    const Entry& EntryAt(uint32_t entry) const {
        return m_blocks[entry >> kBlockBits].entries[entry & (kBlockEntries - 1)];
    }
    std::string_view KeyOf(uint32_t entry) const {
        const Entry& e = EntryAt(entry);
        return std::string_view(e.key, e.length);
    }
    // The slot of shard holding key, or the free slot where it would go.
    size_t Probe(const Shard& shard, std::string_view key, uint32_t tag) const;
    // Room in shard for count more keys.
    static void Fit(Shard& shard, size_t count);
    // Stores entry under its key (key and tag given) in shard and true, or
    // false when the key is present, reading the keys of the entries there
    // through keys (only where a tag matches); the shard has room.
    template <class Keys>
    bool Insert(Shard& shard, uint32_t tag, uint32_t entry, std::string_view key, const Keys& keys);
    // Refuses count more entries, or a key of length bytes, beyond what the
    // 32-bit numbers hold, with 7.
    void CheckRoom(size_t count, size_t length) const;
    // The index in m_documents of node's document, added when new.
    uint32_t DocumentOf(const XmlNode& node);
    // Places entry after the last one kept, and its number.
    uint32_t Append(const Entry& entry);

    // AddMaps on this thread alone, in one walk of each map.
    Outcome AddMapsInOnePass(const std::vector<Map>& maps);
    // The entries of maps walked once on this thread, their ranges read on
    // threads as the walk hands them out, and each group of shards filled on
    // a thread of its own, range by range in document order as the ranges
    // are read; present[s] receives the position of shard s's first key
    // present. False, with nothing read, when there are fewer than
    // threadedFrom entries.
    bool ReadOnThreads(const std::vector<Map>& maps, size_t threadedFrom,
                       std::vector<std::unique_ptr<Range>>& ranges, size_t* present);
    // Adds the range of count entries from first to the feed.
    void HandOut(Feed& feed, const Map& map, uint32_t document, XmlNodePlace first, size_t start,
                 size_t count);
    // Reads the feed's ranges as they come, until the walk is done.
    void ReadFed(Feed& feed);
    // Keeps the read ranges' entries up to the first failure and takes back
    // what the shards keyed after it.
    Outcome KeyRanges(std::vector<std::unique_ptr<Range>>& ranges, const size_t* present);
    // Writes the range's keys, hashes them and lists them shard by shard.
    void ReadRange(Range& range);
    // Fills the shards group, group + groups, ... from the feed's ranges.
    void FillShards(size_t group, size_t groups, Feed& feed, size_t firstBlock, size_t* present);
    // Empties the slots of entry numbers from entry on.
    void TakeBackFrom(uint32_t entry);

    std::vector<std::unique_ptr<char[]>> m_texts;  // the keys, written once each
    std::vector<Block> m_blocks;
    size_t m_size = 0;
    std::vector<std::shared_ptr<XmlDocument>> m_documents;  // every entry's, once
    Shard m_shards[kShards];
};
