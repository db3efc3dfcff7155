// The console face in-process: line splitting, answers and their errors,
// host knobs, the registry commands, and whole sessions on the sample
// workspace and on workspaces made for one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "ConsoleFixture.h"
#include "HostTestSupport.h"
#include "ctlSymbolLibrary.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleInput.h"
#include "host/faces/console/ConsoleSession.h"

namespace {

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using Json = nlohmann::json;
using symlib::ConsoleSession;
namespace fs = std::filesystem;

TEST(ConsoleLines, SplitsWordsOrAJsonArrayOfStrings) {
    EXPECT_EQ(ConsoleSession::SplitLine("  click \t 101:Pumps\\A  "),
              (std::vector<std::string>{"click", "101:Pumps\\A"}));
    EXPECT_EQ(ConsoleSession::SplitLine(R"(["click","102:Pumps\\A b \"c\";d",""])"),
              (std::vector<std::string>{"click", "102:Pumps\\A b \"c\";d", ""}));
    // Three ways to fail: an element of the wrong type, an array that is not closed, and an object
    // whose member is not "bytes". Each throws instead of falling back to word splitting.
    EXPECT_THROW(ConsoleSession::SplitLine(R"(["click", 5])"), Failure);
    EXPECT_THROW(ConsoleSession::SplitLine(R"(["click")"), Failure);
    EXPECT_THROW(ConsoleSession::SplitLine(R"([{"a":1}])"), Failure);
}

// A text that is not UTF-8 is given as {"bytes":"HEX"} in a JSON line.
TEST(ConsoleLines, BytesObjectsStandForTheirBytes) {
    // Each pair of hex digits gives one byte: 44 69 72 5c ff fe becomes "Dir", a backslash and two
    // bytes that no UTF-8 text can hold. An empty "bytes" gives an empty argument, which still
    // counts as an argument.
    EXPECT_EQ(ConsoleSession::SplitLine(R"(["click",{"bytes":"4469725cfffe"},{"bytes":""}])"),
              (std::vector<std::string>{"click", "Dir\\\xff\xfe", ""}));
    // Only a real JSON object is decoded. A string whose text merely looks like such an object
    // stays that text, so any text can still be sent literally.
    EXPECT_EQ(ConsoleSession::SplitLine(R"([{"bytes":"41"},"{\"bytes\":\"41\"}"])"),
              (std::vector<std::string>{"A", "{\"bytes\":\"41\"}"}));
    // In order: an odd digit count, digits that are not hexadecimal, a number instead of a string,
    // a second member beside "bytes", and the member name in the wrong case.
    for (const char* bad : {R"([{"bytes":"4"}])", R"([{"bytes":"zz"}])", R"([{"bytes":41}])",
                            R"([{"bytes":"41","more":1}])", R"([{"Bytes":"41"}])"})
        EXPECT_THROW(ConsoleSession::SplitLine(bad), Failure) << bad;
}

// A line that does not parse is told as such before any bad element; of
// several bad elements, the first is told.
TEST(ConsoleLines, AJsonLineTellsItsFirstFault) {
    // The first two rows hold the same bad elements in opposite order and expect different
    // messages, which pins down that elements are checked from left to right. The third also has a
    // bad 5, but its trailing comma breaks the parse, and that is told instead. The fourth is a
    // valid array followed by more text, which fails the line as a whole.
    const struct {
        const char* line;
        const char* description;
    } cases[] = {
        {R"(["a", 5, {"bytes":"4"}])",
         "Every element of a JSON line must be a string or "
         "{\"bytes\":\"HEX\"}"},
        {R"(["a", {"bytes":"4"}, 5])",
         "A {\"bytes\"} element must hold an even number of "
         "hexadecimal digits"},
        {R"(["a", 5, ])", "The line is not a JSON array of strings"},
        {R"(["a"] ["b"])", "The line is not a JSON array of strings"},
        {R"([["a"]])", "Every element of a JSON line must be a string or {\"bytes\":\"HEX\"}"},
    };
    for (const auto& c : cases) {
        try {
            // The call must throw. If it returns, the next statement records a failure, as
            // otherwise a row that was accepted by mistake would pass unnoticed.
            ConsoleSession::SplitLine(c.line);
            ADD_FAILURE() << c.line;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.record().description, c.description) << c.line;
        }
    }
    // Of two "bytes" members the last counts, as a JSON object keeps it.
    EXPECT_EQ(ConsoleSession::SplitLine(R"([{"bytes":"41","bytes":"42"}])"),
              (std::vector<std::string>{"B"}));
}

