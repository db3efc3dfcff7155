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

    std::string m_keys;  // every key, one after another
    std::vector<XmlNode> m_entries;
    std::vector<Slot> m_slots;  // a power of two in size, at most half full
};
