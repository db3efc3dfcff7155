/*
 * Checks an SVG tree against fixed lists of elements, attributes and CSS properties, and either
 * just reports what falls outside them or removes it as well. Walker does both: it goes through
 * the tree in document order with a Scope of the namespace declarations in force, asks Allowed
 * about the elements it meets and hands kept ones to KeepElement for their attributes and CSS.
 * When removing, it also strips the source's namespace declarations and writes fixed prefixes, so
 * the root gets its new declarations last. Findings carry lines that Lines works out from
 * pugixml's offsets.
 */
#include "host/workspace/SvgSanitizer.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

namespace symlib::svg {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// What a namespace is to a drawing.
enum class Space { None, Svg, Xlink, Xml, Metadata, Editor, Other, Unbound };

// Entries are told apart by address: Resolved and Walker's m_used hold pointers into kKnown, so an
// entry is to be passed by pointer or reference and not copied.
struct KnownNamespace {
    std::string_view uri;
    std::string_view prefix;  // the canonical prefix
    Space space;
};

// The svg entry must stay first, because ResolveName takes kKnown[0] for drawings without a
// namespace. The order here is also the order of the declarations DeclareCanonical writes on the
// root. Prefixes must differ from one another, or two namespaces would end up under one name; svg
// has none because it becomes the default namespace.
constexpr KnownNamespace kKnown[] = {
    {kSvgNamespace, "", Space::Svg},
    {kXlinkNamespace, "xlink", Space::Xlink},
    {kXmlNamespace, "xml", Space::Xml},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf", Space::Metadata},
    {"http://purl.org/dc/elements/1.1/", "dc", Space::Metadata},
    {"http://purl.org/dc/terms/", "dcterms", Space::Metadata},
    {"http://creativecommons.org/ns#", "cc", Space::Metadata},
    {"http://web.resource.org/cc/", "ccweb", Space::Metadata},
    {"http://www.inkscape.org/namespaces/inkscape", "inkscape", Space::Editor},
    {"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd", "sodipodi", Space::Editor},
    {"http://www.bohemiancoding.com/sketch/ns", "sketch", Space::Editor},
};

// Compares the whole URI byte for byte, so a missing slash or another case makes a namespace
// unknown, and ResolveName then calls it Other.
const KnownNamespace* Known(std::string_view uri) {
    for (const KnownNamespace& k : kKnown)
        if (k.uri == uri) return &k;
    return nullptr;
}

using NameSet = std::unordered_set<std::string_view>;

// The SVG elements of a static drawing.
constexpr std::string_view kAllowedElements[] = {"svg",
                                                 "g",
                                                 "defs",
                                                 "symbol",
                                                 "use",
                                                 "a",
                                                 "switch",
                                                 "title",
                                                 "desc",
                                                 "style",
                                                 "path",
                                                 "rect",
                                                 "circle",
                                                 "ellipse",
                                                 "line",
                                                 "polyline",
                                                 "polygon",
                                                 "image",
                                                 "text",
                                                 "tspan",
                                                 "textPath",
                                                 "linearGradient",
                                                 "radialGradient",
                                                 "stop",
                                                 "pattern",
                                                 "marker",
                                                 "clipPath",
                                                 "mask",
                                                 "filter",
                                                 "feBlend",
                                                 "feColorMatrix",
                                                 "feComponentTransfer",
                                                 "feComposite",
                                                 "feConvolveMatrix",
                                                 "feDiffuseLighting",
                                                 "feDisplacementMap",
                                                 "feDistantLight",
                                                 "feDropShadow",
                                                 "feFlood",
                                                 "feFuncA",
                                                 "feFuncB",
                                                 "feFuncG",
                                                 "feFuncR",
                                                 "feGaussianBlur",
                                                 "feMerge",
                                                 "feMergeNode",
                                                 "feMorphology",
                                                 "feOffset",
                                                 "fePointLight",
                                                 "feSpecularLighting",
                                                 "feSpotLight",
                                                 "feTile",
                                                 "feTurbulence"};
// Built once, on first use, from views of string literals, which stay valid for the whole run.
// Lookups go by exact case, as XML names do: "linearGradient" is found, "lineargradient" is not.
const NameSet& AllowedElements() {
    static const NameSet names(std::begin(kAllowedElements), std::end(kAllowedElements));
    return names;
}

// The elements that change a drawing after it is loaded.
constexpr std::string_view kAnimationElements[] = {
    "animate", "set", "animatemotion", "animatetransform", "animatecolor", "discard", "mpath"};
// The table is in lower case because Allowed looks up a lower-case copy of the name:
// "animateTransform" is found as "animatetransform". An entry with a capital letter would never
// match.
const NameSet& AnimationElements() {
    static const NameSet names(std::begin(kAnimationElements), std::end(kAnimationElements));
    return names;
}

// The presentation attributes, which are also the CSS properties kept.
constexpr std::string_view kPresentationNames[] = {"alignment-baseline",
                                                   "baseline-shift",
                                                   "clip",
                                                   "clip-path",
                                                   "clip-rule",
                                                   "color",
                                                   "color-interpolation",
                                                   "color-interpolation-filters",
                                                   "color-rendering",
                                                   "direction",
                                                   "display",
                                                   "dominant-baseline",
                                                   "enable-background",
                                                   "fill",
                                                   "fill-opacity",
                                                   "fill-rule",
                                                   "filter",
                                                   "flood-color",
                                                   "flood-opacity",
                                                   "font",
                                                   "font-family",
                                                   "font-size",
                                                   "font-size-adjust",
                                                   "font-stretch",
                                                   "font-style",
                                                   "font-variant",
                                                   "font-weight",
                                                   "glyph-orientation-horizontal",
                                                   "glyph-orientation-vertical",
                                                   "image-rendering",
                                                   "isolation",
                                                   "kerning",
                                                   "letter-spacing",
                                                   "lighting-color",
                                                   "marker",
                                                   "marker-end",
                                                   "marker-mid",
                                                   "marker-start",
                                                   "mask",
                                                   "mix-blend-mode",
                                                   "opacity",
                                                   "overflow",
                                                   "paint-order",
                                                   "shape-rendering",
                                                   "stop-color",
                                                   "stop-opacity",
                                                   "stroke",
                                                   "stroke-dasharray",
                                                   "stroke-dashoffset",
                                                   "stroke-linecap",
                                                   "stroke-linejoin",
                                                   "stroke-miterlimit",
                                                   "stroke-opacity",
                                                   "stroke-width",
                                                   "text-anchor",
                                                   "text-decoration",
                                                   "text-rendering",
                                                   "transform",
                                                   "transform-origin",
                                                   "unicode-bidi",
                                                   "vector-effect",
                                                   "visibility",
                                                   "white-space",
                                                   "word-spacing",
                                                   "writing-mode",
                                                   "line-height"};
// Serves two lookups: DrawingAttribute passes an attribute's name as written, CleanDeclarations a
// property name already in lower case. Entries must be in lower case for the second to find them,
// and a new entry is admitted in both places.
const NameSet& PresentationNames() {
    static const NameSet names(std::begin(kPresentationNames), std::end(kPresentationNames));
    return names;
}

// The other attributes (in no namespace) of the allowed elements.
constexpr std::string_view kGeometryNames[] = {"id",
                                               "class",
                                               "style",
                                               "lang",
                                               "x",
                                               "y",
                                               "width",
                                               "height",
                                               "rx",
                                               "ry",
                                               "cx",
                                               "cy",
                                               "r",
                                               "fx",
                                               "fy",
                                               "fr",
                                               "x1",
                                               "y1",
                                               "x2",
                                               "y2",
                                               "d",
                                               "points",
                                               "pathLength",
                                               "viewBox",
                                               "preserveAspectRatio",
                                               "version",
                                               "baseProfile",
                                               "dx",
                                               "dy",
                                               "rotate",
                                               "textLength",
                                               "lengthAdjust",
                                               "startOffset",
                                               "method",
                                               "spacing",
                                               "side",
                                               "href",
                                               "gradientUnits",
                                               "gradientTransform",
                                               "spreadMethod",
                                               "offset",
                                               "patternUnits",
                                               "patternContentUnits",
                                               "patternTransform",
                                               "markerUnits",
                                               "markerWidth",
                                               "markerHeight",
                                               "refX",
                                               "refY",
                                               "orient",
                                               "clipPathUnits",
                                               "maskUnits",
                                               "maskContentUnits",
                                               "filterUnits",
                                               "primitiveUnits",
                                               "in",
                                               "in2",
                                               "result",
                                               "stdDeviation",
                                               "mode",
                                               "type",
                                               "values",
                                               "operator",
                                               "k1",
                                               "k2",
                                               "k3",
                                               "k4",
                                               "scale",
                                               "xChannelSelector",
                                               "yChannelSelector",
                                               "baseFrequency",
                                               "numOctaves",
                                               "seed",
                                               "stitchTiles",
                                               "tableValues",
                                               "slope",
                                               "intercept",
                                               "amplitude",
                                               "exponent",
                                               "kernelMatrix",
                                               "order",
                                               "divisor",
                                               "bias",
                                               "targetX",
                                               "targetY",
                                               "edgeMode",
                                               "kernelUnitLength",
                                               "preserveAlpha",
                                               "surfaceScale",
                                               "specularConstant",
                                               "specularExponent",
                                               "diffuseConstant",
                                               "azimuth",
                                               "elevation",
                                               "pointsAtX",
                                               "pointsAtY",
                                               "pointsAtZ",
                                               "limitingConeAngle",
                                               "radius",
                                               "media",
                                               "requiredFeatures",
                                               "requiredExtensions",
                                               "systemLanguage"};
// A name added here passes on any drawing element, since DrawingAttribute does not ask which
// element carries it. Its value still goes through OnlyLocalReferences, apart from href and style,
// which have checks of their own.
const NameSet& GeometryNames() {
    static const NameSet names(std::begin(kGeometryNames), std::end(kGeometryNames));
    return names;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences stay as they
// are and the length does not change.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::string_view kBlanks = " \t\r\n\f";

// The result is a view into s and lives no longer than the text behind it. Blanks alone give an
// empty view; " a b " has its first other character at 1 and its last at 3, which gives 3 bytes
// from 1.
std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A part of the source for a report line: at most 60 bytes, control
// characters shown as "?".
std::string Snippet(std::string_view text) {
    std::string out(text.substr(0, 60));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // Text of 60 bytes is shown whole; 61 bytes become the first 60 and "...".
    if (text.size() > 60) out += "...";
    return out;
}

// Whether every url( in a value (CSS or attribute) names a local #id, and
// it calls none of the functions that fetch an image.
bool OnlyLocalReferences(std::string_view value) {
    // CSS function names ignore case, so the search runs over a lower-case copy and "URL(" counts
    // like "url(".
    const std::string lower = Lower(value);
    // These can bring in an image without any url(, so one of them refuses the value whatever its
    // argument is. The search is for plain substrings, so a longer function name with the same
    // ending is refused too.
    for (std::string_view fetching : {"image(", "image-set(", "cross-fade(", "element(", "src("})
        if (lower.find(fetching) != std::string::npos) return false;
    for (size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 1)) {
        // Blanks and one opening quote may stand before the reference: in url( "#g" ) the search
        // starts at 4, finds the quote at 5 and the # at 6. When nothing follows the parenthesis p
        // is npos, which must be tested before lower[p] is read.
        size_t p = lower.find_first_not_of(kBlanks, at + 4);
        if (p != std::string::npos && (lower[p] == '"' || lower[p] == '\''))
            p = lower.find_first_not_of(kBlanks, p + 1);
        if (p == std::string::npos || lower[p] != '#') return false;
    }
    return true;
}

// Blanks around a URL are dropped when it is resolved, so they are trimmed before the first
// character is judged. An empty value is not local; "#" alone is.
bool IsLocalReference(std::string_view value) {
    value = Trim(value);
    return !value.empty() && value[0] == '#';
}

// The namespace declarations in scope, innermost last.
class Scope {
  public:
    // Take the mark before an element's Declare and give it to PopTo when its content is done:
    // that drops the element's own declarations together with those of everything below it.
    size_t Mark() const { return m_bindings.size(); }
    void PopTo(size_t mark) { m_bindings.resize(mark); }

