#pragma once
// The constituent controls of the panel, toolkit-free.
//
// These classes are the widgets' model and the complete in-memory back end:
// geometry in twips, node and item collections, flags, and the refusals the
// panel relies on (a negative size raises 380, a node added under a missing
// key raises 35601, a duplicate key 35602). A toolkit back end (Qt) shows a
// widget by observing it and reports the user's actions through its event
// slots; it may override the virtual members that touch the screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Variant.h"

// The character set of a control's font.
class WidgetFont {
  public:
    virtual ~WidgetFont() = default;
    virtual int32_t Charset() const { return m_charset; }
    virtual void SetCharset(int32_t charset) { m_charset = charset; }

  private:
    int32_t m_charset = 0;  // ANSI_CHARSET
};

class Widget;

// Told when a widget's geometry changes (a toolkit back end moves its window).
class WidgetObserver {
  public:
    virtual ~WidgetObserver() = default;
    virtual void GeometryChanged(Widget&) {}
};

// Drag events a widget raises while something is dragged over or dropped on
// it: the dragged control, the pointer's X and Y in twips in the receiving
// widget's coordinates and, for drag-over, the state code.
struct DragSlots {
    std::function<void(Widget* source, float x, float y, int16_t state)> dragOver;
    std::function<void(Widget* source, float x, float y)> dragDrop;
};

// A constituent control: name, geometry in twips, and a font where it has one.
class Widget : public AutomationObject {
  public:
    explicit Widget(std::string name, bool hasFont = true);
    ~Widget() override;

    const std::string& Name() const { return m_name; }

    float Left() const { return m_left; }
    float Top() const { return m_top; }
    float Width() const { return m_width; }
    float Height() const { return m_height; }
    virtual void SetLeft(float left);
    virtual void SetTop(float top);
    // A negative size is refused with 380 (invalid property value).
    virtual void SetWidth(float width);
    virtual void SetHeight(float height);

    // The control's "Font" property; 438 when the control has none.
    virtual std::shared_ptr<WidgetFont> Font();

    void SetObserver(WidgetObserver* observer) { m_observer = observer; }
    DragSlots drag;

  protected:
    void NotifyGeometry();
    WidgetObserver* m_observer = nullptr;

  private:
    std::string m_name;
    float m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::shared_ptr<WidgetFont> m_font;
};

// ---- Image list --------------------------------------------------------

// An image list: pictures by key. The pictures themselves belong to the back end.
class ImageList : public Widget {
  public:
    explicit ImageList(std::string name);
    int32_t ImageWidth() const { return m_imageWidth; }
    int32_t ImageHeight() const { return m_imageHeight; }
    void AddImage(const std::string& key);
    bool HasImage(const std::string& key) const;
    const std::vector<std::string>& Keys() const { return m_keys; }

  private:
    int32_t m_imageWidth = 16, m_imageHeight = 16;
    std::vector<std::string> m_keys;
};

// ---- Tree view ---------------------------------------------------------

enum class TreeRelationship : int16_t { First = 0, Last = 1, Next = 2, Previous = 3, Child = 4 };

class TreeView;

class TreeNode : public AutomationObject {
  public:
    const std::string& Key() const { return m_key; }
    const std::string& Text() const { return m_text; }
    const std::string& Image() const { return m_image; }
    const std::string& SelectedImage() const { return m_selectedImage; }
    // The parent node, or none for a top-level node.
    std::shared_ptr<TreeNode> Parent() const { return m_parent.lock(); }
    const std::vector<std::shared_ptr<TreeNode>>& Children() const { return m_children; }
    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);
    bool Selected() const;
    // Selecting a node makes it the tree's selected node; unselecting the
    // selected node leaves the tree without one.
    void SetSelected(bool selected);
    // The node's position in the order nodes were added (1-based).
    size_t Index() const { return m_index; }

  private:
    friend class TreeView;
    TreeView* m_tree = nullptr;
    std::string m_key, m_text, m_image, m_selectedImage;
    std::weak_ptr<TreeNode> m_parent;
    std::vector<std::shared_ptr<TreeNode>> m_children;
    bool m_expanded = false;
    size_t m_index = 0;
};

