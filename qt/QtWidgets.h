#pragma once
// Qt-backed constituent controls.
//
// Each class here is the platform widget itself (the model keeps geometry,
// nodes, items, flags and refusals) plus the Qt widget that shows it. The
// model object owns its Qt widget and mirrors every change into it through
// the platform observers; the Qt widget reports the user's actions back
// through the model's own event slots (drag, nodeClick, mouseUp), so the
// panel sees the same calls as with the in-memory back end.
//
// Geometry: a model size or position in twips becomes pixels through the
// screen's twips per pixel (SystemInfo), rounded to whole pixels. Positions
// inside a picture box are relative to the box's inner (client) area.

#include <QFrame>
#include <QIcon>
#include <QItemSelection>
#include <QListView>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Widgets.h"

class QDrag;
class QMimeData;
class SymbolListModel;
class SymbolPreviews;

// The MIME type a dragged splitter bar carries.
inline constexpr const char* kSplitterMimeType = "application/x-qx380-splitter";
// The MIME type a symbol dragged out of the list carries: the item's key
// (the symbol file's full path as the panel keeps it), UTF-8. The drag
// carries text/uri-list of the file beside it.
inline constexpr const char* kSymbolMimeType = "application/x-qx380-symbol";

// Pixels of a twips length along X or Y, rounded.
int TwipsToPixelsX(float twips);
int TwipsToPixelsY(float twips);

// ---- Qt widgets (views) -------------------------------------------------

class QtControlSurface;
class QtTreeView;
class QtImage;
class QtPictureBox;
class QtListView;

// The control's surface: paints the control's background colour.
class SurfaceWidget : public QWidget {
    Q_OBJECT
  public:
    explicit SurfaceWidget(QtControlSurface& model);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QtControlSurface& m_model;
};

class FolderTreeWidget : public QTreeWidget {
    Q_OBJECT
  public:
    explicit FolderTreeWidget(QtTreeView& model, QWidget* parent);

  protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool viewportEvent(QEvent*) override;

  private:
    QtTreeView& m_model;
};

// The splitter bar: shows the surface through and starts a drag when pressed.
class SplitterBarWidget : public QWidget {
    Q_OBJECT
  public:
    explicit SplitterBarWidget(QtImage& model, QWidget* parent);
    // The data a splitter drag carries; the caller owns it.
    static QMimeData* NewDragData();
    static bool IsSplitterDrag(const QMimeData* data);
    // Takes the model's mouse pointer (7: north-south sizing).
    void SyncCursor();
    QtImage& Model() const { return m_model; }

  protected:
    void mousePressEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    QtImage& m_model;
};

class PictureFrame : public QFrame {
    Q_OBJECT
  public:
    PictureFrame(QtPictureBox& model, QWidget* parent);

  private:
    QtPictureBox& m_model;
};

// The symbol list on screen: a QListView over a model of the list's items
// (SymbolListModel); previews and labels are drawn by the list's delegate,
// previews only when an item is painted.
//
// Mouse: a press on an item then a move beyond the platform's drag distance
// drags that item (it becomes the only selected item; no rubber band), with
// its preview as drag image and the data of NewDragData. A press and release
// without such a move is a click: the list selects as usual, then the
// model's mouseUp is raised.
// Keys: Enter, Return or Space on the current item is a left-button release
// on it (ListView::ReleaseOnItem); Shift+F10 and the Menu key raise a
// right-button release at the current item, which opens the panel's popup
// there. Other keys move the current item as in any list.
class SymbolListWidget : public QListView {
    Q_OBJECT
  public:
    SymbolListWidget(QtListView& model, QWidget* parent);
    ~SymbolListWidget() override;

    // Keeps pixels free above the items (a line laid over the list's top
    // edge then covers no row); 0 gives the space back.
    void SetTopMargin(int pixels) { setViewportMargins(0, pixels, 0, 0); }
    // The preview pictures of the list's items.
    SymbolPreviews& Previews() const { return *m_previews; }
    // The Qt model of the list's items (rows in the list's order).
    SymbolListModel& ItemModel() const { return *m_items; }

