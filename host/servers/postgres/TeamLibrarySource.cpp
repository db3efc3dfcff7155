#include "host/servers/postgres/TeamLibrarySource.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamSchema.h"

namespace symlib::team {
namespace {

// The most refused rows logged one by one at a sync; the rest are counted.
constexpr size_t kRefusalsLogged = 20;
// The procedure the source's error records name (the label they have always carried).
constexpr const char* kProcedure = "TeamWorkspaceServer";

std::string LocalTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

int64_t FindWorkspace(PgConnection& connection, const std::string& name) {
    PgResult found = connection.Exec("SELECT id FROM symlib.workspaces WHERE name = $1",
                                     {PgParam::Text(name)}, "Looking up the workspace");
    if (found.Rows() == 1) return found.Integer(0, 0);
    PgResult names = connection.Exec("SELECT name FROM symlib.workspaces ORDER BY name LIMIT 21",
                                     {}, "Listing the workspaces");
    std::string list;
    for (int r = 0; r < names.Rows() && r < 20; ++r)
        list += (r ? ", \"" : "\"") + names.Text(r, 0) + "\"";
    if (names.Rows() > 20) list += ", ...";
    Raise(FailureNumber::PathNotFound, kTeamSource,
          "The team library on " + connection.Description() + " has no workspace \"" + name +
              "\". " +
              (list.empty()
                   ? std::string("Nothing is published there yet; publish one with symlib publish.")
                   : "Published: " + list + "."));
}

// What a poll compares: the server's identity, the schema and the
// workspace's row (its revision, uid and time of the last publish). A
// standby serves the same identity as its primary, being a copy of it.
struct PollState {
    std::string key;
    int64_t revision = -1;  // -1: the workspace is not there
    bool inRecovery = false;
};

PollState ReadPollState(PgConnection& connection, int64_t workspaceId) {
    PgResult row = connection.Exec(
        "SELECT pg_is_in_recovery(), coalesce((SELECT system_identifier::text FROM "
        "pg_control_system()), '') || '/' || coalesce((SELECT id::text FROM "
        "symlib.server_identity), '') || '/' || coalesce((SELECT max(version)::text FROM "
        "symlib.schema_version), ''), w.revision, w.uid::text || '/' || w.published_at::text "
        "FROM (SELECT 1) one LEFT JOIN symlib.workspaces w ON w.id = $1",
        {PgParam::Text(std::to_string(workspaceId))}, "Reading the workspace's revision");
    PollState state;
    state.inRecovery = row.Value(0, 0) == "t";
    if (!row.IsNull(0, 2)) state.revision = row.Integer(0, 2);
    state.key = row.Text(0, 1) + '|' + std::to_string(state.revision) + '|' +
                (row.IsNull(0, 3) ? std::string() : row.Text(0, 3));
    return state;
}

void ListenOn(PgConnection& connection, int64_t workspaceId) {
    // The channel is fixed text and a number: no outside text reaches the statement.
    connection.Exec("LISTEN " + WorkspaceChannel(workspaceId), {}, "Listening for publishes");
}

// libpq's message runs over several indented lines: one line, ending in a full stop.
std::string OneLine(const std::string& text) {
    std::string message;
    for (char c : text) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (message.empty() || message.back() == ' ')) continue;
        message += c;
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (!message.empty() && message.back() != '.') message += '.';
    return message;
}

// The keys of after that before lacks (added), of both whose values differ
// (changed), and of before that after lacks (removed).
template <typename Map>
void Compare(const Map& before, const Map& after, std::vector<std::string>* added,
             std::vector<std::string>* changed, std::vector<std::string>* removed) {
    for (const auto& [key, value] : after) {
        auto old = before.find(key);
        if (old == before.end())
            added->push_back(key);
        else if (changed && old->second != value)
            changed->push_back(key);
    }
    for (const auto& [key, value] : before)
        if (!after.count(key)) removed->push_back(key);
}

// What the session serves now against what it served before, none when
// nothing differs: net lists, however many syncs lie between the two.
std::optional<LibraryUpdate> Difference(const ServedCopy& before, const ServedCopy& after) {
    LibraryUpdate found;
    found.revision = after.revision;
    Compare(before.symbols, after.symbols, &found.added, &found.changed, &found.removed);
    if (before.full)
        Compare(before.templates, after.templates, &found.addedTemplates, &found.changedTemplates,
                &found.removedTemplates);
    // A copy served offline is known by its symbols only.
    if (before.full) {
        std::map<std::string, int> foldersBefore, foldersAfter;
        for (const auto& folder : before.folders) foldersBefore.emplace(folder, 0);
        for (const auto& folder : after.folders) foldersAfter.emplace(folder, 0);
        Compare(foldersBefore, foldersAfter, &found.addedFolders, nullptr, &found.removedFolders);
    }
    found.cataloguesChanged = before.full && before.catalogues != after.catalogues;
    const bool same = found.added.empty() && found.changed.empty() && found.removed.empty() &&
                      found.addedFolders.empty() && found.removedFolders.empty() &&
                      found.addedTemplates.empty() && found.changedTemplates.empty() &&
                      found.removedTemplates.empty() && !found.cataloguesChanged;
    if (after.revision == before.revision && same) return std::nullopt;
    return found;
}

}  // namespace

