// An index whose catalogue is read in ranges on several threads is the one a
// single pass gives: the same symbols in the same numbers with the same
// texts, the same folders in the same numbers, the same answers to Find,
// FindFolder and every query, with folder limits and totals, where the
// ranges' borders fall among duplicates, instrument folders, elements that
// are passed over and folders that span ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlDocument.h"
#include "host/search/SymbolIndex.h"

namespace {

using symlib::search::SymbolIndex;
using symlib::search::SymbolView;

const char* const kRoot = "/ws/Symbols";

// Folders that run over several ranges, an instrument folder, a path given
// again further on (first kept), elements without a usable path or of
// another name, descriptions as attributes and as child elements, "/" paths
// and accented names.
std::shared_ptr<XmlDocument> Catalogue(size_t symbols) {
    static const char* const kFolders[] = {"Pumps", "Valves\\Gate", "PPID\\Instruments", "",
                                           "Exchangers/Shell"};
    static const char* const kNames[] = {"Centrifugal Pump", "Gate Valve", "Kugelhahn f\xC3\xBCr",
                                         "Shell Tube", "Flow Arrow"};
    auto pathOf = [](size_t i) {
        const std::string folder = kFolders[(i / 7) % 5];
        const std::string stem = (i % 5 == 2 ? "Loop-" : "Item-") + std::to_string(i);
        return (folder.empty() ? "" : folder + "\\") + stem + ".sym";
    };
    std::string text = "<SymbolCatalogue>\n";
    for (size_t i = 0; i < symbols; ++i) {
        text += "  <Symbol Path=\"" + pathOf(i) + "\" Name=\"" + kNames[i % 5] + " " +
                std::to_string(i % 13) + "\" BehaviourKind=\"" + std::to_string(i % 4) + "\"";
        if (i % 3 == 0) text += " Description=\"Heat and pump drainage " + std::to_string(i) + "\"";
        text +=
            i % 4 == 1 ? "><Description>Shell and tube heater</Description></Symbol>\n" : "/>\n";
        if (i % 17 == 0) text += "  <Symbol Name=\"No path\"/>\n  <Folder Path=\"x.sym\"/>\n";
        if (i % 19 == 0) text += "  <Symbol Path=\"Pumps\\readme.txt\"/>\n";
        // A path given again, some elements or a range further on.
        if (i % 23 == 0 && i >= 13)
            text += "  <Symbol Path=\"" + pathOf(i - 13) + "\" Name=\"Second entry\"/>\n";
        if (i % 97 == 0 && i > 0)
            text += "  <Symbol Path=\"" + pathOf(i / 4) + "\" Name=\"Third entry\"/>\n";
    }
    text += "</SymbolCatalogue>";
    auto doc = XmlDocument::Create();
    doc->SetPreserveWhiteSpace(true);
    EXPECT_TRUE(doc->LoadXml(text)) << doc->ParseError();
    return doc;
}

void ExpectSameSymbols(const SymbolIndex& single, const SymbolIndex& split) {
    ASSERT_EQ(split.Size(), single.Size());
    for (uint32_t i = 0; i < single.Size(); ++i) {
        const SymbolView a = single.Symbol(i), b = split.Symbol(i);
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.file, a.file);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.display, a.display);
        EXPECT_EQ(b.folder, a.folder);
        EXPECT_EQ(b.description, a.description);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.folderId, a.folderId);
        EXPECT_EQ(split.Find(a.path), std::optional<uint32_t>(i)) << a.path;
    }
    ASSERT_EQ(split.FolderCount(), single.FolderCount());
    for (uint32_t f = 0; f < single.FolderCount(); ++f) {
        EXPECT_EQ(split.Folder(f), single.Folder(f));
        EXPECT_EQ(split.FindFolder(single.Folder(f)), std::optional<uint32_t>(f));
    }
}

void ExpectSameAnswers(const SymbolIndex& single, const SymbolIndex& split,
                       const std::vector<char>* allowed) {
    static const char* const kQueries[] = {
        "pump",       "centrifugal pump 3", "item 12",   "loop",     "heat drainage",
        "shell tube", "kugelhahn fur",      "gate 7",    "valves",   "instruments loop",
        "pmup",       "centrifgal",         "flowarrow", "item 4 1", "zzz"};
    for (const char* query : kQueries) {
        size_t totalA = 0, totalB = 0;
        const auto a = single.Query(query, allowed, 40, &totalA);
        const auto b = split.Query(query, allowed, 40, &totalB);
        EXPECT_EQ(totalB, totalA) << query;
        ASSERT_EQ(b.size(), a.size()) << query;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].symbol, a[i].symbol) << query << " #" << i;
            EXPECT_EQ(b[i].score, a[i].score) << query << " #" << i;
            EXPECT_EQ(b[i].edits, a[i].edits) << query << " #" << i;
            EXPECT_EQ(b[i].coverage, a[i].coverage) << query << " #" << i;
        }
    }
}

TEST(SearchIndexSplit, RangesGiveTheSinglePassIndex) {
    // Sizes whose ranges end at different places among the elements.
    for (const size_t symbols : {40, 333, 1500}) {
        SCOPED_TRACE(symbols);
        const auto doc = Catalogue(symbols);
        const SymbolIndex single = SymbolIndex::Build(*doc, kRoot, symbols * 4);
        const SymbolIndex split = SymbolIndex::Build(*doc, kRoot, 16);
        // Every element given again or without a usable path is passed over.
        EXPECT_EQ(single.Size(), symbols);
        ExpectSameSymbols(single, split);
        ExpectSameAnswers(single, split, nullptr);
        std::vector<char> allowed(single.FolderCount(), 0);
        for (size_t f = 0; f < allowed.size(); f += 2) allowed[f] = 1;
        ExpectSameAnswers(single, split, &allowed);
    }
}

TEST(SearchIndexSplit, LargeCatalogueSplitsByDefaultAndMatchesTheSinglePass) {
    const size_t symbols = SymbolIndex::kSplitFrom + 1000;
    const auto doc = Catalogue(symbols);
    const SymbolIndex single = SymbolIndex::Build(*doc, kRoot, symbols * 4);
    const SymbolIndex split = SymbolIndex::Build(*doc, kRoot);
    ExpectSameSymbols(single, split);
    ExpectSameAnswers(single, split, nullptr);
}

}  // namespace
