// The console face's search commands on the sample workspace and on
// workspaces made for one test; recent and favourite symbols across runs of
// the symlib program on one store.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ConsoleFixture.h"
#include "HostTestSupport.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/servers/folder/SymbolCatalogue.h"

namespace {

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using Json = nlohmann::json;
using symlib::ConsoleSession;

// Adds readers for the parts of a JSON answer that the tests compare: result rows, the command run
// and the host calls. They take the answer as const, where [] on a missing key is undefined, so
// each may only be given an answer that has the part it reads.
class ConsoleSearch : public hosttest::ConsoleFixture {
  protected:
    // Keeps the rows' order, so comparing with a list checks the ranking as well as the hits.
    static std::vector<std::string> Paths(const Json& answer) {
        std::vector<std::string> paths;
        for (const auto& row : answer["result"]["results"]) paths.push_back(row["path"]);
        return paths;
    }
    // The command text the host was asked to run, "" for none.
    static std::string Command(const Json& answer) {
        // The first RunCommand wins. Refused commands are passed in too, so an error answer also
        // has to carry "host".
        for (const auto& call : answer["host"])
            if (call["call"] == "RunCommand") return call["value"];
        return "";
    }
    static std::vector<std::string> Calls(const Json& answer) {
        std::vector<std::string> calls;
        for (const auto& call : answer["host"]) calls.push_back(call["call"]);
        return calls;
    }
};

TEST_F(ConsoleSearch, FindsTheTemplatesSymbolsRankedAndWidensToTheWholeRoot) {
    Start(TEST_WORKSPACE);
    Clean("open");
    const Json pumps = Clean("search pump");
    const auto paths = Paths(pumps);
    // Stops the test here when nothing was found, because front() on an empty vector is undefined.
    ASSERT_FALSE(paths.empty());
    // "pump" fills more of "Gear Pump" than of "Centrifugal Pump".
    EXPECT_EQ(paths.front(), "Pumps\\Gear.sym");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "Obsolete\\Old-Pump.sym"), 0)
        << "a hidden folder is not in the template's tree";
    const Json first = pumps["result"]["results"][0];
    // The whole row is compared, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(first, (Json{{"path", "Pumps\\Gear.sym"},
                           {"name", "Gear Pump"},
                           {"display", "Gear"},
                           {"folder", "Pumps"},
                           {"kind", 1},
                           {"score", 3}}));

    EXPECT_TRUE(Paths(Clean("search old pump")).empty());
    // Shows that the empty answer before it comes from the hidden folder and not from a missing
    // symbol.
    EXPECT_EQ(Paths(Clean("search --all old pump")),
              (std::vector<std::string>{"Obsolete\\Old-Pump.sym"}));
    EXPECT_TRUE(Paths(Clean("search old pump")).empty()) << "the switch lasts one command";

    // The query has its words in the opposite order to the display text expected below.
    const Json instrument = Clean("search mounted central");
    ASSERT_EQ(Paths(instrument), (std::vector<std::string>{"PPID\\Instruments\\Loop-CXX.sym"}));
    EXPECT_EQ(instrument["result"]["results"][0]["display"], "Central Mounted");
    EXPECT_EQ(Clean("search process line")["result"]["results"][0]["kind"], 3);

    // Another template's tree: its folders only.
    Clean("reset-tree Sim");
    EXPECT_TRUE(Paths(Clean("search shell tube")).empty());
    // A hit inside the Sim tree proves that the empty answer above is not just an empty index.
    EXPECT_EQ(Paths(Clean("search unit ops pump")),
              (std::vector<std::string>{"Sim\\Unit-Ops\\Pump.sym"}));

    // Ask, since Clean would fail on the error that a search without words must give.
    EXPECT_EQ(Ask("search")["error"]["number"], 5);
}

// The sample workspace has no symbols.xml: its descriptions reach the search
// through the catalogue built from its files, on the first open and on one
// served from the catalogue cache.
TEST_F(ConsoleSearch, FindsByDescriptionInACatalogueBuiltFromDisk) {
    Start(TEST_WORKSPACE);
    const struct {
        const char* query;
        std::vector<std::string> paths;
    } cases[] = {
        {"search tangential discharge", {"Pumps\\Centrifugal.sym"}},
        {"search RING liquid", {"Pumps\\Vacuum.sym"}},
        {"search superseded", {}},
        {"search --all superseded", {"Obsolete\\Old-Pump.sym"}},
    };
    // Both passes open in the same session; the strings only label failures. The cache file is
    // checked after each open, so it is known to exist before the second.
    for (const char* open : {"first open", "open from the cache"}) {
        const std::string root = Clean("open")["result"]["symbolRoot"];
        EXPECT_TRUE(std::filesystem::exists(symlib::CatalogueCacheFile(root))) << open;
        for (const auto& c : cases) {
            const Json answer = Clean(c.query);
            EXPECT_EQ(Paths(answer), c.paths) << open << ": " << c.query;
            // A match on the description scores 1, against 3 for the Gear Pump row that "search
            // pump" finds by name.
            for (const auto& row : answer["result"]["results"])
                EXPECT_EQ(row["score"], 1) << c.query;
        }
    }
}

