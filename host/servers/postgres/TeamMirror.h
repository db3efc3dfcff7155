#pragma once
// The local copy of a published workspace, laid out as a folder workspace
// (templates.xml, templates/NAME.xml, symbols.xml when one was published,
// Symbols/...), so that the folder server answers from it and the panel's
// file lookups stay on the local disk:
//
//   $XDG_CACHE_HOME/QX380SymbolLibrary/mirror/<server id>/<workspace>/
//
// A sync compares the server's hashes with the copy's manifest (.mirror) and
// the files on disk, writes only what differs (each file through a temporary
// file and a rename), and deletes what the server no longer has. The
// manifest is written last: its presence marks a complete copy. A row whose
// path could lead outside the copy (absolute, "..", NUL, a drive prefix,
// control characters) is refused and reported, never written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace symlib::team {

class PgConnection;
struct MirrorManifest;

// What a sync changed: symbol paths ("\" separated), and whether folders or
// documents changed; refused rows with the reason.
struct MirrorChanges {
    std::vector<std::string> added, changed, removed;
    bool foldersChanged = false;
    bool documentsChanged = false;
    std::vector<std::string> refused;
    int64_t revision = 0;
    // The copy's symbols afterwards (path -> SHA-256 in hex). Sessions that
    // share a copy compare it with what each of them last served, since the
    // first of them to sync takes the changes from the copy's view.
    std::map<std::string, std::string> symbols;
    bool Any() const {
        return !added.empty() || !changed.empty() || !removed.empty() || foldersChanged ||
               documentsChanged;
    }
};

// What the manifest of a complete copy says.
struct MirrorInfo {
    int64_t workspaceId = 0;
    int64_t revision = 0;
    int64_t syncedAt = 0;                        // seconds since the epoch
    std::map<std::string, std::string> symbols;  // path -> SHA-256 in hex
};

// The relative disk path ("/" separated) for a path from the database, or
// none with the reason in *reason. symbol: the path must name a *.sym file.
std::optional<std::string> SafeRelativePath(const std::string& path, bool symbol,
                                            std::string* reason);

class TeamMirror {
  public:
    explicit TeamMirror(std::string folder);

    // The copy's folder for a workspace of a server: below $XDG_CACHE_HOME
    // (or ~/.cache). Raises 76 when neither is set.
    static std::string DefaultFolder(const std::string& conninfo, const std::string& workspace);

    const std::string& Folder() const { return m_folder; }
    // The manifest of the last complete sync, none without one.
    std::optional<MirrorInfo> Info() const;

    // Brings the copy up to date with the workspace's rows, read in one
    // snapshot; other processes syncing the same copy wait for each other.
    // Raises (kTeamSource) when the server fails or the workspace is gone;
    // the copy is then not marked complete until a sync succeeds.
    // verifyFiles: also check each file on disk against the manifest (size
    // and time), as an open does; a session's own re-syncs trust it.
    MirrorChanges Sync(PgConnection& connection, int64_t workspaceId, bool verifyFiles = true);

  private:
    std::string m_folder;
    // The manifest as last read or written, reused while its file is unchanged.
    std::shared_ptr<const MirrorManifest> m_manifest;
};

}  // namespace symlib::team
