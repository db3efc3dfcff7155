// Symbol search: text folding, the index over a catalogue document and its
// ranking, and the recent and favourite symbols in the registry store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Failure.h"
#include "HostTestSupport.h"
#include "ScopedRegistry.h"
#include "XmlDocument.h"
#include "host/search/SymbolHistory.h"
#include "host/search/SymbolIndex.h"
#include "host/search/TextFolding.h"

namespace {

using symlib::search::SymbolHistory;
using symlib::search::SymbolIndex;

// Covers three effects of folding: letters lose case and accents, a run of anything else becomes
// one space, and no space is left at either end. A folded text can have more letters than its
// source, as ß, Æ and Œ each give two.
TEST(SearchFolding, CaseAccentsAndSeparatorsFoldAway) {
    // Some literals are split after a hex escape because the letter that follows is itself a hex
    // digit: "\x9Fe" in one piece would be read as a single escape.
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Centrifugal Pump", "centrifugal pump"},
        {"  Shell--Tube__2 ", "shell tube 2"},
        {"PPID\\Instruments", "ppid instruments"},
        {"\xC3\x89nergie", "energie"},   // É precomposed
        {"E\xCC\x81nergie", "energie"},  // E and a combining acute
        {"Kugelhahn f\xC3\xBCr W\xC3\xA4sser", "kugelhahn fur wasser"},
        {"Stra\xC3\x9F"
         "e",
         "strasse"},  // ß folds to ss
        {"\xC3\x98resund \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "oresund lodz"},                                // Ø, Ł, ó, ź
        {"\xC3\x86ther \xC5\x92uvre", "aether oeuvre"},  // Æ, Œ
        {"\xE6\x97\xA5\xE6\x9C\xAC-Pump",
         "\xE6\x97\xA5\xE6\x9C\xAC pump"},         // no Latin: kept, cased
        {"\xCE\x91\xCE\xB2", "\xCE\xB1\xCE\xB2"},  // Greek capital alpha lower-cased
        {"ab\xFF"
         "cd",
         "ab cd"},  // a byte that is not UTF-8 separates
        {"--- ...", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(symlib::search::Fold(c.text), c.folded) << c.text;
}

// Long ASCII runs fold several bytes at a time: the characters just outside
// the letter and digit ranges, words and accents across eight-byte steps.
TEST(SearchFolding, LongAsciiRunsFoldAsByteByByte) {
    // In ASCII the characters @ [ ` { / : sit directly beside A, Z, a, z, 0 and 9, so a range
    // check off by one would keep one of them as a letter. In "Abcdefg\xC3\x89xyz" the seven
    // letters put the two bytes of É at offsets 7 and 8, on both sides of an eight-byte step.
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz",
         "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"},
        {"xx@AZ[`az{/09:yy~PUMP", "xx az az 09 yy pump"},
        {"ABCDEFGH\x7F\x01IJKLMNOP\x1F", "abcdefgh ijklmnop"},
        {"        Centrifugal         Pump        ", "centrifugal pump"},
        {"Abcdefg\xC3\x89xyzQRSTUVWX", "abcdefgexyzqrstuvwx"},
        {"CENTRIFUGAL\xC3\xA9PumpeNr12345678-Z", "centrifugalepumpenr12345678 z"},
        {"Gate-Valve.Globe_Valve/Ball", "gate valve globe valve ball"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(symlib::search::Fold(c.text), c.folded) << c.text;
        // Appending drops leading separators even when the target already holds text: "kept" with
        // " Gate-Valve" added gives "keptgate valve". A caller that wants a word break has to put
        // it in first.
        std::string appended = "kept";
        symlib::search::AppendFolded(appended, std::string(" ") + c.text);
        EXPECT_EQ(appended, std::string("kept") + c.folded) << c.text;
    }
}

// A catalogue as a server answers it: a stored document or one built from disk.
std::shared_ptr<XmlDocument> Catalogue(const std::string& symbols) {
    auto doc = XmlDocument::Create();
    // Set before the load so that it governs parsing: the newlines and indentation between the
    // elements are kept, and the index has to step over them.
    doc->SetPreserveWhiteSpace(true);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(doc->LoadXml("<SymbolCatalogue>\n" + symbols + "</SymbolCatalogue>"))
        << doc->ParseError();
    return doc;
}

// No test here makes this folder on disk; the index tests get their symbols from the document
// alone.
const char* const kRoot = "/ws/Symbols";

// The expected counts, scores and orders in the index tests depend on these entries, so a new
// symbol with "pump" in a name, folder or description changes several of them. The mixed
// separators and the upper-case .SYM are deliberate cases too.
const std::string kSymbols = R"(
  <Symbol Path="Pumps\Pump.sym" File="Pump.sym" Name="Pump" BehaviourKind="1"/>
  <Symbol Path="Pumps\Pump-Large.sym" Name="Large Pump" BehaviourKind="1"/>
  <Symbol Path="Pumps\Gear.sym" Name="Gear Pump" BehaviourKind="1"/>
  <Symbol Path="Pumps\Centrifugal.sym" Name="Centrifugal Pump" BehaviourKind="1"/>
  <Symbol Path="Pumps\Gear.sym" Name="Second entry of a path" BehaviourKind="1"/>
  <Symbol Path="Misc\Superpumper.SYM" Name="Superpumper" BehaviourKind="4"/>
  <Symbol Path="Drains\Sump.sym" Name="Sump" Description="Collects pump drainage" BehaviourKind="1"/>
  <Symbol Path="Valves\Kugelhahn.sym" Name="Kugelhahn f&#xFC;r W&#xE4;sser" BehaviourKind="1"/>
  <Symbol Path="Exchangers\Shell-Tube.sym" Name="Shell Tube" BehaviourKind="1"><Description>Shell and tube heat exchanger</Description></Symbol>
  <Symbol Path="PPID\Instruments\Loop-CXX.sym" Name="Loop CXX" BehaviourKind="2"/>
  <Symbol Path="Connectors/Process-Line.sym" Name="Process Line" BehaviourKind="3"/>
  <Symbol Path="Flow-Arrow.sym" Name="Flow Arrow" BehaviourKind="4"/>
  <Symbol Path="Pumps\readme.txt" Name="Not a symbol file"/>
  <Symbol Name="No path"/>
  <Folder Path="Pumps\Other.sym"/>
)";

TEST(SearchIndex, RanksNamesBeforeDescriptionsAndPathsTiesByHowMuchOfTheNameTheQueryFills) {
    // The document is a temporary that the test lets go at the end of this statement, so the texts
    // read from the index later must not depend on the caller keeping it.
    const SymbolIndex index = SymbolIndex::Build(*Catalogue(kSymbols), kRoot);
    // Of the 15 elements four are passed over: the second Pumps\Gear.sym, the .txt file, the
    // symbol without a path and the Folder element.
    ASSERT_EQ(index.Size(), 11u);

    // Scores run from 5 for a whole name down to 1 for a match that needs the description or
    // folder. "kügelhahn" gets 5 through the file name, since the Name goes on with further words.
    // The weakest word decides: in "exchangers shell" the second word starts a name, but the first
    // is found in the folder, so the result is 1. Within score 3, "pump" fills 4 of the 9
    // characters of "gear pump" and 4 of the 16 of "centrifugal pump".
    const struct {
        const char* query;
        std::vector<std::pair<std::string, int>> expected;  // path and score, in order
    } cases[] = {
        // exact name, name prefix, word prefixes (the name the query fills most
        // first: "Gear Pump" before "Centrifugal Pump"), substring, description only
        {"pump",
         {{"Pumps\\Pump.sym", 5},
          {"Pumps\\Pump-Large.sym", 4},
          {"Pumps\\Gear.sym", 3},
          {"Pumps\\Centrifugal.sym", 3},
          {"Misc\\Superpumper.SYM", 2},
          {"Drains\\Sump.sym", 1}}},
        // words in any order, each must match
        {"PUMP centrifugal", {{"Pumps\\Centrifugal.sym", 3}}},
        {"centrifugal valve", {}},
        // accents and case
        {"wasser KUGEL", {{"Valves\\Kugelhahn.sym", 3}}},
        {"k\xC3\xBCgelhahn", {{"Valves\\Kugelhahn.sym", 5}}},
        {"kugelh", {{"Valves\\Kugelhahn.sym", 4}}},
        // the instrument name the list shows is a name; so is the file name
        {"central mounted", {{"PPID\\Instruments\\Loop-CXX.sym", 5}}},
        {"loop-cxx", {{"PPID\\Instruments\\Loop-CXX.sym", 5}}},
        // description and folder path only
        {"heat exchanger", {{"Exchangers\\Shell-Tube.sym", 1}}},
        {"exchangers shell", {{"Exchangers\\Shell-Tube.sym", 1}}},
        {"instruments", {{"PPID\\Instruments\\Loop-CXX.sym", 1}}},
        // nothing to look for
        {"", {}},
        {" -- ", {}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        for (const auto& hit : index.Query(c.query))
            got.emplace_back(std::string(index.Symbol(hit.symbol).path), hit.score);
        // Comparing whole lists catches a missing or extra hit and a wrong order as well as a
        // wrong score.
        EXPECT_EQ(got, c.expected) << "query \"" << c.query << "\"";
    }
    // Six symbols match "pump"; the last argument cuts the list to two. A null folder list sets no
    // folder limit.
    EXPECT_EQ(index.Query("pump", nullptr, 2).size(), 2u);
}

TEST(SearchIndex, KeepsWhatTheListShowsAndFindsByPath) {
    const SymbolIndex index = SymbolIndex::Build(*Catalogue(kSymbols), kRoot);
    // The catalogue writes this path with backslashes and the lookup uses slashes; Process-Line
    // below is the reverse. Either spelling must find the symbol.
    const auto loop = index.Find("PPID/Instruments/Loop-CXX.sym");
    ASSERT_TRUE(loop);
    const auto view = index.Symbol(*loop);
    // The shown name comes from neither the Name attribute, "Loop CXX", nor the file name.
    EXPECT_EQ(view.display, "Central Mounted");
    EXPECT_EQ(view.folder, "PPID\\Instruments");
    EXPECT_EQ(view.file, "Loop-CXX.sym");
    EXPECT_EQ(view.kind, 2);

    const auto line = index.Symbol(*index.Find("Connectors\\Process-Line.sym"));
    EXPECT_EQ(line.kind, 3);
    // Outside the instrument folder the shown name is the file name without its extension, hyphen
    // included, not the Name "Process Line".
    EXPECT_EQ(line.display, "Process-Line");
    const auto shell = index.Symbol(*index.Find("Exchangers\\Shell-Tube.sym"));
    // The description is held folded, so it comes back in lower case and is not fit for showing as
    // the catalogue wrote it.
    EXPECT_EQ(shell.description, "shell and tube heat exchanger");
    const auto gear = index.Symbol(*index.Find("Pumps\\Gear.sym"));
    EXPECT_EQ(gear.name, "Gear Pump") << "the first entry of a path is kept";
    EXPECT_EQ(index.Symbol(*index.Find("Flow-Arrow.sym")).folder, "");
    EXPECT_FALSE(index.Find("Pumps\\readme.txt"));
    EXPECT_FALSE(index.Find("Pumps\\Other.sym"));

    // Instrument names only where the panel gives them: the same file
    // elsewhere keeps its file name.
    const SymbolIndex plain = SymbolIndex::Build(
        *Catalogue(R"(<Symbol Path="ppid\instruments\Loop-CXX.sym" Name="x"/>)"), kRoot);
    // The folder differs from the one above in letter case alone, so the check for the instrument
    // folder is case-sensitive.
    EXPECT_EQ(plain.Symbol(0).display, "Loop-CXX");

    // A document that was never loaded has no root element; it gives an empty index, not a
    // failure.
    EXPECT_EQ(SymbolIndex::Build(*XmlDocument::Create(), kRoot).Size(), 0u);
}

TEST(SearchIndex, FolderFlagsLimitTheSymbolsLookedAt) {
    const SymbolIndex index = SymbolIndex::Build(*Catalogue(kSymbols), kRoot);
    // One flag for each folder, indexed by the folder's number; folders left at 0 are shut out.
    // The four better-ranked hits in Pumps drop away and the remaining two keep their order, score
    // 2 before score 1.
    std::vector<char> allowed(index.FolderCount(), 0);
    allowed[*index.FindFolder("Drains")] = 1;
    allowed[*index.FindFolder("Misc")] = 1;
    std::vector<std::string> got;
    for (const auto& hit : index.Query("pump", &allowed))
        got.emplace_back(index.Symbol(hit.symbol).path);
    EXPECT_EQ(got, (std::vector<std::string>{"Misc\\Superpumper.SYM", "Drains\\Sump.sym"}));
    EXPECT_FALSE(index.FindFolder("Nowhere"));
}

class SearchHistory : public ::testing::Test {
  protected:
    // Members are built in the order declared, so disk must stay above root, whose initialiser
    // reads it. The exact lists compared below also need a store that is empty when a test starts.
    ScopedRegistry registry;
    hosttest::TempFolder disk;
    std::string root = (disk.path() / "Symbols").string();

    void MakeSymbol(const std::string& relative) {
        std::string path = relative;
        for (char& c : path)
            if (c == '\\') c = '/';
        // Symbol paths use backslashes, which a POSIX file system takes as ordinary characters in
        // a name; without the conversion "P\S1.sym" would become one file directly in the root.
        hosttest::WriteFile(std::filesystem::path(root) / path, hosttest::SymbolText("S", 1));
    }
};

TEST_F(SearchHistory, RecentIsNewestFirstWithoutRepeatsAndKeepsTwenty) {
    SymbolHistory history(root);
    for (int i = 0; i < 25; ++i) {
        MakeSymbol("P\\S" + std::to_string(i) + ".sym");
        EXPECT_TRUE(history.Placed("P\\S" + std::to_string(i) + ".sym"));
    }
    // After the loop the list holds S24 down to S5, twenty entries. Placing S10 again, spelt with
    // a slash, moves it to the front and pushes nothing out, so S5 is still last. Had it been
    // added as a second entry, S5 would have fallen off and S6 would be last.
    EXPECT_TRUE(history.Placed("P/S10.sym"));
    const auto recent = history.Recent();
    ASSERT_EQ(recent.size(), SymbolHistory::kRecentCount);
    EXPECT_EQ(recent[0], "P\\S10.sym");
    EXPECT_EQ(recent[1], "P\\S24.sym");
    EXPECT_EQ(recent.back(), "P\\S5.sym");
    EXPECT_FALSE(history.Placed("P\\a;b.sym")) << "a path with the list separator is not kept";
    EXPECT_FALSE(history.Placed(""));
    // The two refused paths left the stored list as it was, with S10 in front.
    EXPECT_EQ(SymbolHistory::StoredRecent().front(), "P\\S10.sym");
}

TEST_F(SearchHistory, FavouritesToggleAndGoneFilesAreLeftOutButKept) {
    SymbolHistory history(root);
    MakeSymbol("Pumps\\Gear.sym");
    MakeSymbol("Pumps\\Vacuum.sym");
    EXPECT_TRUE(history.ToggleFavourite("Pumps\\Gear.sym"));
    EXPECT_TRUE(history.ToggleFavourite("Pumps\\Vacuum.sym"));
    // No file is made for this one. It can be starred all the same, is left out of Favourites and
    // stays in the stored list.
    EXPECT_TRUE(history.ToggleFavourite("Pumps\\Gone.sym"));
    EXPECT_TRUE(history.IsFavourite("Pumps/Gone.sym"));
    EXPECT_EQ(history.Favourites(),
              (std::vector<std::string>{"Pumps\\Gear.sym", "Pumps\\Vacuum.sym"}));
    // The result is the new state, so false here means that the star was taken off.
    EXPECT_FALSE(history.ToggleFavourite("Pumps\\Gear.sym"));
    EXPECT_EQ(history.Favourites(), (std::vector<std::string>{"Pumps\\Vacuum.sym"}));
    EXPECT_EQ(SymbolHistory::StoredFavourites(),
              (std::vector<std::string>{"Pumps\\Vacuum.sym", "Pumps\\Gone.sym"}));
    // False already means an unstarred symbol, so a path that cannot be stored is reported by
    // throwing, where Placed returns false.
    EXPECT_THROW(history.ToggleFavourite("a;b.sym"), Failure);

    // Another workspace's root shows none of them; nothing is lost.
    EXPECT_TRUE(SymbolHistory((disk.path() / "Elsewhere").string()).Favourites().empty());
    // Reading through a root that has none of the files must not prune the store: Vacuum and Gone
    // are still there.
    EXPECT_EQ(SymbolHistory::StoredFavourites().size(), 2u);
    EXPECT_TRUE(SymbolHistory().Recent().empty());
}

}  // namespace

// Sessions of other processes star and place at the same moment: each
// change is one store transaction, so none of them is lost.
TEST_F(SearchHistory, ConcurrentSessionsKeepEveryStarAndEveryPlacedSymbol) {
    // Keep this at ten or fewer: the expected list is built in number order and compared with
    // sorted strings, and "S10" sorts before "S2". Above kRecentCount, the recent list would also
    // drop entries.
    constexpr int kSessions = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kSessions; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SymbolHistory history(root);
            const std::string path = "P\\S" + std::to_string(i) + ".sym";
            bool ok = true;
            for (int round = 0; round < 5; ++round) {
                ok = ok && history.Placed(path);
                // The toggles of rounds 0 to 4 give on, off, on, off, on, so true is expected in
                // even rounds and the symbol ends up starred. After a first failure the && skips
                // the remaining calls and the child reports it.
                ok = ok && history.ToggleFavourite(path) == (round % 2 == 0);
            }
            ok = ok && history.Placed(path);
            // The child leaves by _exit so that it neither runs on into the test runner nor
            // destroys its copy of the fixture, whose folder and registry the parent and the other
            // children still use.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Waiting for all the children also makes sure that their changes are finished before the
        // store is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to go by, so a normal exit is checked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The stored lists are compared, not Recent and Favourites, because no symbol files are made
    // here. They are sorted since the order in which the processes ran is not fixed.
    std::vector<std::string> recent = SymbolHistory::StoredRecent();
    std::vector<std::string> favourites = SymbolHistory::StoredFavourites();
    std::sort(recent.begin(), recent.end());
    std::sort(favourites.begin(), favourites.end());
    std::vector<std::string> all;
    for (int i = 0; i < kSessions; ++i) all.push_back("P\\S" + std::to_string(i) + ".sym");
    // Six placements of a path by its session must leave one entry, so this finds repeats as well
    // as losses.
    EXPECT_EQ(recent, all);
    EXPECT_EQ(favourites, all) << "five toggles each leave every symbol starred";
}
