// The index's word table against the plain scan: over a generated catalogue
// whose names share words and parts of words, the answer found through the
// table (hits, their order, scores, edits and the total) is the one found by
// ranking every symbol, for a table of queries, folder limits and caps.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "XmlDocument.h"
#include "host/search/SymbolIndex.h"
#include "host/search/TextFolding.h"
#include "host/search/WordTableFeed.h"

namespace {

using symlib::search::SymbolIndex;
using symlib::search::WordTableFeed;

// Names, file names and descriptions of the generated catalogue are built from these words. Some
// begin alike (Pump, Pumps, Pumping; Gas, Gasket), others differ by one letter (Contactor,
// Contacter) or a hyphen. Words are drawn by index, so adding, removing or moving one changes the
// catalogue that the fixed seed gives.
const char* const kWords[] = {
    "Pump",      "Pumps",  "Pumping",    "Valve",        "Valves",    "Gate",      "Globe",
    "Push",      "Button", "Pushbutton", "Push-button",  "Contactor", "Contacter", "Heat",
    "Exchanger", "Shell",  "Tube",       "W\xC3\xA4rme", "Tauscher",  "Ventil",    "Kugelhahn",
    "Loop",      "12",     "123",        "a1",           "Line",      "Lin",       "Centrifugal",
    "E",         "Ex",     "Service",    "Gas",          "Gasket",    "Tank",      "Tan"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// GeneratedCatalogue draws a folder with random() % 8, so the list must keep at least eight
// entries or the index runs past its end. PPID\\Instruments is named again in the generator and in
// the agreement test.
const char* const kFolders[] = {
    "Pumps",           "Valves\\Gate",  "Valves\\Globe", "PPID\\Instruments", "Electrical\\Push",
    "Heat Exchangers", "Group1\\Tanks", "Misc"};

// Replaces the ampersand alone, so text passed in must hold no < and no double quote, which would
// break the attribute or the element; the word and folder lists hold neither.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// Names of one to three words, some symbols without a Name, descriptions as
// attributes or child elements, a few repeated paths and files named alike.
std::string GeneratedCatalogue(int symbols) {
    // The seed is fixed, so calls with the same count in one build give the same text. Where two
    // draws stand in one expression, as in word() + "-" + word(), the compiler chooses which is
    // made first, so another compiler may give other names.
    std::mt19937 random(28);
    auto word = [&] { return std::string(kWords[random() % kWordCount]); };
    std::string text = "<SymbolCatalogue>\n";
    for (int i = 0; i < symbols; ++i) {
        std::string name = word();
        for (unsigned extra = random() % 3; extra > 0; --extra) name += " " + word();
        // About one file in four gets two words drawn apart from the name, so that its path and
        // its name hold different words; the others repeat the name.
        std::string file = random() % 4 == 0 ? word() + "-" + word() : name;
        if (random() % 5 == 0) file += "_" + std::to_string(i % 40);
        // In PPID\\Instruments the file name made so far is replaced. For i = 8 the letter is
        // number 3 of FTLPC, P, and the number is 8 % 7 = 1, which gives Loop-PIC1. Five letters
        // and seven numbers make 35 names at the highest, so a large catalogue repeats paths here.
        const std::string folder = kFolders[random() % 8];
        if (folder == "PPID\\Instruments")
            file = "Loop-" + std::string(1, "FTLPC"[i % 5]) + "IC" + std::to_string(i % 7);
        // Shape 0 has a Name and no description, 1 a description attribute, 2 a description child
        // element, and 3 neither Name nor description.
        const int shape = static_cast<int>(random() % 4);
        text += "  <Symbol Path=\"" + Escaped(folder + "\\" + file + ".sym") + "\"";
        if (shape != 3) text += " Name=\"" + Escaped(name) + "\"";
        text += " BehaviourKind=\"1\"";
        if (shape == 1) text += " Description=\"" + Escaped(word() + " for " + word()) + "\"";
        if (shape == 2)
            text +=
                "><Description>" + Escaped(word() + ", " + word()) + "</Description></Symbol>\n";
        else
            text += "/>\n";
    }
    return text + "</SymbolCatalogue>\n";
}

using Answer = std::tuple<std::vector<std::tuple<uint32_t, int, int, int>>, size_t>;

// Puts the hits into tuples, which EXPECT_EQ can compare, in the order they came. Two answers are
// equal when symbol, score, edits and coverage agree at every position and the totals agree too,
// so a different order among equal scores fails as well.
Answer Of(const std::vector<SymbolIndex::Hit>& hits, size_t total) {
    std::vector<std::tuple<uint32_t, int, int, int>> rows;
    for (const auto& h : hits) rows.emplace_back(h.symbol, h.score, h.edits, h.coverage);
    return {rows, total};
}

TEST(SearchWordTable, AgreesWithThePlainScanOnEveryQueryFolderLimitAndCap) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->LoadXml(GeneratedCatalogue(3000)));
    const SymbolIndex index = SymbolIndex::Build(*doc, "/ws/Symbols");
    // Repeated paths are left out of the index, so its size can be below the 3000 elements
    // written; this keeps the comparison from passing on a nearly empty index.
    ASSERT_GT(index.Size(), 2000u);

