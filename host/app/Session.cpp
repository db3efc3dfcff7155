/*
 * Wires the library source, folder server, host, panel and search into one session and keeps them
 * in step. The source supplies a folder, the server opens it, and the search follows the catalogue
 * the panel then holds. Steps that may change that catalogue end in SearchReady, which starts a
 * background build when the index is behind; StartIndex hands the build to the worker and
 * IndexBuilt takes the result back on the session's thread. Placements travel the other way, from
 * the host through SymbolPlaced to the search and the listeners.
 */
#include "host/app/Session.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "RegistryStore.h"
#include "SystemInfo.h"
#include "Widgets.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/IndexWorker.h"
#include "host/app/SessionErrorLog.h"
#include "host/app/StoreFolder.h"
#include "host/search/SymbolSearch.h"
#include "host/servers/folder/FolderLibrarySource.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamLibrarySource.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib {

Session::Session(Options options) : m_options(std::move(options)) {
    m_log = m_options.log ? m_options.log : std::make_shared<SessionErrorLog>();
    SessionErrorLog::Install(m_log);
    PlaceStore();
    if (m_options.twipsPerPixel)
        SystemInfo::SetTwipsPerPixel(*m_options.twipsPerPixel, *m_options.twipsPerPixel);
    RegisterSymbolBehaviour();

    m_server = FolderDatabaseServer::Create();
    MakeLibrarySource();
    m_host =
        m_options.host ? m_options.host(m_server) : std::make_shared<DrawingApplication>(m_server);
    m_host->SetPlacementFeed([this](const std::string& fullPath) { SymbolPlaced(fullPath); });
    if (m_options.site) MakePanel();
}

Session::~Session() {
    Teardown();
    // The host is shared and may outlive the session, while its feed holds a bare this.
    if (m_host) m_host->SetPlacementFeed(nullptr);
}

void Session::PlaceStore() {
    if (!m_options.store) return;
    m_storeProblem = PrepareStoreFolder(*m_options.store);
    // Set even when PrepareStoreFolder reported a problem; the problem is only kept for
    // StoreProblem to show.
    RegistryStore::SetLocation(*m_options.store);
}

std::optional<std::chrono::milliseconds> Session::PollInterval(const std::string& seconds) {
    double value = 0;
    const char* end = seconds.data() + seconds.size();
    const auto [rest, ec] = std::from_chars(seconds.data(), end, value);
    // The range test is negated so that NaN, which from_chars accepts, is turned down too.
    // Trailing text also fails: "1.5s" stops at the s, so rest is not end.
    if (ec != std::errc() || rest != end || !(value >= 0.1 && value <= 3600)) return std::nullopt;
    // Rounds to the nearest millisecond: "0.25" gives 250.5, which the cast cuts to 250.
    return std::chrono::milliseconds(static_cast<int64_t>(value * 1000 + 0.5));
}

void Session::MakeLibrarySource() {
    if (!m_options.team) {
        m_source = std::make_shared<FolderLibrarySource>(m_options.workspace);
        return;
    }
    try {
        team::TeamLibrarySource::Options options;
        options.conninfo = m_options.team->conninfo;
        options.workspace = m_options.team->workspace;
        options.poll = m_options.team->poll;
        m_source = team::TeamLibrarySource::Create(std::move(options));
    } catch (...) {
        // Kept rather than raised, so the session still comes up with its host and panel. m_source
        // stays null, and RaiseNoSource raises this record when Prepare or Open is called.
        m_sourceFailure = CaughtFailure();
    }
}

void Session::MakePanel() {
    m_panel = std::make_unique<ctlSymbolLibrary>(m_options.site);
    try {
        m_panel->UserControl_Show();
    } catch (...) {
        // A failed show does not end the set-up: the panel still gets its host and its search
        // below.
        m_startupFailure = CaughtFailure();
    }
    m_panel->SetApplicationObject(m_host);
    m_search = std::make_unique<search::SymbolSearch>(*m_panel, m_server);
}

void Session::Teardown() {
    // The build under way ends first; nothing comes back after this.
    m_indexWorker.reset();
    // Results posted but not yet run hold a weak reference to this and drop themselves once it is
    // gone. It is not made again, so IndexInBackground does nothing after a teardown.
    m_alive.reset();
    // The search was made over *m_panel, so it has to go before the panel does.
    m_search.reset();
    // The source stops before the panel goes, so nothing is left to deliver.
    if (m_source) TrapSilently([&] { m_source->Detach(); });
    if (!m_panel) return;
    m_panel->UserControl_Terminate();
    m_panel.reset();
}

search::SymbolHistory Session::History() const {
    return search::SymbolHistory(m_search ? m_search->SymbolRoot() : std::string());
}

