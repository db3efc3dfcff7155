#pragma once
// The search field's result list, floating over the window under the field.
// It tells the field what the mouse does on a row: a single click (once the
// double-click time has passed without a second one), a double click, a
// click on the "more" line, and a drag that starts on a result. It tells the
// field first when it goes, before any of it is taken down.

#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTimer>
#include <functional>

namespace symlib::gui {

class SearchResultList : public QListWidget {
  public:
    explicit SearchResultList(QWidget* parent);
    ~SearchResultList() override;

    std::function<void()> gone;
    std::function<void(QListWidgetItem*)> clicked;
    std::function<void(QListWidgetItem*)> doubleClicked;
    // A row that is not a result (a header, the "more" line) was clicked.
    std::function<void(QListWidgetItem*)> otherClicked;
    // The pointer left the press point by the drag distance on a result.
    std::function<void(QListWidgetItem*)> dragStarted;

  protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

  private:
    QListWidgetItem* Result(QPoint at) const;

    QTimer m_single;  // a click waits for the double-click time
    QPersistentModelIndex m_clicked;
    QPersistentModelIndex m_pressed;  // cleared by every release
    QPoint m_pressAt;
};

}  // namespace symlib::gui
