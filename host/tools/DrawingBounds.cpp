/*
 * Measures a drawing by collecting the defining points of its shapes into one box. MeasureDrawing
 * walks the element tree with a stack, carrying the matrix that each element inherits from its
 * ancestors. ShapeBox finds a shape's box in its own units, sending path data through PathWalker,
 * and Matrix::AddBox maps the corners into the drawing's units. Path data, point lists, lengths
 * and transform arguments are read through NumberReader, whose cursor moves forward as values are
 * taken. Input that does not read shortens or drops the shape or subtree concerned, and the rest
 * is still measured.
 */
#include "host/tools/DrawingBounds.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace symlib::tools {
namespace {

// The set is spelled out so that it does not depend on the locale, as isspace would.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Numbers of SVG's attribute grammar, separated by blanks and at most one comma.
class NumberReader {
  public:
    // Only a view is kept, so the text must outlive the reader.
    explicit NumberReader(std::string_view text) : m_text(text) {}

    // One call passes blanks, one comma and more blanks; a further comma stays at the cursor.
    void SkipSeparators() {
        while (m_at < m_text.size() && IsBlank(m_text[m_at])) ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == ',') ++m_at;
        while (m_at < m_text.size() && IsBlank(m_text[m_at])) ++m_at;
    }
    // Moves the cursor past separators before testing, so trailing blanks count as the end and a
    // following Peek sees the next command or number.
    bool AtEnd() {
        SkipSeparators();
        return m_at >= m_text.size();
    }
    // The '\0' given at the end is neither a letter nor a digit, so callers can test the result
    // without a bounds check.
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void Skip() { ++m_at; }

    // Reads the longest number at the cursor and stops where it ends, so "10-5" gives 10 and then
    // -5, and "1.5.5" gives 1.5 and then .5. On failure only separators have been passed.
    bool Number(double& value) {
        SkipSeparators();
        const char* begin = m_text.data() + m_at;
        const char* end = m_text.data() + m_text.size();
        if (begin < end && *begin == '+') ++begin;  // from_chars takes no "+"
        auto [stop, ec] = std::from_chars(begin, end, value);
        // from_chars also accepts spellings such as "inf" and "nan"; these are refused because
        // they would spoil the box's minimum and maximum.
        if (ec != std::errc() || !std::isfinite(value)) return false;
        m_at = static_cast<size_t>(stop - m_text.data());
        return true;
    }
    // An arc's flag: one "0" or "1", which may stand right before the next number.
    bool Flag(bool& value) {
        // Takes a single character, not a number: in "0110 10" two flags read as 0 and 1, and the
        // numbers 10 and 10 follow.
        SkipSeparators();
        if (Peek() != '0' && Peek() != '1') return false;
        value = Peek() == '1';
        ++m_at;
        return true;
    }
    // On failure the earlier values may already be written, so callers must not use the array
    // unless this returns true.
    bool Numbers(double* values, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!Number(values[i])) return false;
        return true;
    }

  private:
    std::string_view m_text;
    size_t m_at = 0;
};

// Walks path data segment by segment, adding each segment's points to a box.
class PathWalker {
  public:
    explicit PathWalker(std::string_view data) : m_in(data) {}

    // The command stays in force until another letter appears, so "M 0 0 10 0 10 10" is a moveto
    // and two linetos. The loop ends because a successful segment consumes at least one number and
    // a failed one breaks out, keeping the points found so far.
    Box Run() {
        char command = 0;
        while (!m_in.AtEnd()) {
            const char c = m_in.Peek();
            if (std::isalpha(static_cast<unsigned char>(c))) {
                if (!command && c != 'M' && c != 'm') break;  // data begins with a moveto
                command = c;
                m_in.Skip();
                if (command == 'Z' || command == 'z') {
                    ClosePath();
                    continue;
                }
            } else if (!command || command == 'Z' || command == 'z') {
                break;  // numbers with no command before them: an error
            }
            if (!Segment(command)) break;
            // Pairs after a moveto are linetos.
            if (command == 'M') command = 'L';
            if (command == 'm') command = 'l';
        }
        return m_box;
    }