// Adds two column readers to the shared fixture, whose session and store the tests use directly.
// The tests send a line with Clean where it should succeed without trouble, and with Ask where an
// error or a log entry is expected or the outcome depends on the case.
class Console : public hosttest::ConsoleFixture {
  protected:
    // Row order is kept, so comparing the result also checks the order of the tree. The conversion
    // to a string throws for a key given as a {"bytes":"HEX"} object, so this suits only rows
    // whose keys are UTF-8.
    static std::vector<std::string> Keys(const Json& rows) {
        std::vector<std::string> keys;
        for (const auto& row : rows) keys.push_back(row["key"]);
        return keys;
    }
    // Same limits as Keys: every row must have a "text" that is a JSON string.
    static std::vector<std::string> Texts(const Json& rows) {
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row["text"]);
        return texts;
    }
};

TEST_F(Console, EveryAnswerCarriesCommandHostAndLog) {
    Start(TEST_WORKSPACE);
    // Blank lines and comment lines, even indented ones, produce no answer at all. Whoever pairs
    // answers with input lines must not count them.
    EXPECT_FALSE(session->Handle("").has_value());
    EXPECT_FALSE(session->Handle("   # a comment").has_value());

    // Unknown commands, missing or malformed arguments and broken JSON all give 5. A member the
    // control does not have gives 438, and a tree key that does not exist gives 35601. No
    // workspace has been opened here, so the tree is empty.
    const struct {
        const char* line;
        int number;
    } failures[] = {
        {"frobnicate", 5},
        {"click", 5},
        {"resize 10", 5},
        {"resize ten 10", 5},
        {"event 3.5", 5},
        {"mouse-up 1 huge", 5},
        {"pane ajar", 5},
        {"call NoSuchMember", 438},
        {"call GetSymbolMap PFD Sim x maybe", 5},
        {"reg-get HKCR Software x", 5},
        {"[\"open\",", 5},
        {"click 999:Nowhere", 35601},
    };
    for (const auto& f : failures) {
        Json answer = Ask(f.line);
        // Stops the test when there is no error member, since the next lines index into it. A
        // failed command must still carry both arrays, so a reader of answers can use them without
        // testing for them first.
        ASSERT_TRUE(answer.contains("error")) << f.line;
        EXPECT_EQ(answer["error"]["number"], f.number) << f.line;
        EXPECT_TRUE(answer["error"]["description"].is_string());
        EXPECT_TRUE(answer["host"].is_array());
        EXPECT_TRUE(answer["log"].is_array());
    }
    // The session goes on after each of them.
    Json state = Clean("state");
    EXPECT_EQ(state["cmd"], "state");
    EXPECT_EQ(state["result"]["tree"], Json::array());
}

TEST_F(Console, SampleWorkspaceOpensOnThePfdTree) {
    Start(TEST_WORKSPACE);
    Json open = Clean("open");
    // The symbol root is joined with "/", while folders and files below it are joined with "\".
    // Paths in the later tests are therefore built as root + "\\Pumps" and mix both separators.
    EXPECT_EQ(open["result"]["symbolRoot"],
              fs::path(TEST_WORKSPACE).lexically_normal().string() + "/Symbols");

    Json state = Clean("state")["result"];
    // Keys are a number from 101 up, a colon and the folder path; the root is plain "ROOT". A
    // heading without a folder of its own has an empty path, as "105:" does. Parents come before
    // their children. The number cannot be worked out from the row: the Sim tree in the template
    // test goes from 103 to 105.
    EXPECT_EQ(Keys(state["tree"]), (std::vector<std::string>{
                                       "ROOT", "101:Pumps", "102:Pumps\\Displacement", "103:Valves",
                                       "104:Vessels", "105:", "106:Exchangers", "107:Columns",
                                       "108:PPID", "109:PPID\\Instruments", "110:Connectors"}));
    EXPECT_EQ(state["tree"][0]["text"], "PFD");
    // The root's parent is JSON null, not an empty string.
    EXPECT_EQ(state["tree"][0]["parent"], nullptr);
    EXPECT_EQ(state["tree"][2]["parent"], "101:Pumps");
    EXPECT_EQ(state["tree"][5]["text"], "Heat Transfer");
    EXPECT_EQ(state["tree"][7]["parent"], "105:");
    // The list shows the symbols of the root folder itself.
    auto texts = Texts(state["list"]);
    // Sorted first because the order of the list is not part of what is checked here.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Flow-Arrow", "Off-Page"}));
}

