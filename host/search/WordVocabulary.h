#pragma once
// The words of the symbols' names, for the forgiving half of a search: a
// query word that is no part of any name may still be meant. Each distinct
// folded word of the names (file name, Name, list name) leads to the symbols
// whose names hold it, so that a misspelt word ("contacter") or a word that
// the names write as two ("pushbutton" for "push button") is found by looking
// at the words once, not at every symbol. Only words of letters are taken as
// misspelt: a code or a number one digit away is another symbol.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // The folded names of a symbol (fields separated by '\n', words by ' ').
    using NamesOf = std::function<std::string_view(uint32_t)>;

    // The vocabulary of count symbols whose folded names namesOf gives.
    static WordVocabulary Build(size_t count, const NamesOf& namesOf);

    // Calls found(symbol, edits) for every symbol whose names hold a word of
    // letters within the edits allowed for word's length (the word itself
    // excluded: that is an ordinary match), and with edits 0 for every symbol
    // whose names hold two adjacent words that joined give word. namesOf is
    // the one the vocabulary was built with. A symbol may be named more than
    // once.
    void Match(std::string_view word, const NamesOf& namesOf,
               const std::function<void(uint32_t, int)>& found) const;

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
    void MatchMisspelt(std::string_view word,
                       const std::function<void(uint32_t, int)>& found) const;
    void MatchJoined(std::string_view word, const NamesOf& namesOf,
                     const std::function<void(uint32_t, int)>& found) const;

    std::string m_text;
    std::vector<Word> m_words;
    std::unordered_map<std::string_view, uint32_t> m_ids;  // views into m_text
    std::vector<uint32_t> m_postings;
    // The numbers of the words of letters by length, for the misspelt
    // words: only lengths within the edits allowed are looked at.
    std::vector<std::vector<uint32_t>> m_byLength;
};

}  // namespace symlib::search
