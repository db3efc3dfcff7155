/*
 * Answers symbol queries from an index of the panel's catalogue, and turns a symbol path back into
 * an item of the panel's list. Workspace events merely set flags; Index() acts on them later,
 * rebuilding or emptying the index, and hands the symbol root to the history, so the queries call
 * it before they read either. A build count ties the cached folder limit to the index it was made
 * for, and a tree stamp ties it to the state of the tree. Select and Place both start from Reveal,
 * which works on the panel's controls and not on the index.
 */
#include "host/search/SymbolSearch.h"

#include "Failure.h"
#include "Widgets.h"
#include "WorkspaceServer.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"

namespace symlib::search {
namespace {

// A separate object, so that it may outlive the search: it holds a plain pointer, and once Detach
// has cleared that, a late event does nothing.
class SearchSubscriber : public IQXEventSubscriber {
  public:
    explicit SearchSubscriber(SymbolSearch* search) : m_search(search) {}
    void OnEvent(int32_t& lEventType, Variant&) override {
        if (m_search) m_search->WorkspaceEvent(lEventType);
    }
    void Detach() { m_search = nullptr; }

  private:
    SymbolSearch* m_search;
};

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The folder path a tree node lists: its key after the number and ":".
std::optional<std::string_view> NodeFolder(const TreeNode& node) {
    // A key "7:pumps\small" gives "pumps\small", and "7:" gives "", the root as a folder. The
    // split is at the first colon, so later ones stay in the path.
    const std::string_view key = node.Key();
    if (key == "ROOT") return std::nullopt;
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return key.substr(colon + 1);
}

// The folder a node shows: its path, "" for the root node, none for others.
std::optional<std::string_view> ShownFolder(const TreeNode& node) {
    // An empty path is a value here, unlike nullopt: it makes the root's own symbols count as
    // shown.
    if (node.Key() == "ROOT") return std::string_view();
    return NodeFolder(node);
}

}  // namespace

SymbolSearch::SymbolSearch(ctlSymbolLibrary& control, std::shared_ptr<DatabaseServer> server)
    : m_control(control), m_server(std::move(server)) {
    if (!m_server) return;
    // Without an event source the search still works: every call checks the
    // catalogue it indexed against the panel's.
    TrapSilently([&] {
        m_events = m_server->EventSource();
        if (!m_events) return;
        m_subscriber = std::make_shared<SearchSubscriber>(this);
        // When Subscribe raises, the cookie stays -1 and the destructor has nothing to
        // unsubscribe.
        m_cookie = m_events->Subscribe(m_subscriber);
    });
}

SymbolSearch::~SymbolSearch() {
    // Detached first, so that the subscriber no longer points here even when Unsubscribe fails.
    if (auto subscriber = std::dynamic_pointer_cast<SearchSubscriber>(m_subscriber))
        subscriber->Detach();
    if (m_events && m_cookie != -1) TrapSilently([&] { m_events->Unsubscribe(m_cookie); });
}

void SymbolSearch::WorkspaceEvent(int32_t code) {
    if (code == WorkspaceEventCode::Open) {
        m_closed = false;
        // Set even if the same catalogue comes back: its stamp and root could match the old ones,
        // and IndexCurrent would then see no reason to rebuild.
        m_dirty = true;
    } else if (code == WorkspaceEventCode::Close) {
        m_closed = true;
        m_dirty = true;
    }
}

std::string SymbolSearch::SymbolRoot() const {
    if (!m_server) return {};
    std::string root;
    // A failure leaves root empty, which the callers treat as no open workspace.
    TrapSilently([&] {
        if (auto workspace = m_server->CurrentWorkspace()) root = workspace->SymbolRootFolder();
    });
    return root;
}

const SymbolIndex& SymbolSearch::Index() {
    const std::string root = SymbolRoot();
    const auto catalogue = m_control.SymbolLibraryList();
    // A close counts only with an event source, since without one no Open event would come to
    // clear m_closed.
    const bool open = !root.empty() && !(m_closed && m_events) && catalogue;
    if (!open) {
        // Skips the reset when the index is already empty and no stamp is held, as on repeated
        // calls while closed.
        if (m_index.Size() || m_generation) {
            m_index = SymbolIndex();
            m_generation.reset();
        }
        m_history.SetSymbolRoot(root);
        return m_index;
    }
    if (!IndexCurrent(root, catalogue.get())) {
        m_index = SymbolIndex::Build(*catalogue, root);
        m_generation = catalogue->Generation();
        m_indexedRoot = root;
        m_dirty = false;
        // The new count also outdates m_shown, whose folder ids belong to the index just replaced.
        ++m_builds;
    }
    m_history.SetSymbolRoot(root);
    return m_index;
}

bool SymbolSearch::Adopt(SymbolIndex& index, uint64_t generation, const std::string& symbolRoot) {
    const auto catalogue = m_control.SymbolLibraryList();
    // The check comes before anything is changed, so a refused index stays with the caller
    // untouched.
    if (!catalogue || catalogue->Generation() != generation || SymbolRoot() != symbolRoot)
        return false;
    std::swap(m_index, index);
    m_generation = generation;
    m_indexedRoot = symbolRoot;
    m_dirty = false;
    ++m_builds;
    m_history.SetSymbolRoot(symbolRoot);
    return true;
}

bool SymbolSearch::IndexCurrent(const std::string& root, const XmlDocument* catalogue) const {
    // An m_generation without a value equals no stamp, so before the first build the answer is
    // false.
    return !root.empty() && !(m_closed && m_events) && catalogue && !m_dirty &&
           m_generation == catalogue->Generation() && root == m_indexedRoot;
}

bool SymbolSearch::Adopt(SymbolIndex& index, uint64_t generation, const std::string& symbolRoot,
                         SymbolIndex::FolderLimit limit, const TreeStamp& stamp) {
    if (!Adopt(index, generation, symbolRoot)) return false;
    // Stored after the plain Adopt has raised m_builds, so that ShownFolders takes the limit as
    // made for this index. If the tree has moved on since stamp, ShownFolders brings the limit up
    // to date.
    m_shown = std::move(limit);
    m_shownStamp = stamp;
    m_shownBuild = m_builds;
    return true;
}

SymbolSearch::TreeStamp SymbolSearch::StampOf(const TreeView& tree) {
    return TreeStamp{&tree, tree.Changes(), tree.Clears(), tree.NodeCount()};
}

std::shared_ptr<const SymbolSearch::TreeFolders> SymbolSearch::ShownInTree() {
    const TreeView& tree = m_control.TreeView1();
    const TreeStamp now = StampOf(tree);
    if (m_treeFolders && m_treeFolders->stamp.tree == now.tree &&
        m_treeFolders->stamp.changes == now.changes)
        return m_treeFolders;
    // A new object each time, never an update of the old one: a worker may still be reading the
    // copy handed out earlier.
    auto copy = std::make_shared<TreeFolders>();
    copy->stamp = now;
    copy->folders.reserve(now.nodes);
    for (const auto& node : tree.Nodes())
        if (const auto folder = ShownFolder(*node)) copy->folders.emplace_back(*folder);
    m_treeFolders = copy;
    return copy;
}

SymbolIndex::FolderLimit SymbolSearch::LimitOf(const SymbolIndex& index, const TreeFolders& shown) {
    std::vector<char> flags(index.FolderCount(), 0);
    // Folders the index does not know are skipped, and a folder shown by several nodes just sets
    // its flag again.
    for (const std::string& folder : shown.folders)
        if (const auto id = index.FindFolder(folder)) flags[*id] = 1;
    return index.Limit(std::move(flags));
}

void SymbolSearch::PrepareShown() {
    const std::string root = SymbolRoot();
    const auto catalogue = m_control.SymbolLibraryList();
    if (root.empty() || (m_closed && m_events) || !catalogue) return;
    // Folder ids have meaning for one index only. With a rebuild due, the paths are copied
    // instead, as LimitOf can look them up in whichever index comes next.
    if (IndexCurrent(root, catalogue.get()))
        ShownFolders();
    else
        ShownInTree();
}

// Reads m_index as it stands, so the caller must have made sure that it is current, through
// Index() or IndexCurrent.
const SymbolIndex::FolderLimit& SymbolSearch::ShownFolders() {
    const TreeView& tree = m_control.TreeView1();
    const TreeStamp now = StampOf(tree);
    // m_shownBuild is empty until a limit is stored, so the first call works everything out even
    // at build count 0.
    const bool same = m_shownBuild == m_builds && m_shownStamp.tree == &tree;
    if (same && m_shownStamp.changes == now.changes) return m_shown;
    const auto& nodes = tree.Nodes();
    auto each = [&](size_t from, auto flag) {
        for (size_t i = from; i < nodes.size(); ++i)
            if (const auto folder = ShownFolder(*nodes[i]))
                if (const auto id = m_index.FindFolder(*folder)) flag(*id);
    };
    // With 40 nodes stamped and 43 now, only nodes 40 to 42 are looked up and added to m_shown.
    // Widening cannot take a folder away, so a clear or a smaller node count leads to the full
    // walk below.
    if (same && m_shownStamp.clears == now.clears && m_shownStamp.nodes <= now.nodes) {
        // Not cleared since: the nodes added since are at the end.
        each(m_shownStamp.nodes, [&](uint32_t id) { m_index.Widen(m_shown, id); });
    } else {
        std::vector<char> flags(m_index.FolderCount(), 0);
        each(0, [&](uint32_t id) { flags[id] = 1; });
        m_shown = m_index.Limit(std::move(flags));
    }
    m_shownStamp = now;
    m_shownBuild = m_builds;
    return m_shown;
}

SymbolResult SymbolSearch::ResultOf(uint32_t symbol, int score) const {
    const SymbolView view = m_index.Symbol(symbol);
    // The texts are copied, so a result stays valid after the index is rebuilt or swapped.
    return SymbolResult{std::string(view.path),
                        std::string(view.name),
                        std::string(view.display),
                        std::string(view.folder),
                        view.kind,
                        score};
}

std::vector<SymbolResult> SymbolSearch::Search(const std::string& text, size_t limit,
                                               size_t* total) {
    // Set before the early return, so that a search without an index reports 0 matches.
    if (total) *total = 0;
    const SymbolIndex& index = Index();
    std::vector<SymbolResult> results;
    if (!index.Size()) return results;
    // Index() has to run before ShownFolders(), which does not refresh the index itself.
    const auto hits = m_wholeRoot ? index.Query(text, nullptr, limit, total)
                                  : index.Query(text, ShownFolders(), limit, total);
    for (const auto& hit : hits) {
        results.push_back(ResultOf(hit.symbol, hit.score));
        results.back().edits = hit.edits;
    }
    return results;
}

std::vector<SymbolResult> SymbolSearch::Shown(const std::vector<std::string>& paths) {
    const SymbolIndex& index = Index();
    std::vector<SymbolResult> results;
    for (const std::string& path : paths) {
        // The order of paths is kept, and an unknown path still gives a result, so the list has
        // one entry for each path.
        if (auto symbol = index.Find(path)) {
            results.push_back(ResultOf(*symbol, 0));
            continue;
        }
        // A file the catalogue does not know (added since it was read).
        SymbolResult result;
        result.path = path;
        // "pumps\small.v2.sym" gives the folder "pumps" and the display name "small.v2", as only
        // the last dot is cut at. The name stays empty and the kind 0.
        const size_t slash = path.rfind('\\');
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        result.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const size_t dot = file.rfind('.');
        result.display = dot == std::string::npos ? file : file.substr(0, dot);
        results.push_back(result);
    }
    return results;
}

std::vector<SymbolResult> SymbolSearch::Recent() {
    // Needed before the history is read, as it gives the history the current symbol root. The call
    // inside Shown would come too late for that.
    Index();
    return Shown(m_history.Recent());
}

std::vector<SymbolResult> SymbolSearch::Favourites() {
    Index();
    return Shown(m_history.Favourites());
}

std::string SymbolSearch::Relative(const std::string& path) const {
    const std::string normal = Backslashed(path);
    const std::string root = Backslashed(SymbolRoot());
    // With the root "C:\lib", "C:/lib/pumps/a.sym" becomes "pumps\a.sym". The test for the
    // separator keeps "C:\library\a.sym" from passing as a path below the root, and the size test
    // asks for at least one character after it.
    if (!root.empty() && normal.size() > root.size() + 1 &&
        normal.compare(0, root.size(), root) == 0 && normal[root.size()] == '\\')
        return SymbolHistory::Normal(normal.substr(root.size() + 1));
    return SymbolHistory::Normal(normal);
}

bool SymbolSearch::ToggleFavourite(const std::string& path) {
    // Both forms of a path are reduced to one, so that a star set through a list key is found
    // again through the relative path.
    return m_history.ToggleFavourite(Relative(path));
}

bool SymbolSearch::IsFavourite(const std::string& path) const {
    return m_history.IsFavourite(Relative(path));
}

void SymbolSearch::Placed(const std::string& fullPath) {
    const std::string root = Backslashed(SymbolRoot());
    const std::string normal = Backslashed(fullPath);
    // The same test as in Relative, but here a path outside the root is dropped instead of being
    // passed on, so it never enters the recent list.
    if (root.empty() || normal.size() <= root.size() + 1 ||
        normal.compare(0, root.size(), root) != 0 || normal[root.size()] != '\\')
        return;
    m_history.Placed(SymbolHistory::Normal(normal.substr(root.size() + 1)));
}

std::string SymbolSearch::Reveal(const std::string& path) {
    const std::string root = SymbolRoot();
    if (root.empty())
        Raise(FailureNumber::ObjectNotSet, kSource,
              "No workspace is open to find \"" + path + "\" in");
    const std::string relative = Relative(path);
    const size_t slash = relative.rfind('\\');
    const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string folder =
        slash == std::string::npos ? std::string() : relative.substr(0, slash);
    if (file.empty())
        Raise(FailureNumber::InvalidProcedureCall, kSource,
              "\"" + path + "\" names no symbol file");

    ListView& list = m_control.KLListView1();
    // The keys the panel gives the item: its folder's full path, "\" and the
    // file name; a folder node without a path lists the root as root + "\".
    std::vector<std::string> keys;
    if (folder.empty()) {
        // For the root "C:\lib" these are "C:\lib\a.sym" and "C:\lib\\a.sym"; whichever the list
        // holds is returned.
        keys = {root + "\\" + file, root + "\\\\" + file};
    } else {
        keys = {root + "\\" + folder + "\\" + file};
    }
    auto listed = [&]() -> std::optional<std::string> {
        for (const std::string& key : keys)
            if (list.FindItem(key)) return key;
        return std::nullopt;
    };
    // An item already listed is returned without a click, so the tree and the list stay as they
    // are.
    if (auto key = listed()) return *key;

    TreeView& tree = m_control.TreeView1();
    std::shared_ptr<TreeNode> node;
    // NodeFolder and not ShownFolder: for a symbol of the root only a node with an empty path is
    // clicked, never the "ROOT" node. The loop ends before the click, and node keeps the node
    // alive should the click change the tree.
    for (const auto& candidate : tree.Nodes()) {
        const auto nodeFolder = NodeFolder(*candidate);
        if (nodeFolder && *nodeFolder == folder) {
            node = candidate;
            break;
        }
    }
    if (node) {
        for (auto parent = node->Parent(); parent; parent = parent->Parent())
            parent->SetExpanded(true);
        tree.ClickNode(node->Key());
    } else if (folder.empty()) {
        m_control.ReloadFolders();
    }
    // The list is asked again, as the click or the reload shows its success only by what is listed
    // now.
    if (auto key = listed()) return *key;
    if (!node && !folder.empty())
        Raise(FailureNumber::ElementNotFound, kSource,
              "\"" + relative + "\" is not in the list: its folder \"" + folder +
                  "\" is not among the folders of the template the tree shows");
    Raise(FailureNumber::ElementNotFound, kSource,
          "\"" + relative + "\" is not in the list of its folder \"" +
              (folder.empty() ? "(root)" : folder) + "\": there is no such symbol file");
}

std::string SymbolSearch::Select(const std::string& path) {
    const std::string key = Reveal(path);
    for (const auto& item : m_control.KLListView1().Items()) {
        const bool wanted = item->Key() == key;
        // Items already in the wanted state are not set again.
        if (item->Selected() != wanted) item->SetSelected(wanted);
    }
    return key;
}

void SymbolSearch::Place(const std::string& path) {
    const std::string key = Reveal(path);
    // Reveal has just found the key, so a false here means that the list did not take the release
    // on that item.
    if (!m_control.KLListView1().ReleaseOnItem(key))
        Raise(FailureNumber::ElementNotFound, kSource, "The list has no item \"" + key + "\"");
}

}  // namespace symlib::search
