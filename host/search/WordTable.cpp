#include "host/search/WordTable.h"

#include <algorithm>
#include <cstring>

namespace symlib::search {
namespace {

// Eight bytes at a time, each step mixed by a multiplication: words are
// short, and the table keeps the hash of each.
inline uint32_t HashOf(std::string_view word) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ word.size();
    const char* at = word.data();
    size_t left = word.size();
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, at, 8);
        hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (left) {
        uint64_t chunk = 0;
        for (size_t i = 0; i < left; ++i)
            chunk |= uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
        hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(hash >> 32);
}

}  // namespace

std::optional<uint32_t> WordTable::Find(std::string_view word) const {
    if (m_slots.empty()) return std::nullopt;
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = HashOf(word) & mask; const uint32_t taken = m_slots[slot];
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
    // its file name) before the table grows.
    size_t slots = 1024;
    while (slots < count * 2) slots *= 2;
    m_slots.assign(slots, 0);
    m_table.m_starts.push_back(0);
    m_words.reserve(count * 8);
    m_marks.reserve(count * 8);
}

uint32_t WordTable::Builder::Intern(std::string_view word) {
    // A slot holds the word's hash above its number + 1, so that a probe
    // reads the word's text only when the hashes agree.
    const uint64_t hash = HashOf(word);
    size_t mask = m_slots.size() - 1;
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
// (the file name and the Name mostly share their words), else it is interned.
void WordTable::Builder::Note(std::string_view text, uint32_t flags) {
    for (SymbolWord& seen : m_symbolWords)
        if (seen.text == text) {
            seen.flags |= flags;
            return;
        }
    m_symbolWords.push_back({text, Intern(text), flags});
}

void WordTable::Builder::Add(uint32_t symbol, Texts texts) {
    m_symbolWords.clear();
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
    for (const SymbolWord& word : m_symbolWords) {
        m_words.push_back(word.word);
        m_marks.push_back(symbol | word.flags);
    }
}

// The postings grouped by word (a counting sort keeps each word's in symbol order).
WordTable WordTable::Builder::Finish() {
    const size_t words = m_table.m_starts.size() - 1;
    std::vector<uint32_t>& first = m_table.m_first;
    first.assign(words + 1, 0);
    for (const uint32_t word : m_words) ++first[word + 1];
    for (size_t i = 0; i < words; ++i) first[i + 1] += first[i];
    m_table.m_postings.resize(m_marks.size());
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (size_t i = 0; i < m_marks.size(); ++i) m_table.m_postings[next[m_words[i]]++] = m_marks[i];
    m_table.m_text.shrink_to_fit();
    m_table.m_starts.shrink_to_fit();
    // Find's table: the numbers alone, at the size the build reached.
    m_table.m_slots.resize(m_slots.size());
    for (size_t i = 0; i < m_slots.size(); ++i)
        m_table.m_slots[i] = static_cast<uint32_t>(m_slots[i]);
    return std::move(m_table);
}

}  // namespace symlib::search
