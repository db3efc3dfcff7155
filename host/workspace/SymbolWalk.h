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
};

// Walks the folder root (an absolute path) and every folder below it,
// telling visitor about each. False when the visitor stopped the walk.
bool WalkSymbolFolders(const std::string& root, SymbolFolderVisitor& visitor);

}  // namespace symlib