    // Adds the declarations of one element.
    void Declare(pugi::xml_node element) {
        for (pugi::xml_attribute a : element.attributes()) {
            const std::string_view name = a.name();
            if (name == "xmlns")
                m_bindings.push_back({"", a.value()});
            else if (name.substr(0, 6) == "xmlns:")
                m_bindings.push_back({std::string(name.substr(6)), a.value()});
        }
    }

    // The declarations of element's ancestors, outermost first.
    void DeclareAncestors(pugi::xml_node element) {
        // Going up the parents meets the innermost first, so they are gathered and then declared
        // in reverse; the other way round an outer declaration would hide an inner one. The
        // document node is no element and ends the climb.
        std::vector<pugi::xml_node> chain;
        for (pugi::xml_node p = element.parent(); p && p.type() == pugi::node_element;
             p = p.parent())
            chain.push_back(p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) Declare(*it);
    }

    // The URI a prefix is bound to; false when it is bound to none.
    bool Resolve(std::string_view prefix, std::string& uri) const {
        // The XML standard binds this prefix without a declaration and lets none bind it to
        // another URI, so the bindings are not searched.
        if (prefix == "xml") {
            uri = kXmlNamespace;
            return true;
        }
        // Searched from the back, so that an inner declaration hides an outer one of the same
        // prefix.
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
            if (it->first == prefix) {
                uri = it->second;
                // An empty URI takes a declaration back. For the default namespace (xmlns="") that
                // is a proper answer, no namespace; a prefix is left bound to nothing, hence
                // false.
                return !uri.empty() || prefix.empty();
            }
        }
        uri.clear();
        // Nothing was declared: an unprefixed name is then in no namespace, while a prefixed one
        // cannot be resolved.
        return prefix.empty();
    }

