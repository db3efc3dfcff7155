/*
 * Keeps the state of a set of widgets in memory and tells an attached observer about changes.
 * Setters store first and notify afterwards, so an observer reads the new state. The tree and the
 * list hold their nodes and items through shared pointers and find them by key; callers may keep a
 * node or item longer, which is why clearing or destroying the container cuts its back pointer.
 * The list looks keys up in its own hash table of positions, which adding and clearing must keep
 * in step with the item vector.
 */
#include "Widgets.h"

#include <algorithm>

#include "Failure.h"

// ---- Widget ------------------------------------------------------------

Widget::Widget(std::string name, bool hasFont) : m_name(std::move(name)) {
    if (hasFont) m_font = std::make_shared<WidgetFont>();
}
Widget::~Widget() = default;

void Widget::NotifyGeometry() {
    if (m_observer) m_observer->GeometryChanged(*this);
}

void Widget::SetLeft(float left) {
    m_left = left;
    NotifyGeometry();
}

void Widget::SetTop(float top) {
    m_top = top;
    NotifyGeometry();
}

void Widget::SetWidth(float width) {
    // Checked before anything is stored, so a refused width keeps the old one and sends no
    // notification; zero is allowed.
    if (width < 0) RaiseRuntime(FailureNumber::InvalidPropertyValue, m_name);
    m_width = width;
    NotifyGeometry();
}

void Widget::SetHeight(float height) {
    if (height < 0) RaiseRuntime(FailureNumber::InvalidPropertyValue, m_name);
    m_height = height;
    NotifyGeometry();
}

std::shared_ptr<WidgetFont> Widget::Font() {
    // Widgets built with hasFont false, such as ImageList and ImageWidget, end here. Others hand
    // out the shared object itself, so edits through it change this widget's font.
    if (!m_font) RaiseRuntime(FailureNumber::NotSupported, m_name);
    return m_font;
}

// ---- ImageList ---------------------------------------------------------

ImageList::ImageList(std::string name) : Widget(std::move(name), false) {}

void ImageList::AddImage(const std::string& key) {
    if (HasImage(key)) RaiseRuntime(FailureNumber::KeyNotUnique, Name());
    m_keys.push_back(key);
}

bool ImageList::HasImage(const std::string& key) const {
    return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end();
}

// ---- TreeView ----------------------------------------------------------

TreeView::TreeView(std::string name) : Widget(std::move(name)) {}

// Nodes held elsewhere can outlive the tree. With m_tree null, Selected answers false and
// SetSelected does nothing instead of following a dangling pointer.
TreeView::~TreeView() {
    for (auto& node : m_order) {
        node->m_tree = nullptr;
        node->m_children.clear();
    }
}

void TreeNode::SetExpanded(bool expanded) {
    // Only a real change is reported, so an observer that sets the same state again ends the
    // exchange here.
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    if (m_tree && m_tree->m_treeObserver) m_tree->m_treeObserver->NodeExpandedChanged(*this);
}

bool TreeNode::Selected() const { return m_tree && m_tree->m_selected.lock().get() == this; }

// The selection lives in the tree as one weak pointer, so selecting a node also deselects the
// previous one, and the observer gets a single call for the change. Deselecting a node that is not
// the current one does nothing.
void TreeNode::SetSelected(bool selected) {
    if (!m_tree) return;
    auto current = m_tree->m_selected.lock();
    if (selected) {
        if (current.get() == this) return;
        m_tree->m_selected = m_tree->FindNode(m_key);
        if (m_tree->m_treeObserver) m_tree->m_treeObserver->SelectionChanged(this);
    } else if (current.get() == this) {
        m_tree->m_selected.reset();
        if (m_tree->m_treeObserver) m_tree->m_treeObserver->SelectionChanged(nullptr);
    }
}

