// symlib check over small broken workspaces: one case per kind of problem,
// each a small change to a clean workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "TempFolder.h"
#include "host/tools/CheckFix.h"
#include "host/tools/CheckRules.h"
#include "host/tools/DrawingBounds.h"
#include "host/tools/HeadlessPanel.h"
#include "host/tools/WorkspaceCheck.h"

namespace {

using symlib::tools::CheckOptions;
using symlib::tools::CheckReport;
using symlib::tools::CheckWorkspace;
using symlib::tools::Finding;
using symlib::tools::HeadlessPanel;
using symlib::tools::PanelNode;
using symlib::tools::PanelTree;
using symlib::tools::Severity;

// Runs the checker inside the test process on variations of one small workspace and compares the
// findings with the expected code, severity and place. CleanWorkspace holds the files as a map
// from path to text, Apply edits that map, and Write puts it into a TempFolder for CheckWorkspace
// to read. Later tests set the findings beside what HeadlessPanel builds from the same folder, let
// FixFindings rewrite files and check again, and measure drawings and diffs directly. The tables
// depend on the exact text and line breaks of CleanWorkspace, so moving a line there moves the
// expected lines of many cases. One test runs the program itself, because it has to change user.
const char* const kSymbol =
    "<Symbol Name=\"S\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
    "viewBox=\"0 0 8 8\"><path d=\"M0 0 L8 8\"/></svg></Symbol>";

// A clean workspace: every line below is one element, so that a case can
// name the line of its finding.
std::map<std::string, std::string> CleanWorkspace() {
    // PFD converts to Sim, and its one map leads from a symbol in Valves to one in Sim. Screw has
    // no entry of its own and is reached only through the Pumps entry ending in \*. Paths inside
    // the documents use backslashes, while the keys of this map are file paths with slashes. Each
    // of the five symbols has the same text, which is no finding because they lie in different
    // folders.
    return {
        {"templates.xml",
         "<?xml version=\"1.0\"?>\n"
         "<DrawingTemplates>\n"
         "  <Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"Sim\"/>\n"
         "  <Template Name=\"Sim\" BasedOn=\"Sim\" ConversionTargets=\"\"/>\n"
         "</DrawingTemplates>\n"},
        {"templates/PFD.xml",
         "<TemplateFolders>\n"
         "  <SymbolLibrary>\n"
         "    <Folder Name=\"Valves\" Path=\"Valves\" State=\"Shown\"/>\n"
         "    <Folder Name=\"Pumps\" Path=\"Pumps\\*\" State=\"Shown\"/>\n"
         "  </SymbolLibrary>\n"
         "  <SymbolMap Target=\"Sim\">\n"
         "    <Map Path=\"Valves\\Gate.sym\">\n"
         "      <Symbol Path=\"Sim\\Valve.sym\"/>\n"
         "    </Map>\n"
         "  </SymbolMap>\n"
         "  <Annotation Package=\"P\"/>\n"
         "</TemplateFolders>\n"},
        {"templates/Sim.xml",
         "<TemplateFolders>\n"
         "  <SymbolLibrary>\n"
         "    <Folder Name=\"Sim\" Path=\"Sim\" State=\"Shown\"/>\n"
         "  </SymbolLibrary>\n"
         "</TemplateFolders>\n"},
        {"Symbols/Valves/Gate.sym", kSymbol},
        {"Symbols/Pumps/Gear.sym", kSymbol},
        {"Symbols/Pumps/Screw/Twin.sym", kSymbol},
        {"Symbols/Sim/Valve.sym", kSymbol},
        {"Symbols/Root.sym", kSymbol},
    };
}

// One change to a file of the clean workspace: the text `from` replaced by
// `to`; with `from` empty the file's whole text becomes `to`; with remove
// set the file is left out.
struct Edit {
    // A key of the workspace map. One that is not there yet adds a file, provided that from is
    // empty.
    std::string file;
    std::string from;
    std::string to;
    // Being last with a default, it can be left out of the three-part edits in the tables.
    bool remove = false;
};

// Adds and overwrites but deletes nothing, so it expects a fresh folder if the disk is to match
// the map exactly.
void Write(const TempFolder& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) folder.MakeFile(path, text);
}

// Edits run in order on one map, so a later edit sees the text an earlier one left. The case with
// maps but no folders relies on this to rename the opening and then the closing tag of the same
// element.
std::map<std::string, std::string> Apply(std::vector<Edit> edits) {
    auto files = CleanWorkspace();
    for (const Edit& e : edits) {
        if (e.remove) {
            // Without its key the file is not written at all. The case where the catalogue is a
            // folder needs this: templates.xml can be made as a directory for the file inside only
            // if no file has that name.
            files.erase(e.file);
        } else if (e.from.empty()) {
            files[e.file] = e.to;
        } else {
            auto& text = files[e.file];
            const size_t at = text.find(e.from);
            // A mistyped from must fail loudly, or the case would check an unchanged workspace. It
            // is EXPECT because the ASSERT macros return without a value and cannot be used in a
            // function that returns one. The test below keeps the replacement from running at
            // npos.
            EXPECT_NE(at, std::string::npos) << e.file << ": " << e.from;
            if (at != std::string::npos) text.replace(at, e.from.size(), e.to);
        }
    }
    return files;
}

// The report as the human output shows it, attached to failed expectations so that the findings
// can be read there.
std::string Describe(const CheckReport& report) {
    std::ostringstream out;
    symlib::tools::WriteHuman(report, out);
    return out.str();
}

// The other cases rest on this one: only if the unedited files give nothing can a finding be put
// down to the edit.
TEST(Check, TheCleanWorkspaceHasNoFindings) {
    TempFolder ws("qx-check");
    Write(ws, CleanWorkspace());
    CheckReport report = CheckWorkspace(ws.path());
    EXPECT_TRUE(report.findings.empty()) << Describe(report);
    EXPECT_EQ(report.ExitStatus(), 0);
    EXPECT_EQ(report.templates, 2u);
    EXPECT_EQ(report.symbols, 5u);
}

struct Case {
    const char* what;
    std::vector<Edit> edits;
    // Must be among the findings, but need not be the only one, as one edit can break several
    // rules.
    const char* code;
    Severity severity;
    // Path from the workspace root with slashes. It can also name a folder, as Symbols/Spare does,
    // or a file that is missing.
    const char* file;
    int line;  // 0: the finding has no place in the file
    // Also accepted, with its own severity: a reader that comes to refuse
    // the case outright (a DTD in a symbol file) makes it an error.
    const char* orCode = nullptr;
};

