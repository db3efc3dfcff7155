#pragma once
// The symbol-map entries of the fetched templates, keyed by
// "(TEMPLATE)(TARGET)PATH": an open-addressing table over one text buffer,
// so that keying tens of thousands of entries costs no allocation per entry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "XmlDocument.h"

class SymbolMapIndex {
  public:
    // Room for count more entries without the table growing.
    void Reserve(size_t count);

    // Keys entry by prefix + path; false (and nothing changes) when that key
    // is already present.
    bool Add(std::string_view prefix, std::string_view path, const XmlNode& entry);

    // Keys entries[i] by prefix + paths[i] for each i below count, in order,
    // as Add one by one would, with the table's slots of the whole batch
    // fetched ahead of their probes. The number keyed before the first key
    // already present (count when none is); that key and the ones after it
    // change nothing.
    size_t AddBatch(std::string_view prefix, const std::string_view* paths, const XmlNode* entries,
                    size_t count);

    // The entry of that whole key, or nullptr.
    const XmlNode* Find(std::string_view key) const;

    size_t Size() const { return m_entries.size(); }

  private:
    // Sixteen bytes, so that a probe touches one cache line.
    struct Slot {
        uint32_t hash = 0;  // the key's hash, its low half
        uint32_t keyOffset = 0;
        uint32_t keyLength = 0;
        uint32_t entry = kEmpty;  // index into m_entries; kEmpty for a free slot
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    std::string_view KeyOf(const Slot& slot) const {
        return std::string_view(m_keys).substr(slot.keyOffset, slot.keyLength);
    }
    // The slot holding key, or the free slot where it would go.
    size_t Probe(std::string_view key, uint64_t hash) const;
    static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash); }
    void Grow(size_t capacity);
    // Raises 7 when count more keys of size more bytes would not fit the
    // 32-bit offsets and indexes.
    void CheckRoom(size_t count, size_t size) const;
    // Stores entry under the key at offset (its hash given) and true, or
    // false when the key is present.
    bool Insert(size_t offset, size_t length, uint64_t hash, const XmlNode& entry);

    std::string m_keys;  // every key, one after another
    std::vector<XmlNode> m_entries;
    std::vector<Slot> m_slots;  // a power of two in size, at most half full
};
