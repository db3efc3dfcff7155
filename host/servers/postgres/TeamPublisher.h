#pragma once
// Publishing a folder workspace to a team library: the template catalogue,
// the template folder documents, the optional symbol catalogue, the folders
// below Symbols/ and every *.sym file in them go into the database in one
// transaction, and the workspace's channel is notified. Only what differs
// from the stored workspace is written; a run with nothing changed writes
// nothing and notifies no one.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace symlib::team {

struct PublishOptions {
    std::string folder;        // the workspace folder
    std::string conninfo;      // libpq connection string or postgresql:// URI
    std::string name;          // the workspace's name on the server; "" = the folder's name
    bool dryRun = false;       // report what would change, write nothing
    bool allowBroken = false;  // publish files that are not symbols as they are
};

struct PublishReport {
    std::string workspace;  // the name published under
    std::vector<std::string> added, changed,
        removed;                        // "symbol PATH", "folder PATH", "template NAME", ...
    std::vector<std::string> problems;  // files refused or left out, with the reason
    bool written = false;               // the transaction committed changes
    int64_t revision = 0;               // the workspace's revision afterwards
};

// Publishes; lines of progress and the report go to out. Raises (kTeamSource)
// when the folder is not a workspace, a symbol file is broken and allowBroken
// is not set (nothing is written then), or the server fails; the transaction
// is rolled back on any failure.
PublishReport Publish(const PublishOptions& options, std::ostream& out);

// The revision a workspace's notifications carry and the files it holds,
// hashed as the mirror does: SHA-256 of the bytes, 32 raw bytes.
std::string Sha256(const std::string& bytes);

}  // namespace symlib::team
