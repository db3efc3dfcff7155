#pragma once
// The one sanitizer of symbol drawings: what an SVG drawing may hold to be a
// static picture and nothing more, by allowlist.
//
// Kept: the SVG elements a static drawing needs (structure, shapes, paths,
// text, gradients, patterns, markers, clipping, masking, filters, a `use` or
// an `a` of a local "#id", title, desc, style sheets), their geometry and
// presentation attributes, `id`, `class`, `style`, `xml:space`, `xml:lang`,
// `xlink:title`, and an `href`/`xlink:href` whose value is a local "#id".
// CSS, in `style` attributes and `<style>` elements, keeps only the allowed
// properties, with no `url()` but a local `url(#id)`, no at-rule, no escape.
// Any attribute value holding `url(` that is not a local `url(#id)` goes.
// Unless metadata is stripped, `<metadata>` with RDF, Dublin Core and
// Creative Commons content, and the elements and attributes of the drawing
// editors' own namespaces (Inkscape, Sodipodi, Sketch) are kept: no renderer
// draws them.
//
// Namespaces are told by URI, never by prefix: `<x:script>` with x bound to
// the SVG namespace is a script, `<svg>` in another namespace is no SVG. A
// drawing whose root binds no namespace at all is read as SVG throughout.
// Everything else is removed, each removal found once with its reason.
//
// Sanitize also writes the kept names in one canonical form: SVG elements
// without prefix under a default namespace declared on the root, XLink as
// `xlink:`, the metadata and editor namespaces under their usual prefixes;
// every other namespace declaration goes (silently: it holds nothing).

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace symlib::svg {

inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";

// The version of the sanitizer's rules: raise it with every change to what
// Inspect or Sanitize finds in a drawing. A record that a file was
// inspected and found clean holds only under the version it was made with.
inline constexpr int kRulesVersion = 2;

// Why a part of a drawing is removed; each has a stable code (ReasonCode).
enum class Reason {
    Script,             // a script element ("script")
    EventAttribute,     // on... attributes ("event-attribute")
    Animation,          // animate, set, animateMotion, ... ("animation")
    ExternalReference,  // href, url(), xml:base to anything but a local #id ("external-reference")
    ForeignContent,     // foreignObject, elements and attributes of other namespaces
                        // ("foreign-content")
    NotAllowed,         // an SVG element or attribute outside the allowlist ("not-allowed")
    Css,                // a CSS at-rule, property, escape or rule that is not kept ("css")
    Metadata,           // metadata and editor namespaces when stripped ("metadata")
    ProcessingInstruction,  // <?...?> inside the drawing ("processing-instruction")
};

// The stable code of a reason: "script", "event-attribute", ...
const char* ReasonCode(Reason reason);

// One part that is removed (or would be).
struct Finding {
    Reason reason = Reason::NotAllowed;
    // What it is, as written in the source: "<script>", "event attribute
    // onload of <svg>", "attribute xml:base of <g>", "CSS @import in <style>",
    // "reference href=\"javascript:x()\" of <a>".
    std::string what;
    // Why, as a short clause, for reasons that "what" does not already say
    // ("not an element of a static drawing"); "" otherwise.
    std::string why;
    // The line in the source text (of the element it is on or in); 0 when
    // no source text was given.
    size_t line = 0;

    // The report line: "line 4: <script> removed", "line 2: <iframe>
    // removed (content of another namespace)"; without "line N: " when the
    // line is unknown.
    std::string Text() const;
};

// What one Sanitize call removed, in the order of the source.
struct SanitizeReport {
    std::vector<Finding> removed;
    bool Clean() const { return removed.empty(); }
};

struct SanitizeOptions {
    // Also remove <metadata> and the elements and attributes of the editors'
    // namespaces (reason Metadata).
    bool stripMetadata = false;
};

// Whether element is an `svg` element in the SVG namespace (by the
// declarations in scope, its ancestors' included), or an `svg` element in no
// namespace at all. Only such an element can be sanitized.
bool IsSvgRoot(pugi::xml_node element);

// Removes from the drawing svgRoot, in place, everything outside the
// allowlist and writes the names kept in the canonical form (see above).
// sourceText is the text svgRoot was parsed from (pugixml's offsets are into
// it), for the line numbers of the findings; empty when not at hand. An
// element that is no svg root (IsSvgRoot) is left as it is and reported as
// one NotAllowed finding. Never raises; iterative, so any depth is handled.
SanitizeReport Sanitize(pugi::xml_node svgRoot, const SanitizeOptions& options = {},
                        std::string_view sourceText = {});

// What Sanitize would remove from svgRoot, changing nothing (the canonical
// renaming is no finding).
std::vector<Finding> Inspect(pugi::xml_node svgRoot, const SanitizeOptions& options = {},
                             std::string_view sourceText = {});

// Inspect for a document already parsed from sourceText (with
// pugi::parse_pi and pugi::parse_comments, so that what they hold is seen):
// the first svg element, at any depth, is inspected, as InspectText does;
// a document holding none gives one NotAllowed finding saying so.
std::vector<Finding> Inspect(const pugi::xml_document& document,
                             const SanitizeOptions& options = {}, std::string_view sourceText = {});

// Inspect for a drawing given as XML text (SymbolFile::Definition::svg, or a
// whole .sym or .svg file: the first svg element, at any depth, is
// inspected, with lines of that text). A text that is not well-formed or
// holds no svg element gives one NotAllowed finding saying so. No DTD or
// entity is resolved.
std::vector<Finding> InspectText(std::string_view xmlText, const SanitizeOptions& options = {});

}  // namespace symlib::svg
