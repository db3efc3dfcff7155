/*
 * Puts Qt widgets behind the panel's control models and keeps both sides in step. The models count
 * in twips and report changes through observer calls, which are written to the widgets in pixels;
 * clicks, keys, drags and selections go back through calls such as UserClicked,
 * UserSelectionChanged and mouseUp. While one side is written from the other, m_syncing stops the
 * change from coming back. The tree queues added nodes and makes their Qt items in short timer
 * slices, or at once where an item is asked for. Tree and list can be detached from their models,
 * refilled and attached again.
 */
#include "QtWidgets.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Failure.h"
#include "QtWidgetSite.h"
#include "SymbolListModel.h"
#include "SymbolPreviews.h"
#include "SystemInfo.h"

// Rounds to the nearest pixel: at 15 twips per pixel, 100 twips are 6.67 and give 7.
int TwipsToPixelsX(float twips) {
    return static_cast<int>(std::lround(twips / SystemInfo::TwipsPerPixelX()));
}
int TwipsToPixelsY(float twips) {
    return static_cast<int>(std::lround(twips / SystemInfo::TwipsPerPixelY()));
}

namespace {

float PixelsToTwipsX(qreal pixels) {
    return static_cast<float>(pixels) * SystemInfo::TwipsPerPixelX();
}
float PixelsToTwipsY(qreal pixels) {
    return static_cast<float>(pixels) * SystemInfo::TwipsPerPixelY();
}

// Places a view where its model says, relative to origin in its parent.
void Place(QWidget* view, const Widget& model, QPoint origin = {}) {
    if (!view) return;
    view->setGeometry(origin.x() + TwipsToPixelsX(model.Left()),
                      origin.y() + TwipsToPixelsY(model.Top()), TwipsToPixelsX(model.Width()),
                      TwipsToPixelsY(model.Height()));
}

// Drag states of a drag-over event.
constexpr int16_t kDragEnter = 0;
constexpr int16_t kDragOver = 2;

// Hands a splitter drag over (or dropped on) a scroll area to its model's
// drag slots, with the pointer in twips in the area's own coordinates (drag
// events arrive in the viewport's coordinates). Returns false for any other
// drag, which the view handles as usual.
bool DeliverDrag(QDropEvent* event, QAbstractScrollArea& area, Widget& model, bool drop,
                 int16_t state) {
    if (!SplitterBarWidget::IsSplitterDrag(event->mimeData())) return false;
    // The splitter bar offers a move and nothing else, so the action is set to that before the
    // event is accepted.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The viewport lies inside the area's frame. With a frame of one pixel its corner is at (1,
    // 1), so an event at (10, 20) becomes (11, 21) in the area.
    const QPointF inArea = event->position() + QPointF(area.viewport()->mapTo(&area, QPoint(0, 0)));
    // The dragged control, when the drag came from a bar of this process.
    Widget* source = nullptr;
    // For a drag from another process the event has no source; the cast passes the null on and the
    // handlers are called with a null control.
    if (auto bar = qobject_cast<SplitterBarWidget*>(event->source())) source = &bar->Model();
    const float x = PixelsToTwipsX(inArea.x());
    const float y = PixelsToTwipsY(inArea.y());
    // The panel's handlers trap their own failures; nothing may unwind into Qt.
    TrapSilently([&] {
        if (drop) {
            if (model.drag.dragDrop) model.drag.dragDrop(source, x, y);
        } else if (model.drag.dragOver) {
            model.drag.dragOver(source, x, y, state);
        }
    });
    // True even when the model has no handler: the event is accepted already, and the view's own
    // drop handling must not run for it.
    return true;
}

// Gives the number that mouseUp gets for the button of an event. Buttons without a code give 0,
// and their release is still reported.
int16_t ButtonCode(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 2;
        case Qt::MiddleButton:
            return 4;
        default:
            return 0;
    }
}

// Adds one bit per modifier, so Ctrl with Shift gives 1 + 2 = 3 and all three give 7.
int16_t ShiftCode(Qt::KeyboardModifiers modifiers) {
    int16_t code = 0;
    if (modifiers & Qt::ShiftModifier) code |= 1;
    if (modifiers & Qt::ControlModifier) code |= 2;
    if (modifiers & Qt::AltModifier) code |= 4;
    return code;
}

// The drag image of the splitter bar: a north-south arrow over a bar, 32 x 32.
QPixmap SplitterDragImage(const ImageWidget::DragCursor& cursor) {
    QPixmap image(cursor.width, cursor.height);
    // A new pixmap has undefined contents, and the painter below covers only the bar and the
    // arrow.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    // The drawing is laid out from the middle and the edges. For 32 x 32 the bar covers rows 15 to
    // 17, the heads reach from 2 to 8 and from 30 back to 24, and the line joins them.
    const int mid = cursor.height / 2;
    painter.fillRect(QRect(0, mid - 1, cursor.width, 3), QColor(64, 64, 64));
    QPainterPath arrow;
    const qreal cx = cursor.width / 2.0;
    arrow.moveTo(cx, 2);
    arrow.lineTo(cx - 5, 8);
    arrow.lineTo(cx + 5, 8);
    arrow.closeSubpath();
    arrow.moveTo(cx, cursor.height - 2);
    arrow.lineTo(cx - 5, cursor.height - 8);
    arrow.lineTo(cx + 5, cursor.height - 8);
    arrow.closeSubpath();
    painter.fillPath(arrow, Qt::black);
    painter.drawLine(QPointF(cx, 8), QPointF(cx, cursor.height - 8));
    return image;
}

// With the top bit set, the low byte picks a system colour, taken from the palette so that it
// follows the theme; a number without a case gives the window colour. Otherwise red is the lowest
// byte, then green, then blue: 0x00FF8000 gives red 0, green 128, blue 255.
QColor SystemColour(uint32_t colour, const QPalette& palette) {
    if (colour & 0x80000000u) {
        switch (colour & 0xFF) {
            case 5:
                return palette.color(QPalette::Base);  // window
            case 8:
                return palette.color(QPalette::Text);  // window text
            case 10:                                   // active border
            case 15:
                return palette.color(QPalette::Button);  // button face
            default:
                return palette.color(QPalette::Window);
        }
    }
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

}  // namespace

// ---- Folder pictures ------------------------------------------------------------

