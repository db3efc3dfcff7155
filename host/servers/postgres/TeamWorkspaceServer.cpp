/*
 * Serves one published workspace from a local mirror that a background listener thread keeps in
 * step with the server. Attach syncs the mirror on the calling thread, or falls back to the stored
 * copy, and then hands the connection to Listen, which waits for notifications, re-syncs and
 * queues updates and log records. DeliverPending drains those queues on the UI thread and has the
 * folder server reopen the mirror. The mutex guards the queues, the stop flag and the wakeup. The
 * served map and revision have no lock: Attach may write them only while no listener runs.
 */
#include "host/servers/postgres/TeamWorkspaceServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <ctime>

#include "Failure.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamSchema.h"

namespace symlib::team {
namespace {

// The most refused rows logged one by one at a sync; the rest are counted.
constexpr size_t kRefusalsLogged = 20;

// Formats seconds since the epoch in the machine's own time zone, for the message that tells the
// user how old the copy is.
std::string LocalTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The name travels as a bound parameter, so quotes in it cannot alter the statement. An unknown
// name raises with a list of what is published.
int64_t FindWorkspace(PgConnection& connection, const std::string& name) {
    PgResult found = connection.Exec("SELECT id FROM symlib.workspaces WHERE name = $1",
                                     {PgParam::Text(name)}, "Looking up the workspace");
    if (found.Rows() == 1) return found.Integer(0, 0);
    // One row more than the 20 shown is fetched: a 21st row only tells that the list was cut and
    // adds the dots.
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

void Listen(PgConnection& connection, int64_t workspaceId) {
    // The channel is fixed text and a number: no outside text reaches the statement.
    connection.Exec("LISTEN " + WorkspaceChannel(workspaceId), {}, "Listening for publishes");
}

}  // namespace

std::shared_ptr<TeamWorkspaceServer> TeamWorkspaceServer::Create(
    Options options, std::shared_ptr<FolderDatabaseServer> folder) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<TeamWorkspaceServer>(
        new TeamWorkspaceServer(std::move(options), std::move(folder)));
}

TeamWorkspaceServer::TeamWorkspaceServer(Options options,
                                         std::shared_ptr<FolderDatabaseServer> folder)
    : m_options(std::move(options)), m_folder(std::move(folder)) {
    // The methods below use the folder server without a check, so a null one has to be stopped
    // here.
    if (!m_folder)
        Raise(FailureNumber::ObjectNotSet, kTeamSource,
              "The team server was given no folder server");
    m_description = DescribeServer(m_options.conninfo);
    m_mirrorFolder = m_options.mirror.empty()
                         ? TeamMirror::DefaultFolder(m_options.conninfo, m_options.workspace)
                         : TeamMirror(m_options.mirror).Folder();
}

// The listener works on this object's members, and destroying a std::thread that is still joinable
// ends the program, so it must be joined first.
TeamWorkspaceServer::~TeamWorkspaceServer() { StopListening(); }

std::shared_ptr<ServerContext> TeamWorkspaceServer::Context() { return m_folder->Context(); }
std::shared_ptr<WorkspaceEventSource> TeamWorkspaceServer::EventSource() {
    return m_folder->EventSource();
}
std::shared_ptr<WorkspaceInfo> TeamWorkspaceServer::CurrentWorkspace() {
    return m_folder->CurrentWorkspace();
}

ErrorLogRecord TeamWorkspaceServer::Record(const std::string& description, int32_t number) const {
    ErrorLogRecord record;
    record.source = kTeamSource;
    record.description = description;
    record.number = number;
    record.procedure = "TeamWorkspaceServer";
    return record;
}

void TeamWorkspaceServer::Open() {
    Attach();
    m_folder->OpenWorkspace(m_mirrorFolder);
}

void TeamWorkspaceServer::StartListening(std::unique_ptr<PgConnection> connection,
                                         int64_t workspaceId) {
    StopListening();
    {
        std::lock_guard lock(m_mutex);
        // An earlier stop leaves the flag set; without this reset the new thread would return on
        // its first pass.
        m_stop = false;
    }
    // Without a pipe both ends stay -1. The listener then polls the socket alone and sees a stop
    // through m_stop, at the latest after its one-second timeout.
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
    // Ownership passes through a raw pointer into the lambda, which wraps it again on the new
    // thread. From here on the connection belongs to the listener alone; null means it has to
    // connect by itself.
    auto* raw = connection.release();
    m_listener = std::thread(
        [this, raw, workspaceId] { Listen(std::unique_ptr<PgConnection>(raw), workspaceId); });
}

void TeamWorkspaceServer::Attach() {
    // A second Attach first joins the old listener, which makes it safe to write m_served and
    // m_servedRevision below.
    if (m_open) Close();
    if (!m_openMirror) m_openMirror = std::make_unique<TeamMirror>(m_mirrorFolder);
    TeamMirror& mirror = *m_openMirror;
    std::unique_ptr<PgConnection> connection;
    int64_t workspaceId = 0;
    std::vector<std::string> refused;
    try {
        connection = std::make_unique<PgConnection>(m_options.conninfo);
        EnsureSchema(*connection, SchemaAccess::Reader);
        workspaceId = FindWorkspace(*connection, m_options.workspace);
        // Subscribing comes before the sync. A publish between the two is then either part of the
        // sync or announced afterwards; the other way round it could be missed until the next
        // publish.
        team::Listen(*connection, workspaceId);
        MirrorChanges changes = mirror.Sync(*connection, workspaceId);
        refused = std::move(changes.refused);
        m_served = std::move(changes.symbols);
        m_servedRevision = changes.revision;
    } catch (...) {
        const FailureRecord failure = CaughtFailure();
        // Only an unreachable server falls back to the copy; a refusal (schema,
        // unknown workspace) is the caller's to see.
        if (connection && connection->Ok()) throw;
        // Reached when no connection was made or it broke on the way. Without a stored copy there
        // is nothing to serve, and the original failure number is passed on.
        const auto info = mirror.Info();
        if (!info)
            Raise(failure.number, kTeamSource,
                  failure.description + " There is no local copy of \"" + m_options.workspace +
                      "\" to show instead.");
        m_offline = true;
        ErrorLogService::Log(Record(
            failure.description + " The local copy of \"" + m_options.workspace + "\" from " +
                LocalTime(info->syncedAt) + " (revision " + std::to_string(info->revision) +
                ") is shown read-only; changes appear once the server is back.",
            failure.number));
        m_open = true;
        m_served = info->symbols;
        m_servedRevision = info->revision;
        // With no connection the listener starts in its lost state: it tries to connect at once,
        // does not log the loss again, and reports the return.
        StartListening(nullptr, info->workspaceId);
        return;
    }
    for (size_t i = 0; i < refused.size() && i < kRefusalsLogged; ++i)
        ErrorLogService::Log(Record("A row of the team library was refused: " + refused[i],
                                    FailureNumber::PathFileAccessError));
    if (refused.size() > kRefusalsLogged)
        ErrorLogService::Log(
            Record(std::to_string(refused.size() - kRefusalsLogged) + " more rows were refused",
                   FailureNumber::PathFileAccessError));
    m_offline = false;
    m_open = true;
    StartListening(std::move(connection), workspaceId);
}

void TeamWorkspaceServer::Close() {
    // The listener is joined before the queue is cleared, so it cannot add an update afterwards.
    // Queued records are kept and logged by the next DeliverPending.
    StopListening();
    {
        std::lock_guard lock(m_mutex);
        m_updates.clear();
    }
    m_open = false;
    m_folder->CloseWorkspace();
}

void TeamWorkspaceServer::StopListening() {
    if (!m_listener.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex that WaitStop holds while it checks the flag, so the notification
        // cannot fall between its check and its sleep.
        m_stop = true;
    }
    m_stopped.notify_all();
    // The condition variable ends a back-off wait, but a thread inside poll needs a readable
    // descriptor, which this byte provides.
    if (m_stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m_stopPipe[1], &byte, 1);
    }
    m_listener.join();
    // The pipe is closed only after the join; otherwise the listener could poll a descriptor
    // number already reused for something else.
    for (int& fd : m_stopPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// True when a stop was asked for, false when the time ran out. The predicate covers spurious
// wakeups and a stop set before the wait began.
bool TeamWorkspaceServer::WaitStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_stopped.wait_for(lock, duration, [this] { return m_stop; });
}

void TeamWorkspaceServer::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void TeamWorkspaceServer::Queue(std::optional<LibraryUpdate> update,
                                std::optional<ErrorLogRecord> record) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        if (update) m_updates.push_back(std::move(*update));
        if (record) m_records.push_back(std::move(*record));
        // The callback is copied under the lock and run outside it, so it can take locks of its
        // own without a deadlock on m_mutex.
        wakeup = m_wakeup;
    }
    if (wakeup) wakeup();
}

