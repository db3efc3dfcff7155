/*
 * Turns mouse events on the rows into the callbacks its owner sets, without handing them on to
 * QListWidget's own handlers. A press on a selectable row is kept in m_pressed; a long enough move
 * makes it a drag, and a release on the same row starts m_single, whose timeout reports the click.
 * A double click stops that timer first. Rows are kept as persistent indexes, which follow a row
 * that moves and turn invalid when it is removed.
 */
#include "host/faces/desktop/SearchResultList.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace symlib::gui {

SearchResultList::SearchResultList(QWidget* parent) : QListWidget(parent) {
    m_single.setSingleShot(true);
    connect(&m_single, &QTimer::timeout, this, [this] {
        // A row cleared away meanwhile (the results changed) is not clicked.
        const QPersistentModelIndex index = m_clicked;
        // Emptied before the callback runs, so nothing the callback sets in motion is wiped
        // afterwards.
        m_clicked = QPersistentModelIndex();
        if (QListWidgetItem* item = index.isValid() ? this->item(index.row()) : nullptr;
            item && clicked)
            clicked(item);
    });
}

SearchResultList::~SearchResultList() {
    if (gone) gone();
}

QListWidgetItem* SearchResultList::Result(QPoint at) const {
    QListWidgetItem* item = itemAt(at);
    return item && (item->flags() & Qt::ItemIsSelectable) ? item : nullptr;
}

void SearchResultList::mousePressEvent(QMouseEvent* event) {
    QListWidgetItem* item =
        event->button() == Qt::LeftButton ? Result(event->position().toPoint()) : nullptr;
    // A header or the "more" line leaves m_pressed invalid, so neither a drag nor a delayed click
    // can start there.
    m_pressed = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
    m_pressAt = event->position().toPoint();
    if (item) setCurrentItem(item);
    event->accept();
}

void SearchResultList::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed.isValid() || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - m_pressAt).manhattanLength() <
        QApplication::startDragDistance())
        return;
    QListWidgetItem* item = this->item(m_pressed.row());
    // Forgotten before dragStarted runs: later moves start no second drag, and the release that
    // ends this one is no click.
    m_pressed = QPersistentModelIndex();
    if (item && dragStarted) dragStarted(item);
}

void SearchResultList::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    QListWidgetItem* item = itemAt(event->position().toPoint());
    const bool pressedHere = m_pressed.isValid() && item && m_pressed.row() == row(item);
    m_pressed = QPersistentModelIndex();
    if (!item) return;
    if (!(item->flags() & Qt::ItemIsSelectable)) {
        if (otherClicked) otherClicked(item);
        return;
    }
    if (!pressedHere) return;
    m_clicked = QPersistentModelIndex(indexFromItem(item));
    m_single.start(QApplication::styleHints()->mouseDoubleClickInterval());
}

void SearchResultList::mouseDoubleClickEvent(QMouseEvent* event) {
    m_single.stop();
    m_clicked = QPersistentModelIndex();
    // With no pressed row left, the release that follows a double click does not start the timer
    // again.
    m_pressed = QPersistentModelIndex();
    QListWidgetItem* item = Result(event->position().toPoint());
    if (item && doubleClicked) doubleClicked(item);
    event->accept();
}

}  // namespace symlib::gui
