#pragma once
// The library source of a team library: one published workspace of a
// PostgreSQL server, kept as a local copy (TeamMirror) that the folder
// server opens, and kept live.
//
// Prepare connects, checks the schema as a reader, finds the workspace,
// starts listening on its notification channel and brings the copy up to
// date. Attach hands that connection to a listener thread of its own; after
// a publish it re-syncs the copy and queues an update. Poll, called on the UI
// thread, logs the listener's records there and returns the queued updates as
// one, so that the session reopens the copy (and subscribers hear from the UI
// thread only). A lost connection is retried with back-off (the loss and the
// return are each logged once); changes made meanwhile arrive on return.
// When the server cannot be reached at Prepare, the last complete copy is
// served read-only instead and a record says so.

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
#include "host/servers/LibrarySource.h"

struct FailureRecord;

namespace symlib::team {

class PgConnection;
class TeamMirror;

class TeamLibrarySource : public LibrarySource {
  public:
    struct Options {
        std::string conninfo;   // libpq connection string or postgresql:// URI
        std::string workspace;  // the published workspace's name
        std::string mirror;     // the copy's folder; "" = TeamMirror::DefaultFolder
        std::chrono::milliseconds retryFirst{250};  // the first wait after a lost connection
        std::chrono::milliseconds retryLongest{5000};
    };

    // Raises 76 when options.mirror is empty and there is no cache folder.
    static std::shared_ptr<TeamLibrarySource> Create(Options options);
    ~TeamLibrarySource() override;
    TeamLibrarySource(const TeamLibrarySource&) = delete;
    TeamLibrarySource& operator=(const TeamLibrarySource&) = delete;

    // Stops a listener that runs, then brings the copy up to date, as
    // described above; progress is asked
    // before the server is reached and told when the copy is complete. Raises
    // (kTeamSource) with what to do when there is neither a server nor a
    // complete copy, the schema does not fit, or the server has no such
    // workspace; the last two are raised even when a copy exists.
    bool Prepare(const LibraryProgress& progress) override;
    // Starts the listener (on Prepare's connection, or connecting itself
    // when Prepare found the server away or the source was detached since).
    // Raises 91 when Prepare has not succeeded yet.
    void Attach() override;
    // Stops the listener and drops the updates it queued; its records are
    // still logged by the next Poll.
    void Detach() override;
    // The copy's folder (absolute).
    std::string Folder() const override;
    // Logs the listener's records; while attached, the updates queued since
    // the last poll merged into one (added, changed, removed, the last
    // revision), with events left for the session to fill.
    std::optional<LibraryUpdate> Poll() override;
    void SetWakeup(std::function<void()> wakeup) override;
    // True while the copy is served without a server behind it.
    bool ReadOnly() const override;
    // "\"WORKSPACE\" on SERVER" with the server as ServerDescription names it.
    std::string Describe() const override;

    const std::string& Workspace() const { return m_options.workspace; }
    // The server without any password: host, port, database, user.
    const std::string& ServerDescription() const { return m_description; }
    const std::string& MirrorFolder() const { return m_mirrorFolder; }

  private:
    struct Listener;
    // What one wait of the listener brought.
    enum class Heard { Stop, Nothing, Publish };

    explicit TeamLibrarySource(Options options);
    // Prepare's steps when the server is away, and after a sync.
    void ServeCopyOffline(const FailureRecord& failure);
    void LogRefusals(const std::vector<std::string>& refused) const;

    void StartListening(std::unique_ptr<PgConnection> connection, int64_t workspaceId);
    void StopListening();
    // The listener thread and its steps. lost: the loss was logged already.
    void Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId, bool lost);
    bool Reconnect(Listener& listener);
    void LoseConnection(Listener& listener, const FailureRecord& failure);
    Heard AwaitNotification(Listener& listener);
    void ResyncAfterPublish(Listener& listener);
    void Resync(Listener& listener);
    void Queue(std::optional<LibraryUpdate> update, std::optional<ErrorLogRecord> record);
    bool WaitStop(std::chrono::milliseconds duration);
    bool StopAsked();
    ErrorLogRecord Record(const std::string& description, int32_t number) const;

    Options m_options;
    std::string m_mirrorFolder;
    std::string m_description;
    // The copy as Prepare sees it: it keeps the manifest in memory between
    // syncs while the file is unchanged (the listener has its own).
    std::unique_ptr<TeamMirror> m_prepareMirror;
    // What Prepare leaves for Attach: its connection (none when the server
    // was away) and the workspace's number.
    std::unique_ptr<PgConnection> m_prepared;
    int64_t m_workspaceId = 0;
    bool m_ready = false;
    bool m_attached = false;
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
    // sync it made or took (touched by Prepare before the listener starts,
    // then by the listener alone).
    std::map<std::string, std::string> m_served;
    int64_t m_servedRevision = -1;
};

}  // namespace symlib::team
