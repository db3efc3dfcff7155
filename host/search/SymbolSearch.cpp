#include "host/search/SymbolSearch.h"

#include "Failure.h"
#include "Widgets.h"
#include "WorkspaceServer.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"

namespace symlib::search {
namespace {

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
    const std::string_view key = node.Key();
    if (key == "ROOT") return std::nullopt;
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return key.substr(colon + 1);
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
        m_cookie = m_events->Subscribe(m_subscriber);
    });
}

SymbolSearch::~SymbolSearch() {
    if (auto subscriber = std::dynamic_pointer_cast<SearchSubscriber>(m_subscriber))
        subscriber->Detach();
    if (m_events && m_cookie != -1) TrapSilently([&] { m_events->Unsubscribe(m_cookie); });
}

void SymbolSearch::WorkspaceEvent(int32_t code) {
    if (code == WorkspaceEventCode::Open) {
        m_closed = false;
        m_dirty = true;
    } else if (code == WorkspaceEventCode::Close) {
        m_closed = true;
        m_dirty = true;
    }
}

std::string SymbolSearch::SymbolRoot() const {
    if (!m_server) return {};
    std::string root;
    TrapSilently([&] {
        if (auto workspace = m_server->CurrentWorkspace()) root = workspace->SymbolRootFolder();
    });
    return root;
}

const SymbolIndex& SymbolSearch::Index() {
    const std::string root = SymbolRoot();
    const auto catalogue = m_control.SymbolLibraryList();
    const bool open = !root.empty() && !(m_closed && m_events) && catalogue;
    if (!open) {
        if (m_index.Size() || m_generation) {
            m_index = SymbolIndex();
            m_generation.reset();
        }
        m_history.SetSymbolRoot(root);
        return m_index;
    }
    if (m_dirty || m_generation != catalogue->Generation() || root != m_indexedRoot) {
        m_index = SymbolIndex::Build(*catalogue, root);
        m_generation = catalogue->Generation();
        m_indexedRoot = root;
        m_dirty = false;
        ++m_builds;
    }
    m_history.SetSymbolRoot(root);
    return m_index;
}

bool SymbolSearch::Adopt(SymbolIndex& index, uint64_t generation, const std::string& symbolRoot) {
    const auto catalogue = m_control.SymbolLibraryList();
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

bool SymbolSearch::ShownCurrent(const TreeView& tree) const {
    if (m_shownBuild != m_builds || m_shownTree != &tree) return false;
    const auto& nodes = tree.Nodes();
    if (nodes.size() != m_shownNodes) return false;
    if (nodes.empty()) return true;
    // The same control block: the very node watched, not one at its address.
    return !m_shownFirst.owner_before(nodes.front()) && !nodes.front().owner_before(m_shownFirst);
}

const std::vector<char>& SymbolSearch::ShownFolders() {
    const TreeView& tree = m_control.TreeView1();
    if (ShownCurrent(tree)) return m_shown;
    m_shown.assign(m_index.FolderCount(), 0);
    if (tree.FindNode("ROOT"))
        if (auto root = m_index.FindFolder("")) m_shown[*root] = 1;
    for (const auto& node : tree.Nodes()) {
        const auto folder = NodeFolder(*node);
        if (!folder) continue;
        if (auto id = m_index.FindFolder(*folder)) m_shown[*id] = 1;
    }
    m_shownTree = &tree;
    m_shownNodes = tree.Nodes().size();
    m_shownFirst = m_shownNodes ? tree.Nodes().front() : std::weak_ptr<TreeNode>();
    m_shownBuild = m_builds;
    return m_shown;
}

SymbolResult SymbolSearch::ResultOf(uint32_t symbol, int score) const {
    const SymbolView view = m_index.Symbol(symbol);
    return SymbolResult{std::string(view.path),
                        std::string(view.name),
                        std::string(view.display),
                        std::string(view.folder),
                        view.kind,
                        score};
}

std::vector<SymbolResult> SymbolSearch::Search(const std::string& text, size_t limit,
                                               size_t* total) {
    if (total) *total = 0;
    const SymbolIndex& index = Index();
    std::vector<SymbolResult> results;
    if (!index.Size()) return results;
    const std::vector<char>* allowed = m_wholeRoot ? nullptr : &ShownFolders();
    for (const auto& hit : index.Query(text, allowed, limit, total)) {
        results.push_back(ResultOf(hit.symbol, hit.score));
        results.back().edits = hit.edits;
    }
    return results;
}

std::vector<SymbolResult> SymbolSearch::Shown(const std::vector<std::string>& paths) {
    const SymbolIndex& index = Index();
    std::vector<SymbolResult> results;
    for (const std::string& path : paths) {
        if (auto symbol = index.Find(path)) {
            results.push_back(ResultOf(*symbol, 0));
            continue;
        }
        // A file the catalogue does not know (added since it was read).
        SymbolResult result;
        result.path = path;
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
    if (!root.empty() && normal.size() > root.size() + 1 &&
        normal.compare(0, root.size(), root) == 0 && normal[root.size()] == '\\')
        return SymbolHistory::Normal(normal.substr(root.size() + 1));
    return SymbolHistory::Normal(normal);
}

bool SymbolSearch::ToggleFavourite(const std::string& path) {
    return m_history.ToggleFavourite(Relative(path));
}

bool SymbolSearch::IsFavourite(const std::string& path) const {
    return m_history.IsFavourite(Relative(path));
}

void SymbolSearch::Placed(const std::string& fullPath) {
    const std::string root = Backslashed(SymbolRoot());
    const std::string normal = Backslashed(fullPath);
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
        keys = {root + "\\" + file, root + "\\\\" + file};
    } else {
        keys = {root + "\\" + folder + "\\" + file};
    }
    auto listed = [&]() -> std::optional<std::string> {
        for (const std::string& key : keys)
            if (list.FindItem(key)) return key;
        return std::nullopt;
    };
    if (auto key = listed()) return *key;

    TreeView& tree = m_control.TreeView1();
    std::shared_ptr<TreeNode> node;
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
        if (item->Selected() != wanted) item->SetSelected(wanted);
    }
    return key;
}

void SymbolSearch::Place(const std::string& path) {
    const std::string key = Reveal(path);
    if (!m_control.KLListView1().ReleaseOnItem(key))
        Raise(FailureNumber::ElementNotFound, kSource, "The list has no item \"" + key + "\"");
}

}  // namespace symlib::search
