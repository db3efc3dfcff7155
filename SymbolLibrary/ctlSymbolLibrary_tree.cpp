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

// Folders of a disk walk that keep their descriptor open while their
// subfolders are visited; deeper ones are opened again by path when their
// next subfolder is due, so a wide and deep tree cannot use up descriptors.
constexpr size_t kMostFoldersHeldOpen = 64;

// How much of a bad symbol catalogue goes into its record.
constexpr size_t kRecordedAnswerBytes = 4096;

// At most limit bytes from the start of text, not ending inside a UTF-8
// sequence.
std::string BeginningOf(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    for (size_t back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back)
        --end;
    return text.substr(0, end);
}

bool EndsWithAllSubfolders(const std::string& path) {
    return path.size() >= 2 && path.compare(path.size() - 2, 2, "\\*") == 0;
}

}  // namespace

struct ctlSymbolLibrary::TreeBuild {
    // Every disk folder shown so far, by identity: one reached again, by
    // another link or another "\*" entry, gets its node but is not walked
    // again, so links that reach a folder by many routes cannot multiply
    // the tree.
    std::unordered_set<FileSystem::FolderId, FileSystem::FolderIdHash> shown;
    // Folder paths that lead outside the symbol root: the first one met
    // (node text and path) and how many there were.
    std::string firstOutsideText;
    std::string firstOutsidePath;
    size_t outsideCount = 0;

    void NoteOutside(const std::string& text, const std::string& path) {
        if (outsideCount++ == 0) {
            firstOutsideText = text;
            firstOutsidePath = path;
        }
    }
};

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
        // The answer is parsed where it lies; its beginning is kept for the
        // record of a bad one.
        std::string answer = call->ResultXml();
        const size_t answerSize = answer.size();
        std::string beginning = BeginningOf(answer, kRecordedAnswerBytes);
        if (!m_oSymbolCatalogue->LoadXmlOwned(std::move(answer))) {
            // The empty document stays as the catalogue; the bad answer is
            // recorded so that a broken server can be found, with no more of
            // it than a reader needs: a huge answer must not flood the log.
            std::string description =
                "Invalid XML (" + m_oSymbolCatalogue->ParseError() + "): " + beginning;
            if (beginning.size() < answerSize)
                description += "... [cut: the first " + std::to_string(beginning.size()) + " of " +
                               std::to_string(answerSize) + " bytes]";
            SymbolLibraryDetail::LogDirect(
                "LoadSymbols", FailureRecord{9999, "LoadSymbols", std::move(description), "", 0});
        }
    });
}

void ctlSymbolLibrary::BuildFolderTree(const std::string& caption) {
    if (!m_oTemplateFolders) return;
    m_treeBuild = std::make_shared<TreeBuild>();
    // Folder paths that lead outside the symbol root are told once per
    // build, however many there are, also when the build fails half way.
    auto finish = [&] {
        std::shared_ptr<TreeBuild> build = std::move(m_treeBuild);
        if (!build || build->outsideCount == 0) return;
        std::string description = "The folder \"" + build->firstOutsideText + "\" of template \"" +
                                  caption + "\" has the path \"" + build->firstOutsidePath +
                                  "\", which leads outside the symbol root " + m_sSymbolRoot +
                                  "; it lists no symbols.";
        if (build->outsideCount > 1)
            description += " " + std::to_string(build->outsideCount - 1) +
                           " more folder(s) of this template lead outside it too.";
        description += " Give the template's folders paths relative to the symbol root.";
        TrapSilently([&] {
            SymbolLibraryDetail::LogDirect(
                "BuildFolderTree",
                FailureRecord{FailureNumber::PathNotFound, kReportSource, description, "", 0});
        });
    };
    try {
        m_TreeView1->AddNode("", TreeRelationship::Last, "ROOT", caption, kFolderClosed,
                             kFolderOpen);
        int32_t counter = 100;
        AddFolderElements(m_oTemplateFolders, "ROOT", counter);
    } catch (...) {
        finish();
        throw;
    }
    finish();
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

        // A path that leads outside the symbol root keeps its node, which
        // lists nothing, as for a folder that is not on disk.
        auto staysInside = [&](const std::string& path) {
            if (FileSystem::StaysInside(path)) return true;
            if (m_treeBuild) m_treeBuild->NoteOutside(*name, path);
            return false;
        };

        if (child.HasChildNodes()) {
            // On a branch the whole Path goes into the key, "\*" included.
            const std::string path = child.Attribute("Path").value_or("");
            staysInside(path);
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
            if (staysInside(path)) AddDiskFolders(path, node->Key(), counter);
        } else {
            staysInside(path);
            m_TreeView1->AddNode(parent, TreeRelationship::Child, prefix + path, *name,
                                 kFolderClosed, kFolderOpen);
        }
    }
}