// Finds the sibling list and position first and inserts afterwards; the failures raised here all
// come before the insert, so a refused call leaves the tree as it was. With siblings A, B, C and
// relative B, Next gives A, B, new, C; Previous gives A, new, B, C; Child appends to B's own
// children.
std::shared_ptr<TreeNode> TreeView::AddNode(const std::string& relativeKey,
                                            TreeRelationship relationship, const std::string& key,
                                            const std::string& text, const std::string& image,
                                            const std::string& selectedImage) {
    std::shared_ptr<TreeNode> relative;
    if (!relativeKey.empty()) relative = Node(relativeKey);
    if (!key.empty() && m_byKey.count(key)) RaiseRuntime(FailureNumber::KeyNotUnique, Name());

    auto node = std::make_shared<TreeNode>();
    node->m_tree = this;
    node->m_key = key;
    node->m_text = text;
    node->m_image = image;
    node->m_selectedImage = selectedImage;

    std::vector<std::shared_ptr<TreeNode>>* siblings = &m_roots;
    std::vector<std::shared_ptr<TreeNode>>::iterator at;
    // Without a relative the node becomes a root: First puts it in front, while Last, Next and
    // Previous all append.
    if (!relative) {
        if (relationship == TreeRelationship::Child)
            RaiseRuntime(FailureNumber::InvalidProcedureCall, Name());
        at = relationship == TreeRelationship::First ? m_roots.begin() : m_roots.end();
    } else if (relationship == TreeRelationship::Child) {
        node->m_parent = relative;
        siblings = &relative->m_children;
        at = siblings->end();
    } else {
        auto parent = relative->Parent();
        node->m_parent = parent;
        siblings = parent ? &parent->m_children : &m_roots;
        auto self = std::find(siblings->begin(), siblings->end(), relative);
        switch (relationship) {
            case TreeRelationship::First:
                at = siblings->begin();
                break;
            case TreeRelationship::Last:
                at = siblings->end();
                break;
            case TreeRelationship::Next:
                at = self + 1;
                break;
            case TreeRelationship::Previous:
                at = self;
                break;
            default:
                RaiseRuntime(FailureNumber::InvalidProcedureCall, Name());
        }
    }
    siblings->insert(at, node);
    // Nodes without a key stay out of the index, so several may exist, but Node and FindNode
    // cannot reach them.
    if (!key.empty()) m_byKey.emplace(key, node);
    m_order.push_back(node);
    // Counts creation order, not place among siblings: the third node added gets 3 even when
    // inserted in front.
    node->m_index = m_order.size();
    ++m_changes;
    if (m_treeObserver) m_treeObserver->NodeAdded(*node);
    return node;
}

void TreeView::ClearNodes() {
    for (auto& node : m_order) {
        node->m_tree = nullptr;
        node->m_children.clear();  // no cycles, but release promptly
    }
    m_byKey.clear();
    m_order.clear();
    m_roots.clear();
    // Needed although the tree has let its nodes go: a caller still holding the selected node
    // keeps the weak pointer alive, and SelectedItem would return a node that has left the tree.
    m_selected.reset();
    ++m_changes;
    ++m_clears;
    if (m_treeObserver) m_treeObserver->NodesCleared();
}

std::shared_ptr<TreeNode> TreeView::Node(const std::string& key) const {
    auto node = FindNode(key);
    if (!node) RaiseRuntime(FailureNumber::ElementNotFound, Name());
    return node;
}

std::shared_ptr<TreeNode> TreeView::FindNode(const std::string& key) const {
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? nullptr : it->second;
}

std::shared_ptr<TreeNode> TreeView::SelectedItem() const { return m_selected.lock(); }

void TreeView::SetWindowStyle(int32_t style) {
    m_style = style;
    m_styleWrites.push_back(style);
}

// Selects before calling the handler, so nodeClick finds the selection already moved. Clicking the
// selected node again still reaches nodeClick, though SetSelected reports no change.
void TreeView::ClickNode(const std::string& key) {
    auto node = Node(key);
    node->SetSelected(true);
    if (nodeClick) nodeClick(node);
}

