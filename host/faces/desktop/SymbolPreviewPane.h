#pragma once
// The preview pane under the panel's list: the selected symbol drawn large
// from the host's reader (SymbolPreviews' reader), its connection points
// marked with their names, and what the file tells of it: its name,
// description, file, folder, kind and connection points. For an instrument
// the list's name (from its file name) heads the pane and the symbol's own
// name follows; for a file that cannot be placed the pane gives the reason
// the list's item gives, then file and folder.

#include <QFrame>
#include <QString>

#include "SymbolPreviews.h"

class QLabel;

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
    // The key shown; "" when nothing is.
    const QString& Key() const { return m_key; }

    SymbolDrawingView& Drawing() const { return *m_drawing; }
    // The heading (name) and the lines under it, as shown.
    QLabel& Title() const { return *m_title; }
    QLabel& Details() const { return *m_details; }

  private:
    // The lines of a file the reader could read, and of one it refused.
    QStringList GoodLines(const SymbolPreviews::Source& source, const QString& caption,
                          const QString& heading) const;
    QStringList BrokenLines(const SymbolPreviews::Source& source) const;
    // File and folder, the last lines of every symbol.
    QStringList WhereLines() const;

    SymbolPreviews& m_previews;
    QString m_key;
    SymbolDrawingView* m_drawing = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
};

}  // namespace symlib::gui
