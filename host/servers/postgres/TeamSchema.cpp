/*
 * Brings a database's symlib schema to the version this program needs, or refuses with a message
 * that says what to do. EnsureSchema compares the stored version with the last entry of
 * kMigrations and either returns, raises or hands over to Apply, which runs the missing scripts in
 * one transaction under an advisory lock. The stored version is the highest number in
 * symlib.schema_version, which Apply extends by one row for each script it runs. MigrateTo goes
 * straight to Apply and makes none of the checks that EnsureSchema makes.
 */
#include "host/servers/postgres/TeamSchema.h"

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"

namespace symlib::team {
namespace {

// One step of the schema's growth. Entries stand in ascending version order, because Apply runs
// them in array order and LatestSchemaVersion reads the last one. Since migration 5 row level
// security is forced on the symbol and workspace tables, so it binds their owner too, and the
// write policies name only symlib_publisher: an UPDATE run as symlib_owner there matches no rows,
// without an error, unless the migration provides for it.
struct Migration {
    // Must be above every earlier number: databases store the highest version applied, so an entry
    // slipped in below it would be skipped on those already past it.
    int version;
    // Passed along with the script and the role reset as the description of what the connection is
    // doing.
    const char* purpose;
    // Several statements in one string, run without parameters. Roles belong to the whole server
    // and not to one database, so a script creates them only if they are missing. Columns added to
    // filled tables are set from the workspace's revision: the symbols of a workspace at revision
    // 12 get 12, where the default 0 would date them before everything.
    const char* sql;
};

// Each migration runs once, in order, inside the upgrade's transaction. A
// published migration is never edited: a change is a new migration. From
// migration 5 on the tables belong to symlib_owner: a later migration runs
// as that role (SET LOCAL ROLE symlib_owner), which only administrators
// (symlib_admin) and superusers may take.
const Migration kMigrations[] = {
    {1, "Creating the team library's roles and tables", R"SQL(
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'symlib_reader') THEN
    CREATE ROLE symlib_reader NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'symlib_publisher') THEN
    CREATE ROLE symlib_publisher NOLOGIN IN ROLE symlib_reader;
  END IF;
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO symlib_reader', current_database());
END
$$;
CREATE SCHEMA IF NOT EXISTS symlib AUTHORIZATION symlib_publisher;
GRANT USAGE ON SCHEMA symlib TO symlib_reader;
SET LOCAL ROLE symlib_publisher;
ALTER DEFAULT PRIVILEGES FOR ROLE symlib_publisher IN SCHEMA symlib
  GRANT SELECT ON TABLES TO symlib_reader;
CREATE TABLE symlib.schema_version (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE symlib.workspaces (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name text NOT NULL UNIQUE,
  template_catalogue text,
  symbol_catalogue text,
  revision bigint NOT NULL DEFAULT 0,
  published_at timestamptz
);
CREATE TABLE symlib.template_folders (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  template_name text NOT NULL,
  document text NOT NULL,
  PRIMARY KEY (workspace_id, template_name)
);
CREATE TABLE symlib.symbols (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  path text NOT NULL,
  file_name text NOT NULL,
  content bytea NOT NULL,
  sha256 bytea NOT NULL,
  size bigint NOT NULL,
  modified timestamptz NOT NULL,
  PRIMARY KEY (workspace_id, path)
);
GRANT SELECT ON ALL TABLES IN SCHEMA symlib TO symlib_reader;
)SQL"},
    {2, "Adding the folders of the symbol tree", R"SQL(
SET LOCAL ROLE symlib_publisher;
CREATE TABLE symlib.folders (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  path text NOT NULL,
  PRIMARY KEY (workspace_id, path)
);
)SQL"},
    {3, "Recording the revision that last changed each symbol", R"SQL(
SET LOCAL ROLE symlib_publisher;
ALTER TABLE symlib.workspaces ADD COLUMN history_from bigint NOT NULL DEFAULT 0;
UPDATE symlib.workspaces SET history_from = revision;
ALTER TABLE symlib.symbols ADD COLUMN revision bigint NOT NULL DEFAULT 0;
UPDATE symlib.symbols s SET revision = w.revision FROM symlib.workspaces w WHERE w.id = s.workspace_id;
CREATE INDEX symbols_by_revision ON symlib.symbols (workspace_id, revision);
CREATE TABLE symlib.removed_symbols (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  path text NOT NULL,
  revision bigint NOT NULL,
  PRIMARY KEY (workspace_id, path)
);
CREATE INDEX removed_symbols_by_revision ON symlib.removed_symbols (workspace_id, revision);
)SQL"},
    // The server's own random id (with the cluster's system identifier and the
    // database's number it tells a re-created or restored server from the one
    // a copy was made from), and each workspace's, made when it is first
    // published (a column default, so every insert gets one).
    {4, "Giving the server and each workspace an identity", R"SQL(
SET LOCAL ROLE symlib_publisher;
CREATE TABLE symlib.server_identity (
  one boolean PRIMARY KEY DEFAULT true CHECK (one),
  id uuid NOT NULL DEFAULT gen_random_uuid(),
  created_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO symlib.server_identity DEFAULT VALUES;
ALTER TABLE symlib.workspaces ADD COLUMN uid uuid NOT NULL DEFAULT gen_random_uuid();
)SQL"},
    {5, "Keeping the history of publishes and the publish rights of each workspace", R"SQL(
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'symlib_owner') THEN
    CREATE ROLE symlib_owner NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'symlib_admin') THEN
    CREATE ROLE symlib_admin NOLOGIN IN ROLE symlib_publisher, symlib_owner;
  END IF;
  EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
END
$$;
SET LOCAL ROLE symlib_publisher;
ALTER TABLE symlib.workspaces ADD COLUMN recorded_from bigint NOT NULL DEFAULT 0,
  ADD COLUMN kept_from bigint NOT NULL DEFAULT 0;
UPDATE symlib.workspaces SET recorded_from = revision, kept_from = revision;
ALTER TABLE symlib.template_folders ADD COLUMN revision bigint NOT NULL DEFAULT 0;
UPDATE symlib.template_folders t SET revision = w.revision FROM symlib.workspaces w WHERE w.id = t.workspace_id;
ALTER TABLE symlib.folders ADD COLUMN revision bigint NOT NULL DEFAULT 0;
UPDATE symlib.folders f SET revision = w.revision FROM symlib.workspaces w WHERE w.id = f.workspace_id;
CREATE TABLE symlib.publishes (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  revision bigint NOT NULL,
  published_by text NOT NULL DEFAULT session_user,
  published_at timestamptz NOT NULL DEFAULT now(),
  added integer NOT NULL DEFAULT 0,
  changed integer NOT NULL DEFAULT 0,
  removed integer NOT NULL DEFAULT 0,
  symbols bigint NOT NULL DEFAULT 0,
  bytes bigint NOT NULL DEFAULT 0,
  based_on bigint,
  forced boolean NOT NULL DEFAULT false,
  rollback_of bigint,
  template_catalogue text,
  symbol_catalogue text,
  PRIMARY KEY (workspace_id, revision)
);
INSERT INTO symlib.publishes (workspace_id, revision, published_by, published_at, symbols, bytes,
    template_catalogue, symbol_catalogue)
  SELECT w.id, w.revision, 'before the history was kept', coalesce(w.published_at, now()),
         (SELECT count(*) FROM symlib.symbols s WHERE s.workspace_id = w.id),
         (SELECT coalesce(sum(size), 0) FROM symlib.symbols s WHERE s.workspace_id = w.id),
         w.template_catalogue, w.symbol_catalogue
    FROM symlib.workspaces w;
CREATE TABLE symlib.replaced_symbols (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  path text NOT NULL,
  file_name text NOT NULL,
  content bytea NOT NULL,
  sha256 bytea NOT NULL,
  size bigint NOT NULL,
  modified timestamptz NOT NULL,
  revision bigint NOT NULL,
  replaced_in bigint NOT NULL,
  PRIMARY KEY (workspace_id, path, replaced_in)
);
CREATE INDEX replaced_symbols_by_revision ON symlib.replaced_symbols (workspace_id, replaced_in);
CREATE TABLE symlib.replaced_documents (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('template', 'folder')),
  name text NOT NULL,
  document text,
  revision bigint NOT NULL,
  replaced_in bigint NOT NULL,
  PRIMARY KEY (workspace_id, kind, name, replaced_in)
);
CREATE TABLE symlib.publish_rights (
  workspace_id bigint NOT NULL REFERENCES symlib.workspaces ON DELETE CASCADE,
  role_name text NOT NULL,
  PRIMARY KEY (workspace_id, role_name)
);
INSERT INTO symlib.publish_rights SELECT id, 'symlib_publisher' FROM symlib.workspaces;
CREATE FUNCTION symlib.may_publish(ws bigint) RETURNS boolean
  LANGUAGE sql STABLE SET search_path = pg_catalog AS $f$
  SELECT pg_has_role('symlib_admin', 'MEMBER') OR EXISTS (
    SELECT 1 FROM symlib.publish_rights r JOIN pg_roles ro ON ro.rolname = r.role_name
     WHERE r.workspace_id = ws AND pg_has_role(ro.oid, 'MEMBER'))
$f$;
GRANT USAGE, CREATE ON SCHEMA symlib TO symlib_owner;
RESET ROLE;
DO $$
DECLARE t record;
BEGIN
  FOR t IN SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
            WHERE n.nspname = 'symlib' AND c.relkind IN ('r', 'p') LOOP
    EXECUTE format('ALTER TABLE symlib.%I OWNER TO symlib_owner', t.relname);
  END LOOP;
  IF has_database_privilege(current_database(), 'CREATE') THEN
    ALTER SCHEMA symlib OWNER TO symlib_owner;
  END IF;
END
$$;
ALTER FUNCTION symlib.may_publish(bigint) OWNER TO symlib_owner;
ALTER DEFAULT PRIVILEGES FOR ROLE symlib_owner IN SCHEMA symlib
  GRANT SELECT ON TABLES TO symlib_reader;
GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA symlib TO symlib_publisher;
REVOKE INSERT, UPDATE, DELETE ON symlib.publish_rights, symlib.schema_version FROM symlib_publisher;
DO $$
DECLARE t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['symbols', 'template_folders', 'folders', 'removed_symbols',
                           'replaced_symbols', 'replaced_documents'] LOOP
    EXECUTE format('ALTER TABLE symlib.%I ENABLE ROW LEVEL SECURITY, FORCE ROW LEVEL SECURITY', t);
    EXECUTE format('CREATE POLICY everyone_reads ON symlib.%I FOR SELECT USING (true)', t);
    EXECUTE format('CREATE POLICY rightful_writes ON symlib.%I FOR ALL TO symlib_publisher '
                   'USING (symlib.may_publish(workspace_id)) '
                   'WITH CHECK (symlib.may_publish(workspace_id))', t);
  END LOOP;
END
$$;
ALTER TABLE symlib.publishes ENABLE ROW LEVEL SECURITY, FORCE ROW LEVEL SECURITY;
CREATE POLICY everyone_reads ON symlib.publishes FOR SELECT USING (true);
CREATE POLICY rightful_records ON symlib.publishes FOR INSERT TO symlib_publisher
  WITH CHECK (symlib.may_publish(workspace_id) AND published_by = session_user);
CREATE POLICY rightful_prunes ON symlib.publishes FOR DELETE TO symlib_publisher
  USING (symlib.may_publish(workspace_id));
ALTER TABLE symlib.workspaces ENABLE ROW LEVEL SECURITY, FORCE ROW LEVEL SECURITY;
CREATE POLICY everyone_reads ON symlib.workspaces FOR SELECT USING (true);
CREATE POLICY rightful_updates ON symlib.workspaces FOR UPDATE TO symlib_publisher
  USING (symlib.may_publish(id)) WITH CHECK (symlib.may_publish(id));
CREATE POLICY admins_create ON symlib.workspaces FOR INSERT TO symlib_publisher
  WITH CHECK (pg_has_role('symlib_admin', 'MEMBER'));
CREATE POLICY rightful_deletes ON symlib.workspaces FOR DELETE TO symlib_publisher
  USING (symlib.may_publish(id));
)SQL"},
};