QPixmap FolderPicture(bool open, int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are on a 16 x 16 grid and are stretched to size: at 32, x 1.5 lands on
    // 3 and the edge becomes two pixels wide. The halves put a line of width 1 in the middle of a
    // pixel at size 16, which keeps it sharp under antialiasing.
    painter.scale(size / 16.0, size / 16.0);
    const QColor edge(150, 110, 20);
    const QColor back(230, 180, 60);
    const QColor front(250, 210, 100);
    painter.setPen(QPen(edge, 1));
    // Back of the folder with its tab.
    QPainterPath body;
    body.moveTo(1.5, 3.5);
    body.lineTo(6, 3.5);
    body.lineTo(7.5, 5);
    body.lineTo(14.5, 5);
    body.lineTo(14.5, 13.5);
    body.lineTo(1.5, 13.5);
    body.closeSubpath();
    painter.setBrush(back);
    painter.drawPath(body);
    if (open) {
        // The front flap tilted forward.
        QPainterPath flap;
        flap.moveTo(3.5, 7.5);
        flap.lineTo(15.5, 7.5);
        flap.lineTo(13.5, 13.5);
        flap.lineTo(1.5, 13.5);
        flap.closeSubpath();
        painter.setBrush(front);
        painter.drawPath(flap);
    } else {
        painter.setBrush(front);
        painter.drawRect(QRectF(1.5, 6.5, 13, 7));
    }
    return picture;
}

// Only the two folder keys have a picture. Another key gives a null pixmap even when the list
// holds it, so a caller has to test for that. The picture is square, with the list's image width
// as its side.
QPixmap QtImageList::Picture(const std::string& key) const {
    if (!HasImage(key)) return {};
    if (key == "FolderClosed") return FolderPicture(false, ImageWidth());
    if (key == "FolderOpen") return FolderPicture(true, ImageWidth());
    return {};
}

// ---- Surface ---------------------------------------------------------------

SurfaceWidget::SurfaceWidget(QtControlSurface& model) : m_model(model) {
    // Qt no longer clears the background before painting, so paintEvent has to go on covering the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SurfaceWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SystemColour(m_model.BackColor(), palette()));
}

QtControlSurface::QtControlSurface(const std::string& name) : ControlSurface(name) {
    m_view = new SurfaceWidget(*this);
    m_view->setObjectName(QString::fromStdString(name));
    // Set last, because GeometryChanged writes to the widget made above.
    SetObserver(this);
}

QtControlSurface::~QtControlSurface() { delete m_view.data(); }

void QtControlSurface::GeometryChanged(Widget&) {
    // The host places the surface; the model gives its size.
    if (m_view) m_view->resize(TwipsToPixelsX(Width()), TwipsToPixelsY(Height()));
}

// ---- Tree --------------------------------------------------------------------

FolderTreeWidget::FolderTreeWidget(QtTreeView& model, QWidget* parent)
    : QTreeWidget(parent), m_model(model) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    // Drag events arrive at the viewport, which covers the area's inside, so it has to accept
    // drops as well as the tree itself.
    viewport()->setAcceptDrops(true);
    setIconSize(QSize(16, 16));
}

void FolderTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!DeliverDrag(event, *this, m_model, false, kDragEnter)) QTreeWidget::dragEnterEvent(event);
}

void FolderTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!DeliverDrag(event, *this, m_model, false, kDragOver)) QTreeWidget::dragMoveEvent(event);
}

void FolderTreeWidget::dropEvent(QDropEvent* event) {
    // The state is not read for a drop; 0 only fills the place.
    if (!DeliverDrag(event, *this, m_model, true, 0)) QTreeWidget::dropEvent(event);
}

// The base class moves the current item for arrows, paging and typed letters. Comparing the item
// before and after turns such a move into a click for the panel; a key that leaves the current
// item where it is reports nothing.
void FolderTreeWidget::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::keyPressEvent(event);
    QTreeWidgetItem* after = currentItem();
    if (after && after != before) m_model.UserClicked(after);
}

