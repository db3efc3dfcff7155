/*
 * Turns the items of a ListView into rows for Qt's views and paints each with its picture, badges
 * and label. The model keeps no copy of an item; m_rows counts the rows the views have been told
 * of. Added notes the new text's length and queues a Sync, which announces the rows past m_rows in
 * one insertion; a rowCount that comes sooner does so at once. The delegate takes text and key
 * from the model and the picture from the list's SymbolPreviews. Unless the model is detached, a
 * change of the list must be followed by Added or Cleared, its only notice of it.
 */
#include "SymbolListModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "QtWidgets.h"
#include "SymbolPreviews.h"
#include "Widgets.h"

namespace {
// How many of the longest texts are measured for the label width.
constexpr size_t kLongestKept = 12;
}  // namespace

// ---- Model -------------------------------------------------------------------

SymbolListModel::SymbolListModel(const ListView& list, SymbolPreviews& previews, QObject* parent)
    : QAbstractListModel(parent), m_list(list), m_previews(previews) {}

int SymbolListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and the rows of a flat list have no children.
    if (parent.isValid() || m_detached) return 0;
    // Whoever asks first after a batch of adds (a view, a host walking the
    // model) brings the views up to date; inside that insertion the count
    // already given stands.
    if (!m_inSync) const_cast<SymbolListModel*>(this)->Sync();
    // The smaller count wins, so that no row points past the end when the list has shrunk but
    // Cleared has not yet been called: with 5 rows announced and 3 items left, the answer is 3.
    return std::min(m_rows, static_cast<int>(m_list.ItemCount()));
}

// The range check goes through rowCount, so this call can itself announce pending rows to the
// views. The list owns the item; do not keep the pointer across a change of the list.
const ListItem* SymbolListModel::ItemAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return m_list.Items()[static_cast<size_t>(row)].get();
}

QVariant SymbolListModel::data(const QModelIndex& index, int role) const {
    const ListItem* item = index.isValid() ? ItemAt(index.row()) : nullptr;
    if (!item) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(item->Text());
        case KeyRole:
            return QString::fromStdString(item->Key());
        case Qt::AccessibleTextRole:
            // A screen reader reads the display name, and for a file that
            // cannot be placed, why.
            return QString::fromStdString(item->Text());
        case Qt::AccessibleDescriptionRole:
            return AccessibleDescription(QString::fromStdString(item->Key()));
        // Escaping has to come before the line feeds become break tags, or those tags would be
        // escaped as well.
        case Qt::ToolTipRole:
            // As rich text made from plain lines, so that a reason naming an
            // element ("<svg>") is shown as written.
            return QStringLiteral("<p style=\"white-space:pre\">") +
                   m_previews.ToolTip(QString::fromStdString(item->Key()))
                       .toHtmlEscaped()
                       .replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                   QStringLiteral("</p>");
        default:
            return {};
    }
}

// Either question can make the previews read the file, so a screen reader's request may touch the
// disk.
QString SymbolListModel::AccessibleDescription(const QString& key) const {
    if (m_previews.IsBroken(key))
        return QCoreApplication::translate("SymbolListModel", "Cannot be placed: %1")
            .arg(m_previews.Describe(key).reason);
    return m_previews.Describe(key).description;
}

Qt::ItemFlags SymbolListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Expects the new item at the end of the list and one call per item, since only the last row is
// measured. Nothing is read while detached; SetDetached(false) makes up for it.
void SymbolListModel::Added() {
    if (m_detached) return;
    const int row = static_cast<int>(m_list.ItemCount()) - 1;
    if (row >= 0) NoteLength(row);
    QueueSync();
}

void SymbolListModel::QueueSync() {
    if (!m_queued) {
        // However many adds come before the event loop runs again, they share one timer. Having
        // the model as its context, the timer is dropped if the model is deleted first. The flag
        // is lowered before Sync, so that an add made in response to the insertion can queue
        // another.
        m_queued = true;
        QTimer::singleShot(0, this, [this] {
            m_queued = false;
            Sync();
        });
    }
}

