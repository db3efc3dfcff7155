// The allowlist sanitizer of symbol drawings: hostile drawings lose exactly
// what is outside the allowlist, each removal with its report line, and what
// is left is a drawing the host reads that holds nothing more to remove.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/workspace/SvgSanitizer.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

using symlib::svg::Finding;
using symlib::svg::Inspect;
using symlib::svg::InspectText;
using symlib::svg::Sanitize;
using symlib::svg::SanitizeOptions;

constexpr const char* kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
constexpr const char* kOpenXlink =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";

// Holds everything as plain text, so a test can compare whole reports and drawings with literals,
// including the order of the findings.
struct Outcome {
    std::string svg;        // the drawing after Sanitize
    std::string lines;      // its report lines, one per line
    // Taken before the tree is changed. Comparing it with lines shows that a dry inspection
    // announces the removals that are then made.
    std::string inspected;  // what Inspect found in the source first
};

std::string Lines(const std::vector<Finding>& findings) {
    std::string out;
    for (const Finding& f : findings) out += f.Text() + "\n";
    return out;
}

std::string Print(pugi::xml_node node) {
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, so whitespace in the result comes from the
    // drawing itself and exact comparison works.
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// Runs one drawing through the whole path: parse, inspect, sanitize, print. Both calls get the
// same tree, options and source text, so their reports can be compared directly.
Outcome SanitizeText(const std::string& text, SanitizeOptions options = {}) {
    pugi::xml_document doc;
    // The parser's default drops processing instructions, comments and whitespace-only text. Here
    // they have to reach the sanitizer: without parse_pi the <?xml-stylesheet?> case would lose
    // its instruction in the parser and its report would be empty. Keeping whitespace text also
    // lets a test see that the newlines between removed elements stay.
    const unsigned parse =
        pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;
    // A failed parse is recorded with the offending text but does not stop the function, so the
    // checks after it may fail as well.
    EXPECT_TRUE(doc.load_buffer(text.data(), text.size(), parse, pugi::encoding_utf8)) << text;
    Outcome outcome;
    // This has to come before Sanitize, which edits the tree in place; run afterwards it would
    // look at a drawing that has already lost its hostile parts.
    outcome.inspected = Lines(Inspect(doc.document_element(), options, text));
    outcome.lines = Lines(Sanitize(doc.document_element(), options, text).removed);
    outcome.svg = Print(doc.document_element());
    return outcome;
}

// What is left holds nothing to remove and reads back as a symbol's drawing.
void ExpectCleanAndReadable(const std::string& svg, SanitizeOptions options = {}) {
    // The printed drawing is parsed afresh, so this checks the text a reader would get and not
    // just the edited tree. The options must be those used for sanitizing, since metadata that is
    // accepted by default counts as a finding when stripping is on.
    EXPECT_EQ(Lines(InspectText(svg, options)), "") << svg;
    // The drawing is wrapped in a small symbol because the host's parser takes symbol files. Only
    // the absence of an exception is checked; the parsed symbol is dropped.
    const std::string symbol = "<Symbol Name=\"S\" BehaviourKind=\"1\">" + svg + "</Symbol>";
    EXPECT_NO_THROW(SymbolFile::Parse(symbol, "S.sym")) << symbol;
}

// One row of the table. The report is compared whole, while gone and kept are substrings searched
// for in the printed drawing.
struct HostileCase {
    const char* what;
    std::string svg;
    std::string report;  // the report lines, exactly
    // Must be text that occurs only in the hostile part, such as "evil" from a host name, or the
    // search would hit something that rightly stays.
    const char* gone;    // not in the drawing after
    // Guards against removing too much. Where nothing inside the root is expected to survive,
    // "<svg" is used, which only shows that the root is still there.
    const char* kept;    // still in the drawing after
};

// The rows fix how far each removal reaches. An element goes with its content under a single line:
// <animateMotion> is reported, its <mpath> child is not. A bad attribute goes alone, so the <a>
// with a javascript link stays with its text. Reports quote names as the source wrote them
// (l:href, x:rect), while the surviving drawing uses the canonical ones (xlink:href, rect).
TEST(SvgSanitizer, HostileDrawingsLoseWhatIsOutsideTheAllowlist) {
    // A std::string, because two string literals cannot be joined with +.
    const std::string o = kOpen;
    const std::string ox = kOpenXlink;
    const HostileCase cases[] = {
        {"set on href",
         o + "<a href=\"#x\"><set attributeName=\"href\" "
             "to=\"javascript:alert(1)\"/><text>t</text></a></svg>",
         "line 2: <set> removed\n", "javascript", "<a href=\"#x\"><text>t</text></a>"},
        {"animate on xlink:href",
         ox + "<a xlink:href=\"#x\">\n<animate attributeName=\"xlink:href\" "
              "values=\"javascript:alert(1)\"/></a></svg>",
         "line 3: <animate> removed\n", "javascript", "<a xlink:href=\"#x\""},
        {"animateTransform and animateMotion",
         o + "<rect><animateTransform attributeName=\"transform\"/></rect><animateMotion><mpath "
             "href=\"#p\"/></animateMotion></svg>",
         "line 2: <animateTransform> removed\nline 2: <animateMotion> removed\n", "animate",
         "<rect/>"},
        {"CSS @import",
         o + "<style>@import url(http://evil.example/x.css);\nrect { fill: red }</style></svg>",
         "line 2: CSS @import in <style> removed (no at-rule is kept)\n", "evil",
         "<style>rect{fill:red}\n</style>"},
        {"CSS @font-face",
         o + "<style>@font-face { font-family: F; src: url(http://evil.example/f.woff) }</style>"
             "</svg>",
         "line 2: CSS @font-face in <style> removed (no at-rule is kept)\n", "evil", "<svg"},
        {"CSS url(http) in <style>",
         o + "<style>\nrect { stroke: blue; fill: url(http://evil.example/p.svg#g) }</style></svg>",
         "line 3: CSS \"fill: url(http://evil.example/p.svg#g)\" in <style> removed (a reference "
         "outside the drawing)\n",
         "evil", "rect{stroke:blue}"},
        {"CSS url(data) in <style>",
         o + "<style>.a{fill:url( 'data:image/svg+xml,&lt;svg onload=x()>' )}</style></svg>",
         "line 2: CSS \"fill:url( 'data:image/svg+xml,<svg onload=x()>' )\" in <style> removed "
         "(a reference outside the drawing)\n",
         "data:", "<svg"},
        {"CSS property outside the list",
         o + "<style>g{behavior:url(#x);-moz-binding:url(#y);opacity:0.5}</style></svg>",
         "line 2: CSS \"behavior:url(#x)\" in <style> removed (not a property of a static "
         "drawing)\nline 2: CSS \"-moz-binding:url(#y)\" in <style> removed (not a property of a "
         "static drawing)\n",
         "binding", "g{opacity:0.5}"},
        {"CSS escape hiding url", o + "<rect style=\"fill:u\\72l(http://evil.example/)\"/></svg>",
         "line 2: CSS \"fill:u\\72l(http://evil.example/)\" in the style of <rect> removed (an "
         "escape)\n",
         "evil", "<rect/>"},
        {"CSS comment inside url",
         o + "<rect style=\"fill:url(/**/http://evil.example/#a);stroke:url(#s)\"/></svg>",
         "line 2: CSS \"fill:url(    http://evil.example/#a)\" in the style of <rect> removed (a "
         "reference outside the drawing)\n",
         "evil", "<rect style=\"stroke:url(#s)\"/>"},
        {"style= with url(http)",
         o + "<rect style=\"fill:url(http://evil.example/x#a); stroke:red\"/></svg>",
         "line 2: CSS \"fill:url(http://evil.example/x#a)\" in the style of <rect> removed (a "
         "reference outside the drawing)\n",
         "evil", "<rect style=\"stroke:red\"/>"},
        {"presentation attribute with url(http)",
         o + "<rect fill=\"url(http://evil.example/x#a)\" stroke=\"url(#g)\"/></svg>",
         "line 2: reference fill=\"url(http://evil.example/x#a)\" of <rect> removed\n", "evil",
         "<rect stroke=\"url(#g)\"/>"},
        {"presentation attribute with url(data)",
         o + "<path mask=\"url(data:image/svg+xml;base64,PHN2Zz4=)\" d=\"M0 0\"/></svg>",
         "line 2: reference mask=\"url(data:image/svg+xml;base64,PHN2Zz4=)\" of <path> "
         "removed\n",
         "data:", "<path d=\"M0 0\"/>"},
        {"xml:base", o + "<g xml:base=\"http://evil.example/\"><use href=\"#a\"/></g></svg>",
         "line 2: reference xml:base=\"http://evil.example/\" of <g> removed (it moves what every "
         "reference below it points at)\n",
         "evil", "<g><use href=\"#a\"/></g>"},
        {"SCRIPT and Script",
         o + "<SCRIPT>alert(1)</SCRIPT>\n<Script>alert(2)</Script><rect/></svg>",
         "line 2: <SCRIPT> removed\nline 3: <Script> removed\n", "alert", "<rect/>"},
        {"foreignobject in lower case",
         o + "<foreignobject><body xmlns=\"http://www.w3.org/1999/xhtml\">x</body>"
             "</foreignobject></svg>",
         "line 2: <foreignobject> removed (content that is not SVG)\n", "body", "<svg"},
        {"XHTML iframe",
         o + "<g><iframe xmlns=\"http://www.w3.org/1999/xhtml\" "
             "src=\"javascript:alert(1)\"/></g></svg>",
         "line 2: <iframe> removed (content of another namespace)\n", "javascript", "<g/>"},
        {"XHTML iframe by prefix",
         o + "<h:iframe xmlns:h=\"http://www.w3.org/1999/xhtml\" src=\"javascript:alert(1)\"/>"
             "</svg>",
         "line 2: <h:iframe> removed (content of another namespace)\n", "javascript", "<svg"},
        {"iframe in the SVG namespace", o + "<iframe src=\"javascript:alert(1)\"/></svg>",
         "line 2: <iframe> removed (not an element of a static drawing)\n", "javascript", "<svg"},
        {"a prefix bound to the SVG namespace",
         o + "<x:script xmlns:x=\"http://www.w3.org/2000/svg\">alert(1)</x:script>"
             "<x:rect xmlns:x=\"http://www.w3.org/2000/svg\" x:onclick=\"y()\" width=\"2\"/></svg>",
         "line 2: <x:script> removed\nline 2: event attribute x:onclick of <x:rect> removed\n",
         "alert", "<rect width=\"2\"/>"},
        {"svg in another namespace",
         o + "<svg xmlns=\"urn:example:not-svg\"><rect/></svg><g/></svg>",
         "line 2: <svg> removed (content of another namespace)\n", "not-svg", "<g/>"},
        {"the SVG namespace by another prefix on an unbound default",
         o + "<g xmlns=\"\"><rect/></g></svg>",
         "line 2: <g> removed (content of another namespace)\n", "<rect", "<svg"},
        {"event attributes",
         o + "<rect onload=\"a()\" ONCLICK=\"b()\" onmouseover=\"c()\" width=\"1\"/></svg>",
         "line 2: event attribute onload of <rect> removed\nline 2: event attribute ONCLICK of "
         "<rect> removed\nline 2: event attribute onmouseover of <rect> removed\n",
         "()", "<rect width=\"1\"/>"},
        {"javascript link", ox + "<a xlink:href=\"javascript:alert(1)\"><text>t</text></a></svg>",
         "line 2: reference xlink:href=\"javascript:alert(1)\" of <a> removed\n", "javascript",
         "<a><text>t</text></a>"},
        {"xlink by another prefix",
         o + "<use xmlns:l=\"http://www.w3.org/1999/xlink\" l:href=\"#a\"/>"
             "<use xmlns:l=\"http://www.w3.org/1999/xlink\" l:href=\"other.svg#a\"/></svg>",
         "line 2: reference l:href=\"other.svg#a\" of <use> removed\n", "other",
         "<use xlink:href=\"#a\"/><use/>"},
        {"image of data",
         o + "<image href=\"data:image/svg+xml;base64,PHN2Zz4=\" width=\"1\"/></svg>",
         "line 2: reference href=\"data:image/svg+xml;base64,PHN2Zz4=\" of <image> removed\n",
         "data:", "<image width=\"1\"/>"},
        {"attributes outside the list",
         o + "<a href=\"#a\" target=\"_blank\"><rect cursor=\"url(http://evil.example/c)\"/></a>"
             "</svg>",
         "line 2: attribute target of <a> removed (not an attribute of a static drawing)\nline 2: "
         "attribute cursor of <rect> removed (not an attribute of a static drawing)\n",
         "evil", "<a href=\"#a\"><rect/></a>"},
        {"element with a prefix bound to nothing", o + "<e:rect/><rect e:width=\"1\"/></svg>",
         "line 2: <e:rect> removed (a prefix bound to no namespace)\nline 2: attribute e:width of "
         "<rect> removed (a prefix bound to no namespace)\n",
         "e:", "<rect/>"},
        {"processing instruction inside",
         o + "<g><?xml-stylesheet href=\"http://evil.example/s.css\"?></g></svg>",
         "line 2: processing instruction <?xml-stylesheet?> removed\n", "evil", "<g/>"},
        {"element in <style>", o + "<style><rect/>g{fill:red}</style></svg>",
         "line 2: <rect> in <style> removed (a style sheet holds text only)\n", "<rect",
         "<style>g{fill:red}\n</style>"},
        {"a parenthesis closed by a bracket in an unclosed rule",
         o + "<style>rect{stroke:red;fill:url(#g:rl(http://evil.example/)]</style></svg>",
         "line 2: CSS \"fill:url(#g:rl(http://evil.example/)]\" in <style> removed (not a plain "
         "value)\n",
         "evil", "rect{stroke:red}"},
        {"handler and listener elements",
         o + "<handler type=\"application/ecmascript\">x()</handler><listener "
             "event=\"click\"/></svg>",
         "line 2: <handler> removed (not an element of a static drawing)\nline 2: <listener> "
         "removed (not an element of a static drawing)\n",
         "x()", "<svg"},
    };
    for (const HostileCase& c : cases) {
        // All rows share the same check lines, so the row's name is needed to tell which one
        // failed.
        SCOPED_TRACE(c.what);
        const Outcome outcome = SanitizeText(c.svg);
        EXPECT_EQ(outcome.lines, c.report);
        EXPECT_EQ(outcome.inspected, c.report) << "Inspect finds what Sanitize removes";
        // The report alone would not prove the edit; this looks at the drawing that was actually
        // left.
        EXPECT_EQ(outcome.svg.find(c.gone), std::string::npos) << outcome.svg;
        EXPECT_NE(outcome.svg.find(c.kept), std::string::npos) << outcome.svg;
        // Sanitizing has to be complete in one pass: what is left after a removal must not yield a
        // new finding.
        ExpectCleanAndReadable(outcome.svg);
    }
}

// Covers rewriting without removal. A root with an svg: prefix comes out with the default
// namespace and unprefixed names, a root with no namespace gains the SVG one, and a drawing that
// is already canonical comes back character for character, including the newline after its root
// tag.
TEST(SvgSanitizer, NamesAreWrittenCanonicallyAndCleanDrawingsStayAsTheyAre) {
    // Here out is the entire printed drawing, not a fragment as in HostileCase.
    struct Case {
        std::string svg;
        std::string out;
    } cases[] = {
        {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><svg:title>T"
         "</svg:title><svg:rect width=\"1\"/></svg:svg>",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><title>T</title><rect "
         "width=\"1\"/></svg>"},
        {"<svg viewBox=\"0 0 2 2\"><circle r=\"1\"/></svg>",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><circle r=\"1\"/></svg>"},
        {std::string(kOpenXlink) +
             "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/>"
             "</linearGradient></defs><use xlink:href=\"#g\" style=\"fill:url(#g)\"/></svg>",
         std::string(kOpenXlink) +
             "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/>"
             "</linearGradient></defs><use xlink:href=\"#g\" style=\"fill:url(#g)\"/></svg>"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = SanitizeText(c.svg);
        // Renaming a prefix or adding a namespace declaration is not a finding, so the report
        // stays empty even when the text changes.
        EXPECT_EQ(outcome.lines, "");
        EXPECT_EQ(outcome.svg, c.out);
        ExpectCleanAndReadable(outcome.svg);
    }
}

// Runs one source twice, first with default options and then with stripMetadata, so the
// differences come from that option alone.
TEST(SvgSanitizer, MetadataAndEditorNamespacesStayUnlessStripped) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:ink=\"http://www.inkscape.org/namespaces/inkscape\" "
        "xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<sodipodi:namedview ink:zoom=\"2\"/>\n"
        "<metadata><rdf:RDF><dc:title>Pump</dc:title></rdf:RDF></metadata>\n"
        "<g ink:label=\"Layer 1\"><rect/></g></svg>";
    Outcome kept = SanitizeText(svg);
    EXPECT_EQ(kept.lines, "");
    // The element stays, and its attribute moves from the source's ink prefix to inkscape, because
    // names are matched by namespace and not by prefix.
    EXPECT_NE(kept.svg.find("<sodipodi:namedview inkscape:zoom=\"2\"/>"), std::string::npos)
        << kept.svg;
    EXPECT_NE(kept.svg.find("<g inkscape:label=\"Layer 1\">"), std::string::npos) << kept.svg;
    // Inside <metadata> the RDF and Dublin Core elements pass through unchanged.
    EXPECT_NE(kept.svg.find("<rdf:RDF><dc:title>Pump</dc:title></rdf:RDF>"), std::string::npos);
    ExpectCleanAndReadable(kept.svg);

    SanitizeOptions strip;
    strip.stripMetadata = true;
    const Outcome stripped = SanitizeText(svg, strip);
    // The <g> itself is kept and loses only its editor attribute, reported with the source's
    // prefix ink.
    EXPECT_EQ(stripped.lines,
              "line 2: <sodipodi:namedview> removed\nline 3: <metadata> removed\nline 4: "
              "attribute ink:label of <g> removed\n");
    // The three newlines are the whitespace after the root tag, after the named view and after the
    // metadata; removing an element leaves the text around it. The namespace declarations that are
    // no longer needed are gone too.
    EXPECT_EQ(stripped.svg, "<svg xmlns=\"http://www.w3.org/2000/svg\">\n\n\n<g><rect/></g></svg>");
    // Passing strip makes the second inspection look for metadata as well; with default options
    // leftovers would go unnoticed.
    ExpectCleanAndReadable(stripped.svg, strip);

    // RDF outside <metadata> is foreign content, kept or not.
    const Outcome stray = SanitizeText(
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><r:RDF "
        "xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></svg>");
    EXPECT_EQ(stray.lines, "line 1: <r:RDF> removed (content of another namespace)\n");
}

// The root is judged by namespace and local name together: svg in a foreign namespace fails, as
// does html, and so does a prefixed svg bound to XHTML. A root named svg with no namespace at all
// is accepted, as the canonical names test shows.
TEST(SvgSanitizer, OnlyAnSvgRootIsSanitized) {
    for (const char* text :
         {"<svg xmlns=\"urn:example:not-svg\"><script/></svg>", "<html><script/></html>",
          "<x:svg xmlns:x=\"http://www.w3.org/1999/xhtml\"/>"}) {
        pugi::xml_document doc;
        // Asserted, since the checks below mean nothing without a parsed root. The default parse
        // flags are enough here: the texts hold no comments, instructions or whitespace between
        // tags that could be lost before the comparison.
        ASSERT_TRUE(doc.load_string(text));
        EXPECT_FALSE(symlib::svg::IsSvgRoot(doc.document_element())) << text;
        const auto report = Sanitize(doc.document_element());
        // Asserted because the next line reads the first element, which would be out of bounds on
        // an empty list.
        ASSERT_EQ(report.removed.size(), 1u) << text;
        EXPECT_EQ(report.removed[0].why, "not an svg drawing");
        // A refused root is reported but not emptied: <script/> is still inside. Only the report
        // tells a caller that the drawing was not sanitized.
        EXPECT_EQ(Print(doc.document_element()), std::string(text)) << "left as it is";
    }
}

// InspectText takes a whole symbol file as well as a bare drawing, which is how
// ExpectCleanAndReadable uses it.
TEST(SvgSanitizer, InspectTextFindsTheDrawingOfASymbolFile) {
    const std::string symbol =
        "<Symbol Name=\"P\" BehaviourKind=\"1\">\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<script>x()</script></svg></Symbol>";
    EXPECT_EQ(Lines(InspectText(symbol)), "line 3: <script> removed\n");
    // Text that does not parse gives a finding rather than an exception, and that finding has no
    // line number in front. The expected prefix is 42 characters long; the parser's own message
    // after it is cut off so the test does not depend on its wording.
    EXPECT_EQ(Lines(InspectText("<Symbol")).substr(0, 42),
              "the drawing removed (not well-formed XML: ");
}

}  // namespace
