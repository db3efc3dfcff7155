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
// When the server cannot be reached at Prepare (or does not answer in time,
// or has a newer schema than this program knows), or another symlib holds
// the copy for longer than the lock wait, the last complete copy is served
// read-only instead and a record says why.
//
// On a standby (pg_is_in_recovery()), where LISTEN does not run, or when a
// poll interval is set, the listener polls instead: every interval it
// connects, reads the workspace's revision (and the server's identity), syncs
// when they moved and lets the connection go, so the session holds no
// connection between polls and no state on the server (it works behind a
// pooler in transaction mode). A standby that lags behind the copy only
// delays the next update. A connection string with several hosts is a
// failover list: a lost server is replaced by the next one that answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ErrorLog.h"
#include "host/servers/LibrarySource.h"
#include "host/servers/postgres/TeamMirror.h"

struct FailureRecord;

namespace symlib::team {

class PgConnection;

// What a session serves: its copy as a sync left it (symbol path and
// template name -> SHA-256, folders, a hash of the catalogues).
struct ServedCopy {
    int64_t revision = -1;
    std::map<std::string, std::string> symbols, templates;
    std::set<std::string> folders;
    std::string catalogues;
    // False for a copy served offline: known by its symbols only.
    bool full = true;
};

class TeamLibrarySource : public LibrarySource {
  public:
    struct Options {
        std::string conninfo;   // libpq connection string or postgresql:// URI
        std::string workspace;  // the published workspace's name
        std::string mirror;     // the copy's folder; "" = TeamMirror::DefaultFolder
        std::chrono::milliseconds retryFirst{250};  // the first wait after a lost connection
        std::chrono::milliseconds retryLongest{5000};
        // The longest wait for another symlib that syncs the same copy: with
        // a complete copy, which is then shown read-only; without one.
        std::chrono::milliseconds lockWait{std::chrono::seconds(5)};
        std::chrono::milliseconds firstCopyWait{std::chrono::seconds(120)};
        // The longest wait for a byte of the server's answer.
        std::chrono::milliseconds answerTimeout{std::chrono::seconds(15)};
        // Zero: LISTEN on a primary, poll every kStandbyPoll on a standby;
        // otherwise poll at this interval on any server.
        std::chrono::milliseconds poll{0};
    };
    // How often a session on a standby looks at the server unless told.
    static constexpr std::chrono::milliseconds kStandbyPoll{std::chrono::seconds(5)};

    // Raises 76 when options.mirror is empty and there is no cache folder.
    static std::shared_ptr<TeamLibrarySource> Create(Options options);
    ~TeamLibrarySource() override;
    TeamLibrarySource(const TeamLibrarySource&) = delete;
    TeamLibrarySource& operator=(const TeamLibrarySource&) = delete;

    // Stops a listener that runs, then brings the copy up to date, as
    // described above; progress is asked before the server is reached, told
    // the files written of those to write, and told when the copy is complete. Raises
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
    // Logs the listener's records; while attached, what changed since the
    // last update it returned, as net lists (symbols, folders, templates) and
    // the last revision, with events left for the session to fill.
    std::optional<LibraryUpdate> Poll() override;
    void SetWakeup(std::function<void()> wakeup) override;
    // True while the copy is served without a server behind it.
    bool ReadOnly() const override;
    // True while updates are learnt by polling (a standby, or a set interval).
    bool Polling() const { return m_polling.load(); }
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

    using ServedPtr = std::shared_ptr<const ServedCopy>;
    static ServedPtr Snapshot(MirrorChanges& changes);

    explicit TeamLibrarySource(Options options);
    std::unique_ptr<PgConnection> Connect() const;
    // Prepare's connection: the one the stopped listener left (spare), when
    // it still answers within the connect timeout, else a new one.
    std::unique_ptr<PgConnection> ConnectForPrepare(std::unique_ptr<PgConnection> spare);
    MirrorSyncOptions SyncOptions(const LibraryProgress& progress, bool verifyFiles) const;
    // Prepare's steps: the sync, and serving the last complete copy when the
    // server is away (why says so), busy elsewhere or too new.
    void SyncPrepared(std::unique_ptr<PgConnection> connection, const LibraryProgress& progress);
    void ServeCopyOffline(const FailureRecord& failure);
    void ServeLastCopy(const std::string& why, int32_t number, const std::string& shown,
                       const std::string& without);
    void LogIdentity(const MirrorChanges& changes, bool queued);
    void LogRefusals(const std::vector<std::string>& refused) const;

    void StartListening(std::unique_ptr<PgConnection> connection, int64_t workspaceId);
    void StopListening();
    // The listener thread and its steps. lost: the loss was logged already.
    void Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId, bool lost);
    void ListenLoop(Listener& listener);
    bool Reconnect(Listener& listener);
    void LoseConnection(Listener& listener, const FailureRecord& failure);
    Heard AwaitNotification(Listener& listener);
    void ResyncAfterPublish(Listener& listener);
    void Resync(Listener& listener);
    void CatchUp(Listener& listener);
    // Polling: the wait before the next poll, one poll, and the server's
    // state that a poll compares.
    std::chrono::milliseconds PollWait(const Listener& listener) const;
    void PollOnce(Listener& listener);
    bool PollWanted(PgConnection& connection) const;
    void Returned(Listener& listener);
    void Queue(ServedPtr update, std::optional<ErrorLogRecord> record);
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
    // Prepare may run on a worker thread while the UI thread polls.
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_attached{false};
    std::atomic<bool> m_offline{false};
    // Updates are learnt by polling (Prepare found a standby, or poll is set).
    std::atomic<bool> m_polling{false};
    // The copy shown is older than the server's (another symlib held it).
    std::atomic<bool> m_stale{false};
    // The server's schema is newer than this program knows: no listener.
    bool m_newerSchema = false;

    std::thread m_listener;
    // The connection a stopped listener leaves for the next Prepare (a
    // reopen need not connect again); Detach drops it.
    std::unique_ptr<PgConnection> m_spare;
    int m_stopPipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::deque<ServedPtr> m_updates;
    std::deque<ErrorLogRecord> m_records;
    std::function<void()> m_wakeup;
    // What this session serves: the copy's symbols and revision at the last
    // sync it made or took (touched by Prepare before the listener starts,
    // then by the listener alone).
    ServedPtr m_served;
    // What the last update Poll returned (or Prepare) showed; on the UI thread.
    ServedPtr m_delivered;
};

}  // namespace symlib::team
