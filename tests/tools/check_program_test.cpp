// symlib check as a program: exit status, the two output forms, and the
// one-line failures of a bad command line.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "ProgramRun.h"
#include "TempFolder.h"

namespace {

using toolstest::Lines;
using toolstest::RunSymlib;

// Runs the real symlib binary through RunSymlib and compares its exit status, standard output and
// standard error with what a user or a CI job would get. Most tests first have MakeWorkspace write
// a tiny workspace into a TempFolder of their own, and vary it with one or two folder entries or a
// broken symbol. Human output is compared as text or split with Lines; machine output is parsed as
// JSON. The tests share constants and helpers but no state, while inside the baseline and fix
// tests the order of the runs matters, since a later run reads what an earlier one wrote.
const char* const kSymbol =
    "<Symbol Name=\"S\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
    "viewBox=\"0 0 8 8\"><path d=\"M0 0 L8 8\"/></svg></Symbol>";

// A workspace with one template and one folder; extra is put inside its
// SymbolLibrary.
void MakeWorkspace(const TempFolder& ws, const std::string& extra, bool brokenSymbol = false) {
    // PFD is the only template and has no conversion targets, so the catalogue adds no finding of
    // its own and the exit status depends on extra and brokenSymbol alone.
    ws.MakeFile("templates.xml",
                "<T><Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"\"/></T>");
    ws.MakeFile("templates/PFD.xml",
                "<F><SymbolLibrary>\n<Folder Name=\"A\" Path=\"A\" State=\"Shown\"/>\n" + extra +
                    "</SymbolLibrary></F>");
    // The broken text stops inside its start tag, so it cannot parse as XML. MakeFile overwrites,
    // so a second call on the same folder replaces these three files and leaves others there
    // alone, such as a baseline.
    ws.MakeFile("Symbols/A/S.sym", brokenSymbol ? "<Symbol" : kSymbol);
}

TEST(CheckProgram, ExitStatusSaysCleanWarningsOrErrors) {
    struct Case {
        const char* extra;
        bool brokenSymbol;
        // 0 when nothing is worse than a note, 1 when the worst is a warning, 2 when there is an
        // error.
        int exitCode;
    } cases[] = {
        {"", false, 0},
        {"<Folder Name=\"H\" Path=\"A\" State=\"Hidden\"/>\n", false, 0},  // a note only
        {"<Folder Name=\"B\" Path=\"B\" State=\"Shown\"/>\n", false, 1},   // not on disk
        {"", true, 2},
    };
    for (const Case& c : cases) {
        TempFolder ws("qx-check");
        MakeWorkspace(ws, c.extra, c.brokenSymbol);
        auto run = RunSymlib({"check", ws.path()});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(run.err, "") << "no progress line when standard error is a pipe";
        // Lines gives an empty vector for empty output and back() on that is undefined, so the
        // test has to stop here first.
        ASSERT_FALSE(run.out.empty());
        EXPECT_NE(Lines(run.out).back().find("checked)"), std::string::npos) << run.out;
    }
}

TEST(CheckProgram, HumanOutputGroupsByFileAndJsonGivesOneObjectPerLine) {
    TempFolder ws("qx-check");
    MakeWorkspace(
        ws,
        "<Folder Path=\"A\" State=\"Shown\"/>\n<Folder Name=\"B\" Path=\"B\" State=\"Shown\"/>\n",
        true);
    auto human = RunSymlib({"check", ws.path()});
    EXPECT_EQ(human.exitCode, 2);
    const auto lines = Lines(human.out);
    // templates/PFD.xml once, with both of its findings below it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "templates/PFD.xml"), 1) << human.out;
    EXPECT_NE(human.out.find("  3:1: error: a folder entry has no Name"), std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("panel: the panel skips this folder and everything below it"),
              std::string::npos);
    // The errors are the nameless entry and the cut-off symbol, the warning is folder B. The two
    // folders are the root and A; B is listed but not on disk, so it is not counted.
    EXPECT_EQ(lines.back(),
              "2 errors, 1 warning, 0 notes (1 template, 2 folders, 1 symbol checked)");

    auto json = RunSymlib({"check", "--json", ws.path()});
    EXPECT_EQ(json.exitCode, 2);
    std::vector<std::string> codes;
    for (const std::string& line : Lines(json.out)) {
        // With exceptions turned off a bad line gives a discarded value, which is no object, so
        // the next check fails and prints the line instead of the test ending in a throw.
        auto object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << line;
        for (const char* field : {"severity", "code", "file", "line", "column", "message", "panel"})
            EXPECT_TRUE(object.contains(field)) << field << " in " << line;
        codes.push_back(object["code"]);
    }
    // Comparing whole vectors fixes the order as well: the findings of the folder document by
    // line, then the symbol file.
    EXPECT_EQ(codes,
              (std::vector<std::string>{"entry-without-name", "path-not-on-disk", "not-a-symbol"}));
}

TEST(CheckProgram, ABadCommandLineIsOneLineAndExitStatusTwo) {
    // In order: no workspace, one that does not exist, an unknown option, an option without its
    // value, two workspaces, and an option that needs another one.
    const std::vector<std::vector<std::string>> cases = {
        {"check"},
        {"check", "/no/such/workspace"},
        {"check", TEST_WORKSPACE, "--colour"},
        {"check", TEST_WORKSPACE, "--template"},
        {"check", TEST_WORKSPACE, TEST_WORKSPACE},
        {"check", TEST_WORKSPACE, "--dry-run"},  // only with --fix
    };
    for (const auto& args : cases) {
        auto run = RunSymlib(args);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        // rfind with start 0 can match only at the very beginning, so this asks whether the line
        // starts with the prefix.
        EXPECT_EQ(run.err.rfind("symlib check: ", 0), 0u) << run.err;
    }
}

TEST(CheckProgram, CiFormatsBaselinesAndFailOn) {
    TempFolder ws("qx-check");
    MakeWorkspace(ws, "<Folder Name=\"B\" Path=\"B\" State=\"Shown\"/>\n");  // one warning

    auto sarif = RunSymlib({"check", "--format", "sarif", ws.path()});
    EXPECT_EQ(sarif.exitCode, 1);
    auto log = nlohmann::json::parse(sarif.out, nullptr, false);
    ASSERT_TRUE(log.is_object()) << sarif.out;
    EXPECT_EQ(log["version"], "2.1.0");
    const auto& result = log["runs"][0]["results"][0];
    EXPECT_EQ(result["ruleId"], "path-not-on-disk");
    EXPECT_EQ(result["level"], "warning");
    const auto& where = result["locations"][0]["physicalLocation"];
    EXPECT_EQ(where["artifactLocation"]["uri"], "templates/PFD.xml");
    EXPECT_EQ(where["region"]["startLine"], 3);

    auto junit = RunSymlib({"check", "--format", "junit", ws.path()});
    EXPECT_NE(junit.out.find("<failure type=\"path-not-on-disk\""), std::string::npos) << junit.out;

    // --fail-on moves the line: error lets a warning pass, note fails on a note.
    EXPECT_EQ(RunSymlib({"check", "--fail-on", "error", ws.path()}).exitCode, 0);
    // A second workspace is needed because ws holds a warning, which would fail the run at the
    // note level too and prove nothing about notes.
    TempFolder noted("qx-check");
    MakeWorkspace(noted, "<Folder Name=\"H\" Path=\"A\" State=\"Hidden\"/>\n");
    EXPECT_EQ(RunSymlib({"check", noted.path()}).exitCode, 0);
    EXPECT_EQ(RunSymlib({"check", "--fail-on", "note", noted.path()}).exitCode, 1);

    // A baseline written now makes the same findings count for nothing; a new one counts.
    const std::string baseline = ws.Path("known.txt");
    // Writing a baseline does not excuse the run that writes it: the warning still gives 1.
    EXPECT_EQ(RunSymlib({"check", "--write-baseline", baseline, ws.path()}).exitCode, 1);
    EXPECT_EQ(RunSymlib({"check", "--baseline", baseline, ws.path()}).exitCode, 0);
    MakeWorkspace(ws,
                  "<Folder Name=\"B\" Path=\"B\" State=\"Shown\"/>\n"
                  "<Folder Name=\"C\" Path=\"C\" State=\"Shown\"/>\n");
    auto fresh = RunSymlib({"check", "--json", "--baseline", baseline, ws.path()});
    EXPECT_EQ(fresh.exitCode, 1);
    EXPECT_EQ(Lines(fresh.out).size(), 1u) << fresh.out;
    // The quotes around the name are escaped inside the JSON string, so the raw output holds a
    // backslash before each of them.
    EXPECT_NE(fresh.out.find("\\\"C\\\""), std::string::npos) << fresh.out;
}

TEST(CheckProgram, OnlyTheFilesAskedForAreReported) {
    TempFolder ws("qx-check");
    // A warning in the folder document and an error in the symbol file: the exit status alone then
    // tells which of the two files was reported.
    MakeWorkspace(ws, "<Folder Name=\"B\" Path=\"B\" State=\"Shown\"/>\n", true);
    auto all = RunSymlib({"check", "--json", ws.path()});
    EXPECT_EQ(all.exitCode, 2);
    auto one = RunSymlib({"check", "--json", ws.path(), "--files", "Symbols/A/S.sym"});
    EXPECT_EQ(one.exitCode, 2);
    ASSERT_EQ(Lines(one.out).size(), 1u) << one.out;
    EXPECT_NE(one.out.find("not-a-symbol"), std::string::npos);
    // Here the file is given by its full path, above by its path from the workspace. The result 1
    // shows that the symbol's error no longer counts.
    auto other = RunSymlib({"check", ws.path(), "--files", ws.Path("templates/PFD.xml")});
    EXPECT_EQ(other.exitCode, 1) << other.out;
}

TEST(CheckProgram, ControlCharactersAreEscapedAndOddNamesKeepTheirBytes) {
    TempFolder ws("qx-check");
    MakeWorkspace(ws, "");
    // Byte 0x1b begins a terminal escape sequence, and 0xff cannot occur in UTF-8, so this name
    // cannot be written as a plain JSON string.
    ws.MakeFile("Symbols/A/Bad\x1b[2J\xff.sym", "<Symbol");
    auto human = RunSymlib({"check", ws.path()});
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos) << "no raw escape reaches a terminal";
    EXPECT_NE(human.out.find("Bad\\x1b[2J"), std::string::npos) << human.out;
    auto json = RunSymlib({"check", "--json", ws.path()});
    bool bytes = false;
    for (const std::string& line : Lines(json.out)) {
        auto object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << line;
        // A name that is not UTF-8 comes as an object whose bytes field holds the path in hex,
        // where 1b and ff survive unchanged.
        if (object["file"].is_object())
            bytes |= object["file"]["bytes"] ==
                     "53796d626f6c732f412f4261641b5b324aff2e73796d";  // Symbols/A/Bad..\xff.sym
    }
    EXPECT_TRUE(bytes) << json.out;
}

