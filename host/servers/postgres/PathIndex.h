#pragma once
// An index of a list of paths by their hash: open addressing over the
// positions of the list, which stays the caller's. It holds four bytes a
// slot and no node of its own, so making it for a few hundred thousand
// paths costs little more than hashing them.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace symlib::team {

class PathIndex {
  public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Indexes positions 0 .. count-1; keyOf(i) gives the path at position
    // i, and the list must not change while the index is used. Of equal
    // paths, the first is found.
    template <typename KeyOf>
    void Build(size_t count, KeyOf keyOf) {
        size_t slots = 16;
        while (slots < count * 2) slots *= 2;
        m_slots.assign(slots, kEmpty);
        m_count = count;
        for (size_t i = 0; i < count; ++i) {
            const std::string_view key = keyOf(i);
            size_t at = Hash(key) & (slots - 1);
            for (; m_slots[at] != kEmpty; at = (at + 1) & (slots - 1))
                if (keyOf(m_slots[at]) == key) break;
            if (m_slots[at] == kEmpty) m_slots[at] = static_cast<uint32_t>(i);
        }
    }

    // The position of key; kNone when it is not in the list.
    template <typename KeyOf>
    size_t Find(std::string_view key, KeyOf keyOf) const {
        if (m_slots.empty()) return kNone;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = Hash(key) & mask; m_slots[at] != kEmpty; at = (at + 1) & mask)
            if (keyOf(m_slots[at]) == key) return m_slots[at];
        return kNone;
    }

    // How many positions were indexed (Build's count).
    size_t Count() const { return m_count; }
    bool Built() const { return !m_slots.empty(); }

  private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::vector<uint32_t> m_slots;
    size_t m_count = 0;
};

}  // namespace symlib::team