TEST_F(Console, ClickingAndPlacingTellTheHost) {
    Start(TEST_WORKSPACE);
    Json open = Clean("open");
    const std::string root = open["result"]["symbolRoot"];

    Json click = Clean("click 101:Pumps");
    // One click makes exactly one host call, which hands over the full folder path and not the
    // tree key.
    ASSERT_EQ(click["host"].size(), 1u);
    EXPECT_EQ(click["host"][0]["call"], "SymbolFolder");
    EXPECT_EQ(click["host"][0]["value"], root + "\\Pumps");
    auto texts = Texts(Clean("state")["result"]["list"]);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Centrifugal", "Gear", "Reciprocating", "Vacuum"}));

    const std::string pump = root + "\\Pumps\\Centrifugal.sym";
    // "select" takes the item's key, a full path. Sending it through a JSON array escapes its
    // backslashes and keeps it one argument even if the workspace path holds blanks.
    // "select-text", used further down, takes the shown text instead.
    Clean(Json::array({"select", pump}).dump());
    Json placed = Clean("mouse-up 1");
    std::vector<std::string> calls;
    for (const auto& call : placed["host"]) calls.push_back(call["call"]);
    // The first three calls load the symbol into a scratch drawing and close it again; only then
    // does the command run, followed by a second load. The indexes 0, 2 and 3 used below depend on
    // this order.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"Drawings.Add", "Symbols.AddFromFile", "Drawing.Close",
                                        "RunCommand", "Symbols.AddFromFile"}));
    // The argument follows the command name after a single double quote, and there is no closing
    // quote.
    EXPECT_EQ(placed["host"][3]["value"], "QX380DragDrop.PlaceSymbol\"" + pump);
    EXPECT_EQ(placed["host"][2]["drawing"], placed["host"][0]["drawing"])
        << "the scratch drawing is disposed of";

    Clean("click 110:Connectors");
    Clean("select-text Process-Line");
    // A connector symbol starts a different command from an ordinary one, though the gesture is
    // the same. The loop looks for the command by name, so this part does not depend on how many
    // calls come before it.
    Json connector = Clean("mouse-up 1");
    bool found = false;
    for (const auto& call : connector["host"]) {
        if (call["call"] == "RunCommand") {
            EXPECT_EQ(call["value"], "QX380Connector.ctlCreateConnector\"" + root +
                                         "\\Connectors\\Process-Line.sym");
            found = true;
        }
    }
    EXPECT_TRUE(found) << connector.dump();

    // Nothing is placed without an active drawing.
    Clean("active-drawing no");
    // The connector is still selected, yet the host gets no call whatsoever, not even the one for
    // a scratch drawing.
    EXPECT_EQ(Clean("mouse-up 1")["host"], Json::array());
}

TEST_F(Console, InstrumentFolderShowsLocationNames) {
    Start(TEST_WORKSPACE);
    Clean("open");
    Clean("click 109:PPID\\Instruments");
    std::map<std::string, std::string> names;
    const Json state = Clean("state");
    for (const auto& item : state["result"]["list"]) {
        const std::string key = item["key"];
        // Cuts the key down to the file name. With no backslash, rfind gives npos, and adding 1
        // wraps to 0, so the whole key is used. A file missing from the list later reads as an
        // empty string from the map and fails its comparison.
        names[key.substr(key.rfind('\\') + 1)] = item["text"];
    }
    EXPECT_EQ(names["Loop-CXX.sym"], "Central Mounted");
    EXPECT_EQ(names["Loop-XXA.sym"], "Field Mounted With Alarm");
    // The trailing blank here and in the next name is part of the expected text; trimming the
    // names would break both checks. A file name without a location code, as in the last check, is
    // shown without its extension.
    EXPECT_EQ(names["Loop-CLX.sym"], "Central Local ");
    EXPECT_EQ(names["Loop-ALF.sym"], "Central(A) Local Field ");
    EXPECT_EQ(names["Orifice-Plate.sym"], "Orifice-Plate");
}