    // One flag for each folder number of the index. If the instruments folder were not found, its
    // flags would stay zero and the limit would name no folder.
    std::vector<char> everyOther(index.FolderCount(), 0), instruments(index.FolderCount(), 0);
    for (size_t f = 0; f < everyOther.size(); f += 2) everyOther[f] = 1;
    if (auto f = index.FindFolder("PPID\\Instruments")) instruments[*f] = 1;
    const std::vector<char> shorter(1, 1);  // fewer flags than folders
    const std::vector<const std::vector<char>*> limits = {nullptr, &everyOther, &instruments,
                                                          &shorter};
    // The same limits made once for every query, folder by folder.
    std::vector<SymbolIndex::FolderLimit> made;
    // made runs parallel to limits, so made[l] names the same folders as *limits[l], added one by
    // one with Widen. The entry for the null limit is there to keep the positions equal; the loop
    // below skips it.
    for (const auto* allowed : limits) {
        made.push_back(index.Limit({}));
        if (allowed)
            for (uint32_t f = 0; f < allowed->size(); ++f)
                if ((*allowed)[f]) index.Widen(made.back(), f);
    }

    // Among these are the start of a word, the same words in either order, a word given twice,
    // swapped or missing letters (exchnager, contactr), words from folder names (group1, misc),
    // and text with no letter or digit in it.
    const char* const queries[] = {"p",
                                   "pu",
                                   "pump",
                                   "PUMP",
                                   "pumps",
                                   "pump valve",
                                   "valve pump",
                                   "pump pump",
                                   "gate v",
                                   "gate valve",
                                   "heat exch",
                                   "warme",
                                   "W\xC3\xA4rme tau",
                                   "loop",
                                   "fic",
                                   "ic3",
                                   "12",
                                   "1",
                                   "a",
                                   "e",
                                   "ex",
                                   "service",
                                   "instruments",
                                   "group1",
                                   "ppid loop",
                                   "gas",
                                   "tan",
                                   "lin",
                                   "line gas",
                                   "pushbutton",
                                   "push button",
                                   "push-button",
                                   "contacter",
                                   "contactr",
                                   "exchnager",
                                   "centrifgual",
                                   "centrifgual pump",
                                   "kugelhan ventil",
                                   "xyz",
                                   "-",
                                   "  ",
                                   "valve for",
                                   "misc e",
                                   "tube shell heat"};
    // 44 queries, 4 limits and 3 caps make 528 comparisons with the scan. The cap of 100000 is
    // above the 3000 elements and cuts nothing off, while 3 shows whether the same hits survive a
    // cut.
    for (const char* query : queries)
        for (size_t l = 0; l < limits.size(); ++l)
            for (const size_t cap : {size_t{50}, size_t{3}, size_t{100000}}) {
                const std::vector<char>* allowed = limits[l];
                size_t total = 0, scanTotal = 0;
                const auto hits = index.Query(query, allowed, cap, &total);
                const auto scan = index.QueryByScan(query, allowed, cap, &scanTotal);
                EXPECT_EQ(Of(hits, total), Of(scan, scanTotal))
                    << "query \"" << query << "\", cap " << cap << ", folders "
                    << (allowed ? static_cast<int>(allowed - limits[1]) : -1);
                if (!allowed) continue;
                const auto limited = index.Query(query, made[l], cap, &total);
                EXPECT_EQ(Of(limited, total), Of(scan, scanTotal))
                    << "query \"" << query << "\", cap " << cap << ", limit made " << l;
            }
}

TEST(SearchWordTable, CommonQueriesFindMatchesOfEveryLevel) {
    // The agreement above is worth something only where the answers are not
    // empty: the generated catalogue gives matches at every score.
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->LoadXml(GeneratedCatalogue(3000)));
    const SymbolIndex index = SymbolIndex::Build(*doc, "/ws/Symbols");
    // Indexed by score, with a place for ScoreExact itself; a hit with a score above that would
    // write past the end.
    std::vector<bool> seen(SymbolIndex::ScoreExact + 1, false);
    for (const char* query : {"pump", "pu", "um", "service", "gate valve", "gate"})
        for (const auto& hit : index.Query(query, nullptr, 100000)) seen[hit.score] = true;
    for (int score = SymbolIndex::ScoreOther; score <= SymbolIndex::ScoreExact; ++score)
        EXPECT_TRUE(seen[score]) << "no match of score " << score;
}

