// import-svg: plain SVG made safe and wrapped into symbol files that the
// host's reader and symlib check accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "host/tools/SvgImport.h"
#include "host/tools/WorkspaceCheck.h"
#include "host/workspace/SymbolFile.h"

namespace {

using symlib::tools::ImportSvg;
using symlib::tools::SvgImportOptions;
using symlib::tools::SvgToSymbol;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(SvgImport, UnsafePartsAreRemovedAndEachRemovalIsReported) {
    struct Case {
        const char* what;
        std::string svg;
        const char* reported;  // part of the removal line
        const char* gone;      // must not be in the symbol
        const char* kept;      // must still be in the symbol
    } cases[] = {
        {"script",
         "<svg xmlns=\"http://www.w3.org/2000/svg\">\n<script>alert(1)</script><path d=\"M0 "
         "0\"/></svg>",
         "line 2: <script> removed", "alert", "<path d=\"M0 0\""},
        {"prefixed script",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:s=\"http://www.w3.org/2000/svg\"><s:script>x()</s:script></svg>",
         "<s:script> removed", "x()", "<svg"},
        {"event attribute",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"go()\"><circle r=\"1\" "
         "OnClick=\"y()\"/></svg>",
         "event attribute OnClick of <circle> removed", "y()", "<circle r=\"1\""},
        {"foreignObject",
         "<svg "
         "xmlns=\"http://www.w3.org/2000/svg\"><foreignObject><p>html</p></foreignObject></svg>",
         "<foreignObject> removed", "html", "<svg"},
        {"external reference",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image "
         "xlink:href=\"http://example.com/a.png\"/><use href=\"#local\"/></svg>",
         "reference xlink:href=\"http://example.com/a.png\" of <image> removed", "example.com",
         "<use href=\"#local\""},
        {"script link",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><a "
         "href=\"javascript:steal()\"><text>t</text></a></svg>",
         "of <a> removed", "javascript", "<text>t</text>"},
        {"file reference",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><use href=\"other.svg#x\"/></svg>",
         "reference href=\"other.svg#x\"", "other.svg", "<use"},
        {"DTD",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY e SYSTEM "
         "\"file:///etc/passwd\">]>\n<svg "
         "xmlns=\"http://www.w3.org/2000/svg\"><text>&e;</text></svg>",
         "line 2: DTD", "passwd", "<text>"},
        {"style sheet link",
         "<?xml-stylesheet href=\"http://example.com/s.css\"?><svg "
         "xmlns=\"http://www.w3.org/2000/svg\"/>",
         "processing instruction <?xml-stylesheet?> removed", "example.com", "<svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> removals;
        std::string refusal;
        const std::string symbol = SvgToSymbol(c.svg, "S", 1, removals, refusal);
        ASSERT_EQ(refusal, "");
        EXPECT_NE(Joined(removals).find(c.reported), std::string::npos) << Joined(removals);
        EXPECT_EQ(symbol.find(c.gone), std::string::npos) << symbol;
        EXPECT_NE(symbol.find(c.kept), std::string::npos) << symbol;
        // What is written is a symbol the host reads.
        EXPECT_NO_THROW(SymbolFile::Parse(symbol, "imported.sym")) << symbol;
    }
}

TEST(SvgImport, NameDescriptionAndViewBox) {
    struct Case {
        std::string svg;
        const char* name;
        const char* description;
        const char* viewBox;  // "" when the symbol has none
    } cases[] = {
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"1 2 3 4\" width=\"9\" "
         "height=\"9\"><title> Gate\n valve </title><desc>Shut-off</desc></svg>",
         "Gate valve", "Shut-off", "1 2 3 4"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"32px\"/>", "file-stem",
         "", "0 0 48 32"},
        {"<svg width=\"10mm\" height=\"10mm\"/>", "file-stem", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> removals;
        std::string refusal;
        const std::string text = SvgToSymbol(c.svg, "file-stem", 7, removals, refusal);
        ASSERT_EQ(refusal, "") << c.svg;
        const SymbolFile::Definition symbol = SymbolFile::Parse(text, "x.sym");
        EXPECT_EQ(symbol.name, c.name);
        EXPECT_EQ(symbol.behaviourKind, 7);
        EXPECT_EQ(symbol.description, c.description);
        const size_t at = symbol.svg.find("viewBox=\"");
        EXPECT_EQ(at == std::string::npos
                      ? ""
                      : symbol.svg.substr(at + 9, symbol.svg.find('"', at + 9) - at - 9),
                  c.viewBox);
        EXPECT_NE(symbol.svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    }
}

TEST(SvgImport, DeeplyNestedDrawingsAreCleanedWithoutRunningOutOfStack) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\">\n";
    for (int i = 0; i < 100000; ++i) svg += "<g onclick=\"x()\">";
    for (int i = 0; i < 100000; ++i) svg += "</g>";
    svg += "</svg>";
    std::vector<std::string> removals;
    std::string refusal;
    const std::string symbol = SvgToSymbol(svg, "deep", 1, removals, refusal);
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(removals.size(), 100000u);
    EXPECT_EQ(removals.front(), "line 2: event attribute onclick of <g> removed");
    EXPECT_EQ(symbol.find("onclick"), std::string::npos);
}

TEST(SvgImport, TextThatIsNoSvgIsRefused) {
    for (const char* text : {"", "<svg", "<html/>", "not xml at all"}) {
        std::vector<std::string> removals;
        std::string refusal;
        EXPECT_EQ(SvgToSymbol(text, "x", 1, removals, refusal), "") << text;
        EXPECT_FALSE(refusal.empty()) << text;
    }
}

// A workspace whose template lists the folder the symbols are imported into.
void MakeWorkspace(const TempFolder& ws) {
    ws.MakeFile("templates.xml",
                "<T><Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"\"/></T>");
    ws.MakeFile("templates/PFD.xml",
                "<F><SymbolLibrary><Folder Name=\"Imported\" Path=\"Imported\\*\" "
                "State=\"Shown\"/></SymbolLibrary></F>");
    ws.MakeDir("Symbols");
}

TEST(SvgImport, ATreeIsMirroredAndTheSymbolsPassTheCheck) {
    TempFolder ws("qx-import");
    MakeWorkspace(ws);
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0 4 H8\"/></svg>";
    ws.MakeFile("in/Pumps/Centrifugal.svg", svg);
    ws.MakeFile("in/Pumps/Gear.SVG", svg);
    ws.MakeFile("in/Lines/Process-Line.svg", svg);
    ws.MakeFile("in/Lines/readme.txt", "not an svg");
    ws.MakeFile("in/Broken.svg", "<svg");

    SvgImportOptions options;
    options.kind = 2;
    options.connectorGlob = "*-line.svg";
    auto report = ImportSvg(ws.Path("in"), ws.Path("Symbols/Imported"), options);
    ASSERT_EQ(report.files.size(), 4u);
    EXPECT_EQ(report.Written(), 3u);
    EXPECT_EQ(report.Refused(), 1u);
    EXPECT_EQ(report.files[0].source, ws.Path("in/Broken.svg"));
    EXPECT_NE(report.files[0].refusal.find("not well-formed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ws.Path("Symbols/Imported/Broken.sym")));

    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Lines/Process-Line.sym")).behaviourKind,
              3);
    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Pumps/Gear.sym")).behaviourKind, 2);
    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Pumps/Centrifugal.sym")).name,
              "Centrifugal");

    symlib::tools::CheckReport check = symlib::tools::CheckWorkspace(ws.path());
    std::ostringstream out;
    symlib::tools::WriteHuman(check, out);
    EXPECT_TRUE(check.findings.empty()) << out.str();
    EXPECT_EQ(check.symbols, 3u);
}

TEST(SvgImport, ExistingSymbolsAreReplacedOnlyWhenForced) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>New</title></svg>");
    const std::string old = ws.MakeFile("out/A.sym", "old symbol");
    SvgImportOptions options;
    auto report = ImportSvg(ws.Path("in"), ws.Path("out"), options);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_FALSE(report.files[0].written);
    EXPECT_NE(report.files[0].refusal.find("--force"), std::string::npos);
    EXPECT_EQ(ReadText(old), "old symbol");

    options.force = true;
    report = ImportSvg(ws.Path("in"), ws.Path("out"), options);
    EXPECT_TRUE(report.files[0].written);
    EXPECT_EQ(SymbolFile::Read(old).name, "New");
    // Nothing but the symbol is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ws.Path("out")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SvgImportProgram, ReportsWrittenAndRefusedWithItsExitStatus) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\" onload=\"x()\"/>");
    auto run = toolstest::RunSymlib({"import-svg", ws.Path("in"), ws.Path("out")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "wrote " + ws.Path("out") +
                           "/A.sym\n  line 1: event attribute onload of <svg> removed\n"
                           "1 written, 0 refused, 1 thing removed or noted in what was written\n");
    run = toolstest::RunSymlib({"import-svg", ws.Path("in"), ws.Path("out")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("refused " + ws.Path("in") + "/A.svg: "), std::string::npos) << run.out;

    const std::vector<std::vector<std::string>> failing = {
        {"import-svg"},
        {"import-svg", ws.Path("in")},
        {"import-svg", ws.Path("missing"), ws.Path("out")},
        {"import-svg", ws.Path("in"), ws.Path("in/A.svg")},
        {"import-svg", ws.Path("in"), ws.Path("out"), "--kind", "three"},
        {"import-svg", ws.Path("in"), ws.Path("out"), "--colour"},
    };
    for (const auto& args : failing) {
        run = toolstest::RunSymlib(args);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(toolstest::Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("symlib import-svg: ", 0), 0u) << run.err;
    }
}

}  // namespace
