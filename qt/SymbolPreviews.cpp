#include "SymbolPreviews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

SymbolPreviews::SymbolPreviews(int maxCostKiB) : m_cache(maxCostKiB) {}

QString SymbolPreviews::DiskPath(const QString& path) {
    QString disk = path;
    disk.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return disk;
}

QString SymbolPreviews::FileName(const QString& path) {
    const QString disk = DiskPath(path);
    return disk.mid(disk.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SymbolPreviews::CacheKey(const QString& path, const QSize& size) {
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
           QLatin1Char(':') + path;
}

QByteArray SymbolPreviews::SymbolSvg(const QByteArray& symbolText) {
    QXmlStreamReader reader(symbolText);
    // Names as written: the svg element keeps its xmlns attributes, which the
    // writer copies as they stand.
    reader.setNamespaceProcessing(false);

    bool inSymbol = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) return {};
        if (token != QXmlStreamReader::StartElement) continue;
        if (!inSymbol) {
            if (reader.qualifiedName() != QLatin1String("Symbol")) return {};
            inSymbol = true;
            continue;
        }
        if (reader.qualifiedName() != QLatin1String("svg")) {
            reader.skipCurrentElement();
            continue;
        }
        // Copy the svg element and its subtree as a document of its own.
        QByteArray svg;
        QXmlStreamWriter writer(&svg);
        writer.writeStartDocument();
        int depth = 0;
        do {
            if (reader.tokenType() == QXmlStreamReader::StartElement) ++depth;
            if (reader.tokenType() == QXmlStreamReader::EndElement) --depth;
            if (reader.tokenType() == QXmlStreamReader::DTD) return {};
            writer.writeCurrentToken(reader);
            if (depth == 0) break;
            reader.readNext();
        } while (!reader.atEnd() && !reader.hasError());
        if (reader.hasError() || depth != 0) return {};
        writer.writeEndDocument();
        return svg;
    }
    return {};
}

QPixmap SymbolPreviews::Placeholder(const QSize& size) {
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const int inset = qMax(1, size.width() / 8);
    QRect box = QRect(QPoint(0, 0), size).adjusted(inset, inset, -inset - 1, -inset - 1);
    painter.setPen(QColor(128, 128, 128));
    painter.setBrush(QColor(240, 240, 240));
    painter.drawRect(box);
    return picture;
}

QPixmap SymbolPreviews::Picture(const QString& path, const QSize& size) {
    const QString key = CacheKey(path, size);
    if (Entry* hit = m_cache.object(key)) return hit->picture;

    ++m_renders;
    auto entry = std::make_unique<Entry>();
    QByteArray svg;
    QFile file(DiskPath(path));
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFileBytes)
        svg = SymbolSvg(file.read(kMaxFileBytes));

    QSvgRenderer renderer;
    if (!svg.isEmpty() && renderer.load(svg) && renderer.isValid()) {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing's proportions, centred in the square.
        QSizeF drawing = renderer.viewBoxF().size();
        if (drawing.isEmpty()) drawing = renderer.defaultSize();
        QSizeF fitted = drawing.isEmpty() ? QSizeF(size) : drawing.scaled(QSizeF(size), Qt::KeepAspectRatio);
        QRectF target(QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2),
                      fitted);
        renderer.render(&painter, target);
        painter.end();
        entry->picture = picture;
    } else {
        entry->picture = Placeholder(size);
        entry->placeholder = true;
    }
    QPixmap picture = entry->picture;
    const int cost = qMax(1, size.width() * size.height() * 4 / 1024);
    m_cache.insert(key, entry.release(), cost);
    return picture;
}

bool SymbolPreviews::IsPlaceholder(const QString& path, const QSize& size) const {
    const Entry* hit = m_cache.object(CacheKey(path, size));
    return hit && hit->placeholder;
}

// ---- Delegate ----------------------------------------------------------------

SymbolPreviewDelegate::SymbolPreviewDelegate(SymbolPreviews& previews, QObject* parent)
    : QStyledItemDelegate(parent), m_previews(previews) {}

namespace {
QSize IconSizeOf(const QStyleOptionViewItem& option) {
    if (auto view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->iconSize();
    return option.decorationSize;
}
}  // namespace

void SymbolPreviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QSize iconSize = IconSizeOf(option);
    const QString path = index.data(Qt::UserRole).toString();
    item.icon = QIcon(m_previews.Picture(path, iconSize));
    item.features |= QStyleOptionViewItem::HasDecoration;
    item.decorationSize = iconSize;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
}

QSize SymbolPreviewDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    item.features |= QStyleOptionViewItem::HasDecoration;
    item.decorationSize = IconSizeOf(option);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), widget);
}
