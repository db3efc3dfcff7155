#pragma once
// The preview pane under the panel's list: the selected symbol drawn large
// from the host's reader (SymbolPreviews' reader), its connection points
// marked with their names, and what the file tells of it: its name,
// description, file, folder, kind and connection points. For an instrument
// the list's name (from its file name) heads the pane and the symbol's own
// name follows; for a file that cannot be placed the pane gives the reason
// the list's item gives, then file and folder. The lines scroll when the
// pane is low; the folder is given below the workspace's symbol root, and
// the whole text, with the folder's full path, is the lines' tooltip and
// accessible description.

#include <QFrame>
#include <QString>

#include "SymbolPreviews.h"

class QLabel;
class QScrollArea;

namespace symlib::gui {

class SymbolDrawingView;

class SymbolPreviewPane : public QFrame {
    Q_OBJECT
  public:
    // Reads through previews (the list's, so both see the same file once);
    // previews must outlive the pane.
    explicit SymbolPreviewPane(SymbolPreviews& previews, QWidget* parent = nullptr);

    // Shows the symbol file at key (a list item's key) whose list item says
    // caption; an empty key shows that nothing is selected.
    void ShowSymbol(const QString& key, const QString& caption);
    // The folder the shown folders are given below ("" gives full paths);
    // takes effect from the next ShowSymbol.
    void SetSymbolRoot(const QString& root) { m_root = root; }
    // The key shown; "" when nothing is.
    const QString& Key() const { return m_key; }

    SymbolDrawingView& Drawing() const { return *m_drawing; }
    // The heading (name) and the lines under it, as shown.
    QLabel& Title() const { return *m_title; }
    QLabel& Details() const { return *m_details; }
    // The scrolling area around the details.
    QScrollArea& DetailsArea() const { return *m_scroll; }

  private:
    // The lines of a file the reader could read, and of one it refused.
    QStringList GoodLines(const SymbolPreviews::Source& source, const QString& caption,
                          const QString& heading) const;
    QStringList BrokenLines(const SymbolPreviews::Source& source) const;
    // File and folder, the last lines of every symbol; the folder below
    // the symbol root, or its full path when full is true.
    QStringList WhereLines(bool full) const;
    QString FolderShown(bool full) const;
    void ShowLines(const QStringList& lines, const QStringList& fullLines);

    SymbolPreviews& m_previews;
    QString m_key;
    QString m_root;
    SymbolDrawingView* m_drawing = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
    QScrollArea* m_scroll = nullptr;
};

}  // namespace symlib::gui