  private:
    // Pairs of prefix and URI, the default namespace under the empty prefix. They are copies and
    // not views, because when applying, CleanAttributes removes the xmlns attributes while names
    // further down still have to be resolved through them.
    std::vector<std::pair<std::string, std::string>> m_bindings;
};

// A name split at its first colon.
struct QName {
    std::string_view prefix;
    std::string_view local;
};

// Without a colon the whole name is local. "a:b:c" gives "a" and "b:c". ":name" gives an empty
// prefix like a plain name does, so callers compare the length of local with that of the whole
// name to tell the two apart.
QName Split(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {{}, name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// The namespace of a name; an element without prefix takes the default
// namespace, an attribute none.
struct Resolved {
    Space space = Space::None;
    // Null for None, Unbound and Other; for the rest it is the entry with the canonical prefix.
    const KnownNamespace* known = nullptr;
    std::string_view local;
};

Resolved ResolveName(const Scope& scope, std::string_view name, bool element,
                     bool noNamespaceIsSvg) {
    const QName q = Split(name);
    Resolved r;
    r.local = q.local;
    if (q.prefix.empty() && q.local.size() != name.size()) {  // ":name"
        r.space = Space::Unbound;
        return r;
    }
    std::string uri;
    // Per the namespace standard the default namespace does not reach attributes, so an unprefixed
    // one is None even where xmlns is set.
    if (!element && q.prefix.empty()) {
        r.space = Space::None;
        return r;
    }
    if (!scope.Resolve(q.prefix, uri)) {
        r.space = Space::Unbound;
        return r;
    }
    if (uri.empty()) {
        // In a drawing whose root is in no namespace, its unprefixed elements count as SVG and get
        // the svg entry. In a drawing that does use the SVG namespace, an element under xmlns=""
        // stays None, and Allowed refuses it as foreign.
        r.space = noNamespaceIsSvg ? Space::Svg : Space::None;
        if (noNamespaceIsSvg) r.known = &kKnown[0];
        return r;
    }
    r.known = Known(uri);
    r.space = r.known ? r.known->space : Space::Other;
    return r;
}

// Where in the drawing an element is: the drawing itself, inside
// <metadata>, inside an editor's element.
enum class Zone { Drawing, Metadata, Editor };

// The line of a byte offset in a text, found from the line starts made once.
class Lines {
  public:
    // Holds a view only, so the text must outlive this object. The line starts are made at the
    // first lookup that needs them.
    explicit Lines(std::string_view text) : m_text(text) {}
    size_t At(ptrdiff_t offset) {
        // 0 stands for an unknown line: there is no source text, or the node has no offset.
        if (m_text.empty() || offset < 0) return 0;
        if (m_starts.empty()) {
            m_starts.push_back(0);
            for (size_t i = 0; i < m_text.size(); ++i)
                if (m_text[i] == '\n') m_starts.push_back(i + 1);
        }
        const size_t at = std::min(static_cast<size_t>(offset), m_text.size());
        return static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), at) -
                                   m_starts.begin());
    }

  private:
    std::string_view m_text;
    std::vector<size_t> m_starts;
};

// What a CSS text keeps, and the findings of what it drops.
struct CssResult {
    std::string kept;
    // Set as soon as anything is dropped. While it is false, callers leave the source as written,
    // with its own spelling and comments.
    bool changed = false;
};

