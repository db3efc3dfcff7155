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

WordTable WordTable::Join(std::vector<WordTable>& parts, size_t count) {
    WordTable whole;
    const std::vector<std::vector<uint32_t>> numbers = JoinWords(parts, count, whole);
    JoinPostings(parts, numbers, whole);
    return whole;
}

std::vector<std::vector<uint32_t>> WordTable::JoinWords(std::vector<WordTable>& parts, size_t count,
                                                        WordTable& whole) {
    // The slots grow as a Builder's do, so that the table ends at the size
    // the Builder's reaches; a slot holds the hash above the number + 1.
    size_t size = 1024;
    while (size < count * 2 + count / 2) size *= 2;
    std::vector<uint64_t> slots(size, 0);
    size_t text = 0, words = 0;
    for (const WordTable& part : parts) {
        text += part.m_text.size();
        words += part.WordCount();
    }
    whole.m_text.reserve(text);
    whole.m_starts.reserve(words + 1);
    whole.m_starts.push_back(0);
    std::vector<std::vector<uint32_t>> numbers(parts.size());
    std::vector<uint32_t> hashes;
    constexpr size_t kAhead = 16;  // words whose slots are asked for ahead
    for (size_t p = 0; p < parts.size(); ++p) {
        const WordTable& part = parts[p];
        numbers[p].resize(part.WordCount());
        hashes.resize(part.WordCount());
        for (uint32_t w = 0; w < part.WordCount(); ++w) hashes[w] = HashText(part.Word(w));
        for (uint32_t w = 0; w < part.WordCount(); ++w) {
            if (w + kAhead < part.WordCount())
                __builtin_prefetch(&slots[hashes[w + kAhead] & (slots.size() - 1)]);
            const std::string_view word = part.Word(w);
            const uint64_t hash = hashes[w];
            size_t mask = slots.size() - 1, slot = hash & mask;
            for (; const uint64_t taken = slots[slot]; slot = (slot + 1) & mask)
                if (taken >> 32 == hash && whole.Word(static_cast<uint32_t>(taken) - 1) == word)
                    break;
            if (slots[slot]) {
                numbers[p][w] = static_cast<uint32_t>(slots[slot]) - 1;
                continue;
            }
            const auto id = static_cast<uint32_t>(whole.m_starts.size() - 1);
            whole.m_text.append(word);
            whole.m_text += '\n';
            whole.m_starts.push_back(static_cast<uint32_t>(whole.m_text.size()));
            slots[slot] = hash << 32 | (id + 1);
            numbers[p][w] = id;
            if ((id + 1) * 2 > slots.size()) {
                std::vector<uint64_t> grown(slots.size() * 2, 0);
                mask = grown.size() - 1;
                for (const uint64_t taken : slots)
                    if (taken) {
                        size_t s = (taken >> 32) & mask;
                        while (grown[s]) s = (s + 1) & mask;
                        grown[s] = taken;
                    }
                slots = std::move(grown);
            }
        }
        std::string().swap(parts[p].m_text);
    }
    // The room reserved beyond the words given back, as a Builder does.
    if (whole.m_text.capacity() > whole.m_text.size() + whole.m_text.size() / 8)
        whole.m_text.shrink_to_fit();
    if (whole.m_starts.capacity() > whole.m_starts.size() + whole.m_starts.size() / 8)
        whole.m_starts.shrink_to_fit();
    whole.m_slots.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) whole.m_slots[i] = static_cast<uint32_t>(slots[i]);
    return numbers;
}

void WordTable::JoinPostings(std::vector<WordTable>& parts,
                             const std::vector<std::vector<uint32_t>>& numbers, WordTable& whole) {
    // Each word's postings part after part: the parts hold rising numbers,
    // so the word's stay in number order.
    std::vector<uint32_t>& first = whole.m_first;
    first.assign(whole.WordCount() + 1, 0);
    for (size_t p = 0; p < parts.size(); ++p)
        for (uint32_t w = 0; w < numbers[p].size(); ++w)
            first[numbers[p][w] + 1] += parts[p].m_first[w + 1] - parts[p].m_first[w];
    for (size_t i = 0; i + 1 < first.size(); ++i) first[i + 1] += first[i];
    whole.m_postings.resize(first.back());
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (size_t p = 0; p < parts.size(); ++p) {
        WordTable& part = parts[p];
        for (uint32_t w = 0; w < numbers[p].size(); ++w) {
            const auto postings = part.Postings(w);
            std::copy(postings.begin(), postings.end(),
                      whole.m_postings.begin() + static_cast<std::ptrdiff_t>(next[numbers[p][w]]));
            next[numbers[p][w]] += static_cast<uint32_t>(postings.size());
        }
        part = WordTable();
    }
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