bool FolderTreeWidget::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !m_model.ToolTipsEnabled()) {
        // Returning true ends the handling here, so the tree does not get to show the tip that
        // Mirror sets on every item.
        event->ignore();
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

QtTreeView::QtTreeView(const std::string& name, QWidget* parent) : TreeView(name) {
    m_view = new FolderTreeWidget(*this, parent);
    m_view->setObjectName(QString::fromStdString(name));
    SetObserver(this);
    SetTreeObserver(this);
    // The widget is the context object of these connections, so they end with it.
    QObject::connect(m_view, &QTreeWidget::itemClicked, m_view,
                     [this](QTreeWidgetItem* item, int) { UserClicked(item); });
    QObject::connect(m_view, &QTreeWidget::itemExpanded, m_view, [this](QTreeWidgetItem* item) {
        // Mirror and NodeExpandedChanged expand items themselves. Without this test the signal
        // would write the state back to the model it was just read from.
        if (m_syncing) return;
        if (auto node = NodeOf(item)) node->SetExpanded(true);
    });
    QObject::connect(m_view, &QTreeWidget::itemCollapsed, m_view, [this](QTreeWidgetItem* item) {
        if (m_syncing) return;
        if (auto node = NodeOf(item)) node->SetExpanded(false);
    });
    // A press moves Qt's current item before the click arrives: the model
    // follows at once, so that both always show the same selected node.
    QObject::connect(m_view, &QTreeWidget::currentItemChanged, m_view,
                     [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                         if (m_syncing || !current) return;
                         if (auto node = NodeOf(current)) node->SetSelected(true);
                     });
}

QtTreeView::~QtTreeView() {
    // The model must not call an observer that is being destroyed. The discarded items were taken
    // out of the Qt tree, so deleting the widget would not free them; deleting an item takes the
    // children it still has with it.
    SetTreeObserver(nullptr);
    for (QTreeWidgetItem* item : m_discarded) delete item;
    delete m_view.data();
}

// Whoever gets the Qt tree may look at any of its items, so everything still waiting is mirrored
// first, in one go and without slices.
QTreeWidget* QtTreeView::View() const {
    FinishFilling();
    return m_view;
}

// Gives the Qt item of a node and makes it first when the node still waits in the queue. Filling
// changes the mirror and not the model, which is why a const method may do it through the cast. A
// node unknown here gives null.
QTreeWidgetItem* QtTreeView::ItemOf(const TreeNode& node) const {
    if (m_pendingAt.count(&node)) const_cast<QtTreeView*>(this)->MirrorPath(node);
    auto it = m_items.find(&node);
    return it == m_items.end() ? nullptr : it->second;
}

// The map holds weak pointers: an item whose node is gone gives null, just as an unknown item
// does, and the callers then do nothing.
std::shared_ptr<TreeNode> QtTreeView::NodeOf(QTreeWidgetItem* item) const {
    auto it = m_nodes.find(item);
    return it == m_nodes.end() ? nullptr : it->second.lock();
}

void QtTreeView::GeometryChanged(Widget&) { Place(m_view, *this); }

// Keeps one icon for each pair of image keys, so that a long tree with few different pictures
// draws them only a few times.
QIcon QtTreeView::NodeIcon(const TreeNode& node) {
    auto images = GetImageList();
    if (!images) return {};
    // The kept icons belong to one image list, told by its address; another list empties the
    // cache.
    if (m_iconsOf != images.get()) {
        m_icons.clear();
        m_iconsOf = images.get();
    }
    std::string pair = node.Image();
    // The line break keeps pairs apart: without it "a" with "bc" and "ab" with "c" would both be
    // filed under "abc".
    pair += '\n';
    pair += node.SelectedImage();
    if (auto it = m_icons.find(pair); it != m_icons.end()) return it->second;

    auto picture = [&](const std::string& key) -> QPixmap {
        if (key.empty() || !images->HasImage(key)) return {};
        // An image list of another class cannot give a Qt picture, so the folder pictures are then
        // drawn here at FolderPicture's default size.
        if (auto qtImages = std::dynamic_pointer_cast<QtImageList>(images))
            return qtImages->Picture(key);
        if (key == "FolderClosed") return FolderPicture(false);
        if (key == "FolderOpen") return FolderPicture(true);
        return {};
    };
    QIcon icon;
    const QPixmap normal = picture(node.Image());
    const QPixmap selected = picture(node.SelectedImage());
    if (!normal.isNull()) icon.addPixmap(normal, QIcon::Normal);
    // The view draws a selected item's icon in the Selected mode.
    if (!selected.isNull())
        icon.addPixmap(selected, QIcon::Selected);
    else if (!normal.isNull())
        icon.addPixmap(normal, QIcon::Selected);
    // An image key the list does not hold yet may be added later: only pairs
    // the list knows are kept.
    if ((node.Image().empty() || images->HasImage(node.Image())) &&
        (node.SelectedImage().empty() || images->HasImage(node.SelectedImage())))
        m_icons.emplace(std::move(pair), icon);
    return icon;
}

// Queues the node with its place among its siblings; its Qt item is made later. A node X put
// between A and B of the siblings A, B, C gets index 1, and as 1 + 1 is not 4, the queue no longer
// counts as appended only.
void QtTreeView::NodeAdded(TreeNode& node) {
    if (!m_view) return;
    // The node just added is looked for at the end of the model's list to get a shared pointer to
    // it. If another node stands there, the entry is queued without one.
    auto shared = Nodes().empty() ? nullptr : Nodes().back();
    auto parent = node.Parent();
    const auto& siblings = parent ? parent->Children() : Roots();
    // A node is nearly always added last (or first) among its siblings; only
    // a node placed next to another one needs a search.
    int index = 0;
    if (!siblings.empty() && siblings.back().get() == &node) {
        index = static_cast<int>(siblings.size()) - 1;
    } else if (siblings.empty() || siblings.front().get() != &node) {
        auto at =
            std::find_if(siblings.begin(), siblings.end(),
                         [&](const std::shared_ptr<TreeNode>& n) { return n.get() == &node; });
        index = static_cast<int>(at - siblings.begin());
    }
    // A node placed before one of its siblings moves the places of those
    // added after it: from here on the nodes are mirrored in their order.
    if (static_cast<size_t>(index) + 1 != siblings.size()) m_appendedOnly = false;
    // The map leads from a waiting node to its slot in the queue. ItemOf uses it to see that an
    // item has still to be made, so both are always written together.
    m_pendingAt[&node] = m_pending.size();
    m_pending.push_back({&node, index, shared.get() == &node ? std::move(shared) : nullptr});
    ScheduleSlice();
}

// Queues at most one slice: the flag stays set until the timer fires, so a thousand added nodes
// post one timer. The timer of zero milliseconds fires when control is back in the event loop, and
// is dropped if the widget goes first.
void QtTreeView::ScheduleSlice() {
    if (m_sliceQueued || !m_view) return;
    m_sliceQueued = true;
    QTimer::singleShot(0, m_view.data(), [this] {
        // Cleared before the slice runs, so that MirrorSlice can queue the next one.
        m_sliceQueued = false;
        MirrorSlice();
    });
}

void QtTreeView::MirrorSlice() {
    constexpr qint64 kSliceNanoseconds = 8'000'000;
    QElapsedTimer clock;
    clock.start();
    // The clock is read after each batch of up to 64 slots. At least one batch runs however slow
    // it is, so the filling goes forward in every slice. With 128 slots done and 150 queued,
    // min(150, 192) - 1 makes 149 the last slot.
    while (IsFilling()) {
        MirrorUpTo(std::min(m_pending.size(), m_done + 64) - 1);
        if (clock.nsecsElapsed() > kSliceNanoseconds) break;
    }
    if (IsFilling()) ScheduleSlice();
}

void QtTreeView::FinishFilling() const {
    // The test also keeps size() - 1 from wrapping round on an empty queue.
    if (IsFilling()) const_cast<QtTreeView*>(this)->MirrorUpTo(m_pending.size() - 1);
}

// Works through the queue in order, up to and including slot last. Mirror may come back to the
// queue through ItemOf when a parent still waits, so the loop reads m_done and the size afresh on
// each round and works on an entry of its own.
void QtTreeView::MirrorUpTo(size_t last) {
    while (m_done <= last && m_done < m_pending.size()) {
        // Taken out first: a node mirrored is no longer waiting, whatever
        // the Qt tree's signals do meanwhile.
        const PendingNode pending = std::move(m_pending[m_done++]);
        // Mirrored out of its turn already (MirrorPath).
        if (!pending.node) continue;
        m_pendingAt.erase(pending.node);
        Mirror(pending);
    }
    // Once nothing waits, slots count from 0 again. Earlier insertions between siblings no longer
    // matter, because their items are in place, so the queue counts as appended only again.
    if (!IsFilling()) {
        m_pending.clear();
        m_done = 0;
        m_appendedOnly = true;
    }
}

// Makes the item of one node early without filling the branches before it. From the root down,
// each ancestor is mirrored after its elder siblings, so that it lands at its final place. For
// child 2 of root 3, counted from 0, these are roots 0 to 3 and children 0 to 2 of root 3, as far
// as they still wait; what lies below roots 0 to 2 stays queued.
void QtTreeView::MirrorPath(const TreeNode& node) {
    // After an insertion between siblings, a stored index is right only for the siblings that were
    // there at that moment. Jumping ahead would misplace items, so the queue is worked off in
    // order up to this node.
    if (!m_appendedOnly) {
        MirrorUpTo(m_pendingAt.at(&node));
        return;
    }
    std::vector<const TreeNode*> path;
    for (const TreeNode* step = &node; step; step = step->Parent().get()) path.push_back(step);
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        const auto parent = (*step)->Parent();
        const auto& siblings = parent ? parent->Children() : Roots();
        for (size_t i = 0; i < siblings.size(); ++i) {
            const TreeNode* sibling = siblings[i].get();
            if (const auto waiting = m_pendingAt.find(sibling); waiting != m_pendingAt.end()) {
                if (!MirrorNext(waiting->second, i)) {
                    // The Qt items of these siblings are not their first ones.
                    if (const auto at = m_pendingAt.find(&node); at != m_pendingAt.end())
                        MirrorUpTo(at->second);
                    return;
                }
            }
            // Younger siblings stay in the queue and are appended in their turn.
            if (sibling == *step) break;
        }
    }
}

