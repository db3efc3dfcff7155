#pragma once
// Where a session's symbols come from. The panel always talks to the folder
// server; a library source decides which workspace folder that server opens
// and keeps it current: a workspace folder as it is on disk, or the local copy
// of a team library that a listener keeps up to date.
//
// The session calls Prepare (any thread), then Attach and Folder on the UI
// thread before it opens Folder() through the folder server; it calls Poll on
// the UI thread whenever the wake-up ran, and Detach before the panel goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace symlib {

// What an update of the library changed, and the workspace events the
// session fired for it (close, then open).
// Symbol paths are net: a path is in at most one of added, changed and
// removed, however many publishes the update covers.
struct LibraryUpdate {
    std::vector<int32_t> events;
    std::vector<std::string> added, changed, removed;
    int64_t revision = 0;
    // Folders below the symbol root ("\" separated) that came or went, and
    // the drawing templates whose folder document came, changed or went.
    std::vector<std::string> addedFolders, removedFolders;
    std::vector<std::string> addedTemplates, changedTemplates, removedTemplates;
    // True when the template catalogue or the symbol catalogue changed.
    bool cataloguesChanged = false;
};

// Progress of a long step: items done and items in all (0 while the step
// does not know its total yet). Return false to stop the step.
using LibraryProgress = std::function<bool(size_t done, size_t known)>;

class LibrarySource {
  public:
    virtual ~LibrarySource() = default;

    // Brings what Folder() names up to date before it is opened (a team copy
    // synced); may run on a worker thread. False when progress asked to stop.
    // Raises, with what the user can do, when there is nothing to serve.
    virtual bool Prepare(const LibraryProgress& progress) = 0;
    // On the UI thread, after Prepare: starts serving (a team source starts
    // listening for publishes). Raises like Prepare.
    virtual void Attach() = 0;
    // Stops serving; the source may be attached again.
    virtual void Detach() = 0;
    // The workspace folder the folder server opens (absolute).
    virtual std::string Folder() const = 0;
    // On the UI thread: logs what the source has to say and returns the
    // update found since the last poll, none when there is none.
    virtual std::optional<LibraryUpdate> Poll() = 0;
    // Called on any thread whenever Poll has work; must not call into the
    // source.
    virtual void SetWakeup(std::function<void()> wakeup) = 0;
    // True while the symbols come from a copy without its server behind it.
    virtual bool ReadOnly() const = 0;
    // The source in words for a title bar or a status line: the folder, or the
    // workspace and its server (never a password).
    virtual std::string Describe() const = 0;
};

}  // namespace symlib