  private:
    void To(double x, double y) {
        m_x = x;
        m_y = y;
        m_box.Add(x, y);
    }
    // Remembers the control point that a following S or T may reflect. The first control point of
    // a C goes straight to the box instead, since it is not reflected.
    void Control(double x, double y) {
        m_controlX = x;
        m_controlY = y;
        m_box.Add(x, y);
    }
    // Adds no point, because the subpath's start is already in the box. Z does not pass through
    // Segment, so the last command is set here; otherwise a later S or T could reflect an old
    // control point.
    void ClosePath() {
        m_x = m_startX;
        m_y = m_startY;
        m_last = 'Z';
    }
    // The reflection of the previous segment's control point, or the current
    // point when the previous segment is not of the same kind.
    void Reflected(bool cubic, double& x, double& y) const {
        // With the current point at (10, 0) and the last control point at (8, 4), the reflection
        // is (12, -4).
        const bool follows =
            cubic ? (m_last == 'C' || m_last == 'S') : (m_last == 'Q' || m_last == 'T');
        x = follows ? 2 * m_x - m_controlX : m_x;
        y = follows ? 2 * m_y - m_controlY : m_y;
    }

    bool Segment(char command);
    bool Curve(char upper, double ox, double oy);

    NumberReader m_in;
    Box m_box;
    // All positions are absolute, even after relative commands. The control point has meaning only
    // while m_last names a curve of the matching kind.
    double m_x = 0, m_y = 0, m_startX = 0, m_startY = 0, m_controlX = 0, m_controlY = 0;
    char m_last = 0;  // the upper-case command of the previous segment
};

bool PathWalker::Segment(char command) {
    const bool relative = std::islower(static_cast<unsigned char>(command));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    // The origin is fixed before the segment moves the current point, so all pairs of a relative
    // curve count from the same place: from (10, 10), "c 0 5 5 10 10 10" ends at (20, 20).
    const double ox = relative ? m_x : 0, oy = relative ? m_y : 0;
    double v[2];
    switch (upper) {
        case 'M':
            if (!m_in.Numbers(v, 2)) return false;
            To(ox + v[0], oy + v[1]);
            // Taken after To, so a relative moveto also stores an absolute start.
            m_startX = m_x;
            m_startY = m_y;
            break;
        case 'L':
            if (!m_in.Numbers(v, 2)) return false;
            To(ox + v[0], oy + v[1]);
            break;
        case 'H':
            if (!m_in.Number(v[0])) return false;
            // Uses m_y rather than oy, which is 0 for an absolute command and would drop the line
            // to the top axis.
            To(ox + v[0], m_y);
            break;
        case 'V':
            if (!m_in.Number(v[0])) return false;
            To(m_x, oy + v[0]);
            break;
        default:
            if (!Curve(upper, ox, oy)) return false;
    }
    // Set only after Curve has run, because Reflected needs the command of the segment before this
    // one.
    m_last = upper;
    return true;
}

// Each case reads all its numbers before adding a point, so a curve cut short adds nothing to the
// box.
bool PathWalker::Curve(char upper, double ox, double oy) {
    double v[7];
    double rx, ry;
    switch (upper) {
        case 'C':
            if (!m_in.Numbers(v, 6)) return false;
            m_box.Add(ox + v[0], oy + v[1]);
            Control(ox + v[2], oy + v[3]);
            To(ox + v[4], oy + v[5]);
            return true;
        case 'S':
            if (!m_in.Numbers(v, 4)) return false;
            Reflected(true, rx, ry);
            m_box.Add(rx, ry);
            Control(ox + v[0], oy + v[1]);
            To(ox + v[2], oy + v[3]);
            return true;
        case 'Q':
            if (!m_in.Numbers(v, 4)) return false;
            Control(ox + v[0], oy + v[1]);
            To(ox + v[2], oy + v[3]);
            return true;
        case 'T':
            if (!m_in.Numbers(v, 2)) return false;
            Reflected(false, rx, ry);
            // The reflected point is stored as the new control point, so a chain of T segments
            // keeps reflecting from one to the next.
            Control(rx, ry);
            To(ox + v[0], oy + v[1]);
            return true;
        case 'A': {
            bool large, sweep;
            // The flags must be read on their own between the numbers. They bypass the array, so
            // v[3] and v[4] stay unset and the end point lands in v[5] and v[6].
            if (!m_in.Numbers(v, 3) || !m_in.Flag(large) || !m_in.Flag(sweep) ||
                !m_in.Numbers(v + 5, 2))
                return false;
            To(ox + v[5], oy + v[6]);
            return true;
        }
        default:
            return false;  // not a path command
    }
}