std::optional<LibraryUpdate> TeamWorkspaceServer::DeliverPending() {
    std::deque<LibraryUpdate> updates;
    std::deque<ErrorLogRecord> records;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the queues in one short step, so neither logging nor the reload below
        // holds up the listener.
        updates.swap(m_updates);
        records.swap(m_records);
    }
    for (const auto& record : records) ErrorLogService::Log(record);
    // Records are logged even when the workspace is closed; updates are dropped then, since
    // reloading would open it again.
    if (updates.empty() || !m_open) return std::nullopt;
    // Several publishes since the last delivery make one reload.
    LibraryUpdate merged;
    // The lists are joined without removing duplicates. If revision 7 adds a path and revision 8
    // changes it, the path is in both added and changed, and the merged revision is 8.
    for (auto& update : updates) {
        merged.added.insert(merged.added.end(), update.added.begin(), update.added.end());
        merged.changed.insert(merged.changed.end(), update.changed.begin(), update.changed.end());
        merged.removed.insert(merged.removed.end(), update.removed.begin(), update.removed.end());
        merged.revision = update.revision;
    }
    // The folder server closes the copy (2) and opens it again (3): the
    // panel reloads catalogues and tree through its usual paths.
    merged.events = {WorkspaceEventCode::Close, WorkspaceEventCode::Open};
    m_folder->OpenWorkspace(m_mirrorFolder);
    return merged;
}