// The listener thread's own state.
struct TeamLibrarySource::Listener {
    std::unique_ptr<PgConnection> connection;
    int64_t workspaceId = 0;
    // The copy Prepare synced, shared (never at once: Prepare detaches
    // first), so that the session holds one manifest, not one per thread.
    TeamMirror& mirror;
    std::chrono::milliseconds wait;
    // True once the loss was logged (or the copy was served offline from the start).
    bool lost = false;
    // The copy is older than the server's: another symlib held it at the last try.
    bool behind = false;
    // Polling instead of listening, and the server's state at the last
    // poll that synced ("" : poll at once).
    bool polling = false;
    std::string seen;
};

std::shared_ptr<TeamLibrarySource> TeamLibrarySource::Create(Options options) {
    return std::shared_ptr<TeamLibrarySource>(new TeamLibrarySource(std::move(options)));
}

TeamLibrarySource::TeamLibrarySource(Options options) : m_options(std::move(options)) {
    m_description = DescribeServer(m_options.conninfo);
    m_mirrorFolder = m_options.mirror.empty()
                         ? TeamMirror::DefaultFolder(m_options.conninfo, m_options.workspace)
                         : TeamMirror(m_options.mirror).Folder();
}

TeamLibrarySource::~TeamLibrarySource() { StopListening(); }

std::string TeamLibrarySource::Folder() const { return m_mirrorFolder; }
bool TeamLibrarySource::ReadOnly() const { return m_offline.load(); }
std::string TeamLibrarySource::Describe() const {
    return "\"" + m_options.workspace + "\" on " + m_description;
}

ErrorLogRecord TeamLibrarySource::Record(const std::string& description, int32_t number) const {
    ErrorLogRecord record;
    record.source = kTeamSource;
    record.description = description;
    record.number = number;
    record.procedure = kProcedure;
    return record;
}

// ---- Prepare ----------------------------------------------------------------------

std::unique_ptr<PgConnection> TeamLibrarySource::Connect() const {
    auto connection = std::make_unique<PgConnection>(m_options.conninfo, PgTarget::Reader);
    connection->SetAnswerTimeout(m_options.answerTimeout);
    return connection;
}

bool TeamLibrarySource::PollWanted(PgConnection& connection) const {
    return m_options.poll.count() > 0 || connection.InRecovery();
}

MirrorSyncOptions TeamLibrarySource::SyncOptions(const LibraryProgress& progress,
                                                 bool verifyFiles) const {
    MirrorSyncOptions options;
    options.verifyFiles = verifyFiles;
    options.progress = progress;
    std::error_code ec;
    options.lockWait = std::filesystem::exists(m_mirrorFolder + "/.mirror", ec)
                           ? m_options.lockWait
                           : m_options.firstCopyWait;
    return options;
}

TeamLibrarySource::ServedPtr TeamLibrarySource::Snapshot(MirrorChanges& changes) {
    auto served = std::make_shared<ServedCopy>();
    served->revision = changes.revision;
    served->symbols = std::move(changes.symbols);
    served->templates = std::move(changes.templates);
    served->folders = std::move(changes.folders);
    served->catalogues = std::move(changes.catalogues);
    return served;
}

