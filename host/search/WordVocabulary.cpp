/*
 * Looks up a query word forgivingly: Build files the numbers of digit-free name words by length,
 * and Match runs two independent passes that report through the same callback. The first compares
 * the word with stored words of nearby lengths and passes on the edit distance. The second leaves
 * m_byLength aside, cuts the word in two and looks both halves up in the word table. Only word
 * numbers are kept, so every call depends on the table that Build read.
 */
#include "host/search/WordVocabulary.h"

#include <algorithm>
#include <cstdint>

namespace symlib::search {
namespace {

// Longer words are matched exactly only: no name word is that long by
// mistake, and the distance table stays on the stack.
constexpr size_t kLongestForgiven = 64;

// Whether a word holds no digit: only such words are taken as misspelt.
bool Letters(std::string_view word) {
    // Any byte other than 0 to 9 passes, punctuation and the bytes of non-ASCII characters
    // included.
    return std::none_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether names hold words ("push button") as whole words of one field.
bool HoldsWords(std::string_view names, std::string_view words) {
    // Goes on one character after a failed hit, since a later occurrence may still stand on word
    // boundaries.
    for (size_t at = names.find(words); at != std::string_view::npos;
         at = names.find(words, at + 1)) {
        const size_t end = at + words.size();
        const bool starts = at == 0 || names[at - 1] == ' ' || names[at - 1] == '\n';
        const bool ends = end == names.size() || names[end] == ' ' || names[end] == '\n';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

int WordVocabulary::EditsAllowed(size_t length) {
    if (length < kShortestForgiven || length > kLongestForgiven) return 0;
    // So 4 characters allow 0 edits, 8 allow 1, 9 allow 2 and 65 allow 0 again.
    return length >= kTwoEdits ? 2 : 1;
}

int WordVocabulary::Distance(std::string_view a, std::string_view b, int bound) {
    const size_t n = a.size(), m = b.size();
    // Each insertion or removal shifts the length by one, so 5 against 8 characters with bound 2
    // gives 3 without a table.
    if ((n > m ? n - m : m - n) > static_cast<size_t>(bound)) return bound + 1;
    // Keeps the fixed rows below from being overrun: they have cells for 0 to 64 characters.
    if (n > kLongestForgiven || m > kLongestForgiven) return a == b ? 0 : bound + 1;
    // Three rows of the table: two rows back (for swaps), the last, this one.
    int rows[3][kLongestForgiven + 1];
    // Left unset at first; it is read only from the second row on, when the rotation has filled
    // it.
    int* before = rows[0];
    int* last = rows[1];
    int* row = rows[2];
    for (size_t j = 0; j <= m; ++j) last[j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i) {
        row[0] = static_cast<int>(i);
        int least = row[0];
        for (size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            // For "ab" against "ba" this takes the cell two rows and two columns back, 0, and
            // makes it 1 edit instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, before[j - 2] + 1);
            row[j] = d;
            least = std::min(least, d);
        }
        // No later row can get back under the bound: even a swap, which skips this row, adds 1 to
        // a cell that is at least bound.
        if (least > bound) return bound + 1;
        // Rotates the three rows, so the newest is always in last, also after the loop.
        std::swap(before, last);
        std::swap(last, row);
    }
    return std::min(last[m], bound + 1);
}

WordVocabulary WordVocabulary::Build(const WordTable& words) {
    WordVocabulary v;
    for (uint32_t id = 0; id < words.WordCount(); ++id) {
        const std::string_view text = words.Word(id);
        if (text.size() > kLongestForgiven || !Letters(text)) continue;
        const auto postings = words.Postings(id);
        if (std::none_of(postings.begin(), postings.end(),
                         [](uint32_t p) { return (p & WordTable::kInNames) != 0; }))
            continue;
        // Grown only when a word is about to be added, so the last list is never empty and size()
        // - 1 is the longest length stored.
        if (v.m_byLength.size() <= text.size()) v.m_byLength.resize(text.size() + 1);
        v.m_byLength[text.size()].push_back(id);
    }
    return v;
}

void WordVocabulary::Match(std::string_view word, const WordTable& words, const NamesOf& namesOf,
                           const std::function<void(uint32_t, int)>& found) const {
    MatchMisspelt(word, words, found);
    MatchJoined(word, words, namesOf, found);
}

void WordVocabulary::MatchMisspelt(std::string_view word, const WordTable& words,
                                   const std::function<void(uint32_t, int)>& found) const {
    const int allowed = EditsAllowed(word.size());
    if (!allowed || !Letters(word) || m_byLength.empty()) return;
    const size_t shortest = word.size() - static_cast<size_t>(allowed);
    // For a word of 9 characters this looks at lengths 7 to 11, or fewer when no stored word is
    // that long.
    const size_t longest = std::min(word.size() + allowed, m_byLength.size() - 1);
    for (size_t length = shortest; length <= longest; ++length) {
        for (uint32_t id : m_byLength[length]) {
            const std::string_view text = words.Word(id);
            if (text == word) continue;
            const int edits = Distance(word, text, allowed);
            if (edits > allowed) continue;
            // One posting in a name was enough for Build, so the others still have to be tested
            // here.
            for (const uint32_t posting : words.Postings(id))
                if (posting & WordTable::kInNames) found(posting & WordTable::kSymbolMask, edits);
        }
    }
}

void WordVocabulary::MatchJoined(std::string_view word, const WordTable& words,
                                 const NamesOf& namesOf,
                                 const std::function<void(uint32_t, int)>& found) const {
    // The word cut in two, each part a word of the names: the symbols that
    // hold both (their postings are in symbol order), then those holding
    // them adjacent.
    std::string pair;
    auto names = [](std::span<const uint32_t> postings, size_t i) {
        while (i < postings.size() && !(postings[i] & WordTable::kInNames)) ++i;
        return i;
    };
    // Both halves keep at least one character; digits and the length limits of the misspelt pass
    // play no part here.
    for (size_t cut = 1; cut < word.size(); ++cut) {
        const auto left = words.Find(word.substr(0, cut));
        if (!left) continue;
        const auto right = words.Find(word.substr(cut));
        if (!right) continue;
        pair.assign(word.substr(0, cut)).append(" ").append(word.substr(cut));
        const auto a = words.Postings(*left);
        const auto b = words.Postings(*right);
        for (size_t x = names(a, 0), y = names(b, 0); x < a.size() && y < b.size();) {
            const uint32_t sx = a[x] & WordTable::kSymbolMask, sy = b[y] & WordTable::kSymbolMask;
            // Advances the side with the smaller symbol: 2, 5, 9 against 5, 7 meets only at 5.
            if (sx < sy) {
                x = names(a, x + 1);
            } else if (sy < sx) {
                y = names(b, y + 1);
            } else {
                // Sharing a symbol does not prove order or adjacency: "button push" has both words
                // but not the pair.
                if (HoldsWords(namesOf(sx), pair)) found(sx, 0);
                x = names(a, x + 1);
                y = names(b, y + 1);
            }
        }
    }
}

size_t WordVocabulary::MemoryBytes() const {
    // Counts capacity, not size, so room reserved by growing vectors is included.
    size_t bytes = sizeof(*this) + m_byLength.capacity() * sizeof(m_byLength[0]);
    for (const auto& ids : m_byLength) bytes += ids.capacity() * sizeof(uint32_t);
    return bytes;
}

}  // namespace symlib::search