// Mirrors one slot out of turn if its item would be the next one under its parent. Otherwise it
// returns false and has changed nothing, and MirrorPath goes back to the queue's order.
bool QtTreeView::MirrorNext(size_t at, size_t index) {
    const TreeNode* node = m_pending[at].node;
    const auto parent = node->Parent();
    QTreeWidgetItem* parentItem = nullptr;
    if (parent) {
        const auto item = m_items.find(parent.get());
        if (item == m_items.end()) return false;
        parentItem = item->second;
    }
    const int shown = parentItem ? parentItem->childCount() : m_view->topLevelItemCount();
    // For index 2 the parent must show exactly two items, 0 and 1; with any other number the new
    // item would not land at its sibling's place.
    if (shown != static_cast<int>(index)) return false;
    PendingNode pending = std::move(m_pending[at]);
    // The slot is emptied but not removed, as removing it would shift the slots that m_pendingAt
    // holds for the nodes behind it. MirrorUpTo passes over it later.
    m_pending[at].node = nullptr;
    m_pendingAt.erase(node);
    pending.index = static_cast<int>(index);
    Mirror(pending);
    return true;
}

// Reads text, key, icon and expansion now and not when the node was queued, so changes made while
// it waited are in. An index beyond the items shown is cut to their number: index 5 under a parent
// with three items makes the new one the fourth.
void QtTreeView::Mirror(const PendingNode& pending) {
    if (!m_view) return;
    const TreeNode& node = *pending.node;
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(node.Text())));
    item->setData(0, Qt::UserRole, QString::fromStdString(node.Key()));
    item->setToolTip(0, QString::fromStdString(node.Text()));
    item->setIcon(0, NodeIcon(node));

    m_syncing = true;
    auto parent = node.Parent();
    QTreeWidgetItem* parentItem = parent ? ItemOf(*parent) : nullptr;
    if (parentItem)
        parentItem->insertChild(std::min(pending.index, parentItem->childCount()), item);
    else
        m_view->insertTopLevelItem(std::min(pending.index, m_view->topLevelItemCount()), item);
    // Done after the insertion, because an item outside a tree has no view to expand it in.
    item->setExpanded(node.Expanded());
    m_syncing = false;

    m_items[&node] = item;
    // Without a shared pointer there is no way back from the item to its node, and a click on it
    // reports nothing.
    if (pending.shared) m_nodes[item] = pending.shared;
}

void QtTreeView::NodesCleared() {
    // Queue and maps are emptied before the Qt items leave the tree, so a signal sent on the way
    // finds no node, and a slice already queued finds nothing to mirror.
    m_pending.clear();
    m_pendingAt.clear();
    m_done = 0;
    m_appendedOnly = true;
    m_items.clear();
    m_nodes.clear();
    if (!m_view) return;
    m_syncing = true;
    // The items leave the tree now; deleting them waits for the event loop.
    const bool queued = !m_discarded.empty();
    for (QTreeWidgetItem* item : m_view->invisibleRootItem()->takeChildren())
        m_discarded.push_back(item);
    m_view->clear();
    m_syncing = false;
    // If items were waiting before this call, a DiscardSlice is queued already and takes the new
    // ones along.
    if (!queued && !m_discarded.empty())
        QTimer::singleShot(0, m_view.data(), [this] { DiscardSlice(); });
}

void QtTreeView::DiscardSlice() {
    // Time is first checked at done = 7, after seven deletes, and then after every eighth, so a
    // slice frees at least seven items if there are that many.
    constexpr qint64 kSliceNanoseconds = 8'000'000;
    QElapsedTimer clock;
    clock.start();
    // Each item's children are taken out before it goes, so that no single
    // delete takes a whole subtree with it.
    for (int done = 0; !m_discarded.empty(); ++done) {
        // The clock is read every few items: one delete may take a while.
        if (done % 8 == 7 && clock.nsecsElapsed() > kSliceNanoseconds) break;
        // Taking items from the back goes down one branch at a time, which keeps the list short
        // compared with holding a whole level of the tree.
        QTreeWidgetItem* item = m_discarded.back();
        m_discarded.pop_back();
        for (QTreeWidgetItem* child : item->takeChildren()) m_discarded.push_back(child);
        delete item;
    }
    if (!m_discarded.empty() && m_view)
        QTimer::singleShot(0, m_view.data(), [this] { DiscardSlice(); });
}

// Parts the model from the Qt tree, so that refilling the model makes no Qt items and calls no
// observer here. The old maps are only moved aside, and PrepareAttach frees them. NodesCleared is
// called directly, to empty the Qt tree while the model keeps its nodes.
void QtTreeView::Detach() {
    if (m_detached) return;
    m_prepared.reset();
    m_retiredItems = std::exchange(m_items, {});
    m_retiredNodes = std::exchange(m_nodes, {});
    NodesCleared();
    SetObserver(nullptr);
    SetTreeObserver(nullptr);
    m_detached = true;
}

