#include "host/search/WordVocabulary.h"

#include <algorithm>
#include <cstdint>

namespace symlib::search {
namespace {

// Longer words are matched exactly only: no name word is that long by
// mistake, and the distance table stays on the stack.
constexpr size_t kLongestForgiven = 64;

// Calls each(field, word) for every word of folded names, fields counted from 0.
template <typename Each>
void EachWord(std::string_view names, Each each) {
    uint32_t field = 0;
    size_t start = 0;
    for (size_t i = 0; i <= names.size(); ++i) {
        const bool end = i == names.size();
        if (end || names[i] == ' ' || names[i] == '\n') {
            if (i > start) each(field, names.substr(start, i - start));
            if (!end && names[i] == '\n') ++field;
            start = i + 1;
        }
    }
}

// Whether a word holds no digit: only such words are taken as misspelt.
bool Letters(std::string_view word) {
    return std::none_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether names hold words ("push button") as whole words of one field.
bool HoldsWords(std::string_view names, std::string_view words) {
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
    return length >= kTwoEdits ? 2 : 1;
}

int WordVocabulary::Distance(std::string_view a, std::string_view b, int bound) {
    const size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > static_cast<size_t>(bound)) return bound + 1;
    if (n > kLongestForgiven || m > kLongestForgiven) return a == b ? 0 : bound + 1;
    // Three rows of the table: two rows back (for swaps), the last, this one.
    int rows[3][kLongestForgiven + 1];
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
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, before[j - 2] + 1);
            row[j] = d;
            least = std::min(least, d);
        }
        if (least > bound) return bound + 1;
        std::swap(before, last);
        std::swap(last, row);
    }
    return std::min(last[m], bound + 1);
}

WordVocabulary WordVocabulary::Build(size_t count, const NamesOf& namesOf) {
    WordVocabulary v;
    // First pass: the distinct words, numbered as met (views into the names,
    // which outlive the build), and the word of every occurrence in order.
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::string_view> texts;
    std::vector<uint32_t> occurrences;  // word numbers, symbol by symbol
    std::vector<uint32_t> symbolEnds;   // where each symbol's occurrences end
    symbolEnds.reserve(count);
    for (uint32_t symbol = 0; symbol < count; ++symbol) {
        EachWord(namesOf(symbol), [&](uint32_t, std::string_view word) {
            auto [at, added] = ids.try_emplace(word, static_cast<uint32_t>(texts.size()));
            if (added) texts.push_back(word);
            occurrences.push_back(at->second);
        });
        symbolEnds.push_back(static_cast<uint32_t>(occurrences.size()));
    }

    // The words' own texts, then each word's symbols by a counting sort
    // (symbols come in order, so each list is sorted; repeats are dropped).
    v.m_words.resize(texts.size());
    size_t bytes = 0;
    for (auto text : texts) bytes += text.size();
    v.m_text.reserve(bytes);
    for (size_t i = 0; i < texts.size(); ++i) {
        v.m_words[i].text = static_cast<uint32_t>(v.m_text.size());
        v.m_words[i].length = static_cast<uint32_t>(texts[i].size());
        v.m_text += texts[i];
    }
    std::vector<uint32_t> last(texts.size(), UINT32_MAX);
    for (uint32_t symbol = 0, at = 0; symbol < count; ++symbol)
        for (; at < symbolEnds[symbol]; ++at)
            if (last[occurrences[at]] != symbol) {
                last[occurrences[at]] = symbol;
                ++v.m_words[occurrences[at]].count;
            }
    uint32_t next = 0;
    for (Word& word : v.m_words) {
        word.first = next;
        next += word.count;
        word.count = 0;
    }
    v.m_postings.resize(next);
    std::fill(last.begin(), last.end(), UINT32_MAX);
    for (uint32_t symbol = 0, at = 0; symbol < count; ++symbol)
        for (; at < symbolEnds[symbol]; ++at) {
            Word& word = v.m_words[occurrences[at]];
            if (last[occurrences[at]] == symbol) continue;
            last[occurrences[at]] = symbol;
            v.m_postings[word.first + word.count++] = symbol;
        }

    v.m_ids.reserve(v.m_words.size());
    for (size_t i = 0; i < v.m_words.size(); ++i) {
        const Word& word = v.m_words[i];
        const std::string_view text = v.TextOf(word);
        v.m_ids.emplace(text, static_cast<uint32_t>(i));
        if (word.length <= kLongestForgiven && Letters(text)) {
            if (v.m_byLength.size() <= word.length) v.m_byLength.resize(word.length + 1);
            v.m_byLength[word.length].push_back(static_cast<uint32_t>(i));
        }
    }
    return v;
}

