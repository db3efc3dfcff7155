// import-svg: plain SVG made safe and wrapped into symbol files that the
// host's reader and symlib check accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "host/tools/SvgImport.h"
#include "host/tools/WorkspaceCheck.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

using symlib::tools::ImportSvg;
using symlib::tools::SvgImportOptions;
using symlib::tools::SvgToSymbol;

// Reads in binary mode so that the bytes compare exactly as they lie on disk. A file that can't be
// opened gives an empty string rather than an error, so a comparison with known content still
// fails.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ends each line with a newline, so a search for a fragment without a newline can't match across
// two neighbouring removals. The same text serves as the failure message.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Runs a table of drawings through SvgToSymbol, one kind of content per row. Each row checks both
// directions: the removal is reported and its payload is gone, while a harmless part survives.
// Without `kept`, a converter that dropped the whole drawing would pass. The `gone` words come
// from inside the removed part: "alert" is the script's text, so stripping the tags alone would
// fail.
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
        // Names the row in any failure message, since all the rows share the same assertions.
        SCOPED_TRACE(c.what);
        std::vector<std::string> removals;
        std::string refusal;
        const std::string symbol = SvgToSymbol(c.svg, "S", 1, removals, refusal);
        // This has to come before the searches: a refused drawing gives an empty symbol, and the
        // check that `gone` is absent would then pass without proving anything.
        ASSERT_EQ(refusal, "");
        // Looks for a fragment rather than the whole list, because a row may cause more than one
        // removal. The event attribute row has both onload and OnClick and names the second, whose
        // mixed case shows that matching ignores case.
        EXPECT_NE(Joined(removals).find(c.reported), std::string::npos) << Joined(removals);
        EXPECT_EQ(symbol.find(c.gone), std::string::npos) << symbol;
        EXPECT_NE(symbol.find(c.kept), std::string::npos) << symbol;
        // What is written is a symbol the host reads.
        EXPECT_NO_THROW(SymbolFile::Parse(symbol, "imported.sym")) << symbol;
    }
}

// Covers where the three descriptive values come from. In the first row the drawing's own viewBox
// wins over width and height, and the title's line break and outer spaces collapse to "Gate
// valve". In the second there is no title, so the name passed in is used, and 48 by 32px becomes
// "0 0 48 32". In the third, sizes in mm yield no viewBox at all.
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
        // The kind is 7, unlike the other tests, so the check below shows that the argument itself
        // reaches the symbol.
        const std::string text = SvgToSymbol(c.svg, "file-stem", 7, removals, refusal);
        ASSERT_EQ(refusal, "") << c.svg;
        const SymbolFile::Definition symbol = SymbolFile::Parse(text, "x.sym");
        EXPECT_EQ(symbol.name, c.name);
        EXPECT_EQ(symbol.behaviourKind, 7);
        EXPECT_EQ(symbol.description, c.description);
        // Cuts the attribute's value out of the text. The search string is 9 characters long, so
        // the value starts at `at + 9` and runs to the next quote. For `viewBox="1 2 3 4"` that
        // quote is at `at + 16`, which leaves a length of 16 - 9 = 7. When nothing is found, the
        // result is compared as empty.
        const size_t at = symbol.svg.find("viewBox=\"");
        EXPECT_EQ(at == std::string::npos
                      ? ""
                      : symbol.svg.substr(at + 9, symbol.svg.find('"', at + 9) - at - 9),
                  c.viewBox);
        // The third row's source declares no namespace, so for that row this shows that the
        // converter adds it.
        EXPECT_NE(symbol.svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    }
}