TEST_F(Console, TemplateQueriesOnTheSampleWorkspace) {
    Start(TEST_WORKSPACE);
    Clean("open");
    // Lists come back as one string joined with semicolons, as do several map targets further
    // down. Template names are compared with regard to case: "PFD" is found and "pfd" is not.
    EXPECT_EQ(Clean("call DrawingTemplateList")["result"], "PFD;Sim");
    EXPECT_EQ(Clean("call CheckDrawingTemplate PFD")["result"], true);
    EXPECT_EQ(Clean("call CheckDrawingTemplate pfd")["result"], false);
    EXPECT_EQ(Clean("call TemplateBasedOn Sim")["result"], "Sim");
    EXPECT_EQ(Clean("call GetTemplateConversionTargets PFD")["result"], "Sim");
    EXPECT_EQ(Clean("call GetTemplatePackage PFD")["result"], "QX380PFDAnnotation");
    EXPECT_EQ(Clean("call IsFolderInTemplate Pumps\\Displacement PFD")["result"], true);
    // Every folder entry counts, hidden ones too: "PFD" lists "Sim\*" without a State.
    EXPECT_EQ(Clean("call IsFolderInTemplate Sim\\Unit-Ops PFD")["result"], true);
    EXPECT_EQ(Clean("call IsFolderInTemplate Misc PFD")["result"], false);
    EXPECT_EQ(Clean("call GetSymbolMap PFD Sim Exchangers\\Shell-Tube.sym false")["result"],
              "Sim\\Unit-Ops\\Heater.sym;Sim\\Unit-Ops\\Cooler.sym");
    EXPECT_EQ(Clean("call GetSymbolMap PFD Sim Valves\\Gate.sym true")["result"],
              "Sim\\Unit-Ops\\Valve.sym");
    // The answer returns the flag argument beside the result. Left out, it starts as false and
    // stays so even though the conversion itself is reported as true. The second call passes true
    // and gets it back although its result is false.
    Json conversion = Clean("call IsDiagramConversion PFD Sim");
    EXPECT_EQ(conversion["result"], true);
    EXPECT_EQ(conversion["bSimConversion"], false);
    Json none = Clean("call IsDiagramConversion Sim PFD true");
    EXPECT_EQ(none["result"], false);
    EXPECT_EQ(none["bSimConversion"], true) << "only ever set to true, otherwise kept";
    Json templates = Clean("call DrawingTemplates");
    ASSERT_TRUE(templates["result"].is_string());
    EXPECT_NE(templates["result"].get<std::string>().find("<Template Name=\"PFD\""),
              std::string::npos);
    EXPECT_TRUE(Clean("call SymbolLibraryList")["result"].is_string());

    // The tree is rebuilt for the other template without opening the workspace again, and its
    // numbering starts over at 101.
    Clean("reset-tree Sim");
    Json sim = Clean("state")["result"]["tree"];
    EXPECT_EQ(Keys(sim), (std::vector<std::string>{
                             "ROOT", "101:Sim", "102:Sim\\Unit-Ops", "103:Sim\\Streams",
                             "105:Pumps", "106:Pumps\\Displacement", "107:", "108:Connectors"}));
    EXPECT_EQ(sim[0]["text"], "Sim");
}

TEST_F(Console, CloseEmptiesTreeAndListAndQuitEndsTheSession) {
    Start(TEST_WORKSPACE);
    Clean("open");
    Clean("close");
    Json state = Clean("state")["result"];
    EXPECT_EQ(state["tree"], Json::array());
    EXPECT_EQ(state["list"], Json::array());
    // The catalogues of the closed workspace stay.
    EXPECT_EQ(Clean("call DrawingTemplateList")["result"], "PFD;Sim");
    // Closing is not final: the same session can open the workspace again and gets a filled tree.
    Clean("open");
    EXPECT_FALSE(Clean("state")["result"]["tree"].empty());

    Clean("quit");
    EXPECT_TRUE(session->Finished());
    // After quit the session object still answers, but with an error.
    EXPECT_TRUE(Ask("state").contains("error"));
}

TEST_F(Console, MenuChoiceSwitchesTheView) {
    Start(TEST_WORKSPACE);
    // The menu is reported as it stood when it was shown, before the choice took effect. So "Large
    // Icons" is still checked in this answer while the view is already 2. The next menu shows the
    // second entry checked. None of this needs an open workspace.
    Json small = Clean("mouse-up 2 small");
    EXPECT_EQ(small["result"]["view"], 2);
    ASSERT_EQ(small["result"]["menu"]["entries"].size(), 2u);
    EXPECT_EQ(small["result"]["menu"]["entries"][0]["caption"], "Large Icons");
    EXPECT_EQ(small["result"]["menu"]["entries"][0]["checked"], true);
    Json kept = Clean("mouse-up 2");
    EXPECT_EQ(kept["result"]["view"], 2) << "dismissed: small icons stay";
    EXPECT_EQ(kept["result"]["menu"]["entries"][1]["checked"], true);
    EXPECT_EQ(Clean("mouse-up 2 large")["result"]["view"], 0);
    EXPECT_EQ(Clean("state")["result"]["view"], 0);
}

TEST_F(Console, PaneVisibilityGoesThroughTheSettings) {
    Start(TEST_WORKSPACE);
    Clean("pane hidden");
    Clean("save-visibility");
    // Made visible again after saving, so the false that restoring sends to the host can only come
    // from the saved setting and not from the current state.
    Clean("pane visible");
    Json restored = Clean("restore-visibility");
    ASSERT_EQ(restored["host"].size(), 1u);
    EXPECT_EQ(restored["host"][0]["call"], "Pane.Visible");
    EXPECT_EQ(restored["host"][0]["value"], false);

    Clean("pane absent");
    // Without a pane there is nothing to save or to resize, and both commands report an error
    // instead of doing nothing silently.
    EXPECT_TRUE(Ask("save-visibility").contains("error"));
    EXPECT_TRUE(Ask("pane-width 100").contains("error"));
}

