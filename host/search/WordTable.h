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

    // Interns the words of one symbol after another, in number order.
    class Builder;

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

    // The tables of consecutive runs of symbols, each made by a Builder from
    // its run in number order (the numbers those of the whole), put
    // together: the table one Builder(count) makes from every symbol in
    // order, its words in the same numbers. The parts are spent.
    static WordTable Join(std::vector<WordTable>& parts, size_t count);

  private:
    // Join's steps: the parts' words numbered in the whole (new ones added
    // in order), and their postings gathered word by word.
    static std::vector<std::vector<uint32_t>> JoinWords(std::vector<WordTable>& parts, size_t count,
                                                        WordTable& whole);
    static void JoinPostings(std::vector<WordTable>& parts,
                             const std::vector<std::vector<uint32_t>>& numbers, WordTable& whole);

    std::string m_text;              // every word followed by '\n'
    std::vector<uint32_t> m_starts;  // where each word begins in m_text, then its end
    std::vector<uint32_t> m_first;   // where each word's postings begin, then their end
    std::vector<uint32_t> m_postings;
    std::vector<uint32_t> m_slots;  // open-addressed word numbers + 1 by hash
};

class WordTable::Builder {
  public:
    // Room for the words of count symbols, so that the tables rarely grow.
    explicit Builder(size_t count);
    // The words of the next symbol's folded texts; symbol numbers rise by one.
    void Add(uint32_t symbol, Texts texts);
    // The table; the builder is spent.
    WordTable Finish();

  private:
    // A word of the symbol held back: where it is in m_held, its hash and
    // where the symbol holds it.
    struct SymbolWord {
        uint32_t at, length, hash, flags;
    };
    void Note(std::string_view text, uint32_t flags);
    // The held symbol's words interned and their postings noted.
    void InternHeld();
    uint32_t Intern(std::string_view word, uint32_t hash);
    void Grow();

    WordTable m_table;
    std::vector<uint64_t> m_slots;  // hash << 32 | word number + 1
    // Per posting, in symbol order: the word's number << 32 | the posting.
    std::vector<uint64_t> m_pending;
    // A symbol's words are interned when the next one is added: the slots
    // they need are asked for a symbol ahead, so that the waits overlap.
    std::string m_held;                     // its words, one after another
    std::vector<SymbolWord> m_symbolWords;  // each once
    uint32_t m_heldSymbol = 0;
};

}  // namespace symlib::search