// Told when a tree's nodes change.
class TreeViewObserver {
  public:
    virtual ~TreeViewObserver() = default;
    virtual void NodeAdded(TreeNode&) {}
    virtual void NodesCleared() {}
    virtual void NodeExpandedChanged(TreeNode&) {}
    virtual void SelectionChanged(TreeNode* /*selected or null*/) {}
};

class TreeView : public Widget {
  public:
    // Window style bit that turns tooltips off.
    static constexpr int32_t TVS_NOTOOLTIPS = 0x80;

    explicit TreeView(std::string name);
    // Releases the nodes level by level, so that a very deep tree does not
    // unwind one nested destructor per level.
    ~TreeView() override;

    // Adds a node. With an empty relative key the node goes to the top level
    // (First or Last); otherwise it is placed relative to that node (Child:
    // last child of it). 35601 when the relative key is not there, 35602 when
    // the key is already used, 5 for a relationship that cannot apply.
    std::shared_ptr<TreeNode> AddNode(const std::string& relativeKey, TreeRelationship relationship,
                                      const std::string& key, const std::string& text,
                                      const std::string& image = {},
                                      const std::string& selectedImage = {});
    void ClearNodes();
    size_t NodeCount() const { return m_order.size(); }
    // The node of a key; 35601 when there is none.
    std::shared_ptr<TreeNode> Node(const std::string& key) const;
    // The node of a key, or none.
    std::shared_ptr<TreeNode> FindNode(const std::string& key) const;
    // All nodes in the order they were added.
    const std::vector<std::shared_ptr<TreeNode>>& Nodes() const { return m_order; }
    // Counts every change of the nodes (a node added, the nodes cleared):
    // a reader that kept something worked out from the nodes knows it is
    // stale when the count moved, without walking them.
    uint64_t Changes() const { return m_changes; }
    // Counts the clearings alone: while it stands, the nodes only grew at
    // the end of Nodes() since a reader last looked.
    uint64_t Clears() const { return m_clears; }
    // The top-level nodes in display order.
    const std::vector<std::shared_ptr<TreeNode>>& Roots() const { return m_roots; }

    // The selected node, or none.
    std::shared_ptr<TreeNode> SelectedItem() const;

    void SetImageList(std::shared_ptr<ImageList> images) { m_imageList = std::move(images); }
    std::shared_ptr<ImageList> GetImageList() const { return m_imageList; }

    // The tree window's style word (GWL_STYLE). Every write is counted so that
    // the tooltip rule can be observed.
    int32_t WindowStyle() const { return m_style; }
    virtual void SetWindowStyle(int32_t style);
    const std::vector<int32_t>& StyleWrites() const { return m_styleWrites; }

    void SetTreeObserver(TreeViewObserver* observer) { m_treeObserver = observer; }

    // Raised when the user clicks a node.
    std::function<void(const std::shared_ptr<TreeNode>&)> nodeClick;

    // What a user's click does: the node becomes the selected node, then the
    // node-click event is raised. 35601 for a key that is not there.
    void ClickNode(const std::string& key);

  private:
    friend class TreeNode;
    std::unordered_map<std::string, std::shared_ptr<TreeNode>> m_byKey;
    std::vector<std::shared_ptr<TreeNode>> m_order;
    std::vector<std::shared_ptr<TreeNode>> m_roots;
    std::weak_ptr<TreeNode> m_selected;
    std::shared_ptr<ImageList> m_imageList;
    int32_t m_style = 0x37;  // has buttons, lines, lines at root, show selection always
    std::vector<int32_t> m_styleWrites;
    TreeViewObserver* m_treeObserver = nullptr;
    uint64_t m_changes = 0, m_clears = 0;
};

// ---- List view ---------------------------------------------------------

class ListView;

class ListItem : public AutomationObject {
  public:
    const std::string& Key() const { return m_key; }
    const std::string& Text() const { return m_text; }
    bool Selected() const { return m_selected; }
    void SetSelected(bool selected);
    // 1-based position in the list.
    size_t Index() const { return m_index; }

  private:
    friend class ListView;
    ListView* m_list = nullptr;
    std::string m_key, m_text;
    bool m_selected = false;
    size_t m_index = 0;
};