// A spare connection that was lost or stopped answering is no use; one
// that still answers keeps its LISTEN (set again below, which costs nothing)
// and drops the notifications heard before, since the sync comes after.
std::unique_ptr<PgConnection> TeamLibrarySource::ConnectForPrepare(
    std::unique_ptr<PgConnection> spare) {
    if (spare && spare->Ok()) {
        // Bounded as a new connection's connect would be.
        const std::chrono::milliseconds connect = spare->ConnectTimeout();
        spare->SetAnswerTimeout(connect.count() > 0 ? connect : m_options.answerTimeout);
        try {
            spare->Exec("SELECT 1", {}, "Asking whether the server still answers");
            spare->SetAnswerTimeout(m_options.answerTimeout);
            while (PGnotify* notify = PQnotifies(spare->get())) PQfreemem(notify);
            return spare;
        } catch (...) {
            // A server that does not answer is not asked again: the copy is served.
            if (spare->GaveUp()) throw;
        }
    }
    return Connect();
}

bool TeamLibrarySource::Prepare(const LibraryProgress& progress) {
    StopListening();
    std::unique_ptr<PgConnection> spare = std::move(m_spare);
    Detach();
    if (progress && !progress(0, 1)) return false;
    if (!m_prepareMirror) m_prepareMirror = std::make_unique<TeamMirror>(m_mirrorFolder);
    m_prepared.reset();
    m_ready = false;
    m_stale = false;
    m_newerSchema = false;
    m_polling = false;
    std::unique_ptr<PgConnection> connection;
    try {
        connection = ConnectForPrepare(std::move(spare));
        m_polling = PollWanted(*connection);
        connection->SetStatelessStatements(m_polling);
        // Read once: a newer schema raises below, saying to update symlib,
        // and the copy is then served read-only.
        const int schema = SchemaVersion(*connection);
        m_newerSchema = schema > LatestSchemaVersion();
        EnsureSchema(*connection, SchemaAccess::Reader, schema);
        m_workspaceId = FindWorkspace(*connection, m_options.workspace);
        // Listening starts before the sync, so a publish in between is heard
        // (a poller compares the revision with the copy's at its first poll).
        if (!m_polling) ListenOn(*connection, m_workspaceId);
        SyncPrepared(std::move(connection), progress);
    } catch (const MirrorStopped&) {
        return false;
    } catch (const MirrorBusy& busy) {
        // The server is there: the listener catches up once the other symlib is done.
        m_stale = true;
        ServeLastCopy("Another symlib is updating the local copy of \"" + m_options.workspace +
                          "\"; showing the last complete copy",
                      busy.number(), "", "; try again once it is done.");
        m_prepared = std::move(connection);
    } catch (...) {
        // Only an unreachable server (or one too new) falls back to the copy; a
        // refusal (an older schema, an unknown workspace) is the caller's to see.
        if (connection && connection->Ok() && !m_newerSchema) throw;
        ServeCopyOffline(CaughtFailure());
    }
    if (progress) progress(1, 1);
    return true;
}

void TeamLibrarySource::SyncPrepared(std::unique_ptr<PgConnection> connection,
                                     const LibraryProgress& progress) {
    MirrorChanges changes =
        m_prepareMirror->Sync(*connection, m_workspaceId, SyncOptions(progress, true));
    LogRefusals(changes.refused);
    LogIdentity(changes, false);
    m_served = m_delivered = Snapshot(changes);
    m_offline = false;
    // A poller holds no connection between polls.
    if (!m_polling) m_prepared = std::move(connection);
    m_ready = true;
}

void TeamLibrarySource::ServeCopyOffline(const FailureRecord& failure) {
    if (m_newerSchema)
        ServeLastCopy(failure.description, failure.number, "", "");
    else
        ServeLastCopy(failure.description, failure.number,
                      "; changes appear once the server is back", "");
}

