/*
 * Paints the rows of the symbol search's results. A row that can't be selected is drawn as one
 * line of header text; a selectable one gets a picture, a bold title, a dimmed line saying where
 * the file lies, and its marks at the right edge. The paint path reads what it needs from the
 * index through SymbolSearchField's roles and draws the row's display text as it finds it.
 * sizeHint and paint tell headers apart by the same flag, so the height given fits what is drawn.
 */
#include "host/faces/desktop/SearchResultDelegate.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <cmath>

#include "SymbolPreviews.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"

namespace symlib::gui {
namespace {

constexpr int kMarks = 40;  // the width of the connector mark and the star

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A five-pointed star in the square rect.
QPainterPath StarPath(const QRectF& rect) {
    QPainterPath path;
    const QPointF centre = rect.center();
    const double outer = rect.width() / 2, inner = outer * 0.45;
    // Ten corners, 36 degrees apart, start at the top (-90 degrees, as y grows downwards). Even
    // ones are tips and odd ones notches: a 13 pixel square gives radii of 6.5 and 2.925.
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2) ? inner : outer;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

void PaintStar(QPainter* painter, const QRectF& rect) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(0x9a, 0x6b, 0x00), 1));
    painter->setBrush(QColor(0xff, 0xc1, 0x07));
    painter->drawPath(StarPath(rect));
    painter->restore();
}

// The connector mark: a line between two end points.
void PaintConnectorMark(QPainter* painter, const QRectF& rect, const QColor& colour) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colour, 1.5));
    painter->setBrush(colour);
    const double y = rect.center().y();
    // The inset of 3 at each end leaves room for the end dots, whose radius is 2.5.
    painter->drawLine(QPointF(rect.left() + 3, y), QPointF(rect.right() - 3, y));
    painter->drawEllipse(QPointF(rect.left() + 3, y), 2.5, 2.5);
    painter->drawEllipse(QPointF(rect.right() - 3, y), 2.5, 2.5);
    painter->restore();
}

}  // namespace

SearchResultDelegate::SearchResultDelegate(SymbolPreviews& previews,
                                           std::function<std::string()> root, QObject* parent)
    : QStyledItemDelegate(parent), m_previews(previews), m_root(std::move(root)) {}

// Prefers the result's own display text and falls back to its name only when display merely
// repeats the file name without extension. For the path "Motors\M1.sym", display "M1" and name
// "Motor" give "Motor", while display "Pump" gives "Pump". With an empty name, display stays.
QString SearchResultDelegate::Title(const search::SymbolResult& result) {
    const std::string& path = result.path;
    const size_t slash = path.rfind('\\');
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    if (result.display != stem || result.name.empty()) return Q(result.display);
    return Q(result.name);
}

// Names the file and at most the last two segments of its folder: "A\B\C" becomes "...\B\C", while
// "A\B" stays whole. A path without a backslash is taken whole as the file name, since lastIndexOf
// then gives -1.
QString SearchResultDelegate::Where(const QString& path, const QString& folder) {
    const QString file = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    if (folder.isEmpty()) return SymbolSearchField::tr("%1 in the symbol root").arg(file);
    QStringList segments = folder.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const bool deeper = segments.size() > 2;
    if (deeper) segments = segments.mid(segments.size() - 2);
    const QString where = (deeper ? QStringLiteral("...\\") : QString()) + segments.join('\\');
    // Both texts go in with one arg call, so a "%2" within a file name is not taken for a
    // placeholder.
    return SymbolSearchField::tr("%1 in %2").arg(file, where);
}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const bool header = !(index.flags() & Qt::ItemIsSelectable);
    return QSize(option.rect.width(), header ? 22 : kRowHeight);
}

// Reads MoreRole from option.index, so the option passed in must carry the row's index. A "more"
// row is drawn in the link colour with its letters as given; other headers are dimmed capitals.
void SearchResultDelegate::PaintHeader(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QString& text, const QColor& dim) const {
    QFont font = option.font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(true);
    const bool more = option.index.data(SymbolSearchField::MoreRole).toBool();
    if (!more) font.setCapitalization(QFont::AllUppercase);
    painter->setFont(font);
    painter->setPen(more ? option.palette.color(QPalette::Link) : dim);
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    // Measured with the changed font, so that the cut allows for the bold capitals actually drawn.
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
}

void SearchResultDelegate::PaintMarks(QPainter* painter, const QRect& r, const QModelIndex& index,
                                      const QColor& ink) const {
    // The area is 36 pixels wide: the connector mark takes the left 20 and the star the right 13,
    // so a row can show both without overlap.
    const QRectF area(r.right() - kMarks, r.top(), kMarks - 4, r.height());
    if (index.data(SymbolSearchField::KindRole).toInt() == 3)
        PaintConnectorMark(painter, QRectF(area.left(), area.top(), 20, area.height()), ink);
    if (index.data(SymbolSearchField::StarRole).toBool())
        PaintStar(painter, QRectF(area.right() - 13, area.center().y() - 6.5, 13, 13));
}

void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Text and icon are taken out before the style draws the item, which leaves it the background
    // and the selection; the row's content is then painted on top. Without this the style's own
    // text would show beneath ours.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor dim = ink;
    dim.setAlphaF(0.6);
    painter->save();
    if (!(index.flags() & Qt::ItemIsSelectable)) {
        opt.index = index;
        PaintHeader(painter, opt, text, dim);
        painter->restore();
        return;
    }
    const QString path = index.data(SymbolSearchField::PathRole).toString();
    const QRect icon(r.left() + 4, r.top() + (r.height() - kPreview) / 2, kPreview, kPreview);
    // The root is asked for at each paint, so a changed root takes effect with the next one. The
    // row's path is relative to it; with no root the picture is left out but its space is kept, so
    // the titles stay aligned.
    if (const std::string root = m_root(); !root.empty())
        painter->drawPixmap(icon, m_previews.Picture(Q(root) + '\\' + path, icon.size()));

    // The width stops 8 pixels short of the marks' area. In a row 40 pixels high the title's line
    // is 18 high from 3 down, and the second line, moved by 19, runs from 22 to the row's lower
    // edge.
    QRect line(icon.right() + 8, r.top() + 3, r.width() - kPreview - 20 - kMarks,
               r.height() / 2 - 2);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(ink);
    painter->drawText(line, Qt::AlignLeft | Qt::AlignBottom,
                      QFontMetrics(bold).elidedText(text, Qt::ElideRight, line.width()));
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.9);
    painter->setFont(small);
    painter->setPen(dim);
    line.translate(0, line.height() + 1);
    QString where = Where(path, index.data(SymbolSearchField::FolderRole).toString());
    if (index.data(SymbolSearchField::OutsideRole).toBool()) {
        // Outside the template: said in words, and in the warning colour.
        where = SymbolSearchField::tr("%1 (not in this template)").arg(where);
        // A selected row keeps the dimmed highlight ink, so there the words alone tell it.
        if (!selected) painter->setPen(QColor(0xb0, 0x4a, 0x00));
    }
    // Cut from the left, so that a narrow row keeps the nearest folder and the note about the
    // template at the end.
    painter->drawText(line, Qt::AlignLeft | Qt::AlignTop,
                      QFontMetrics(small).elidedText(where, Qt::ElideLeft, line.width()));
    PaintMarks(painter, r, index, ink);
    painter->restore();
}

}  // namespace symlib::gui
