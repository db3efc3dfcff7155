#pragma once
// Publishing a folder workspace to a team library: the template catalogue,
// the template folder documents, the optional symbol catalogue, the folders
// below Symbols/ and every *.sym file in them go into the database in one
// transaction, and the workspace's channel is notified. Only what differs
// from the stored workspace is written; a run with nothing changed writes
// nothing and notifies no one.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/servers/postgres/PathIndex.h"
#include "host/servers/postgres/TeamContent.h"

namespace symlib::team {

// What a publish read of its folder, for the check that runs before it.
struct PublishRead {
    // The symbol files read now (below the symbol root, "\" separated):
    // every one unless the stamps of the last publish from the folder vouch
    // for it.
    const std::vector<std::string>& readNow;
    // How many files taken by their stamps had findings when they were read.
    size_t earlierFindings = 0;
    // The SHA-256 (32 raw bytes) of what the check's rules over the whole
    // workspace read, as the walk met it: the documents, the folders, the
    // symbol files' names (not their bytes), the links and the folders that
    // cannot be listed.
    std::string layoutDigest;
    // Where the check may keep what those rules found, beside the folder's
    // publish record ("": nowhere).
    std::string rulesRecord;
};

struct PublishOptions {
    std::string folder;        // the workspace folder
    std::string conninfo;      // libpq connection string or postgresql:// URI
    std::string name;          // the workspace's name on the server; "" = the folder's name
    bool dryRun = false;       // report what would change, write nothing
    bool allowBroken = false;  // publish files that are not symbols as they are
    // The revision the folder is based on; none: the revision of the last
    // publish from this folder (kept in the user's state folder), else the
    // revision of the copy the folder is, else where the history begins.
    std::optional<int64_t> base;
    bool force = false;  // publish even when the workspace has moved on since the base
    // The caller's process ends right after the publish: what it read of the
    // folder is left for the system to take back with the process, not
    // freed piece by piece.
    bool endsProcess = false;
    // Called once the folder is read, before anything is refused or
    // written, with what was read (below); it tells what it finds and
    // returns the files of readNow it found something in. None: no check.
    std::function<std::set<std::string>(const PublishRead& read)> check{};
};

struct PublishReport {
    std::string workspace;  // the name published under
    std::vector<std::string> added, changed,
        removed;                        // "symbol PATH", "folder PATH", "template NAME", ...
    std::vector<std::string> problems;  // files refused or left out, with the reason
    bool written = false;               // the transaction committed changes
    int64_t revision = 0;               // the workspace's revision afterwards
    int64_t workspaceId = 0;            // 0 for a new workspace in a dry run
};

// Publishes; lines of progress and the report go to out. Raises (kTeamSource)
// when the folder is not a workspace, a symbol file is broken and allowBroken
// is not set, a link leads out of the folder, the session user may not
// publish the workspace, the workspace has moved on since the folder's base
// (naming who published what since) and force is not set, or the server
// fails; nothing is written then.
PublishReport Publish(const PublishOptions& options, std::ostream& out);

class PgConnection;

// The stored symbols of a workspace: each path and its SHA-256 (32 raw
// bytes), as views that stay valid for the publish, and an index by path.
struct StoredHashes {
    std::vector<std::pair<std::string_view, std::string_view>> rows;

    // Indexes the rows; after the last row is in, before Find.
    void Index();
    // The SHA-256 stored for path; nullptr when none is.
    const std::string_view* Find(std::string_view path) const;

  private:
    PathIndex m_index;
};

// How a content goes in: the base it was made from (none: the start of the
// recorded history), whether a newer workspace is overwritten, the revision
// a rollback restores, and whether anything is written at all.
struct PublishRun {
    std::optional<int64_t> base;
    bool force = false;
    std::optional<int64_t> rollbackOf;
    bool write = true;
    // Fills the stored symbols (path -> SHA-256, views that stay valid for
    // the run) as known without asking the server and returns true, when
    // they are known to be those of the workspace (by its number) at that
    // revision; false: they are read from the server.
    std::function<bool(int64_t workspaceId, int64_t revision, StoredHashes& stored)> knownStored{};
};

// Writes content as the workspace's next revision in one transaction, with
// the rights and base checks and the history of what it replaces; fills
// report (its workspace names the workspace). Raises as Publish does.
void PublishContent(PgConnection& connection, const WorkspaceContent& content,
                    const PublishRun& run, PublishReport& report);

// The revision a workspace's notifications carry and the files it holds,
// hashed as the mirror does: SHA-256 of the bytes, 32 raw bytes.
std::string Sha256(const std::string& bytes);

}  // namespace symlib::team
