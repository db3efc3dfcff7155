#include "host/faces/desktop/SymbolDrawingView.h"

#include <QPainter>
#include <QPen>
#include <QSvgRenderer>
#include <algorithm>

#include "SymbolListModel.h"

namespace symlib::gui {

namespace {
constexpr qreal kMargin = 10;
constexpr qreal kMarkRadius = 3.5;
}  // namespace

SymbolDrawingView::SymbolDrawingView(QWidget* parent) : QWidget(parent) {
    setObjectName("SymbolDrawingView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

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
    m_empty = true;
    m_drawn = false;
    m_svg.clear();
    m_points.clear();
    update();
}

QRectF SymbolDrawingView::DrawingRect() const {
    const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (area.width() <= 0 || area.height() <= 0 || m_viewBox.width() <= 0 ||
        m_viewBox.height() <= 0)
        return area;
    const qreal scale =
        std::min(area.width() / m_viewBox.width(), area.height() / m_viewBox.height());
    QRectF fitted(0, 0, m_viewBox.width() * scale, m_viewBox.height() * scale);
    fitted.moveCenter(area.center());
    return fitted;
}

std::vector<SymbolPreviews::NamedPoint> SymbolDrawingView::Marks() const {
    std::vector<SymbolPreviews::NamedPoint> marks;
    if (!m_drawn || m_viewBox.width() <= 0 || m_viewBox.height() <= 0) return marks;
    const QRectF target = DrawingRect();
    const qreal sx = target.width() / m_viewBox.width();
    const qreal sy = target.height() / m_viewBox.height();
    for (const auto& point : m_points)
        marks.push_back({point.name,
                         {target.left() + (point.at.x() - m_viewBox.left()) * sx,
                          target.top() + (point.at.y() - m_viewBox.top()) * sy}});
    return marks;
}

void SymbolDrawingView::paintEvent(QPaintEvent*) {
    if (m_empty) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_drawn) {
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
    QByteArray svg = SymbolPreviews::WithMinimumStroke(m_svg, unitsPerPixel / devicePixelRatioF());
    if (svg.isEmpty()) svg = m_svg;
    QSvgRenderer renderer(svg);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target);
    PaintMarks(painter);
}

void SymbolDrawingView::PaintMarks(QPainter& painter) const {
    const QColor mark(0xc6, 0x28, 0x28);
    QFont font = painter.font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    painter.setFont(font);
    for (const auto& point : Marks()) {
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(mark);
        painter.drawEllipse(point.at, kMarkRadius, kMarkRadius);
        // The name beside the mark, on the side with more room, readable on
        // the drawing's paper whatever the palette.
        const QFontMetrics metrics(font);
        const int textWidth = metrics.horizontalAdvance(point.name);
        const bool left = point.at.x() > width() / 2.0;
        const QPointF base(
            left ? point.at.x() - kMarkRadius - 3 - textWidth : point.at.x() + kMarkRadius + 3,
            point.at.y() - kMarkRadius - 2);
        const QRectF box(base.x() - 2, base.y() - metrics.ascent(), textWidth + 4,
                         metrics.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 210));
        painter.drawRect(box);
        painter.setPen(mark.darker(130));
        painter.drawText(base, point.name);
    }
}

}  // namespace symlib::gui