// CSS text with its comments (and the HTML comment marks) blanked out; the
// line breaks stay, so that lines are still counted right.
std::string WithoutComments(std::string_view css) {
    std::string out(css);
    for (size_t at = out.find("/*"); at != std::string::npos; at = out.find("/*", at)) {
        size_t end = out.find("*/", at + 2);
        // A comment that is never closed reaches to the end of the text, as it does in CSS.
        end = end == std::string::npos ? out.size() : end + 2;
        for (size_t i = at; i < end; ++i)
            if (out[i] != '\n') out[i] = ' ';
        at = end;
    }
    for (std::string_view mark : {"<!--", "-->"})
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at))
            out.replace(at, mark.size(), std::string(mark.size(), ' '));
    return out;
}

// The end of a CSS part that starts at "from": the first of stops at depth
// 0 outside quotes, or the end; braces and parentheses nest.
size_t CssScan(std::string_view css, size_t from, std::string_view stops) {
    // One count for both braces and parentheses, without telling them apart; the kinds of bracket
    // are compared in Balanced.
    int depth = 0;
    char quote = 0;
    for (size_t i = from; i < css.size(); ++i) {
        const char c = css[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (depth == 0 && stops.find(c) != std::string_view::npos) {
            // Stops are tested before nesting, so that "{" can serve as a stop too. In
            // "fill:url(a;b);x" the semicolon at 10 lies at depth 1 and is passed over; the one at
            // 13 is returned.
            return i;
        } else if (c == '{' || c == '(') {
            ++depth;
        } else if ((c == '}' || c == ')') && depth > 0) {
            --depth;
        }
    }
    // No stop was found, perhaps because a quote stayed open. Callers go on at one past the
    // result, and from there their loops find nothing more.
    return css.size();
}

// Whether the quotes, parentheses and brackets of a CSS part are closed,
// each by its own kind: "url(#a]" is not, although it counts as many closing
// marks as opening ones, and would end a rule elsewhere once written out.
bool Balanced(std::string_view css) {
    // A stack of the marks still open, kept as characters. "[(])" fails at the "]", because the
    // mark opened last is "(". Braces are not looked at here, since both callers refuse them by
    // themselves.
    std::string open;
    char quote = 0;
    for (char c : css) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            open += c;
        } else if (c == ')' || c == ']') {
            if (open.empty() || open.back() != (c == ')' ? '(' : '[')) return false;
            open.pop_back();
        }
    }
    // A quote or bracket still open would swallow whatever is written after this part.
    return quote == 0 && open.empty();
}

// The walk that finds (and, applying, removes) what is outside the
// allowlist, and in applying writes the kept names canonically.
class Walker {
  public:
    // Keeps a reference to options and a view of text, so both must outlive the Walker. The text
    // has to be the one the tree was parsed from, since the nodes' offsets are positions in it;
    // with an empty text the findings have no lines.
    Walker(const SanitizeOptions& options, bool apply, std::string_view text)
        : m_options(options), m_apply(apply), m_lines(text) {}

    // Good for one call: the findings are moved out to the caller, and the scope and m_used keep
    // what this run put into them.
    std::vector<Finding> Run(pugi::xml_node root) {
        // The drawing may be embedded in a larger document and use prefixes bound above it. The
        // ancestors are only read, even when applying.
        m_scope.DeclareAncestors(root);
        // The root's declarations are added just to answer whether it is in a namespace, and are
        // taken back below, because Walk declares them itself.
        const size_t outer = m_scope.Mark();
        m_scope.Declare(root);
        std::string uri;
        const QName q = Split(root.name());
        const bool rootNoNamespace = q.prefix.empty() && m_scope.Resolve("", uri) && uri.empty();
        m_noNamespaceIsSvg = rootNoNamespace;
        m_scope.PopTo(outer);
        // Asked before Walk, which takes away the declarations this test reads when applying. A
        // root that fails gets this one finding and stays as it is.
        if (!IsSvgRoot(root)) {
            Add(Reason::NotAllowed, "<" + std::string(root.name()) + ">", "not an svg drawing",
                root);
            return std::move(m_found);
        }
        Walk(root);
        // Must follow the walk: m_used is complete only then, and declarations written earlier
        // would be removed again by CleanAttributes.
        if (m_apply) DeclareCanonical(root);
        return std::move(m_found);
    }

  private:
    struct Frame {
        pugi::xml_node node;
        Zone zone;
        // The number of bindings before this node's own declarations, to return to when the node
        // is done.
        size_t mark;
    };

    // Goes depth first with a stack of its own, so deep nesting takes heap memory and not the call
    // stack. The stack holds the elements whose content is being walked; child is the node to look
    // at next, null once a level has no more siblings.
    void Walk(pugi::xml_node root) {
        std::vector<Frame> stack;
        stack.push_back({root, Zone::Drawing, m_scope.Mark()});
        // The root's name may depend on its own declarations, so they come before ResolveName, and
        // before KeepElement, which strips them when applying.
        m_scope.Declare(root);
        KeepElement(root, Zone::Drawing,
                    ResolveName(m_scope, root.name(), true, m_noNamespaceIsSvg));
        pugi::xml_node child = root.first_child();
        while (!stack.empty()) {
            // A level is finished: its declarations go out of scope and the walk goes on after the
            // element just left. For the root there is no parent frame, so its own siblings are
            // never visited.
            if (!child) {
                const Frame done = stack.back();
                stack.pop_back();
                m_scope.PopTo(done.mark);
                if (!stack.empty()) child = done.node.next_sibling();
                continue;
            }
            // Taken now, because the child may be removed below and could not be asked for its
            // sibling afterwards.
            const pugi::xml_node next = child.next_sibling();
            pugi::xml_node parent = stack.back().node;
            const Zone zone = stack.back().zone;
            if (child.type() == pugi::node_pi) {
                // The node's offset is that of the name after "<?", so two bytes back give its
                // start.
                Add(Reason::ProcessingInstruction,
                    "processing instruction <?" + std::string(child.name()) + "?>", "", child, -2);
                if (m_apply) parent.remove_child(child);
            } else if (child.type() == pugi::node_element) {
                // An element's declarations apply to its own name, so they are added before it is
                // resolved. A way out that pushes no frame has to pop back to this mark, or the
                // declarations would reach the following siblings.
                const size_t mark = m_scope.Mark();
                m_scope.Declare(child);
                Zone inner = zone;
                const Resolved name = ResolveName(m_scope, child.name(), true, m_noNamespaceIsSvg);
                // A refused element goes with all its content. Nothing below it is looked at, so
                // one finding stands for the whole subtree, also when only inspecting.
                if (!Allowed(child, name, zone, inner)) {
                    if (m_apply) parent.remove_child(child);
                    m_scope.PopTo(mark);
                } else if (KeepElement(child, inner, name)) {
                    stack.push_back({child, inner, mark});
                    child = child.first_child();
                    continue;
                } else {
                    m_scope.PopTo(mark);
                }
            }
            // Text and comments come straight here and stay as they are.
            child = next;
        }
    }

