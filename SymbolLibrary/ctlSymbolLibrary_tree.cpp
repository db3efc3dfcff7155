// The symbol catalogue and the folder tree.
//
// The tree is built from the folder elements of the current drawing template
// (m_oTemplateFolders), extended below "\*" folders by the subfolders on
// disk. Node keys are a counter shared by the whole build, ":" and the
// folder's path relative to the symbol root; the counter starts at 100 and is
// raised for every child visited, shown or not, before it is looked at.
//
// Both walks keep their own stack of frames instead of recursing, so that a
// folder document nested many thousands of levels deep cannot exhaust the
// call stack; they visit in the same depth-first, pre-order sequence and
// number the nodes exactly as a recursive walk would.
#include <algorithm>
#include <unordered_set>

#include "Conversions.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibrary_p.h"

namespace {

const char* const kFolderClosed = "FolderClosed";
const char* const kFolderOpen = "FolderOpen";

struct FolderIdHash {
    size_t operator()(const FileSystem::FolderId& id) const noexcept {
        return std::hash<uint64_t>()(id.device) ^ (std::hash<uint64_t>()(id.inode) * 0x9E3779B97F4A7C15ull);
    }
};

bool EndsWithAllSubfolders(const std::string& path) {
    return path.size() >= 2 && path.compare(path.size() - 2, 2, "\\*") == 0;
}

}  // namespace

void ctlSymbolLibrary::LoadSymbols() {
    // Fetched once per opened workspace: the open handler clears it first.
    if (m_oSymbolCatalogue) return;

    // Failures in getting, preparing and running the call reach the caller.
    std::shared_ptr<DataServiceCall> call = Ref(m_oServerContext).NewDataServiceCall();
    Ref(call).SetServiceName("QXDBPFDSvcs.Main");
    call->SetMethodName("DwgAppStockpile::ListSymbols");
    call->SetOptions(0);
    call->Execute(0);

    // From reading the status on, a failure ends the load silently.
    TrapSilently([&] {
        if (call->Status() != DataServiceStatusSucceeded) return;
        m_oSymbolCatalogue = XmlDocument::Create();
        m_oSymbolCatalogue->SetValidateOnParse(false);
        m_oSymbolCatalogue->SetPreserveWhiteSpace(true);
        // The answer is parsed where it lies; only a bad one is asked for
        // again, for the record.
        if (!m_oSymbolCatalogue->LoadXmlOwned(call->ResultXml())) {
            // The empty document stays as the catalogue; the bad answer is
            // recorded so that a broken server can be found.
            SymbolLibraryDetail::LogDirect(
                "LoadSymbols",
                FailureRecord{9999, "LoadSymbols", "Invalid XML " + call->ResultXml(), "", 0});
        }
    });
}

void ctlSymbolLibrary::BuildFolderTree(const std::string& caption) {
    if (!m_oTemplateFolders) return;
    m_TreeView1->AddNode("", TreeRelationship::Last, "ROOT", caption, kFolderClosed, kFolderOpen);
    int32_t counter = 100;
    AddFolderElements(m_oTemplateFolders, "ROOT", counter);
}

void ctlSymbolLibrary::AddFolderElements(const XmlNode& element, const std::string& parentKey,
                                         int32_t& counter) {
    // A malformed entry is skipped on its own and the build goes on, so that
    // one bad entry does not hide the rest of the library: a child node that
    // is not an element (comment, text), a folder element without "Name" (and
    // its subtree, which has no node to hang from), a leaf without "Path"
    // (like an empty "Path", no node). Each still uses up its number, as a
    // hidden folder does.
    struct Frame {
        XmlNode next;
        std::string parentKey;
    };
    std::vector<Frame> stack;
    stack.push_back({element.FirstChild(), parentKey});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.next) {
            stack.pop_back();
            continue;
        }
        const XmlNode child = frame.next;
        frame.next = child.NextSibling();
        const std::string parent = frame.parentKey;  // frame may move when the stack grows

        ++counter;
        const std::string prefix = std::to_string(counter) + ":";

        if (!child.IsElement()) continue;
        const std::optional<std::string> name = child.Attribute("Name");
        const std::optional<std::string> state = child.Attribute("State");
        // Shown only with a State other than "Hidden"; a folder not shown
        // hides its whole subtree.
        if (!state || *state == "Hidden") continue;
        if (!name) continue;

        if (child.HasChildNodes()) {
            // On a branch the whole Path goes into the key, "\*" included.
            const std::string path = child.Attribute("Path").value_or("");
            auto node = m_TreeView1->AddNode(parent, TreeRelationship::Child, prefix + path, *name,
                                             kFolderClosed, kFolderOpen);
            stack.push_back({child.FirstChild(), node->Key()});
            continue;
        }

        std::string path = child.Attribute("Path").value_or("");
        if (path.empty()) continue;
        if (EndsWithAllSubfolders(path)) {
            path.resize(path.size() - 2);
            auto node = m_TreeView1->AddNode(parent, TreeRelationship::Child, prefix + path, *name,
                                             kFolderClosed, kFolderOpen);
            AddDiskFolders(path, node->Key(), counter);
        } else {
            m_TreeView1->AddNode(parent, TreeRelationship::Child, prefix + path, *name, kFolderClosed,
                                 kFolderOpen);
        }
    }
}

