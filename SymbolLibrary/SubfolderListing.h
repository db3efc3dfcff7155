#pragma once
// The subfolders of one open folder as the folder tree's disk walk lists
// them, with what the listing told of each being a link.

#include <string>
#include <vector>

// What a folder's listing tells of one of its subfolders being a link.
enum class LinkKind : unsigned char {
    Plain,    // a folder itself
    Link,     // a link that leads to a folder
    Unknown,  // the listing gave no type: a folder, reached by a link or not
};

// A subfolder as the disk walk lists it.
struct SubfolderEntry {
    std::string name;
    LinkKind link = LinkKind::Plain;
};

// Lists the subfolders of the folder open as fd with the rules of
// FileSystem::Folder::SubFolders: the same names in the same order ("." and
// "..", and names holding "\", left out; links to folders included), and no
// listing at all for a folder without search permission. Each keeps the
// entry's type from the listing, so that the walk looks a link up only where
// the entry is one. The permission is asked only of a folder that has
// subfolders, as one without lists none either way. Appends to entries,
// which should start empty. False (and no entries) for a folder with
// subfolders that cannot be searched; one that cannot be read lists none.
// Reads fd from its current offset on; threads may list different
// descriptors at once.
bool ListSubfolders(int fd, std::vector<SubfolderEntry>& entries);
