#pragma once
// Preview pictures and descriptions of symbol files for the symbol list.
//
// A symbol file is XML: root element "Symbol" (attributes Name and
// BehaviourKind) holding its drawing as an SVG "svg" child element. What a
// file holds comes from one reader, the host's that places symbols
// (SetReader), so that a file previews exactly when it places; without a
// reader every preview is the plain placeholder and nothing is known of it.
//
// A file is read and its preview drawn only when an item is painted (or its
// tooltip asked for), that is when it comes into view; descriptions and
// pictures are kept in bounded caches, each entry with the file's size,
// modification and change times as they were when it was read. A file that
// cannot be placed gets the placeholder picture with a warning badge, and its
// tooltip gives the reason.

#include <QByteArray>
#include <QCache>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class SymbolPreviews {
  public:
    // A named point where a connector attaches, in the drawing's own units.
    struct NamedPoint {
        QString name;
        QPointF at;
    };
    // What a reader tells of one symbol file.
    struct Source {
        bool ok = false;                 // the file is a symbol that can be placed
        QByteArray svg;                  // its drawing, an "svg" element as XML text (when ok)
        QString reason;                  // why it cannot be placed, in plain words (when not ok)
        QString name;                    // the Symbol's Name attribute
        QString description;             // its Description text, "" without one
        int kind = 0;                    // its BehaviourKind; 3 is a connector
        int connectionPoints = 0;        // how many ConnectionPoint elements it has
        std::vector<NamedPoint> points;  // the ConnectionPoint elements, in file order
    };
    // Reads the symbol file at path (a list item's key: "\" and "/" both
    // separate folders). It should not throw; a throw is taken as a broken
    // file with the exception's text as reason.
    using Reader = std::function<Source(const QString& path)>;

    // Sets the reader of every preview in the process; an empty function
    // leaves none (plain placeholders). Pictures and descriptions read
    // before are dropped. Call it on the UI thread.
    static void SetReader(Reader reader);

    // maxCostKiB bounds the picture cache by the pictures' memory, in KiB.
    explicit SymbolPreviews(int maxCostKiB = 8192);

    // The preview of the symbol file at path, size logical pixels square at
    // devicePixelRatio device pixels per logical pixel (the pixmap carries
    // that ratio), drawn on first request: the drawing keeps its proportions,
    // centred, and no stroke is thinner than one device pixel. The
    // placeholder when the file cannot be placed or its drawing not drawn.
    QPixmap Picture(const QString& path, const QSize& size, qreal devicePixelRatio = 1.0);
    // Whether the last Picture call for path at size and ratio gave the placeholder.
    bool IsPlaceholder(const QString& path, const QSize& size, qreal devicePixelRatio = 1.0) const;
    // What the reader tells of the file, read on first request; the
    // reference holds until the next Describe call. Without a reader: not
    // ok, no reason.
    const Source& Describe(const QString& path);
    // Whether the reader refused the file (read on first request); false
    // without a reader.
    bool IsBroken(const QString& path);
    // The tooltip of an item: for a good file its name, description, file
    // name, folder, "connector" for kind 3 and the connection-point count;
    // for a broken one "Cannot be placed: " and the reason, then file and
    // folder; without a reader file and folder alone.
    QString ToolTip(const QString& path);
    // How many pictures were drawn so far (picture cache misses).
    int RenderCount() const { return m_renders; }
    // How many files were read so far (description cache misses).
    int ReadCount() const { return m_reads; }
    // Drops every picture and description: each file is read and drawn
    // again when it is next asked for.
    void Clear();
    // The files were listed again: each file read before is looked at on
    // its next request (size, modification and change times), and one that
    // changed since it was read is read and drawn again.
    void FilesListedAgain();

    // The SVG drawing of a symbol file's text: the "svg" child of the root
    // "Symbol" element as a document of its own; empty when the text is not
    // such a symbol (or declares a DTD, which is never expanded).
    static QByteArray SymbolSvg(const QByteArray& symbolText);
    // The svg text with every stroke at least minWidth user units wide,
    // where minWidth is one device pixel at the scale it is drawn at; the
    // text unchanged when no stroke is thinner. Empty on text that does not parse.
    static QByteArray WithMinimumStroke(const QByteArray& svg, qreal minWidth);
    // The file's path as the disk knows it: "\" becomes "/".
    static QString DiskPath(const QString& path);
    // The last component of the path, either separator.
    static QString FileName(const QString& path);
    // The folder part of the path (disk form), without the trailing "/".
    static QString FolderOf(const QString& path);
    // The plain picture of a symbol that cannot be drawn, size logical pixels.
    static QPixmap Placeholder(const QSize& size, qreal devicePixelRatio = 1.0);

  private:
    // What the disk says of a file: size -1 when there is no such file;
    // times in the finest unit the platform gives.
    struct Stamp {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Read {
        Source source;
        Stamp stamp;        // the file when it was read
        quint64 checked{};  // the listing at which the stamp was last compared
    };
    struct Entry {
        QPixmap picture;
        bool placeholder = false;
        Stamp stamp;  // the file the picture was drawn from
    };
    static QString CacheKey(const QString& path, const QSize& size, qreal devicePixelRatio);
    static Stamp StampOf(const QString& path);
    void CatchUpWithReader();
    // The file's read, read again when it changed since a listing.
    const Read& ReadOf(const QString& path);
    QCache<QString, Entry> m_cache;
    QCache<QString, Read> m_sources;
    Read m_lone;
    quint64 m_listing = 0;
    int m_renders = 0;
    int m_reads = 0;
    int m_readerGeneration = 0;
};
