/*
 * Finds faults in a symbol file's encoding, drawing and connection points and returns them as a
 * list instead of raising. EncodingProblems works on the raw text, while DrawingProblems needs the
 * SymbolDrawing that DrawingOf takes from the parsed document. DrawingProblems measures the shapes
 * first, then checks the viewBox, and uses it to judge the bounds and points only if it is valid.
 * Where the viewBox is absent or bad, the problem carries a suggested one computed from the
 * measured bounds.
 */
#include "host/tools/CheckDrawing.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "host/tools/DrawingBounds.h"
#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

// The encoding an XML declaration names, "" without one.
std::string DeclaredEncoding(std::string_view text) {
    // An XML declaration counts only at the very start of the text, so a UTF-8 byte-order mark in
    // front of it is skipped first.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.substr(0, 5) != "<?xml") return "";
    const size_t end = text.find("?>");
    const std::string_view declaration = text.substr(0, end);
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return "";
    const size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return "";
    // The value ends at the same kind of quote that opened it, since XML allows either. An
    // unclosed quote counts as no declared encoding.
    const size_t close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) return "";
    return std::string(declaration.substr(quote + 1, close - quote - 1));
}

// Changes ASCII letters only and so does not depend on the locale; encoding names need no more.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The four numbers of a viewBox, separated by blanks and/or commas.
bool ParseViewBox(const std::string& text, double box[4]) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t' ||
                                    text[at] == '\n' || text[at] == '\r'))
            ++at;
        // from_chars does not skip blanks, hence the loop before it. It stops at the first
        // character that is not part of the number, and the next round goes on from there.
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), box[i]);
        if (ec != std::errc()) return false;
        at = static_cast<size_t>(end - text.data());
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // Anything left after the fourth number makes the viewBox invalid: "0 0 10 20" passes, "0 0 10
    // 20 5" and "0 0 10 20px" do not.
    return at == text.size();
}