TEST_F(Console, LayoutFollowsTheSizeInPixels) {
    Start(TEST_WORKSPACE);
    Clean("resize 200 600");
    Json geometry = Clean("state")["result"]["geometry"];
    // Geometry is in units of 15 to the pixel: 200 pixels become 3000 and 600 become 9000. The
    // drag position below is already in these units, so 3000 comes back unchanged as the
    // separator's top.
    EXPECT_EQ(geometry["control"]["width"], 3000.0);
    EXPECT_EQ(geometry["control"]["height"], 9000.0);
    Clean("drag tree drop 3000");
    EXPECT_EQ(Clean("state")["result"]["geometry"]["imgSeparator"]["top"], 3000.0);
}

TEST_F(Console, RegistryCommandsReadAndWriteTheStore) {
    Start(TEST_WORKSPACE);
    // A value that does not exist is a null result, not an error, so callers can tell absence from
    // failure.
    EXPECT_EQ(Clean("reg-get HKCU Software\\QXTest Missing")["result"], nullptr);
    Clean("reg-set HKCU Software\\QXTest Count dword 42");
    Json dword = Clean("reg-get HKCU Software\\QXTest Count")["result"];
    EXPECT_EQ(dword, (Json{{"type", "REG_DWORD"}, {"value", 42}}));
    // The JSON form is needed for the blank in the key and for the quotes in the data. The value
    // is written as "Folder" and read as "folder": names are found without regard to case.
    Clean(R"(["reg-set","HKCU","Software\\QX Test","Folder","sz","Pumps \"A\"; B"])");
    EXPECT_EQ(Clean(R"(["reg-get","HKCU","Software\\QX Test","folder"])")["result"],
              (Json{{"type", "REG_SZ"}, {"value", "Pumps \"A\"; B"}}));
    EXPECT_TRUE(Ask("reg-set HKCU Software\\QXTest Count dword many").contains("error"));
    EXPECT_TRUE(Ask("reg-set HKCU Software\\QXTest Count qword 1").contains("error"));
}

