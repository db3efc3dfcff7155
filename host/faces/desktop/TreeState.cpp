#include "host/faces/desktop/TreeState.h"

#include "Failure.h"
#include "Widgets.h"
#include "ctlSymbolLibrary.h"

namespace symlib::gui {

namespace {
const char* const kRootKey = "ROOT";

// The path after a key's "NNN:"; none for the root or a key without one.
std::optional<std::string> PathOfKey(const std::string& key) {
    const auto colon = key.find(':');
    if (key == kRootKey || colon == std::string::npos) return std::nullopt;
    return key.substr(colon + 1);
}
}  // namespace

std::string TreeState::IdentityOf(const TreeNode& node) {
    if (node.Key() == kRootKey) return kRootKey;
    if (auto path = PathOfKey(node.Key()); path && !path->empty()) return *path;
    const auto parent = node.Parent();
    return (parent ? IdentityOf(*parent) : std::string()) + "\n" + node.Text();
}

TreeState TreeState::Capture(const ctlSymbolLibrary& control) {
    TreeState state;
    TreeView& tree = control.TreeView1();
    for (const auto& node : tree.Nodes()) {
        if (node->Children().empty()) continue;
        (node->Expanded() ? state.m_expanded : state.m_collapsed).insert(IdentityOf(*node));
    }
    if (const auto selected = tree.SelectedItem()) state.m_selected = IdentityOf(*selected);
    return state;
}

bool TreeState::Restore(ctlSymbolLibrary& control) const {
    return RestoreSelection(control, RestoreBranches(control));
}

std::shared_ptr<TreeNode> TreeState::RestoreBranches(ctlSymbolLibrary& control) const {
    TreeView& tree = control.TreeView1();
    std::shared_ptr<TreeNode> selected;
    for (const auto& node : tree.Nodes()) {
        const std::string identity = IdentityOf(*node);
        if (m_expanded.count(identity))
            node->SetExpanded(true);
        else if (m_collapsed.count(identity))
            node->SetExpanded(false);
        if (!selected && m_selected && identity == *m_selected) selected = node;
    }
    return selected;
}

bool TreeState::RestoreSelection(ctlSymbolLibrary& control,
                                 const std::shared_ptr<TreeNode>& selected) const {
    if (!selected) return false;
    TreeView& tree = control.TreeView1();
    // A folder with a path is selected as the panel selects a remembered
    // one (by path first, then the caption among namesakes); the root and a
    // branch without a path by their own key.
    const std::optional<std::string> path = PathOfKey(selected->Key());
    bool listed = true;
    if (path && !path->empty()) {
        listed = control.SelectRememberedFolder(path, selected->Text());
    } else {
        for (auto parent = selected->Parent(); parent; parent = parent->Parent())
            parent->SetExpanded(true);
        TrapSilently([&] { tree.ClickNode(selected->Key()); });
    }
    // Selecting expands the folder itself; one the user had closed stays closed.
    if (m_collapsed.count(*m_selected)) selected->SetExpanded(false);
    return listed;
}

}  // namespace symlib::gui
