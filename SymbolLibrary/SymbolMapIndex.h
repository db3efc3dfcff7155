#pragma once
// The symbol-map entries of the fetched templates, keyed by
// "(TEMPLATE)(TARGET)PATH": open-addressing tables split into shards by the
// keys' hash, over key texts written once each, with the entries kept as
// places in their documents and every document held alive once, so that
// keying a million entries costs no allocation and no reference per entry.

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
    static constexpr size_t kThreadedFrom = 32768;

    // Keys the entries of maps, map by map in document order, up to the
    // first entry without Path or whose key is present (from before or from
    // an earlier entry of these maps): that entry and every one after it
    // change nothing. From threadedFrom entries on, the entries are counted
    // first and keyed on threads; the outcome and the table are the same
    // either way. 7 when the table would outgrow its 32-bit indexes.
    Outcome AddMaps(const std::vector<Map>& maps, size_t threadedFrom = kThreadedFrom);

    // Keys entry by prefix + path; false (and nothing changes) when that key
    // is already present.
    bool Add(std::string_view prefix, std::string_view path, const XmlNode& entry);

    // Room in the entry list for count more entries (the shards still grow
    // as they fill).
    void Reserve(size_t count);

    // The entry of that whole key, or the null node.
    XmlNode Find(std::string_view key) const;

    size_t Size() const { return m_entries.size(); }

  private:
    struct Entry {
        // Left unset when made, so that room for a million costs no writes.
        Entry() {}  // NOLINT(modernize-use-equals-default)
        Entry(const char* k, uint32_t n, uint32_t d, XmlNodePlace p)
            : key(k), length(n), document(d), place(p) {}
        const char* key;  // in one of m_texts
        uint32_t length;
        uint32_t document;  // index into m_documents
        XmlNodePlace place;
    };
    // Eight bytes, so that a probe touches one cache line.
    struct Slot {
        uint32_t tag;    // the key's hash, its low half
        uint32_t entry;  // index into m_entries; kEmpty for a free slot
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

    std::string_view KeyOf(uint32_t entry) const {
        return std::string_view(m_entries[entry].key, m_entries[entry].length);
    }
    // The slot of shard holding key, or the free slot where it would go.
    size_t Probe(const Shard& shard, std::string_view key, uint32_t tag) const;
    // Room in shard for count more keys.
    static void Fit(Shard& shard, size_t count);
    // Stores entry under its key (tag given) in shard and true, or false
    // when the key is present; the shard has room.
    bool Insert(Shard& shard, uint32_t tag, uint32_t entry);
    // Refuses count more entries of a key of length more bytes than the
    // 32-bit indexes hold, with 7.
    void CheckRoom(size_t count, size_t length) const;
    uint32_t DocumentOf(const XmlNode& node);

    Outcome AddMapsInOnePass(const std::vector<Map>& maps);
    Outcome AddMapsOnThreads(std::vector<Range>& ranges, size_t total);
    void ReadRange(Range& range, size_t base);
    size_t FillShard(size_t shard, const std::vector<Range>& ranges, size_t limit, size_t base);
    void TakeBackFrom(size_t entry);

    std::vector<std::unique_ptr<char[]>> m_texts;  // the keys, written once each
    std::vector<Entry> m_entries;
    std::vector<std::shared_ptr<XmlDocument>> m_documents;  // every entry's, once
    Shard m_shards[kShards];
};