TEST_F(Console, NumbersTakeOneOptionalSign) {
    Start(TEST_WORKSPACE);
    const struct {
        const char* text;
        std::optional<int> value;  // none: refused
    } cases[] = {{"5", 5},
                 {"+5", 5},
                 {"-5", -5},
                 {"+-5", std::nullopt},
                 {"-+5", std::nullopt},
                 {"--5", std::nullopt},
                 {"++5", std::nullopt},
                 {"+", std::nullopt},
                 {"-", std::nullopt},
                 {"5-", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same texts go to two commands, a registry write and a drag, to show that they accept
        // the same numbers. Accepted values are read back, so "+5" must be stored as 5 and "-5"
        // must come back negative.
        Json set = Ask(std::string("reg-set HKCU Software\\QXTest N dword ") + c.text);
        if (!c.value) {
            ASSERT_TRUE(set.contains("error"));
            EXPECT_EQ(set["error"]["number"], 5);
            EXPECT_TRUE(Ask(std::string("drag tree over ") + c.text).contains("error"));
            continue;
        }
        EXPECT_FALSE(set.contains("error")) << set.dump();
        EXPECT_EQ(Clean("reg-get HKCU Software\\QXTest N")["result"]["value"], *c.value);
    }
    Json resize = Ask("resize +-3 4");
    ASSERT_TRUE(resize.contains("error"));
    EXPECT_NE(resize["error"]["description"].get<std::string>().find("X"), std::string::npos)
        << "the first bad argument is named";
}

// The store takes C strings: a NUL would cut a name and write elsewhere.
TEST_F(Console, NamesHoldingNulAreRefused) {
    Start(TEST_WORKSPACE);
    for (const char* line :
         {R"(["reg-set","HKCU","Software\\QXTest\u0000Other","Name","sz","v"])",
          R"(["reg-set","HKCU","Software\\QXTest","Name\u0000Hidden","sz","v"])",
          R"(["reg-set","HKCU","Software\\QXTest","Name\u0000Hidden","dword","1"])",
          R"(["reg-get","HKCU","Software\\QXTest","Name\u0000Hidden"])",
          R"(["reg-get","HKCU","Software\\QXTest\u0000Other","Name"])"}) {
        Json answer = Ask(line);
        ASSERT_TRUE(answer.contains("error")) << line;
        EXPECT_NE(answer["error"]["description"].get<std::string>().find("status 87"),
                  std::string::npos)
            << line;
    }
    // One read covers all three writes: cut at the NUL, each of them would have landed on exactly
    // this key and name. Null proves that none did.
    EXPECT_EQ(Clean("reg-get HKCU Software\\QXTest Name")["result"], nullptr);
    // NULs inside a text value are data.
    Clean(R"(["reg-set","HKCU","Software\\QXTest","Data","sz","a\u0000b"])");
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_EQ(Clean("reg-get HKCU Software\\QXTest Data")["result"]["value"],
              std::string("a\0b", 3));
}

// Folder and file names may hold any bytes: the answers give those that are
// not UTF-8 as {"bytes":"HEX"}, and the same object addresses them.
TEST_F(Console, NamesThatAreNotUtf8CanBeShownAndGivenBack) {
    // The smallest workspace with a tree: a catalogue naming the template, a file of the same name
    // under "templates" that lists its folders, and symbol files under "Symbols". The "\*" in the
    // path brings in the subfolder with the odd name.
    TempFolder ws;
    WriteFile(ws.path() / "templates.xml", "<T><Template Name=\"PFD\"/></T>");
    WriteFile(ws.path() / "templates" / "PFD.xml",
              "<F><SymbolLibrary><Folder Name=\"All\" Path=\"All\\*\" "
              "State=\"Shown\"/></SymbolLibrary></F>");
    const std::string folder = "Dir\xff\xfe", file = "Bad\xff\xfeName";
    WriteFile(ws.path() / "Symbols" / "All" / folder / (file + ".sym"), SymbolText("B", 1));
    Start(ws.str());
    Clean("open");
    Json tree = Clean("state")["result"]["tree"];
    Json node;
    // Of the names in this tree only the odd one is shown as an object. If none is, the node stays
    // null and the assertion below prints the tree.
    for (const auto& n : tree)
        if (n["text"].is_object()) node = n;
    ASSERT_TRUE(node.is_object()) << tree.dump();
    EXPECT_EQ(node["text"], (Json{{"bytes", "446972fffe"}}));
    ASSERT_TRUE(node["key"].is_object());
    // The key goes back just as it was received, object and all, which is what a client must do
    // with a name it cannot print.
    Json click = Clean(Json::array({"click", node["key"]}).dump());
    ASSERT_EQ(click["host"].size(), 1u);
    EXPECT_EQ(click["host"][0]["value"].size(), 1u) << "the folder path, as bytes";

    Json item = Clean("state")["result"]["list"][0];
    // The extension is taken off before the name is turned into hex, so its bytes do not appear in
    // the text.
    EXPECT_EQ(item["text"], (Json{{"bytes", "426164fffe4e616d65"}}));
    Clean(Json::array({"select", item["key"]}).dump());
    Json placed = Clean("mouse-up 1");
    bool ran = false;
    for (const auto& call : placed["host"]) ran = ran || call["call"] == "RunCommand";
    EXPECT_TRUE(ran) << placed.dump();
}

TEST_F(Console, AStoreFolderThatCannotBeMadeIsNamedAndTheSessionRuns) {
    // A plain file stands where a parent folder is needed, so making "plain/registry" fails
    // whatever rights the user has.
    WriteFile(store.path() / "plain", "x");
    ConsoleSession::Options options;
    options.workspace = TEST_WORKSPACE;
    options.store = (store.path() / "plain" / "registry").string();
    options.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    // Built by hand instead of through Start, because the store path has to differ. The
    // constructor does not fail on a bad store; the trouble is kept for StoreProblem, and only
    // registry commands suffer from it.
    session = std::make_unique<ConsoleSession>(std::move(options));
    ASSERT_TRUE(session->StoreProblem().has_value());
    EXPECT_NE(session->StoreProblem()->find("plain/registry cannot be made"), std::string::npos)
        << *session->StoreProblem();
    Json set = Ask("reg-set HKCU Software\\QXTest N dword 1");
    ASSERT_TRUE(set.contains("error"));
    EXPECT_NE(set["error"]["description"].get<std::string>().find("status 5"), std::string::npos)
        << "access denied, as the store answered, not an invalid handle";
    Clean("open");
}

TEST_F(Console, WorkspaceWithoutPfdShowsNoTreeButTheRootSymbols) {
    TempFolder ws;
    // Being based on "PFD" does not make a template count as "PFD". Opening still succeeds, with
    // an empty tree and the symbols of the root folder in the list.
    WriteFile(ws.path() / "templates.xml", "<T><Template Name=\"Other\" BasedOn=\"PFD\"/></T>");
    WriteFile(ws.path() / "Symbols" / "Lone.sym", SymbolText("Lone", 1));
    Start(ws.str());
    Clean("open");
    Json state = Clean("state")["result"];
    EXPECT_EQ(state["tree"], Json::array());
    EXPECT_EQ(Texts(state["list"]), (std::vector<std::string>{"Lone"}));
}

TEST_F(Console, ABrokenSymbolIsLoggedAndNotPlaced) {
    TempFolder ws;
    WriteFile(ws.path() / "templates.xml", "<T><Template Name=\"PFD\"/></T>");
    WriteFile(ws.path() / "templates" / "PFD.xml",
              "<F><SymbolLibrary><Folder Name=\"All\" Path=\"All\" "
              "State=\"Shown\"/></SymbolLibrary></F>");
    // The tag is cut off before its ">", so the file is not well-formed XML. It is still listed
    // and can be selected; the trouble shows when it is placed.
    WriteFile(ws.path() / "Symbols" / "All" / "Broken.sym", "<Symbol Name=\"B\"");
    Start(ws.str());
    Clean("open");
    Clean("click 101:All");
    Clean("select-text Broken");
    Json answer = Ask("mouse-up 1");
    // The command itself succeeds: the failure goes into the answer's log, not its error. Placing
    // must still close the scratch drawing on this path, or each bad symbol would leave one open,
    // and must not run the command.
    EXPECT_FALSE(answer.contains("error"));
    ASSERT_EQ(answer["log"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["log"][0]["procedure"], "ctlSymbolLibrary::GetSymbolBehaviour");
    EXPECT_NE(answer["log"][0]["description"].get<std::string>().find("not a symbol file"),
              std::string::npos);
    EXPECT_EQ(answer["log"][0]["style"], 48);
    std::vector<std::string> calls;
    for (const auto& call : answer["host"]) calls.push_back(call["call"]);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunCommand"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Drawing.Close"), 1)
        << "the scratch drawing is disposed of";
}

