#include "host/servers/postgres/TeamLibrarySource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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

// The symbols a sync found against those the session served before.
std::optional<LibraryUpdate> Difference(const std::map<std::string, std::string>& served,
                                        int64_t servedRevision, const MirrorChanges& changes) {
    LibraryUpdate found;
    found.revision = changes.revision;
    for (const auto& [path, sha] : changes.symbols) {
        auto before = served.find(path);
        if (before == served.end())
            found.added.push_back(path);
        else if (before->second != sha)
            found.changed.push_back(path);
    }
    for (const auto& [path, sha] : served)
        if (!changes.symbols.count(path)) found.removed.push_back(path);
    if (changes.revision == servedRevision && found.added.empty() && found.changed.empty() &&
        found.removed.empty())
        return std::nullopt;
    return found;
}

}  // namespace

// The listener thread's own state.
struct TeamLibrarySource::Listener {
    std::unique_ptr<PgConnection> connection;
    int64_t workspaceId = 0;
    TeamMirror mirror;
    std::chrono::milliseconds wait;
    // True once the loss was logged (or the copy was served offline from the start).
    bool lost = false;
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

bool TeamLibrarySource::Prepare(const LibraryProgress& progress) {
    Detach();
    if (progress && !progress(0, 1)) return false;
    if (!m_prepareMirror) m_prepareMirror = std::make_unique<TeamMirror>(m_mirrorFolder);
    m_prepared.reset();
    m_ready = false;
    std::unique_ptr<PgConnection> connection;
    MirrorChanges changes;
    try {
        connection = std::make_unique<PgConnection>(m_options.conninfo);
        EnsureSchema(*connection, SchemaAccess::Reader);
        m_workspaceId = FindWorkspace(*connection, m_options.workspace);
        // Listening starts before the sync, so a publish in between is heard.
        ListenOn(*connection, m_workspaceId);
        changes = m_prepareMirror->Sync(*connection, m_workspaceId);
    } catch (...) {
        // Only an unreachable server falls back to the copy; a refusal (schema,
        // unknown workspace) is the caller's to see.
        if (connection && connection->Ok()) throw;
        ServeCopyOffline(CaughtFailure());
        if (progress) progress(1, 1);
        return true;
    }
    LogRefusals(changes.refused);
    m_served = std::move(changes.symbols);
    m_servedRevision = changes.revision;
    m_offline = false;
    m_prepared = std::move(connection);
    m_ready = true;
    if (progress) progress(1, 1);
    return true;
}

void TeamLibrarySource::ServeCopyOffline(const FailureRecord& failure) {
    const auto info = m_prepareMirror->Info();
    if (!info)
        Raise(failure.number, kTeamSource,
              failure.description + " There is no local copy of \"" + m_options.workspace +
                  "\" to show instead.");
    m_offline = true;
    ErrorLogService::Log(Record(failure.description + " The local copy of \"" +
                                    m_options.workspace + "\" from " + LocalTime(info->syncedAt) +
                                    " (revision " + std::to_string(info->revision) +
                                    ") is shown read-only; changes appear once the server is back.",
                                failure.number));
    m_served = info->symbols;
    m_servedRevision = info->revision;
    m_workspaceId = info->workspaceId;
    m_ready = true;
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
    StartListening(std::move(m_prepared), m_workspaceId);
    m_attached = true;
}

void TeamLibrarySource::Detach() {
    StopListening();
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

void TeamLibrarySource::Queue(std::optional<LibraryUpdate> update,
                              std::optional<ErrorLogRecord> record) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        if (update) m_updates.push_back(std::move(*update));
        if (record) m_records.push_back(std::move(*record));
        wakeup = m_wakeup;
    }
    if (wakeup) wakeup();
}

std::optional<LibraryUpdate> TeamLibrarySource::Poll() {
    std::deque<LibraryUpdate> updates;
    std::deque<ErrorLogRecord> records;
    {
        std::lock_guard lock(m_mutex);
        updates.swap(m_updates);
        records.swap(m_records);
    }
    for (const auto& record : records) ErrorLogService::Log(record);
    if (updates.empty() || !m_attached) return std::nullopt;
    // Several publishes since the last poll make one reload.
    LibraryUpdate merged;
    for (auto& update : updates) {
        merged.added.insert(merged.added.end(), update.added.begin(), update.added.end());
        merged.changed.insert(merged.changed.end(), update.changed.begin(), update.changed.end());
        merged.removed.insert(merged.removed.end(), update.removed.begin(), update.removed.end());
        merged.revision = update.revision;
    }
    return merged;
}

// ---- The listener -----------------------------------------------------------------

void TeamLibrarySource::Listen(std::unique_ptr<PgConnection> connection, int64_t workspaceId,
                               bool lost) {
    Listener listener{std::move(connection), workspaceId, TeamMirror(m_mirrorFolder),
                      m_options.retryFirst, lost};
    while (!StopAsked()) {
        if (!listener.connection && !Reconnect(listener)) {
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
        listener.connection = std::make_unique<PgConnection>(m_options.conninfo);
        EnsureSchema(*listener.connection, SchemaAccess::Reader);
        if (listener.workspaceId == 0)
            listener.workspaceId = FindWorkspace(*listener.connection, m_options.workspace);
        ListenOn(*listener.connection, listener.workspaceId);
        Resync(listener);
    } catch (...) {
        LoseConnection(listener, CaughtFailure());
        return false;
    }
    m_offline = false;
    listener.wait = m_options.retryFirst;
    if (listener.lost) {
        listener.lost = false;
        Queue(std::nullopt, Record("The team library server (" + m_description + ") is back; \"" +
                                       m_options.workspace + "\" is up to date again.",
                                   0));
    }
    return true;
}

void TeamLibrarySource::LoseConnection(Listener& listener, const FailureRecord& failure) {
    listener.connection.reset();
    m_offline = true;
    if (listener.lost) return;
    listener.lost = true;
    Queue(std::nullopt, Record("The connection to the team library server (" + m_description +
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

void TeamLibrarySource::ResyncAfterPublish(Listener& listener) {
    try {
        Resync(listener);
    } catch (...) {
        const FailureRecord failure = CaughtFailure();
        if (!listener.connection->Ok())
            LoseConnection(listener, failure);
        else
            Queue(std::nullopt,
                  Record("Bringing the local copy up to date failed: " + failure.description,
                         failure.number));
    }
}

void TeamLibrarySource::Resync(Listener& listener) {
    MirrorChanges changes = listener.mirror.Sync(*listener.connection, listener.workspaceId, false);
    // Against what this session served, not what the copy held: another
    // session sharing the copy may have brought it up to date already.
    std::optional<LibraryUpdate> update = Difference(m_served, m_servedRevision, changes);
    m_served = std::move(changes.symbols);
    m_servedRevision = changes.revision;
    for (size_t i = 0; i < changes.refused.size() && i < kRefusalsLogged; ++i)
        Queue(std::nullopt, Record("A row of the team library was refused: " + changes.refused[i],
                                   FailureNumber::PathFileAccessError));
    Queue(std::move(update), std::nullopt);
}

}  // namespace symlib::team