    // Whether an element is kept where it is, and the zone of its content;
    // a finding when it is not.
    bool Allowed(pugi::xml_node element, const Resolved& name, Zone zone, Zone& inner) {
        const std::string what = "<" + std::string(element.name()) + ">";
        // For the names refused outright, so that <SCRIPT> is caught like <script>. The list of
        // allowed elements is asked with the name as written.
        const std::string lower = Lower(name.local);
        // Stands before the questions of namespace and zone, so that an element of this name is
        // refused under any prefix, and inside metadata or an editor's element too.
        if (lower == "script") return Add(Reason::Script, what, "", element);
        // Asked for the SVG namespace only, since names such as "set" can mean something else in
        // another vocabulary.
        if (name.space == Space::Svg && AnimationElements().count(lower))
            return Add(Reason::Animation, what, "", element);
        if (lower == "foreignobject")
            return Add(Reason::ForeignContent, what, "content that is not SVG", element);
        if (name.space == Space::Unbound)
            return Add(Reason::ForeignContent, what, "a prefix bound to no namespace", element);
        if (zone == Zone::Drawing && name.space == Space::Svg) {
            if (name.local == "metadata") {
                if (m_options.stripMetadata) return Add(Reason::Metadata, what, "", element);
                // From here down the rules change: content needs a metadata namespace, and an SVG
                // element such as <path> is refused.
                inner = Zone::Metadata;
                return true;
            }
            if (AllowedElements().count(name.local)) return true;
            return Add(Reason::NotAllowed, what, "not an element of a static drawing", element);
        }
        // Editor elements are kept in the drawing and inside one another, but within <metadata>
        // they reach the last line and are refused. An SVG element inside one is refused as well,
        // because the branch above is for the Drawing zone alone.
        if (name.space == Space::Editor && zone != Zone::Metadata) {
            if (m_options.stripMetadata) return Add(Reason::Metadata, what, "", element);
            inner = Zone::Editor;
            return true;
        }
        // An rdf or dc element is kept inside <metadata>; placed directly in the drawing it counts
        // as foreign.
        if (name.space == Space::Metadata && zone == Zone::Metadata) return true;
        return Add(Reason::ForeignContent, what, "content of another namespace", element);
    }

    // Cleans a kept element's attributes (and a style sheet's text); whether
    // its children are to be walked.
    bool KeepElement(pugi::xml_node element, Zone zone, const Resolved& name) {
        // Done before the renaming, so that findings about attributes quote the element's name as
        // the source has it. The zone is that of the element's content, so the attributes of
        // <metadata> itself already follow the metadata rules.
        CleanAttributes(element, zone);
        if (m_apply) {
            // SVG elements lose their prefix, since the root will declare SVG as the default:
            // svg:rect becomes rect. Others take the table's prefix: with i bound to the inkscape
            // URI, i:grid becomes inkscape:grid.
            if (name.known && name.known->space == Space::Svg) {
                element.set_name(std::string(name.local).c_str());
            } else if (name.known) {
                element.set_name(Canonical(*name.known, name.local).c_str());
            }
        }
        if (zone == Zone::Drawing && name.local == "style") {
            CleanStyleSheet(element);
            return false;
        }
        return true;
    }

    std::string Canonical(const KnownNamespace& known, std::string_view local) {
        // This note is what makes DeclareCanonical declare the prefix. A canonical name made
        // without it would have an unbound prefix in the result, except for xml, which needs no
        // declaration.
        m_used.insert(&known);
        return std::string(known.prefix) + ":" + std::string(local);
    }