// One handler per level makes the cleaner do work at every depth, not just walk past it. Code that
// recursed once per element would need 100000 nested calls here.
TEST(SvgImport, DeeplyNestedDrawingsAreCleanedWithoutRunningOutOfStack) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\">\n";
    for (int i = 0; i < 100000; ++i) svg += "<g onclick=\"x()\">";
    for (int i = 0; i < 100000; ++i) svg += "</g>";
    svg += "</svg>";
    std::vector<std::string> removals;
    std::string refusal;
    const std::string symbol = SvgToSymbol(svg, "deep", 1, removals, refusal);
    ASSERT_EQ(refusal, "");
    // One removal for each <g>, so no level was skipped and none was reported twice.
    EXPECT_EQ(removals.size(), 100000u);
    EXPECT_EQ(removals.front(), "line 2: event attribute onclick of <g> removed");
    EXPECT_EQ(symbol.find("onclick"), std::string::npos);
}

// Pins how SvgToSymbol signals refusal: an empty result together with a non-empty reason. The
// inputs include a tag cut short, a well-formed document with another root, and plain text that
// isn't markup.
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
    // Declares one template, PFD. Its definition is in templates/PFD.xml, written next, so the
    // name and the file name have to stay in step.
    ws.MakeFile("templates.xml",
                "<T><Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"\"/></T>");
    // The path reaches the file as `Imported\*`, with a single backslash. It names the folder
    // under Symbols that the test imports into, so a change to the import target has to be made
    // here too.
    ws.MakeFile("templates/PFD.xml",
                "<F><SymbolLibrary><Folder Name=\"Imported\" Path=\"Imported\\*\" "
                "State=\"Shown\"/></SymbolLibrary></F>");
    ws.MakeDir("Symbols");
}

// Follows a folder import from end to end: the source's subfolders reappear under the target, each
// symbol reads back, and the workspace check then accepts the result.
TEST(SvgImport, ATreeIsMirroredAndTheSymbolsPassTheCheck) {
    TempFolder ws("qx-import");
    MakeWorkspace(ws);
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0 4 H8\"/></svg>";
    ws.MakeFile("in/Pumps/Centrifugal.svg", svg);
    // The upper-case extension shows that sources are picked up whatever the case of ".svg".
    ws.MakeFile("in/Pumps/Gear.SVG", svg);
    ws.MakeFile("in/Lines/Process-Line.svg", svg);
    // Isn't a drawing by its extension, so it is passed over rather than refused. That is why the
    // report below has 4 files although 5 were made.
    ws.MakeFile("in/Lines/readme.txt", "not an svg");
    ws.MakeFile("in/Broken.svg", "<svg");

    SvgImportOptions options;
    options.kind = 2;
    // The pattern is in lower case but has to match Process-Line.svg, so case is ignored here as
    // well. A match overrides `kind`: that symbol gets 3 while the others get the 2 set above.
    options.connectorGlob = "*-line.svg";
    auto report = ImportSvg(ws.Path("in"), ws.Path("Symbols/Imported"), options);
    // Stops the test if the count is off, because files[0] is read below.
    ASSERT_EQ(report.files.size(), 4u);
    EXPECT_EQ(report.Written(), 3u);
    EXPECT_EQ(report.Refused(), 1u);
    // Broken.svg was created last yet is reported first, so the report doesn't follow the order of
    // creation.
    EXPECT_EQ(report.files[0].source, ws.Path("in/Broken.svg"));
    EXPECT_NE(report.files[0].refusal.find("not well-formed"), std::string::npos);
    // A refused source leaves nothing at its target, and it didn't stop the other three from being
    // written.
    EXPECT_FALSE(std::filesystem::exists(ws.Path("Symbols/Imported/Broken.sym")));

    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Lines/Process-Line.sym")).behaviourKind,
              3);
    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Pumps/Gear.sym")).behaviourKind, 2);
    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Imported/Pumps/Centrifugal.sym")).name,
              "Centrifugal");

    symlib::tools::CheckReport check = symlib::tools::CheckWorkspace(ws.path());
    // The check's findings are rendered as text so that a failure shows what was found, not merely
    // that the list wasn't empty.
    std::ostringstream out;
    symlib::tools::WriteHuman(check, out);
    EXPECT_TRUE(check.findings.empty()) << out.str();
    // Guards the assertion above: a check that saw no symbols would have no findings either.
    EXPECT_EQ(check.symbols, 3u);
}

