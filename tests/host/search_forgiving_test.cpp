// The forgiving search: misspelt words, words written as one or as two, the
// order of forgiven matches after exact ones, and the count of all matches.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "XmlDocument.h"
#include "host/search/SymbolIndex.h"
#include "host/search/WordVocabulary.h"

namespace {

using symlib::search::SymbolIndex;
using symlib::search::WordVocabulary;

std::shared_ptr<XmlDocument> Catalogue(const std::string& symbols) {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->LoadXml("<SymbolCatalogue>\n" + symbols + "</SymbolCatalogue>"))
        << doc->ParseError();
    return doc;
}

const char* const kSymbols = R"(
  <Symbol Path="Switching\en_60617_07_13_01.sym" Name="Contactor" BehaviourKind="1"/>
  <Symbol Path="Switching\en_60617_07_13_02.sym" Name="Contactor, normally closed" BehaviourKind="1"/>
  <Symbol Path="Switching\Contacter-Plate.sym" Name="Contacter plate" BehaviourKind="1"/>
  <Symbol Path="Controls\Push-Button.sym" Name="Push button" BehaviourKind="1"/>
  <Symbol Path="Controls\Pushbutton-Lit.sym" Name="Pushbutton, illuminated" BehaviourKind="1"/>
  <Symbol Path="Controls\Emergency.sym" Name="Emergency stop push-button" BehaviourKind="1"/>
  <Symbol Path="Pumps\Centrifugal.sym" Name="Centrifugal Pump" BehaviourKind="1"/>
  <Symbol Path="Pumps\Pump.sym" Name="Pump" BehaviourKind="1"/>
  <Symbol Path="Valves\Gate.sym" Name="Gate Valve" BehaviourKind="1"/>
)";

std::vector<std::pair<std::string, int>> PathsAndEdits(const SymbolIndex& index,
                                                       const std::string& query) {
    std::vector<std::pair<std::string, int>> got;
    for (const auto& hit : index.Query(query))
        got.emplace_back(std::string(index.Symbol(hit.symbol).path), hit.edits);
    return got;
}

TEST(SearchForgiving, MisspeltAndCompoundWordsFindTheirSymbolsAfterTheExactOnes) {
    const SymbolIndex index = SymbolIndex::Build(*Catalogue(kSymbols), "/ws/Symbols");
    const struct {
        const char* query;
        std::vector<std::pair<std::string, int>> expected;  // path and edits, in order
    } cases[] = {
        // the exact match first, then the contactors one edit away
        {"contacter",
         {{"Switching\\Contacter-Plate.sym", 0},
          {"Switching\\en_60617_07_13_01.sym", 1},
          {"Switching\\en_60617_07_13_02.sym", 1}}},
        // a letter swapped, a letter missing
        {"conatctor closed", {{"Switching\\en_60617_07_13_02.sym", 1}}},
        {"contctor",
         {{"Switching\\en_60617_07_13_01.sym", 1}, {"Switching\\en_60617_07_13_02.sym", 1}}},
        // nine letters or more: two edits
        {"centrfugl", {{"Pumps\\Centrifugal.sym", 2}}},
        // fewer than five letters: exact only
        {"pupm", {}},
        {"gaet", {}},
        // three edits are too many
        {"cnotcatr", {}},
        // one word, two words, a hyphen: the same symbols, none of them forgiven
        {"pushbutton",
         {{"Controls\\Pushbutton-Lit.sym", 0},
          {"Controls\\Push-Button.sym", 0},
          {"Controls\\Emergency.sym", 0}}},
        {"push button",
         {{"Controls\\Push-Button.sym", 0},
          {"Controls\\Emergency.sym", 0},
          {"Controls\\Pushbutton-Lit.sym", 0}}},
        {"push-button",
         {{"Controls\\Push-Button.sym", 0},
          {"Controls\\Emergency.sym", 0},
          {"Controls\\Pushbutton-Lit.sym", 0}}},
        // a forgiven word with an exact one: both must be found
        {"emergency pushbutton", {{"Controls\\Emergency.sym", 0}}},
        {"illuminated pushbuton", {{"Controls\\Pushbutton-Lit.sym", 1}}},
        {"gate pushbuton", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathsAndEdits(index, c.query), c.expected) << "query \"" << c.query << "\"";
}

TEST(SearchForgiving, TheTotalCountsEveryMatchBeyondTheLimit) {
    const SymbolIndex index = SymbolIndex::Build(*Catalogue(kSymbols), "/ws/Symbols");
    size_t total = 0;
    EXPECT_EQ(index.Query("contacter", nullptr, 1, &total).size(), 1u);
    EXPECT_EQ(total, 3u);
    EXPECT_TRUE(index.Query("zzz", nullptr, 50, &total).empty());
    EXPECT_EQ(total, 0u);
}

TEST(SearchForgiving, DistanceCountsInsertionsRemovalsReplacementsAndSwaps) {
    const struct {
        const char *a, *b;
        int bound, distance;
    } cases[] = {
        {"contactor", "contactor", 2, 0},  {"contactor", "contacter", 2, 1},
        {"contactor", "contctor", 2, 1},   {"contactor", "conatctor", 2, 1},
        {"contactor", "contactors", 2, 1}, {"kitten", "sitting", 3, 3},
        {"kitten", "sitting", 2, 3},  // past the bound: bound + 1
        {"abc", "abcdef", 1, 2},           {"", "ab", 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordVocabulary::Distance(c.a, c.b, c.bound), c.distance)
            << c.a << " / " << c.b << " within " << c.bound;
    EXPECT_EQ(WordVocabulary::EditsAllowed(4), 0);
    EXPECT_EQ(WordVocabulary::EditsAllowed(5), 1);
    EXPECT_EQ(WordVocabulary::EditsAllowed(9), 2);
}

}  // namespace
