#pragma once
// Symbol search over the workspace a panel shows: the index of the panel's
// symbol catalogue (SymbolLibraryList), kept up to date with the server's
// workspace events, limited to the folders of the template the panel's tree
// shows (or widened to the whole symbol root), and the road from a result to
// the panel's list: the symbol's folder is clicked in the tree as a user
// would, so that the panel lists it and tells the host, and the item is then
// selected or released on as a user's click would.
//
// The index is never stale: a workspace event marks it for rebuilding, and
// every call checks that it still describes the catalogue document the
// panel holds (its content stamp), so a catalogue that changed without an
// event is indexed again as well. A closed workspace finds nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/search/SymbolHistory.h"
#include "host/search/SymbolIndex.h"

class ctlSymbolLibrary;
class DatabaseServer;
class TreeNode;
class TreeView;
class XmlDocument;
class IQXEventSubscriber;
class WorkspaceEventSource;

namespace symlib::search {

// A symbol as the faces show it.
struct SymbolResult {
    std::string path;     // relative to the symbol root, "\" separated
    std::string name;     // the Name of the symbol file ("" when the catalogue has none)
    std::string display;  // the name the panel's list shows
    std::string folder;   // the folder's path relative to the root, "" for the root
    int32_t kind = 0;     // BehaviourKind (3: a connector); 0 when not known
    int score = 0;        // SymbolIndex::Score; 0 for recent and favourite lists
    int edits = 0;        // the edits a forgiven match needed; 0 for an exact one
    bool connector() const { return kind == 3; }
};

class SymbolSearch {
  public:
    // The source of the failures raised here.
    static constexpr const char* kSource = "symlib.search";

    // Searches what control shows; subscribes to server's workspace events
    // (none: the index is checked against the catalogue on every call only).
    // The control must outlive the search.
    SymbolSearch(ctlSymbolLibrary& control, std::shared_ptr<DatabaseServer> server);
    ~SymbolSearch();
    SymbolSearch(const SymbolSearch&) = delete;
    SymbolSearch& operator=(const SymbolSearch&) = delete;

    // The best matches of text, at most limit, ranked by SymbolIndex; total,
    // when given, receives the number of all matches.
    std::vector<SymbolResult> Search(const std::string& text, size_t limit = 50,
                                     size_t* total = nullptr);
    // Off (the default): only symbols of folders that the panel's tree shows
    // (and of the symbol root itself while the tree shows its root).
    // On: every symbol of the catalogue.
    void SetWholeRoot(bool whole) { m_wholeRoot = whole; }
    bool WholeRoot() const { return m_wholeRoot; }

    // The recent and starred symbols whose files exist.
    std::vector<SymbolResult> Recent();
    std::vector<SymbolResult> Favourites();
    // Stars or unstars a symbol (relative path, or a full path below the
    // symbol root such as a list item's key); the new state.
    bool ToggleFavourite(const std::string& path);
    bool IsFavourite(const std::string& path) const;

    // Brings the symbol (relative or full path) into the panel's list: when
    // the list does not hold it, the first tree node of its folder is
    // expanded to and clicked (a symbol of the root itself: the panel's
    // folders are reloaded, which lists the root). Returns the item's key.
    // Raises 35601 when the symbol does not come into the list (its folder
    // is not in the tree, or there is no such file), 91 without an open
    // workspace.
    std::string Reveal(const std::string& path);
    // Reveals the symbol and makes its item the only one selected; the key.
    std::string Select(const std::string& path);
    // Reveals the symbol and releases the left button on its item, as a
    // user's click would: the panel places it through the host.
    void Place(const std::string& path);

    // Told by the host that a placement command ran for the symbol file at
    // fullPath: a symbol below the root goes first in the recent list.
    void Placed(const std::string& fullPath);

    // The path relative to the symbol root of a full path below it (either
    // separator); a relative path comes back in the lists' form.
    std::string Relative(const std::string& path) const;
    // The symbol root of the open workspace; "" when none is open.
    std::string SymbolRoot() const;
    // The index, rebuilt first when it no longer describes the catalogue.
    const SymbolIndex& Index();
    // Takes an index built elsewhere (SymbolIndex::Build on another thread)
    // over the catalogue whose content stamp is generation, under symbolRoot,
    // when that is still the panel's catalogue and root: index and the
    // search's own are swapped, so index then holds the one replaced. False,
    // and nothing changed, when the index no longer describes the catalogue.
    bool Adopt(SymbolIndex& index, uint64_t generation, const std::string& symbolRoot);

    // Where a tree stood: the tree, its change and clear counts, its nodes.
    struct TreeStamp {
        const TreeView* tree = nullptr;
        uint64_t changes = 0, clears = 0;
        size_t nodes = 0;
    };
    // The folder paths the panel's tree shows ("" for the root), copied
    // where the tree stands still, with where it stood.
    struct TreeFolders {
        std::vector<std::string> folders;
        TreeStamp stamp;
    };
    // The folders the panel's tree shows now; the copy of the last call
    // while the tree has not changed since.
    std::shared_ptr<const TreeFolders> ShownInTree();
    // The limit of index to the folders of shown; for any thread.
    static SymbolIndex::FolderLimit LimitOf(const SymbolIndex& index, const TreeFolders& shown);
    // Adopt, and then the folders of limit (made by LimitOf over the index
    // handed in, from the tree as stamp saw it) are the shown folders while
    // the tree has not changed since.
    bool Adopt(SymbolIndex& index, uint64_t generation, const std::string& symbolRoot,
               SymbolIndex::FolderLimit limit, const TreeStamp& stamp);
    // Works out the folders the tree shows for the index as it stands, or,
    // when the index is to be built again, copies them for that build
    // (ShownInTree), so that the next query need not walk the tree. For a
    // worker while the panel's thread keeps away from the panel and search.
    void PrepareShown();
    // How many times the index was built (tests watch the rebuilds).
    size_t BuildCount() const { return m_builds; }

    // Called by the subscriber.
    void WorkspaceEvent(int32_t code);

  private:
    SymbolResult ResultOf(uint32_t symbol, int score) const;
    std::vector<SymbolResult> Shown(const std::vector<std::string>& paths);
    // Whether the index describes the panel's catalogue under root.
    bool IndexCurrent(const std::string& root, const XmlDocument* catalogue) const;
    // The index's folders that the panel's tree shows, worked out again
    // only when the tree's nodes or the index changed since last time; nodes
    // added at the tree's end since are added to them.
    const SymbolIndex::FolderLimit& ShownFolders();
    static TreeStamp StampOf(const TreeView& tree);

    ctlSymbolLibrary& m_control;
    std::shared_ptr<DatabaseServer> m_server;
    std::shared_ptr<WorkspaceEventSource> m_events;
    std::shared_ptr<IQXEventSubscriber> m_subscriber;
    int32_t m_cookie = -1;

    SymbolIndex m_index;
    bool m_dirty = true;
    bool m_closed = false;
    std::optional<uint64_t> m_generation;  // the catalogue content indexed
    std::string m_indexedRoot;
    size_t m_builds = 0;
    bool m_wholeRoot = false;
    SymbolHistory m_history;

    // The shown folders of the last query, the tree they were worked out
    // from, and the BuildCount of the index they are for.
    SymbolIndex::FolderLimit m_shown;
    TreeStamp m_shownStamp;
    std::optional<size_t> m_shownBuild;
    std::shared_ptr<const TreeFolders> m_treeFolders;  // ShownInTree's copy
};

}  // namespace symlib::search