// ---- ListView ----------------------------------------------------------

ListView::ListView(std::string name) : Widget(std::move(name)) {}

ListView::~ListView() {
    for (auto& item : m_items) item->m_list = nullptr;
}

void ListItem::SetSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    if (m_list && m_list->m_listObserver) m_list->m_listObserver->ItemSelectionChanged(*this);
}

// Probes linearly from the hash's low bits until the key or an empty slot turns up; the loop ends
// because ProbeKey never lets the table fill. Positions are stored one-based, so 0 marks an empty
// slot. Comparing the stored 32 hash bits first spares reading items whose hash differs.
size_t ListView::FindKey(std::string_view key, size_t hash) const {
    if (m_keySlots.empty()) return std::string_view::npos;
    const size_t mask = m_keySlots.size() - 1;
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const KeySlot& slot = m_keySlots[i];
        if (slot.position == 0) return std::string_view::npos;
        if (slot.hash == low && m_items[slot.position - 1]->m_key == key) return slot.position - 1;
    }
}

// The keys in the table are already distinct, so each entry takes the first free slot from its new
// start without its item being read.
void ListView::GrowKeys() {
    std::vector<KeySlot> old(std::max<size_t>(64, m_keySlots.size() * 2));
    old.swap(m_keySlots);
    const size_t mask = m_keySlots.size() - 1;
    for (const KeySlot& slot : old) {
        if (slot.position == 0) continue;
        size_t i = slot.hash & mask;  // the low bits of the full hash
        while (m_keySlots[i].position != 0) i = (i + 1) & mask;
        m_keySlots[i] = slot;
    }
}

// Returns the slot holding the key, or the empty one where it belongs. Growth comes before
// probing, because growing moves every slot and would leave the returned pointer dangling. With 64
// slots the 49th key doubles the table, as 49 * 4 = 196 exceeds 192.
ListView::KeySlotRef ListView::ProbeKey(std::string_view key, size_t hash) {
    // At most three quarters full, so that probes stay short; the size is a
    // power of two.
    if ((m_keyCount + 1) * 4 > m_keySlots.size() * 3) GrowKeys();
    const size_t mask = m_keySlots.size() - 1;
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        KeySlot& slot = m_keySlots[i];
        if (slot.position == 0) return {&slot, false};
        if (slot.hash == low && m_items[slot.position - 1]->m_key == key) return {&slot, true};
    }
}

std::shared_ptr<ListItem> ListView::NewItem() {
    if (m_chunkUsed == m_chunkSize) {
        // Chunks grow with the list, so a short list stays small and a long
        // one costs one allocation per thousands of items.
        m_chunkSize = std::clamp<size_t>(m_items.size() / 4, 16, 4096);
        // Replacing m_chunk drops only the list's own hold on the old chunk; the items in it keep
        // it alive. A list of 1000 items gets a chunk of 250.
        m_chunk = std::make_shared<ListItem[]>(m_chunkSize);
        m_chunkUsed = 0;
    }
    // The pointer shares ownership of the whole chunk, so one item still held by a caller keeps
    // all its neighbours' memory too.
    return std::shared_ptr<ListItem>(m_chunk, &m_chunk[m_chunkUsed++]);
}

void ListView::Append(std::shared_ptr<ListItem> item, ItemFields&& fields, KeySlot* slot,
                      size_t hash) {
    item->m_key = std::move(fields.key);
    item->m_text = std::move(fields.text);
    item->m_list = this;
    item->m_index = m_items.size() + 1;
    // Taken before the pointer is moved away; the item itself stays where it is in its chunk, so
    // the reference still holds for the observer.
    ListItem& added = *item;
    m_items.push_back(std::move(item));
    if (slot) {
        *slot = {static_cast<uint32_t>(hash), static_cast<uint32_t>(m_items.size())};
        ++m_keyCount;
    }
    if (m_listObserver) m_listObserver->ItemAdded(added);
}

