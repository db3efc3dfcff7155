// symlib check as a program: exit status, the two output forms, and the
// one-line failures of a bad command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ProgramRun.h"
#include "TempFolder.h"

namespace {

using toolstest::Lines;
using toolstest::RunSymlib;

const char* const kSymbol =
    "<Symbol Name=\"S\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
    "viewBox=\"0 0 8 8\"><path d=\"M0 0 L8 8\"/></svg></Symbol>";

// A workspace with one template and one folder; extra is put inside its
// SymbolLibrary.
void MakeWorkspace(const TempFolder& ws, const std::string& extra, bool brokenSymbol = false) {
    ws.MakeFile("templates.xml",
                "<T><Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"\"/></T>");
    ws.MakeFile("templates/PFD.xml",
                "<F><SymbolLibrary>\n<Folder Name=\"A\" Path=\"A\" State=\"Shown\"/>\n" + extra +
                    "</SymbolLibrary></F>");
    ws.MakeFile("Symbols/A/S.sym", brokenSymbol ? "<Symbol" : kSymbol);
}

TEST(CheckProgram, ExitStatusSaysCleanWarningsOrErrors) {
    struct Case {
        const char* extra;
        bool brokenSymbol;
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
    EXPECT_EQ(lines.back(),
              "2 errors, 1 warning, 0 notes (1 template, 2 folders, 1 symbol checked)");

    auto json = RunSymlib({"check", "--json", ws.path()});
    EXPECT_EQ(json.exitCode, 2);
    std::vector<std::string> codes;
    for (const std::string& line : Lines(json.out)) {
        auto object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << line;
        for (const char* field : {"severity", "code", "file", "line", "column", "message", "panel"})
            EXPECT_TRUE(object.contains(field)) << field << " in " << line;
        codes.push_back(object["code"]);
    }
    EXPECT_EQ(codes,
              (std::vector<std::string>{"entry-without-name", "path-not-on-disk", "not-a-symbol"}));
}

TEST(CheckProgram, ABadCommandLineIsOneLineAndExitStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"check"},
        {"check", "/no/such/workspace"},
        {"check", TEST_WORKSPACE, "--colour"},
        {"check", TEST_WORKSPACE, "--template"},
        {"check", TEST_WORKSPACE, TEST_WORKSPACE},
    };
    for (const auto& args : cases) {
        auto run = RunSymlib(args);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("symlib check: ", 0), 0u) << run.err;
    }
}

}  // namespace
