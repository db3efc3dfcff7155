#pragma once
// The history of a team library's workspace: every publish is logged (who,
// when, counts, the catalogues it holds) and keeps the rows and documents it
// replaced, so that each kept revision can be listed, compared, restored as
// a new revision, or let go.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/servers/postgres/TeamContent.h"
#include "host/servers/postgres/TeamPublisher.h"

namespace symlib::team {

class PgConnection;

// A workspace as the history knows it.
struct HistoryWorkspace {
    int64_t id = 0;
    int64_t revision = 0;
    int64_t keptFrom = 0;  // the oldest revision that can be read back
};

// The workspace of that name; raises (kTeamSource) when the server has none.
HistoryWorkspace FindHistoryWorkspace(PgConnection& connection, const std::string& name);

// What the workspace held at revision; raises when the revision is not kept.
// Without bytes, symbols carry their SHA-256 and no content.
WorkspaceContent ContentAt(PgConnection& connection, const HistoryWorkspace& workspace,
                           int64_t revision, bool withBytes);

// The log, newest first: revision, time, who, counts, and a rollback's source.
void PrintLog(PgConnection& connection, const std::string& name, std::ostream& out);

// What changed from revision a to revision b: symbols, folders, templates
// and catalogues added, changed and removed.
void PrintDiff(PgConnection& connection, const std::string& name, int64_t a, int64_t b,
               std::ostream& out);

// Publishes revision to's content again as a new revision, so that copies
// follow it like any publish. Needs the publish right.
PublishReport Rollback(PgConnection& connection, const std::string& name, int64_t to,
                       std::ostream& out);

// Keeps the last keep revisions readable and lets the rest go: the rows and
// documents they replaced, their log lines and the removal records up to
// then (copies older than that are then compared in full). Needs the
// publish right.
void Prune(PgConnection& connection, const std::string& name, int64_t keep, std::ostream& out);

// Raises, in words, when the session user may not publish the workspace.
void RequirePublishRight(PgConnection& connection, const std::string& name, int64_t id,
                         const std::string& what);

}  // namespace symlib::team
