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
//
// A disk walk with folders below its first one has them listed ahead of it
// on a few threads (FolderListingAhead); it takes a listing only for the
// very folder it reached, unchanged, and lists any other itself, so that
// the tree is the one it builds alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "Conversions.h"
#include "FolderListingAhead.h"
#include "Settings.h"
#include "SubfolderListing.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibrary_p.h"

namespace {

const char* const kFolderClosed = "FolderClosed";
const char* const kFolderOpen = "FolderOpen";

// Folders of a disk walk that keep their descriptor open while their
// subfolders are visited; deeper ones are opened again by path when their
// next subfolder is due, so a wide and deep tree cannot use up descriptors.
constexpr size_t kMostFoldersHeldOpen = 64;

// Disk folders one build shows at most: no layout on disk can make a
// workspace open unbounded.
constexpr size_t kMostDiskFolders = 100000;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The real path of the folder open as fd, links resolved; empty when the
// system cannot tell.
std::string RealPathOf(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof target || target[0] != '/') return {};
    return std::string(target, static_cast<size_t>(got));
}

std::string RealPathByName(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string text(real);
    std::free(real);
    return text;
}

// Whether path is folder or lies below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The system's own folders: no symbol library lives there, and their links
// lead everywhere (/proc/PID/cwd of every process).
bool SystemFolder(const std::string& real) {
    return AtOrBelow(real, "/proc") || AtOrBelow(real, "/sys") || AtOrBelow(real, "/dev");
}

// What the disk walks of one tree build met.
struct DiskWalk {
    // Read once per build, at the first disk walk: whether the user lets the
    // walk through folder links outside the symbol root, and that root's
    // real path.
    bool linksKnown = false;
    bool followOutsideLinks = false;
    std::string realRoot;
    // Folder links not walked (outside the root, or into /proc, /sys, /dev):
    // how many, the first one's path below the root and its target.
    size_t outsideLinks = 0;
    std::string firstOutsideLink;
    std::string firstOutsideTarget;
    // Disk folders shown, and whether the walk stopped at kMostDiskFolders.
    size_t diskFolders = 0;
    bool stoppedAtBound = false;
    // Folders that could not be opened for want of descriptors.
    size_t outOfDescriptors = 0;
    std::string firstOutOfDescriptors;

    // The records of the disk walks, in words (none when nothing was left out).
    std::vector<std::string> Records(const std::string& root) const;
};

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

// Sets key to the node key of number and relative ("101:Pumps\A"), reusing
// its room.
void SetNodeKey(std::string& key, int32_t number, const std::string& relative) {
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    key.assign(digits, end.ptr);
    key += ':';
    key += relative;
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

    // What the disk walks of the build met.
    DiskWalk disk;
};

std::vector<std::string> DiskWalk::Records(const std::string& root) const {
    std::vector<std::string> texts;
    if (outsideLinks) {
        std::string text = "The folder link \"" + firstOutsideLink + "\" below the symbol root " +
                           root + " leads to " + firstOutsideTarget +
                           ", outside it; it is shown but its subfolders are not.";
        if (outsideLinks > 1) {
            text += ' ';
            text += std::to_string(outsideLinks - 1);
            text += " more folder link(s) lead outside it too.";
        }
        text +=
            " Folders in /proc, /sys and /dev are never walked; other links outside are "
            "walked when the registry value \"Follow Outside Links\" of the panel's "
            "settings is \"True\".";
        texts.push_back(std::move(text));
    }
    if (stoppedAtBound)
        texts.push_back("The folder tree stopped after " + std::to_string(kMostDiskFolders) +
                        " folders found on disk below " + root +
                        "; the folders beyond are not shown.");
    if (outOfDescriptors)
        texts.push_back(std::to_string(outOfDescriptors) + " folder(s) below " + root +
                        " could not be opened, the first \"" + firstOutOfDescriptors +
                        "\": too many open files (the process may hold no more file "
                        "descriptors); their subfolders are not shown.");
    return texts;
}

