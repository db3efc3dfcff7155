/*
 * Shows a highlight frame over whichever registered view holds the keyboard focus. The
 * application's focusChanged signal picks the view, and the frame then makes itself that view's
 * sibling, so that both share one coordinate system. An event filter on each view keeps position
 * and size in step afterwards.
 */
#include "host/faces/desktop/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace symlib::gui {

namespace {
constexpr int kWidth = 2;  // the frame's width in pixels
}

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName("FocusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

void FocusRing::Watch(QWidget* view) {
    if (!view) return;
    m_views.emplace_back(view);
    view->installEventFilter(this);
    if (view->hasFocus()) FocusChanged(view);
}

// Focus in a descendant counts as the view's own, and the last match in m_views wins. The frame
// lies in the view's parent, so a view without one gets none.
void FocusRing::FocusChanged(QWidget* now) {
    m_framed = nullptr;
    for (const auto& view : m_views)
        if (view && now && (view == now || view->isAncestorOf(now))) m_framed = view;
    if (!m_framed || !m_framed->parentWidget()) {
        hide();
        return;
    }
    FollowFramed();
    show();
    raise();
}

void FocusRing::FollowFramed() {
    if (!m_framed) return;
    QWidget* over = m_framed->parentWidget();
    // setParent hides a widget, which is why FocusChanged calls show after this.
    if (parentWidget() != over) setParent(over);
    setGeometry(m_framed->geometry());
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_framed && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        if (event->type() == QEvent::Hide)
            hide();
        else
            FollowFramed();
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), kWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The pen is centred on its path, so insetting by 1 keeps the stroke inside: a 100 by 50
    // widget draws from (1, 1) to (99, 49).
    painter.drawRect(
        QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
}

}  // namespace symlib::gui
