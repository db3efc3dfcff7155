/*
 * Manages a team library from two sides: the workspaces and publish rights on a PostgreSQL server,
 * and the copies mirrored in the user's cache folder. The server functions start with
 * EnsureSchema; those that change something then turn the workspace's name into its id through
 * FindHistoryWorkspace and check the caller's right before they touch a row. The cache functions
 * share CachedCopies, which walks the server and workspace folders below MirrorRoot and reads the
 * manifest in each copy. Pruning joins the two sides by comparing the copies of one server with
 * the names that server still lists.
 */
#include "host/servers/postgres/TeamAdmin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamHistory.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamSchema.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

// Being noreturn, it lets callers test a condition and carry on below without a return of their
// own.
[[noreturn]] void AdminFailure(const std::string& description) {
    Raise(FailureNumber::InvalidProcedureCall, kTeamSource, description);
}

// One copy in the cache.
struct CachedCopy {
    fs::path folder;
    std::string server, workspace;  // the server id, the workspace name decoded
    // Set only by the manifest's "end" line, so a manifest that was cut short leaves the copy
    // incomplete.
    bool complete = false;
    // -1 stands for no revision read; syncedAt is in seconds since the epoch, and 0 makes a copy
    // look as old as can be.
    int64_t revision = -1, syncedAt = 0;
    // The sum of the copy's regular files, with its manifest counted in.
    uintmax_t bytes = 0;
};

// A relative XDG_CACHE_HOME is passed over, as it would make the cache depend on the current
// folder. The result is empty when neither variable is usable, and CachedCopies then finds no
// copies.
std::string MirrorRoot() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/QX380SymbolLibrary/mirror";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.cache/QX380SymbolLibrary/mirror";
    return "";
}

// Undoes percent encoding so that a folder name can be compared with a workspace name: "a%2Fb"
// gives "a/b". A "%" without two hex digits after it is kept as it stands, so "50%" stays "50%".
std::string Decode(const std::string& encoded) {
    std::string name;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size() && std::isxdigit(encoded[i + 1]) &&
            std::isxdigit(encoded[i + 2])) {
            name += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own step this passes the "%" and both digits.
            i += 2;
        } else {
            name += encoded[i];
        }
    }
    return name;
}

void ReadManifestHead(CachedCopy& copy) {
    std::ifstream in(copy.folder / ".mirror");
    std::string line;
    // A missing manifest or another first line leaves the copy at its defaults, which means
    // incomplete.
    if (!std::getline(in, line) || line != "qx380-mirror 1") return;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        int64_t value = 0;
        if (line == "end") copy.complete = true;
        // Lines that are not a word followed by a number, "end" among them, are passed over here,
        // so the test for "end" has to come first.
        if (!(words >> key >> value)) continue;
        if (key == "revision") copy.revision = value;
        if (key == "synced") copy.syncedAt = value;
    }
}

