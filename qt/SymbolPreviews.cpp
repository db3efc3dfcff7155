/*
 * Reads symbol files through a replaceable reader and renders their drawings to pixmaps, caching
 * both. Picture, Describe, IsBroken and ToolTip go through ReadOf, which reuses a cached Read as
 * long as the file's Stamp holds. Picture compares that Stamp with the one stored beside its
 * pixmap, so a changed file is also drawn anew. Two counters age the caches: a new reader
 * generation empties them, and m_listing, raised by FilesListedAgain, has each stamp checked
 * again. The reader and its generation are shared by all objects without a lock, so SetReader and
 * the calls that read belong on one thread.
 */
#include "SymbolPreviews.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <exception>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Created on first use, and empty until SetReader is called; ReadOf tests for that before calling
// it.
SymbolPreviews::Reader& CurrentReader() {
    static SymbolPreviews::Reader reader;
    return reader;
}
// Bumped by every SetReader, so that each previews object drops what it read before.
int g_readerGeneration = 0;

SymbolPreviews::Source Broken(const QString& reason) {
    SymbolPreviews::Source source;
    source.reason = reason;
    return source;
}

// A length as written in an SVG attribute or style: a number, optionally in
// px. Anything else (other units, percentages) is left alone.
bool PlainLength(QStringView text, qreal& value) {
    // Takes "2" and " 1.5px " but not "50%" or "2mm", whose size in drawing units is not known
    // here.
    QStringView number = text.trimmed();
    if (number.endsWith(u"px")) number.chop(2);
    bool ok = false;
    value = number.toDouble(&ok);
    return ok;
}

QString Widened(QStringView text, qreal minWidth, bool& changed) {
    qreal value = 0;
    // Zero stays zero, since such a stroke is not drawn at all and widening it would make it
    // appear. With minWidth 2, "0.5px" becomes "2", while "3" and "10%" come back as written.
    if (!PlainLength(text, value) || value <= 0 || value >= minWidth) return text.toString();
    changed = true;
    return QString::number(minWidth, 'g', 6);
}

// A style attribute with its stroke-width declaration widened.
QString WidenedStyle(const QString& style, qreal minWidth, bool& changed) {
    QStringList declarations = style.split(QLatin1Char(';'));
    for (QString& declaration : declarations) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0 || declaration.left(colon).trimmed() != QLatin1String("stroke-width"))
            continue;
        // A flag of its own for each declaration, so that those left alone keep their exact text.
        // With minWidth 2, "fill:none;stroke-width: 0.5px" becomes "fill:none;stroke-width:2".
        bool widened = false;
        const QString value = Widened(QStringView(declaration).mid(colon + 1), minWidth, widened);
        if (widened) {
            declaration = QStringLiteral("stroke-width:") + value;
            changed = true;
        }
    }
    return declarations.join(QLatin1Char(';'));
}

}  // namespace

// Touches no cache itself: each object sees the new number at its next ReadOf or Picture and
// empties its own.
void SymbolPreviews::SetReader(Reader reader) {
    CurrentReader() = std::move(reader);
    ++g_readerGeneration;
}

// Costs in both caches are counted in KiB. Starting from the current generation spares a new
// object a needless clearing.
SymbolPreviews::SymbolPreviews(int maxCostKiB)
    : m_cache(maxCostKiB), m_sources(16384), m_readerGeneration(g_readerGeneration) {}

// Deletes the cached Reads, so a reference obtained from Describe must not be used after this.
void SymbolPreviews::Clear() {
    m_cache.clear();
    m_sources.clear();
}

void SymbolPreviews::CatchUpWithReader() {
    if (m_readerGeneration == g_readerGeneration) return;
    m_readerGeneration = g_readerGeneration;
    Clear();
}

// Symbol paths may be written with backslashes. Only file access and the splitting of names use
// this form; the cache keys keep the path as given.
QString SymbolPreviews::DiskPath(const QString& path) {
    QString disk = path;
    disk.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return disk;
}