class ListViewObserver {
  public:
    virtual ~ListViewObserver() = default;
    virtual void ItemAdded(ListItem&) {}
    virtual void ItemsCleared() {}
    virtual void ItemSelectionChanged(ListItem&) {}
    virtual void ViewModeChanged(int32_t) {}
    virtual void Arranged() {}
    virtual void FocusRequested() {}
};

// The symbol list: items with key and text, a view mode (0 large icons, 2
// small icons), an arrange method and keyboard focus.
class ListView : public Widget {
  public:
    static constexpr int32_t ViewLargeIcons = 0;
    static constexpr int32_t ViewSmallIcons = 2;

    explicit ListView(std::string name);
    // Items still held elsewhere are detached: they belong to no list.
    ~ListView() override;

    // Adds an item at the end without a picture; 35602 when the key is used.
    std::shared_ptr<ListItem> AddItem(std::string key, std::string text);
    // The key and text of an item to add.
    struct ItemFields {
        std::string key, text;
    };
    // Adds the items at the end in their order, as AddItem one after the
    // other would, the observer told of each; 35602 at the first whose key is
    // used, the items before it staying in the list.
    void AddItems(std::vector<ItemFields> items);
    // The same for count items that next gives one after the other (it is
    // asked a few items ahead of the adds), without a vector of them all.
    void AddItems(size_t count, const std::function<ItemFields()>& next);
    void ClearItems();
    size_t ItemCount() const { return m_items.size(); }
    const std::vector<std::shared_ptr<ListItem>>& Items() const { return m_items; }
    // The item of a key, or none.
    std::shared_ptr<ListItem> FindItem(const std::string& key) const;

    int32_t ViewMode() const { return m_viewMode; }
    virtual void SetViewMode(int32_t mode);

    // Re-arranges the items after a size change (the list's method 16).
    virtual void Arrange();
    size_t ArrangeCount() const { return m_arrangeCount; }

    virtual void SetFocus();
    bool HasFocus() const { return m_focusCount > 0; }
    size_t FocusCount() const { return m_focusCount; }

    void SetListObserver(ListViewObserver* observer) { m_listObserver = observer; }

    // Makes the item of key the only selected item and raises a left-button
    // release over the list, as a user's click on that item would; what a
    // keyboard, a drop or a search result uses to place a symbol. False, and
    // nothing changed, when no item has that key.
    bool ReleaseOnItem(const std::string& key);

    // Raised when a mouse button is released over the list: button code
    // (1 left, 2 right, 4 middle), shift state, X and Y in twips.
    std::function<void(int16_t button, int16_t shift, float x, float y)> mouseUp;

  private:
    friend class ListItem;
    struct KeySlot {
        uint32_t hash = 0;
        uint32_t position = 0;
    };
    struct KeySlotRef {
        KeySlot* slot;
        bool found;
    };
    // Position in m_items of the item with key, hashed as hash; or npos.
    size_t FindKey(std::string_view key, size_t hash) const;
    // The slot of key: the one that holds it, or the empty one where it
    // goes (the table grown first when it needs room), in one probe.
    KeySlotRef ProbeKey(std::string_view key, size_t hash);
    void GrowKeys();
    // A new item, constructed in the open chunk of items: one allocation
    // per chunk, not per item; the item's shared pointer shares the chunk's.
    std::shared_ptr<ListItem> NewItem();
    // Makes room in the key index for count more keys at once.
    void ReserveKeys(size_t count);
    // Fills item and appends it to m_items, its key in slot (none for an
    // empty key), and tells the observer.
    void Append(std::shared_ptr<ListItem> item, ItemFields&& fields, KeySlot* slot, size_t hash);

    std::vector<std::shared_ptr<ListItem>> m_items;
    std::shared_ptr<ListItem[]> m_chunk;
    size_t m_chunkSize = 0;
    size_t m_chunkUsed = 0;
    // Key index, open addressing over the items' positions: the key text is
    // the item's own, which lives as long as the item stays in the list
    // (items leave only all at once), and adding an item allocates nothing
    // here. A slot holds the low half of the key's hash and its position + 1
    // (0: empty), in 8 bytes, so that the table of a long list stays in cache.
    std::vector<KeySlot> m_keySlots;
    size_t m_keyCount = 0;
    int32_t m_viewMode = ViewLargeIcons;
    size_t m_arrangeCount = 0;
    size_t m_focusCount = 0;
    ListViewObserver* m_listObserver = nullptr;
};