void TeamWorkspaceServer::Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId) {
    // A mirror object of its own, because m_openMirror belongs to the thread that calls Attach.
    TeamMirror mirror(m_mirrorFolder);
    auto wait = m_options.retryFirst;
    // An open from the copy has logged the loss already.
    bool lost = !connection;
    auto sync = [&] {
        MirrorChanges changes = mirror.Sync(*connection, workspaceId, false);
        // Against what this session served, not what the copy held: another
        // session sharing the copy may have brought it up to date already.
        LibraryUpdate found;
        found.revision = changes.revision;
        // Compares path by path. With A=1, B=2 served and A=1, B=3, C=4 synced, B is changed and C
        // is added; a served path absent from the sync is removed.
        for (const auto& [path, sha] : changes.symbols) {
            auto served = m_served.find(path);
            if (served == m_served.end())
                found.added.push_back(path);
            else if (served->second != sha)
                found.changed.push_back(path);
        }
        for (const auto& [path, sha] : m_served)
            if (!changes.symbols.count(path)) found.removed.push_back(path);
        std::optional<LibraryUpdate> update;
        if (changes.revision != m_servedRevision || !found.added.empty() ||
            !found.changed.empty() || !found.removed.empty())
            update = std::move(found);
        // Replaced only after Sync has returned. If it throws, the old state stays and the next
        // successful sync reports the whole difference.
        m_served = std::move(changes.symbols);
        m_servedRevision = changes.revision;
        for (size_t i = 0; i < changes.refused.size() && i < kRefusalsLogged; ++i)
            Queue(std::nullopt,
                  Record("A row of the team library was refused: " + changes.refused[i],
                         FailureNumber::PathFileAccessError));
        Queue(std::move(update), std::nullopt);
    };
    auto loseConnection = [&](const FailureRecord& failure) {
        // Dropping the connection is what sends the loop back to its connecting branch. The lost
        // flag keeps repeated failures from being logged again.
        connection.reset();
        m_offline = true;
        if (lost) return;
        lost = true;
        Queue(std::nullopt,
              Record("The connection to the team library server (" + m_description +
                         ") was lost: " + failure.description + " The local copy of \"" +
                         m_options.workspace +
                         "\" is shown read-only until the server is back; trying again.",
                     failure.number));
    };

    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
        }
        if (!connection) {
            try {
                connection = std::make_unique<PgConnection>(m_options.conninfo);
                EnsureSchema(*connection, SchemaAccess::Reader);
                // An id already known is kept, so the lookup by name runs only when none was found
                // or stored.
                if (workspaceId == 0) workspaceId = FindWorkspace(*connection, m_options.workspace);
                team::Listen(*connection, workspaceId);
                // Notifications sent while disconnected are gone, so a full sync follows each
                // reconnect to pick up what was published meanwhile.
                sync();
                m_offline = false;
                wait = m_options.retryFirst;
                if (lost) {
                    lost = false;
                    Queue(std::nullopt,
                          Record("The team library server (" + m_description + ") is back; \"" +
                                     m_options.workspace + "\" is up to date again.",
                                 0));
                }
            } catch (...) {
                const FailureRecord failure = CaughtFailure();
                // Any failure on this path counts as a lost connection, a schema refusal or
                // unknown workspace included, and is tried again.
                loseConnection(failure);
                if (WaitStop(wait)) return;
                // With the default options the waits are 250, 500, 1000, 2000 and 4000 ms, then
                // 5000 ms each time until a connection succeeds.
                wait = std::min(wait * 2, m_options.retryLongest);
                continue;
            }
        }

        pollfd fds[2] = {{PQsocket(connection->get()), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, m_stopPipe[0] >= 0 ? 2 : 1, 1000);
        // An interrupted poll is no failure: it falls through to the check for ready <= 0 below
        // and the loop starts over.
        if (ready < 0 && errno != EINTR) {
            loseConnection(FailureRecord{FailureNumber::AutomationError, kTeamSource,
                                         "waiting failed", "", 0});
            continue;
        }
        if (m_stopPipe[0] >= 0 && (fds[1].revents & POLLIN)) return;
        if (ready <= 0) continue;
        // PQnotifies reports only what libpq has already read, so the input must be consumed
        // first. A connection closed by the server also shows up here.
        if (!PQconsumeInput(connection->get()) || PQstatus(connection->get()) != CONNECTION_OK) {
            // libpq's message runs over several indented lines.
            std::string message;
            for (char c : std::string(PQerrorMessage(connection->get()))) {
                if (c == '\n' || c == '\t') c = ' ';
                if (c == ' ' && (message.empty() || message.back() == ' ')) continue;
                message += c;
            }
            while (!message.empty() && message.back() == ' ') message.pop_back();
            if (!message.empty() && message.back() != '.') message += '.';
            loseConnection(
                FailureRecord{FailureNumber::AutomationError, kTeamSource, message, "", 0});
            continue;
        }
        bool notified = false;
        // All waiting notifications are drained before one sync, so a burst of publishes costs a
        // single pass. Each one is allocated by libpq and has to be freed.
        while (PGnotify* notify = PQnotifies(connection->get())) {
            notified = true;
            PQfreemem(notify);
        }
        if (!notified) continue;
        try {
            sync();
        } catch (...) {
            const FailureRecord failure = CaughtFailure();
            // A sync that fails on a working connection is only logged: the listener keeps the
            // connection and tries again at the next notification.
            if (!connection->Ok()) {
                loseConnection(failure);
            } else {
                Queue(std::nullopt,
                      Record("Bringing the local copy up to date failed: " + failure.description,
                             failure.number));
            }
        }
    }
}

}  // namespace symlib::team