int64_t WordVocabulary::Find(std::string_view word) const {
    const auto at = m_ids.find(word);
    return at == m_ids.end() ? -1 : static_cast<int64_t>(at->second);
}

void WordVocabulary::Match(std::string_view word, const NamesOf& namesOf,
                           const std::function<void(uint32_t, int)>& found) const {
    MatchMisspelt(word, found);
    MatchJoined(word, namesOf, found);
}

void WordVocabulary::MatchMisspelt(std::string_view word,
                                   const std::function<void(uint32_t, int)>& found) const {
    const int allowed = EditsAllowed(word.size());
    if (!allowed || !Letters(word) || m_byLength.empty()) return;
    const size_t shortest = word.size() - static_cast<size_t>(allowed);
    const size_t longest = std::min(word.size() + allowed, m_byLength.size() - 1);
    for (size_t length = shortest; length <= longest; ++length) {
        for (uint32_t id : m_byLength[length]) {
            const Word& candidate = m_words[id];
            const std::string_view text = TextOf(candidate);
            if (text == word) continue;
            const int edits = Distance(word, text, allowed);
            if (edits > allowed) continue;
            for (uint32_t i = candidate.first; i < candidate.first + candidate.count; ++i)
                found(m_postings[i], edits);
        }
    }
}

void WordVocabulary::MatchJoined(std::string_view word, const NamesOf& namesOf,
                                 const std::function<void(uint32_t, int)>& found) const {
    // The word cut in two, each part a word of the names: the symbols that
    // hold both (their lists are sorted), then those holding them adjacent.
    std::string pair;
    for (size_t cut = 1; cut < word.size(); ++cut) {
        const int64_t left = Find(word.substr(0, cut));
        if (left < 0) continue;
        const int64_t right = Find(word.substr(cut));
        if (right < 0) continue;
        const Word& a = m_words[static_cast<size_t>(left)];
        const Word& b = m_words[static_cast<size_t>(right)];
        pair.assign(word.substr(0, cut)).append(" ").append(word.substr(cut));
        const uint32_t* x = m_postings.data() + a.first;
        const uint32_t* xEnd = x + a.count;
        const uint32_t* y = m_postings.data() + b.first;
        const uint32_t* yEnd = y + b.count;
        while (x < xEnd && y < yEnd) {
            if (*x < *y) {
                ++x;
            } else if (*y < *x) {
                ++y;
            } else {
                if (HoldsWords(namesOf(*x), pair)) found(*x, 0);
                ++x;
                ++y;
            }
        }
    }
}

size_t WordVocabulary::MemoryBytes() const {
    size_t bytes =
        sizeof(*this) + m_text.capacity() + m_words.capacity() * sizeof(Word) +
        m_postings.capacity() * sizeof(uint32_t) +
        m_ids.size() * (sizeof(std::string_view) + sizeof(uint32_t) + 2 * sizeof(void*)) +
        m_ids.bucket_count() * sizeof(void*);
    for (const auto& ids : m_byLength) bytes += ids.capacity() * sizeof(uint32_t);
    return bytes;
}

}  // namespace symlib::search
