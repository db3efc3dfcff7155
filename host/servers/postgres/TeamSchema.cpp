#include "host/servers/postgres/TeamSchema.h"

#include "Failure.h"
#include "host/servers/postgres/PgConnection.h"

namespace symlib::team {
namespace {

struct Migration {
    int version;
    const char* purpose;
    const char* sql;
};

// Each migration runs once, in order, inside the upgrade's transaction. A
// published migration is never edited: a change is a new migration.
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
};

constexpr long long kMigrationLock = 0x51583338304d4947;  // held while a schema is upgraded

int CurrentVersion(PgConnection& connection) {
    PgResult table = connection.Exec("SELECT to_regclass('symlib.schema_version') IS NOT NULL", {},
                                     "Reading the schema version");
    if (table.Value(0, 0) != "t") return 0;
    PgResult version =
        connection.Exec("SELECT coalesce(max(version), 0) FROM symlib.schema_version", {},
                        "Reading the schema version");
    return static_cast<int>(version.Integer(0, 0));
}

void Apply(PgConnection& connection, int target) {
    PgTransaction transaction(connection);
    connection.Exec("SELECT pg_advisory_xact_lock($1)",
                    {PgParam::Text(std::to_string(kMigrationLock))},
                    "Waiting for another upgrade of the schema");
    const int current = CurrentVersion(connection);
    for (const Migration& migration : kMigrations) {
        if (migration.version <= current || migration.version > target) continue;
        connection.ExecScript(migration.sql, migration.purpose);
        connection.Exec("INSERT INTO symlib.schema_version (version) VALUES ($1)",
                        {PgParam::Text(std::to_string(migration.version))},
                        "Recording the schema version");
        connection.Exec("RESET ROLE", {}, migration.purpose);
    }
    transaction.Commit();
}

}  // namespace

int LatestSchemaVersion() { return kMigrations[std::size(kMigrations) - 1].version; }

int SchemaVersion(PgConnection& connection) { return CurrentVersion(connection); }

void MigrateTo(PgConnection& connection, int version) { Apply(connection, version); }

void EnsureSchema(PgConnection& connection, SchemaAccess access) {
    const int current = CurrentVersion(connection);
    const int latest = LatestSchemaVersion();
    if (current == latest) return;
    const std::string server = connection.Description();
    if (current > latest)
        Raise(FailureNumber::AutomationError, kTeamSource,
              "The team library on " + server + " has schema version " + std::to_string(current) +
                  ", newer than this symlib knows (" + std::to_string(latest) +
                  "). Update symlib to use it.");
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
    Apply(connection, latest);
}

std::string WorkspaceChannel(long long workspaceId) {
    return "symlib_workspace_" + std::to_string(workspaceId);
}

}  // namespace symlib::team