// Builds from the model alone the queue that Attach takes over, without touching the Qt tree. The
// entries hold node pointers and places among siblings, so the model's tree must not change
// between this call and Attach.
void QtTreeView::PrepareAttach() {
    if (!m_detached) return;
    m_retiredItems = {};
    m_retiredNodes = {};
    // Parents before their children, each after its elder siblings: every
    // node's place among its siblings is where the Qt tree has room then.
    std::vector<PendingNode> order;
    std::unordered_map<const TreeNode*, size_t> at;
    order.reserve(NodeCount());
    at.reserve(NodeCount());
    const auto place = [&](const std::shared_ptr<TreeNode>& node, size_t index) {
        // A node listed already is refused, so the walk below passes over those that the selected
        // node's path brought forward. The size read here is the slot that the node gets in the
        // next statement.
        if (at.emplace(node.get(), order.size()).second)
            order.push_back({node.get(), static_cast<int>(index), node});
    };
    // The selected node comes first, after its ancestors and the elder
    // siblings of each: Attach shows it without mirroring the branches
    // before it.
    std::vector<std::shared_ptr<TreeNode>> path;
    for (auto node = SelectedItem(); node; node = node->Parent()) path.push_back(node);
    for (auto node = path.rbegin(); node != path.rend(); ++node) {
        const auto parent = (*node)->Parent();
        const auto& siblings = parent ? parent->Children() : Roots();
        for (size_t i = 0; i < siblings.size(); ++i) {
            place(siblings[i], i);
            if (siblings[i] == *node) break;
        }
    }
    // Walks the tree depth first without recursion. An entry is a list of siblings and the index
    // to visit next: for root A with child B, followed by root C, the order is A, B, C.
    std::vector<std::pair<const std::vector<std::shared_ptr<TreeNode>>*, size_t>> stack;
    stack.emplace_back(&Roots(), 0);
    while (!stack.empty()) {
        auto& [siblings, next] = stack.back();
        if (next == siblings->size()) {
            stack.pop_back();
            continue;
        }
        const std::shared_ptr<TreeNode>& node = (*siblings)[next];
        // The index is advanced before the children are pushed: a growing stack moves its entries
        // and leaves the references siblings and next dangling. The reference node points into the
        // model's own list and stays good.
        place(node, next++);
        if (!node->Children().empty()) stack.emplace_back(&node->Children(), 0);
    }
    m_prepared.emplace(std::move(order), std::move(at));
}

void QtTreeView::Attach() {
    if (!m_detached) return;
    // Preparing beforehand is optional; without it the work is done here.
    if (!m_prepared) PrepareAttach();
    // The queue can be replaced outright, since nothing was added to it while the tree observer
    // was off.
    m_pending = std::move(m_prepared->first);
    m_pendingAt = std::move(m_prepared->second);
    m_done = 0;
    // Each node's place among its siblings is its place in the tree.
    m_appendedOnly = true;
    m_prepared.reset();
    m_detached = false;
    SetObserver(this);
    SetTreeObserver(this);
    ScheduleSlice();
    GeometryChanged(*this);
    // Looking up the selected item mirrors its path at once, while the rest of the queue follows
    // in slices.
    if (auto selected = SelectedItem()) SelectionChanged(selected.get());
}

void QtTreeView::NodeExpandedChanged(TreeNode& node) {
    // For a node still waiting, the lookup makes the item first, with the new state already in it.
    if (QTreeWidgetItem* item = ItemOf(node)) {
        m_syncing = true;
        item->setExpanded(node.Expanded());
        m_syncing = false;
    }
}

void QtTreeView::SelectionChanged(TreeNode* selected) {
    if (!m_view) return;
    m_syncing = true;
    if (QTreeWidgetItem* item = selected ? ItemOf(*selected) : nullptr) {
        m_view->setCurrentItem(item);
        m_view->scrollToItem(item);
    } else {
        m_view->clearSelection();
        // Clearing the selection leaves the current item as it is, so that is reset as well.
        m_view->setCurrentItem(nullptr);
    }
    m_syncing = false;
}

// Serves mouse clicks and key moves alike. The node is selected before nodeClick runs, so the
// handler finds it selected, and the shared pointer keeps it alive even if the handler empties the
// tree. If selecting fails, the handler is not called.
void QtTreeView::UserClicked(QTreeWidgetItem* item) {
    auto node = NodeOf(item);
    if (!node) return;
    TrapSilently([&] {
        node->SetSelected(true);
        if (nodeClick) nodeClick(node);
    });
}

// ---- Splitter bar --------------------------------------------------------------

SplitterBarWidget::SplitterBarWidget(QtImage& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    // No picture: the surface shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    SyncCursor();
}

// The format alone marks the drag, as IsSplitterDrag does not read the content. The caller takes
// ownership; in mousePressEvent that passes on to the QDrag.
QMimeData* SplitterBarWidget::NewDragData() {
    auto* data = new QMimeData;
    data->setData(kSplitterMimeType, QByteArray("imgSeparator"));
    return data;
}

bool SplitterBarWidget::IsSplitterDrag(const QMimeData* data) {
    return data && data->hasFormat(kSplitterMimeType);
}

// Copies the pointer shape from the model. Construction, showing, a press and a change of geometry
// each call it, so a shape set in between shows from the next of these on.
void SplitterBarWidget::SyncCursor() {
    if (m_model.MousePointer() == ImageWidget::PointerSizeNS)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void SplitterBarWidget::showEvent(QShowEvent* event) {
    SyncCursor();
    QWidget::showEvent(event);
}

void SplitterBarWidget::mousePressEvent(QMouseEvent* event) {
    SyncCursor();
    if (event->button() != Qt::LeftButton || m_model.DragMode() != ImageWidget::DragAutomatic) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Automatic drag mode: a press starts the drag at once.
    auto* drag = new QDrag(this);
    drag->setMimeData(NewDragData());
    const auto& cursor = m_model.DragIcon();
    drag->setPixmap(SplitterDragImage(cursor));
    drag->setHotSpot(QPoint(cursor.hotX, cursor.hotY));
    // Returns only when the drag has ended. Until then Qt sends the drag events to the views,
    // where DeliverDrag finds this bar as their source.
    drag->exec(Qt::MoveAction);
}

QtImage::QtImage(const std::string& name, QWidget* parent) : ImageWidget(name) {
    m_view = new SplitterBarWidget(*this, parent);
    m_view->setObjectName(QString::fromStdString(name));
    SetObserver(this);
}

QtImage::~QtImage() { delete m_view.data(); }

void QtImage::GeometryChanged(Widget&) {
    Place(m_view, *this);
    // The panel sets the pointer between geometry writes.
    if (m_view) m_view->SyncCursor();
}

// ---- Picture box ------------------------------------------------------------------

PictureFrame::PictureFrame(QtPictureBox& model, QWidget* parent) : QFrame(parent), m_model(model) {
    // The frame takes room from the inside: a list in the box is placed from contentsRect, which
    // begins within it.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(1);
}

QtPictureBox::QtPictureBox(const std::string& name, QWidget* parent) : PictureBox(name) {
    m_view = new PictureFrame(*this, parent);
    m_view->setObjectName(QString::fromStdString(name));
    // Read once, when the box is made; style 0 takes off the frame that PictureFrame has just set.
    if (BorderStyle() == 0) m_view->setFrameStyle(QFrame::NoFrame);
    SetObserver(this);
}

QtPictureBox::~QtPictureBox() { delete m_view.data(); }

void QtPictureBox::GeometryChanged(Widget&) { Place(m_view, *this); }

// ---- List ------------------------------------------------------------------------------

namespace {
constexpr int kCellMargin = 3;

int DefaultIconPixels(int32_t mode) { return mode == ListView::ViewLargeIcons ? 32 : 16; }
bool IsGridMode(int32_t mode) { return mode == 0 || mode == 1; }
}  // namespace

SymbolListWidget::SymbolListWidget(QtListView& model, QWidget* parent)
    : QListView(parent), m_model(model), m_previews(std::make_unique<SymbolPreviews>()) {
    m_items = new SymbolListModel(model, *m_previews, this);
    setModel(m_items);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Qt's own item drag stays off, because mouseMoveEvent and StartItemDrag run the drags of this
    // list.
    setDragEnabled(false);
    // One cell size for every item, so that laying out a long list measures
    // nothing per item and reads no file.
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionRectVisible(false);
    setItemDelegate(new SymbolPreviewDelegate(*this, this));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                m_model.UserSelectionChanged(selected, deselected);
            });
    // However the icon size is set (SetIconPixels, a change of view mode or
    // setIconSize itself), the cells follow and the host hears of it.
    connect(this, &QAbstractItemView::iconSizeChanged, this, [this](const QSize& size) {
        // Stored before the signal goes out, so that a listener asking for IconPixels gets the new
        // size.
        m_model.m_iconPixels = size.width();
        UpdateCellSize();
        emit iconPixelsChanged(size.width());
    });
    // New rows may bring a longer label.
    connect(m_items, &QAbstractItemModel::rowsInserted, this, [this] { UpdateCellSize(); });
    connect(m_items, &QAbstractItemModel::modelReset, this, [this] { UpdateCellSize(); });
}

