// The folded texts and the word table a feed makes, in batches on a thread
// of its own, are those the plain folding and builder make from the same
// texts: the same folded bytes and lengths, the same words in the same
// numbers, the same postings, the same answers to Find, for catalogues done
// inline and on the thread, across batch boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/search/WordTable.h"
#include "host/search/WordTableFeed.h"

namespace {

using symlib::search::FoldedLengths;
using symlib::search::SymbolTexts;
using symlib::search::WordTable;
using symlib::search::WordTableFeed;

// Texts as a catalogue gives them: mixed case, accents and punctuation,
// a Name that often folds like the file name (so that it is no field of its
// own), an instrument name on some, a description on every other symbol,
// words shared between symbols and numbers of their own.
std::vector<SymbolTexts> GeneratedTexts(size_t symbols, std::vector<std::string>& store) {
    static const char* const kWords[] = {"Pump",
                                         "valve",
                                         "GATE",
                                         "Heat-",
                                         "exchanger",
                                         "tank",
                                         "12",
                                         "a1",
                                         "W\xC3\xA4rme",
                                         "Stra\xC3\x9F"
                                         "e"};
    std::mt19937 random(28);
    auto word = [&] { return std::string(kWords[random() % 10]); };
    store.clear();
    store.reserve(symbols * 4);
    std::vector<SymbolTexts> texts(symbols);
    for (size_t i = 0; i < symbols; ++i) {
        const std::string stem = word() + "-" + std::to_string(i);
        store.push_back(stem);
        texts[i].stem = store.back();
        store.push_back(random() % 3 ? word() + " " + word() : stem);
        texts[i].name = store.back();
        store.push_back(i % 7 == 0 ? "Loop " + word() : std::string());
        texts[i].display = store.back();
        store.push_back(i % 2 ? word() + " for " + word() : std::string());
        texts[i].description = store.back();
    }
    return texts;
}

// What the plain folding and builder make of texts.
WordTableFeed::Result PlainResult(const std::vector<SymbolTexts>& texts) {
    WordTableFeed::Result plain;
    WordTable::Builder builder(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t start = plain.folded.size();
        const FoldedLengths lengths = symlib::search::AppendFoldedSymbol(plain.folded, texts[i]);
        plain.lengths.push_back(lengths);
        const std::string_view folded = std::string_view(plain.folded).substr(start);
        builder.Add(static_cast<uint32_t>(i),
                    {folded.substr(0, lengths.names), folded.substr(lengths.names)});
    }
    plain.words = builder.Finish();
    return plain;
}

void ExpectSameTables(const WordTable& fed, const WordTable& plain) {
    ASSERT_EQ(fed.WordCount(), plain.WordCount());
    for (uint32_t w = 0; w < plain.WordCount(); ++w) {
        ASSERT_EQ(fed.Word(w), plain.Word(w)) << w;
        const auto a = fed.Postings(w), b = plain.Postings(w);
        ASSERT_EQ(std::vector<uint32_t>(a.begin(), a.end()),
                  std::vector<uint32_t>(b.begin(), b.end()))
            << plain.Word(w);
        EXPECT_EQ(fed.Find(plain.Word(w)), w);
    }
    EXPECT_FALSE(fed.Find("nosuchword").has_value());
}

void ExpectSameResults(const WordTableFeed::Result& fed, const WordTableFeed::Result& plain) {
    EXPECT_EQ(fed.folded, plain.folded);
    ASSERT_EQ(fed.lengths.size(), plain.lengths.size());
    for (size_t i = 0; i < plain.lengths.size(); ++i) {
        EXPECT_EQ(fed.lengths[i].names, plain.lengths[i].names) << i;
        EXPECT_EQ(fed.lengths[i].description, plain.lengths[i].description) << i;
    }
    ExpectSameTables(fed.words, plain.words);
}

TEST(SearchWordTableFeed, MakesThePlainBuildersTableInlineAndOnItsThread) {
    const size_t sizes[] = {0, 100, WordTableFeed::kThreadFrom,
                            WordTableFeed::kThreadFrom * 3 + 17};
    std::vector<std::string> store;
    for (const size_t symbols : sizes) {
        SCOPED_TRACE(symbols);
        const std::vector<SymbolTexts> texts = GeneratedTexts(symbols, store);
        WordTableFeed fed(symbols);
        for (size_t i = 0; i < symbols; ++i) {
            // The texts flagged are copied: they may go at once. The others
            // are read up to Finish.
            std::string display(texts[i].display), description(texts[i].description);
            fed.Add(static_cast<uint32_t>(i), {texts[i].stem, texts[i].name, display, description},
                    WordTableFeed::CopyDisplay | WordTableFeed::CopyDescription);
            display.assign(display.size(), '#');
            description.assign(description.size(), '#');
            // Room asked for part way, as the index does once it has reckoned it.
            if (i == symbols / 3) fed.Expect(3.5);
        }
        ExpectSameResults(fed.Finish(), PlainResult(texts));
    }
}

// Runs of symbols interned apart and joined make the one builder's table:
// the same words in the same numbers, postings in number order.
TEST(SearchWordTableJoin, JoinedRunsMakeTheOneBuildersTable) {
    std::vector<std::string> store;
    const std::vector<SymbolTexts> texts = GeneratedTexts(5000, store);
    const WordTableFeed::Result plain = PlainResult(texts);
    std::vector<size_t> starts(1, 0);  // where each symbol's folded texts begin
    for (const FoldedLengths& lengths : plain.lengths)
        starts.push_back(starts.back() + lengths.names + lengths.description);
    const std::vector<std::vector<size_t>> splits = {
        {}, {2500}, {1, 2, 3}, {0, 1200, 1200, 4999}, {700, 1400, 2100, 2800, 3500, 4200}};
    for (const auto& borders : splits) {
        SCOPED_TRACE(borders.size());
        std::vector<WordTable> parts;
        for (size_t b = 0, begin = 0; b <= borders.size(); ++b) {
            const size_t end = b < borders.size() ? borders[b] : texts.size();
            WordTable::Builder builder(end - begin);
            for (size_t i = begin; i < end; ++i) {
                const std::string_view folded = std::string_view(plain.folded).substr(starts[i]);
                builder.Add(static_cast<uint32_t>(i),
                            {folded.substr(0, plain.lengths[i].names),
                             folded.substr(plain.lengths[i].names, plain.lengths[i].description)});
            }
            parts.push_back(builder.Finish());
            begin = end;
        }
        ExpectSameTables(WordTable::Join(parts, texts.size()), plain.words);
    }
}

TEST(SearchWordTableFeed, StopsItsThreadWhenLeftUnfinished) {
    std::vector<std::string> store;
    const std::vector<SymbolTexts> texts = GeneratedTexts(WordTableFeed::kThreadFrom * 2, store);
    for (const size_t given : {size_t{0}, size_t{10}, texts.size()}) {
        WordTableFeed fed(texts.size());
        for (size_t i = 0; i < given; ++i) fed.Add(static_cast<uint32_t>(i), texts[i]);
    }  // the destructor stops and joins; a hang or a crash fails the test
    SUCCEED();
}

}  // namespace
