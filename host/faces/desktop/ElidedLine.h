#pragma once
// A one-line label that keeps its whole text (text(), the tooltip, what a
// screen reader reads) but paints only what fits, ending in an ellipsis.

#include <QLabel>

namespace symlib::gui {

class ElidedLine : public QLabel {
  public:
    using QLabel::QLabel;
    // The text as painted at the label's width.
    QString PaintedText() const;

  protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace symlib::gui
