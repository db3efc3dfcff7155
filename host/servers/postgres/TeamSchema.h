#pragma once
// The team library's tables, in the database schema "symlib", made and
// upgraded by numbered migrations kept here. symlib.schema_version holds the
// numbers applied. A publisher upgrades an older schema when it connects; a
// reader refuses it with a message saying what to do.
//
// Roles: symlib_reader may read every table (SELECT only); symlib_publisher
// owns the tables (and is a member of symlib_reader). Both are group roles
// without login or password: an administrator grants them to login roles.

#include <string>

namespace symlib::team {

class PgConnection;

// The number of the newest migration this program knows.
int LatestSchemaVersion();

// The schema version of the database, 0 when it holds no team library.
int SchemaVersion(PgConnection& connection);

enum class SchemaAccess { Reader, Publisher };

// Makes sure the database holds the schema this program needs. A reader
// raises when the schema is missing, older or newer; a publisher applies the
// missing migrations in one transaction (concurrent publishers wait for each
// other) and raises only for a newer schema.
void EnsureSchema(PgConnection& connection, SchemaAccess access);
// The same with the database's schema version already read (SchemaVersion),
// so that a caller that looks at the version itself asks for it once.
void EnsureSchema(PgConnection& connection, SchemaAccess access, int current);

// Applies the migrations up to version (for upgrades and their tests).
void MigrateTo(PgConnection& connection, int version);

// The name of a workspace's notification channel: fixed text and the
// workspace's number, so that no workspace name ever reaches a statement.
std::string WorkspaceChannel(long long workspaceId);

}  // namespace symlib::team