TEST_F(ConsoleSearch, PlaceRevealsTheFolderThenReleasesOnTheItem) {
    Start(TEST_WORKSPACE);
    const std::string root = Clean("open")["result"]["symbolRoot"];

    const Json placed = Clean("place Pumps\\Displacement\\Diaphragm.sym");
    const std::string full = root + "\\Pumps\\Displacement\\Diaphragm.sym";
    // The order matters: the folder is shown first, and the drawing that is added gets the symbol
    // and is closed before the command runs. The second AddFromFile comes after RunCommand.
    EXPECT_EQ(Calls(placed),
              (std::vector<std::string>{"SymbolFolder", "Drawings.Add", "Symbols.AddFromFile",
                                        "Drawing.Close", "RunCommand", "Symbols.AddFromFile"}));
    EXPECT_EQ(placed["host"][0]["value"], root + "\\Pumps\\Displacement");
    // The command text is the command's name, one double quote and the full path, with no closing
    // quote.
    EXPECT_EQ(Command(placed), "QX380DragDrop.PlaceSymbol\"" + full);
    const Json state = Clean("state")["result"];
    // The folder holding the symbol must be selected and its parent expanded.
    for (const auto& node : state["tree"]) {
        if (node["key"] == "102:Pumps\\Displacement") {
            EXPECT_TRUE(node["selected"]);
        }
        if (node["key"] == "101:Pumps") {
            EXPECT_TRUE(node["expanded"]);
        }
    }
    // Checks both ways: the placed item is selected and every other item in the list is not.
    for (const auto& item : state["list"]) EXPECT_EQ(item["selected"], item["key"] == full);

    // Already in the list: no folder click, the connector command.
    Clean("click 110:Connectors");
    // Given with "/", yet the command below must carry the path with "\".
    const Json line = Clean("place Connectors/Process-Line.sym");
    EXPECT_EQ(Calls(line)[0], "Drawings.Add");
    EXPECT_EQ(Command(line),
              "QX380Connector.ctlCreateConnector\"" + root + "\\Connectors\\Process-Line.sym");

    // A symbol of the root itself: "Heat Transfer" (a folder without a
    // path) lists the root, with the keys the panel gives its items there.
    const Json rootSymbol = Clean("place Off-Page.sym");
    EXPECT_EQ(rootSymbol["host"][0]["value"], root + "\\");
    // The folder value already ends in "\" and the item's key adds another, so for a root R the
    // path is R\\Off-Page.sym with both separators kept.
    EXPECT_EQ(Command(rootSymbol), "QX380DragDrop.PlaceSymbol\"" + root + "\\\\Off-Page.sym");

    const struct {
        const char* line;
        const char* says;
    } refused[] = {
        {"place Obsolete\\Old-Pump.sym", "not among the folders"},
        {"place Pumps\\Nope.sym", "no such symbol file"},
        {"place", "usage"},
    };
    for (const auto& r : refused) {
        const Json answer = Ask(r.line);
        EXPECT_NE(answer["error"]["description"].get<std::string>().find(r.says), std::string::npos)
            << r.line << ": " << answer.dump();
        // A refusal has to come before any command reaches the host.
        EXPECT_EQ(Command(answer), "") << r.line;
    }

    // Latest first, relative to the root and with "\" whatever was typed. The refused lines above
    // leave no entry.
    EXPECT_EQ(Paths(Clean("recent")),
              (std::vector<std::string>{"Off-Page.sym", "Connectors\\Process-Line.sym",
                                        "Pumps\\Displacement\\Diaphragm.sym"}));
    Clean("close");
    EXPECT_EQ(Ask("place Pumps\\Gear.sym")["error"]["number"], 91);
}

TEST_F(ConsoleSearch, StarTogglesAndFavouritesShowExistingFilesOnly) {
    Start(TEST_WORKSPACE);
    Clean("open");
    EXPECT_EQ(Clean("star Pumps\\Gear.sym")["result"],
              (Json{{"path", "Pumps\\Gear.sym"}, {"starred", true}}));
    Clean("star Valves/Gate.sym");
    // Starring a file that does not exist is accepted without error; the list below leaves it out.
    Clean("star Pumps\\Removed-Long-Ago.sym");
    EXPECT_EQ(Paths(Clean("favourites")),
              (std::vector<std::string>{"Pumps\\Gear.sym", "Valves\\Gate.sym"}));
    EXPECT_EQ(Clean("favourites")["result"]["results"][0]["name"], "Gear Pump");
    // The same command a second time takes the star away.
    EXPECT_EQ(Clean("star Pumps\\Gear.sym")["result"]["starred"], false);
    EXPECT_EQ(Paths(Clean("favourites")), (std::vector<std::string>{"Valves\\Gate.sym"}));
    EXPECT_EQ(Ask("star a;b.sym")["error"]["number"], 5);
}

