#pragma once
// The distinct words of an index's folded texts (the names and the
// description of every symbol), each with the symbols that hold it, so that
// a query word is looked for among the words once instead of in every
// symbol's texts. A folded text is words of letters and digits separated by
// single blanks (names: fields separated by '\n'), so a query word lies
// inside a symbol's text exactly when it lies inside one of its words.
//
// A posting is a symbol's number with flags in its high bits telling where
// the symbol holds the word: in its names, as the first word of a name
// field, as a name field of its own, in its description.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace symlib::search {

class WordTable {
  public:
    static constexpr uint32_t kInNames = 1u << 31;
    static constexpr uint32_t kStartsField = 1u << 30;
    static constexpr uint32_t kWholeField = 1u << 29;
    static constexpr uint32_t kInDescription = 1u << 28;
    static constexpr uint32_t kSymbolMask = kInDescription - 1;

    // The folded names ('\n' between fields) and description of a symbol.
    struct Texts {
        std::string_view names, description;
    };

    // The words of count symbols, given in number order by textsOf.
    template <typename TextsOf>
    static WordTable Build(size_t count, TextsOf textsOf);

    size_t WordCount() const { return m_starts.empty() ? 0 : m_starts.size() - 1; }
    std::string_view Word(uint32_t word) const {
        return std::string_view(m_text).substr(m_starts[word],
                                               m_starts[word + 1] - m_starts[word] - 1);
    }
    // The postings of a word, by symbol number.
    std::span<const uint32_t> Postings(uint32_t word) const {
        return {m_postings.data() + m_first[word], m_first[word + 1] - m_first[word]};
    }
    // The number of a word, or none.
    std::optional<uint32_t> Find(std::string_view word) const;
    // Calls each(word, atStart) for every word that holds part, atStart
    // telling whether the word begins with it; words in number order.
    template <typename Each>
    void EachHolding(std::string_view part, Each each) const {
        if (part.empty()) return;
        const std::string_view text = m_text;
        uint32_t word = 0;
        for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at)) {
            while (m_starts[word + 1] <= at) ++word;
            each(word, at == m_starts[word]);
            at = m_starts[word + 1];
        }
    }

    // The bytes the table holds.
    size_t MemoryBytes() const;

  private:
    class Builder;

    std::string m_text;              // every word followed by '\n'
    std::vector<uint32_t> m_starts;  // where each word begins in m_text, then its end
    std::vector<uint32_t> m_first;   // where each word's postings begin, then their end
    std::vector<uint32_t> m_postings;
    std::vector<uint32_t> m_slots;  // open-addressed word numbers + 1 by hash
};

// Interns the words of one symbol after another.
class WordTable::Builder {
  public:
    explicit Builder(size_t count);
    void Add(uint32_t symbol, Texts texts);
    WordTable Finish();

  private:
    uint32_t Intern(std::string_view word);
    void Note(std::string_view text, uint32_t flags);
    void Grow();

    WordTable m_table;
    std::vector<uint64_t> m_slots;  // hash << 32 | word number + 1
    std::vector<uint32_t> m_words;  // the word of each posting, in symbol order
    std::vector<uint32_t> m_marks;  // the postings, in symbol order
    struct SymbolWord {
        std::string_view text;
        uint32_t word, flags;
    };
    std::vector<SymbolWord> m_symbolWords;  // this symbol's words and flags
};

template <typename TextsOf>
WordTable WordTable::Build(size_t count, TextsOf textsOf) {
    Builder builder(count);
    for (size_t symbol = 0; symbol < count; ++symbol)
        builder.Add(static_cast<uint32_t>(symbol), textsOf(static_cast<uint32_t>(symbol)));
    return builder.Finish();
}

}  // namespace symlib::search
