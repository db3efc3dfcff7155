#pragma once
// Preview pictures of symbol files for the symbol list.
//
// A symbol file is XML: root element "Symbol" (attributes Name and
// BehaviourKind) holding its drawing as an SVG "svg" child element. A
// preview is drawn only when an item is painted, that is when it comes into
// view, and kept in a bounded cache; a file that cannot be read or drawn gets
// a plain placeholder, cached as well so that it is not read again.

#include <QByteArray>
#include <QCache>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class SymbolPreviews {
public:
    // maxCostKiB bounds the cache by the pictures' memory, in KiB.
    explicit SymbolPreviews(int maxCostKiB = 8192);

    // The preview of the symbol file at path ("\" and "/" both separate
    // folders) at size, drawn on first request; the placeholder when the
    // file cannot be drawn.
    QPixmap Picture(const QString& path, const QSize& size);
    // Whether the last Picture call for path gave the placeholder.
    bool IsPlaceholder(const QString& path, const QSize& size) const;
    // How many files were read and drawn so far (cache misses).
    int RenderCount() const { return m_renders; }
    void Clear() { m_cache.clear(); }

    // The SVG drawing of a symbol file's text: the "svg" child of the root
    // "Symbol" element as a document of its own; empty when the text is not
    // such a symbol (or declares a DTD, which is never expanded).
    static QByteArray SymbolSvg(const QByteArray& symbolText);
    // The file's path as the disk knows it: "\" becomes "/".
    static QString DiskPath(const QString& path);
    // The last component of the path, either separator.
    static QString FileName(const QString& path);
    // The plain picture of a symbol that cannot be drawn.
    static QPixmap Placeholder(const QSize& size);

    // Files larger than this are not read for a preview.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

private:
    struct Entry {
        QPixmap picture;
        bool placeholder = false;
    };
    static QString CacheKey(const QString& path, const QSize& size);
    QCache<QString, Entry> m_cache;
    int m_renders = 0;
};

// Draws each list item with the preview of its symbol file (the item's key,
// held in Qt::UserRole). Size hints use the icon size alone, so laying the
// list out reads no file.
class SymbolPreviewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SymbolPreviewDelegate(SymbolPreviews& previews, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SymbolPreviews& m_previews;
};