// A bad word is echoed by its first 200 bytes and its length, never whole,
// and the answer stays small; a cut never splits a UTF-8 character.
TEST_F(Console, BadWordsAreEchoedByTheirFirst200Bytes) {
    Start(TEST_WORKSPACE);
    const std::string big(10'000'000, 'w');
    // The two-byte character takes bytes 200 and 201, so a cut at 200 would split it. The echo
    // steps back to 199 bytes. The length told is that of the whole word: 199 + 2 + 1000 = 1201.
    const std::string accented = std::string(199, 'a') + "\xc3\xa9" + std::string(1000, 'b');
    struct Case {
        std::string line;
        std::string description;
    };
    const Case cases[] = {
        {big, "Unknown command \"" + big.substr(0, 200) + "...\" (10000000 bytes)"},
        {"resize " + big + " 5",
         "X \"" + big.substr(0, 200) + "...\" (10000000 bytes) is not a whole number in range"},
        {"reg-get " + big + " K N", "The registry root \"" + big.substr(0, 200) +
                                        "...\" (10000000 bytes) is neither HKCU "
                                        "nor HKLM"},
        {"call " + big,
         "The control has no public member \"" + big.substr(0, 200) + "...\" (10000000 bytes)"},
        {accented, "Unknown command \"" + std::string(199, 'a') + "...\" (1201 bytes)"},
    };
    for (const Case& c : cases) {
        // Handle is called directly, since the size of the raw answer text matters here and not
        // just its parsed content.
        const auto answer = session->Handle(c.line);
        ASSERT_TRUE(answer);
        EXPECT_LT(answer->size(), 1000u);
        const Json json = Json::parse(*answer);
        EXPECT_EQ(json["error"]["description"], c.description);
        EXPECT_LE(json["cmd"].get<std::string>().size(), 200u);
    }
    // The echoed command is cut to the same 200 bytes but gets no dots and no length. A short
    // word, as in the next check, is quoted whole without either.
    EXPECT_EQ(Ask(big)["cmd"], big.substr(0, 200));
    EXPECT_EQ(Ask("frobnicate")["error"]["description"], "Unknown command \"frobnicate\"");
}