TEST(Check, EachProblemIsFoundWhereItLies) {
    const std::string pfd = "templates/PFD.xml";
    const std::string cat = "templates.xml";
    const Case cases[] = {
        // The template catalogue.
        {"catalogue not well-formed",
         {{cat, "</DrawingTemplates>", "</DrawingTemplate>"}},
         "not-well-formed",
         Severity::Error,
         "templates.xml",
         5},
        {"catalogue with two roots",
         {{cat, "</DrawingTemplates>\n", "</DrawingTemplates>\n<More/>\n"}},
         "not-well-formed",
         Severity::Error,
         "templates.xml",
         6},
        {"no catalogue",
         {{cat, "", "", true}},
         "no-template-catalogue",
         Severity::Error,
         "templates.xml",
         0},
        {"catalogue that is a folder",
         {{cat, "", "", true}, {"templates.xml/inside", "", "x"}},
         "unreadable-file",
         Severity::Error,
         "templates.xml",
         0},
        {"Template without Name",
         {{cat, "Name=\"Sim\" ", ""}, {"templates/Sim.xml", "", "", true}},
         "template-without-name",
         Severity::Error,
         "templates.xml",
         4},
        {"duplicate template",
         {{cat, "Name=\"Sim\"", "Name=\"PFD\""}, {"templates/Sim.xml", "", "", true}},
         "duplicate-template",
         Severity::Warning,
         "templates.xml",
         4},
        {"names differing in case",
         {{cat, "Name=\"Sim\"", "Name=\"pfd\""}, {"templates/Sim.xml", "", "", true}},
         "template-name-case",
         Severity::Warning,
         "templates.xml",
         4},
        {"no PFD template",
         {{cat, "Name=\"PFD\"", "Name=\"Pfd\""}},
         "no-pfd-template",
         Severity::Warning,
         "templates.xml",
         2},
        {"conversion target not listed",
         {{cat, "ConversionTargets=\"Sim\"", "ConversionTargets=\"SIM\""}},
         "conversion-target-unlisted",
         Severity::Warning,
         "templates.xml",
         3},
        {"empty part in a list",
         {{cat, "ConversionTargets=\"Sim\"", "ConversionTargets=\"Sim;\""}},
         "empty-list-part",
         Severity::Warning,
         "templates.xml",
         3},
        {"BasedOn not listed",
         {{cat, "BasedOn=\"Sim\"", "BasedOn=\"Simulation\""}},
         "based-on-unlisted",
         Severity::Warning,
         "templates.xml",
         4},
        {"no ConversionTargets",
         {{cat, " ConversionTargets=\"\"", ""}},
         "no-conversion-targets",
         Severity::Warning,
         "templates.xml",
         4},
        {"Template carrying its folders",
         {{cat, "ConversionTargets=\"\"/>", "ConversionTargets=\"\"><SymbolLibrary/></Template>"}},
         "template-carries-folders",
         Severity::Warning,
         "templates.xml",
         4},
        {"template without folder document",
         {{"templates/Sim.xml", "", "", true}},
         "no-folder-document",
         Severity::Warning,
         "templates/Sim.xml",
         0},
        {"folder document of no template",
         {{"templates/Other.xml", "", "<TemplateFolders/>"}},
         "folder-document-unlisted",
         Severity::Warning,
         "templates/Other.xml",
         0},
        {"folder document named in the wrong case",
         {{"templates/pfd.xml", "", "<TemplateFolders/>"}},
         "folder-document-unlisted",
         Severity::Warning,
         "templates/pfd.xml",
         0},
        {"folder document under a name no template encodes to",
         {{"templates/A B.xml", "", "<TemplateFolders/>"}},
         "folder-document-unreachable",
         Severity::Warning,
         "templates/A B.xml",
         0},
        {"folder document not well-formed",
         {{pfd, "<SymbolLibrary>", "<SymbolLibrary"}},
         "not-well-formed",
         Severity::Error,
         "templates/PFD.xml",
         3},
        {"folder document without folders but with maps",
         {{pfd, "<SymbolLibrary>", "<Library>"}, {pfd, "</SymbolLibrary>", "</Library>"}},
         "maps-without-folders",
         Severity::Error,
         "templates/PFD.xml",
         1},
        {"Annotation without Package",
         {{pfd, " Package=\"P\"", ""}},
         "annotation-without-package",
         Severity::Warning,
         "templates/PFD.xml",
         11},

        // Folder entries.
        {"entry without Name",
         {{pfd, "Name=\"Valves\" ", ""}},
         "entry-without-name",
         Severity::Error,
         "templates/PFD.xml",
         3},
        {"leaf without Path",
         {{pfd, " Path=\"Valves\"", ""}},
         "leaf-without-path",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"leaf with an empty Path",
         {{pfd, "Path=\"Valves\"", "Path=\"\""}},
         "leaf-with-empty-path",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"Path not on disk",
         {{pfd, "Path=\"Valves\"", "Path=\"Valve\""}},
         "path-not-on-disk",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"Path in other letter case",
         {{pfd, "Path=\"Valves\"", "Path=\"VALVES\""}},
         "path-not-on-disk",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"all-subfolders entry not on disk",
         {{pfd, "Path=\"Pumps\\*\"", "Path=\"Pump\\*\""}},
         "all-subfolders-not-on-disk",
         Severity::Warning,
         "templates/PFD.xml",
         4},
        {"Path outside the root",
         {{pfd, "Path=\"Valves\"", "Path=\"..\\..\""}},
         "path-outside-root",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"hidden entry",
         {{pfd, "State=\"Shown\"/>\n    <Folder Name=\"Pumps\"",
           "State=\"Hidden\"/>\n    <Folder Name=\"Pumps\""}},
         "hidden-entry",
         Severity::Note,
         "templates/PFD.xml",
         3},
        {"entry without State",
         {{pfd, " State=\"Shown\"/>\n    <Folder Name=\"Pumps\"",
           "/>\n    <Folder Name=\"Pumps\""}},
         "entry-without-state",
         Severity::Warning,
         "templates/PFD.xml",
         3},
        {"folder listed twice",
         {{pfd, "</SymbolLibrary>",
           "  <Folder Name=\"V\" Path=\"Valves\" State=\"Shown\"/>\n  </SymbolLibrary>"}},
         "folder-listed-twice",
         Severity::Warning,
         "templates/PFD.xml",
         5},
        {"folder listed again below an all-subfolders entry",
         {{pfd, "</SymbolLibrary>",
           "  <Folder Name=\"S\" Path=\"Pumps\\Screw\" State=\"Shown\"/>\n  </SymbolLibrary>"}},
         "folder-listed-twice",
         Severity::Warning,
         "templates/PFD.xml",
         5},
        {"branch with all subfolders",
         {{pfd, "Path=\"Pumps\\*\" State=\"Shown\"/>",
           "Path=\"Pumps\\*\" State=\"Shown\"><F Name=\"G\" Path=\"Pumps\\Screw\" "
           "State=\"Shown\"/></Folder>"}},
         "branch-with-all-subfolders",
         Severity::Warning,
         "templates/PFD.xml",
         4},
        {"leaf holding only a comment",
         {{pfd, "Path=\"Valves\" State=\"Shown\"/>",
           "Path=\"Valves\" State=\"Shown\"><!-- later --></Folder>"}},
         "branch-without-entries",
         Severity::Warning,
         "templates/PFD.xml",
         3},

        // Symbol maps.
        {"SymbolMap without Target",
         {{pfd, " Target=\"Sim\"", ""}},
         "map-without-target",
         Severity::Error,
         "templates/PFD.xml",
         6},
        {"map entry without Path",
         {{pfd, " Path=\"Valves\\Gate.sym\"", ""}},
         "map-entry-without-path",
         Severity::Error,
         "templates/PFD.xml",
         7},
        {"duplicate map key",
         {{pfd, "    </Map>\n",
           "    </Map>\n    <Map Path=\"Valves\\Gate.sym\"><Symbol "
           "Path=\"Sim\\Valve.sym\"/></Map>\n"}},
         "duplicate-map-key",
         Severity::Error,
         "templates/PFD.xml",
         10},
        {"mapped symbol not on disk",
         {{pfd, "Path=\"Valves\\Gate.sym\"", "Path=\"Valves\\Globe.sym\""}},
         "map-source-not-on-disk",
         Severity::Warning,
         "templates/PFD.xml",
         7},
        {"replacement symbol not on disk",
         {{pfd, "Path=\"Sim\\Valve.sym\"", "Path=\"Sim\\Valves.sym\""}},
         "map-symbol-not-on-disk",
         Severity::Warning,
         "templates/PFD.xml",
         8},
        {"map entry without replacement",
         {{pfd, "      <Symbol Path=\"Sim\\Valve.sym\"/>\n", ""}},
         "map-entry-empty",
         Severity::Warning,
         "templates/PFD.xml",
         7},
        {"map to a template not listed",
         {{pfd, "Target=\"Sim\"", "Target=\"Simulation\""}},
         "map-target-unlisted",
         Severity::Warning,
         "templates/PFD.xml",
         6},

        // Symbols.
        {"symbol that does not parse",
         {{"Symbols/Valves/Gate.sym", "",
           "<Symbol Name=\"S\"\n  BehaviourKind=\"1\">\n<svg></Symbol>"}},
         "not-a-symbol",
         Severity::Error,
         "Symbols/Valves/Gate.sym",
         3},
        {"symbol whose kind is no whole number",
         {{"Symbols/Valves/Gate.sym", "BehaviourKind=\"1\"", "BehaviourKind=\"1.5\""}},
         "not-a-symbol",
         Severity::Error,
         "Symbols/Valves/Gate.sym",
         1},
        {"file that is not a symbol",
         {{"Symbols/Valves/Gate.sym", "", "<svg/>"}},
         "not-a-symbol",
         Severity::Error,
         "Symbols/Valves/Gate.sym",
         1},
        {"symbol over the size limit",
         {{"Symbols/Valves/Big.sym", "", std::string(4 * 1024 * 1024 + 1, ' ')}},
         "unreadable-symbol",
         Severity::Error,
         "Symbols/Valves/Big.sym",
         0},
        {"symbol with a DTD",
         {{"Symbols/Valves/Gate.sym", "",
           std::string("<!DOCTYPE Symbol [<!ENTITY e \"x\">]>\n") + kSymbol}},
         "symbol-with-dtd",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         1,
         "not-a-symbol"},
        {"names differing in case",
         {{"Symbols/Valves/gate.SYM", "", kSymbol}},
         "name-case-clash",
         Severity::Warning,
         "Symbols/Valves/gate.SYM",
         0},
        {"name holding a backslash",
         {{"Symbols/Valves/a\\b.sym", "", kSymbol}},
         "name-with-backslash",
         Severity::Warning,
         "Symbols/Valves/a\\b.sym",
         0},
        {"symbols in no tree",
         {{"Symbols/Spare/Old.sym", "", kSymbol}},
         "symbols-in-no-tree",
         Severity::Note,
         "Symbols/Spare",
         0},
        // Encoding.
        {"symbol text that is not UTF-8",
         {{"Symbols/Valves/Gate.sym", "Name=\"S\"", "Name=\"S\xe9\""}},
         "symbol-not-utf8",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"symbol declaring another encoding",
         {{"Symbols/Valves/Gate.sym", "",
           std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") + kSymbol}},
         "declared-encoding",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"UTF-16 symbol, read as such",
         {{"Symbols/Valves/Gate.sym", "",
           [] {
               // The two bytes FF FE are the byte order mark of little-endian UTF-16.
               std::string text = "\xFF\xFE";
               // Each ASCII character becomes its own byte and a zero byte, so "<" turns into 3C
               // 00. The braces build a two-character string that keeps the zero, where a C string
               // would end at it. This holds only while kSymbol is plain ASCII.
               for (char c : std::string(kSymbol)) text += std::string{c, '\0'};
               return text;
           }()}},
         "declared-encoding",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"file name that is not UTF-8",
         {{"Symbols/Valves/G\xe9.sym", "", kSymbol}},
         "name-not-utf8",
         Severity::Warning,
         "Symbols/Valves/G\xe9.sym",
         0},

        // Drawings.
        {"empty drawing",
         {{"Symbols/Valves/Gate.sym", "<path d=\"M0 0 L8 8\"/>", ""}},
         "empty-drawing",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"no viewBox",
         {{"Symbols/Valves/Gate.sym", " viewBox=\"0 0 8 8\"", ""}},
         "no-viewbox",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"degenerate viewBox",
         {{"Symbols/Valves/Gate.sym", "viewBox=\"0 0 8 8\"", "viewBox=\"0 0 0 8\""}},
         "bad-viewbox",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"a drawing far outside its viewBox",
         {{"Symbols/Valves/Gate.sym", "viewBox=\"0 0 8 8\"", "viewBox=\"0 0 10 10\""},
          {"Symbols/Valves/Gate.sym", "L8 8", "L560 100"}},
         "drawing-outside-viewbox",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"connection point outside the viewBox",
         {{"Symbols/Valves/Gate.sym", "</svg>",
           "</svg><ConnectionPoint Name=\"In\" X=\"40\" Y=\"4\"/>"}},
         "point-outside-viewbox",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"connection points of one name",
         {{"Symbols/Valves/Gate.sym", "</svg>",
           "</svg><ConnectionPoint Name=\"In\" X=\"0\" Y=\"4\"/><ConnectionPoint Name=\"In\" "
           "X=\"8\" Y=\"4\"/>"}},
         "duplicate-point-name",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"connector with one point",
         {{"Symbols/Valves/Gate.sym", "BehaviourKind=\"1\"", "BehaviourKind=\"3\""},
          {"Symbols/Valves/Gate.sym", "</svg>",
           "</svg><ConnectionPoint Name=\"A\" X=\"0\" Y=\"4\"/>"}},
         "connector-without-two-points",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         0},
        {"two symbols of one Name in one folder",
         {{"Symbols/Valves/Globe.sym", "", kSymbol}},
         "duplicate-symbol-name",
         Severity::Note,
         "Symbols/Valves/Globe.sym",
         0},
        {"a drawing holding a script",
         {{"Symbols/Valves/Gate.sym", "<path", "\n<script>alert(1)</script><path"}},
         "drawing-not-allowed",
         Severity::Warning,
         "Symbols/Valves/Gate.sym",
         2},

        {"symbol catalogue not well-formed",
         {{"symbols.xml", "", "<SymbolCatalogue>"}},
         "not-well-formed",
         Severity::Error,
         "symbols.xml",
         1},
    };
    for (const Case& c : cases) {
        // Names the case in each failure below, since the cases share the same lines of code.
        SCOPED_TRACE(c.what);
        TempFolder ws("qx-check");
        Write(ws, Apply(c.edits));
        CheckReport report = CheckWorkspace(ws.path());
        // Takes the first finding with either code, so the file and line checked below are those
        // of the first one when the code occurs more than once.
        auto found = std::find_if(
            report.findings.begin(), report.findings.end(),
            [&](const Finding& f) { return f.code == c.code || (c.orCode && f.code == c.orCode); });
        ASSERT_NE(found, report.findings.end()) << Describe(report);
        // Reached through orCode the finding has to be an error. The symbol with a DTD may thus be
        // a warning under its own code or an error as not-a-symbol.
        EXPECT_EQ(found->severity, found->code == c.code ? c.severity : Severity::Error);
        // Goes over all findings of the report, the side effects of the edit included, so that no
        // code is emitted without a rule and none has another severity than its rule states.
        for (const Finding& f : report.findings) {
            const auto* rule = symlib::tools::FindCheckRule(f.code);
            ASSERT_NE(rule, nullptr) << f.code << " is emitted but not a rule";
            EXPECT_EQ(rule->severity, f.severity) << f.code;
        }
        EXPECT_EQ(found->file, c.file);
        EXPECT_EQ(found->line, c.line) << Describe(report);
        // Both sides are truth values: a finding with a line must have a column too, and one about
        // the file as a whole must have neither.
        EXPECT_EQ(found->column > 0, c.line > 0);
        EXPECT_FALSE(found->message.empty());
        EXPECT_FALSE(found->panel.empty());
        // This is only a lower bound, since the edit may cause something worse as well. A DTD
        // reported as not-a-symbol gives 2 where the case expects at least 1.
        const int expectedExit = c.severity == Severity::Error     ? 2
                                 : c.severity == Severity::Warning ? 1
                                                                   : 0;
        EXPECT_GE(report.ExitStatus(), expectedExit);
    }
}

TEST(Check, AFolderLinkBackUpIsShownOnceAndNotFollowed) {
    TempFolder ws("qx-check");
    Write(ws, CleanWorkspace());
    // The target is taken from the folder that holds the link, so Back leads to Symbols/Pumps, the
    // parent of Screw. Followed blindly, the walk would go Screw, Back, Screw, Back and so on.
    ws.MakeLink("Symbols/Pumps/Screw/Back", "..");
    CheckReport report = CheckWorkspace(ws.path());
    size_t loops = 0;
    for (const Finding& f : report.findings) {
        if (f.code != "folder-link-loop") continue;
        ++loops;
        EXPECT_EQ(f.file, "Symbols/Pumps/Screw/Back");
    }
    // Exactly one: a loop that is noticed only after a further round would be reported more than
    // once or under a longer path.
    EXPECT_EQ(loops, 1u) << Describe(report);
    EXPECT_EQ(report.symbols, 5u) << "each symbol is read once";
}

TEST(Check, AFolderReachedAgainThroughALinkIsWalkedOnce) {
    TempFolder ws("qx-check");
    Write(ws, CleanWorkspace());
    // Leads to Symbols/Valves, which does not contain Sim, so this is no loop but a second way to
    // the same folder. Gate.sym can now be reached under two paths and would be counted twice if
    // both were walked.
    ws.MakeLink("Symbols/Sim/Gates", "../Valves");
    CheckReport report = CheckWorkspace(ws.path());
    // The root, Valves, Pumps, Pumps\Screw and Sim; the link adds no folder.
    EXPECT_EQ(report.folders, 5u) << Describe(report);
    EXPECT_EQ(report.symbols, 5u) << "each symbol is read once";
    // Leaving out the second visit must not look like a folder that could not be read.
    for (const Finding& f : report.findings)
        EXPECT_NE(f.code, "folder-not-listable") << Describe(report);
}

TEST(Check, AFolderThatCannotBeListedIsReported) {
    // Root reads every folder; the check runs as an ordinary user instead.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    TempFolder ws("qx-check");
    Write(ws, CleanWorkspace());
    ::chmod(ws.path().c_str(), 0755);
    // mkdtemp makes the folder private to root, so the ordinary user needs access to the whole
    // tree first. Pumps gets 0311 only after this loop, which would otherwise set it back to 0755.
    // For others that mode leaves the right to enter but not to list, so reading the folder's
    // entries fails while the folder itself is still found.
    for (auto& entry : std::filesystem::recursive_directory_iterator(ws.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(ws.Path("Symbols/Pumps").c_str(), 0311);
    const std::string out = ws.Path("out.json");
    // Standard error goes into the same file, so a failure of setpriv shows up in the message of
    // the expectations below. The chmod follows a semicolon and runs whatever the check returned,
    // which makes the status that of chmod and not of the check.
    const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                std::string(SYMLIB_BINARY) + " check --json " + ws.path() + " > " +
                                out + " 2>&1; chmod 644 " + out;
    // The output file is made by root's shell before the switch.
    const int status = std::system(command.c_str());
    // -1 means that the command could not be started at all. A warning or an error from the check
    // does not show in this status, so the test reads the output instead.
    ASSERT_NE(status, -1);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searched as raw text, so it depends on JSON written without a space after the colon.
    EXPECT_NE(text.find("\"code\":\"folder-not-listable\""), std::string::npos) << text;
    EXPECT_NE(text.find("Pumps"), std::string::npos) << text;
}

TEST(Check, DeepDocumentsAndPathsAreCheckedWithoutRunningOutOfStack) {
    TempFolder ws("qx-check");
    // Valves followed by 200000 parts of one letter, about 400000 characters in one Path. Code
    // that takes one call per part would run out of stack here.
    std::string deepPath = "Valves";
    for (int i = 0; i < 200000; ++i) deepPath += "\\x";
    // Folder entries nested 100000 deep, opened by the first loop and closed by the second, which
    // puts the same strain on whatever walks the document tree.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<F Name=\"n\" State=\"Shown\">";
    for (int i = 0; i < 100000; ++i) nested += "</F>";
    Write(ws, Apply({{"templates/PFD.xml", "Path=\"Valves\"", "Path=\"" + deepPath + "\""},
                     {"templates/PFD.xml", "</SymbolLibrary>", nested + "</SymbolLibrary>"}}));
    CheckReport report = CheckWorkspace(ws.path());
    // The main point is that the check comes back at all. The finding shows that it also judged
    // the long Path and did not give up on the document.
    bool notOnDisk = false;
    for (const Finding& f : report.findings) notOnDisk |= f.code == "path-not-on-disk";
    EXPECT_TRUE(notOnDisk);
}

TEST(Check, OneTemplateOnlyLooksAtItsOwnFolders) {
    TempFolder ws("qx-check");
    // Two faults: a folder of Sim that is not on disk, and a symbol file without any element. A
    // full check would report both, while the check of Sim alone must leave out the symbol file.
    Write(ws, Apply({{"templates/Sim.xml", "Path=\"Sim\"", "Path=\"Simulation\""},
                     {"Symbols/Valves/Gate.sym", "", "broken"}}));
    CheckOptions options;
    options.onlyTemplate = "Sim";
    CheckReport report = CheckWorkspace(ws.path(), options);
    ASSERT_EQ(report.findings.size(), 1u) << Describe(report);
    EXPECT_EQ(report.findings[0].code, "path-not-on-disk");
    EXPECT_EQ(report.templates, 1u);

    // The options are used again with a name that is not in the catalogue. That has to be an
    // error: an empty report would look like a template without problems.
    options.onlyTemplate = "Nope";
    report = CheckWorkspace(ws.path(), options);
    ASSERT_FALSE(report.findings.empty());
    // Looks at the last finding, so others may come before it. The assertion above keeps back()
    // from being called on an empty vector.
    EXPECT_EQ(report.findings.back().code, "no-such-template");
    EXPECT_EQ(report.ExitStatus(), 2);
}

TEST(Check, TheSampleWorkspaceHoldsOnlyItsDeliberateFindings) {
    CheckReport report = CheckWorkspace(TEST_WORKSPACE);
    // File and code are joined in the order of the report, so the comparison also fixes that
    // order: PFD, then Sim, then the symbol folders.
    std::vector<std::string> found;
    for (const Finding& f : report.findings) found.push_back(f.file + " " + f.code);
    // Each is described in examples/workspace/README.md.
    const std::vector<std::string> expected = {
        "templates/PFD.xml branch-without-path",   // Heat Transfer
        "templates/PFD.xml hidden-entry",          // Obsolete
        "templates/PFD.xml entry-without-state",   // Simulation
        "templates/Sim.xml hidden-entry",          // Drafts
        "templates/Sim.xml branch-without-path",   // Shared
        "templates/Sim.xml leaf-with-empty-path",  // Scratch
        "Symbols/Obsolete symbols-in-no-tree",     // Old-Pump.sym, only below a hidden entry
    };
    EXPECT_EQ(found, expected) << Describe(report);
    // Warnings and notes but no error.
    EXPECT_EQ(report.ExitStatus(), 1);
}

// The node the panel built for a tree entry's Name, in the PFD tree.
const PanelNode* NodeNamed(const PanelTree& tree, const std::string& text) {
    // Gives the first node with this text, or null. The pointer leads into tree.nodes, so the tree
    // must be kept in a variable for as long as the node is used.
    for (const PanelNode& node : tree.nodes)
        if (node.text == text) return &node;
    return nullptr;
}

// Gives the first finding with the code, or null. The pointer leads into the report and must not
// be used after FixFindings has changed that report, nor kept when the report is a temporary;
// comparing it with null in the same expression is fine.
const Finding* FindingOf(const CheckReport& report, const std::string& code) {
    for (const Finding& f : report.findings)
        if (f.code == code) return &f;
    return nullptr;
}

// Cases where the panel does other than the files suggest: each finding is
// set beside what the headless panel itself builds, lists and answers.
struct PanelCase {
    const char* what;
    std::vector<Edit> edits;
    const char* code;    // the finding expected, "" for none
    const char* absent;  // a code that must not be reported, "" for none
    // What the panel does with the PFD tree's node "Valves" (or the
    // instruments' node): whether it is there, whether a click lists it.
    bool node;
    // When false, the finding's panel text must also say that the panel lists nothing.
    bool listed;
};

TEST(Check, TreeAndListFindingsAgreeWithTheHeadlessPanel) {
    const std::string pfd = "templates/PFD.xml";
    const PanelCase cases[] = {
        {"a Path with a leading separator",
         {{pfd, "Path=\"Valves\"", "Path=\"\\Valves\""}},
         "path-outside-root",
         "path-not-on-disk",
         true,
         false},
        {"a Path climbing out of the root",
         {{pfd, "Path=\"Valves\"", "Path=\"..\\..\\etc\""}},
         "path-outside-root",
         "",
         true,
         false},
        {"an absolute Path",
         {{pfd, "Path=\"Valves\"", "Path=\"/etc\""}},
         "path-outside-root",
         "",
         true,
         false},
        {"a trailing separator",
         {{pfd, "Path=\"Valves\"", "Path=\"Valves\\\""}},
         "trailing-separator",
         "symbols-in-no-tree",
         true,
         true},
        {"State in lower case",
         {{pfd, "Path=\"Valves\" State=\"Shown\"", "Path=\"Valves\" State=\"hidden\""}},
         "state-case",
         "hidden-entry",
         true,
         true},
        {"a Path not on disk",
         {{pfd, "Path=\"Valves\"", "Path=\"Valve\""}},
         "path-not-on-disk",
         "",
         true,
         false},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder ws("qx-check");
        Write(ws, Apply(c.edits));
        CheckReport report = CheckWorkspace(ws.path());
        // An empty string stands for no expectation, so the first character decides.
        if (*c.code) {
            const Finding* found = FindingOf(report, c.code);
            ASSERT_NE(found, nullptr) << Describe(report);
            EXPECT_EQ(found->file, pfd);
            EXPECT_EQ(found->line, 3);
            EXPECT_EQ(found->panel.find("whatever"), std::string::npos) << found->panel;
            if (!c.listed) {
                EXPECT_NE(found->panel.find("lists nothing"), std::string::npos) << found->panel;
            }
        }
        if (*c.absent) {
            EXPECT_EQ(FindingOf(report, c.absent), nullptr) << Describe(report);
        }

        // Opened on the same files after the check, the panel gives a second answer that does not
        // come from the report. If the two disagree, either the rule or its text about the panel
        // is wrong.
        HeadlessPanel panel(ws.path());
        ASSERT_TRUE(panel.Open());
        PanelTree tree = panel.Tree("PFD");
        const PanelNode* node = NodeNamed(tree, "Valves");
        // Asks only whether the node exists, so a case could also expect that it does not. The
        // lookup below is then skipped.
        ASSERT_EQ(node != nullptr, c.node);
        if (node) {
            EXPECT_EQ(node->click.listed, c.listed) << node->key;
        }
    }
}

TEST(Check, AnInstrumentFolderSpeltWithSlashesLosesItsNames) {
    TempFolder ws("qx-check");
    // The Valves entry is pointed at a new folder with one symbol, spelt with a slash where the
    // documents use backslashes. The node keeps the name Valves, which is why it is looked up
    // under that name below.
    Write(ws, Apply({{"templates/PFD.xml", "Path=\"Valves\"", "Path=\"PPID/Instruments\""},
                     {"Symbols/PPID/Instruments/Loop-CXX.sym", "", kSymbol}}));
    CheckReport report = CheckWorkspace(ws.path());
    const Finding* found = FindingOf(report, "path-with-slash");
    ASSERT_NE(found, nullptr) << Describe(report);
    // The message gives the spelling with a backslash, so the reader can copy it into the entry.
    EXPECT_NE(found->message.find("PPID\\Instruments"), std::string::npos) << found->message;
    EXPECT_NE(found->panel.find("file names"), std::string::npos) << found->panel;

    HeadlessPanel panel(ws.path());
    ASSERT_TRUE(panel.Open());
    const PanelTree tree = panel.Tree("PFD");  // the node points into it
    const PanelNode* node = NodeNamed(tree, "Valves");
    ASSERT_NE(node, nullptr);
    // The slash does no harm to the listing: the click finds the one symbol. Only the special
    // naming of instruments is missing, so no item is renamed, which is what the finding says
    // about file names.
    EXPECT_TRUE(node->click.listed);
    EXPECT_EQ(node->click.items, 1u);
    EXPECT_EQ(node->click.renamed, 0u) << "shown as Loop-CXX, not as an instrument";
}

TEST(Check, AStaleSymbolCatalogueIsSetAgainstTheDisk) {
    TempFolder ws("qx-check");
    // The stored catalogue has one symbol that exists and one that does not. Of the five symbol
    // files on disk only Gate.sym is listed, which leaves the 4 that the second finding counts.
    Write(ws, Apply({{"symbols.xml", "",
                      "<SymbolCatalogue><Symbol Path=\"Valves\\Gate.sym\"/>"
                      "<Symbol Path=\"Valves\\Gone.sym\"/></SymbolCatalogue>"}}));
    CheckReport report = CheckWorkspace(ws.path());
    const Finding* missing = FindingOf(report, "catalogue-symbol-missing");
    const Finding* unlisted = FindingOf(report, "catalogue-symbol-unlisted");
    ASSERT_NE(missing, nullptr) << Describe(report);
    ASSERT_NE(unlisted, nullptr) << Describe(report);
    EXPECT_NE(missing->message.find("Valves\\Gone.sym"), std::string::npos);
    EXPECT_NE(unlisted->message.find("4 symbol files"), std::string::npos) << unlisted->message;

    // The panel holds the stored catalogue as it is.
    HeadlessPanel panel(ws.path());
    ASSERT_TRUE(panel.Open());
    auto paths = panel.CataloguePaths();
    ASSERT_TRUE(paths);
    // Gone.sym is still there and the other four symbols are not, so the panel does not correct
    // the list from the disk.
    EXPECT_EQ(*paths, (std::vector<std::string>{"Valves\\Gate.sym", "Valves\\Gone.sym"}));
}

TEST(Check, AMapTargetOutsideTheRootIsWhatGetSymbolMapAnswers) {
    TempFolder ws("qx-check");
    Write(
        ws,
        Apply({{"templates/PFD.xml", "Path=\"Sim\\Valve.sym\"", "Path=\"..\\..\\etc\\passwd\""}}));
    CheckReport report = CheckWorkspace(ws.path());
    const Finding* found = FindingOf(report, "map-path-outside-root");
    ASSERT_NE(found, nullptr) << Describe(report);
    EXPECT_EQ(found->line, 8);

    HeadlessPanel panel(ws.path());
    ASSERT_TRUE(panel.Open());
    auto answer = panel.SymbolMap("PFD", "Sim", "Valves\\Gate.sym");
    ASSERT_TRUE(answer);
    // The panel hands the path back exactly as written, climbing parts included, and the finding
    // has to quote that same answer.
    EXPECT_EQ(*answer, "..\\..\\etc\\passwd");
    EXPECT_NE(found->panel.find(*answer), std::string::npos) << found->panel;
}

}  // namespace

namespace {

std::string ReadText(const std::string& path) {
    // Binary mode keeps the bytes as they are, since the fix tests compare whole files. A file
    // that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The box as "minX,minY maxX,maxY"; "empty" for none.
std::string BoxText(const symlib::tools::Box& box) {
    // An empty box is handled first because its coordinates mean nothing. The default stream
    // format shows at most six significant digits, so 10.0 prints as 10 and tiny rounding errors
    // do not reach the comparison.
    if (box.empty) return "empty";
    std::ostringstream out;
    out << box.minX << "," << box.minY << " " << box.maxX << "," << box.maxY;
    return out.str();
}

}  // namespace

TEST(DrawingBounds, PathDataGivesTheBoxOfItsPoints) {
    // Two of the rows traced: in the one with s, the first curve ends at 5,6 with its last control
    // point at 3,4, so the reflected one is 7,8, which is also where the second curve ends. In the
    // one with T, the control point 5,-5 is reflected at 10,0 to 15,5, which gives the box its
    // lower edge of 5. In the row with joined flags, 1110 is read as flag 1, flag 1 and x 10.
    const struct {
        const char* data;
        const char* box;
    } cases[] = {
        {"M1 2 L3 4", "1,2 3,4"},
        {"m1 1 l2 0 v3 h-5 z", "-2,1 3,4"},
        {"M0 0 5 5 10 0", "0,0 10,5"},               // pairs after a moveto are linetos
        {"M0 0 C 0 10 10 10 10 0", "0,0 10,10"},     // control points count
        {"M0 0 c1 2 3 4 5 6 s 1 1 2 2", "0,0 7,8"},  // s reflects the last control point
        {"M0 0 Q5 -5 10 0 T20 0", "0,-5 20,5"},      // so does T
        {"M0 0 A5 5 0 0 1 10 0", "0,0 10,0"},        // arcs: their end points only
        {"M0 0a5 5 0 1110 0", "0,0 10,0"},           // flags written together
        {"M1e1 0 L-.5.5", "-0.5,0 10,0.5"},          // exponents, numbers run together
        {"M0 0 L5 5 L x 9 L 100 100", "0,0 5,5"},    // read up to the first error
        {"M0 0 Z 7 7", "0,0 0,0"},
        {"L5 5", "empty"},  // no moveto: nothing is drawn
        {"", "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoxText(symlib::tools::PathDataBounds(c.data)), c.box) << c.data;
}

TEST(DrawingBounds, ShapesCountThroughTheirTransformsAndDefinitionsDoNot) {
    pugi::xml_document doc;
    // The grouped rectangle is scaled to 10 by 10 and moved to x 100 to 110, the circle gives the
    // left edge -1, and the line ends at y -7 with its px unit accepted. Three rectangles must
    // leave no trace: the one in defs, the one with a width in percent and the one below a
    // transform that is not known. Each lies far outside, so counting it would change the box at
    // once.
    ASSERT_TRUE(doc.load_string(
        "<svg xmlns=\"http://www.w3.org/2000/svg\">"
        "<g transform=\"translate(100 0) scale(2)\"><rect x=\"0\" y=\"0\" width=\"5\" "
        "height=\"5\" stroke-width=\"4\"/></g>"
        "<circle cx=\"0\" cy=\"0\" r=\"1\"/>"
        "<line x1=\"0\" y1=\"0\" x2=\"3\" y2=\"-7px\"/>"
        "<defs><rect x=\"-500\" y=\"-500\" width=\"1\" height=\"1\"/></defs>"
        "<rect x=\"1000\" y=\"0\" width=\"10%\" height=\"1\"/>"
        "<g transform=\"spin(3)\"><rect x=\"2000\" y=\"0\" width=\"1\" height=\"1\"/></g>"
        "</svg>"));
    const auto extent = symlib::tools::MeasureDrawing(doc.document_element());
    EXPECT_EQ(BoxText(extent.bounds), "-1,-7 110,10");
    // The stroke width is the attribute's own value: scaled along with its group it would be 8.
    EXPECT_EQ(extent.widestStroke, 4);
}

TEST(Check, AFolderLinkOutsideTheRootIsReportedAndNotWalked) {
    TempFolder ws("qx-check");
    TempFolder elsewhere("qx-check-shared");
    Write(ws, CleanWorkspace());
    elsewhere.MakeFile("Far.sym", "<Symbol");  // would be an error if it were read
    // The target is an absolute path in another temporary folder, so it lies outside the root
    // however the link is resolved. TempFolder removes links without following them, so clearing
    // the workspace does not touch the shared folder.
    std::filesystem::create_directory_symlink(elsewhere.path(), ws.path() + "/Symbols/Shared");
    CheckReport report = CheckWorkspace(ws.path());
    const Finding* outside = FindingOf(report, "folder-link-outside-root");
    ASSERT_NE(outside, nullptr) << Describe(report);
    EXPECT_EQ(outside->severity, Severity::Warning);
    EXPECT_EQ(outside->file, "Symbols/Shared");
    EXPECT_EQ(FindingOf(report, "not-a-symbol"), nullptr) << Describe(report);
}

// Each safe fix, made through FixFindings: the file it changes comes back to
// what the clean workspace holds (or, for the viewBox, to the one the
// drawing's bounds give), and a second check no longer finds it.
TEST(Check, SafeFixesRewriteTheFileAndTheFindingIsGone) {
    const std::string gate = "Symbols/Valves/Gate.sym";
    const std::string clean = CleanWorkspace().at(gate);
    // The text expected once a viewBox has been added. The old attribute, 18 characters with its
    // leading space, is cut out, and the new one goes straight after "<svg", where the fix puts
    // it. The path runs from 0,0 to 8,8, and a margin of 0.5 on each side gives -0.5 -0.5 9 9.
    std::string framed = clean;
    framed.replace(framed.find(" viewBox=\"0 0 8 8\""), 18, "");
    framed.replace(framed.find("<svg") + 4, 0, " viewBox=\"-0.5 -0.5 9 9\"");
    // Some edits are harsher than the fault needs. The trailing separator is doubled, so taking
    // off a single backslash is not enough, and the DTD has a ">" inside a quoted value, so
    // cutting at the first ">" would leave half of it behind.
    const struct {
        const char* what;
        std::vector<Edit> edits;
        const char* code;
        std::string file;
        std::string fixed;  // the file's text after the fix
    } cases[] = {
        {"State in lower case",
         {{"templates/PFD.xml", "Path=\"Valves\" State=\"Shown\"",
           "Path=\"Valves\" State=\"hidden\""}},
         "state-case",
         "templates/PFD.xml",
         [] {
             // The first match is the Valves entry, the one that the edit changes, and the text
             // replaced has 13 characters.
             std::string text = CleanWorkspace().at("templates/PFD.xml");
             return text.replace(text.find("State=\"Shown\""), 13, "State=\"Hidden\"");
         }()},
        {"a trailing separator",
         {{"templates/PFD.xml", "Path=\"Valves\"", "Path=\"Valves\\\\\""}},
         "trailing-separator",
         "templates/PFD.xml",
         CleanWorkspace().at("templates/PFD.xml")},
        {"a DTD in a symbol file",
         {{gate, "<Symbol", "<!DOCTYPE Symbol [\n<!ENTITY e \"x>y\">\n]>\n<Symbol"}},
         "symbol-with-dtd",
         gate,
         clean},
        {"no viewBox", {{gate, " viewBox=\"0 0 8 8\"", ""}}, "no-viewbox", gate, framed},
        {"a degenerate viewBox",
         {{gate, "viewBox=\"0 0 8 8\"", "viewBox=\"0 0 0 0\""}},
         "bad-viewbox",
         gate,
         clean.substr(0, clean.find("0 0 8 8")) + "-0.5 -0.5 9 9" +
             clean.substr(clean.find("0 0 8 8") + 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder ws("qx-check");
        Write(ws, Apply(c.edits));
        const std::string path = ws.path() + "/" + c.file;
        // Read before any fix runs, to prove below that the dry run left the file alone.
        const std::string broken = ReadText(path);
        CheckReport report = CheckWorkspace(ws.path());
        ASSERT_NE(FindingOf(report, c.code), nullptr) << Describe(report);

        std::ostringstream diff;
        // FixFindings changes the report it is given, so the preview gets a copy and the real run
        // below starts from the untouched findings.
        CheckReport dry = report;
        auto preview = symlib::tools::FixFindings(ws.path(), dry, true, diff);
        EXPECT_EQ(preview.fixed, std::vector<std::string>{c.file});
        EXPECT_EQ(ReadText(path), broken) << "a dry run writes nothing";
        EXPECT_NE(diff.str().find("--- a/" + c.file + "\n+++ b/" + c.file + "\n@@ -"),
                  std::string::npos)
            << diff.str();

        std::ostringstream none;
        auto outcome = symlib::tools::FixFindings(ws.path(), report, false, none);
        EXPECT_EQ(outcome.fixed, std::vector<std::string>{c.file});
        EXPECT_TRUE(outcome.refused.empty());
        EXPECT_EQ(FindingOf(report, c.code), nullptr) << "a fixed finding leaves the report";
        EXPECT_EQ(ReadText(path), c.fixed);
        // Checks the files on disk again, since the report above only shows what the fix believes
        // it has done.
        EXPECT_EQ(FindingOf(CheckWorkspace(ws.path()), c.code), nullptr);
    }
}

TEST(Check, AFileChangedSinceTheCheckIsNotFixed) {
    TempFolder ws("qx-check");
    // Changes the first entry only, so there is a single finding that could be fixed.
    Write(ws, Apply({{"templates/PFD.xml", "State=\"Shown\"", "State=\"hidden\""}}));
    CheckReport report = CheckWorkspace(ws.path());
    // The new first line shifts all text after it, so a position remembered from the check now
    // points at the wrong place. A fix that trusted it would damage the file, hence the refusal.
    const std::string changed =
        "<!-- edited meanwhile -->\n" + ReadText(ws.path() + "/templates/PFD.xml");
    ws.MakeFile("templates/PFD.xml", changed);
    std::ostringstream diff;
    auto outcome = symlib::tools::FixFindings(ws.path(), report, false, diff);
    EXPECT_TRUE(outcome.fixed.empty());
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_NE(outcome.refused[0].find("changed since it was checked"), std::string::npos);
    EXPECT_EQ(ReadText(ws.path() + "/templates/PFD.xml"), changed);
    EXPECT_NE(FindingOf(report, "state-case"), nullptr) << "an unfixed finding stays";
}

TEST(CheckFix, TheDiffIsUnifiedWithThreeLinesOfContext) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + "\n";
    const size_t two = text.find("line 2"), eleven = text.find("line 11");
    // An edit is an offset, the old text and the new text. The later one is given first on
    // purpose, so the diff has to sort them itself. Adding 5 skips "line " and replaces only the
    // digit, yet the diff must show whole lines.
    const std::string diff = symlib::tools::UnifiedDiff(
        "f.xml", text, {{eleven, "line 11\n", ""}, {two + 5, "2", "two"}});
    EXPECT_EQ(diff,
              "--- a/f.xml\n+++ b/f.xml\n"
              "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+line two\n line 3\n line 4\n line 5\n"
              "@@ -8,5 +8,4 @@\n line 8\n line 9\n line 10\n-line 11\n line 12\n");
    // Neither the old nor the new text ends in a newline, so the marker has to follow both the
    // removed and the added line.
    EXPECT_EQ(symlib::tools::UnifiedDiff("f.xml", "a", {{0, "a", "b"}}),
              "--- a/f.xml\n+++ b/f.xml\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n"
              "+b\n\\ No newline at end of file\n");
}

namespace {

// A finding as one line of text, for comparing reports as sets.
std::multiset<std::string> Lines(const CheckReport& report) {
    // A multiset ignores the order of the findings but keeps their number, so a finding reported
    // twice is not taken for one. Severity and column are not compared.
    std::multiset<std::string> lines;
    for (const auto& f : report.findings)
        lines.insert(f.file + ":" + std::to_string(f.line) + ":" + f.code + ": " + f.message);
    return lines;
}

}  // namespace

TEST(Check, TheSymbolFilesAloneAndTheWorkspaceRulesAloneFindWhatTheyFindTogether) {
    TempFolder ws("qx-check-split");
    auto files = CleanWorkspace();
    // An open comment after the root element makes the folder document not well-formed, which
    // gives the workspace rules something to find without any symbol file.
    files["templates/PFD.xml"] += "<!-- not closed";
    // Two symbols of one Name in one folder, and one that does not parse.
    files["Symbols/Valves/Globe.sym"] = files["Symbols/Valves/Gate.sym"];
    // Both copies must be made before the next line replaces the text of Gate.sym; made later,
    // they would be broken too and there would be no two symbols with the same Name.
    files["Symbols/Valves/Check.sym"] = files["Symbols/Valves/Gate.sym"];
    files["Symbols/Valves/Gate.sym"] = "<Symbol Name=\"Gate\"";
    // Parses well but has no viewBox, so a problem of the drawing is among the findings as well.
    files["Symbols/Pumps/Gear.sym"] =
        "<Symbol Name=\"G\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\">"
        "<path d=\"M0 4 H8\"/></svg></Symbol>";
    Write(ws, files);
    const std::set<std::string> read{"Symbols/Pumps/Gear.sym", "Symbols/Valves/Gate.sym",
                                     "Symbols/Valves/Globe.sym", "Symbols/Valves/Check.sym",
                                     "Symbols/Root.sym"};
    // The same workspace three ways: the rules with the named symbol files, the rules with no
    // symbol file at all, and the named symbol files on their own. Screw/Twin.sym and
    // Sim/Valve.sym are not named and stay unread in each of them.
    const CheckReport together = symlib::tools::CheckWorkspaceFiles(ws.path(), read);
    const CheckReport rules = symlib::tools::CheckWorkspaceFiles(ws.path(), {});
    const CheckReport alone = symlib::tools::CheckSymbolFiles(ws.path(), read);
    auto joined = Lines(rules);
    for (const auto& line : Lines(alone)) joined.insert(line);
    // Equal multisets mean that the two halves lose nothing and that no finding is made by both,
    // so a caller can run them separately and join the results.
    EXPECT_EQ(joined, Lines(together)) << Describe(together);
    // Two empty reports would be equal as well. This makes sure that the comparison had a note, a
    // finding of the rules and an error in a symbol file to work with.
    EXPECT_EQ(together.Count(Severity::Note) > 0 && !rules.findings.empty() &&
                  alone.Count(Severity::Error) > 0,
              true)
        << Describe(together);
    EXPECT_EQ(alone.symbols, together.symbols);
    // The folders are walked by the rules, so their count does not depend on which symbol files
    // are read.
    EXPECT_EQ(rules.folders, together.folders);
    EXPECT_EQ(rules.symbols, 0u);
}