// ---- Image used as splitter, picture box, control surface --------------

// An image control; the panel uses one without a picture as its splitter bar.
class ImageWidget : public Widget {
  public:
    static constexpr int16_t PointerSizeNS = 7;
    static constexpr int16_t DragAutomatic = 1;

    explicit ImageWidget(std::string name);
    int16_t MousePointer() const { return m_mousePointer; }
    void SetMousePointer(int16_t pointer) { m_mousePointer = pointer; }
    int16_t DragMode() const { return m_dragMode; }
    void SetDragMode(int16_t mode) { m_dragMode = mode; }
    // The drag image: a cursor with its size and hot spot.
    struct DragCursor {
        int32_t width = 32, height = 32, hotX = 4, hotY = 9;
    };
    const DragCursor& DragIcon() const { return m_dragIcon; }

  private:
    int16_t m_mousePointer = 0;
    int16_t m_dragMode = 0;
    DragCursor m_dragIcon;
};

class PictureBox : public Widget {
  public:
    explicit PictureBox(std::string name);
    int16_t BorderStyle() const { return m_borderStyle; }

  private:
    int16_t m_borderStyle = 1;  // fixed single, the default
};

// The control's own surface: its size, inner (scale) height and background.
class ControlSurface : public Widget {
  public:
    // System colour index 10, active border.
    static constexpr uint32_t ColorActiveBorder = 0x8000000A;

    explicit ControlSurface(std::string name);
    // The inner height in twips; the surface has no border, so it is its height.
    virtual float ScaleHeight() const { return Height(); }
    uint32_t BackColor() const { return m_backColor; }
    void SetBackColor(uint32_t color) { m_backColor = color; }

  private:
    uint32_t m_backColor = ColorActiveBorder;
};

// ---- Popup menu ----------------------------------------------------------

// One entry of a popup menu.
struct MenuEntry {
    std::string caption;
    bool checked = false;
};

// Shows a popup menu at the mouse position and waits until it closes.
class MenuPresenter {
  public:
    virtual ~MenuPresenter() = default;
    // The index of the entry the user chose, or empty when the menu was
    // dismissed without a choice.
    virtual std::optional<size_t> ShowPopup(const std::string& title,
                                            const std::vector<MenuEntry>& entries) = 0;
};

// The in-memory presenter: told in advance which entry the user chooses (or
// none), it records every menu it was asked to show.
class ScriptedMenuPresenter : public MenuPresenter {
  public:
    std::optional<size_t> ShowPopup(const std::string& title,
                                    const std::vector<MenuEntry>& entries) override;
    void SetNextChoice(std::optional<size_t> choice) { m_next = choice; }
    struct Shown {
        std::string title;
        std::vector<MenuEntry> entries;
    };
    const std::vector<Shown>& ShownMenus() const { return m_shown; }

  private:
    std::optional<size_t> m_next;
    std::vector<Shown> m_shown;
};

// ---- Widget site ---------------------------------------------------------

// Where a control gets its constituent controls: the container's toolkit.
class WidgetSite {
  public:
    virtual ~WidgetSite() = default;
    virtual std::shared_ptr<ControlSurface> CreateSurface(const std::string& name);
    virtual std::shared_ptr<TreeView> CreateTreeView(const std::string& name);
    virtual std::shared_ptr<ImageWidget> CreateImage(const std::string& name);
    virtual std::shared_ptr<PictureBox> CreatePictureBox(const std::string& name);
    virtual std::shared_ptr<ListView> CreateListView(const std::string& name);
    virtual std::shared_ptr<ImageList> CreateImageList(const std::string& name);
    virtual std::shared_ptr<MenuPresenter> CreateMenuPresenter();
};

// The in-memory site: the widgets above as they are, and a scripted menu.
class MemoryWidgetSite : public WidgetSite {
  public:
    std::shared_ptr<MenuPresenter> CreateMenuPresenter() override;
    // The presenter handed to the last control created on this site.
    std::shared_ptr<ScriptedMenuPresenter> Menu() const { return m_menu; }

  private:
    std::shared_ptr<ScriptedMenuPresenter> m_menu = std::make_shared<ScriptedMenuPresenter>();
};