// Imports the same source twice over an existing target, first without `force` and then with it.
// The old content isn't a symbol at all, so it can't be confused with the new one.
TEST(SvgImport, ExistingSymbolsAreReplacedOnlyWhenForced) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>New</title></svg>");
    const std::string old = ws.MakeFile("out/A.sym", "old symbol");
    SvgImportOptions options;
    auto report = ImportSvg(ws.Path("in"), ws.Path("out"), options);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_FALSE(report.files[0].written);
    // The reason names the command-line option that would allow the replacement.
    EXPECT_NE(report.files[0].refusal.find("--force"), std::string::npos);
    // Being refused isn't enough; the existing file must also be unchanged byte for byte.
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

// Runs the program itself and pins its three exit statuses: 0 when everything was written, 1 when
// a source was refused, and 2 when the command couldn't be carried out as given.
TEST(SvgImportProgram, ReportsWrittenAndRefusedWithItsExitStatus) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\" onload=\"x()\"/>");
    auto run = toolstest::RunSymlib({"import-svg", ws.Path("in"), ws.Path("out")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Compares the whole output, including the indented removal line and the singular "1 thing",
    // so any change of wording has to be made here too.
    EXPECT_EQ(run.out, "wrote " + ws.Path("out") +
                           "/A.sym\n  line 1: event attribute onload of <svg> removed\n"
                           "1 written, 0 refused, 1 thing removed or noted in what was written\n");
    // The same command now fails because the first run left A.sym in place and --force isn't
    // given.
    run = toolstest::RunSymlib({"import-svg", ws.Path("in"), ws.Path("out")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("refused " + ws.Path("in") + "/A.svg: "), std::string::npos) << run.out;

    // Too few arguments, a source that doesn't exist, a folder to be imported onto an existing
    // file, a kind that isn't a number, and an unknown option. The fourth relies on in/A.svg made
    // above.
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
        // Exactly one line on the error stream, so a bad command doesn't print a long usage text.
        EXPECT_EQ(toolstest::Lines(run.err).size(), 1u) << run.err;
        // `rfind` with position 0 can match only at the very start, which makes this a test for a
        // prefix.
        EXPECT_EQ(run.err.rfind("symlib import-svg: ", 0), 0u) << run.err;
    }
}

// What a run did, one line per symbol, paths relative to the test folder:
// "wrote out/A.sym" or "refused in/B.svg: why".
std::string Outcomes(const symlib::tools::SvgImportReport& report, const TempFolder& ws) {
    std::string out;
    // Strips the test folder and the slash after it: with the folder /tmp/t, "/tmp/t/out/A.sym"
    // becomes "out/A.sym". A path elsewhere is returned whole. The slash in the comparison keeps a
    // sibling such as /tmp/t2 from matching.
    auto rel = [&](const std::string& path) {
        return path.rfind(ws.path() + "/", 0) == 0 ? path.substr(ws.path().size() + 1) : path;
    };
    // Paths inside a refusal text are left as they are, so a reason that quotes a path still holds
    // the absolute one.
    for (const auto& f : report.files)
        out += f.written ? "wrote " + rel(f.target) + "\n"
                         : "refused " + rel(f.source) + ": " + f.refusal + "\n";
    return out;
}

// Has no title, so a symbol made from it takes its name from the file.
constexpr const char* kPlain =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0 4 H8\"/></svg>";

// Each row builds a source in a fresh folder, imports it and compares the complete outcome, so an
// unexpected extra file fails too. The lines must be in report order. Rows that write nothing
// leave `symbol` null.
TEST(SvgImport, RealAssetSets) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> make;  // fills in/ (and what lies beside it)
        const char* dest;                             // relative to the test folder
        std::string outcomes;
        const char* symbol;  // a symbol written, relative: its Name is checked
        const char* name;
    } cases[] = {
        {"a link to a file inside the source",
         [](const TempFolder& ws) {
             ws.MakeFile("in/real.svg", kPlain);
             // A relative link target is resolved from the link's own folder, so this reaches
             // in/real.svg. The symbol is called "alias", after the link and not the file behind
             // it.
             std::filesystem::create_symlink("real.svg", ws.Path("in/alias.svg"));
         },
         "out", "wrote out/alias.sym\nwrote out/real.sym\n", "out/alias.sym", "alias"},
        {"a link to a file outside the source",
         [](const TempFolder& ws) {
             ws.MakeFile("secret.svg", kPlain);
             ws.MakeDir("in");
             // Leads up out of in/ to a drawing that is itself valid, so the place it lies in is
             // the sole ground for refusal. The expected line holds absolute paths and is
             // therefore built in the loop below.
             std::filesystem::create_symlink("../secret.svg", ws.Path("in/leak.svg"));
         },
         "out", "", nullptr, nullptr},
        {"a link that leads nowhere",
         [](const TempFolder& ws) {
             ws.MakeDir("in");
             // Creating a link doesn't require its target to exist, so this leaves a dangling one.
             std::filesystem::create_symlink("missing.svg", ws.Path("in/dead.svg"));
         },
         "out", "refused in/dead.svg: a link that leads to no file\n", nullptr, nullptr},
        {"an svg:svg root",
         [](const TempFolder& ws) {
             // Every element carries a prefix, so both the root and the title have to be
             // recognised by namespace rather than by a bare tag name.
             ws.MakeFile("in/P.svg",
                         "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
                         "<svg:title>Pump</svg:title><svg:circle r=\"2\"/></svg:svg>");
         },
         "out", "wrote out/P.sym\n", "out/P.sym", "Pump"},
        {"a sprite sheet",
         [](const TempFolder& ws) {
             // Each <symbol> becomes a file of its own in a folder named after the sheet. The
             // first is named by its id. The second has none and gets the sheet's name with its
             // position, counted from 1 and including the one with an id: "Valves-2".
             ws.MakeFile("in/Valves.svg",
                         "<svg xmlns=\"http://www.w3.org/2000/svg\"><defs><linearGradient "
                         "id=\"g\"/></defs><symbol id=\"gate\" viewBox=\"0 0 4 4\"><title>Gate "
                         "valve</title><path fill=\"url(#g)\" d=\"M0 0\"/></symbol><symbol "
                         "viewBox=\"0 0 2 2\"><rect/></symbol></svg>");
         },
         "out", "wrote out/Valves/gate.sym\nwrote out/Valves/Valves-2.sym\n", "out/Valves/gate.sym",
         "Gate valve"},
        {"a source in ISO-8859-1",
         [](const TempFolder& ws) {
             // The single byte E0 is "à" in ISO-8859-1. The name is expected as C3 A0, the same
             // letter in UTF-8, which shows that the text is converted and not merely copied.
             ws.MakeFile("in/L.svg",
                         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<svg "
                         "xmlns=\"http://www.w3.org/2000/svg\"><title>Pompe \xE0 "
                         "vide</title></svg>");
         },
         "out", "wrote out/L.sym\n", "out/L.sym", "Pompe \xC3\xA0 vide"},
        {"a source in UTF-16 with its mark",
         [](const TempFolder& ws) {
             const std::string text =
                 "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>W\xC3\xA4rme</title></svg>";
             // FF FE is the byte order mark of little-endian UTF-16: each character that follows
             // has its low byte first.
             std::string wide = "\xFF\xFE";
             for (size_t i = 0; i < text.size(); ++i) {
                 // "ä" takes two bytes in UTF-8 but one 16-bit unit, 00E4, in UTF-16. The second
                 // byte is skipped so that it isn't widened as a character of its own.
                 if (text.compare(i, 2, "\xC3\xA4") == 0) {
                     // The length has to be given, because a string built from the bare literal
                     // would end before its zero byte.
                     wide += std::string("\xE4\0", 2);
                     ++i;
                 } else {
                     // Adding a zero byte is correct for ASCII alone. Any other non-ASCII
                     // character put into the text above would need a case like the one for "ä".
                     wide += std::string(1, text[i]) + std::string(1, '\0');
                 }
             }
             ws.MakeFile("in/U.svg", wide);
         },
         "out", "wrote out/U.sym\n", "out/U.sym", "W\xC3\xA4rme"},
        {"an encoding no one knows",
         [](const TempFolder& ws) {
             ws.MakeFile("in/X.svg",
                         "<?xml version=\"1.0\" encoding=\"x-no-such\"?><svg "
                         "xmlns=\"http://www.w3.org/2000/svg\"/>");
         },
         "out",
         "refused in/X.svg: cannot be read as text: its encoding \"x-no-such\" is not known\n",
         nullptr, nullptr},
        {"bytes that are no UTF-8 and no declaration",
         [](const TempFolder& ws) {
             // In UTF-8, E0 opens a three-byte sequence, but here "<" follows it, so the text
             // can't be valid UTF-8.
             ws.MakeFile("in/B.svg",
                         "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>\xE0</title></svg>");
         },
         "out",
         "refused in/B.svg: cannot be read as text: it is not UTF-8 and declares no other "
         "encoding\n",
         nullptr, nullptr},
        {"a root svg of another namespace",
         [](const TempFolder& ws) { ws.MakeFile("in/N.svg", "<svg xmlns=\"urn:x\"/>"); }, "out",
         "refused in/N.svg: the root element is <svg>, not <svg> of the SVG namespace\n", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder ws("qx-import");
        c.make(ws);
        const auto report = ImportSvg(ws.Path("in"), ws.Path(c.dest), SvgImportOptions{});
        std::string expected = c.outcomes;
        // The row is picked by its description, so renaming it there means renaming it here. The
        // conversion to std::string makes this compare the text and not two pointers.
        if (std::string(c.what) == "a link to a file outside the source")
            expected = "refused in/leak.svg: a link to " +
                       std::filesystem::canonical(ws.Path("secret.svg")).string() +
                       ", which lies outside " + ws.Path("in") + "\n";
        EXPECT_EQ(Outcomes(report, ws), expected);
        if (c.symbol) {
            EXPECT_EQ(SymbolFile::Read(ws.Path(c.symbol)).name, c.name);
        }
    }
}