QString SymbolPreviews::FileName(const QString& path) {
    const QString disk = DiskPath(path);
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the name.
    return disk.mid(disk.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SymbolPreviews::FolderOf(const QString& path) {
    const QString disk = DiskPath(path);
    const qsizetype slash = disk.lastIndexOf(QLatin1Char('/'));
    // A bare file name has no folder and gives an empty string, whereas a file in the root, such
    // as "/a", leaves nothing before its slash and gives "/". Doubled slashes are trimmed:
    // "lib//a" gives "lib".
    if (slash < 0) return {};
    QString folder = disk.left(slash);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

QString SymbolPreviews::CacheKey(const QString& path, const QSize& size, qreal devicePixelRatio) {
    // Size and ratio come first in a fixed form and the path last, so no character in a path can
    // make two keys collide. A 32 by 32 picture of "/lib/a" at ratio 2 has the key
    // "32x32@2:/lib/a".
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
           QLatin1Char('@') + QString::number(devicePixelRatio, 'g', 4) + QLatin1Char(':') + path;
}

// Returns the first svg element directly under the root Symbol as a document of its own. The
// result is empty when the root has another name, a DTD occurs, the XML breaks off or there is no
// such element.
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
        // Skips the whole subtree, so an svg nested deeper in another element is not taken for the
        // drawing.
        if (reader.qualifiedName() != QLatin1String("svg")) {
            reader.skipCurrentElement();
            continue;
        }
        // Copy the svg element and its subtree as a document of its own.
        QByteArray svg;
        QXmlStreamWriter writer(&svg);
        writer.writeStartDocument();
        // The reader already stands on the svg start tag, so the loop handles the current token
        // before moving on. For an svg holding one empty g, depth goes 1, 2, 1, 0, and the closing
        // tag is written before the break.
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

// Identifies a file's state without opening it. A file that cannot be found gets the default
// Stamp.
SymbolPreviews::Stamp SymbolPreviews::StampOf(const QString& path) {
    Stamp stamp;
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(DiskPath(path)).constData(), &info) != 0) return stamp;
    stamp.size = static_cast<qint64>(info.st_size);
    // Seconds and nanoseconds become one number, so that two writes within the same second can
    // still differ. The change time also moves when a tool sets the modification time back.
    stamp.modified = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
#else
    const QFileInfo info(DiskPath(path));
    if (!info.exists()) return stamp;
    stamp.size = info.size();
    stamp.modified = info.lastModified().toMSecsSinceEpoch();
    stamp.changed = info.metadataChangeTime().toMSecsSinceEpoch();
#endif
    return stamp;
}

// Call it when a folder is listed again: until then ReadOf trusts a Read already checked and does
// not look at the disk.
void SymbolPreviews::FilesListedAgain() { ++m_listing; }

const SymbolPreviews::Read& SymbolPreviews::ReadOf(const QString& path) {
    CatchUpWithReader();
    if (Read* hit = m_sources.object(path)) {
        // Already checked since the last listing, so repeated paints of an item cost no file
        // access.
        if (hit->checked == m_listing) return *hit;
        if (StampOf(path) == hit->stamp) {
            hit->checked = m_listing;
            return *hit;
        }
        // The file changed since it was read: read it again.
        m_sources.remove(path);
    }
    ++m_reads;
    auto read = std::make_unique<Read>();
    // Taken before reading, so that a change during the read shows next time.
    read->stamp = StampOf(path);
    read->checked = m_listing;
    // Without a reader the Source stays as constructed, with no reason, and so does not count as
    // broken. What the reader throws becomes the reason instead of passing up into the painting
    // code.
    if (const Reader& reader = CurrentReader()) {
        try {
            read->source = reader(path);
        } catch (const std::exception& failure) {
            read->source = Broken(QString::fromUtf8(failure.what()));
        } catch (...) {
            read->source = Broken(QStringLiteral("the reader failed on it"));
        }
        // Gives every failed read a reason, since IsBroken and ToolTip recognise a failure by
        // having one.
        if (!read->source.ok && read->source.reason.isEmpty())
            read->source.reason = QStringLiteral("it cannot be read as a symbol");
    }
    // One unit plus one for each full KiB of drawing: 5000 bytes cost 5. The unit added for each
    // entry also bounds the number of small ones.
    const int cost = 1 + static_cast<int>(read->source.svg.size() / 1024);
    // QCache deletes an object at once when it costs more than the whole cache, and the reference
    // returned would then point to nothing.
    if (cost > m_sources.maxCost()) {
        // Larger than the whole cache: held until the next such file.
        m_lone = std::move(*read);
        return m_lone;
    }
    const Read* kept = read.get();
    m_sources.insert(path, read.release(), cost);
    return *kept;
}

// The reference leads into the cache or to m_lone, and a later call for another path may evict or
// overwrite it. Copy what has to last.
const SymbolPreviews::Source& SymbolPreviews::Describe(const QString& path) {
    return ReadOf(path).source;
}

bool SymbolPreviews::IsBroken(const QString& path) {
    const Source& source = Describe(path);
    // Both conditions matter: a file that no reader has looked at is not ok either, but has no
    // reason.
    return !source.ok && !source.reason.isEmpty();
}

QString SymbolPreviews::ToolTip(const QString& path) {
    const Source& source = Describe(path);
    QStringList lines;
    // A Source that is neither ok nor has a reason adds nothing here, leaving just the file and
    // folder lines.
    if (!source.ok && !source.reason.isEmpty()) {
        lines << QStringLiteral("Cannot be placed: ") + source.reason;
    } else if (source.ok) {
        lines << QStringLiteral("Name: ") + source.name;
        if (!source.description.isEmpty())
            lines << QStringLiteral("Description: ") + source.description;
    }
    lines << QStringLiteral("File: ") + FileName(path);
    lines << QStringLiteral("Folder: ") + FolderOf(path);
    if (source.ok) {
        if (source.kind == 3) lines << QStringLiteral("connector");
        lines << QStringLiteral("Connection points: ") + QString::number(source.connectionPoints);
    }
    return lines.join(QLatin1Char('\n'));
}

// Copies the drawing token by token, raising strokes thinner than minWidth, which is in the
// drawing's own units. Malformed XML gives an empty result, on which Picture keeps the drawing it
// has already loaded.
QByteArray SymbolPreviews::WithMinimumStroke(const QByteArray& svg, qreal minWidth) {
    QXmlStreamReader reader(svg);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    bool changed = false;
    bool root = true;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) return {};
        // Only start tags carry widths, so other tokens are copied as they stand, except a DTD,
        // which is dropped.
        if (reader.tokenType() != QXmlStreamReader::StartElement) {
            if (reader.tokenType() != QXmlStreamReader::DTD) writer.writeCurrentToken(reader);
            continue;
        }
        writer.writeStartElement(reader.qualifiedName().toString());
        for (const auto& declaration : reader.namespaceDeclarations()) {
            const QString prefix = declaration.prefix().toString();
            writer.writeAttribute(
                prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                declaration.namespaceUri().toString());
        }
        bool ownWidth = false;
        for (const auto& attribute : reader.attributes()) {
            const QString name = attribute.qualifiedName().toString();
            QString value = attribute.value().toString();
            if (name == QLatin1String("stroke-width")) {
                ownWidth = true;
                value = Widened(value, minWidth, changed);
            } else if (name == QLatin1String("style") &&
                       value.contains(QLatin1String("stroke-width"))) {
                value = WidenedStyle(value, minWidth, changed);
            }
            writer.writeAttribute(name, value);
        }
        // Strokes without a width of their own are 1 unit wide: raise that
        // default once, on the drawing's root, where every element inherits it.
        if (root && !ownWidth && minWidth > 1) {
            writer.writeAttribute(QStringLiteral("stroke-width"),
                                  QString::number(minWidth, 'g', 6));
            changed = true;
        }
        root = false;
    }
    if (reader.hasError()) return {};
    // Handing back the input itself when nothing changed lets Picture see that they are equal and
    // skip a second load.
    return changed ? out : svg;
}

