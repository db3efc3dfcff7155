#pragma once
// What a screen reader sees of the drawing canvas: a graphic named
// "Drawing" whose children are the placed symbols, each named by the
// symbol's name and described by its position ("at 200, 150").

#include <QAccessibleWidget>
#include <map>
#include <memory>

namespace symlib {
class PlacedSymbol;
}

namespace symlib::gui {

class DrawingCanvas;

class CanvasAccessible : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(DrawingCanvas* canvas);
    ~CanvasAccessible() override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;

    // Makes Qt's accessibility ask this class for every DrawingCanvas; once.
    static void Install();

  private:
    DrawingCanvas& Canvas() const;
    // One interface per placed symbol, kept while the symbol is placed.
    mutable std::map<const PlacedSymbol*, QAccessible::Id> m_children;
};

}  // namespace symlib::gui