std::shared_ptr<DatabaseServer> Session::Server() const { return m_server; }

WorkspaceEventSource& Session::Events() const { return *m_server->Events(); }

std::string Session::Describe() const { return m_source ? m_source->Describe() : std::string(); }

bool Session::ReadOnly() const { return m_source && m_source->ReadOnly(); }

std::string Session::TeamWorkspace() const {
    return m_options.team ? m_options.team->workspace : std::string();
}

std::string Session::TeamServer() const {
    return m_options.team ? team::DescribeServer(m_options.team->conninfo) : std::string();
}

std::string Session::LibraryFolder() const { return m_source ? m_source->Folder() : std::string(); }

std::string Session::WorkspaceFolder() const { return m_server->WorkspaceFolder(); }

void Session::RaiseNoSource() const {
    if (m_sourceFailure)
        Raise(m_sourceFailure->number, m_sourceFailure->source, m_sourceFailure->description);
    Raise(FailureNumber::ObjectNotSet, "symlib", "The session has no library");
}

bool Session::Prepare(const LibraryProgress& progress) { return Prepare(progress, progress); }

bool Session::Prepare(const LibraryProgress& library, const LibraryProgress& catalogue) {
    if (!m_source) RaiseNoSource();
    // The source goes first because the catalogue is prepared from its folder. A stop in this step
    // leaves the second one undone.
    if (!m_source->Prepare(library)) return false;
    return m_server->PrepareWorkspace(m_source->Folder(), catalogue);
}

void Session::Open() {
    if (!m_source) RaiseNoSource();
    // When this raises, the folder is not opened and m_libraryOpen keeps its value.
    m_source->Attach();
    m_libraryOpen = true;
    m_server->OpenWorkspace(m_source->Folder());
    SearchReady();
}

void Session::Close() {
    m_libraryOpen = false;
    if (m_source) m_source->Detach();
    m_server->CloseWorkspace();
}

std::optional<LibraryUpdate> Session::PollLibrary() {
    if (!m_source) return std::nullopt;
    auto update = m_source->Poll();
    if (!update) return std::nullopt;
    // The folder server closes the copy (2) and opens it again (3): the
    // panel reloads catalogues and tree through its usual paths.
    update->events = {WorkspaceEventCode::Close, WorkspaceEventCode::Open};
    m_server->OpenWorkspace(m_source->Folder());
    SearchReady();
    return update;
}

void Session::SetLibraryWakeup(std::function<void()> wakeup) {
    // The wakeup goes to the current source and is not kept here, so it has to be set again after
    // SetLibrary has made another one.
    if (m_source) m_source->SetWakeup(std::move(wakeup));
}

void Session::OpenFolder(const std::string& folder) {
    m_server->OpenWorkspace(folder);
    SearchReady();
}

bool Session::PrepareFolder(const std::string& folder, const LibraryProgress& progress) {
    return m_server->PrepareWorkspace(folder, progress);
}

void Session::FireEvent(int32_t code) {
    m_server->FireEvent(code);
    SearchReady();
}

void Session::IndexInBackground(Poster post, std::function<void()> ready) {
    if (!m_search || !m_alive) return;
    // Calling again replaces post and ready but keeps the worker. A build already started still
    // comes back through the post it was started with, since StartIndex copies m_post into the
    // job's deliver function.
    m_post = std::move(post);
    m_indexReady = std::move(ready);
    if (!m_indexWorker) m_indexWorker = std::make_unique<IndexWorker>();
    SearchReady();
}

// The pair of catalogue stamp and root decides. For stamp 7 under root A, the first call starts a
// build and returns false; further calls find (7, A) in m_buildingCatalogue and return false
// without starting another; once IndexBuilt has stored (7, A) in m_indexedCatalogue the answer is
// true.
bool Session::SearchReady() {
    if (!m_indexWorker || !m_search || !m_panel) return true;
    const auto catalogue = m_panel->SymbolLibraryList();
    const std::string root = SymbolRoot();
    if (!catalogue || root.empty()) return true;
    const auto wanted = std::make_pair(catalogue->Generation(), root);
    // A failed build is remembered by its stamp alone, so the same catalogue is not tried again
    // under another root either. Without this check each call would start the failing build anew.
    if (m_indexedCatalogue == wanted || m_failedCatalogue == wanted.first) return true;
    if (m_buildingCatalogue != wanted) StartIndex(catalogue, wanted.first, root);
    return false;
}

void Session::PrepareSearch() {
    if (m_search && m_panel) TrapSilently([&] { m_search->PrepareShown(); });
}