std::shared_ptr<ListItem> ListView::AddItem(std::string key, std::string text) {
    // One hash of the key and one probe of the index: the slot that says
    // the key is taken is the one the new item would fill.
    const size_t hash = std::hash<std::string_view>{}(key);
    KeySlot* slot = nullptr;
    // Items without a key are not indexed: any number may be added, and FindItem does not find
    // them.
    if (!key.empty()) {
        const KeySlotRef probe = ProbeKey(key, hash);
        if (probe.found) RaiseRuntime(FailureNumber::KeyNotUnique, Name());
        slot = probe.slot;
    }
    // Positions are held in 32 bits.
    if (m_items.size() >= UINT32_MAX - 1) RaiseRuntime(FailureNumber::OutOfMemory, Name());
    auto item = NewItem();
    Append(item, {std::move(key), std::move(text)}, slot, hash);
    return item;
}

// Treats count as an upper bound, since some items may have no key. For 1000 keys in an empty list
// it settles on 2048 slots: 4000 exceeds 1024 * 3 = 3072 but not 6144.
void ListView::ReserveKeys(size_t count) {
    // The size ProbeKey would grow the table to by the time the last key
    // is in, reached in one step rather than one doubling after another.
    size_t size = std::max<size_t>(64, m_keySlots.size());
    while ((m_keyCount + count) * 4 > size * 3) size *= 2;
    while (m_keySlots.size() < size) GrowKeys();
}

void ListView::AddItems(std::vector<ItemFields> items) {
    size_t at = 0;
    AddItems(items.size(), [&items, &at] { return std::move(items[at++]); });
}

// Calls next in order but ahead of placement: item 8 is fetched before item 0 is placed, so next
// must not rely on the list's progress. A duplicate key raises midway, and the items placed before
// it stay in the list.
void ListView::AddItems(size_t count, const std::function<ItemFields()>& next) {
    if (count >= UINT32_MAX - 1 - m_items.size()) RaiseRuntime(FailureNumber::OutOfMemory, Name());
    m_items.reserve(m_items.size() + count);
    // Also guarantees a table of at least 64 slots, without which the mask in take would be
    // computed from size zero.
    ReserveKeys(count);
    // Each item is taken and its key hashed a few items ahead, so that its
    // index slot can be fetched into the cache while the items before it
    // are placed: in a long list each probe would otherwise wait on memory.
    constexpr size_t kAhead = 8;
    ItemFields ahead[kAhead];
    size_t hashes[kAhead];
    size_t taken = 0;
    const auto take = [&] {
        if (taken >= count) return;
        ItemFields& fields = ahead[taken % kAhead];
        fields = next();
        const size_t hash = std::hash<std::string_view>{}(fields.key);
        hashes[taken % kAhead] = hash;
        __builtin_prefetch(&m_keySlots[hash & (m_keySlots.size() - 1)]);
        ++taken;
    };
    for (size_t i = 0; i < kAhead; ++i) take();
    for (size_t i = 0; i < count; ++i) {
        // Entry and hash must both be read before take runs, because it refills this same place:
        // item i + 8 lands at (i + 8) % 8, which is i % 8.
        ItemFields fields = std::move(ahead[i % kAhead]);
        const size_t hash = hashes[i % kAhead];
        take();
        KeySlot* slot = nullptr;
        if (!fields.key.empty()) {
            const KeySlotRef probe = ProbeKey(fields.key, hash);
            if (probe.found) RaiseRuntime(FailureNumber::KeyNotUnique, Name());
            slot = probe.slot;
        }
        Append(NewItem(), std::move(fields), slot, hash);
    }
}