    void CleanAttributes(pugi::xml_node element, Zone zone) {
        // Canonical names kept on this element so far. Different prefixes can stand for one
        // namespace: with a and b both bound to xlink, a:href and b:href both become xlink:href,
        // and XML forbids the same attribute twice. The first one stays.
        std::set<std::string> seen;
        for (pugi::xml_attribute a = element.first_attribute(); a;) {
            const pugi::xml_attribute next = a.next_attribute();
            const std::string_view name = a.name();
            if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
                // Names can still be resolved through the copies in m_scope. DeclareCanonical
                // later declares on the root the prefixes that are in use.
                if (m_apply) element.remove_attribute(a);
                a = next;
                continue;
            }
            const Resolved r = ResolveName(m_scope, name, false, m_noNamespaceIsSvg);
            std::string canonical;
            bool keep = AttributeAllowed(element, a, r, zone, canonical);
            // Only a kept attribute claims its name, because insert is not reached for a refused
            // one. If a:href is refused as external, a local b:href after it can still be kept.
            if (keep && !seen.insert(canonical).second)
                keep = Add(Reason::NotAllowed,
                           "attribute " + std::string(name) + " of <" + element.name() + ">",
                           "a second attribute of this name", element);
            if (!keep) {
                if (m_apply) element.remove_attribute(a);
            } else if (m_apply && canonical != name) {
                a.set_name(canonical.c_str());
            }
            a = next;
        }
    }

    // Whether an attribute is kept, and its canonical name; a finding when not.
    bool AttributeAllowed(pugi::xml_node element, pugi::xml_attribute a, const Resolved& r,
                          Zone zone, std::string& canonical) {
        const std::string name = a.name();
        const std::string of = " of <" + std::string(element.name()) + ">";
        const std::string lower = Lower(r.local);
        // The name as written, until a case below puts a fixed prefix on it. The caller reads it
        // only when the attribute is kept.
        canonical = name;
        // An event attribute starts with "on" in any case and has more after it: onclick and
        // ONLOAD, but not a bare "on". The test stands before the switch so that it also holds
        // inside metadata, where other unprefixed attributes are kept without a look at the lists.
        if (lower.size() > 2 && lower.compare(0, 2, "on") == 0 &&
            (r.space == Space::None || r.space == Space::Svg))
            return Add(Reason::EventAttribute, "event attribute " + name + of, "", element);
        const std::string reference =
            "reference " + name + "=\"" + Snippet(Trim(a.value())) + "\"" + of;
        switch (r.space) {
            case Space::None:
                if (zone != Zone::Drawing) return true;
                return DrawingAttribute(element, a, reference);
            case Space::Xlink:
                canonical = Canonical(*r.known, r.local);
                if (zone != Zone::Drawing) return true;
                // A title is text and points at nothing, so its value is not judged; href is the
                // one other xlink attribute a drawing element may have.
                if (r.local == "title") return true;
                if (r.local != "href")
                    return Add(Reason::NotAllowed, "attribute " + name + of,
                               "not an attribute of a static drawing", element);
                if (!IsLocalReference(a.value()))
                    return Add(Reason::ExternalReference, reference, "", element);
                return true;
            case Space::Xml:
                // Written directly and not through Canonical, because xml is bound by the standard
                // and is not declared on the root.
                canonical = "xml:" + std::string(r.local);
                if (r.local == "space" || r.local == "lang") return true;
                if (r.local == "base")
                    return Add(Reason::ExternalReference, reference,
                               "it moves what every reference below it points at", element);
                return Add(Reason::NotAllowed, "attribute " + name + of,
                           "not an attribute of a static drawing", element);
            case Space::Editor:
                if (m_options.stripMetadata)
                    return Add(Reason::Metadata, "attribute " + name + of, "", element);
                canonical = Canonical(*r.known, r.local);
                return true;
            case Space::Metadata:
                // rdf:about is kept inside <metadata>; on a drawing element it falls through and
                // is refused like an attribute of an unknown namespace.
                if (zone == Zone::Metadata) {
                    canonical = Canonical(*r.known, r.local);
                    return true;
                }
                [[fallthrough]];
            // Also takes attributes with a prefix bound to SVG: the SVG attributes belong to no
            // namespace, so svg:width is not the width of a shape.
            default:
                return Add(Reason::ForeignContent, "attribute " + name + of,
                           r.space == Space::Unbound ? "a prefix bound to no namespace"
                                                     : "of another namespace",
                           element);
        }
    }

    // The checks of an attribute in no namespace on a drawing element.
    bool DrawingAttribute(pugi::xml_node element, pugi::xml_attribute a,
                          const std::string& reference) {
        const std::string name = a.name();
        const std::string of = " of <" + std::string(element.name()) + ">";
        // Attribute names are compared as written: "viewBox" is known, "viewbox" is refused.
        if (!GeometryNames().count(name) && !PresentationNames().count(name))
            return Add(Reason::NotAllowed, "attribute " + name + of,
                       "not an attribute of a static drawing", element);
        if (name == "href") {
            // A plain href holds the URL itself, without url(, so the check for other attributes
            // further down would find nothing in it to judge.
            if (!IsLocalReference(a.value()))
                return Add(Reason::ExternalReference, reference, "", element);
            return true;
        }
        if (name == "style") {
            // pugixml gives offsets for nodes and not for attributes, so findings about a style
            // carry the line where its element starts.
            const CssResult css =
                CleanDeclarations(a.value(), "the style" + of, m_lines.At(Offset(element)));
            if (!css.changed) return true;
            // Nothing is left, and CleanDeclarations has already reported each declaration it
            // dropped, so false removes the attribute without a further finding.
            if (css.kept.empty()) return false;
            if (m_apply) a.set_value(css.kept.c_str());
            return true;
        }
        // Meant for values like fill="url(#g)". A value without url( or one of the image functions
        // passes as it is.
        if (!OnlyLocalReferences(a.value()))
            return Add(Reason::ExternalReference, reference, "", element);
        return true;
    }

    // The text of a <style> element reduced to the rules and properties kept.
    void CleanStyleSheet(pugi::xml_node style) {
        std::string css;
        bool changed = false;
        for (pugi::xml_node child = style.first_child(); child;) {
            const pugi::xml_node next = child.next_sibling();
            // A sheet can be split over several text and CDATA nodes, and a rule may run across
            // their border, so the pieces are joined before any CSS is read.
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                css += child.value();
            } else if (child.type() == pugi::node_element || child.type() == pugi::node_pi) {
                Add(Reason::NotAllowed, "<" + std::string(child.name()) + "> in <style>",
                    "a style sheet holds text only", child);
                // Forces the rebuild below even when the CSS itself passes; replacing all children
                // is what removes this node.
                changed = true;
            }
            child = next;
        }
        const CssResult sheet = CleanSheet(css, style);
        // When only inspecting, or when nothing was dropped, the nodes stay untouched. Otherwise
        // they all give way to one text node, which loses comments and CDATA borders; pugixml
        // escapes its text when the tree is written. With nothing kept, an empty style element
        // remains.
        if (!(changed || sheet.changed) || !m_apply) return;
        while (style.first_child()) style.remove_child(style.first_child());
        if (!sheet.kept.empty())
            style.append_child(pugi::node_pcdata).set_value(sheet.kept.c_str());
    }

    // Takes one at-rule or rule per round. Every branch moves at beyond the item before the next
    // round, so the loop advances even over broken text.
    CssResult CleanSheet(std::string_view source, pugi::xml_node style) {
        const std::string css = WithoutComments(source);
        const size_t line = m_lines.At(Offset(style));
        auto lineAt = [&](size_t at) {
            return line
                       ? line + static_cast<size_t>(std::count(css.begin(), css.begin() + at, '\n'))
                       : 0;
        };
        CssResult result;
        size_t at = 0;
        while ((at = css.find_first_not_of(kBlanks, at)) != std::string::npos) {
            if (css[at] == '@') {
                // An at-rule ends at its semicolon or, if it has a block, at the brace that closes
                // it. In "@media print{a{fill:red}}" the first "{" is at 12; the second scan
                // starts at 13, nests over the inner rule and stops at 24, so the rules inside are
                // dropped with it.
                const size_t end = CssScan(css, at, ";{");
                size_t stop = end;
                if (end < css.size() && css[end] == '{') stop = CssScan(css, end + 1, "}");
                const size_t nameEnd = css.find_first_of(" \t\r\n\f;{(\"'", at + 1);
                AddAt(Reason::Css, "CSS " + Snippet(css.substr(at, nameEnd - at)) + " in <style>",
                      "no at-rule is kept", lineAt(at));
                result.changed = true;
                at = stop + 1;
                continue;
            }
            // A stray ";" or "}" ends the part as well, so that broken text is not taken into the
            // selector of the next rule: in "x; a{fill:red}" only x is dropped.
            const size_t open = CssScan(css, at, "{;}");
            const std::string selector(Trim(std::string_view(css).substr(at, open - at)));
            if (open >= css.size() || css[open] != '{') {
                AddAt(Reason::Css, "CSS \"" + Snippet(selector) + "\" in <style>",
                      "text that is no rule", lineAt(at));
                result.changed = true;
                at = open + 1;
                continue;
            }
            // The braces of nested blocks are counted, so this is the one that closes the rule. A
            // block never closed runs to the end of the sheet.
            const size_t close = CssScan(css, open + 1, "}");
            const std::string block = css.substr(open + 1, close - open - 1);
            at = close + 1;
            // The selector is copied into the new sheet as it stands, so it may hold no mark that
            // would open or end something there. Braces can get this far inside quotes or
            // parentheses, where CssScan passes over them.
            if (selector.find_first_of("\\<@{}") != std::string::npos || selector.empty() ||
                !Balanced(selector)) {
                AddAt(Reason::Css, "CSS rule \"" + Snippet(selector) + "\" in <style>",
                      "a selector that is not plain", lineAt(open));
                result.changed = true;
                continue;
            }
            // All findings of one block carry the line of its opening brace.
            const CssResult decls = CleanDeclarations(block, "<style>", lineAt(open));
            result.changed |= decls.changed;
            // A rule left without declarations is not written at all.
            if (!decls.kept.empty()) result.kept += selector + "{" + decls.kept + "}\n";
        }
        return result;
    }

    // A declaration list ("fill:red; stroke:url(#g)") reduced to the allowed
    // properties with local references only.
    CssResult CleanDeclarations(std::string_view source, const std::string& where, size_t line) {
        // A style attribute comes here straight from the source; the blocks from CleanSheet have
        // had this done already.
        const std::string css = WithoutComments(source);
        CssResult result;
        size_t at = 0;
        while (at < css.size()) {
            const size_t end = CssScan(css, at, ";");
            const std::string_view decl = Trim(std::string_view(css).substr(at, end - at));
            at = end + 1;
            // Empty parts, as in "fill:red;;", vanish without a finding and do not count as a
            // change.
            if (decl.empty()) continue;
            // The first colon divides the two, so the value may hold more of them. Without a colon
            // both name and value are empty, and the first test below reports it.
            const size_t colon = decl.find(':');
            const std::string name(
                colon == std::string_view::npos ? "" : Lower(Trim(decl.substr(0, colon))));
            const std::string_view value =
                colon == std::string_view::npos ? std::string_view() : Trim(decl.substr(colon + 1));
            const std::string what = "CSS \"" + Snippet(decl) + "\" in " + where;
            const char* why = nullptr;
            Reason reason = Reason::Css;
            // The first test that applies gives the reason, so a value with several problems is
            // reported once.
            if (name.empty() || value.empty()) {
                why = "not a declaration";
            } else if (!PresentationNames().count(name)) {
                why = "not a property of a static drawing";
            } else if (value.find('\\') != std::string_view::npos) {
                // An escape can spell a character of a name or of url( in another way, which the
                // plain text searches here would not recognise, so a value with a backslash is
                // dropped whatever it says.
                why = "an escape";
            } else if (!OnlyLocalReferences(value)) {
                reason = Reason::ExternalReference;
                why = "a reference outside the drawing";
            } else if (value.find_first_of("{}<@") != std::string_view::npos || !Balanced(value) ||
                       Lower(value).find("expression(") != std::string::npos) {
                // Braces or an open bracket in a value would change where the rule ends once it is
                // written into a sheet. expression() was run as script by old browsers.
                why = "not a plain value";
            }
            if (why) {
                AddAt(reason, what, why, line);
                result.changed = true;
                continue;
            }
            // "FILL: red ; foo:1; stroke:blue" loses foo and gives "fill:red;stroke:blue": names
            // in lower case, blanks at the edges gone, a semicolon between declarations only.
            if (!result.kept.empty()) result.kept += ';';
            result.kept += name + ":" + std::string(value);
        }
        return result;
    }

    // The canonical namespace declarations on the root, the default first.
    void DeclareCanonical(pugi::xml_node root) {
        // Each declaration is put in front of those before it, so going through the table
        // backwards leaves them in table order. With xlink and inkscape in use, inkscape is added
        // first and xlink then lands before it.
        for (auto it = std::rbegin(kKnown); it != std::rend(kKnown); ++it) {
            if (!m_used.count(&*it) || it->space == Space::Xml) continue;
            root.prepend_attribute(("xmlns:" + std::string(it->prefix)).c_str()) =
                std::string(it->uri).c_str();
        }
        // Added last and therefore first on the root. A drawing that had no namespace gets the SVG
        // one here.
        root.prepend_attribute("xmlns") = kSvgNamespace;
    }

    // pugixml gives an element's offset as that of its name, so one byte back is its "<".
    static ptrdiff_t Offset(pugi::xml_node node, ptrdiff_t back = -1) {
        const ptrdiff_t offset = node.offset_debug();
        return offset < 0 ? -1 : std::max<ptrdiff_t>(0, offset + back);
    }

    // Records a finding; false, so that a refusal reads "return Add(...)".
    bool Add(Reason reason, std::string what, std::string why, pugi::xml_node at,
             ptrdiff_t back = -1) {
        return AddAt(reason, std::move(what), std::move(why), m_lines.At(Offset(at, back)));
    }

    // Called directly for CSS, whose line is counted inside a text and not taken from a node.
    bool AddAt(Reason reason, std::string what, std::string why, size_t line) {
        m_found.push_back({reason, std::move(what), std::move(why), line});
        return false;
    }

    const SanitizeOptions& m_options;
    // Each change to the tree depends on this flag; without it the walk only collects findings.
    const bool m_apply;
    Lines m_lines;
    Scope m_scope;
    // Set by Run before the walk and the same for the whole drawing.
    bool m_noNamespaceIsSvg = false;
    // Addresses of kKnown entries, added by Canonical and read by DeclareCanonical.
    std::set<const KnownNamespace*> m_used;
    std::vector<Finding> m_found;
};