// Value names keep the registry's 16,383 characters (UTF-16 units); text
// values hold at most 1 MiB. A refused write writes nothing.
TEST_F(Console, ValueNamesAndDataAreBounded) {
    Start(TEST_WORKSPACE);
    const std::string clef = "\xf0\x9d\x84\x9e";  // beyond U+FFFF: two units
    std::string clefs;
    // 8191 clefs make 16,382 units, so "a" fills the name to exactly 16,383 and "ab" goes one
    // over. In UTF-8 the clefs alone take 32,764 bytes, so a limit counted in bytes would wrongly
    // refuse the accepted name.
    for (int k = 0; k < 8191; ++k) clefs += clef;
    struct Case {
        std::string name;
        size_t dataBytes;
        bool stored;
    };
    const Case cases[] = {
        {std::string(16383, 'n'), 1, true},
        {std::string(16384, 'n'), 1, false},
        {clefs + "a", 1, true},
        {clefs + "ab", 1, false},
        {"Data", size_t{1} << 20, true},
        {"Over", (size_t{1} << 20) + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string data(c.dataBytes, 'd');
        const Json set =
            Ask(Json::array({"reg-set", "HKCU", "Software\\QXBounds", c.name, "sz", data}).dump());
        const Json got = Ask(Json::array({"reg-get", "HKCU", "Software\\QXBounds", c.name}).dump());
        if (c.stored) {
            EXPECT_EQ(set["result"]["status"], 0) << set.dump().substr(0, 300);
            EXPECT_EQ(got["result"]["value"], data);
        } else {
            EXPECT_NE(set["error"]["description"].get<std::string>().find("status 87"),
                      std::string::npos);
            // Both outcomes are allowed because the read uses the same name: an overlong name may
            // be refused here too, while a valid name whose data was too long may simply be
            // absent.
            EXPECT_TRUE(got.contains("error") || got["result"].is_null());
        }
    }
}

// The reader keeps a line only up to its bound: a longer one is skipped to
// its line end and refused, and the next line reads as usual.
TEST(ConsoleLines, ALineLongerThanTheBoundIsRefusedUnkept) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // "!" marks a refused line
    };
    // With a bound of 3, "abc" fits because the line end is not counted. Empty lines are lines. A
    // last line without a line end is still read, or refused if too long, and empty input gives no
    // line at all.
    const Case cases[] = {
        {"abc\nabcd\nab\n", {"abc", "!", "ab"}},
        {"abcdefgh\nx", {"!", "x"}},
        {"\n\nabcd", {"", "", "!"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        symlib::console::ConsoleInput input(in, 3);
        std::vector<std::string> got;
        std::string line;
        std::optional<FailureRecord> refused;
        // One line and one refusal are reused for the whole loop. Next must therefore reset the
        // refusal on every call; otherwise "ab" after the refused "abcd" would be marked as
        // refused too.
        while (input.Next(line, refused)) {
            if (refused) {
                EXPECT_EQ(refused->number, 5);
                EXPECT_EQ(refused->description, "The line is longer than 3 bytes; it was not read");
                EXPECT_EQ(line, "");
            }
            got.push_back(refused ? "!" : line);
        }
        EXPECT_EQ(got, c.lines);
    }
}

// A whole session: a line of exactly 16 MiB is read, one byte more is
// refused, and the session goes on; a failed write ends it with exit 1.
TEST(ConsoleRun, LinesPast16MiBAreRefusedAndAFailedWriteEndsTheSession) {
    TempFolder store;
    // Builds new options for each of the two runs, with a log of their own but the same store
    // folder.
    auto options = [&] {
        ConsoleSession::Options o;
        o.workspace = TEST_WORKSPACE;
        o.store = store.str();
        o.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
        return o;
    };
    const size_t bound = size_t{16} << 20;
    std::istringstream in(std::string(bound, 'x') + "\n" + std::string(bound + 1, 'y') +
                          "\nreg-get HKCU Software\\None N\nquit\n");
    std::ostringstream out;
    // Refused lines and unknown commands do not change the exit code; a session that reaches quit
    // returns 0.
    EXPECT_EQ(symlib::RunConsole(in, out, options()), 0);
    std::istringstream answers(out.str());
    std::vector<Json> got;
    for (std::string line; std::getline(answers, line);) got.push_back(Json::parse(line));
    // Each answer is one line of JSON, and all four input lines get one, quit included. The line
    // at the bound was read, so its answer echoes 200 bytes of it. The longer one was dropped
    // before any word was known, so its command is null.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["cmd"], std::string(200, 'x'));
    EXPECT_EQ(got[1]["cmd"], nullptr);
    EXPECT_EQ(got[1]["error"]["description"],
              "The line is longer than 16777216 bytes; it was not read");
    EXPECT_EQ(got[2]["result"], nullptr);
    EXPECT_EQ(got[3]["cmd"], "quit");

    std::istringstream more("reg-get HKCU Software\\None N\nquit\n");
    std::ostringstream failing;
    // The stream is bad from the start, so the very first answer cannot be written.
    failing.setstate(std::ios::badbit);
    EXPECT_EQ(symlib::RunConsole(more, failing, options()), 1);
}

}  // namespace