// Serves the last complete copy read-only, logging why and what is shown;
// raises when there is none (saying so, and whether a sync broke off).
void TeamLibrarySource::ServeLastCopy(const std::string& why, int32_t number,
                                      const std::string& shown, const std::string& without) {
    const auto info = m_prepareMirror->Info();
    if (!info) {
        if (!without.empty()) Raise(number, kTeamSource, why.substr(0, why.find(';')) + without);
        if (m_prepareMirror->Incomplete())
            Raise(number, kTeamSource,
                  why + " The local copy of \"" + m_options.workspace +
                      "\" is incomplete (a sync broke off); it will be completed when the server "
                      "can be reached.");
        Raise(number, kTeamSource,
              why + " There is no local copy of \"" + m_options.workspace + "\" to show instead.");
    }
    m_offline = true;
    const std::string copy =
        "(from " + LocalTime(info->syncedAt) + ", revision " + std::to_string(info->revision) + ")";
    ErrorLogService::Log(
        Record(m_stale ? why + " " + copy + "; it is shown read-only until the update is done."
                       : why + " The local copy of \"" + m_options.workspace + "\" " + copy +
                             " is shown read-only" + shown + ".",
               number));
    auto served = std::make_shared<ServedCopy>();
    served->revision = info->revision;
    served->symbols = info->symbols;
    served->full = false;
    m_served = m_delivered = served;
    m_workspaceId = info->workspaceId;
    m_ready = true;
}

void TeamLibrarySource::LogIdentity(const MirrorChanges& changes, bool queued) {
    if (changes.identityChanged.empty()) return;
    ErrorLogRecord record = Record("The local copy of \"" + m_options.workspace +
                                       "\" was compared in full with the server (" + m_description +
                                       "): " + changes.identityChanged + ".",
                                   0);
    if (queued)
        Queue(nullptr, std::move(record));
    else
        ErrorLogService::Log(record);
}

void TeamLibrarySource::LogRefusals(const std::vector<std::string>& refused) const {
    for (size_t i = 0; i < refused.size() && i < kRefusalsLogged; ++i)
        ErrorLogService::Log(Record("A row of the team library was refused: " + refused[i],
                                    FailureNumber::PathFileAccessError));
    if (refused.size() > kRefusalsLogged)
        ErrorLogService::Log(
            Record(std::to_string(refused.size() - kRefusalsLogged) + " more rows were refused",
                   FailureNumber::PathFileAccessError));
}

// ---- Attach, Detach ---------------------------------------------------------------

void TeamLibrarySource::Attach() {
    if (!m_ready)
        Raise(FailureNumber::ObjectNotSet, kTeamSource,
              "The team library \"" + m_options.workspace + "\" was not brought up to date yet");
    // A server too new for this program is not listened to: the copy stays as it is.
    if (!m_newerSchema) StartListening(std::move(m_prepared), m_workspaceId);
    m_attached = true;
}

void TeamLibrarySource::Detach() {
    StopListening();
    m_spare.reset();
    m_prepared.reset();
    {
        std::lock_guard lock(m_mutex);
        m_updates.clear();
    }
    m_attached = false;
}

void TeamLibrarySource::StartListening(std::unique_ptr<PgConnection> connection,
                                       int64_t workspaceId) {
    StopListening();
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
    // A copy served offline has logged the loss already.
    const bool lost = !connection && m_offline;
    auto* raw = connection.release();
    m_listener = std::thread([this, raw, workspaceId, lost] {
        Listen(std::unique_ptr<PgConnection>(raw), workspaceId, lost);
    });
}

void TeamLibrarySource::StopListening() {
    if (!m_listener.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    if (m_stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m_stopPipe[1], &byte, 1);
    }
    m_listener.join();
    for (int& fd : m_stopPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool TeamLibrarySource::WaitStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_stopped.wait_for(lock, duration, [this] { return m_stop; });
}

bool TeamLibrarySource::StopAsked() {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

// ---- Poll -------------------------------------------------------------------------

void TeamLibrarySource::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void TeamLibrarySource::Queue(ServedPtr update, std::optional<ErrorLogRecord> record) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        if (update) m_updates.push_back(std::move(update));
        if (record) m_records.push_back(std::move(*record));
        wakeup = m_wakeup;
    }
    if (wakeup) wakeup();
}

