#include "SymbolMapIndex.h"

#include <functional>
#include <limits>

#include "Failure.h"

namespace {

uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

void SymbolMapIndex::Reserve(size_t count) {
    const size_t wanted = (m_entries.size() + count) * 2;
    if (wanted > m_slots.size()) {
        size_t capacity = m_slots.empty() ? 16 : m_slots.size();
        while (capacity < wanted) capacity *= 2;
        Grow(capacity);
    }
    m_entries.reserve(m_entries.size() + count);
}

size_t SymbolMapIndex::Probe(std::string_view key, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = Tag(hash) & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.entry == kEmpty) return at;
        if (slot.hash == Tag(hash) && KeyOf(slot) == key) return at;
    }
}

void SymbolMapIndex::Grow(size_t capacity) {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(capacity, Slot{});
    const size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.entry == kEmpty) continue;
        size_t at = slot.hash & mask;
        while (m_slots[at].entry != kEmpty) at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

bool SymbolMapIndex::Add(std::string_view prefix, std::string_view path, const XmlNode& entry) {
    // Offsets and indexes are 32-bit: a catalogue beyond that is refused
    // rather than keyed wrongly.
    constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
    if (m_keys.size() + prefix.size() + path.size() >= kLimit || m_entries.size() + 1 >= kLimit)
        RaiseRuntime(FailureNumber::OutOfMemory);
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        Grow(m_slots.empty() ? 16 : m_slots.size() * 2);

    // The key is written where it will stay and taken back when present.
    const size_t offset = m_keys.size();
    m_keys.append(prefix).append(path);
    const std::string_view key = std::string_view(m_keys).substr(offset);
    const uint64_t hash = HashOf(key);
    Slot& slot = m_slots[Probe(key, hash)];
    if (slot.entry != kEmpty) {
        m_keys.resize(offset);
        return false;
    }
    m_entries.push_back(entry);
    slot = Slot{Tag(hash), static_cast<uint32_t>(offset), static_cast<uint32_t>(key.size()),
                static_cast<uint32_t>(m_entries.size() - 1)};
    return true;
}

const XmlNode* SymbolMapIndex::Find(std::string_view key) const {
    if (m_slots.empty()) return nullptr;
    const Slot& slot = m_slots[Probe(key, HashOf(key))];
    return slot.entry == kEmpty ? nullptr : &m_entries[slot.entry];
}