// A symbol cut from a sheet has to stand alone. The sheet's style and defs are copied in because
// the drawing refers to them through class "a" and "#g", and the xlink declaration comes along
// because the <use> needs it.
TEST(SvgImport, ASpriteSheetKeepsItsDefinitionsInEachSymbol) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/S.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><style>.a{fill:red}</style><defs>"
                "<linearGradient id=\"g\"/></defs><symbol id=\"one\" viewBox=\"0 0 4 4\" "
                "class=\"a\"><use xlink:href=\"#g\"/></symbol></svg>");
    ImportSvg(ws.Path("in"), ws.Path("out"), SvgImportOptions{});
    const std::string svg = SymbolFile::Read(ws.Path("out/S/one.sym")).svg;
    // The exact text fixes the layout: the sheet's namespaces first, then the <symbol>'s own
    // viewBox and class on the new root, then the definitions ahead of the drawing. The id "one"
    // lives on in the file name and not in the markup.
    EXPECT_EQ(svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" "
              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 4 4\" "
              "class=\"a\"><style>.a{fill:red}</style><defs><linearGradient id=\"g\"/></defs>"
              "<use xlink:href=\"#g\"/></svg>");
}

TEST(SvgImport, ATargetFileNameDryRunAndStrippedMetadata) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" viewBox=\"0 0 1 "
                "1\" inkscape:version=\"1.2\"><title>A</title></svg>");
    SvgImportOptions options;
    options.dryRun = true;
    // With a single file as source, a target ending in .sym is taken as the file to write, not as
    // a folder.
    auto report = ImportSvg(ws.Path("in/A.svg"), ws.Path("Symbols/Pump.sym"), options);
    // A dry run still marks the file as written in the report, so callers can't tell from that
    // flag alone whether anything is on disk.
    EXPECT_EQ(Outcomes(report, ws), "wrote Symbols/Pump.sym\n");
    EXPECT_FALSE(std::filesystem::exists(ws.Path("Symbols"))) << "a dry run writes nothing";

    options.dryRun = false;
    options.stripMetadata = true;
    // The same call for real also shows that the missing Symbols folder is created on the way.
    report = ImportSvg(ws.Path("in/A.svg"), ws.Path("Symbols/Pump.sym"), options);
    EXPECT_EQ(Outcomes(report, ws), "wrote Symbols/Pump.sym\n");
    // One removal for the attribute; the namespace declaration isn't reported separately, although
    // the last check shows that no trace of "inkscape" remains.
    ASSERT_EQ(report.files[0].removals.size(), 1u);
    EXPECT_EQ(report.files[0].removals[0].code, "metadata");
    EXPECT_EQ(report.files[0].removals[0].text,
              "line 1: attribute inkscape:version of <svg> removed");
    EXPECT_EQ(SymbolFile::Read(ws.Path("Symbols/Pump.sym")).svg.find("inkscape"),
              std::string::npos);
}