TEST(CheckProgram, EveryRuleIsListedAndDocumented) {
    auto rules = RunSymlib({"check", "--list-rules"});
    EXPECT_EQ(rules.exitCode, 0);
    // If the document cannot be opened, doc stays empty and each listed rule fails below, so a
    // wrong path does not pass unnoticed.
    std::ifstream in(std::string(TEST_WORKSPACE) + "/../../../docs/rules.md");
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> listed;
    for (const std::string& line : Lines(rules.out)) {
        const std::string code = line.substr(0, line.find('\t'));
        listed.insert(code);
        // The newline in front and the closing backtick keep a code from matching inside running
        // text or as the start of a longer code.
        EXPECT_NE(doc.find("\n## `" + code + "`"), std::string::npos)
            << code << " in docs/rules.md";
    }
    // The other direction. The searched text is 5 characters long, so the code starts at at + 5
    // and runs to the next backtick: 10 characters for state-case.
    for (size_t at = doc.find("\n## `"); at != std::string::npos; at = doc.find("\n## `", at + 1)) {
        const std::string code = doc.substr(at + 5, doc.find('`', at + 5) - at - 5);
        EXPECT_TRUE(listed.count(code)) << code << " is documented but not a rule";
    }
}

}  // namespace

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CheckProgram, FixDryRunPrintsTheDiffAndFixWritesIt) {
    TempFolder ws("qx-check");
    // Path B is not on disk, yet the run after the fix expects 0: once State reads Hidden, the
    // missing folder is no warning.
    MakeWorkspace(ws, "<Folder Name=\"H\" Path=\"B\" State=\"hidden\"/>\n");
    const std::string pfd = ws.path() + "/templates/PFD.xml";
    const std::string before = ReadText(pfd);

    auto dry = RunSymlib({"check", ws.path(), "--fix", "--dry-run"});
    EXPECT_EQ(dry.out,
              "--- a/templates/PFD.xml\n+++ b/templates/PFD.xml\n@@ -1,4 +1,4 @@\n"
              " <F><SymbolLibrary>\n"
              " <Folder Name=\"A\" Path=\"A\" State=\"Shown\"/>\n"
              "-<Folder Name=\"H\" Path=\"B\" State=\"hidden\"/>\n"
              "+<Folder Name=\"H\" Path=\"B\" State=\"Hidden\"/>\n"
              " </SymbolLibrary></F>\n\\ No newline at end of file\n");
    EXPECT_NE(dry.err.find("would fix 1 finding in 1 file"), std::string::npos) << dry.err;
    EXPECT_EQ(ReadText(pfd), before);

    auto fix = RunSymlib({"check", ws.path(), "--fix"});
    EXPECT_EQ(fix.exitCode, 0) << fix.out << fix.err;
    EXPECT_NE(fix.err.find("fixed templates/PFD.xml"), std::string::npos) << fix.err;
    EXPECT_NE(ReadText(pfd).find("State=\"Hidden\""), std::string::npos);
    EXPECT_EQ(RunSymlib({"check", ws.path()}).exitCode, 0) << "what is left is a note";
}
