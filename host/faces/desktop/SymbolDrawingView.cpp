/*
 * Draws a symbol's SVG with its connection points and their names, or a placeholder when there is
 * no valid drawing. Show keeps the SVG, its viewBox and the points; nothing about the layout is
 * stored, so each paint or query works it out again from the widget's present size and font.
 * DrawingRect finds the target rectangle by trying the name boxes at a given size and widening the
 * insets where they stand out. Marks, name boxes and the rendered strokes all use that rectangle,
 * which is what keeps them aligned.
 */
#include "host/faces/desktop/SymbolDrawingView.h"

#include <QPainter>
#include <QPen>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "SymbolListModel.h"

namespace symlib::gui {

namespace {
// These lengths are in widget pixels, so marks and gaps keep their size whatever the drawing's
// scale.
constexpr qreal kMargin = 10;
constexpr qreal kMarkRadius = 3.5;
// Between a mark and its name; around the name's text.
constexpr qreal kLabelGap = 3;
constexpr qreal kLabelPad = 2;
// The insets never take more than this share of the widget's width or height.
constexpr qreal kMostInset = 0.6;

enum class Side { Above, Below, Left, Right };

// The side of the drawing a point lies towards, seen from its centre: the
// side its name goes on, away from the strokes.
Side OuterSide(const QPointF& at, const QRectF& box) {
    // Distances are taken as shares of the box, so a wide drawing does not favour left and right.
    // In a box of 200 by 100, a point 60 right of and 40 below the centre gives 0.3 and 0.4, hence
    // Below. Equal shares go to the left or right, and the exact centre to the right.
    const qreal dx = (at.x() - box.center().x()) / box.width();
    const qreal dy = (at.y() - box.center().y()) / box.height();
    if (std::abs(dy) > std::abs(dx)) return dy < 0 ? Side::Above : Side::Below;
    return dx < 0 ? Side::Left : Side::Right;
}

// The box of a name of size text beside a mark at at, on side.
QRectF LabelBox(const QPointF& at, Side side, const QSizeF& text) {
    const QSizeF size(text.width() + 2 * kLabelPad, text.height());
    // The gap runs from the point to the near edge of the box, 3.5 + 3 = 6.5. For a point at y 50
    // with text 12 high, Above centres the box at 37.5, so it spans 31.5 to 43.5.
    const qreal off = kMarkRadius + kLabelGap;
    QRectF box(QPointF(), size);
    switch (side) {
        case Side::Above:
            box.moveCenter({at.x(), at.y() - off - size.height() / 2});
            break;
        case Side::Below:
            box.moveCenter({at.x(), at.y() + off + size.height() / 2});
            break;
        case Side::Left:
            box.moveCenter({at.x() - off - size.width() / 2, at.y()});
            break;
        case Side::Right:
            box.moveCenter({at.x() + off + size.width() / 2, at.y()});
            break;
    }
    return box;
}

// box moved (not resized) into bounds as far as it fits.
QRectF KeptInside(QRectF box, const QRectF& bounds) {
    // Left and top are corrected last, so a box larger than bounds overflows to the right and
    // bottom and the start of the name stays visible.
    if (box.right() > bounds.right()) box.moveRight(bounds.right());
    if (box.bottom() > bounds.bottom()) box.moveBottom(bounds.bottom());
    if (box.left() < bounds.left()) box.moveLeft(bounds.left());
    if (box.top() < bounds.top()) box.moveTop(bounds.top());
    return box;
}
}  // namespace

SymbolDrawingView::SymbolDrawingView(QWidget* parent) : QWidget(parent) {
    setObjectName("SymbolDrawingView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Everything of the previous symbol is dropped first, so a source that fails leaves only the
// placeholder. The renderer here merely checks the SVG and reads its viewBox; paintEvent makes its
// own. Points are kept only together with a valid drawing.
void SymbolDrawingView::Show(const SymbolPreviews::Source& source, bool broken) {
    m_empty = false;
    m_broken = broken;
    m_svg.clear();
    m_points.clear();
    m_viewBox = QRectF();
    m_drawn = false;
    if (source.ok && !source.svg.isEmpty()) {
        QSvgRenderer renderer(source.svg);
        if (renderer.isValid()) {
            m_svg = source.svg;
            m_viewBox = renderer.viewBoxF();
            m_points = source.points;
            m_drawn = true;
        }
    }
    update();
}

void SymbolDrawingView::Clear() {
    // Clearing m_drawn alone would bring up the placeholder; m_empty makes paintEvent draw
    // nothing.
    m_empty = true;
    m_drawn = false;
    m_svg.clear();
    m_points.clear();
    update();
}

// The smaller of the two scales wins, so the whole viewBox fits: 100 by 50 in an area of 300 by
// 200 gives min(3, 4) = 3, a rectangle of 300 by 150 centred in the area. An empty area or viewBox
// returns area itself, which avoids dividing by zero.
QRectF SymbolDrawingView::Fit(const QRectF& area) const {
    if (area.width() <= 0 || area.height() <= 0 || m_viewBox.width() <= 0 ||
        m_viewBox.height() <= 0)
        return area;
    const qreal scale =
        std::min(area.width() / m_viewBox.width(), area.height() / m_viewBox.height());
    QRectF fitted(0, 0, m_viewBox.width() * scale, m_viewBox.height() * scale);
    fitted.moveCenter(area.center());
    return fitted;
}

QRectF SymbolDrawingView::DrawingRect() const {
    const QRectF bounds(rect());
    QMarginsF inset(kMargin, kMargin, kMargin, kMargin);
    QRectF target = Fit(bounds - inset);
    // Names that stand out widen the inset on their side; a few rounds
    // settle it, as each changes the scale a little.
    for (int round = 0; round < 4 && m_drawn; ++round) {
        // Collects the largest overhang on each side. The margins start at 0, so boxes inside the
        // widget add nothing.
        QMarginsF over;
        for (const QRectF& box : LabelsIn(target)) {
            over.setLeft(std::max(over.left(), bounds.left() - box.left()));
            over.setTop(std::max(over.top(), bounds.top() - box.top()));
            over.setRight(std::max(over.right(), box.right() - bounds.right()));
            over.setBottom(std::max(over.bottom(), box.bottom() - bounds.bottom()));
        }
        if (over.isNull()) break;
        // One pixel more than the overhang helps the rounds settle; a side without overhang does
        // not grow.
        const auto grow = [](qreal by) { return by > 0 ? by + 1 : 0.0; };
        inset +=
            QMarginsF(grow(over.left()), grow(over.top()), grow(over.right()), grow(over.bottom()));
        // Both insets of an axis shrink by the same factor, keeping their ratio. At a width of 100
        // the limit is 60, so insets of 50 and 40 are scaled by 60/90 to about 33.3 and 26.7.
        const qreal mostX = bounds.width() * kMostInset;
        const qreal mostY = bounds.height() * kMostInset;
        if (inset.left() + inset.right() > mostX) {
            const qreal shrink = mostX / (inset.left() + inset.right());
            inset.setLeft(inset.left() * shrink);
            inset.setRight(inset.right() * shrink);
        }
        if (inset.top() + inset.bottom() > mostY) {
            const qreal shrink = mostY / (inset.top() + inset.bottom());
            inset.setTop(inset.top() * shrink);
            inset.setBottom(inset.bottom() * shrink);
        }
        // The result of the last round is not measured again, so a name may still stand out;
        // LabelBoxes deals with that.
        target = Fit(bounds - inset);
    }
    return target;
}

std::vector<SymbolPreviews::NamedPoint> SymbolDrawingView::MarksIn(const QRectF& target) const {
    std::vector<SymbolPreviews::NamedPoint> marks;
    if (!m_drawn || m_viewBox.width() <= 0 || m_viewBox.height() <= 0) return marks;
    // Maps viewBox units to pixels, allowing for a viewBox that does not start at 0. With left 10
    // and width 100 drawn at left 20 and width 200, x 35 lands at 20 + (35 - 10) * 2 = 70.
    const qreal sx = target.width() / m_viewBox.width();
    const qreal sy = target.height() / m_viewBox.height();
    for (const auto& point : m_points)
        marks.push_back({point.name,
                         {target.left() + (point.at.x() - m_viewBox.left()) * sx,
                          target.top() + (point.at.y() - m_viewBox.top()) * sy}});
    return marks;
}

std::vector<QRectF> SymbolDrawingView::LabelsIn(const QRectF& target) const {
    std::vector<QRectF> boxes;
    // Measured with the font PaintMarks writes in, or the boxes would not fit their names. A point
    // without a name still gets a box, so boxes and marks share their indexes.
    const QFontMetricsF metrics(LabelFont());
    for (const auto& mark : MarksIn(target)) {
        const QSizeF text(metrics.horizontalAdvance(mark.name), metrics.height());
        boxes.push_back(LabelBox(mark.at, OuterSide(mark.at, target), text));
    }
    return boxes;
}

std::vector<SymbolPreviews::NamedPoint> SymbolDrawingView::Marks() const {
    return MarksIn(DrawingRect());
}

std::vector<QRectF> SymbolDrawingView::LabelBoxes() const {
    // Where the widget is too small for the inset, a name is moved inside.
    std::vector<QRectF> boxes = LabelsIn(DrawingRect());
    for (QRectF& box : boxes) box = KeptInside(box, QRectF(rect()));
    return boxes;
}

QFont SymbolDrawingView::LabelFont() const {
    QFont small = font();
    // A font set in pixels reports a point size of -1 and so ends up at the minimum of 6.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    return small;
}

void SymbolDrawingView::paintEvent(QPaintEvent*) {
    if (m_empty) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_drawn) {
        // Half the shorter side, but at least 16: a widget of 200 by 160 gets a placeholder of 80
        // at (60, 40), with a badge of 26 in its lower right corner.
        const int side = std::max(16, std::min(width(), height()) / 2);
        const QRect at((width() - side) / 2, (height() - side) / 2, side, side);
        painter.drawPixmap(at, SymbolPreviews::Placeholder(QSize(side, side), devicePixelRatioF()));
        if (m_broken) {
            const int badge = std::max(12, side / 3);
            painter.drawPixmap(QRect(at.right() - badge + 1, at.bottom() - badge + 1, badge, badge),
                               WarningBadge(badge, devicePixelRatioF()));
        }
        return;
    }
    const QRectF target = DrawingRect();
    // Drawings are dark strokes made for paper: a light tile under a dark palette.
    if (IsDarkPalette(palette())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xf4, 0xf4, 0xf0));
        painter.drawRoundedRect(target.adjusted(-6, -6, 6, 6), 4, 4);
    }
    // Strokes thinner than a device pixel at this size are widened, as in the list.
    const qreal unitsPerPixel = m_viewBox.width() > 0 ? m_viewBox.width() / target.width() : 1;
    // The minimum is one device pixel in viewBox units. A viewBox 400 wide drawn 200 pixels wide
    // has 2 units per pixel, so at a device pixel ratio of 2 the minimum is 1 unit.
    QByteArray svg = SymbolPreviews::WithMinimumStroke(m_svg, unitsPerPixel / devicePixelRatioF());
    // An empty result falls back to the SVG that Show has already checked.
    if (svg.isEmpty()) svg = m_svg;
    QSvgRenderer renderer(svg);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target);
    PaintMarks(painter);
}

void SymbolDrawingView::PaintMarks(QPainter& painter) const {
    const QColor mark(0xc6, 0x28, 0x28);
    painter.setFont(LabelFont());
    // Both lists come from the same points and the same rectangle, in the same order, so one index
    // serves a mark and its name.
    const auto marks = Marks();
    const auto boxes = LabelBoxes();
    for (size_t i = 0; i < marks.size() && i < boxes.size(); ++i) {
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(mark);
        painter.drawEllipse(marks[i].at, kMarkRadius, kMarkRadius);
        // The name on a light ground, readable on the drawing's paper
        // whatever the palette.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 210));
        painter.drawRect(boxes[i]);
        painter.setPen(mark.darker(130));
        painter.drawText(boxes[i], Qt::AlignCenter, marks[i].name);
    }
}

}  // namespace symlib::gui
