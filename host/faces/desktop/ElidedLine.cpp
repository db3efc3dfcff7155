#include "host/faces/desktop/ElidedLine.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace symlib::gui {

QString ElidedLine::PaintedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLine::paintEvent(QPaintEvent*) {
    // The frame and background as the style sheet gives them, then the text.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), PaintedText(), foregroundRole());
}

}  // namespace symlib::gui