SymbolListWidget::~SymbolListWidget() {
    // The delegate and the model refer to the previews: drop them first.
    // Deleting a child sends this widget events, which must not reach the
    // model being deleted.
    SymbolListModel* items = m_items;
    // With this pointer null, event and viewportEvent leave out their Sync, and UpdateCellSize
    // returns at once.
    m_items = nullptr;
    delete itemDelegate();
    setModel(nullptr);
    delete items;
}

// Here and in the lookups below, Sync comes first, so that the answer is not taken before the row
// model has caught up with the items.
int SymbolListWidget::count() const {
    m_items->Sync();
    return m_items->rowCount();
}

QModelIndex SymbolListWidget::IndexOfRow(int row) const {
    m_items->Sync();
    return m_items->index(row, 0);
}

QString SymbolListWidget::ItemText(int row) const {
    m_items->Sync();
    const ListItem* item = m_items->ItemAt(row);
    return item ? QString::fromStdString(item->Text()) : QString();
}

QString SymbolListWidget::ItemKey(int row) const {
    m_items->Sync();
    const ListItem* item = m_items->ItemAt(row);
    return item ? QString::fromStdString(item->Key()) : QString();
}

// Compares the whole text, case included, and gives the first match, or -1 when there is none.
int SymbolListWidget::RowOfText(const QString& text) const {
    m_items->Sync();
    const std::string wanted = text.toStdString();
    const auto& items = m_model.Items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->Text() == wanted) return static_cast<int>(i);
    return -1;
}

int SymbolListWidget::RowOfKey(const QString& key) const {
    m_items->Sync();
    auto item = m_model.FindItem(key.toStdString());
    // An item's Index counts from 1 and rows count from 0: index 5 is row 4.
    return item ? static_cast<int>(item->Index()) - 1 : -1;
}

QRect SymbolListWidget::ItemRect(int row) {
    const QModelIndex index = IndexOfRow(row);
    if (!index.isValid()) return {};
    // Qt puts a layout off until the event loop runs; without this call the rectangle could still
    // be that of the old layout. It is in the viewport's coordinates.
    executeDelayedItemsLayout();
    return visualRect(index);
}

bool SymbolListWidget::IsRowSelected(int row) const {
    const QModelIndex index = IndexOfRow(row);
    return index.isValid() && selectionModel()->isSelected(index);
}

bool SymbolListWidget::SetIconPixels(int px) { return m_model.SetIconPixels(px); }
int SymbolListWidget::IconPixels() const { return m_model.IconPixels(); }

void SymbolListWidget::SetStarred(StarPredicate starred) {
    m_starred = std::move(starred);
    RefreshBadges();
}

// A repaint is enough, as the badges play no part in the cell size and no new layout is needed.
void SymbolListWidget::RefreshBadges() { viewport()->update(); }

// The key goes in a format of its own, which DraggedSymbol reads back, and the file's URL lets
// other programs take the symbol as a file.
QMimeData* SymbolListWidget::NewDragData(const QString& key) {
    auto* data = new QMimeData;
    data->setData(kSymbolMimeType, key.toUtf8());
    data->setUrls({QUrl::fromLocalFile(SymbolPreviews::DiskPath(key))});
    return data;
}

QString SymbolListWidget::DraggedSymbol(const QMimeData* data) {
    if (!data || !data->hasFormat(kSymbolMimeType)) return {};
    return QString::fromUtf8(data->data(kSymbolMimeType));
}

// Works out one cell size for all items from the icon size, the font and the longest labels. It
// lays the list out again only when the result differs, since new rows, resets and font changes
// all come here.
void SymbolListWidget::UpdateCellSize() {
    if (!m_items) return;
    const int icon = iconSize().width();
    const QFontMetrics metrics(font());
    // The widest of the longest labels, measured with the list's font.
    int widest = 0;
    QStringList candidates;
    for (int row : m_items->LongestRows()) {
        const ListItem* item = m_items->ItemAt(row);
        if (!item) continue;
        candidates << QString::fromStdString(item->Text());
        widest = std::max(widest, metrics.horizontalAdvance(candidates.back()));
    }
    QSize cell;
    int lines = 1;
    if (flow() == QListView::LeftToRight) {
        // A grid cell is as wide as the longest label within bounds, and as
        // tall as that label needs up to three lines; longer labels elide.
        const int minText = std::max(icon + 12, 60);
        const int maxText = std::max(icon * 2 + 8, 96);
        // With an icon of 32 the bounds are 60 and 96: a widest label of 80 gives a text width of
        // 82 and a cell 88 wide, while one of 200 is held at 96 and wraps. The lower bound stays
        // below the upper for every icon size from 0 up, as clamp requires.
        const int textWidth = std::clamp(widest + 2, minText, maxText);
        for (const QString& text : candidates)
            lines = std::max(lines, static_cast<int>(WrapLabel(text, font(), textWidth, 3).size()));
        cell = QSize(textWidth + 2 * kCellMargin,
                     kCellMargin + icon + 3 + lines * metrics.lineSpacing() + kCellMargin);
    } else {
        // An icon of 16 and a widest label of 100 give 3 + 16 + 5 + 102 + 3 = 129 pixels of width.
        const int textWidth = std::clamp(widest + 2, 40, 260);
        cell = QSize(kCellMargin + icon + 5 + textWidth + kCellMargin,
                     std::max(icon, metrics.height()) + 4);
    }
    if (cell == m_cell && lines == m_labelLines) return;
    m_cell = cell;
    m_labelLines = lines;
    // A grid size that is not empty switches Qt's grid on; the empty one passed for the list flow
    // switches it off again.
    if (flow() == QListView::LeftToRight)
        setGridSize(cell);
    else
        setGridSize(QSize());
    doItemsLayout();
}

