#pragma once
// What the user made of the panel's folder tree: which branches are
// expanded and which folder is selected, by folder path, so that a rebuilt
// tree (F5, another template, a library update) can be given them back.
// Only the panel's public members are used; a folder that is no longer
// there is skipped silently.

#include <memory>
#include <optional>
#include <set>
#include <string>

class ctlSymbolLibrary;
class TreeNode;

namespace symlib::gui {

class TreeState {
  public:
    // The tree's state now: expanded and collapsed branches, the selection.
    static TreeState Capture(const ctlSymbolLibrary& control);

    // Gives the state back to the tree control shows now: a branch there
    // that was expanded (collapsed) is expanded (collapsed) again; branches
    // new to the tree stay as the panel made them. The selected folder, when
    // the tree still has it, is selected and listed as the panel selects a
    // remembered folder; true then. False, leaving the panel's own selection,
    // when nothing was selected or the folder is gone.
    bool Restore(ctlSymbolLibrary& control) const;
    // Restore in its two steps: the branches' states, which touch only the
    // tree (the node to select again comes back, none when it is gone), then
    // the selection, which lists the folder.
    std::shared_ptr<TreeNode> RestoreBranches(ctlSymbolLibrary& control) const;
    bool RestoreSelection(ctlSymbolLibrary& control,
                          const std::shared_ptr<TreeNode>& selected) const;

    // The identities of the expanded branches and of the selected node:
    // a folder's path below the symbol root, "ROOT" for the root, and for a
    // branch without a path its parent's identity, "\n" and its caption.
    const std::set<std::string>& Expanded() const { return m_expanded; }
    const std::optional<std::string>& Selected() const { return m_selected; }
    // A node's identity as above.
    static std::string IdentityOf(const TreeNode& node);

  private:
    std::set<std::string> m_expanded;
    std::set<std::string> m_collapsed;
    std::optional<std::string> m_selected;
};

}  // namespace symlib::gui