// Frees the table only when it is large and under one eighth full: 8192 slots with 1000 keys are
// given back, with 2000 keys they are wiped and kept. The observer is called last, when the list
// is already empty.
void ListView::ClearItems() {
    // The index points into the items' keys: it goes first. A table left
    // large by a long list is given back rather than wiped slot by slot.
    if (m_keySlots.size() > 4096 && m_keyCount * 8 < m_keySlots.size())
        std::vector<KeySlot>().swap(m_keySlots);
    else
        std::fill(m_keySlots.begin(), m_keySlots.end(), KeySlot());
    m_keyCount = 0;
    // Items a caller still holds no longer belong to this list; each is
    // visited once, detached and let go.
    for (auto& item : m_items) {
        item->m_list = nullptr;
        item.reset();
    }
    m_items.clear();
    // Items still held keep their chunk; the next item starts a new one.
    m_chunk.reset();
    // Equal counts make the next NewItem allocate a chunk.
    m_chunkSize = m_chunkUsed = 0;
    if (m_listObserver) m_listObserver->ItemsCleared();
}

std::shared_ptr<ListItem> ListView::FindItem(const std::string& key) const {
    if (key.empty()) return nullptr;
    const size_t at = FindKey(key, std::hash<std::string_view>{}(key));
    return at == std::string_view::npos ? nullptr : m_items[at];
}

// Plays a mouse release on an item: it becomes the only one selected, then mouseUp runs and finds
// that selection in place. Items whose state does not change send no notification. An unknown or
// empty key returns false and changes nothing.
bool ListView::ReleaseOnItem(const std::string& key) {
    auto target = FindItem(key);
    if (!target) return false;
    for (const auto& item : m_items) item->SetSelected(item == target);
    if (mouseUp) mouseUp(1, 0, 0, 0);
    return true;
}

void ListView::SetViewMode(int32_t mode) {
    m_viewMode = mode;
    if (m_listObserver) m_listObserver->ViewModeChanged(mode);
}

void ListView::Arrange() {
    ++m_arrangeCount;
    if (m_listObserver) m_listObserver->Arranged();
}

void ListView::SetFocus() {
    ++m_focusCount;
    if (m_listObserver) m_listObserver->FocusRequested();
}

// ---- Other widgets -----------------------------------------------------

ImageWidget::ImageWidget(std::string name) : Widget(std::move(name), false) {}
PictureBox::PictureBox(std::string name) : Widget(std::move(name)) {}
ControlSurface::ControlSurface(std::string name) : Widget(std::move(name)) {}

std::optional<size_t> ScriptedMenuPresenter::ShowPopup(const std::string& title,
                                                       const std::vector<MenuEntry>& entries) {
    m_shown.push_back({title, entries});
    auto choice = m_next;
    // A prepared choice serves one popup and is used up even when out of range: with three
    // entries, choice 3 gives none, and so does the next call unless a new choice is set.
    m_next.reset();
    if (choice && *choice >= entries.size()) return std::nullopt;
    return choice;
}

// ---- Sites -------------------------------------------------------------

std::shared_ptr<ControlSurface> WidgetSite::CreateSurface(const std::string& name) {
    return std::make_shared<ControlSurface>(name);
}
std::shared_ptr<TreeView> WidgetSite::CreateTreeView(const std::string& name) {
    return std::make_shared<TreeView>(name);
}
std::shared_ptr<ImageWidget> WidgetSite::CreateImage(const std::string& name) {
    return std::make_shared<ImageWidget>(name);
}
std::shared_ptr<PictureBox> WidgetSite::CreatePictureBox(const std::string& name) {
    return std::make_shared<PictureBox>(name);
}
std::shared_ptr<ListView> WidgetSite::CreateListView(const std::string& name) {
    return std::make_shared<ListView>(name);
}
std::shared_ptr<ImageList> WidgetSite::CreateImageList(const std::string& name) {
    return std::make_shared<ImageList>(name);
}
std::shared_ptr<MenuPresenter> WidgetSite::CreateMenuPresenter() {
    return std::make_shared<ScriptedMenuPresenter>();
}

// Hands out the presenter the site holds, where the base class makes a new one per call, so
// callers share its state.
std::shared_ptr<MenuPresenter> MemoryWidgetSite::CreateMenuPresenter() { return m_menu; }