// ---- the drawing -----------------------------------------------------------

// An affine transform: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // A point goes through m first and then through this matrix, so the outer transform stands on
    // the left.
    Matrix Then(const Matrix& m) const {  // this applied after m
        return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
                b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
    }
    // Maps all four corners, since a turn can make any of them the outermost: a unit square turned
    // by 45 degrees spans about 1.41. An empty box is skipped, or its zeros would add the origin.
    void AddBox(const Box& box, Box& to) const {
        if (box.empty) return;
        for (double x : {box.minX, box.maxX})
            for (double y : {box.minY, box.maxY}) to.Add(a * x + c * y + e, b * x + d * y + f);
    }
};

constexpr double kPi = 3.14159265358979323846;

// One transform function's matrix from its name and arguments.
bool FunctionMatrix(std::string_view name, const std::vector<double>& v, Matrix& m) {
    const size_t n = v.size();
    const auto rad = [](double degrees) { return degrees * kPi / 180; };
    if (name == "matrix" && n == 6) {
        m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
        m = {1, 0, 0, 1, v[0], n == 2 ? v[1] : 0};
    } else if (name == "scale" && (n == 1 || n == 2)) {
        // A single factor scales both axes, whereas a single translate argument leaves y unmoved.
        m = {v[0], 0, 0, n == 2 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate" && (n == 1 || n == 3)) {
        const double cs = std::cos(rad(v[0])), sn = std::sin(rad(v[0]));
        const Matrix turn{cs, sn, -sn, cs, 0, 0};
        if (n == 1) {
            m = turn;
        } else {
            // Applied from right to left: move the centre to the origin, turn, move back. For
            // example, "rotate(180 5 5)" takes (0, 0) to (10, 10).
            m = Matrix{1, 0, 0, 1, v[1], v[2]}.Then(turn).Then(Matrix{1, 0, 0, 1, -v[1], -v[2]});
        }
    } else if (name == "skewX" && n == 1) {
        m = {1, 0, std::tan(rad(v[0])), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
        m = {1, std::tan(rad(v[0])), 0, 1, 0, 0};
    } else {
        return false;
    }
    return true;
}

// The matrix of a transform attribute; false when it does not read.
bool ParseTransform(std::string_view text, Matrix& out) {
    // Collected locally and copied out only on success, so a failure leaves the caller's matrix
    // untouched. Blank text gives the identity and counts as read.
    Matrix total;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && (IsBlank(text[at]) || text[at] == ',')) ++at;
        if (at >= text.size()) break;
        const size_t open = text.find('(', at), close = text.find(')', at);
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            return false;
        std::string_view name = text.substr(at, open - at);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
        std::vector<double> args;
        NumberReader numbers(text.substr(open + 1, close - open - 1));
        for (double v; !numbers.AtEnd();) {
            if (!numbers.Number(v)) return false;
            args.push_back(v);
        }
        Matrix m;
        if (!FunctionMatrix(name, args, m)) return false;
        // The leftmost function is the outermost: "translate(10) scale(2)" takes x = 3 to 6 and
        // then to 16.
        total = total.Then(m);
        at = close + 1;
    }
    out = total;
    return true;
}

// A length that is a plain number or in px; none otherwise.
std::optional<double> Length(pugi::xml_node element, const char* name, double missing = 0) {
    const pugi::xml_attribute attribute = element.attribute(name);
    // An absent attribute gives the default, while one that is present but unreadable gives none;
    // callers rely on the difference.
    if (!attribute) return missing;
    std::string_view text = attribute.value();
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.size() > 2 && text.substr(text.size() - 2) == "px") text.remove_suffix(2);
    NumberReader reader(text);
    double value = 0;
    // The whole text must be consumed, so "10px" gives 10 but "10mm" and "50%" give none.
    if (!reader.Number(value) || !reader.AtEnd()) return std::nullopt;
    return value;
}