TEST(SearchWordTable, ASymbolLeftOutForItsRepeatedPathLeavesNoWordBehind) {
    // The first element of a path is the symbol; a later one of that path
    // (written with "/" or a leading "\\" as well) is left out with every
    // word of its own, and the symbols after it keep their numbers.
    auto doc = XmlDocument::Create();
    // Of the five elements two become symbols: the second and third name the path of the first
    // again, and the fourth is not a .sym file.
    ASSERT_TRUE(
        doc->LoadXml("<SymbolCatalogue>"
                     "<Symbol Path=\"Pumps\\Alpha.sym\" Name=\"Alpha pump\"/>"
                     "<Symbol Path=\"Pumps/Alpha.sym\" Name=\"Zulu\" Description=\"quebec\"/>"
                     "<Symbol Path=\"\\Pumps\\Alpha.sym\" "
                     "Name=\"Yankee\"><Description>xray</Description></Symbol>"
                     "<Symbol Path=\"Pumps\\Notes.txt\" Name=\"Victor\"/>"
                     "<Symbol Path=\"Valves\\Charlie.sym\" Name=\"Charlie valve\"/>"
                     "</SymbolCatalogue>"));
    const SymbolIndex index = SymbolIndex::Build(*doc, "/ws/Symbols");
    ASSERT_EQ(index.Size(), 2u);
    EXPECT_EQ(index.Find("Pumps/Alpha.sym"), std::optional<uint32_t>(0));
    // The fifth element is symbol 1: the three left out before it take no number.
    EXPECT_EQ(index.Find("Valves\\Charlie.sym"), std::optional<uint32_t>(1));
    EXPECT_EQ(index.Symbol(0).name, "Alpha pump");
    // Each query with the symbols it must find. The words of the three elements left out find
    // nothing, and both ways of searching have to say so.
    const std::tuple<const char*, std::vector<uint32_t>> cases[] = {
        {"alpha", {0}}, {"pump", {0}},  {"charlie", {1}}, {"zulu", {}},
        {"quebec", {}}, {"yankee", {}}, {"xray", {}},     {"victor", {}}};
    for (const auto& [query, symbols] : cases)
        for (const bool scan : {false, true}) {
            size_t total = 0;
            const auto hits = scan ? index.QueryByScan(query, nullptr, 50, &total)
                                   : index.Query(query, nullptr, 50, &total);
            std::vector<uint32_t> found;
            for (const auto& hit : hits) found.push_back(hit.symbol);
            EXPECT_EQ(found, symbols) << query << (scan ? " by scan" : "");
            EXPECT_EQ(total, symbols.size()) << query;
        }
}

TEST(SearchWordTable, ACatalogueFoldedOnTheWordThreadKeepsEverySymbolsTexts) {
    // Large enough for the texts to be folded on a thread of their own:
    // each symbol's description (attribute or child element) is kept folded
    // as folding its own text gives it, and its names find it.
    auto doc = XmlDocument::Create();
    // Twice the threshold is written because repeated paths shrink the index, which must still be
    // larger than kThreadFrom.
    ASSERT_TRUE(doc->LoadXml(GeneratedCatalogue(static_cast<int>(WordTableFeed::kThreadFrom * 2))));
    const SymbolIndex index = SymbolIndex::Build(*doc, "/ws/Symbols");
    ASSERT_GT(index.Size(), WordTableFeed::kThreadFrom);
    std::map<std::string, std::string> descriptions;  // by path, the first element's
    for (XmlNode s = doc->DocumentElement().FirstChild(); s; s = s.NextSibling()) {
        if (!s.IsElement()) continue;
        std::string description = s.Attribute("Description").value_or("");
        if (XmlNode child = s.FirstChildElement("Description"))
            for (XmlNode part = child.FirstChild(); part; part = part.NextSibling())
                description += part.Value();
        // try_emplace leaves an entry that is there, as the index keeps the first element of a
        // path. The key is the Path as written, which matches view.path here because the generator
        // writes backslashes and no leading one.
        descriptions.try_emplace(s.Attribute("Path").value_or(""), description);
    }
    for (uint32_t i = 0; i < index.Size(); ++i) {
        const auto view = index.Symbol(i);
        ASSERT_EQ(view.description, symlib::search::Fold(descriptions.at(std::string(view.path))))
            << view.path;
        if (i % 97) continue;
        for (const std::string_view name : {view.name, view.display}) {
            if (name.empty()) continue;
            bool found = false;
            // The large cap matters: names share words, and with a small one the symbol could be
            // cut off behind others that match as well.
            for (const auto& hit : index.Query(name, nullptr, 100000)) found |= hit.symbol == i;
            EXPECT_TRUE(found) << name << " finds " << view.path;
        }
    }
}

}  // namespace
