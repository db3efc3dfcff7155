#pragma once
// Seeing and managing a team library's workspaces, their publish rights,
// and the local copies in the user's cache.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace symlib::team {

class PgConnection;

// Every workspace: name, revision, time and author of the last publish,
// symbols and bytes.
void PrintWorkspaces(PgConnection& connection, std::ostream& out);

// Deletes a workspace with its history (needs the publish right); open
// sessions on it hear it on the workspace's channel and find it gone.
void DeleteWorkspace(PgConnection& connection, const std::string& name, std::ostream& out);

// Gives or takes the right to publish a workspace to the members of a role.
// Only administrators (symlib_admin) may; the role must exist.
void ChangePublishRight(PgConnection& connection, const std::string& name, const std::string& role,
                        bool grant, std::ostream& out);

// The copies in $XDG_CACHE_HOME/QX380SymbolLibrary/mirror (~/.cache without
// it): server id, workspace, revision, last sync, size, complete or not.
void PrintCachedCopies(std::ostream& out);

// Removes the copies not synced for olderThanDays days (incomplete ones by
// their folder's time) and, with a server, that server's copies of
// workspaces it no longer has. A copy another session is syncing (its lock
// is held) is left alone.
void PruneCachedCopies(int64_t olderThanDays, PgConnection* server, const std::string& conninfo,
                       std::ostream& out);

}  // namespace symlib::team