void SymbolListModel::NoteLength(int row) {
    // Keep the rows of the longest texts, longest first.
    const auto length = [this](int r) {
        // The size of the stored string, not its drawn width, so a shorter text of wide letters
        // can still draw wider.
        return m_list.Items()[static_cast<size_t>(r)]->Text().size();
    };
    const size_t size = length(row);
    // Once the list is full, a text must be strictly longer than the shortest one kept to enter.
    // It goes before the first shorter text, so equal lengths stay in order of arrival: lengths 9,
    // 7, 4 and a new 7 give 9, 7, 7, 4.
    if (m_longest.size() < kLongestKept || size > length(m_longest.back())) {
        auto at = std::find_if(m_longest.begin(), m_longest.end(),
                               [&](int r) { return length(r) < size; });
        m_longest.insert(at, row);
        if (m_longest.size() > kLongestKept) m_longest.pop_back();
    }
}

bool SymbolListModel::Sync() {
    if (m_detached) return false;
    const int total = static_cast<int>(m_list.ItemCount());
    // The m_inSync test stops re-entry: the signals below make views call rowCount, which would
    // otherwise begin a second insertion inside the first.
    if (total <= m_rows || m_inSync) return false;
    m_inSync = true;
    // The range includes both ends: with 3 rows announced and 10 items in the list, rows 3 to 9
    // are inserted. m_rows has to change between the begin and end calls, because Qt expects the
    // old count before and the new one after.
    beginInsertRows({}, m_rows, total - 1);
    m_rows = total;
    endInsertRows();
    m_inSync = false;
    return true;
}

void SymbolListModel::Cleared() {
    // Held through the reset, so that a view asking for rowCount meanwhile does not start an
    // insertion. The longest rows go too, as they are positions in the old contents.
    m_inSync = true;
    beginResetModel();
    m_rows = 0;
    m_longest.clear();
    endResetModel();
    m_inSync = false;
}

void SymbolListModel::SetDetached(bool detached) {
    if (detached == m_detached) return;
    // Runs for both directions, before the flag changes. When detaching, the views are emptied
    // first, and the list may still be asked for its count, so another thread may touch it only
    // after this call returns. When attaching, m_rows starts again at 0 and the queued Sync
    // announces the whole list at once; the other thread must be done by then.
    Cleared();
    m_detached = detached;
    if (detached) return;
    // The items added meanwhile are measured as if each had just been added.
    const size_t count = m_list.ItemCount();
    for (size_t row = 0; row < count; ++row) NoteLength(static_cast<int>(row));
    if (count > 0) QueueSync();
}

// ---- Labels and badges ----------------------------------------------------------

QStringList WrapLabel(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0 || maxLines <= 0) return lines;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        // lines.size() counts the finished lines, so with maxLines 2 the second line takes all the
        // remaining text, and with 1 the first does. simplified turns line feeds into spaces,
        // which keeps that rest on one line.
        if (lines.size() == maxLines - 1) {
            // The last line takes what is left, elided.
            lines << metrics.elidedText(text.mid(start).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QPixmap WarningBadge(int side, qreal devicePixelRatio) {
    QPixmap badge(QSize(side, side) * devicePixelRatio);
    // With the ratio set before painting, coordinates are logical: side 16 at ratio 2 makes a
    // pixmap of 32 by 32 pixels, but the drawing below still runs from 0 to 16.
    badge.setDevicePixelRatio(devicePixelRatio);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    // The half-pixel inset leaves room for the outline, which extends half its width beyond the
    // path.
    triangle.moveTo(side / 2.0, 0.5);
    triangle.lineTo(side - 0.5, side - 0.5);
    triangle.lineTo(0.5, side - 0.5);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(120, 80, 0), 1));
    painter.setBrush(QColor(255, 200, 0));
    painter.drawPath(triangle);
    // The exclamation mark scales with the badge: at side 16 the pen is 2 wide, the stroke runs
    // from 5.6 to 10.4 down and the dot sits at 13.12.
    painter.setPen(QPen(Qt::black, qMax(1.0, side / 8.0)));
    painter.drawLine(QPointF(side / 2.0, side * 0.35), QPointF(side / 2.0, side * 0.65));
    painter.drawPoint(QPointF(side / 2.0, side * 0.82));
    return badge;
}

