#pragma once
// The words of the symbols' names, for the forgiving half of a search: a
// query word that is no part of any name may still be meant. Each distinct
// folded word of the names (file name, Name, list name) and each pair of
// adjacent words leads to the symbols whose names hold it, so that a
// misspelt word ("contacter") or a word that the names write as two
// ("pushbutton" for "push button") is found by looking at the words once,
// not at every symbol.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace symlib::search {

class WordVocabulary {
  public:
    // Query words shorter than this are never taken as misspelt.
    static constexpr size_t kShortestForgiven = 5;
    // From this length on a word may hold two edits instead of one.
    static constexpr size_t kTwoEdits = 9;

    // The edits a query word of that length may differ by: 0, 1 or 2.
    static int EditsAllowed(size_t length);
    // The edit distance of a and b, counting an insertion, a removal, a
    // replacement or a swap of two neighbouring characters as one edit;
    // bound + 1 as soon as it is known to exceed bound.
    static int Distance(std::string_view a, std::string_view b, int bound);

    // The vocabulary of count symbols whose folded names namesOf gives
    // (fields separated by '\n', words by ' ').
    static WordVocabulary Build(size_t count,
                                const std::function<std::string_view(uint32_t)>& namesOf);

    // Calls found(symbol, edits) for every symbol whose names hold a word
    // within the edits allowed for word's length (the word itself excluded:
    // that is an ordinary match), and with edits 0 for every symbol whose
    // names hold two adjacent words that joined give word. A symbol may be
    // named more than once.
    void Match(std::string_view word, const std::function<void(uint32_t, int)>& found) const;

    size_t WordCount() const { return m_words.size(); }
    // The bytes the vocabulary holds.
    size_t MemoryBytes() const;

  private:
    struct Word {
        uint32_t text = 0, length = 0;  // in m_text
        uint32_t first = 0, count = 0;  // its symbols in m_postings
    };
    std::string_view TextOf(const Word& word) const {
        return std::string_view(m_text).substr(word.text, word.length);
    }
    // The number of a word, or -1.
    int64_t Find(std::string_view word) const;
    void EachSymbol(uint32_t first, uint32_t count, const std::function<void(uint32_t, int)>& found,
                    int edits) const;

    std::string m_text;
    std::vector<Word> m_words;
    std::unordered_map<std::string_view, uint32_t> m_ids;  // views into m_text
    std::vector<uint32_t> m_postings;
    // Word numbers by length, for the misspelt words: only lengths within
    // the edits allowed are looked at.
    std::vector<std::vector<uint32_t>> m_byLength;
    // Adjacent pairs (first word's number << 32 | second's), sorted, each
    // with its symbols in m_pairPostings from m_pairFirst[i] to m_pairFirst[i + 1].
    std::vector<uint64_t> m_pairs;
    std::vector<uint32_t> m_pairFirst;
    std::vector<uint32_t> m_pairPostings;
};

}  // namespace symlib::search
