/*
 * Rebuilds what a workspace held at a kept revision, and uses that to compare two revisions or to
 * publish an old one again; it also prints the log and prunes it. Present rows carry the revision
 * that wrote them, and rows in the replaced tables also carry the revision that replaced them, so
 * ContentAt can pick the rows current at any kept revision. FindHistoryWorkspace supplies the id
 * and the kept range that the other steps depend on. Rollback goes forward through PublishContent,
 * while Prune deletes old rows itself under a row lock.
 */
#include "host/servers/postgres/TeamHistory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"

namespace symlib::team {

namespace {

[[noreturn]] void HistoryFailure(const std::string& description) {
    Raise(FailureNumber::InvalidProcedureCall, kTeamSource, description);
}

// Numbers are bound as decimal text, and the server converts them to the type the statement needs.
PgParam Number(int64_t value) { return PgParam::Text(std::to_string(value)); }

// The catalogues a revision holds, from its line in the log.
void ReadCatalogues(PgConnection& connection, const HistoryWorkspace& ws, int64_t revision,
                    WorkspaceContent& content) {
    PgResult row = connection.Exec(
        "SELECT template_catalogue, symbol_catalogue FROM symlib.publishes WHERE workspace_id = "
        "$1 AND revision = $2",
        {Number(ws.id), Number(revision)}, "Reading the revision");
    // The log line is the proof that a revision is kept, so this also catches one that went
    // between the range check and this read.
    if (row.Rows() == 0)
        HistoryFailure("Revision " + std::to_string(revision) +
                       " is not kept; the kept revisions are " + std::to_string(ws.keptFrom) +
                       " to " + std::to_string(ws.revision) + " (symlib team log)");
    // NULL leaves the optional unset, which keeps "no catalogue" apart from an empty one when two
    // revisions are compared.
    if (!row.IsNull(0, 0)) content.templateCatalogue = row.Text(0, 0);
    if (!row.IsNull(0, 1)) content.symbolCatalogue = row.Text(0, 1);
}

// Rows current at revision: the present ones written by then, and the kept
// ones written by then and replaced after it.
void ReadDocumentsAt(PgConnection& connection, const HistoryWorkspace& ws, int64_t revision,
                     WorkspaceContent& content) {
    const std::vector<PgParam> at{Number(ws.id), Number(revision)};
    // A template written in revision 3 and replaced in 7 is current from 3 to 6. For revision 5
    // the kept row matches (3 <= 5 and 7 > 5); for 7 it drops out and its successor, written in 7,
    // takes over.
    PgResult templates = connection.Exec(
        "SELECT template_name, document FROM symlib.template_folders WHERE workspace_id = $1 AND "
        "revision <= $2 UNION ALL SELECT name, document FROM symlib.replaced_documents WHERE "
        "workspace_id = $1 AND kind = 'template' AND revision <= $2 AND replaced_in > $2",
        at, "Reading the templates of a revision");
    for (int r = 0; r < templates.Rows(); ++r)
        content.templateFolders[templates.Text(r, 0)] = templates.Text(r, 1);
    PgResult folders = connection.Exec(
        "SELECT path FROM symlib.folders WHERE workspace_id = $1 AND revision <= $2 UNION ALL "
        "SELECT name FROM symlib.replaced_documents WHERE workspace_id = $1 AND kind = 'folder' "
        "AND revision <= $2 AND replaced_in > $2",
        at, "Reading the folders of a revision");
    for (int r = 0; r < folders.Rows(); ++r) content.folders.insert(folders.Text(r, 0));
}

// Applies the same choice of rows to symbols. Without bytes, content, size and modified stay empty
// or zero, so such a result serves for comparing by SHA-256 but not for publishing.
void ReadSymbolsAt(PgConnection& connection, const HistoryWorkspace& ws, int64_t revision,
                   bool withBytes, WorkspaceContent& content) {
    // The casts give both forms the same five columns and types, so one decoding loop serves both.
    // Only these two fixed texts enter the statement; the values are bound.
    const std::string columns = withBytes ? "path, file_name, sha256, content, "
                                            "extract(epoch FROM modified)::float8"
                                          : "path, file_name, sha256, ''::bytea, 0::float8";
    // The result is asked for in binary, so the content arrives as raw bytes and needs no
    // unescaping.
    PgResult rows = connection.Exec(
        "SELECT " + columns +
            " FROM symlib.symbols WHERE workspace_id = $1 AND revision <= $2 UNION ALL SELECT " +
            columns +
            " FROM symlib.replaced_symbols WHERE workspace_id = $1 AND revision <= $2 AND "
            "replaced_in > $2",
        {Number(ws.id), Number(revision)}, "Reading the symbols of a revision", true);
    // In path order, the first row of each path.
    std::map<std::string, ContentSymbol> symbols;
    for (int r = 0; r < rows.Rows(); ++r) {
        ContentSymbol symbol;
        symbol.path = rows.Text(r, 0);
        symbol.file = rows.Text(r, 1);
        symbol.sha256 = rows.Text(r, 2);
        symbol.content = rows.Text(r, 3);
        symbol.size = symbol.content.size();
        // A binary float8 is eight big-endian bytes.
        const std::string_view raw = rows.Value(r, 4);
        uint64_t bits = 0;
        // The bytes are taken as unsigned, since a negative char would spread its sign over the
        // bits already gathered. The value 1.0 arrives as 3F F0 and six zero bytes and gives
        // 0x3FF0000000000000; memcpy then reinterprets these bits as a double.
        for (unsigned char c : raw) bits = (bits << 8) | c;
        std::memcpy(&symbol.modified, &bits, sizeof bits);
        // emplace leaves an entry that is already there alone, so a path that comes twice is added
        // once, as ContentSymbols::Add requires.
        symbols.emplace(symbol.path, std::move(symbol));
    }
    for (auto& [path, symbol] : symbols) content.symbols.Add(std::move(symbol));
}

// Reads a as the older state and b as the newer. Past the equality test at most one of them is
// unset, which makes it an addition or a removal; two different texts are a change.
void Compare(const std::string& what, const std::optional<std::string>& a,
             const std::optional<std::string>& b, std::ostream& out) {
    if (a == b) return;
    out << (!a ? "added " : !b ? "removed " : "changed ") << what << '\n';
}

// Walks b for additions and changes, then a for removals, so removals come last. The caller's same
// decides whether two values under one key count as equal.
template <typename Map, typename Same>
void CompareMaps(const std::string& kind, const Map& a, const Map& b, Same same,
                 std::ostream& out) {
    for (const auto& [key, value] : b) {
        auto old = a.find(key);
        if (old == a.end())
            out << "added " << kind << ' ' << key << '\n';
        else if (!same(old->second, value))
            out << "changed " << kind << ' ' << key << '\n';
    }
    for (const auto& [key, value] : a)
        if (!b.count(key)) out << "removed " << kind << ' ' << key << '\n';
}

// The symbols of b added to or changed since a, then those of a that b no
// longer has, each in path order (ContentAt gives them so).
void CompareSymbols(const ContentSymbols& a, const ContentSymbols& b, std::ostream& out) {
    for (const ContentSymbol& symbol : b) {
        const ContentSymbol* old = a.Find(symbol.path);
        if (!old)
            out << "added symbol " << symbol.path << '\n';
        else if (old->sha256 != symbol.sha256)
            out << "changed symbol " << symbol.path << '\n';
    }
    for (const ContentSymbol& symbol : a)
        if (!b.Find(symbol.path)) out << "removed symbol " << symbol.path << '\n';
}

}  // namespace

// Fails on an unknown name, so callers can use the result without a check. The values are filled
// in by position, so the order of the columns matters.
HistoryWorkspace FindHistoryWorkspace(PgConnection& connection, const std::string& name) {
    PgResult row =
        connection.Exec("SELECT id, revision, kept_from FROM symlib.workspaces WHERE name = $1",
                        {PgParam::Text(name)}, "Reading the workspace");
    if (row.Rows() == 0)
        HistoryFailure("There is no workspace \"" + name + "\" on " + connection.Description());
    return {row.Integer(0, 0), row.Integer(0, 1), row.Integer(0, 2)};
}

// Puts one revision together from three readers that each fill their own part of content.
WorkspaceContent ContentAt(PgConnection& connection, const HistoryWorkspace& workspace,
                           int64_t revision, bool withBytes) {
    // Below keptFrom the replaced rows may have been pruned, and a rebuilt revision would lack
    // them. The test against 1 refuses revision 0 even where keptFrom is 0, and the message raises
    // its lower bound to match.
    if (revision < workspace.keptFrom || revision > workspace.revision || revision < 1)
        HistoryFailure("Revision " + std::to_string(revision) +
                       " is not kept; the kept revisions are " +
                       std::to_string(std::max<int64_t>(workspace.keptFrom, 1)) + " to " +
                       std::to_string(workspace.revision) + " (symlib team log)");
    WorkspaceContent content;
    ReadCatalogues(connection, workspace, revision, content);
    ReadDocumentsAt(connection, workspace, revision, content);
    ReadSymbolsAt(connection, workspace, revision, withBytes, content);
    return content;
}

void PrintLog(PgConnection& connection, const std::string& name, std::ostream& out) {
    const HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    PgResult rows = connection.Exec(
        "SELECT revision, to_char(published_at, 'YYYY-MM-DD HH24:MI:SS TZ'), published_by, added, "
        "changed, removed, symbols, bytes, rollback_of, forced FROM symlib.publishes WHERE "
        "workspace_id = $1 ORDER BY revision DESC",
        {Number(ws.id)}, "Reading the log");
    for (int r = 0; r < rows.Rows(); ++r) {
        out << "revision " << rows.Text(r, 0) << "  " << rows.Text(r, 1) << "  " << rows.Text(r, 2)
            << "  " << rows.Text(r, 3) << " added, " << rows.Text(r, 4) << " changed, "
            << rows.Text(r, 5) << " removed; " << rows.Text(r, 6) << " symbols, " << rows.Text(r, 7)
            << " bytes";
        // rollback_of is NULL for a revision that was not a rollback.
        if (!rows.IsNull(r, 8)) out << "; rollback to revision " << rows.Text(r, 8);
        // Results in text form give a boolean as "t" or "f".
        if (rows.Value(r, 9) == "t") out << "; forced";
        out << '\n';
    }
}

// The direction matters: a is the starting point, so swapping a and b turns every "added" into
// "removed" and the other way round.
void PrintDiff(PgConnection& connection, const std::string& name, int64_t a, int64_t b,
               std::ostream& out) {
    const HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    // Both revisions are read without bytes, since symbols are compared by their SHA-256 and the
    // contents would be fetched for nothing.
    const WorkspaceContent from = ContentAt(connection, ws, a, false);
    const WorkspaceContent to = ContentAt(connection, ws, b, false);
    Compare("template catalogue", from.templateCatalogue, to.templateCatalogue, out);
    Compare("symbol catalogue", from.symbolCatalogue, to.symbolCatalogue, out);
    CompareMaps(
        "template", from.templateFolders, to.templateFolders,
        [](const std::string& x, const std::string& y) { return x == y; }, out);
    // CompareMaps needs keys with values, so the folder sets become maps with a dummy value. The
    // comparison below is always true, as a folder can be added or removed but not changed.
    std::map<std::string, bool> foldersA, foldersB;
    for (const auto& f : from.folders) foldersA[f] = true;
    for (const auto& f : to.folders) foldersB[f] = true;
    CompareMaps(
        "folder", foldersA, foldersB, [](bool, bool) { return true; }, out);
    CompareSymbols(from.symbols, to.symbols, out);
}

// Returns quietly when the server grants the right and raises otherwise. The id decides; name and
// what only word the message, so the caller must pass the pair that belongs together.
void RequirePublishRight(PgConnection& connection, const std::string& name, int64_t id,
                         const std::string& what) {
    PgResult right = connection.Exec("SELECT session_user, symlib.may_publish($1)", {Number(id)},
                                     "Reading the publish right");
    if (right.Value(0, 1) == "t") return;
    HistoryFailure("You (" + right.Text(0, 0) + ") may not " + what + " the workspace \"" + name +
                   "\": that needs the right to publish it (symlib team grant publish " + name +
                   " ROLE, by an administrator).");
}

PublishReport Rollback(PgConnection& connection, const std::string& name, int64_t to,
                       std::ostream& out) {
    const HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    RequirePublishRight(connection, name, ws.id, "roll back");
    // The bytes are needed here, because this content is handed on to be published.
    const WorkspaceContent content = ContentAt(connection, ws, to, true);
    PublishReport report;
    report.workspace = name;
    PublishRun run;
    // The base is the revision read at the start, before the old content was gathered, and not the
    // revision being restored.
    run.base = ws.revision;
    run.rollbackOf = to;
    PublishContent(connection, content, run, report);
    // The old state gets a new revision number: restoring 4 when the newest is 9 does not take the
    // workspace back to number 4.
    if (report.written)
        out << "rolled \"" << name << "\" back to revision " << to << " as revision "
            << report.revision << ": " << report.added.size() << " added, " << report.changed.size()
            << " changed, " << report.removed.size() << " removed\n";
    else
        out << "\"" << name << "\" already holds what revision " << to
            << " held; nothing was written\n";
    return report;
}

void Prune(PgConnection& connection, const std::string& name, int64_t keep, std::ostream& out) {
    // At least the newest revision has to stay, so 0 and negative numbers are refused before the
    // transaction begins.
    if (keep < 1) HistoryFailure("--keep needs a number of revisions of at least 1");
    PgTransaction transaction(connection);
    HistoryWorkspace ws = FindHistoryWorkspace(connection, name);
    // Checked before the lock, so a caller without the right does not hold up others by locking
    // the row.
    RequirePublishRight(connection, name, ws.id, "prune");
    connection.Exec("SELECT 1 FROM symlib.workspaces WHERE id = $1 FOR UPDATE", {Number(ws.id)},
                    "Locking the workspace");
    // Read again because a publish may have finished before the lock was granted. From here on the
    // locked row cannot be changed by others until this transaction ends, so the range worked out
    // below holds.
    ws = FindHistoryWorkspace(connection, name);
    // With revision 10 and keep 3 this gives 8, so 8, 9 and 10 stay. With keep 50 it would be -39,
    // and keptFrom wins: the limit does not move back to revisions already pruned.
    const int64_t from = std::max(ws.keptFrom, ws.revision - keep + 1);
    const std::vector<PgParam> upTo{Number(ws.id), Number(from)};
    // The limits differ on purpose. With from at 8, a row replaced in 8 was last current in 7 and
    // can go, but the log line of 8 must stay, as ReadCatalogues needs it. The last statement
    // records the new limit in the same transaction, so the recorded range and the rows change
    // together.
    const char* statements[] = {
        "DELETE FROM symlib.replaced_symbols WHERE workspace_id = $1 AND replaced_in <= $2",
        "DELETE FROM symlib.replaced_documents WHERE workspace_id = $1 AND replaced_in <= $2",
        "DELETE FROM symlib.publishes WHERE workspace_id = $1 AND revision < $2",
        "DELETE FROM symlib.removed_symbols WHERE workspace_id = $1 AND revision <= $2",
        ("UPDATE symlib.workspaces SET kept_from = $2, history_from = greatest(history_from, $2) "
         "WHERE id = $1")};
    for (const char* sql : statements) connection.Exec(sql, upTo, "Pruning the history");
    transaction.Commit();
    out << "\"" << name << "\" keeps revisions " << std::max<int64_t>(from, 1) << " to "
        << ws.revision << '\n';
}

}  // namespace symlib::team
