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
#include <QListWidget>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <unordered_map>

#include "Widgets.h"

class SymbolPreviews;

// The MIME type a dragged splitter bar carries.
inline constexpr const char* kSplitterMimeType = "application/x-qx380-splitter";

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

class SymbolListWidget : public QListWidget {
    Q_OBJECT
public:
    SymbolListWidget(QtListView& model, QWidget* parent);
    ~SymbolListWidget() override;
    // The preview pictures of the list's items.
    SymbolPreviews& Previews() const { return *m_previews; }

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QtListView& m_model;
    std::unique_ptr<SymbolPreviews> m_previews;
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
class QtTreeView : public TreeView, private WidgetObserver, private TreeViewObserver {
public:
    QtTreeView(const std::string& name, QWidget* parent);
    ~QtTreeView() override;
    QTreeWidget* View() const { return m_view; }
    // The Qt item that shows a node, or null.
    QTreeWidgetItem* ItemOf(const TreeNode& node) const;
    // Tooltips are on unless the style word carries TVS_NOTOOLTIPS.
    bool ToolTipsEnabled() const { return (WindowStyle() & TVS_NOTOOLTIPS) == 0; }

private:
    friend class FolderTreeWidget;
    void GeometryChanged(Widget&) override;
    void NodeAdded(TreeNode&) override;
    void NodesCleared() override;
    void NodeExpandedChanged(TreeNode&) override;
    void SelectionChanged(TreeNode*) override;
    // The user's click (or keyboard move) on an item.
    void UserClicked(QTreeWidgetItem* item);
    std::shared_ptr<TreeNode> NodeOf(QTreeWidgetItem* item) const;
    QIcon NodeIcon(const TreeNode& node) const;

    QPointer<FolderTreeWidget> m_view;
    std::unordered_map<const TreeNode*, QTreeWidgetItem*> m_items;
    std::unordered_map<QTreeWidgetItem*, std::weak_ptr<TreeNode>> m_nodes;
    bool m_syncing = false;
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

// A list whose items are mirrored into a QListWidget: view mode 0 is icon
// mode with large (32 px) icons, 2 list mode with small (16 px) ones. Each
// item shows a preview of its symbol file, drawn when it first comes into
// view, with the file name as tooltip. A mouse release raises mouseUp after
// the list has updated its selection.
class QtListView : public ListView, private WidgetObserver, private ListViewObserver {
public:
    QtListView(const std::string& name, QWidget* parent);
    ~QtListView() override;
    SymbolListWidget* View() const { return m_view; }

private:
    friend class SymbolListWidget;
    void GeometryChanged(Widget&) override;
    void ItemAdded(ListItem&) override;
    void ItemsCleared() override;
    void ItemSelectionChanged(ListItem&) override;
    void ViewModeChanged(int32_t) override;
    void Arranged() override;
    void FocusRequested() override;
    void UserSelectionChanged();
    void ApplyViewMode(int32_t mode);

    QPointer<SymbolListWidget> m_view;
    bool m_syncing = false;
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