// Every program that upgrades the schema must use the same key, or two of them could run the same
// migration at once. The value fits the signed 64-bit argument of pg_advisory_xact_lock.
constexpr long long kMigrationLock = 0x51583338304d4947;  // held while a schema is upgraded

// Gives 0 both for a database without the version table and for one whose table is empty, so
// callers see a fresh database as one that lacks every migration.
int CurrentVersion(PgConnection& connection) {
    // to_regclass yields NULL for a name that does not exist, where selecting from the missing
    // table would be an error and, inside Apply's transaction, would abort it.
    PgResult table = connection.Exec("SELECT to_regclass('symlib.schema_version') IS NOT NULL", {},
                                     "Reading the schema version");
    // A boolean arrives in PostgreSQL's text form, "t" or "f".
    if (table.Value(0, 0) != "t") return 0;
    PgResult version =
        connection.Exec("SELECT coalesce(max(version), 0) FROM symlib.schema_version", {},
                        "Reading the schema version");
    return static_cast<int>(version.Integer(0, 0));
}

// Runs the migrations above the stored version up to and including target, all or none: the
// scripts and their version rows take effect together at the commit. A target at or below the
// stored version changes nothing, as there are no steps back.
void Apply(PgConnection& connection, int target) {
    PgTransaction transaction(connection);
    // Held until the transaction ends, so there is no unlock to call. A second upgrader waits here
    // until the first has committed or given up.
    connection.Exec("SELECT pg_advisory_xact_lock($1)",
                    {PgParam::Text(std::to_string(kMigrationLock))},
                    "Waiting for another upgrade of the schema");
    // Read only after the lock is held. A version read earlier could be out of date: if another
    // program went from 2 to 5 meanwhile, this one must see 5 and run nothing, not create the same
    // tables again.
    const int current = CurrentVersion(connection);
    for (const Migration& migration : kMigrations) {
        // With 2 stored and target 5, migrations 3, 4 and 5 run; with 0 stored and target 3,
        // migrations 1, 2 and 3.
        if (migration.version <= current || migration.version > target) continue;
        connection.ExecScript(migration.sql, migration.purpose);
        // Runs under whatever role the script left in force: symlib_publisher, the table's owner
        // at that time, after migrations 1 to 4, and the session's own role after 5, which resets
        // it itself. Migration 5 also takes the right to insert here away from symlib_publisher.
        connection.Exec("INSERT INTO symlib.schema_version (version) VALUES ($1)",
                        {PgParam::Text(std::to_string(migration.version))},
                        "Recording the schema version");
        // SET LOCAL ROLE lasts until the transaction ends, not until the script does. Without this
        // reset the next migration would start as the previous one's role, and migration 5 has to
        // create roles before it takes one.
        connection.Exec("RESET ROLE", {}, migration.purpose);
    }
    transaction.Commit();
}

}  // namespace

