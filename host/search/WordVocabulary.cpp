#include "host/search/WordVocabulary.h"

#include <algorithm>
#include <limits>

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

WordVocabulary WordVocabulary::Build(size_t count,
                                     const std::function<std::string_view(uint32_t)>& namesOf) {
    WordVocabulary v;
    // First pass: the distinct words, numbered as met, with views into the
    // names (they outlive the build); each symbol's words and adjacent pairs.
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::pair<uint32_t, uint32_t>> wordSymbols;  // (word, symbol)
    std::vector<std::pair<uint64_t, uint32_t>> pairSymbols;  // (pair, symbol)
    std::vector<std::string_view> texts;
    for (uint32_t symbol = 0; symbol < count; ++symbol) {
        uint32_t lastField = std::numeric_limits<uint32_t>::max(), lastWord = 0;
        EachWord(namesOf(symbol), [&](uint32_t field, std::string_view word) {
            auto [at, added] = ids.try_emplace(word, static_cast<uint32_t>(texts.size()));
            if (added) texts.push_back(word);
            const uint32_t id = at->second;
            wordSymbols.emplace_back(id, symbol);
            if (field == lastField) pairSymbols.emplace_back(uint64_t{lastWord} << 32 | id, symbol);
            lastField = field;
            lastWord = id;
        });
    }

    // The words' own texts, and their symbols grouped by word (each once).
    v.m_words.resize(texts.size());
    size_t bytes = 0;
    for (auto text : texts) bytes += text.size();
    v.m_text.reserve(bytes);
    for (size_t i = 0; i < texts.size(); ++i) {
        v.m_words[i].text = static_cast<uint32_t>(v.m_text.size());
        v.m_words[i].length = static_cast<uint32_t>(texts[i].size());
        v.m_text += texts[i];
    }
    std::stable_sort(wordSymbols.begin(), wordSymbols.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    v.m_postings.reserve(wordSymbols.size());
    for (size_t i = 0; i < wordSymbols.size(); ++i) {
        const auto [id, symbol] = wordSymbols[i];
        Word& word = v.m_words[id];
        if (word.count == 0) word.first = static_cast<uint32_t>(v.m_postings.size());
        if (word.count > 0 && v.m_postings.back() == symbol) continue;
        v.m_postings.push_back(symbol);
        ++word.count;
    }
    v.m_ids.reserve(v.m_words.size());
    for (size_t i = 0; i < v.m_words.size(); ++i) {
        const Word& word = v.m_words[i];
        v.m_ids.emplace(v.TextOf(word), static_cast<uint32_t>(i));
        if (word.length <= kLongestForgiven) {
            if (v.m_byLength.size() <= word.length) v.m_byLength.resize(word.length + 1);
            v.m_byLength[word.length].push_back(static_cast<uint32_t>(i));
        }
    }

    std::sort(pairSymbols.begin(), pairSymbols.end());
    for (const auto& [pair, symbol] : pairSymbols) {
        if (v.m_pairs.empty() || v.m_pairs.back() != pair) {
            v.m_pairs.push_back(pair);
            v.m_pairFirst.push_back(static_cast<uint32_t>(v.m_pairPostings.size()));
        } else if (v.m_pairPostings.back() == symbol) {
            continue;
        }
        v.m_pairPostings.push_back(symbol);
    }
    v.m_pairFirst.push_back(static_cast<uint32_t>(v.m_pairPostings.size()));
    return v;
}

int64_t WordVocabulary::Find(std::string_view word) const {
    const auto at = m_ids.find(word);
    return at == m_ids.end() ? -1 : static_cast<int64_t>(at->second);
}

void WordVocabulary::EachSymbol(uint32_t first, uint32_t count,
                                const std::function<void(uint32_t, int)>& found, int edits) const {
    for (uint32_t i = first; i < first + count; ++i) found(m_postings[i], edits);
}

void WordVocabulary::Match(std::string_view word,
                           const std::function<void(uint32_t, int)>& found) const {
    if (const int allowed = EditsAllowed(word.size())) {
        const size_t shortest = word.size() - static_cast<size_t>(allowed);
        const size_t longest = std::min(word.size() + allowed, m_byLength.size() - 1);
        for (size_t length = shortest; length <= longest && !m_byLength.empty(); ++length) {
            for (uint32_t id : m_byLength[length]) {
                const Word& candidate = m_words[id];
                const std::string_view text = TextOf(candidate);
                if (text == word) continue;
                const int edits = Distance(word, text, allowed);
                if (edits <= allowed) EachSymbol(candidate.first, candidate.count, found, edits);
            }
        }
    }
    // The word cut in two, each part a word of the names, the two adjacent.
    for (size_t cut = 1; cut < word.size(); ++cut) {
        const int64_t left = Find(word.substr(0, cut));
        if (left < 0) continue;
        const int64_t right = Find(word.substr(cut));
        if (right < 0) continue;
        const uint64_t pair = static_cast<uint64_t>(left) << 32 | static_cast<uint64_t>(right);
        const auto at = std::lower_bound(m_pairs.begin(), m_pairs.end(), pair);
        if (at == m_pairs.end() || *at != pair) continue;
        const size_t i = static_cast<size_t>(at - m_pairs.begin());
        for (uint32_t p = m_pairFirst[i]; p < m_pairFirst[i + 1]; ++p) found(m_pairPostings[p], 0);
    }
}

size_t WordVocabulary::MemoryBytes() const {
    size_t bytes =
        sizeof(*this) + m_text.capacity() + m_words.capacity() * sizeof(Word) +
        m_postings.capacity() * sizeof(uint32_t) +
        m_ids.size() * (sizeof(std::string_view) + sizeof(uint32_t) + 2 * sizeof(void*)) +
        m_ids.bucket_count() * sizeof(void*) + m_pairs.capacity() * sizeof(uint64_t) +
        (m_pairFirst.capacity() + m_pairPostings.capacity()) * sizeof(uint32_t);
    for (const auto& ids : m_byLength) bytes += ids.capacity() * sizeof(uint32_t);
    return bytes;
}

}  // namespace symlib::search
