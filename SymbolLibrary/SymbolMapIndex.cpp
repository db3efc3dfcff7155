#include "SymbolMapIndex.h"

#include <algorithm>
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
    // Room grows at least twofold, so that a reserve per map does not move
    // every entry kept so far once per map.
    const size_t entries = m_entries.size() + count;
    if (entries > m_entries.capacity())
        m_entries.reserve(std::max(entries, m_entries.capacity() * 2));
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

void SymbolMapIndex::CheckRoom(size_t count, size_t size) const {
    // Offsets and indexes are 32-bit: a catalogue beyond that is refused
    // rather than keyed wrongly.
    constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
    if (size >= kLimit || m_keys.size() + size >= kLimit || count >= kLimit ||
        m_entries.size() + count >= kLimit)
        RaiseRuntime(FailureNumber::OutOfMemory);
}

bool SymbolMapIndex::Insert(size_t offset, size_t length, uint64_t hash, const XmlNode& entry) {
    const std::string_view key = std::string_view(m_keys).substr(offset, length);
    Slot& slot = m_slots[Probe(key, hash)];
    if (slot.entry != kEmpty) return false;
    m_entries.push_back(entry);
    slot = Slot{Tag(hash), static_cast<uint32_t>(offset), static_cast<uint32_t>(length),
                static_cast<uint32_t>(m_entries.size() - 1)};
    return true;
}

bool SymbolMapIndex::Add(std::string_view prefix, std::string_view path, const XmlNode& entry) {
    CheckRoom(1, prefix.size() + path.size());
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        Grow(m_slots.empty() ? 16 : m_slots.size() * 2);

    // The key is written where it will stay and taken back when present.
    const size_t offset = m_keys.size();
    m_keys.append(prefix).append(path);
    const size_t length = m_keys.size() - offset;
    if (Insert(offset, length, HashOf(std::string_view(m_keys).substr(offset)), entry)) return true;
    m_keys.resize(offset);
    return false;
}

size_t SymbolMapIndex::AddBatch(std::string_view prefix, const std::string_view* paths,
                                const XmlNode* entries, size_t count) {
    if (count == 0) return 0;
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += prefix.size() + paths[i].size();
    CheckRoom(count, size);
    while ((m_entries.size() + count) * 2 > m_slots.size())
        Grow(m_slots.empty() ? 16 : m_slots.size() * 2);

    // Every key written first (the text may move while it grows), then each
    // hashed and its first slot fetched, and only then the probes, so that
    // the slots' cache misses overlap instead of following one another.
    constexpr size_t kMost = 64;
    size_t offsets[kMost + 1];
    uint64_t hashes[kMost];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(kMost, count - done);
        for (size_t i = 0; i < n; ++i) {
            offsets[i] = m_keys.size();
            m_keys.append(prefix).append(paths[done + i]);
        }
        offsets[n] = m_keys.size();
        const size_t mask = m_slots.size() - 1;
        for (size_t i = 0; i < n; ++i) {
            hashes[i] =
                HashOf(std::string_view(m_keys).substr(offsets[i], offsets[i + 1] - offsets[i]));
            __builtin_prefetch(&m_slots[Tag(hashes[i]) & mask]);
        }
        for (size_t i = 0; i < n; ++i) {
            if (!Insert(offsets[i], offsets[i + 1] - offsets[i], hashes[i], entries[done + i])) {
                m_keys.resize(offsets[i]);
                return done + i;
            }
        }
        done += n;
    }
    return count;
}

const XmlNode* SymbolMapIndex::Find(std::string_view key) const {
    if (m_slots.empty()) return nullptr;
    const Slot& slot = m_slots[Probe(key, HashOf(key))];
    return slot.entry == kEmpty ? nullptr : &m_entries[slot.entry];
}