    // Rows as the list holds them, 0-based; every accessor first brings the
    // view up to date with the items added so far.
    int count() const;
    QString ItemText(int row) const;
    // The item's key (the symbol file's full path); "" for a row out of range.
    QString ItemKey(int row) const;
    // The first row showing text, or the row of a key; -1 when there is none.
    int RowOfText(const QString& text) const;
    int RowOfKey(const QString& key) const;
    QModelIndex IndexOfRow(int row) const;
    // The row's rectangle in the viewport (laid out first); empty out of range.
    QRect ItemRect(int row);
    bool IsRowSelected(int row) const;

    // Icon pixel sizes the list offers.
    static constexpr int kIconPixelChoices[] = {16, 32, 64};
    // Shows icons of px pixels (16, 32 or 64): 16 is the small-icon list
    // (view mode 2), 32 and 64 the large-icon grid (view mode 0); the view
    // mode is written to the list when it differs. The size holds until the
    // view mode changes to another mode, which brings that mode's own size
    // (32 large, 16 small). False, and nothing changed, for another size.
    bool SetIconPixels(int px);
    int IconPixels() const;

    // Marks items with a star badge: starred(key) is asked when an item is
    // painted; an empty function shows no stars. Call RefreshBadges after
    // the answers change.
    using StarPredicate = std::function<bool(const std::string& key)>;
    void SetStarred(StarPredicate starred);
    bool IsStarred(const std::string& key) const { return m_starred && m_starred(key); }
    void RefreshBadges();

    // Runs the drag of an item instead of QDrag::exec (which the platform's
    // drag runs otherwise): for hosts that carry drags themselves, and tests.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;
    void SetDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

    // The data a drag of the item with key carries; the caller owns it.
    static QMimeData* NewDragData(const QString& key);
    // The key a symbol drag carries, or "" when data is not a symbol drag.
    static QString DraggedSymbol(const QMimeData* data);

    // The size of one item cell, logical pixels, and the label's most lines.
    QSize CellSize() const { return m_cell; }
    int LabelLines() const { return m_labelLines; }
    // Measures the cell again: after a change of items, font, icon size or mode.
    void UpdateCellSize();

  signals:
    // The icon size changed (by SetIconPixels or a change of view mode).
    void iconPixelsChanged(int px);

  protected:
    bool event(QEvent*) override;
    bool viewportEvent(QEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    friend class QtListView;
    void StartItemDrag(int row);
    void OpenMenuAtCurrent();

    QtListView& m_model;
    std::unique_ptr<SymbolPreviews> m_previews;
    SymbolListModel* m_items = nullptr;
    StarPredicate m_starred;
    DragRunner m_dragRunner;
    QSize m_cell;
    int m_labelLines = 1;
    int m_pressRow = -1;
    QPoint m_pressAt;
    bool m_screenWatched = false;
};

// ---- Models ----------------------------------------------------------------

class QtControlSurface : public ControlSurface, private WidgetObserver {
  public:
    explicit QtControlSurface(const std::string& name);
    ~QtControlSurface() override;
    QWidget* View() const { return m_view; }