std::string Number(double value) {
    // std::to_string writes six decimals, so 12.5 comes as "12.500000" and is cut to "12.5", and 3
    // is cut to "3". Values below that precision are rounded away.
    std::string text = std::to_string(value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// A null box means there is no usable viewBox; the position check is then left out, while names
// and the number of points are still checked.
void ConnectionPointProblems(const SymbolDrawing& symbol, const double* box,
                             std::vector<SymbolProblem>& problems) {
    std::set<std::string> names;
    for (const SymbolFile::ConnectionPoint& point : symbol.connectionPoints) {
        // insert reports false for a name already in the set, so three points of one name give two
        // problems. Points without a name share the empty name and count as duplicates too.
        if (!names.insert(point.name).second)
            problems.push_back({"duplicate-point-name",
                                "two connection points are named \"" + point.name + "\"",
                                "a connector attached by that name meets the first one only"});
        // A point exactly on the edge counts as inside.
        if (box && (point.x < box[0] || point.y < box[1] || point.x > box[0] + box[2] ||
                    point.y > box[1] + box[3]))
            problems.push_back({"point-outside-viewbox",
                                "the connection point \"" + point.name + "\" at " +
                                    Number(point.x) + "," + Number(point.y) +
                                    " lies outside the viewBox",
                                "connectors attach to a place outside the symbol as drawn"});
    }
    // A connector without any point is joined where the user draws it (what
    // import-svg writes); one with a single point has no second end.
    if (symbol.behaviourKind == SymbolFile::KindConnector && symbol.connectionPoints.size() == 1)
        problems.push_back({"connector-without-two-points",
                            "a connector (BehaviourKind 3) with " +
                                std::to_string(symbol.connectionPoints.size()) +
                                " connection point" +
                                (symbol.connectionPoints.size() == 1 ? "" : "s"),
                            "the panel places it as a connector, which has no two ends to join"});
}

// A connection point's coordinate as the reader takes it (0 when missing).
double Coordinate(const char* text) {
    std::string_view value = text;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    double number = 0;
    // A text that does not start with a number leaves the 0 in place, and anything after the
    // number is ignored: "12mm" gives 12.
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
}

// The viewBox that frames the drawing's bounds and the half of its widest
// stroke that lies outside them; "" when the bounds have no width or height.
std::string ViewBoxOf(const DrawingExtent& extent) {
    const Box& b = extent.bounds;
    if (b.empty || b.Width() <= 0 || b.Height() <= 0) return "";
    // A stroke is centred on its path, so half its width lies outside the bounds on each side.
    // Bounds from 0,0 to 10,20 with a widest stroke of 2 give "-1 -1 12 22".
    const double pad = extent.widestStroke / 2;
    return Number(b.minX - pad) + " " + Number(b.minY - pad) + " " + Number(b.Width() + 2 * pad) +
           " " + Number(b.Height() + 2 * pad);
}

// Bounds that reach beyond the viewBox by more than kFarOutside of its size.
void FarOutside(const Box& bounds, const double* box, std::vector<SymbolProblem>& problems) {
    if (bounds.empty) return;
    // The larger overhang of the two sides, negative when the drawing stays within both. For the
    // viewBox "0 0 100 50" and bounds from x 10 to 130 it is max(-10, 30) = 30, compared with
    // kFarOutside times 100.
    const double beyondX = std::max(box[0] - bounds.minX, bounds.maxX - (box[0] + box[2]));
    const double beyondY = std::max(box[1] - bounds.minY, bounds.maxY - (box[1] + box[3]));
    if (beyondX <= kFarOutside * box[2] && beyondY <= kFarOutside * box[3]) return;
    problems.push_back({"drawing-outside-viewbox",
                        "the drawing spans " + Number(bounds.minX) + "," + Number(bounds.minY) +
                            " to " + Number(bounds.maxX) + "," + Number(bounds.maxY) +
                            ", far outside its viewBox " + Number(box[0]) + " " + Number(box[1]) +
                            " " + Number(box[2]) + " " + Number(box[3]),
                        "the symbol is shown and placed cut to the viewBox: what lies outside it "
                        "is not seen"});
}

}  // namespace

bool IsUtf8(std::string_view text) { return text::IsUtf8(text); }

std::vector<SymbolProblem> EncodingProblems(std::string_view text) {
    std::vector<SymbolProblem> problems;
    const std::string declared = DeclaredEncoding(text);
    const bool utf16 = text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF";
    // At most one encoding problem is reported. A foreign declaration is reported even if the
    // bytes happen to be valid UTF-8, and a UTF-16 mark takes precedence over what is declared.
    if (!declared.empty() && Lower(declared) != "utf-8" && !utf16)
        problems.push_back({"declared-encoding",
                            "the file declares the encoding \"" + declared + "\"",
                            "the host reads symbol files as UTF-8 and does not transcode them"});
    else if (utf16)
        problems.push_back(
            {"declared-encoding", "the file is UTF-16 (it begins with a byte-order mark)",
             "the host reads it, but every other tool expects UTF-8; write it as UTF-8"});
    else if (!IsUtf8(text))
        problems.push_back({"symbol-not-utf8", "the file's text is not UTF-8",
                            "names and texts in it show as broken characters"});
    return problems;
}

SymbolDrawing DrawingOf(const pugi::xml_document& symbolFile, int32_t behaviourKind) {
    SymbolDrawing drawing;
    drawing.behaviourKind = behaviourKind;
    const pugi::xml_node root = symbolFile.document_element();
    // This is a handle into symbolFile, not a copy, so the document must outlive the
    // SymbolDrawing. In an empty document the lookups give null nodes, and the result has no
    // drawing and no points.
    drawing.svg = root.child("svg");
    for (pugi::xml_node point : root.children("ConnectionPoint"))
        drawing.connectionPoints.push_back({point.attribute("Name").value(),
                                            Coordinate(point.attribute("X").value()),
                                            Coordinate(point.attribute("Y").value())});
    return drawing;
}

std::vector<SymbolProblem> DrawingProblems(const SymbolDrawing& symbol) {
    std::vector<SymbolProblem> problems;
    const pugi::xml_node svg = symbol.svg;
    // Without an svg element nothing is checked, the connection points included.
    if (!svg) return problems;
    bool draws = false;
    // The search stops at the first child element that is not one of these four descriptive kinds.
    // Only direct children are looked at, so a group counts as drawing even when it is empty.
    for (pugi::xml_node child = svg.first_child(); child && !draws; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const char* name = child.name();
        draws = std::strcmp(name, "title") && std::strcmp(name, "desc") &&
                std::strcmp(name, "metadata") && std::strcmp(name, "defs");
    }
    if (!draws)
        problems.push_back({"empty-drawing", "the drawing holds no shape",
                            "the list and the drawing show nothing for it"});
    double box[4] = {0, 0, 0, 0};
    // Measured before the viewBox is checked, because both viewBox problems below offer a
    // replacement made from it.
    const DrawingExtent extent = MeasureDrawing(svg);
    const bool hasBox = [&] {
        const pugi::xml_attribute viewBox = svg.attribute("viewBox");
        if (!viewBox) {
            problems.push_back({"no-viewbox", "the drawing has no viewBox",
                                "the drawing is scaled by its width and height, or not at all",
                                ViewBoxOf(extent)});
            return false;
        }
        // The numbers are parsed straight into box, which a failed parse can leave half filled;
        // hasBox keeps such values from being used further down.
        if (!ParseViewBox(viewBox.value(), box) || box[2] <= 0 || box[3] <= 0) {
            problems.push_back({"bad-viewbox",
                                std::string("the viewBox \"") + viewBox.value() +
                                    "\" is not four numbers with a width and a height above 0",
                                "the drawing is not shown", ViewBoxOf(extent)});
            return false;
        }
        return true;
    }();
    if (hasBox) FarOutside(extent.bounds, box, problems);
    ConnectionPointProblems(symbol, hasBox ? box : nullptr, problems);
    return problems;
}

}  // namespace symlib::tools