std::optional<LibraryUpdate> TeamLibrarySource::Poll() {
    std::deque<ServedPtr> updates;
    std::deque<ErrorLogRecord> records;
    {
        std::lock_guard lock(m_mutex);
        updates.swap(m_updates);
        records.swap(m_records);
    }
    for (const auto& record : records) ErrorLogService::Log(record);
    if (updates.empty() || !m_attached) return std::nullopt;
    // Several publishes since the last poll make one reload, with net lists.
    std::optional<LibraryUpdate> update =
        m_delivered ? Difference(*m_delivered, *updates.back()) : std::nullopt;
    m_delivered = updates.back();
    updates.clear();
    // What the copies served before held is freed now; its pages go back to
    // the system, so that a session's memory stays flat across updates.
    ::malloc_trim(0);
    return update;
}

// ---- The listener -----------------------------------------------------------------

void TeamLibrarySource::Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId,
                               bool lost) {
    if (!m_prepareMirror) m_prepareMirror = std::make_unique<TeamMirror>(m_mirrorFolder);
    Listener listener{std::move(connection),
                      workspaceId,
                      *m_prepareMirror,
                      m_options.retryFirst,
                      lost,
                      m_stale.load(),
                      false,
                      {}};
    listener.polling = m_polling && !lost;
    // Prepare synced just now: the first poll waits an interval.
    if (listener.polling && !m_stale) listener.seen = "prepared";
    ListenLoop(listener);
    // A listening connection outside any transaction is left for the next Prepare.
    if (listener.connection && listener.connection->Ok() && !listener.polling &&
        PQtransactionStatus(listener.connection->get()) == PQTRANS_IDLE) {
        std::lock_guard lock(m_mutex);
        m_spare = std::move(listener.connection);
    }
}

void TeamLibrarySource::ListenLoop(Listener& listener) {
    while (!StopAsked()) {
        if (listener.polling) {
            if (WaitStop(PollWait(listener))) return;
            PollOnce(listener);
            continue;
        }
        if (listener.connection && listener.behind) CatchUp(listener);
        if (!listener.connection && !Reconnect(listener)) {
            if (listener.polling) continue;
            if (WaitStop(listener.wait)) return;
            listener.wait = std::min(listener.wait * 2, m_options.retryLongest);
            continue;
        }
        switch (AwaitNotification(listener)) {
            case Heard::Stop:
                return;
            case Heard::Nothing:
                break;
            case Heard::Publish:
                ResyncAfterPublish(listener);
                break;
        }
    }
}

bool TeamLibrarySource::Reconnect(Listener& listener) {
    try {
        listener.connection = Connect();
        if (PollWanted(*listener.connection)) {
            // A standby (the list's next server may be one): poll it at once.
            listener.connection.reset();
            listener.polling = true;
            m_polling = true;
            listener.seen.clear();
            return false;
        }
        EnsureSchema(*listener.connection, SchemaAccess::Reader);
        if (listener.workspaceId == 0)
            listener.workspaceId = FindWorkspace(*listener.connection, m_options.workspace);
        ListenOn(*listener.connection, listener.workspaceId);
        Resync(listener);
    } catch (...) {
        LoseConnection(listener, CaughtFailure());
        return false;
    }
    Returned(listener);
    return true;
}

void TeamLibrarySource::Returned(Listener& listener) {
    m_offline = false;
    listener.wait = m_options.retryFirst;
    if (listener.lost) {
        listener.lost = false;
        Queue(nullptr, Record("The team library server (" + m_description + ") is back; \"" +
                                  m_options.workspace + "\" is up to date again.",
                              0));
    }
}

// ---- Polling ----------------------------------------------------------------------

std::chrono::milliseconds TeamLibrarySource::PollWait(const Listener& listener) const {
    const auto interval = m_options.poll.count() > 0 ? m_options.poll : kStandbyPoll;
    if (listener.lost || listener.behind) return std::min(listener.wait, interval);
    return listener.seen.empty() ? std::chrono::milliseconds(0) : interval;
}