// Errors go to ec rather than being raised where the calls take it, so a folder that cannot be
// opened yields no entries instead of ending the listing.
std::vector<CachedCopy> CachedCopies() {
    std::vector<CachedCopy> copies;
    const std::string root = MirrorRoot();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return copies;
    for (const auto& server : fs::directory_iterator(root, ec)) {
        // Symbolic links are skipped at both levels, so a later removal works on folders that
        // really lie below the root.
        if (!server.is_directory(ec) || server.is_symlink(ec)) continue;
        for (const auto& entry : fs::directory_iterator(server.path(), ec)) {
            // This also skips the ".lock" files, which lie beside the copies and are not folders.
            if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
            CachedCopy copy{entry.path(), server.path().filename().string(),
                            Decode(entry.path().filename().string())};
            ReadManifestHead(copy);
            for (const auto& file : fs::recursive_directory_iterator(entry.path(), ec))
                if (file.is_regular_file(ec)) copy.bytes += file.file_size(ec);
            if (!copy.complete) {
                // An incomplete copy has no sync time to rely on, so the folder's own time
                // replaces whatever the manifest gave. The file clock may count from another
                // epoch, hence the conversion to system time.
                const auto written = fs::last_write_time(entry.path(), ec);
                copy.syncedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                                    .count();
            }
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

// Removes a copy unless a session holds its lock; true when removed.
bool RemoveUnlessBusy(const CachedCopy& copy) {
    const std::string lockPath = copy.folder.string() + ".lock";
    // Without O_CREAT a copy that has no lock file does not gain one; the open then fails and the
    // removal goes ahead without a lock. O_NOFOLLOW refuses a symbolic link in the lock file's
    // place.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for that session to end.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::error_code ec;
    // The lock stays held while the folder is deleted and is released by the close that follows.
    fs::remove_all(copy.folder, ec);
    if (fd >= 0) {
        ::unlink(lockPath.c_str());
        ::close(fd);
    }
    return !ec;
}

}  // namespace

void PrintWorkspaces(PgConnection& connection, std::ostream& out) {
    EnsureSchema(connection, SchemaAccess::Reader);
    // The coalesce calls keep a workspace without any publish in the list: it shows "never", "-"
    // as author and 0 bytes instead of NULL fields.
    PgResult rows = connection.Exec(
        "SELECT w.name, w.revision, coalesce(to_char(w.published_at, 'YYYY-MM-DD HH24:MI:SS TZ'), "
        "'never'), coalesce((SELECT p.published_by FROM symlib.publishes p WHERE p.workspace_id = "
        "w.id ORDER BY p.revision DESC LIMIT 1), '-'), (SELECT count(*) FROM symlib.symbols s "
        "WHERE s.workspace_id = w.id), (SELECT coalesce(sum(size), 0) FROM symlib.symbols s WHERE "
        "s.workspace_id = w.id) FROM symlib.workspaces w ORDER BY w.name",
        {}, "Listing the workspaces");
    for (int r = 0; r < rows.Rows(); ++r)
        out << rows.Text(r, 0) << "  revision " << rows.Text(r, 1) << "  " << rows.Text(r, 2)
            << "  " << rows.Text(r, 3) << "  " << rows.Text(r, 4) << " symbols, " << rows.Text(r, 5)
            << " bytes\n";
    if (rows.Rows() == 0) out << "no workspace on " << connection.Description() << '\n';
}

void DeleteWorkspace(PgConnection& connection, const std::string& name, std::ostream& out) {
    EnsureSchema(connection, SchemaAccess::Publisher);
    // The lookup, the right check, the deletion and the notification share one transaction, so a
    // failure raised at any step rolls all of it back.
    PgTransaction transaction(connection);
    const HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    RequirePublishRight(connection, name, ws.id, "delete");
    // RETURNING gives one row for each workspace deleted, so no row means that the workspace was
    // gone by now or that the server withheld it.
    PgResult gone =
        connection.Exec("DELETE FROM symlib.workspaces WHERE id = $1 RETURNING id",
                        {PgParam::Text(std::to_string(ws.id))}, "Deleting the workspace");
    if (gone.Rows() != 1) AdminFailure("The workspace \"" + name + "\" could not be deleted");
    // PostgreSQL delivers a notification only when its transaction commits, so sessions do not
    // hear of a deletion that was rolled back.
    connection.Exec("SELECT pg_notify($1, 'deleted')", {PgParam::Text(WorkspaceChannel(ws.id))},
                    "Telling the sessions on the workspace");
    transaction.Commit();
    out << "deleted \"" << name << "\" (revision " << ws.revision << ") from "
        << connection.Description() << '\n';
}

void ChangePublishRight(PgConnection& connection, const std::string& name, const std::string& role,
                        bool grant, std::ostream& out) {
    EnsureSchema(connection, SchemaAccess::Publisher);
    const HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    // One query answers who is asking, whether they are a member of symlib_admin and whether the
    // role exists. The administrator check is judged first, so others do not learn here which
    // roles exist.
    PgResult who = connection.Exec(
        "SELECT session_user, pg_has_role('symlib_admin', 'MEMBER'), EXISTS (SELECT 1 FROM "
        "pg_roles WHERE rolname = $1)",
        {PgParam::Text(role)}, "Reading the roles");
    if (who.Value(0, 1) != "t")
        AdminFailure("You (" + who.Text(0, 0) +
                     ") may not change who publishes: only administrators of the team library "
                     "(members of symlib_admin) may.");
    if (who.Value(0, 2) != "t") AdminFailure("There is no role \"" + role + "\" on the server");
    const std::vector<PgParam> row{PgParam::Text(std::to_string(ws.id)), PgParam::Text(role)};
    // Both branches can be repeated: giving a right that is there meets ON CONFLICT DO NOTHING,
    // and taking one that is not there deletes no row. The closing message is the same either way.
    if (grant)
        connection.Exec(
            "INSERT INTO symlib.publish_rights (workspace_id, role_name) VALUES ($1, $2) "
            "ON CONFLICT DO NOTHING",
            row, "Giving the publish right");
    else
        connection.Exec(
            "DELETE FROM symlib.publish_rights WHERE workspace_id = $1 AND role_name = $2", row,
            "Taking the publish right");
    out << "members of " << role << (grant ? " may now publish \"" : " may no longer publish \"")
        << name << "\"\n";
}

void PrintCachedCopies(std::ostream& out) {
    const auto copies = CachedCopies();
    for (const auto& copy : copies) {
        out << copy.server << "  " << copy.workspace << "  ";
        if (copy.complete)
            out << "revision " << copy.revision;
        else
            out << "incomplete";
        // The sync time is printed as plain seconds since the epoch.
        out << "  synced " << copy.syncedAt << "  " << copy.bytes << " bytes  "
            << copy.folder.string() << '\n';
    }
    if (copies.empty()) out << "no local copies in " << MirrorRoot() << '\n';
}

void PruneCachedCopies(int64_t olderThanDays, PgConnection* server, const std::string& conninfo,
                       std::ostream& out) {
    std::set<std::string> present;
    std::string serverId;
    // Without a server the set stays empty and only the age decides, so an unreachable server must
    // not be passed as one with no workspaces.
    if (server) {
        serverId = ServerId(conninfo);
        PgResult names =
            server->Exec("SELECT name FROM symlib.workspaces", {}, "Listing the workspaces");
        for (int r = 0; r < names.Rows(); ++r) present.insert(names.Text(r, 0));
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    size_t removed = 0;
    for (const auto& copy : CachedCopies()) {
        // The limit itself still counts as fresh: with 30 days, a copy synced 2592000 seconds ago
        // stays and one synced 2592001 seconds ago goes.
        const bool old = now - copy.syncedAt > olderThanDays * 86400;
        // The names come from one server only, so copies under another server id cannot be judged
        // by them. The workspace name was decoded for this comparison.
        const bool orphan = server && copy.server == serverId && !present.count(copy.workspace);
        if (!old && !orphan) continue;
        if (!RemoveUnlessBusy(copy)) {
            out << "left " << copy.folder.string() << ": a session is syncing it\n";
            continue;
        }
        // A copy that is both old and orphaned is reported as orphaned.
        out << "removed " << copy.folder.string()
            << (orphan ? " (the server no longer has it)\n" : " (not synced for a while)\n");
        ++removed;
    }
    out << removed << " local cop" << (removed == 1 ? "y" : "ies") << " removed\n";
}

}  // namespace symlib::team