TEST_F(ConsoleSearch, IndexFollowsTheWorkspaceEvents) {
    // A workspace of its own, because this test adds a symbols.xml, which the sample workspace
    // must not have.
    TempFolder ws;
    WriteFile(ws.path() / "templates.xml",
              "<DrawingTemplates><Template Name=\"PFD\"/></DrawingTemplates>");
    WriteFile(ws.path() / "templates" / "PFD.xml",
              "<TemplateFolders><SymbolLibrary><Folder Name=\"A\" Path=\"A\" State=\"Shown\"/>"
              "</SymbolLibrary></TemplateFolders>");
    WriteFile(ws.path() / "Symbols" / "A" / "Alpha.sym", SymbolText("Alpha", 1));
    Start(ws.str());
    Clean("open");
    EXPECT_EQ(Paths(Clean("search alpha")), (std::vector<std::string>{"A\\Alpha.sym"}));

    // A stored catalogue replaces the one built from disk at the next open.
    WriteFile(ws.path() / "symbols.xml",
              "<SymbolCatalogue><Symbol Path=\"A\\Beta.sym\" Name=\"Beta\" "
              "BehaviourKind=\"1\"/></SymbolCatalogue>");
    // Writing the file changes nothing while the workspace stays open; the index is renewed by the
    // next open.
    EXPECT_EQ(Paths(Clean("search alpha")), (std::vector<std::string>{"A\\Alpha.sym"}));
    Clean("open");
    // Alpha.sym is still on disk and Beta.sym never was, so these two answers can only come from
    // symbols.xml.
    EXPECT_TRUE(Paths(Clean("search alpha")).empty());
    EXPECT_EQ(Paths(Clean("search beta")), (std::vector<std::string>{"A\\Beta.sym"}));

    Clean("close");
    // After a close the search still answers without an error, only with no rows.
    EXPECT_TRUE(Paths(Clean("search beta")).empty());
    // The panel rebound: its subscription now comes after the search's.
    Clean("unbind");
    Clean("bind");
    Clean("open");
    EXPECT_EQ(Paths(Clean("search beta")), (std::vector<std::string>{"A\\Beta.sym"}));
}

// symlib run as a child process on one store, twice.
std::string RunSymlib(const TempFolder& state, const std::string& store,
                      const std::string& script) {
    // Each run overwrites the script, while the store beside it stays for the next run.
    const auto input = state.path() / "input.txt";
    WriteFile(input, script);
    // Single quotes keep the shell from splitting or expanding the paths, which must hold no
    // single quote themselves. Stderr is dropped and does not reach the returned text.
    const std::string command = std::string(SYMLIB_BINARY) + " run --store '" + store + "' '" +
                                TEST_WORKSPACE + "' < '" + input.string() + "' 2>/dev/null";
    std::string out;
    // If the pipe cannot be opened the text stays empty, which the caller's count of answers
    // catches. pclose waits for the child, so one run has ended before the next starts on the same
    // store.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(ConsoleSearchProgram, RecentAndFavouritesSurviveARestartOnTheSameStore) {
    TempFolder state;
    const std::string store = (state.path() / "store").string();
    // Gear is placed, then Gate, then Gear again, to see how a repeat is listed.
    RunSymlib(state, store,
              "open\nplace Pumps\\Gear.sym\nplace Valves\\Gate.sym\nplace Pumps\\Gear.sym\n"
              "star Valves\\Gate.sym\nquit\n");
    const std::string out = RunSymlib(state, store, "open\nrecent\nfavourites\nquit\n");
    std::vector<Json> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) answers.push_back(Json::parse(line));
    // Four commands, four lines: open, recent, favourites and quit each answer once, so index 1 is
    // recent and index 2 favourites.
    ASSERT_EQ(answers.size(), 4u) << out;
    // A local copy of the fixture's helper, which is protected and out of reach of a plain TEST.
    auto paths = [](const Json& answer) {
        std::vector<std::string> p;
        for (const auto& row : answer["result"]["results"]) p.push_back(row["path"]);
        return p;
    };
    // The repeated Gear moves to the front and is listed once.
    EXPECT_EQ(paths(answers[1]), (std::vector<std::string>{"Pumps\\Gear.sym", "Valves\\Gate.sym"}));
    EXPECT_EQ(paths(answers[2]), (std::vector<std::string>{"Valves\\Gate.sym"}));
}

}  // namespace