// One look at the server: a connection of its own, the workspace's state,
// a sync when it moved, and the connection let go. A primary found when no
// interval was set is listened to again.
void TeamLibrarySource::PollOnce(Listener& listener) {
    try {
        listener.connection = Connect();
        listener.connection->SetStatelessStatements(true);
        const PollState state = ReadPollState(*listener.connection, listener.workspaceId);
        if (m_options.poll.count() == 0 && !state.inRecovery) {
            listener.polling = false;
            m_polling = false;
            listener.connection.reset();
            return;  // the listening loop reconnects and syncs at once
        }
        // A standby behind the copy (another server of the list served it
        // newer) only delays: the copy is kept until the standby catches up.
        const bool lagging = state.inRecovery && m_served && state.revision >= 0 &&
                             state.revision < m_served->revision;
        if (state.key != listener.seen && !lagging) {
            ResyncAfterPublish(listener);
            if (listener.connection && !listener.behind) listener.seen = state.key;
        }
        if (!listener.connection) return;  // lost during the sync, logged
        listener.connection.reset();
        if (listener.behind) return;
        Returned(listener);
        if (m_stale.exchange(false))
            Queue(nullptr,
                  Record("The local copy of \"" + m_options.workspace + "\" is up to date again.",
                         0));
    } catch (...) {
        LoseConnection(listener, CaughtFailure());
        listener.wait = std::min(listener.wait * 2, m_options.retryLongest);
    }
}

void TeamLibrarySource::LoseConnection(Listener& listener, const FailureRecord& failure) {
    listener.connection.reset();
    m_offline = true;
    if (listener.lost) return;
    listener.lost = true;
    Queue(nullptr, Record("The connection to the team library server (" + m_description +
                              ") was lost: " + failure.description + " The local copy of \"" +
                              m_options.workspace +
                              "\" is shown read-only until the server is back; trying again.",
                          failure.number));
}

TeamLibrarySource::Heard TeamLibrarySource::AwaitNotification(Listener& listener) {
    PGconn* conn = listener.connection->get();
    pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, m_stopPipe[0] >= 0 ? 2 : 1, 1000);
    if (ready < 0 && errno != EINTR) {
        LoseConnection(listener, FailureRecord{FailureNumber::AutomationError, kTeamSource,
                                               "waiting failed", "", 0});
        return Heard::Nothing;
    }
    if (m_stopPipe[0] >= 0 && (fds[1].revents & POLLIN)) return Heard::Stop;
    if (ready <= 0) return Heard::Nothing;
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        LoseConnection(listener, FailureRecord{FailureNumber::AutomationError, kTeamSource,
                                               OneLine(PQerrorMessage(conn)), "", 0});
        return Heard::Nothing;
    }
    bool notified = false;
    while (PGnotify* notify = PQnotifies(conn)) {
        notified = true;
        PQfreemem(notify);
    }
    return notified ? Heard::Publish : Heard::Nothing;
}

// Brings a copy that another symlib held up to date, trying again after a
// wait while it is still held.
void TeamLibrarySource::CatchUp(Listener& listener) {
    ResyncAfterPublish(listener);
    if (listener.behind) {
        WaitStop(listener.wait);
        return;
    }
    if (!m_stale.exchange(false) || !listener.connection) return;
    m_offline = false;
    Queue(nullptr,
          Record("The local copy of \"" + m_options.workspace + "\" is up to date again.", 0));
}

void TeamLibrarySource::ResyncAfterPublish(Listener& listener) {
    try {
        Resync(listener);
        listener.behind = false;
    } catch (const MirrorBusy&) {
        listener.behind = true;
    } catch (const MirrorStopped&) {
        listener.behind = true;
    } catch (...) {
        const FailureRecord failure = CaughtFailure();
        if (!listener.connection->Ok())
            LoseConnection(listener, failure);
        else
            Queue(nullptr,
                  Record("Bringing the local copy up to date failed: " + failure.description,
                         failure.number));
    }
}

void TeamLibrarySource::Resync(Listener& listener) {
    MirrorSyncOptions options = SyncOptions([this](size_t, size_t) { return !StopAsked(); }, false);
    MirrorChanges changes =
        listener.mirror.Sync(*listener.connection, listener.workspaceId, options);
    LogIdentity(changes, true);
    // Against what this session served, not what the copy held: another
    // session sharing the copy may have brought it up to date already.
    ServedPtr now = Snapshot(changes);
    const bool differs = !m_served || Difference(*m_served, *now).has_value();
    m_served = now;
    for (size_t i = 0; i < changes.refused.size() && i < kRefusalsLogged; ++i)
        Queue(nullptr, Record("A row of the team library was refused: " + changes.refused[i],
                              FailureNumber::PathFileAccessError));
    if (differs) Queue(std::move(now), std::nullopt);
}

}  // namespace symlib::team