// Follows the table by itself: appending a migration raises the version that EnsureSchema demands,
// with no second number to keep in step.
int LatestSchemaVersion() { return kMigrations[std::size(kMigrations) - 1].version; }

int SchemaVersion(PgConnection& connection) { return CurrentVersion(connection); }

// Stops at the given version, so 3 on an empty database leaves out the identities and the publish
// history of migrations 4 and 5. A version above the latest runs everything there is.
void MigrateTo(PgConnection& connection, int version) { Apply(connection, version); }

void EnsureSchema(PgConnection& connection, SchemaAccess access) {
    EnsureSchema(connection, access, CurrentVersion(connection));
}

// For a caller that already knows the stored version, which saves the queries. A value that has
// become too low does no harm when upgrading, since Apply reads it again under the lock.
void EnsureSchema(PgConnection& connection, SchemaAccess access, int current) {
    const int latest = LatestSchemaVersion();
    // An up-to-date database leaves here, before any text for a message is put together.
    if (current == latest) return;
    const std::string server = connection.Description();
    // Tested before the access, so a publisher is refused as well: this program has no script for
    // a version it does not know, and must not write to tables whose rules it cannot tell.
    if (current > latest)
        Raise(FailureNumber::AutomationError, kTeamSource,
              "The team library on " + server + " has schema version " + std::to_string(current) +
                  ", newer than this symlib knows (" + std::to_string(latest) +
                  "). Update symlib to use it.");
    // A reader never changes the schema. Version 0 gets its own message, because there is nothing
    // to upgrade yet and the remedy is a first publish.
    if (access == SchemaAccess::Reader) {
        if (current == 0)
            Raise(FailureNumber::AutomationError, kTeamSource,
                  "The database " + server +
                      " holds no team library. Start it with scripts/team-server or publish a "
                      "workspace to it with symlib publish.");
        Raise(FailureNumber::AutomationError, kTeamSource,
              "The team library on " + server + " has schema version " + std::to_string(current) +
                  ", older than this symlib needs (" + std::to_string(latest) +
                  "). A publisher upgrades it: run symlib publish (or symlib team-schema) against "
                  "it once.");
    }
    // Reached only when the stored version is older and the access is not Reader.
    Apply(connection, latest);
}

// Built from the number and not the workspace's name, so it needs no quoting as a channel name and
// stays well below PostgreSQL's limit of 63 bytes: workspace 7 gives symlib_workspace_7. Sender
// and listener have to agree on this exact text.
std::string WorkspaceChannel(long long workspaceId) {
    return "symlib_workspace_" + std::to_string(workspaceId);
}

}  // namespace symlib::team