void ctlSymbolLibrary::AddDiskFolders(const std::string& relativePath, const std::string& parentKey,
                                      int32_t& counter) {
    // A folder that cannot be listed simply has no subfolders in the tree;
    // its node stays and the build goes on with its siblings. Its identity
    // comes from the same opening of the folder.
    auto subFoldersOf = [&](const std::string& relative, std::optional<FileSystem::FolderId>& id) {
        std::vector<std::string> names;
        TrapSilently([&] { names = FileSystem::SubFolders(m_sSymbolRoot + "\\" + relative, &id); });
        return names;
    };

    // The identities of the folders on the current path: a link that leads
    // back to one of them gets its node but is not followed, so a folder that
    // links to an ancestor cannot make the walk endless.
    std::unordered_set<FileSystem::FolderId, FolderIdHash> onPath;
    struct Frame {
        std::string relative;
        std::string key;
        std::vector<std::string> names;
        size_t next = 0;
        std::optional<FileSystem::FolderId> id;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::string relative, std::string key) {
        Frame frame;
        frame.names = subFoldersOf(relative, frame.id);
        if (frame.id && !onPath.insert(*frame.id).second) return;  // leads back up
        frame.relative = std::move(relative);
        frame.key = std::move(key);
        stack.push_back(std::move(frame));
    };

    enter(relativePath, parentKey);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.names.size()) {
            if (frame.id) onPath.erase(*frame.id);
            stack.pop_back();
            continue;
        }
        const std::string& folderName = frame.names[frame.next++];
        ++counter;
        std::string sub = frame.relative + "\\" + folderName;
        auto node = m_TreeView1->AddNode(frame.key, TreeRelationship::Child,
                                         std::to_string(counter) + ":" + sub, folderName,
                                         kFolderClosed, kFolderOpen);
        enter(std::move(sub), node->Key());  // may grow the stack: frame is not used after this
    }
}

void ctlSymbolLibrary::ResetTree(const std::string& DialogType) {
    const std::string dialogType = DialogType;
    if (dialogType.empty() || dialogType == m_sDialogType) return;

    // Every step runs even when an earlier one failed; a failing step is
    // skipped without a report.
    TrapSilently([&] { SaveTemplateFolder(m_sDialogType); });
    TrapSilently([&] { CheckDrawingTemplate(dialogType); });
    TrapSilently([&] { m_sDialogType = dialogType; });
    TrapSilently([&] { m_TreeView1->ClearNodes(); });
    TrapSilently([&] { m_KLListView1->ClearItems(); });
    TrapSilently([&] {
        if (!Conversions::Trim(m_sSymbolRoot).empty()) BuildFolderTree(dialogType);
    });
    TrapSilently([&] { UpdateList(m_sSymbolRoot, "*.sym", *m_KLListView1); });
    TrapSilently([&] { RestoreTemplateFolder(m_sDialogType); });
}

void ctlSymbolLibrary::ReloadFolders() {
    // Built from whatever m_oTemplateFolders holds now, without checking
    // m_sDialogType again: a host that checked another template on purpose
    // gets that template's folders. The remembered folder is neither saved
    // nor restored, so no folder is selected afterwards.
    TrapSilently([&] { m_TreeView1->ClearNodes(); });
    TrapSilently([&] { m_KLListView1->ClearItems(); });
    TrapSilently([&] {
        if (!Conversions::Trim(m_sSymbolRoot).empty()) BuildFolderTree(m_sDialogType);
    });
    TrapSilently([&] { UpdateList(m_sSymbolRoot, "*.sym", *m_KLListView1); });
}

void ctlSymbolLibrary::SaveTemplateFolder(const std::string& sTemplate) {
    const size_t count =
        m_lTemplateCount <= 0 ? 0 : std::min(static_cast<size_t>(m_lTemplateCount), m_sTemplateNames.size());
    for (size_t i = 0; i < count; ++i) {
        if (m_sTemplateNames[i] != sTemplate) continue;
        std::shared_ptr<TreeNode> selected = m_TreeView1->SelectedItem();
        if (selected && i < m_sTemplateLastFolder.size()) m_sTemplateLastFolder[i] = selected->Text();
        return;
    }
}

void ctlSymbolLibrary::RestoreTemplateFolder(const std::string& sTemplate) {
    const size_t count =
        m_lTemplateCount <= 0 ? 0 : std::min(static_cast<size_t>(m_lTemplateCount), m_sTemplateNames.size());
    for (size_t i = 0; i < count; ++i) {
        if (m_sTemplateNames[i] != sTemplate) continue;
        if (i < m_sTemplateLastFolder.size() && !m_sTemplateLastFolder[i].empty())
            SelectFolderByText(std::string(m_sTemplateLastFolder[i]));
        return;
    }
}

void ctlSymbolLibrary::SelectFolderByText(const std::string& text) {
    // Remembered by text only: the first node in tree order with that text wins.
    for (const std::shared_ptr<TreeNode>& node : m_TreeView1->Nodes()) {
        if (node->Text() != text) continue;
        std::shared_ptr<TreeNode> found = node;
        ExpandToNode(found);
        found->SetSelected(true);
        TreeView1_NodeClick(found);
        return;
    }
}

void ctlSymbolLibrary::ExpandToNode(const std::shared_ptr<TreeNode>& node) {
    // The node itself and every ancestor, walked upwards without recursion.
    for (std::shared_ptr<TreeNode> current = node; current; current = current->Parent())
        current->SetExpanded(true);
}

void ctlSymbolLibrary::TreeView1_NodeClick(const std::shared_ptr<TreeNode>& node) {
    try {
        DisplaySymbols(node);
    } catch (...) {
        ReportError("TreeView1_NodeClick", CaughtFailure(), 0, 0);
    }
}
