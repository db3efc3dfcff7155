#pragma once
// A visible focus frame around the view that has the keyboard focus, for the
// views whose style draws none of its own (the panel's tree and list): a
// frame in the palette's highlight colour laid over the view's edge, which
// lets the mouse through and follows the view as it moves and resizes.

#include <QPointer>
#include <QWidget>
#include <vector>

namespace symlib::gui {

class FocusRing : public QWidget {
    Q_OBJECT
  public:
    explicit FocusRing(QWidget* parent = nullptr);
    // Frames view while it has the focus; the view must outlive nothing here.
    void Watch(QWidget* view);
    // The view framed now; none when no watched view has the focus.
    QWidget* Framed() const { return m_framed; }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FocusChanged(QWidget* now);
    void FollowFramed();

    std::vector<QPointer<QWidget>> m_views;
    QPointer<QWidget> m_framed;
};

}  // namespace symlib::gui
