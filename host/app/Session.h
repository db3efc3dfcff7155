#pragma once
// One session of the reference host: the one place that assembles what a
// face runs on. It installs the error log, places the registry store, makes
// the folder server and the library source (a workspace folder, or the local
// copy of a team library), builds the host, creates and binds the panel,
// attaches symbol search, and delivers library updates. Faces ask it for
// what they show and tell it what the user does; they never see a server.
//
// Everything runs on the UI thread, except Prepare, which may run on a
// worker thread while the UI thread paints, and the search index when a face
// asks for it to be built in the background (IndexInBackground). A face may
// also run Open, PollLibrary, OpenFolder and the panel's own reload on one
// worker thread while its UI thread keeps away from the session and the
// panel until that work has ended (the desktop face does).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Failure.h"
#include "WorkspaceServer.h"
#include "host/search/SymbolHistory.h"
#include "host/search/SymbolSearch.h"
#include "host/servers/LibrarySource.h"

class ctlSymbolLibrary;
class WidgetSite;
class XmlDocument;

namespace symlib {
namespace search {
class SymbolIndex;
class SymbolSearch;
}  // namespace search

class DrawingApplication;
class FolderDatabaseServer;
class IndexWorker;
class SessionErrorLog;

class Session {
  public:
    // A team library: its connection string and the published workspace.
    struct TeamLibrary {
        std::string conninfo;
        std::string workspace;
        // How often to look at the server for publishes; zero: listen on a
        // primary, poll every 5 s on a standby.
        std::chrono::milliseconds poll{0};
    };
    // The poll interval of "--poll SECONDS" (0.1 to 3600, decimals allowed);
    // none when seconds is not such a number.
    static std::optional<std::chrono::milliseconds> PollInterval(const std::string& seconds);
    // Makes the host over the session's database server (the desktop face
    // makes its own DrawingApplication).
    using HostFactory =
        std::function<std::shared_ptr<DrawingApplication>(std::shared_ptr<DatabaseServer>)>;
    // Told the full path of a symbol file that reached the drawing.
    using PlacementListener = std::function<void(const std::string& fullPath)>;

    struct Options {
        // The folder that holds the registry store; none: the user's default.
        std::optional<std::string> store;
        // The session's error log; none: one that also appends to the default
        // log file. It is made the process's error-log service first.
        std::shared_ptr<SessionErrorLog> log;
        // The library: the workspace folder, or a team library when team is given.
        std::string workspace;
        std::optional<TeamLibrary> team;
        // The host; none: a plain DrawingApplication.
        HostFactory host;
        // The site the panel is created on; none: the session makes no panel
        // (the face creates one itself, as the late-bound face does).
        std::shared_ptr<WidgetSite> site;
        // The screen's twips per pixel, set before the panel is created;
        // none: left as the widget site sets it.
        std::optional<float> twipsPerPixel;
    };

    // Assembles the session as described above. A failure to make the team
    // source is kept and raised by Prepare and Open; a failure of the
    // panel's show step is kept in StartupFailure. Never throws for the
    // store or the library.
    explicit Session(Options options);
    // Tears down (Teardown).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The session's error log (the one given, or the default one).
    const std::shared_ptr<SessionErrorLog>& Log() const { return m_log; }
    // The panel, none without a site or after Teardown.
    ctlSymbolLibrary* Panel() const { return m_panel.get(); }
    const std::shared_ptr<DrawingApplication>& Host() const { return m_host; }
    // The symbol search over the panel; none without a panel.
    search::SymbolSearch* Search() const { return m_search.get(); }
    // Runs a task on the session's thread; called from any thread.
    using Poster = std::function<void(std::function<void()> task)>;
    // From now on the search index is built on a worker thread whenever the
    // panel's catalogue is new (after an open, a reload or a library update)
    // and handed to the search whole; post brings it back to this thread,
    // where ready is told once the search has it. Without this the search
    // builds its index itself when first asked.
    void IndexInBackground(Poster post, std::function<void()> ready);
    // Whether the search can answer without building its index here: true
    // without background building, without an open catalogue, once the
    // index of the panel's catalogue is handed over, or when its build
    // failed (the search then builds and reports itself). Otherwise a build
    // of the current catalogue is started unless one is under way.
    bool SearchReady();
    // Works out where the panel's work runs, once it has ended, what the
    // next search needs of the panel's tree (the folders it shows), so that
    // the first query after the tree changed does not walk it. For the
    // thread that ran that work, while no other touches the session.
    void PrepareSearch();
    // The recent and favourite symbols of the open workspace's symbol root.
    search::SymbolHistory History() const;
    // The database server the panel is bound to (for a face's own search).
    std::shared_ptr<DatabaseServer> Server() const;
    // The server's workspace events.
    WorkspaceEventSource& Events() const;