namespace {

// Runs body; a failure ends it silently, except running out of memory, which
// is recorded under procedure (itself silently when even that fails).
template <class Body>
void TrapRecordingOutOfMemory(const char* procedure, Body&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
        TrapSilently([&] { SymbolLibraryDetail::LogDirect(procedure, CaughtFailure()); });
    } catch (...) {
    }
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

    // From reading the status on, a failure ends the load silently; running
    // out of memory is recorded, so that a catalogue missing for want of
    // memory is told.
    TrapRecordingOutOfMemory("LoadSymbols", [&] {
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
        if (!build) return;
        for (const std::string& text : build->disk.Records(m_sSymbolRoot))
            TrapSilently([&] {
                SymbolLibraryDetail::LogDirect(
                    "BuildFolderTree",
                    FailureRecord{FailureNumber::PathNotFound, kReportSource, text, "", 0});
            });
        if (build->outsideCount == 0) return;
        std::string description = "The folder \"" + build->firstOutsideText + "\" of template \"" +
                                  caption + "\" has the path \"" + build->firstOutsidePath +
                                  "\", which leads outside the symbol root " + m_sSymbolRoot +
                                  "; it lists no symbols.";
        if (build->outsideCount > 1) {
            description += ' ';
            description += std::to_string(build->outsideCount - 1);
            description += " more folder(s) of this template lead outside it too.";
        }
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

namespace {

// Whether the folder just opened as child (name in parent, relative below
// the root) may be walked: not through a link that leads outside the symbol
// root unless the user allows it, never into /proc, /sys or /dev. link is
// what the parent's listing told of the entry (Unknown for the folder a walk
// starts from); only an entry of unknown type is looked up to learn whether
// it is a link. outside says whether the walk is already outside the root,
// and becomes true when this link takes it there. A folder that may not be
// walked is noted.
bool DiskFolderAdmitted(DiskWalk& build, const std::string& symbolRoot,
                        const FileSystem::Folder* parent, const std::string& name, LinkKind link,
                        const std::string& relative, const FileSystem::Folder& child,
                        bool& outside) {
    if (!outside) {
        if (link == LinkKind::Plain) return true;
        if (link == LinkKind::Unknown) {
            struct stat st {};
            const int looked =
                parent && parent->IsOpen()
                    ? ::fstatat(parent->Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                    : ::lstat(FileSystem::ToDiskPath(symbolRoot + "\\" + relative).c_str(), &st);
            if (looked != 0 || !S_ISLNK(st.st_mode)) return true;
        }
    }
    std::string real = RealPathOf(child.Descriptor());
    if (real.empty()) real = RealPathByName(FileSystem::ToDiskPath(symbolRoot + "\\" + relative));
    if (real.empty() || build.realRoot.empty()) return true;
    if (!outside && AtOrBelow(real, build.realRoot)) return true;
    if (build.followOutsideLinks && !SystemFolder(real)) {
        outside = true;
        return true;
    }
    if (build.outsideLinks++ == 0) {
        build.firstOutsideLink = relative;
        build.firstOutsideTarget = real;
    }
    return false;
}

// Why the folder that did not open (name in parent, relative below the
// root) does not: the open is tried once more; 0 when it opens now.
int WhyUnopened(const std::string& symbolRoot, const FileSystem::Folder* parent,
                const std::string& name, const std::string& relative) {
    const int fd =
        parent && parent->IsOpen()
            ? ::openat(parent->Descriptor(), name.c_str(), kFolderFlags)
            : ::open(FileSystem::ToDiskPath(symbolRoot + "\\" + relative).c_str(), kFolderFlags);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

bool ForWantOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Opens the folder of a disk walk: name in parent, or by its path below the
// root while the parent is not open. An entry the parent's listing named a
// plain folder is opened without following a link; one that has become a
// link since is opened as it is now, and link becomes Unknown so that it is
// checked as a link. Not open when it cannot be opened.
FileSystem::Folder OpenDiskFolder(const std::string& symbolRoot, const FileSystem::Folder* parent,
                                  const std::string& name, const std::string& relative,
                                  LinkKind& link) {
    FileSystem::Folder folder;
    if (!parent || !parent->IsOpen()) {
        TrapSilently([&] { folder = FileSystem::Folder::Open(symbolRoot + "\\" + relative); });
        return folder;
    }
    if (link == LinkKind::Plain) {
        TrapSilently([&] { folder = parent->OpenPlainSub(name); });
        if (folder.IsOpen()) return folder;
        link = LinkKind::Unknown;
    }
    TrapSilently([&] { folder = parent->OpenSub(name); });
    return folder;
}

// Whether the process may open count more descriptors before it reaches
// its limit. The threads that list ahead start only then: a walk near the
// limit runs as it does without them, and one far from it cannot reach it
// for the few they hold.
bool DescriptorsToSpare(size_t count) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    DIR* open = ::opendir("/proc/self/fd");
    if (!open) return false;
    size_t used = 0;
    while (const dirent* entry = ::readdir(open))
        if (entry->d_name[0] != '.') ++used;
    ::closedir(open);
    return used + count <= limit.rlim_cur;
}

// A folder of a disk walk with subfolders still to visit.
struct DiskFrame {
    std::string relative;
    std::string key;
    std::vector<SubfolderEntry> entries;
    size_t next = 0;
    bool outside = false;  // reached through a link outside the root (allowed)
    // Its place in the listing ahead: the walk's first folder, or one
    // reached from it through plain folders only; null for any other.
    FolderListingAhead::Place place = nullptr;
    FileSystem::Folder folder;  // open while it holds a descriptor of the budget
};

}  // namespace

void ctlSymbolLibrary::AddDiskFolders(const std::string& relativePath, const std::string& parentKey,
                                      int32_t& counter) {
    TreeBuild own;
    TreeBuild& tree = m_treeBuild ? *m_treeBuild : own;
    DiskWalk& build = tree.disk;
    if (!build.linksKnown) {
        build.linksKnown = true;
        TrapSilently(
            [&] { build.followOutsideLinks = SettingsObject().SymbolLibraryFollowOutsideLinks(); });
        build.realRoot = RealPathByName(FileSystem::ToDiskPath(m_sSymbolRoot));
    }

    // The walk goes from each folder to its subfolders through the open
    // folder's descriptor, so that depth is not limited by the system's path
    // length. A folder that cannot be opened or listed simply has no
    // subfolders in the tree; its node stays and the walk goes on.
    using Frame = DiskFrame;
    std::vector<Frame> stack;
    size_t heldOpen = 0;
    // Lists the folders below the first one ahead of the walk, when it has
    // subfolders; its threads end with the walk, also when it fails.
    std::optional<FolderListingAhead> ahead;
    // Opens the folder (into frame.folder) and notes one that does not open
    // for want of descriptors; link becomes what the open found.
    auto open = [&](Frame& frame, const FileSystem::Folder* parent, const std::string& name,
                    LinkKind& link, const std::string& relative) {
        const LinkKind listed = link;
        frame.folder = OpenDiskFolder(m_sSymbolRoot, parent, name, relative, link);
        if (frame.folder.IsOpen()) return;
        int error = WhyUnopened(m_sSymbolRoot, parent, name, relative);
        if ((error == 0 || ForWantOfDescriptors(error)) && ahead && ahead->Running()) {
            // The threads give their descriptors back: the walk then meets
            // the limits it meets without them.
            ahead->Stop();
            link = listed;
            frame.folder = OpenDiskFolder(m_sSymbolRoot, parent, name, relative, link);
            if (frame.folder.IsOpen()) return;
            error = WhyUnopened(m_sSymbolRoot, parent, name, relative);
        }
        if (ForWantOfDescriptors(error) && build.outOfDescriptors++ == 0)
            build.firstOutOfDescriptors = relative;
    };
    // Lists the open folder of frame into its entries, from the listing made
    // ahead when there is one for this very folder; true when it was.
    auto list = [&](Frame& frame, struct stat& st, bool& known) {
        bool listed = false;
        if (frame.place && ahead->Running()) {
            known = ::fstat(frame.folder.Descriptor(), &st) == 0;
            if (known && ahead->Take(frame.place, st, listed, frame.entries)) return listed;
        }
        TrapSilently([&] { listed = ListSubfolders(frame.folder.Descriptor(), frame.entries); });
        if (listed && frame.place) ahead->Feed(frame.place, frame.entries);
        return listed;
    };
    // Copies relative and key only for a folder that has subfolders to visit.
    auto enter = [&](const FileSystem::Folder* parent, const std::string& name, LinkKind link,
                     const std::string& relative, const std::string& key, bool outside,
                     FolderListingAhead::Place place) {
        Frame frame;
        open(frame, parent, name, link, relative);
        if (!frame.folder.IsOpen()) return;
        if (!DiskFolderAdmitted(build, m_sSymbolRoot, parent, name, link, relative, frame.folder,
                                outside))
            return;
        if (!outside && link == LinkKind::Plain) frame.place = place;
        // Listed before its identity is read: a folder without subfolders
        // adds nothing, whether it was shown before or not.
        struct stat st {};
        bool known = false;
        if (!list(frame, st, known) || frame.entries.empty()) return;
        // A folder already shown in this build keeps its node, unwalked.
        const std::optional<FileSystem::FolderId> id =
            known ? std::optional(FileSystem::FolderId{static_cast<uint64_t>(st.st_dev),
                                                       static_cast<uint64_t>(st.st_ino)})
                  : frame.folder.Identity();
        if (id && !tree.shown.insert(*id).second) return;
        if (heldOpen < kMostFoldersHeldOpen)
            ++heldOpen;
        else
            frame.folder.Close();
        frame.relative = relative;
        frame.key = key;
        frame.outside = outside;
        stack.push_back(std::move(frame));
    };
    auto release = [&](Frame& frame) {
        if (frame.folder.IsOpen()) {
            frame.folder.Close();
            --heldOpen;
        }
    };

    enter(nullptr, std::string(), LinkKind::Unknown, relativePath, parentKey, false, nullptr);
    if (!stack.empty() && !stack.back().outside && stack.back().folder.IsOpen() &&
        build.diskFolders < kMostDiskFolders && FolderListingAhead::Threads() > 0 &&
        DescriptorsToSpare(2 * (kMostFoldersHeldOpen + FolderListingAhead::Threads() + 1))) {
        Frame& first = stack.back();
        TrapSilently([&] {
            ahead.emplace(first.folder.Descriptor(), first.entries,
                          kMostDiskFolders - build.diskFolders);
            if (ahead->Running()) first.place = ahead->First();
        });
    }
    // The path and key of the folder being added, their room reused.
    std::string sub;
    std::string key;
    while (!stack.empty()) {
        if (build.diskFolders >= kMostDiskFolders) {
            build.stoppedAtBound = true;
            break;
        }
        ++build.diskFolders;
        Frame& top = stack.back();
        const FolderListingAhead::Place place =
            top.place ? ahead->Below(top.place, top.next) : nullptr;
        // Each entry is taken once: the listing is not looked at again.
        const SubfolderEntry entry = std::move(top.entries[top.next++]);
        ++counter;
        sub.assign(top.relative);
        sub += '\\';
        sub += entry.name;
        SetNodeKey(key, counter, sub);
        auto node = m_TreeView1->AddNode(top.key, TreeRelationship::Child, key, entry.name,
                                         kFolderClosed, kFolderOpen);
        // A folder listed ahead with nothing below it to walk is looked at,
        // not opened.
        if (place && top.folder.IsOpen() &&
            ahead->TakeLeaf(place, top.folder.Descriptor(), entry.name)) {
            if (top.next == top.entries.size()) {
                release(top);
                stack.pop_back();
            }
            continue;
        }
        if (top.next < top.entries.size()) {
            enter(&top.folder, entry.name, entry.link, sub, node->Key(), top.outside,
                  place);  // may grow the stack: top is not used after
            continue;
        }
        // Its last subfolder: the folder leaves the stack before the walk goes
        // down, so a long chain holds one frame and one descriptor.
        Frame done = std::move(top);
        stack.pop_back();
        enter(&done.folder, entry.name, entry.link, sub, node->Key(), done.outside, place);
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
