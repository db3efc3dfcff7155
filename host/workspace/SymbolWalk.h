#pragma once
// The walk of a symbol root folder and the folders below it, as the symbol
// catalogue and the workspace check both see them.
//
// Folders are walked depth first, each folder's entries told before its
// subfolders are walked, subfolders in byte order of their names. Each folder
// is walked once, by its identity: a link that leads back up or across to a
// folder already walked is told as met again and adds nothing. Subfolders
// whose names hold "\" are not walked: "\" separates the parts of the panel's
// paths, so such a folder could never be addressed. Each folder is opened
// relative to its parent, so depth is not limited by the system's path
// length, nor by the number of descriptors a process may hold.
//
// A folder link whose target lies outside the root is not walked (nor are
// the files below it listed) unless the bounds allow it; folders in /proc,
// /sys and /dev are never walked. A walk lists at most a bound of entries,
// so that no layout makes it unbounded. What was left out is told in the
// walk's findings, for one record each.

#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"
#include "host/workspace/FolderReader.h"

namespace symlib {

// A folder as the walk lists it.
struct WalkedFolder {
    int fd;                             // open while the visitor sees it
    const std::string& relative;        // "\" separated below the root; "" for the root
    FileSystem::FolderId id;            // its identity
    std::vector<FolderEntry>& entries;  // folders and kept files, names in byte order;
                                        // the visitor may take them
};

// What a walk tells, folder by folder, in the order of the walk.
class SymbolFolderVisitor {
  public:
    virtual ~SymbolFolderVisitor() = default;
    // Whether a plain file of that name is kept in its folder's entries
    // (every one unless overridden). Entries that are neither a folder nor a
    // plain file are never kept.
    virtual bool KeepsFile(std::string_view name) const;
    // A folder met for the first time, with its entries; false stops the walk.
    virtual bool Folder(WalkedFolder& folder) = 0;
    // A folder met again under relative (through a link); first is the path
    // it was walked under, id its identity. Nothing below it is walked again.
    virtual void Again(const std::string& relative, const FileSystem::FolderId& id,
                       const std::string& first);
    // A folder that cannot be opened or found again; nothing below it is walked.
    virtual void Unlistable(const std::string& relative);
    // A folder link under relative that is not walked: its target (a real
    // path) lies outside the root, or in /proc, /sys or /dev.
    virtual void Outside(const std::string& relative, const std::string& target);
};

// How far a walk goes.
struct WalkBounds {
    // Entries (folders and kept files) listed before the walk stops.
    static constexpr size_t kMostEntries = 1'000'000;
    // Also walk folder links whose target lies outside the root (the user's
    // choice); /proc, /sys and /dev stay unwalked even then.
    bool followOutsideLinks = false;
    size_t mostEntries = kMostEntries;

    // The bounds the user chose: followOutsideLinks from the value "Follow
    // Outside Links" of the panel's settings key (HKCU), true only for the
    // text "True" in any letter case; false when it is missing or unreadable.
    static WalkBounds OfUserSettings();
};

// What a walk left out.
struct WalkFindings {
    // Folder links not walked: the target lies outside the root (or in
    // /proc, /sys or /dev); the first, "\" separated below the root, and
    // where it leads.
    size_t outsideLinks = 0;
    std::string firstOutside;
    std::string firstOutsideTarget;
    // The walk stopped at WalkBounds::mostEntries.
    bool stoppedAtBound = false;
    size_t bound = 0;
    // Folders that could not be opened because the process had no
    // descriptor left; the first of them.
    size_t outOfDescriptors = 0;
    std::string firstOutOfDescriptors;

    bool Empty() const { return !outsideLinks && !stoppedAtBound && !outOfDescriptors; }
};

// Walks the folder root (an absolute path) and every folder below it,
// telling visitor about each, within bounds. False when the visitor stopped
// the walk; findings (when given) receive what was left out.
bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor,
                       const WalkBounds& bounds, WalkFindings* findings = nullptr);
// The same within the default bounds (no link outside the root followed).
bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor);

// The findings in words, one text for each kind of thing left out (none
// when nothing was): "The folder link "A\B" below ROOT leads outside it, to
// TARGET; it is not walked ...", "The walk of ROOT stopped after N entries
// ...", "N folder(s) below ROOT could not be opened: too many open files ...".
std::vector<std::string> DescribeFindings(const WalkFindings& findings, const std::string& root);

}  // namespace symlib