bool SymbolListWidget::event(QEvent* event) {
    // Child events arrive while the model is made, before m_items is set.
    if (m_items) m_items->Sync();
    // Labels are measured with the list's font, so a new font or style needs new cells.
    if (m_items && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        UpdateCellSize();
    return QListView::event(event);
}

bool SymbolListWidget::viewportEvent(QEvent* event) {
    // Painting, mouse and tip events of the viewport come through here and not through event, so
    // both call Sync.
    if (m_items) m_items->Sync();
    return QListView::viewportEvent(event);
}

void SymbolListWidget::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Moved to a screen of another pixel ratio: the previews are drawn anew
    // at that ratio when painted (the ratio is part of a picture's key).
    if (!m_screenWatched) {
        // The native window may not exist yet when the list is made, so the connection waits for a
        // show event that finds it. The flag keeps later ones from connecting again.
        if (QWindow* handle = window()->windowHandle()) {
            m_screenWatched = true;
            connect(handle, &QWindow::screenChanged, this, [this] { viewport()->update(); });
        }
    }
}

void SymbolListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!DeliverDrag(event, *this, m_model, false, kDragEnter)) QListView::dragEnterEvent(event);
}

void SymbolListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!DeliverDrag(event, *this, m_model, false, kDragOver)) QListView::dragMoveEvent(event);
}

void SymbolListWidget::dropEvent(QDropEvent* event) {
    if (!DeliverDrag(event, *this, m_model, true, 0)) QListView::dropEvent(event);
}

void SymbolListWidget::mousePressEvent(QMouseEvent* event) {
    // A row of -1 means that no drag can start. Only a left press on an item sets a row, which the
    // next release or the start of a drag clears.
    m_pressRow = -1;
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            m_pressRow = index.row();
            m_pressAt = event->position().toPoint();
        }
    }
    QListView::mousePressEvent(event);
}

void SymbolListWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressRow >= 0 && (event->buttons() & Qt::LeftButton)) {
        // A press on an item never drags a selection rectangle: it either
        // stays a click or becomes a drag of that item.
        if ((event->position().toPoint() - m_pressAt).manhattanLength() >=
            QApplication::startDragDistance()) {
            // With a start distance of 10, moving 6 across and 4 down is enough, as 6 + 4 = 10.
            const int row = m_pressRow;
            // Cleared before the drag starts, whose event loop could bring further moves and with
            // them a second drag.
            m_pressRow = -1;
            StartItemDrag(row);
        }
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void SymbolListWidget::StartItemDrag(int row) {
    const QModelIndex index = IndexOfRow(row);
    if (!index.isValid()) return;
    const QString key = ItemKey(row);
    // The item dragged is the only selected item, as after a click on it.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    auto* drag = new QDrag(this);
    drag->setMimeData(NewDragData(key));
    const QSize icon = iconSize();
    drag->setPixmap(m_previews->Picture(key, icon, devicePixelRatioF()));
    drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
    // The drag runs an event loop of its own, in which this list may go.
    const QPointer<SymbolListWidget> self(this);
    // A runner, when set, takes the place of exec. It only borrows the drag, which is released
    // below.
    if (m_dragRunner) {
        TrapSilently([&] { m_dragRunner(*drag); });
    } else {
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }
    // The drag is a child of this list. If the list went during the drag, both are gone and
    // neither may be touched.
    if (!self) return;
    drag->deleteLater();
    // The drag took the button's release: the press is over.
    setState(NoState);
}

void SymbolListWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_pressRow = -1;
    // The list settles its selection first; the panel reads it in mouseUp.
    QListView::mouseReleaseEvent(event);
    // The model counts from the list's outer corner and the event from the viewport's. With a
    // frame of one pixel and 15 twips per pixel, 9 pixels across are reported as (9 + 1) * 15 =
    // 150 twips.
    const QPointF inList = event->position() + QPointF(viewport()->mapTo(this, QPoint(0, 0)));
    const int16_t button = ButtonCode(event->button());
    const int16_t shift = ShiftCode(event->modifiers());
    const float x = PixelsToTwipsX(inList.x());
    const float y = PixelsToTwipsY(inList.y());
    TrapSilently([&] {
        if (m_model.mouseUp) m_model.mouseUp(button, shift, x, y);
    });
}

// Turns a menu key into the right-button release that mouseUp reports for the mouse: button 2 at
// the centre of the current item, or near the corner when there is none. ShowNextAt makes the
// popup open at the same point instead of at the mouse.
void SymbolListWidget::OpenMenuAtCurrent() {
    executeDelayedItemsLayout();
    const QModelIndex current = currentIndex();
    QPoint at = current.isValid() ? visualRect(current).center() : QPoint(4, 4);
    if (current.isValid()) scrollTo(current);
    // Scrolling may have moved the item, so its centre is read again.
    if (current.isValid()) at = visualRect(current).center();
    const QPointF inList = QPointF(at) + QPointF(viewport()->mapTo(this, QPoint(0, 0)));
    QtMenuPresenter::ShowNextAt(viewport()->mapToGlobal(at));
    TrapSilently([&] {
        if (m_model.mouseUp)
            m_model.mouseUp(2, 0, PixelsToTwipsX(inList.x()), PixelsToTwipsY(inList.y()));
    });
    // If the handler showed no popup, the place is still set and would send the next menu opened
    // with the mouse to this item.
    QtMenuPresenter::ShowNextAt(std::nullopt);
}

void SymbolListWidget::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped, so that Enter on the number pad counts as pressed without a
    // modifier.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        OpenMenuAtCurrent();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        modifiers == Qt::NoModifier) {
        // Accepted before the current item is tested, so these keys do nothing in a list without
        // one and do not reach the base class.
        event->accept();
        const QModelIndex current = currentIndex();
        if (!current.isValid()) return;
        // A copy of the key stays good even if the handler fills the list anew.
        const std::string itemKey = ItemKey(current.row()).toStdString();
        TrapSilently([&] { m_model.ReleaseOnItem(itemKey); });
        return;
    }
    QListView::keyPressEvent(event);
}

