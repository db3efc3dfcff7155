#pragma once
// The words of the symbols' names, for the forgiving half of a search: a
// query word that is no part of any name may still be meant. Each distinct
// folded word of the names (file name, Name, list name) in the index's word
// table leads to the symbols whose names hold it, so that a misspelt word ("contacter") or a word
// that the names write as two ("pushbutton" for "push button") is found by looking at the words
// once, not at every symbol. Only words of letters are taken as misspelt: a code or a number one
// digit away is another symbol.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/search/WordTable.h"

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

    // The vocabulary of the name words of an index's word table; it looks
    // at the table it was built from, which each call is given again.
    static WordVocabulary Build(const WordTable& words);

    // Calls found(symbol, edits) for every symbol whose names hold a word of
    // letters within the edits allowed for word's length (the word itself
    // excluded: that is an ordinary match), and with edits 0 for every symbol
    // whose names hold two adjacent words that joined give word. words and
    // namesOf are those of the index the vocabulary was built for. A symbol
    // may be named more than once.
    void Match(std::string_view word, const WordTable& words, const NamesOf& namesOf,
               const std::function<void(uint32_t, int)>& found) const;

    // The bytes the vocabulary holds.
    size_t MemoryBytes() const;

  private:
    void MatchMisspelt(std::string_view word, const WordTable& words,
                       const std::function<void(uint32_t, int)>& found) const;
    void MatchJoined(std::string_view word, const WordTable& words, const NamesOf& namesOf,
                     const std::function<void(uint32_t, int)>& found) const;

    // The numbers of the name words of letters by length, for the misspelt
    // words: only lengths within the edits allowed are looked at.
    std::vector<std::vector<uint32_t>> m_byLength;
};

}  // namespace symlib::search
