#pragma once
// The local copy of a published workspace, laid out as a folder workspace
// (templates.xml, templates/NAME.xml, symbols.xml when one was published,
// Symbols/...), so that the folder server answers from it and the panel's
// file lookups stay on the local disk:
//
//   $XDG_CACHE_HOME/QX380SymbolLibrary/mirror/<server id>/<workspace>/
//
// A sync compares the server's hashes with the copy's manifest (.mirror) and
// the files on disk, and stages what differs (new files and the new manifest
// under .staging) before it changes anything the panel reads; then it
// switches: renames the staged files into place, deletes what the server no
// longer has (and anything else found in the copy) and renames the manifest
// last. Its presence marks a complete copy. A sync that fails while staging
// leaves the copy as it was; a failed first copy is removed. The manifest
// records the server's identity and the workspace's: a copy of another
// server or workspace of the same name is compared in full (file hashes). A row whose
// path could lead outside the copy (absolute, "..", NUL, a drive prefix,
// control characters) is refused and reported, never written.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Failure.h"
#include "host/servers/LibrarySource.h"

namespace symlib::team {

class PgConnection;
struct MirrorManifest;
struct SweptFolders;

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
    // The copy's folders and template folder documents afterwards (template
    // name -> SHA-256 in hex), and a hash of its two catalogues.
    std::set<std::string> folders;
    std::map<std::string, std::string> templates;
    std::string catalogues;
    // Why the copy was compared in full, file by file, with the server ("" when
    // it was not): its manifest names another server or workspace.
    std::string identityChanged;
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

// How a sync runs.
struct MirrorSyncOptions {
    // Also check each file on disk against the manifest (size and time), as
    // an open does; a session's own re-syncs trust it.
    bool verifyFiles = true;
    // The longest wait for another process that syncs the same copy.
    std::chrono::milliseconds lockWait{std::chrono::seconds(5)};
    // Told the files written of those to write; false stops the sync.
    LibraryProgress progress;
};

// Raised when another process held the copy's lock for all of lockWait.
class MirrorBusy : public Failure {
  public:
    explicit MirrorBusy(const std::string& description)
        : Failure(FailureNumber::PathFileAccessError, "symlib.team", description) {}
};

// Raised when the progress callback stopped a sync; the copy is as it was.
class MirrorStopped : public std::exception {
  public:
    const char* what() const noexcept override { return "the sync was stopped"; }
};

// The relative disk path ("/" separated) for a path from the database, or
// none with the reason in *reason. symbol: the path must name a *.sym file.
std::optional<std::string> SafeRelativePath(const std::string& path, bool symbol,
                                            std::string* reason);

// The text of a copy's manifest (.mirror) as this program writes it for the
// manifest it reads from text; none when text is not the manifest of a
// complete copy. Lets the reader be checked against the writer.
std::optional<std::string> CanonicalManifestText(const std::string& text);

class TeamMirror {
  public:
    explicit TeamMirror(std::string folder);

    // The copy's folder for a workspace of a server: below $XDG_CACHE_HOME
    // (or ~/.cache). Raises 76 when neither is set.
    static std::string DefaultFolder(const std::string& conninfo, const std::string& workspace);

    const std::string& Folder() const { return m_folder; }
    // The manifest of the last complete sync, none without one.
    std::optional<MirrorInfo> Info() const;
    // True when the folder holds a copy that is not complete: a sync broke
    // off (the process was killed) before its manifest was written.
    bool Incomplete() const;

    // Brings the copy up to date with the workspace's rows, read in one
    // snapshot; other processes syncing the same copy wait for each other, at
    // most options.lockWait (then MirrorBusy). Raises (kTeamSource) when the
    // server fails, the workspace is gone or the disk is full; the copy is
    // then as it was (a first copy is removed). MirrorStopped when the
    // progress callback asked to stop.
    MirrorChanges Sync(PgConnection& connection, int64_t workspaceId,
                       const MirrorSyncOptions& options);
    MirrorChanges Sync(PgConnection& connection, int64_t workspaceId, bool verifyFiles = true);

  private:
    std::string m_folder;
    // The manifest as last read or written, reused while its file is unchanged.
    std::shared_ptr<const MirrorManifest> m_manifest;
    // The folders the last sweep read, so that the next one with the same
    // manifest reads only the folders changed since.
    std::shared_ptr<const SweptFolders> m_swept;
};

}  // namespace symlib::team