QtListView::QtListView(const std::string& name, QWidget* parent) : ListView(name) {
    m_view = new SymbolListWidget(*this, parent);
    m_view->setObjectName(QString::fromStdString(name));
    SetObserver(this);
    SetListObserver(this);
    // The observer hears of later changes only, so the mode that the model already has is applied
    // here.
    ViewModeChanged(ViewMode());
}

QtListView::~QtListView() {
    SetListObserver(nullptr);
    delete m_view.data();
}

void QtListView::GeometryChanged(Widget&) {
    if (!m_view) return;
    // Inside a picture box, positions count from the box's inner area.
    QPoint origin;
    // Where the contents begin at (2, 2), a list at 0 twips is placed on that pixel and leaves the
    // frame visible. A parent that is no QFrame leaves the origin at (0, 0).
    if (auto frame = qobject_cast<QFrame*>(m_view->parentWidget()))
        origin = frame->contentsRect().topLeft();
    Place(m_view, *this, origin);
}

void QtListView::ItemAdded(ListItem&) {
    if (m_view) m_view->ItemModel().Added();
}

void QtListView::ItemsCleared() {
    if (!m_view) return;
    // The list is filled again: a file edited meanwhile is read again.
    m_view->Previews().FilesListedAgain();
    // Emptying the rows may change Qt's selection; with the flag set, UserSelectionChanged does
    // not take that for the user's doing.
    m_syncing = true;
    m_view->ItemModel().Cleared();
    m_syncing = false;
}

void QtListView::Detach() {
    if (m_detachedAt || !m_view) return;
    // The value marks the list as detached and also keeps how many arrange and focus requests
    // there were. Attach compares the counts to learn of requests made while no observer was set.
    m_detachedAt = std::make_pair(ArrangeCount(), FocusCount());
    m_syncing = true;
    m_view->ItemModel().SetDetached(true);
    m_syncing = false;
    SetObserver(nullptr);
    SetListObserver(nullptr);
}

void QtListView::Attach() {
    if (!m_detachedAt) return;
    const auto [arranged, focused] = *m_detachedAt;
    m_detachedAt.reset();
    SetObserver(this);
    SetListObserver(this);
    // The list was filled again meanwhile: a file edited is read again.
    m_view->Previews().FilesListedAgain();
    m_syncing = true;
    m_view->ItemModel().SetDetached(false);
    m_syncing = false;
    // A mode set while the list was detached was not reported, so it is compared with the one
    // applied last.
    if (ViewMode() != m_appliedMode) ViewModeChanged(ViewMode());
    GeometryChanged(*this);
    // Brings the model's selection into the view. This has to follow the guarded block above,
    // because ItemSelectionChanged returns at once while m_syncing is set.
    for (const auto& item : Items())
        if (item->Selected()) ItemSelectionChanged(*item);
    // The difference is not counted: with 3 requests at Detach and 5 now, one layout makes up for
    // both.
    if (ArrangeCount() != arranged) Arranged();
    if (FocusCount() != focused) FocusRequested();
}

// Carries a selection from the model to the view. A call that arrives while m_syncing is set is
// the echo of UserSelectionChanged and is dropped, as the view shows that state already.
void QtListView::ItemSelectionChanged(ListItem& item) {
    if (!m_view || m_syncing) return;
    const QModelIndex index = m_view->IndexOfRow(static_cast<int>(item.Index()) - 1);
    if (!index.isValid()) return;
    m_syncing = true;
    m_view->selectionModel()->select(
        index, item.Selected() ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    m_syncing = false;
}

// Carries a selection from the view to the model, the other way round from ItemSelectionChanged.
// Rows outside the model's items are passed over.
void QtListView::UserSelectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
    if (m_syncing || !m_view) return;
    m_syncing = true;
    const auto& items = Items();
    auto apply = [&](const QItemSelection& ranges, bool on) {
        for (const QItemSelectionRange& range : ranges)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (row >= 0 && static_cast<size_t>(row) < items.size())
                    items[static_cast<size_t>(row)]->SetSelected(on);
    };
    // Deselected rows go first, so that the old and the new selection do not overlap in the model
    // on the way.
    apply(deselected, false);
    apply(selected, true);
    m_syncing = false;
}

// Takes only a size from the list of choices and returns false for others, with nothing changed. A
// size already in use also gives true. Size 16 brings the small icons mode, the others the large
// icons mode.
bool QtListView::SetIconPixels(int px) {
    if (std::find(std::begin(SymbolListWidget::kIconPixelChoices),
                  std::end(SymbolListWidget::kIconPixelChoices),
                  px) == std::end(SymbolListWidget::kIconPixelChoices))
        return false;
    const int32_t mode = px == 16 ? ViewSmallIcons : ViewLargeIcons;
    // The mode goes before the size, because ViewModeChanged sets the new mode's default of 32 or
    // 16. A size stored earlier would be lost; stored afterwards, it replaces the default.
    if (ViewMode() != mode) SetViewMode(mode);
    if (m_iconPixels != px) {
        m_iconPixels = px;
        ApplyViewMode();
    }
    return true;
}

void QtListView::ApplyViewMode() {
    if (!m_view) return;
    // 0 large icons, 1 small icons in a grid; 2 list, 3 report (shown as a list).
    const int32_t mode = ViewMode();
    const bool grid = IsGridMode(mode);
    // Qt's list mode serves every view mode here; the grid comes from flow, wrapping and the grid
    // size that UpdateCellSize sets.
    m_view->setViewMode(QListView::ListMode);
    m_view->setIconSize(QSize(m_iconPixels, m_iconPixels));
    m_view->setMovement(QListView::Static);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setUniformItemSizes(true);
    m_view->setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    m_view->setWrapping(grid || mode == ViewSmallIcons);
    m_view->setSpacing(0);
    // A static list turns drops off on its viewport; the splitter needs them.
    m_view->viewport()->setAcceptDrops(true);
    // A change of icon size has called this already, but before the flow was set, and the cell
    // depends on both. With the size unchanged there was no such call at all.
    m_view->UpdateCellSize();
    // UpdateCellSize leaves out the layout when the cell stays the same, although flow or wrapping
    // may have changed.
    m_view->doItemsLayout();
}

void QtListView::ViewModeChanged(int32_t mode) {
    // Another mode brings its own icon size; the same mode keeps the size chosen.
    if (mode != m_appliedMode) m_iconPixels = DefaultIconPixels(mode);
    // Kept so that Attach can tell whether the mode changed while the list was detached.
    m_appliedMode = mode;
    ApplyViewMode();
}

void QtListView::Arranged() {
    if (m_view) m_view->doItemsLayout();
}

void QtListView::FocusRequested() {
    if (m_view) m_view->setFocus(Qt::OtherFocusReason);
}
