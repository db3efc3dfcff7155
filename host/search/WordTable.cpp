#include "host/search/WordTable.h"

#include <algorithm>
#include <cstring>

#include "host/search/TextHash.h"

namespace symlib::search {

std::optional<uint32_t> WordTable::Find(std::string_view word) const {
    if (m_slots.empty()) return std::nullopt;
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = HashText(word) & mask; const uint32_t taken = m_slots[slot];
         slot = (slot + 1) & mask)
        if (Word(taken - 1) == word) return taken - 1;
    return std::nullopt;
}

size_t WordTable::MemoryBytes() const {
    return sizeof(*this) + m_text.capacity() +
           (m_starts.capacity() + m_first.capacity() + m_postings.capacity() + m_slots.capacity()) *
               sizeof(uint32_t);
}

WordTable::Builder::Builder(size_t count) {
    // Room for about one word of its own per symbol (a code or a number in
    // its file name) and a quarter more, at half load, before the table grows.
    size_t slots = 1024;
    while (slots < count * 2 + count / 2) slots *= 2;
    m_slots.assign(slots, 0);
    m_table.m_starts.reserve(count + count / 4 + 1);
    m_table.m_starts.push_back(0);
    m_table.m_text.reserve(count * 8);
    m_pending.reserve(count * 8);
}

uint32_t WordTable::Builder::Intern(std::string_view word, uint32_t wordHash) {
    // A slot holds the word's hash above its number + 1, so that a probe
    // reads the word's text only when the hashes agree.
    const uint64_t hash = wordHash;
    const size_t mask = m_slots.size() - 1;
    size_t slot = hash & mask;
    for (; const uint64_t taken = m_slots[slot]; slot = (slot + 1) & mask) {
        const auto id = static_cast<uint32_t>(taken) - 1;
        if (taken >> 32 == hash && m_table.Word(id) == word) return id;
    }
    const auto id = static_cast<uint32_t>(m_table.m_starts.size() - 1);
    m_table.m_text.append(word);
    m_table.m_text += '\n';
    m_table.m_starts.push_back(static_cast<uint32_t>(m_table.m_text.size()));
    m_slots[slot] = hash << 32 | (id + 1);
    if ((id + 1) * 2 > m_slots.size()) Grow();
    return id;
}

// The slot table at twice its size, every word placed again by its kept hash.
void WordTable::Builder::Grow() {
    std::vector<uint64_t> slots(m_slots.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (const uint64_t taken : m_slots) {
        if (!taken) continue;
        size_t slot = (taken >> 32) & mask;
        while (slots[slot]) slot = (slot + 1) & mask;
        slots[slot] = taken;
    }
    m_slots = std::move(slots);
}

// A word of this symbol: its flags join those of the same word met before
// (the file name and the Name mostly share their words).
void WordTable::Builder::Note(std::string_view text, uint32_t flags) {
    const std::string_view held = m_held;
    const uint32_t hash = HashText(text);
    for (SymbolWord& seen : m_symbolWords)
        if (seen.hash == hash && held.substr(seen.at, seen.length) == text) {
            seen.flags |= flags;
            return;
        }
    __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    m_symbolWords.push_back(
        {static_cast<uint32_t>(m_held.size()), static_cast<uint32_t>(text.size()), hash, flags});
    m_held.append(text);
}

void WordTable::Builder::InternHeld() {
    const std::string_view held = m_held;
    for (const SymbolWord& word : m_symbolWords)
        m_pending.push_back(uint64_t{Intern(held.substr(word.at, word.length), word.hash)} << 32 |
                            m_heldSymbol | word.flags);
    m_symbolWords.clear();
    m_held.clear();
}

void WordTable::Builder::Add(uint32_t symbol, Texts texts) {
    InternHeld();
    m_heldSymbol = symbol;
    const std::string_view names = texts.names;
    size_t fieldStart = 0;
    for (size_t start = 0, i = 0; i <= names.size(); ++i) {
        if (i < names.size() && names[i] != ' ' && names[i] != '\n') continue;
        if (i > start) {
            uint32_t flags = kInNames;
            if (start == fieldStart) {
                flags |= kStartsField;
                if (i == names.size() || names[i] == '\n') flags |= kWholeField;
            }
            Note(names.substr(start, i - start), flags);
        }
        if (i < names.size() && names[i] == '\n') fieldStart = i + 1;
        start = i + 1;
    }
    const std::string_view description = texts.description;
    for (size_t start = 0, i = 0; i <= description.size(); ++i) {
        if (i < description.size() && description[i] != ' ') continue;
        if (i > start) Note(description.substr(start, i - start), kInDescription);
        start = i + 1;
    }
}

// The postings grouped by word (a counting sort keeps each word's in symbol
// order); first[w] serves as word w's cursor and is moved back after.
WordTable WordTable::Builder::Finish() {
    InternHeld();
    const size_t words = m_table.m_starts.size() - 1;
    std::vector<uint32_t>& first = m_table.m_first;
    first.assign(words + 1, 0);
    for (const uint64_t pending : m_pending) ++first[(pending >> 32) + 1];
    for (size_t i = 0; i < words; ++i) first[i + 1] += first[i];
    m_table.m_postings.resize(m_pending.size());
    for (const uint64_t pending : m_pending)
        m_table.m_postings[first[pending >> 32]++] = static_cast<uint32_t>(pending);
    std::copy_backward(first.begin(), first.end() - 1, first.end());
    first[0] = 0;
    std::vector<uint64_t>().swap(m_pending);
    // The room reserved beyond the words given back where it is worth a copy.
    if (m_table.m_text.capacity() > m_table.m_text.size() + m_table.m_text.size() / 8)
        m_table.m_text.shrink_to_fit();
    if (m_table.m_starts.capacity() > m_table.m_starts.size() + m_table.m_starts.size() / 8)
        m_table.m_starts.shrink_to_fit();
    // Find's table: the numbers alone, at the size the build reached.
    m_table.m_slots.resize(m_slots.size());
    for (size_t i = 0; i < m_slots.size(); ++i)
        m_table.m_slots[i] = static_cast<uint32_t>(m_slots[i]);
    return std::move(m_table);
}

}  // namespace symlib::search