  private:
    void GeometryChanged(Widget&) override;
    QPointer<SurfaceWidget> m_view;
};

// A tree whose nodes are mirrored into a QTreeWidget. A click on an item
// selects the node in the model and raises nodeClick, as does moving the
// current item with the keyboard; expanding an item expands the node.
//
// Nodes added reach the Qt tree in slices of a few milliseconds each, from
// zero-timers, so that a tree of many thousand folders does not hold the
// event loop while its items are made; the slices replay the adds in their
// order, so the Qt tree ends as if each had been mirrored at once. A node
// that is selected, expanded or asked for (ItemOf) is mirrored first, with
// its ancestors and their elder siblings (or, where a node added between two
// others waits, with every node added before it); View() hands out the tree
// with every node.
// The items of a cleared tree leave the Qt tree at once and are deleted in
// slices too.
class QtTreeView : public TreeView, private WidgetObserver, private TreeViewObserver {
  public:
    QtTreeView(const std::string& name, QWidget* parent);
    ~QtTreeView() override;
    // The Qt tree with every node added so far.
    QTreeWidget* View() const;
    // The Qt tree as it stands, with the nodes mirrored so far (its font,
    // indentation and size, without waiting for the rest).
    QTreeWidget* ViewAsItStands() const { return m_view; }
    // The Qt item that shows a node (mirrored first when it waits), or null.
    QTreeWidgetItem* ItemOf(const TreeNode& node) const;
    // Whether nodes wait for their slice.
    bool IsFilling() const { return m_done < m_pending.size(); }
    // Mirrors every waiting node now.
    void FinishFilling() const;
    // Tooltips are on unless the style word carries TVS_NOTOOLTIPS.
    bool ToolTipsEnabled() const { return (WindowStyle() & TVS_NOTOOLTIPS) == 0; }
    // Stops mirroring: the Qt tree is emptied and the model is no longer
    // observed nor read, so that another thread may change it (nodes, their
    // states, geometry) while the Qt tree stands by. Attach observes it
    // again and mirrors every node it holds then, in slices as above, with
    // their expanded states, the selected node and the geometry; the selected
    // node is mirrored at once with only its ancestors and their elder
    // siblings before it.
    void Detach();
    void Attach();
    bool IsDetached() const { return m_detached; }
    // While detached, on any thread that alone holds the model then: puts
    // the nodes in the order Attach mirrors them, so that Attach need not.
    void PrepareAttach();

  private:
    friend class FolderTreeWidget;
    void GeometryChanged(Widget&) override;
    void NodeAdded(TreeNode&) override;
    void NodesCleared() override;
    void NodeExpandedChanged(TreeNode&) override;
    void SelectionChanged(TreeNode*) override;
    // The user's click (or keyboard move) on an item.
    void UserClicked(QTreeWidgetItem* item);
    // A node added, waiting for its Qt item: where it goes among its
    // siblings, and the node itself when the tree's node list held it.
    struct PendingNode {
        const TreeNode* node;
        int index;
        std::shared_ptr<TreeNode> shared;
    };
    // Makes the Qt items of the waiting nodes up to and including the one
    // at position last (in the order added).
    void MirrorUpTo(size_t last);
    // Makes the Qt items of a waiting node, its ancestors and the elder
    // siblings of each, ahead of the other waiting nodes, when every node
    // waiting was added last among its siblings (or put in order by
    // PrepareAttach); else every waiting node up to it, in their order.
    void MirrorPath(const TreeNode& node);
    // Makes the Qt item of the waiting node at position at (in the order
    // added) as the child at index of its parent's item, when the parent's
    // item is made and holds exactly index children; false otherwise.
    bool MirrorNext(size_t at, size_t index);
    void Mirror(const PendingNode& pending);
    // One slice: mirrors waiting nodes for a few milliseconds, then yields.
    void MirrorSlice();
    void ScheduleSlice();
    // One slice of deleting the items of cleared trees.
    void DiscardSlice();
    std::shared_ptr<TreeNode> NodeOf(QTreeWidgetItem* item) const;
    // The icon of a node's pair of images, built once per pair and shared.
    QIcon NodeIcon(const TreeNode& node);

