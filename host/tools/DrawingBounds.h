#pragma once
// The bounds of a symbol's drawing, from its shapes and paths alone (no
// rendering): what symlib check sets against the viewBox, and the viewBox
// its --fix writes for a drawing without a usable one.
//
// The bounds are those of the points that define each shape: the end points
// of a path's segments and the control points of its curves (a Bézier curve
// lies within its control points, so it lies within the box), the end points
// of its arcs. Exact curve extrema are not computed, and an arc that bulges
// beyond its end points reaches beyond the box. Text, images by reference,
// `use`, nested `svg` elements and everything below a definition
// (`defs`, `symbol`, `clipPath`, `mask`, `marker`, `pattern`, ...) add
// nothing; a length in units other than plain numbers or `px`, or a
// transform that does not read, leaves its shape (or subtree) out.

#include <optional>
#include <pugixml.hpp>
#include <string_view>

namespace symlib::tools {

// An axis-aligned box; empty until a point is added.
struct Box {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool empty = true;

    void Add(double x, double y);
    void Add(const Box& other);
    double Width() const { return empty ? 0 : maxX - minX; }
    double Height() const { return empty ? 0 : maxY - minY; }
};

// The box of the points of SVG path data (M, L, H, V, C, S, Q, T, A, Z, in
// both cases). Data is read up to its first error, as a renderer draws it;
// the box of what was read.
Box PathDataBounds(std::string_view data);

// What a drawing's shapes span.
struct DrawingExtent {
    Box bounds;               // in the drawing's user units (the viewBox's)
    double widestStroke = 1;  // the largest plain-number stroke-width met (1 without any)
};

// The extent of the drawing below svg (the drawing's root element).
DrawingExtent MeasureDrawing(pugi::xml_node svg);

}  // namespace symlib::tools