    // Why the store folder given cannot be used (made, entered or written),
    // or none; the session runs either way.
    const std::optional<std::string>& StoreProblem() const { return m_storeProblem; }
    const std::optional<FailureRecord>& StartupFailure() const { return m_startupFailure; }
    // The library in words (LibrarySource::Describe); "" when the team
    // source could not be made.
    std::string Describe() const;
    // True while the symbols come from a copy without its server behind it.
    bool ReadOnly() const;
    bool IsTeam() const { return m_options.team.has_value(); }
    // The team library's workspace name and its server without any
    // password; "" in a folder session.
    std::string TeamWorkspace() const;
    std::string TeamServer() const;
    // The library's workspace folder (LibrarySource::Folder).
    std::string LibraryFolder() const;
    // The open workspace folder, "" when none.
    std::string WorkspaceFolder() const;

    // Brings the library up to date (the source's Prepare), then prepares
    // the catalogue of its folder in the folder server. False when progress
    // asked to stop. Raises what the source raises.
    bool Prepare(const LibraryProgress& progress = {});
    // The same, with the two steps told apart: library tells the source's
    // step (a team copy's files written of files to write), catalogue the
    // folder server's (symbol files read of symbol files counted).
    bool Prepare(const LibraryProgress& library, const LibraryProgress& catalogue);
    // Starts serving the library and opens its folder (event 3; an open
    // workspace is closed first, event 2). Raises what the source raises.
    void Open();
    // Stops serving the library and closes the workspace (event 2).
    void Close();
    // True from Open until Close.
    bool LibraryOpen() const { return m_libraryOpen; }
    // The source's update since the last poll: its folder is opened again
    // (close 2, then open 3) and the update says so in events. None when
    // there is none.
    std::optional<LibraryUpdate> PollLibrary();
    // Called on any thread whenever PollLibrary has work.
    void SetLibraryWakeup(std::function<void()> wakeup);

    // The folder server's own steps, for faces that open folders by hand.
    void OpenFolder(const std::string& folder);
    bool PrepareFolder(const std::string& folder, const LibraryProgress& progress = {});
    void FireEvent(int32_t code);

    // Another library for the session (as Options::workspace and team): the
    // current source is detached and a new one made; a failure to make a
    // team source is kept as the constructor keeps it. The workspace open
    // stays open until Open or Close.
    void SetLibrary(std::string workspace, std::optional<TeamLibrary> team);
    // The symbol root folder of the open workspace, "" when none is open.
    std::string SymbolRoot() const;
    // The answer file of a template's folders, relative to the workspace
    // folder ("templates/" and the encoded name, ".xml").
    static std::string TemplateFile(const std::string& templateName);

    // A symbol reached the drawing: it goes first in the recent symbols and
    // every listener is told. The host calls this.
    void SymbolPlaced(const std::string& fullPath);
    // Listens to placements; the id for RemovePlacementListener.
    size_t AddPlacementListener(PlacementListener listener);
    void RemovePlacementListener(size_t id);

    // Stops the library, tears the panel down and releases it; idempotent.
    void Teardown();

  private:
    void PlaceStore();
    void MakeLibrarySource();
    void MakePanel();
    [[noreturn]] void RaiseNoSource() const;
    void StartIndex(std::shared_ptr<XmlDocument> catalogue, uint64_t generation,
                    const std::string& root);
    // shown: the tree's folders the build was started with, and limit
    // the index's limit to them (none without an index).
    void IndexBuilt(uint64_t generation, const std::string& root,
                    std::optional<search::SymbolIndex> index,
                    std::shared_ptr<const search::SymbolSearch::TreeFolders> shown,
                    std::optional<search::SymbolIndex::FolderLimit> limit);

    Options m_options;
    std::shared_ptr<SessionErrorLog> m_log;
    std::optional<std::string> m_storeProblem;
    std::shared_ptr<FolderDatabaseServer> m_server;
    std::shared_ptr<LibrarySource> m_source;
    std::optional<FailureRecord> m_sourceFailure;
    bool m_libraryOpen = false;
    std::shared_ptr<DrawingApplication> m_host;
    std::unique_ptr<ctlSymbolLibrary> m_panel;
    std::unique_ptr<search::SymbolSearch> m_search;
    // The background index (IndexInBackground): the worker, the catalogue
    // stamp and root handed over, under way, and of a failed build. m_alive
    // lets a result posted back find the session gone.
    std::unique_ptr<IndexWorker> m_indexWorker;
    Poster m_post;
    std::function<void()> m_indexReady;
    std::optional<std::pair<uint64_t, std::string>> m_indexedCatalogue;
    std::optional<std::pair<uint64_t, std::string>> m_buildingCatalogue;
    std::optional<uint64_t> m_failedCatalogue;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::optional<FailureRecord> m_startupFailure;
    std::map<size_t, PlacementListener> m_listeners;
    size_t m_nextListener = 1;
};

}  // namespace symlib