void Session::StartIndex(std::shared_ptr<XmlDocument> catalogue, uint64_t generation,
                         const std::string& root) {
    m_buildingCatalogue = std::make_pair(generation, root);
    IndexWorker::Job job{std::move(catalogue), generation, root};
    // The tree's folders as they stand now go with the build, which limits
    // the new index to them on the worker too.
    std::shared_ptr<const search::SymbolSearch::TreeFolders> shown;
    // Read here, before the job is handed over, so the worker never touches the panel's tree. A
    // failure leaves shown null, and the index is then adopted without a limit worked out
    // beforehand.
    TrapSilently([&] { shown = m_search->ShownInTree(); });
    // Runs on the worker: only the stamp, the root and the index come back,
    // so the catalogue's last reference never falls to this thread here.
    auto deliver = [this, alive = std::weak_ptr<int>(m_alive), post = m_post, shown](
                       IndexWorker::Job built, std::optional<search::SymbolIndex> index) {
        std::optional<search::SymbolIndex::FolderLimit> limit;
        // Has to come before index is moved into result on the next line.
        if (index && shown) limit = search::SymbolSearch::LimitOf(*index, *shown);
        // Shared pointers because a std::function must be copyable: copies of the posted task then
        // refer to one index instead of each needing its own.
        auto result = std::make_shared<std::optional<search::SymbolIndex>>(std::move(index));
        auto limited =
            std::make_shared<std::optional<search::SymbolIndex::FolderLimit>>(std::move(limit));
        post([this, alive, generation = built.generation, root = built.symbolRoot, result, shown,
              limited] {
            // Tested before anything reaches through this, which may be a destroyed session by the
            // time the task runs. The test holds only because post runs the task on the session's
            // own thread, where Teardown cannot come in between.
            if (alive.lock())
                IndexBuilt(generation, root, std::move(*result), shown, std::move(*limited));
        });
    };
    m_indexWorker->Build(std::move(job), std::move(deliver));
}

void Session::IndexBuilt(uint64_t generation, const std::string& root,
                         std::optional<search::SymbolIndex> index,
                         std::shared_ptr<const search::SymbolSearch::TreeFolders> shown,
                         std::optional<search::SymbolIndex::FolderLimit> limit) {
    if (!m_indexWorker || !m_search) return;
    const auto built = std::make_pair(generation, root);
    // Cleared only for the build that has just ended. If stamp 7 comes back while 8 is being
    // built, the mark for 8 stays and SearchReady does not start 8 twice.
    if (m_buildingCatalogue == built) m_buildingCatalogue.reset();
    if (!index) {
        m_failedCatalogue = generation;
    } else if (shown && limit
                   ? m_search->Adopt(*index, generation, root, std::move(*limit), shown->stamp)
                   : m_search->Adopt(*index, generation, root)) {
        // Reached only when the search took the index. After a refusal the old pair stands, so the
        // SearchReady call below can ask for a new build.
        m_indexedCatalogue = built;
    }
    // The index replaced (or one that came too late) is freed on the worker.
    if (index) m_indexWorker->Discard(std::move(*index));
    // A catalogue that changed meanwhile gets its own build.
    SearchReady();
    if (m_indexReady) TrapSilently([&] { m_indexReady(); });
}

void Session::SetLibrary(std::string workspace, std::optional<TeamLibrary> team) {
    if (m_source) TrapSilently([&] { m_source->Detach(); });
    m_source.reset();
    // Cleared so that a failure of the previous library is not raised for the new one;
    // MakeLibrarySource sets it again if the new team source fails.
    m_sourceFailure.reset();
    m_options.workspace = std::move(workspace);
    m_options.team = std::move(team);
    MakeLibrarySource();
}

std::string Session::SymbolRoot() const {
    auto workspace = m_server->CurrentWorkspace();
    return workspace ? workspace->SymbolRootFolder() : std::string();
}

std::string Session::TemplateFile(const std::string& templateName) {
    return "templates/" + EncodeTemplateName(templateName) + ".xml";
}

// The search is told before the listeners. The listeners are called from a copy of the map, so one
// removed during the round is still told of this placement, and one added hears only of the next.
void Session::SymbolPlaced(const std::string& fullPath) {
    if (m_search) TrapSilently([&] { m_search->Placed(fullPath); });
    // A listener may remove itself while it is told.
    const auto listeners = m_listeners;
    // The placement stands whatever a listener does with it.
    for (const auto& entry : listeners) {
        const PlacementListener& listener = entry.second;
        if (listener) TrapSilently([&] { listener(fullPath); });
    }
}

size_t Session::AddPlacementListener(PlacementListener listener) {
    // Ids count up from 1 and are not given out again after a removal, so an old id cannot remove
    // a later listener. The map is ordered by id, so listeners are told in the order they were
    // added.
    const size_t id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void Session::RemovePlacementListener(size_t id) { m_listeners.erase(id); }

}  // namespace symlib
