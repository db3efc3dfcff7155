// The word table fed in batches to a thread of its own is the table the
// plain builder makes from the same texts: the same words in the same
// numbers, the same postings, the same answers to Find, for catalogues
// interned inline and on the thread, across batch boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/search/WordTable.h"
#include "host/search/WordTableFeed.h"

namespace {

using symlib::search::WordTable;
using symlib::search::WordTableFeed;

struct Texts {
    std::string names, description;
};

// Folded texts as the index makes them: name fields of one to three words
// on lines of their own, a description on every other symbol, words shared
// between symbols and numbers of their own.
std::vector<Texts> GeneratedTexts(size_t symbols) {
    static const char* const kWords[] = {"pump", "valve", "gate", "heat",        "exchanger",
                                         "tank", "12",    "a1",   "w\xC3\xA4rme"};
    std::mt19937 random(28);
    auto word = [&] { return std::string(kWords[random() % 9]); };
    std::vector<Texts> texts(symbols);
    for (size_t i = 0; i < symbols; ++i) {
        texts[i].names = word() + " " + std::to_string(i) + "\n" + word();
        if (random() % 2) texts[i].names += " " + word();
        if (i % 2) texts[i].description = word() + " for " + word();
    }
    return texts;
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

TEST(SearchWordTableFeed, MakesThePlainBuildersTableInlineAndOnItsThread) {
    const size_t sizes[] = {0, 100, WordTableFeed::kThreadFrom,
                            WordTableFeed::kThreadFrom * 3 + 17};
    for (const size_t symbols : sizes) {
        SCOPED_TRACE(symbols);
        const std::vector<Texts> texts = GeneratedTexts(symbols);
        WordTable::Builder plain(symbols);
        WordTableFeed fed(symbols);
        for (size_t i = 0; i < symbols; ++i) {
            plain.Add(static_cast<uint32_t>(i), {texts[i].names, texts[i].description});
            // The feed copies: the texts it was given may go at once.
            std::string names = texts[i].names, description = texts[i].description;
            fed.Add(static_cast<uint32_t>(i), {names, description});
        }
        ExpectSameTables(fed.Finish(), plain.Finish());
    }
}

TEST(SearchWordTableFeed, StopsItsThreadWhenLeftUnfinished) {
    const std::vector<Texts> texts = GeneratedTexts(WordTableFeed::kThreadFrom * 2);
    for (const size_t given : {size_t{0}, size_t{10}, texts.size()}) {
        WordTableFeed fed(texts.size());
        for (size_t i = 0; i < given; ++i)
            fed.Add(static_cast<uint32_t>(i), {texts[i].names, texts[i].description});
    }  // the destructor stops and joins; a hang or a crash fails the test
    SUCCEED();
}

}  // namespace
