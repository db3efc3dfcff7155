#pragma once
// The checks of symlib check on one symbol's text and drawing, from the
// parsed symbol file (no rendering): encoding, viewBox, the drawing's bounds,
// connection points.

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/workspace/SymbolFile.h"

namespace symlib::tools {

// A problem of one symbol: its rule's code, what is wrong, what the panel
// and the host do with it.
struct SymbolProblem {
    SymbolProblem(const char* code, std::string message, std::string panel,
                  std::string viewBoxFix = {})
        : code(code),
          message(std::move(message)),
          panel(std::move(panel)),
          viewBoxFix(std::move(viewBoxFix)) {}

    const char* code;
    std::string message;
    std::string panel;
    // For a drawing without a usable viewBox: the viewBox its bounds give
    // (the bounds widened by half the widest stroke), "" when they give none.
    std::string viewBoxFix;
};

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// The encoding problems of a symbol file's text: not UTF-8, or an XML
// declaration naming another encoding.
std::vector<SymbolProblem> EncodingProblems(std::string_view text);

// What the drawing checks read of a symbol file, from one parse of it.
struct SymbolDrawing {
    pugi::xml_node svg;  // the Symbol's svg child
    int32_t behaviourKind = 0;
    std::vector<SymbolFile::ConnectionPoint> connectionPoints;
};

// The svg child and connection points of a parsed symbol file whose text the
// host's reader accepts (SymbolFile::ParseHeader).
SymbolDrawing DrawingOf(const pugi::xml_document& symbolFile, int32_t behaviourKind);

// The drawing problems of a symbol: an empty drawing, a missing or
// degenerate viewBox, bounds reaching far outside the viewBox, connection
// points outside it or of one name, a connector with fewer than two points.
std::vector<SymbolProblem> DrawingProblems(const SymbolDrawing& symbol);

// How far a drawing may reach beyond its viewBox, as a share of the
// viewBox's width (left and right) or height (top and bottom), before it
// is "far outside": strokes and curves just over the edge are common.
inline constexpr double kFarOutside = 0.5;

}  // namespace symlib::tools