    QPointer<FolderTreeWidget> m_view;
    std::unordered_map<const TreeNode*, QTreeWidgetItem*> m_items;
    std::unordered_map<QTreeWidgetItem*, std::weak_ptr<TreeNode>> m_nodes;
    std::unordered_map<std::string, QIcon> m_icons;  // by image key, "\n", selected image key
    const ImageList* m_iconsOf = nullptr;            // the image list m_icons were built from
    bool m_syncing = false;
    // Nodes added whose Qt items are not made yet: m_pending[m_done..].
    std::vector<PendingNode> m_pending;
    size_t m_done = 0;
    // Every waiting node's index is its place among its siblings for good.
    bool m_appendedOnly = true;
    std::unordered_map<const TreeNode*, size_t> m_pendingAt;
    bool m_sliceQueued = false;
    // Items of cleared trees, out of the Qt tree, waiting to be deleted.
    std::vector<QTreeWidgetItem*> m_discarded;
    bool m_detached = false;
    // What PrepareAttach put in order, for Attach.
    std::optional<std::pair<std::vector<PendingNode>, std::unordered_map<const TreeNode*, size_t>>>
        m_prepared;
    // The item maps of the tree shown when it was detached, freed by
    // PrepareAttach (or Attach) rather than while the Qt tree is emptied.
    std::unordered_map<const TreeNode*, QTreeWidgetItem*> m_retiredItems;
    std::unordered_map<QTreeWidgetItem*, std::weak_ptr<TreeNode>> m_retiredNodes;
};

class QtImage : public ImageWidget, private WidgetObserver {
  public:
    QtImage(const std::string& name, QWidget* parent);
    ~QtImage() override;
    SplitterBarWidget* View() const { return m_view; }

  private:
    void GeometryChanged(Widget&) override;
    QPointer<SplitterBarWidget> m_view;
};

class QtPictureBox : public PictureBox, private WidgetObserver {
  public:
    QtPictureBox(const std::string& name, QWidget* parent);
    ~QtPictureBox() override;
    QFrame* View() const { return m_view; }

  private:
    void GeometryChanged(Widget&) override;
    QPointer<PictureFrame> m_view;
};

// A list shown by a SymbolListWidget: view mode 0 is a wrapping grid of
// large (32 px) icons with labels under them, 2 a list of small (16 px) icons
// with labels beside them (1 and 3 show as 0 and 2 with small icons). Each
// item shows a preview of its symbol file, drawn when it first comes into
// view, with the symbol's description as tooltip. A mouse release raises
// mouseUp after the list has updated its selection.
class QtListView : public ListView, private WidgetObserver, private ListViewObserver {
  public:
    QtListView(const std::string& name, QWidget* parent);
    ~QtListView() override;
    SymbolListWidget* View() const { return m_view; }
    // See SymbolListWidget::SetIconPixels.
    bool SetIconPixels(int px);
    int IconPixels() const { return m_iconPixels; }
    // Stops mirroring, as QtTreeView::Detach: the Qt list shows no items and
    // reads none; Attach shows every item the list holds then, with their
    // selection, its view mode, geometry, and any arrange or focus asked for
    // meanwhile.
    void Detach();
    void Attach();

  private:
    friend class SymbolListWidget;
    void GeometryChanged(Widget&) override;
    void ItemAdded(ListItem&) override;
    void ItemsCleared() override;
    void ItemSelectionChanged(ListItem&) override;
    void ViewModeChanged(int32_t) override;
    void Arranged() override;
    void FocusRequested() override;
    void UserSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void ApplyViewMode();

    QPointer<SymbolListWidget> m_view;
    int32_t m_appliedMode = -1;
    int m_iconPixels = 32;
    bool m_syncing = false;
    // The arrange and focus counts when the list was detached.
    std::optional<std::pair<size_t, size_t>> m_detachedAt;
};

// An image list whose pictures are drawn here: "FolderClosed" and
// "FolderOpen" are folders, 16 x 16; any other key has no picture.
class QtImageList : public ImageList {
  public:
    explicit QtImageList(const std::string& name) : ImageList(name) {}
    // The picture of a key the list holds; a null pixmap otherwise.
    QPixmap Picture(const std::string& key) const;
};

// The folder pictures of the tree, drawn with QPainter.
QPixmap FolderPicture(bool open, int size = 16);
