/*
 * Sets up a benchmark run, binds a panel to the reference host, and provides plain system-call and
 * pugixml baselines for comparison. RunBenchmarks begins with InitRun, because the registry store
 * and log must be redirected before the first panel exists. A PanelSession refers to a workspace,
 * usually one kept by CachedWorkspace, and makes its server fire events at the panel. The raw
 * functions need no panel; the two open baselines combine file reads, in-place parses, folder
 * walks and one listing.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <stdexcept>

#include "FileSystem.h"
#include "RegistryStore.h"
#include "WorkspaceServer.h"

namespace qxbench {
namespace fs = std::filesystem;

namespace {
// Stays empty until InitRun has made the run folder, which is how a repeated call is recognised.
std::string& RegistryFolder() {
    static std::string folder;
    return folder;
}
}  // namespace

void InitRun() {
    // A program may call InitRun itself before RunBenchmarks does; the second call keeps the
    // folder and registry location of the first.
    if (!RegistryFolder().empty()) return;
    std::string pattern = (fs::temp_directory_path() / "qx-bench-run-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so from here on pattern is the
    // path of a real folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a run folder");
    RegistryFolder() = pattern;
    RegistryStore::SetLocation(pattern + "/registry");
    // Failures the panel reports land in the run folder, not in the user's
    // log; so do the folder server's catalogue caches.
    ::setenv("XDG_STATE_HOME", pattern.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
}

const std::string& RunRegistryFolder() { return RegistryFolder(); }

int RunBenchmarks(int argc, char** argv) {
    InitRun();
    // Initialize takes the flags it knows out of argv, so the next check sees only the rest and
    // ends the run with 1 if an option is left over.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
bool Asked(const char* variable) {
    const char* value = std::getenv(variable);
    // Unset, empty and exactly "0" mean no. Other texts mean yes, so "no" and "00" switch the
    // sizes on too.
    return value && *value && std::string(value) != "0";
}
}  // namespace

bool LargeSizes() { return Asked("QX_BENCH_LARGE") || HugeSizes(); }

bool HugeSizes() { return Asked("QX_BENCH_HUGE"); }

const Workspace& CachedWorkspace(const WorkspaceShape& shape) {
    static std::map<std::string, Workspace> made;
    auto found = made.find(shape.Name());
    // References into a std::map survive later insertions, so a session can keep its workspace
    // while other shapes are added.
    if (found != made.end()) return found->second;
    fs::create_directories(WorkspaceCache());
    return made.emplace(shape.Name(), MakeWorkspace(WorkspaceCache(), shape)).first->second;
}

// ---- Panel session ----------------------------------------------------------------

PanelSession::PanelSession(const Workspace& workspace)
    : ws(workspace),
      server(symlib::FolderDatabaseServer::Create()),
      app(std::make_shared<symlib::DrawingApplication>(server)),
      ctl(std::make_unique<ctlSymbolLibrary>()) {
    // The panel gets its host before the workspace opens, so that it sees the open event. The
    // check below expects the tree to be filled by the time OpenWorkspace returns.
    ctl->SetApplicationObject(app);
    server->OpenWorkspace(ws.folder);
    if (ctl->TreeView1().NodeCount() == 0)
        throw std::runtime_error("the panel built no tree for " + ws.folder);
}

// The body runs before the members are destroyed, so server and host still exist while the panel
// terminates. Afterwards ctl, declared last, is the first member to go.
PanelSession::~PanelSession() { ctl->UserControl_Terminate(); }

void PanelSession::Open() { server->FireEvent(WorkspaceEventCode::Open); }

std::string PanelSession::NodeKeyOfText(const std::string& text) const {
    for (const auto& node : ctl->TreeView1().Nodes())
        if (node->Text() == text) return node->Key();
    return {};
}

// ---- Raw baselines ---------------------------------------------------------------------

std::string RawReadFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // One read may deliver less than asked for, so it repeats from the byte reached. End of
        // file or an error stops it early.
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // Drops the zero bytes left over from the first resize when fewer bytes arrived than fstat
        // announced.
        text.resize(done);
    }
    ::close(fd);
    return text;
}

// Takes its own copy because the in-place parse rewrites the buffer. The document points into that
// text, so both live until the count is done; white-space nodes are not counted.
size_t RawParse(std::string text, bool keepWhiteSpace) {
    pugi::xml_document doc;
    unsigned options = pugi::parse_default;
    if (keepWhiteSpace) options |= pugi::parse_ws_pcdata;
    if (!doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8)) return 0;
    size_t elements = 0;
    for (pugi::xml_node child : doc.document_element().children())
        if (child.type() == pugi::node_element) ++elements;
    return elements;
}

namespace {

bool IsSymbolName(const char* name) {
    const size_t length = std::strlen(name);
    // Compares the last four characters without regard to case: "Pump.SYM" passes, "Pump.symx"
    // does not.
    return length >= 4 && ::strcasecmp(name + length - 4, ".sym") == 0;
}

// Every folder below root and root itself, each listed once with its files
// and subfolders in byte order (the catalogue's order); onFile gets each
// *.sym file with its folder's descriptor.
template <typename OnFile>
size_t WalkSymbols(const std::string& root, OnFile onFile) {
    // Adds up what onFile returns, which is bytes for both callers, not a number of files.
    size_t n = 0;
    std::vector<std::string> pending{root};
    std::vector<std::string> files, folders;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir) continue;
        files.clear();
        folders.clear();
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            // A symbolic link reports a type of its own and matches neither branch, so links
            // cannot lead the walk in a circle.
            if (entry->d_type == DT_DIR)
                folders.emplace_back(entry->d_name);
            else if (entry->d_type == DT_REG && IsSymbolName(entry->d_name))
                files.emplace_back(entry->d_name);
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        // The descriptor from dirfd belongs to dir, so the files must be handled before closedir.
        for (const std::string& file : files) n += onFile(::dirfd(dir), file.c_str());
        ::closedir(dir);
        // The stack gives back its last entry first. With subfolders a and b, b is pushed before
        // a, so a and everything below it are walked before b.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            pending.push_back(current + "/" + *it);
    }
    return n;
}

}  // namespace

size_t RawReadSymbols(const std::string& root) {
    // One buffer serves all files, so memory is allocated again only when a file is larger than
    // those before it.
    std::string text;
    return WalkSymbols(root, [&](int folder, const char* name) -> size_t {
        const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        struct stat st {};
        size_t got = 0;
        if (::fstat(fd, &st) == 0) {
            text.resize(static_cast<size_t>(st.st_size));
            const ssize_t n = ::read(fd, text.data(), text.size());
            got = n > 0 ? static_cast<size_t>(n) : 0;
        }
        ::close(fd);
        return got;
    });
}

size_t RawStatSymbols(const std::string& root) {
    return WalkSymbols(root, [](int folder, const char* name) -> size_t {
        struct stat st {};
        return ::fstatat(folder, name, &st, 0) == 0 ? static_cast<size_t>(st.st_size) : 0;
    });
}

size_t RawWalk(const std::string& folder) {
    size_t found = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_type != DT_DIR || entry->d_name[0] == '.') continue;
            names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        // Subfolders are listed sorted.
        std::sort(names.begin(), names.end(), FileSystem::FileNameLess());
        // Counts folders when they are listed, not when they are opened: the starting folder is
        // left out, and a subfolder that cannot be opened still counts.
        found += names.size();
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            pending.push_back(current + "/" + *it);
    }
    return found;
}

size_t RawList(const std::string& folder, const char* pattern) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_type != DT_REG) continue;
        if (::fnmatch(pattern, entry->d_name, FNM_CASEFOLD) == 0) found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // The lookup hands its names out sorted.
    std::sort(found.begin(), found.end(), FileSystem::FileNameLess());
    return found.size();
}

namespace {

// Documents parsed in place and held together, as the panel holds its
// catalogues: the memory of each counts at once, not one after another.
struct HeldDocuments {
    // Each document points into its text, so these strings must stay where they are. A growing
    // vector would move them, and a short string carries its characters along; callers therefore
    // reserve room for every text first.
    std::vector<std::string> texts;
    // Held by pointer, so growth of this vector moves no document. Being declared after texts, the
    // documents are also destroyed before the buffers they point into.
    std::vector<std::unique_ptr<pugi::xml_document>> docs;

    size_t Parse(std::string text, bool keepWhiteSpace) {
        texts.push_back(std::move(text));
        // The parse must use the stored string, not the parameter, which has been moved from and
        // ends with this call.
        std::string& held = texts.back();
        docs.push_back(std::make_unique<pugi::xml_document>());
        unsigned options = pugi::parse_default;
        if (keepWhiteSpace) options |= pugi::parse_ws_pcdata;
        if (!docs.back()->load_buffer_inplace(held.data(), held.size(), options,
                                              pugi::encoding_utf8))
            return 0;
        size_t elements = 0;
        for (pugi::xml_node child : docs.back()->document_element().children())
            if (child.type() == pugi::node_element) ++elements;
        return elements;
    }
};

size_t OpenRest(const Workspace& ws, HeldDocuments& held) {
    // Mixes elements, folders and files in one sum, so it shows that work was done rather than
    // counting one kind of thing.
    size_t n = 0;
    n += held.Parse(RawReadFile(ws.folder + "/templates.xml"), false);
    n += held.Parse(RawReadFile(ws.folder + "/templates/Sim.xml"), false);
    n += held.Parse(RawReadFile(ws.folder + "/templates/PFD.xml"), false);
    for (const std::string& top : ws.allSubfolderEntries) n += RawWalk(ws.symbolRoot + "/" + top);
    n += RawList(ws.symbolRoot, "*.sym");
    return n;
}

}  // namespace

size_t RawWorkspaceOpenWithoutCatalogue(const Workspace& ws) {
    HeldDocuments held;
    // Room for the three documents OpenRest parses; a further Parse call there needs a larger
    // number here and in RawWorkspaceOpen.
    held.texts.reserve(3);
    return OpenRest(ws, held);
}

size_t RawWorkspaceOpen(const Workspace& ws) {
    HeldDocuments held;
    // One text for symbols.xml and three for OpenRest.
    held.texts.reserve(4);
    const size_t n = held.Parse(RawReadFile(ws.folder + "/symbols.xml"), true);
    return n + OpenRest(ws, held);
}

}  // namespace qxbench