void ctlSymbolLibrary::AddDiskFolders(const std::string& relativePath, const std::string& parentKey,
                                      int32_t& counter) {
    TreeBuild own;
    TreeBuild& build = m_treeBuild ? *m_treeBuild : own;

    // The walk goes from each folder to its subfolders through the open
    // folder's descriptor, so that depth is not limited by the system's path
    // length. A folder that cannot be opened or listed simply has no
    // subfolders in the tree; its node stays and the walk goes on.
    struct Frame {
        std::string relative;
        std::string key;
        std::vector<std::string> names;
        size_t next = 0;
        FileSystem::Folder folder;  // open while it holds a descriptor of the budget
    };
    std::vector<Frame> stack;
    size_t heldOpen = 0;
    auto enter = [&](const FileSystem::Folder* parent, const std::string& name,
                     std::string relative, std::string key) {
        Frame frame;
        TrapSilently([&] {
            frame.folder = parent && parent->IsOpen()
                               ? parent->OpenSub(name)
                               : FileSystem::Folder::Open(m_sSymbolRoot + "\\" + relative);
        });
        if (!frame.folder.IsOpen()) return;
        // A folder already shown in this build keeps its node, unwalked.
        const std::optional<FileSystem::FolderId> id = frame.folder.Identity();
        if (id && !build.shown.insert(*id).second) return;
        TrapSilently([&] { frame.names = frame.folder.SubFolders(); });
        if (frame.names.empty()) return;
        if (heldOpen < kMostFoldersHeldOpen)
            ++heldOpen;
        else
            frame.folder.Close();
        frame.relative = std::move(relative);
        frame.key = std::move(key);
        stack.push_back(std::move(frame));
    };
    auto release = [&](Frame& frame) {
        if (frame.folder.IsOpen()) {
            frame.folder.Close();
            --heldOpen;
        }
    };

    enter(nullptr, std::string(), relativePath, parentKey);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Each name is taken once: the listing is not looked at again.
        const std::string folderName = std::move(top.names[top.next++]);
        ++counter;
        std::string sub = top.relative + "\\" + folderName;
        auto node = m_TreeView1->AddNode(top.key, TreeRelationship::Child,
                                         std::to_string(counter) + ":" + sub, folderName,
                                         kFolderClosed, kFolderOpen);
        if (top.next < top.names.size()) {
            enter(&top.folder, folderName, std::move(sub),
                  node->Key());  // may grow the stack: top is not used after
            continue;
        }
        // Its last subfolder: the folder leaves the stack before the walk goes
        // down, so a long chain holds one frame and one descriptor.
        Frame done = std::move(top);
        stack.pop_back();
        enter(&done.folder, folderName, std::move(sub), node->Key());
        release(done);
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
    const size_t count = m_lTemplateCount <= 0 ? 0
                                               : std::min(static_cast<size_t>(m_lTemplateCount),
                                                          m_sTemplateNames.size());
    for (size_t i = 0; i < count; ++i) {
        if (m_sTemplateNames[i] != sTemplate) continue;
        std::shared_ptr<TreeNode> selected = m_TreeView1->SelectedItem();
        if (selected && i < m_sTemplateLastFolder.size()) {
            m_sTemplateLastFolder[i] = selected->Text();
            if (m_templateLastFolderPath.size() < m_sTemplateLastFolder.size())
                m_templateLastFolderPath.resize(m_sTemplateLastFolder.size());
            m_templateLastFolderPath[i] =
                selected->Key() == "ROOT"
                    ? std::nullopt
                    : std::optional(SymbolLibraryDetail::RelativePathOfKey(selected->Key()));
        }
        return;
    }
}

void ctlSymbolLibrary::RestoreTemplateFolder(const std::string& sTemplate) {
    const size_t count = m_lTemplateCount <= 0 ? 0
                                               : std::min(static_cast<size_t>(m_lTemplateCount),
                                                          m_sTemplateNames.size());
    for (size_t i = 0; i < count; ++i) {
        if (m_sTemplateNames[i] != sTemplate) continue;
        // The text is emptied whenever the names are reloaded; the path is
        // only ever written together with it.
        if (i < m_sTemplateLastFolder.size() && !m_sTemplateLastFolder[i].empty()) {
            const std::optional<std::string> path =
                i < m_templateLastFolderPath.size() ? m_templateLastFolderPath[i] : std::nullopt;
            if (auto node = FindRememberedFolder(path, m_sTemplateLastFolder[i]))
                SelectFolderNode(node);
        }
        return;
    }
}

std::shared_ptr<TreeNode> ctlSymbolLibrary::FindRememberedFolder(
    const std::optional<std::string>& path, const std::string& text) const {
    // Captions repeat in large libraries ("Home appliances" below several
    // parents): the path tells the folder the user left from its namesakes;
    // the text is the fallback when the path is gone (or was never known).
    std::shared_ptr<TreeNode> byPath;
    std::shared_ptr<TreeNode> byText;
    for (const std::shared_ptr<TreeNode>& node : m_TreeView1->Nodes()) {
        const bool textMatches = node->Text() == text;
        if (path && node->Key() != "ROOT" &&
            SymbolLibraryDetail::RelativePathOfKey(node->Key()) == *path) {
            if (textMatches) return node;
            if (!byPath) byPath = node;
        }
        if (textMatches && !byText) {
            byText = node;
            if (!path) break;
        }
    }
    return byPath ? byPath : byText;
}

void ctlSymbolLibrary::SelectFolderNode(const std::shared_ptr<TreeNode>& node) {
    ExpandToNode(node);
    node->SetSelected(true);
    TreeView1_NodeClick(node);
}

std::optional<std::string> ctlSymbolLibrary::SelectedFolderPath() const {
    std::optional<std::string> path;
    TrapSilently([&] {
        std::shared_ptr<TreeNode> selected = m_TreeView1->SelectedItem();
        if (selected && selected->Key() != "ROOT")
            path = SymbolLibraryDetail::RelativePathOfKey(selected->Key());
    });
    return path;
}

bool ctlSymbolLibrary::SelectRememberedFolder(const std::optional<std::string>& path,
                                              const std::string& caption) {
    bool selected = false;
    TrapSilently([&] {
        std::shared_ptr<TreeNode> node = FindRememberedFolder(path, caption);
        if (!node) return;
        SelectFolderNode(node);
        selected = true;
    });
    return selected;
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