// The first svg drawing at or below node, in document order.
pugi::xml_node FirstSvg(pugi::xml_node node) {
    std::vector<pugi::xml_node> stack{node};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_element && IsSvgRoot(n)) return n;
        std::vector<pugi::xml_node> children;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) children.push_back(c);
        // Pushed in reverse, so that the first child is on top and is searched with all its
        // content before its siblings. That keeps document order, and an outer svg is found before
        // one inside it.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return {};
}

}  // namespace

const char* ReasonCode(Reason reason) {
    switch (reason) {
        case Reason::Script:
            return "script";
        case Reason::EventAttribute:
            return "event-attribute";
        case Reason::Animation:
            return "animation";
        case Reason::ExternalReference:
            return "external-reference";
        case Reason::ForeignContent:
            return "foreign-content";
        case Reason::NotAllowed:
            return "not-allowed";
        case Reason::Css:
            return "css";
        case Reason::Metadata:
            return "metadata";
        case Reason::ProcessingInstruction:
            return "processing-instruction";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new reason is left out of it.
    return "not-allowed";
}

std::string Finding::Text() const {
    std::string text = line ? "line " + std::to_string(line) + ": " : std::string();
    text += what + " removed";
    if (!why.empty()) text += " (" + why + ")";
    return text;
}

bool IsSvgRoot(pugi::xml_node element) {
    if (element.type() != pugi::node_element) return false;
    const QName q = Split(element.name());
    if (q.local != "svg" ||
        (q.prefix.empty() && q.local.size() != std::string_view(element.name()).size()))
        return false;
    // A scope of its own, filled from the outermost ancestor down, lets this be asked about any
    // element without a walk under way.
    Scope scope;
    scope.DeclareAncestors(element);
    scope.Declare(element);
    std::string uri;
    if (!scope.Resolve(q.prefix, uri)) return false;
    // An unprefixed svg in no namespace is accepted. One that inherits another default namespace,
    // such as that of XHTML, is not, and neither is a prefixed one bound to anything but SVG.
    return uri == kSvgNamespace || (uri.empty() && q.prefix.empty());
}

SanitizeReport Sanitize(pugi::xml_node svgRoot, const SanitizeOptions& options,
                        std::string_view sourceText) {
    SanitizeReport report;
    // Changes the tree at svgRoot in place. sourceText serves only to give the findings their
    // lines and may be empty.
    report.removed = Walker(options, true, sourceText).Run(svgRoot);
    return report;
}

std::vector<Finding> Inspect(pugi::xml_node svgRoot, const SanitizeOptions& options,
                             std::string_view sourceText) {
    return Walker(options, false, sourceText).Run(svgRoot);
}

std::vector<Finding> InspectText(std::string_view xmlText, const SanitizeOptions& options) {
    pugi::xml_document document;
    // parse_default leaves out processing instructions, so without parse_pi the walk could never
    // report one.
    const unsigned parse =
        pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xmlText.data(), xmlText.size(), parse, pugi::encoding_utf8);
    if (!parsed)
        return {{Reason::NotAllowed, "the drawing",
                 std::string("not well-formed XML: ") + parsed.description(), 0}};
    // An xml_document is an xml_node too; this call picks the overload for documents, which looks
    // for the svg element first.
    return Inspect(document, options, xmlText);
}

std::vector<Finding> Inspect(const pugi::xml_document& document, const SanitizeOptions& options,
                             std::string_view sourceText) {
    const pugi::xml_node svg = FirstSvg(document);
    if (!svg) return {{Reason::NotAllowed, "the drawing", "no svg element", 0}};
    // svg is a plain node, so this goes to the overload that runs the Walker and not back into
    // this one.
    return Inspect(svg, options, sourceText);
}

}  // namespace symlib::svg
