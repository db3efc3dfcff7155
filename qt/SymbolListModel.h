#pragma once
// The Qt model of the symbol list's items, and the delegate that draws them.
//
// The model shows the items the list (the platform ListView) holds, in its
// order, without copying them: a row is an item's position. Items added
// reach the views in batches (Sync), so that filling a list of many items
// costs one insertion signal rather than one per item; the first rowCount
// after a batch, and every event of the list widget, syncs first, so that
// no one sees the model lag behind the list.

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <string>
#include <vector>

class ListView;
class ListItem;
class SymbolListWidget;
class SymbolPreviews;

class SymbolListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // The role of an item's key (the symbol file's full path) as a QString.
    static constexpr int KeyRole = Qt::UserRole;

    SymbolListModel(const ListView& list, SymbolPreviews& previews, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the item's text; KeyRole: its key; ToolTipRole: the symbol's
    // description (the file is read on first request).
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The item of a row, or null out of range.
    const ListItem* ItemAt(int row) const;
    // Tells the views of the items added since the last call; false when
    // there were none. Also queued after each add, so that a batch of adds
    // reaches the views once control returns to the event loop.
    bool Sync();
    // The list was cleared.
    void Cleared();
    // While detached the model shows no rows and never reads the list, which
    // another thread may then change; attaching again shows every item the
    // list holds (its longest rows measured anew).
    void SetDetached(bool detached);
    bool IsDetached() const { return m_detached; }
    // An item was added (the view hears of it at the next Sync).
    void Added();
    // Rows of the longest texts so far (by length), the candidates for the
    // widest label.
    const std::vector<int>& LongestRows() const { return m_longest; }

  private:
    // Counts row among the longest texts when it is one of them.
    void NoteLength(int row);
    // Brings the views up to date once control returns to the event loop.
    void QueueSync();
    const ListView& m_list;
    // For a screen reader: why a broken file cannot be placed, else its description.
    QString AccessibleDescription(const QString& key) const;
    SymbolPreviews& m_previews;
    int m_rows = 0;
    bool m_queued = false;
    bool m_inSync = false;
    bool m_detached = false;
    std::vector<int> m_longest;
};

// Whether a palette is dark (its base colour is): the list then draws the
// previews, dark strokes made for paper, on a light tile.
bool IsDarkPalette(const QPalette& palette);

// Draws an item: its preview (at the painter's device pixel ratio) on a
// light tile under a dark palette, a warning badge over the preview of a
// file that cannot be placed, a star badge on a starred one, and its label,
// wrapped over the list's label lines and elided at the end. Size hints are
// the list's one cell size.

class SymbolPreviewDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    SymbolPreviewDelegate(SymbolListWidget& list, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    SymbolListWidget& m_list;
};

// The lines of text wrapped at word boundaries (anywhere in a word that is
// too long) into width pixels of font, at most maxLines, the last
// elided at its end when text remains.
QStringList WrapLabel(const QString& text, const QFont& font, int width, int maxLines);
// The warning and star badges, side logical pixels, at a device pixel ratio.
QPixmap WarningBadge(int side, qreal devicePixelRatio);
QPixmap StarBadge(int side, qreal devicePixelRatio);
