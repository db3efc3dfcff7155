#pragma once
// The workspace server of a team library: one published workspace of a
// PostgreSQL server, served to the panel from its local copy (TeamMirror)
// through the folder server, and kept live.
//
// Open connects, checks the schema as a reader, brings the copy up to date
// and opens it (event 3). While it is open a listener thread of its own
// waits on the workspace's notification channel; after a publish it
// re-syncs the copy and queues an update. DeliverPending, called on the UI
// thread, fires close (2) and open (3) for a queued update and logs the
// listener's records there, so that subscribers only ever hear from the UI
// thread. A lost connection is retried with back-off (the loss and the
// return are each logged once); changes made meanwhile arrive on return.
// When the server cannot be reached at Open, the last complete copy is
// opened instead and a record says so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ErrorLog.h"
#include "WorkspaceServer.h"
#include "host/servers/postgres/TeamMirror.h"

namespace symlib {
class FolderDatabaseServer;
}

namespace symlib::team {

class PgConnection;

// What a delivered update changed, and the events fired for it.
struct LibraryUpdate {
    std::vector<int32_t> events;
    std::vector<std::string> added, changed, removed;
    int64_t revision = 0;
};

class TeamWorkspaceServer : public DatabaseServer,
                            public std::enable_shared_from_this<TeamWorkspaceServer> {
  public:
    struct Options {
        std::string conninfo;   // libpq connection string or postgresql:// URI
        std::string workspace;  // the published workspace's name
        std::string mirror;     // the copy's folder; "" = TeamMirror::DefaultFolder
        std::chrono::milliseconds retryFirst{250};  // the first wait after a lost connection
        std::chrono::milliseconds retryLongest{5000};
    };

    // folder: the folder server the panel talks to; it serves the copy.
    static std::shared_ptr<TeamWorkspaceServer> Create(
        Options options, std::shared_ptr<FolderDatabaseServer> folder);
    ~TeamWorkspaceServer() override;

    std::shared_ptr<ServerContext> Context() override;
    std::shared_ptr<WorkspaceEventSource> EventSource() override;
    std::shared_ptr<WorkspaceInfo> CurrentWorkspace() override;

    // Opens the workspace as described above. Raises (kTeamSource) with what
    // to do when there is neither a server nor a complete copy, the schema
    // does not fit, or the server has no such workspace.
    void Open();
    // Open without the last step: the copy is brought up to date (or found
    // complete while the server is away) and listened for; the caller then
    // opens MirrorFolder() through the folder server itself.
    void Attach();
    // Stops listening and closes the workspace (event 2).
    void Close();
    // On the UI thread: logs the listener's records and, when the copy
    // changed, fires 2 and 3. The update delivered, none when there was none.
    std::optional<LibraryUpdate> DeliverPending();
    // Called on the listener thread whenever DeliverPending has work (to wake
    // a UI loop); it must not call into the server.
    void SetWakeup(std::function<void()> wakeup);

    // True while answers come from the copy without a server behind it.
    bool Offline() const { return m_offline.load(); }
    bool IsOpen() const { return m_open; }
    const std::string& MirrorFolder() const { return m_mirrorFolder; }
    const std::string& Workspace() const { return m_options.workspace; }
    // The server without any password: host, port, database, user.
    const std::string& ServerDescription() const { return m_description; }
    FolderDatabaseServer& Folder() const { return *m_folder; }

  private:
    TeamWorkspaceServer(Options options, std::shared_ptr<FolderDatabaseServer> folder);
    void Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId);
    void StartListening(std::unique_ptr<PgConnection> connection, int64_t workspaceId);
    void Queue(std::optional<LibraryUpdate> update, std::optional<ErrorLogRecord> record);
    bool WaitStop(std::chrono::milliseconds duration);
    void StopListening();
    ErrorLogRecord Record(const std::string& description, int32_t number) const;

    Options m_options;
    std::shared_ptr<FolderDatabaseServer> m_folder;
    std::string m_mirrorFolder;
    // The copy as the opens on the UI thread see it: it keeps the manifest in
    // memory between opens while the file is unchanged (the listener has its own).
    std::unique_ptr<TeamMirror> m_openMirror;
    std::string m_description;
    bool m_open = false;
    std::atomic<bool> m_offline{false};

    std::thread m_listener;
    int m_stopPipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::deque<LibraryUpdate> m_updates;
    std::deque<ErrorLogRecord> m_records;
    std::function<void()> m_wakeup;
    // What this session serves: the copy's symbols and revision at the last
    // sync it made or took (touched by Attach before the listener starts,
    // then by the listener alone).
    std::map<std::string, std::string> m_served;
    int64_t m_servedRevision = -1;
};

}  // namespace symlib::team