QPixmap SymbolPreviews::Placeholder(const QSize& size, qreal devicePixelRatio) {
    QPixmap picture(size * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // An eighth of the width is left free on each side, and the extra half puts the thin outline
    // on pixel centres: at 32 by 32 the box runs from 4.5 to 27.5.
    const int inset = qMax(1, size.width() / 8);
    QRectF box = QRectF(QPointF(0, 0), QSizeF(size))
                     .adjusted(inset + 0.5, inset + 0.5, -inset - 0.5, -inset - 0.5);
    painter.setPen(QPen(QColor(128, 128, 128), 0));
    painter.setBrush(QColor(240, 240, 240));
    painter.drawRect(box);
    return picture;
}

QPixmap SymbolPreviews::Picture(const QString& path, const QSize& size, qreal devicePixelRatio) {
    CatchUpWithReader();
    // Written as a negated test so that NaN, for which every comparison is false, also falls back
    // to 1.
    if (!(devicePixelRatio > 0) || devicePixelRatio > 16) devicePixelRatio = 1.0;
    const QString key = CacheKey(path, size, devicePixelRatio);
    // Has to come before the cache lookup: the pixmap counts as current only if its stamp equals
    // that of the file as last checked.
    const Read& read = ReadOf(path);
    if (Entry* hit = m_cache.object(key); hit && hit->stamp == read.stamp) return hit->picture;

    ++m_renders;
    auto entry = std::make_unique<Entry>();
    entry->stamp = read.stamp;
    const Source& source = read.source;
    QSvgRenderer renderer;
    bool drawn = false;
    if (source.ok && !source.svg.isEmpty() && renderer.load(source.svg) && renderer.isValid()) {
        const QSize device = size * devicePixelRatio;
        // The view box gives the proportions, or else the default size; with neither, the drawing
        // is stretched over the whole pixmap.
        QSizeF drawing = renderer.viewBoxF().size();
        if (drawing.isEmpty()) drawing = renderer.defaultSize();
        const QSizeF fitted = drawing.isEmpty()
                                  ? QSizeF(device)
                                  : drawing.scaled(QSizeF(device), Qt::KeepAspectRatio);
        // Device pixels per unit of the drawing: a stroke thinner than one
        // device pixel fades to grey, so it is widened to one.
        if (!drawing.isEmpty() && fitted.width() > 0) {
            // A drawing 100 by 50 fitted into 64 by 64 pixels becomes 64 by 32, so a unit is 0.64
            // pixels and the least stroke 1.5625 units.
            const qreal perUnit = fitted.width() / drawing.width();
            const QByteArray widened = WithMinimumStroke(source.svg, 1.0 / perUnit);
            if (!widened.isEmpty() && widened != source.svg) renderer.load(widened);
        }
        // Asked again because loading the widened drawing may have failed; the placeholder is used
        // then.
        if (renderer.isValid()) {
            QPixmap picture(device);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            // Centres the fitted drawing: 64 by 32 in a square of 64 starts at (0, 16).
            const QRectF target(QPointF((device.width() - fitted.width()) / 2,
                                        (device.height() - fitted.height()) / 2),
                                fitted);
            renderer.render(&painter, target);
            painter.end();
            // Set only after painting, as the target above is in device pixels; with the ratio in
            // force earlier, the painter would scale the drawing a second time.
            picture.setDevicePixelRatio(devicePixelRatio);
            entry->picture = picture;
            drawn = true;
        }
    }
    if (!drawn) {
        entry->picture = Placeholder(size, devicePixelRatio);
        // Placeholders are cached like drawings, so a file that cannot be drawn is not tried again
        // at every paint until its stamp changes.
        entry->placeholder = true;
    }
    // Copied before the insert, because the cache may delete the entry at once if it is too large.
    // The cost is 4 bytes per pixel in KiB: 64 by 64 costs 16.
    QPixmap picture = entry->picture;
    const int cost = qMax(1, picture.width() * picture.height() * 4 / 1024);
    m_cache.insert(key, entry.release(), cost);
    return picture;
}

// Answers from the cache alone and never reads or draws, so a picture not yet made, or evicted
// since, also gives false.
bool SymbolPreviews::IsPlaceholder(const QString& path, const QSize& size,
                                   qreal devicePixelRatio) const {
    const Entry* hit = m_cache.object(CacheKey(path, size, devicePixelRatio));
    return hit && hit->placeholder;
}