QPixmap StarBadge(int side, qreal devicePixelRatio) {
    QPixmap badge(QSize(side, side) * devicePixelRatio);
    badge.setDevicePixelRatio(devicePixelRatio);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    const QPointF centre(side / 2.0, side / 2.0);
    const qreal outer = side / 2.0 - 0.5, inner = outer * 0.45;
    // Ten points, 36 degrees apart, alternate between tip and notch. The first angle points
    // straight up, as y grows downwards: at side 16 the outer radius is 7.5 and the first tip lies
    // at (8, 0.5).
    for (int i = 0; i < 10; ++i) {
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const qreal r = i % 2 ? inner : outer;
        const QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    painter.setPen(QPen(QColor(150, 100, 0), 1));
    painter.setBrush(QColor(255, 215, 0));
    painter.drawPath(star);
    return badge;
}

// ---- Delegate ----------------------------------------------------------------------

SymbolPreviewDelegate::SymbolPreviewDelegate(SymbolListWidget& list, QObject* parent)
    : QStyledItemDelegate(parent), m_list(list) {}

// Ignores the index, so every item gets the same size.
QSize SymbolPreviewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return m_list.CellSize();
}

// Reads the Active group whatever the window's state, so the answer does not flip when the window
// loses focus. Lightness runs from 0 to 255, and 128 is its middle.
bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Base).lightness() < 128;
}

void SymbolPreviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and focus as the style draws them; the preview
    // and the label are drawn here.
    const QString text = item.text;
    item.text.clear();
    item.icon = QIcon();
    item.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay);
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const QString key = index.data(SymbolListModel::KeyRole).toString();
    const QSize icon = m_list.iconSize();
    // Taken from the device being painted, which may be a pixmap rather than the screen, so that
    // the picture is rendered at the resolution it is drawn at.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    SymbolPreviews& previews = m_list.Previews();
    const QPixmap picture = previews.Picture(key, icon, ratio);
    const bool broken = previews.IsBroken(key);

    const QRect cell = option.rect;
    // Left-to-right flow means a grid with the label under the icon; otherwise the label stands to
    // the right of it, on one line.
    const bool grid = m_list.flow() == QListView::LeftToRight;
    constexpr int margin = 3;
    QRect iconRect, textRect;
    if (grid) {
        iconRect = QRect(cell.left() + (cell.width() - icon.width()) / 2, cell.top() + margin,
                         icon.width(), icon.height());
        textRect = QRect(cell.left() + margin, iconRect.bottom() + 3, cell.width() - 2 * margin,
                         cell.bottom() - iconRect.bottom() - 3);
    } else {
        iconRect = QRect(cell.left() + margin, cell.top() + (cell.height() - icon.height()) / 2,
                         icon.width(), icon.height());
        textRect = QRect(iconRect.right() + 5, cell.top(),
                         cell.right() - iconRect.right() - 5 - margin, cell.height());
    }
    // Drawings are dark strokes made for paper: on a dark palette they sit
    // on a light tile, so that they stay legible.
    if (IsDarkPalette(option.palette)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xf2, 0xf2, 0xee));
        painter->drawRoundedRect(QRectF(iconRect).adjusted(-2, -2, 2, 2), 3, 3);
        painter->restore();
    }
    painter->drawPixmap(iconRect.topLeft(), picture);
    // Half the icon's width, held between 8 and 16: icons 12, 24 and 48 wide get badges of 8, 12
    // and 16.
    const int badgeSide = qBound(8, icon.width() / 2, 16);
    // QRect's right and bottom are the last pixels inside, hence the added 1 that sets the badge
    // flush with the lower right corner.
    if (broken)
        painter->drawPixmap(
            QPoint(iconRect.right() + 1 - badgeSide, iconRect.bottom() + 1 - badgeSide),
            WarningBadge(badgeSide, ratio));
    // The star takes the opposite corner, so that a file both starred and broken shows both
    // badges.
    if (m_list.IsStarred(key.toStdString()))
        painter->drawPixmap(QPoint(iconRect.left(), iconRect.top()), StarBadge(badgeSide, ratio));

    // The view paints its other items with the same painter, so the pen and font set here must not
    // outlast this one.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Enabled
            ? (option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive)
            : QPalette::Disabled;
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    const QStringList lines =
        WrapLabel(text, option.font, textRect.width(), grid ? m_list.LabelLines() : 1);
    // A grid label starts at the top of its area and grows downwards; a single-line label is
    // centred in the height of its row.
    int y = grid ? textRect.top() : textRect.top() + (textRect.height() - metrics.height()) / 2;
    for (const QString& line : lines) {
        const QRect lineRect(textRect.left(), y, textRect.width(), metrics.height());
        painter->drawText(
            lineRect, (grid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine,
            line);
        y += metrics.lineSpacing();
    }
    painter->restore();
}