// The callback notes whether B.sym exists each time it is called. For A it must not exist yet, and
// for B it must, which gives {false, true}. Had the calls been saved up until the end, both would
// be true; had they come before the writing, both would be false.
TEST(SvgImport, EachFileIsToldBeforeTheNextIsRead) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg", kPlain);
    ws.MakeFile("in/B.svg", kPlain);
    std::vector<bool> laterWritten;
    ImportSvg(ws.Path("in"), ws.Path("out"), SvgImportOptions{},
              [&](const symlib::tools::SvgImportFile&) {
                  laterWritten.push_back(std::filesystem::exists(ws.Path("out/B.sym")));
              });
    EXPECT_EQ(laterWritten, (std::vector<bool>{false, true}));
}

// Checks the machine-readable output, one JSON object per line, and the conditional wording of the
// plain output in a dry run.
TEST(SvgImportProgram, JsonLinesAndDryRun) {
    TempFolder ws("qx-import");
    ws.MakeFile("in/A.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\">\n<script/></svg>");
    // Well-formed but with the wrong root, so it is refused because of its content and not as
    // broken markup.
    ws.MakeFile("in/B.svg", "<html/>");
    auto run =
        toolstest::RunSymlib({"import-svg", "--json", "--dry-run", ws.Path("in"), ws.Path("out")});
    // A refusal gives status 1 even when nothing would have been written anyway.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto lines = toolstest::Lines(run.out);
    // One line for each of the two sources and a last one for the summary. Stopping here keeps the
    // indexing below within range.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto a = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(a["status"], "would-write");
    EXPECT_EQ(a["target"], ws.Path("out") + "/A.sym");
    EXPECT_EQ(a["removed"][0]["code"], "script");
    EXPECT_EQ(a["removed"][0]["line"], 2);
    EXPECT_EQ(a["removed"][0]["text"], "line 2: <script> removed");
    const auto b = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(b["status"], "refused");
    EXPECT_EQ(b["reason"], "the root element is <html>, not <svg> of the SVG namespace");
    // In a dry run "written" counts what would have been written, so a reader has to look at
    // "dryRun" to tell the two apart.
    EXPECT_EQ(nlohmann::json::parse(lines[2])["summary"],
              nlohmann::json({{"written", 1}, {"refused", 1}, {"removed", 1}, {"dryRun", true}}));
    EXPECT_FALSE(std::filesystem::exists(ws.Path("out")));

    // Takes A.svg alone, so B's refusal no longer counts and the status is 0.
    run = toolstest::RunSymlib({"import-svg", "--dry-run", ws.Path("in/A.svg"), ws.Path("P.sym")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "would write " + ws.Path("P.sym") +
                           "\n  line 2: <script> removed\n1 would be written, 0 refused, 1 thing "
                           "removed or noted in what would be written\n");
}

}  // namespace
