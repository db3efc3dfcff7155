#pragma once
// The rows of the search field's result list: the preview, the symbol's
// name (a title the user reads, not the file's code), under it the file
// name and the last two segments of its folder, the connector mark and the
// star; section headers and the "50 of 312" line in small grey capitals.

#include <QStyledItemDelegate>
#include <functional>
#include <string>

class SymbolPreviews;

namespace symlib::search {
struct SymbolResult;
}

namespace symlib::gui {

class SearchResultDelegate : public QStyledItemDelegate {
  public:
    // The height of a result row and the side of its preview, in pixels.
    static constexpr int kRowHeight = 40;
    static constexpr int kPreview = 32;

    // Draws previews from previews, for files below root() (read each time:
    // the workspace may change).
    SearchResultDelegate(SymbolPreviews& previews, std::function<std::string()> root,
                         QObject* parent);

    // What a result row leads with: the list's display name for an
    // instrument (built from the location code in its file name), else the
    // symbol's Name, else the display name (the file's stem).
    static QString Title(const search::SymbolResult& result);
    // The second line: file name, then the folder's last two segments
    // ("Pumps\Displacement"; deeper folders start with "...\").
    static QString Where(const QString& path, const QString& folder);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    void PaintHeader(QPainter* painter, const QStyleOptionViewItem& option, const QString& text,
                     const QColor& dim) const;
    void PaintMarks(QPainter* painter, const QRect& row, const QModelIndex& index,
                    const QColor& ink) const;

    SymbolPreviews& m_previews;
    std::function<std::string()> m_root;
};

}  // namespace symlib::gui
