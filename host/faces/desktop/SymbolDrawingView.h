#pragma once
// The drawing of one symbol, drawn as large as the widget allows with its
// proportions kept, and its connection points marked on it with their names.
// Each name sits on the outer side of its point (above a point in the upper
// part of the drawing, left of one in the left part...), and the drawing is
// inset so those names stay inside the widget.
// A symbol that cannot be drawn shows the list's placeholder picture, with
// the warning badge when its file cannot be placed.

#include <QWidget>
#include <vector>

#include "SymbolPreviews.h"

namespace symlib::gui {

class SymbolDrawingView : public QWidget {
    Q_OBJECT
  public:
    explicit SymbolDrawingView(QWidget* parent = nullptr);

    // Shows what the reader told of a symbol file; a source that is not ok
    // shows the placeholder (with the warning badge when broken is true).
    void Show(const SymbolPreviews::Source& source, bool broken);
    // Shows nothing.
    void Clear();

    // Whether the drawing is shown (false: placeholder or nothing).
    bool ShowsDrawing() const { return m_drawn; }
    // Where each connection point is marked, in widget pixels, in file
    // order; empty when no drawing is shown or its viewBox is empty.
    std::vector<SymbolPreviews::NamedPoint> Marks() const;
    // Where each point's name is written, in widget pixels, in the order of
    // Marks(); empty when Marks() is.
    std::vector<QRectF> LabelBoxes() const;
    // The rectangle the drawing fills, in widget pixels.
    QRectF DrawingArea() const { return DrawingRect(); }

    QSize sizeHint() const override { return {200, 160}; }
    QSize minimumSizeHint() const override { return {64, 64}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    // The rectangle the drawing fills: the widget less a margin widened
    // where a name would stand out, at the viewBox's proportions, centred.
    QRectF DrawingRect() const;
    // The viewBox fitted into area, and the points' marks and name boxes
    // for a drawing that fills target.
    QRectF Fit(const QRectF& area) const;
    std::vector<SymbolPreviews::NamedPoint> MarksIn(const QRectF& target) const;
    std::vector<QRectF> LabelsIn(const QRectF& target) const;
    QFont LabelFont() const;
    void PaintMarks(QPainter& painter) const;

    QByteArray m_svg;
    QRectF m_viewBox;
    std::vector<SymbolPreviews::NamedPoint> m_points;
    bool m_drawn = false;
    bool m_broken = false;
    bool m_empty = true;
};

}  // namespace symlib::gui