// Drops a namespace prefix, so "svg:rect" is matched as "rect". The view points into the given
// name and copies nothing.
std::string_view LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Elements whose content is drawn only where something refers to it, or
// never: nothing below them adds to the bounds.
bool IsDefinition(std::string_view name) {
    static const std::array<std::string_view, 16> kNames = {
        "defs",   "symbol",         "clipPath",       "mask",  "marker", "pattern",
        "filter", "linearGradient", "radialGradient", "title", "desc",   "metadata",
        "style",  "script",         "foreignObject",  "svg"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The box of one shape in its own units; empty for what is no shape.
Box ShapeBox(pugi::xml_node element, std::string_view name) {
    Box box;
    auto add = [&](std::optional<double> x, std::optional<double> y) {
        if (x && y) box.Add(*x, *y);
    };
    if (name == "path") return PathDataBounds(element.attribute("d").value());
    if (name == "rect" || name == "image") {
        auto x = Length(element, "x"), y = Length(element, "y");
        auto w = Length(element, "width"), h = Length(element, "height");
        // A width or height of zero or less draws nothing, and neither does an absent one, which
        // reads as 0.
        if (x && y && w && h && *w > 0 && *h > 0) {
            box.Add(*x, *y);
            box.Add(*x + *w, *y + *h);
        }
    } else if (name == "circle" || name == "ellipse") {
        auto cx = Length(element, "cx"), cy = Length(element, "cy");
        auto rx = Length(element, name == "circle" ? "r" : "rx");
        auto ry = Length(element, name == "circle" ? "r" : "ry");
        if (cx && cy && rx && ry && *rx > 0 && *ry > 0) {
            box.Add(*cx - *rx, *cy - *ry);
            box.Add(*cx + *rx, *cy + *ry);
        }
    } else if (name == "line") {
        add(Length(element, "x1"), Length(element, "y1"));
        add(Length(element, "x2"), Length(element, "y2"));
    } else if (name == "polyline" || name == "polygon") {
        NumberReader points(element.attribute("points").value());
        // A last x without its y is dropped: "0,0 10,0 10" adds two points.
        for (double x, y; points.Number(x) && points.Number(y);) box.Add(x, y);
    }
    return box;
}

// The width is compared as written, without the element's transform. As the extent starts at 1, a
// stroke of 0.5 leaves it at 1.
void WidenStroke(pugi::xml_node element, DrawingExtent& extent) {
    if (!element.attribute("stroke-width")) return;
    if (auto width = Length(element, "stroke-width"))
        extent.widestStroke = std::max(extent.widestStroke, *width);
}

}  // namespace

// The first point sets both corners; merging it with the default zeros would stretch a box at (5,
// 5) back to the origin.
void Box::Add(double x, double y) {
    if (empty) {
        minX = maxX = x;
        minY = maxY = y;
        empty = false;
        return;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

// Two opposite corners are enough for an axis-aligned box. An empty one has to be skipped, because
// its zeros are not a point.
void Box::Add(const Box& other) {
    if (other.empty) return;
    Add(other.minX, other.minY);
    Add(other.maxX, other.maxY);
}

Box PathDataBounds(std::string_view data) { return PathWalker(data).Run(); }

DrawingExtent MeasureDrawing(pugi::xml_node svg) {
    DrawingExtent extent;
    // Depth first without recursion: a drawing may nest groups to any depth.
    struct Pending {
        pugi::xml_node node;
        Matrix matrix;
    };
    std::vector<Pending> stack;
    for (pugi::xml_node child = svg.last_child(); child; child = child.previous_sibling())
        stack.push_back({child, Matrix{}});
    WidenStroke(svg, extent);
    while (!stack.empty()) {
        // Copied before the pop, which destroys the stack's own element.
        Pending current = stack.back();
        stack.pop_back();
        if (current.node.type() != pugi::node_element) continue;
        const std::string_view name = LocalName(current.node.name());
        // Skipping here happens before the children are pushed, so the whole subtree adds neither
        // points nor stroke widths.
        if (IsDefinition(name) ||
            std::string_view(current.node.attribute("display").value()) == "none")
            continue;
        Matrix matrix = current.matrix;
        if (pugi::xml_attribute transform = current.node.attribute("transform")) {
            Matrix own;
            // The subtree is dropped with its element, since its children could not be placed
            // without this matrix.
            if (!ParseTransform(transform.value(), own)) continue;
            matrix = matrix.Then(own);
        }
        WidenStroke(current.node, extent);
        // A group is no shape and yields an empty box, which AddBox ignores; its children still
        // follow with the combined matrix.
        matrix.AddBox(ShapeBox(current.node, name), extent.bounds);
        for (pugi::xml_node child = current.node.last_child(); child;
             child = child.previous_sibling())
            stack.push_back({child, matrix});
    }
    return extent;
}

}  // namespace symlib::tools
