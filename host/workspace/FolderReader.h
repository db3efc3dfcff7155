#pragma once
// Reading a folder's entries straight from its descriptor: the one directory
// reader of the workspace's walks and checks.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace symlib {

// What an entry is, links followed: a folder, a plain file, or anything else
// (a FIFO, a device, a socket, a link that leads nowhere).
enum class EntryKind { Folder, File, Other };

// How an entry's kind was found: Plain when the listing itself named it a
// folder or a regular file (so it was no link when listed); Followed for
// every other entry (a link followed, an entry the listing left untyped, a
// FIFO or a device).
enum class ListedAs { Plain, Followed };

// One entry of a folder.
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    ListedAs listed = ListedAs::Plain;
};

// Calls each with the name and kind of every entry of the folder open as fd
// but "." and "..", in the order the system gives them; the name is valid
// for the call only. A link is followed (relative to fd) to tell what it
// leads to. The descriptor's read position moves to the end. A read that
// fails ends the listing with what was read.
void ReadFolderEntries(int fd, const std::function<void(std::string_view, EntryKind)>& each);

// The same, each also told how the kind was found; a Plain folder was no
// link when listed.
void ReadFolderEntries(int fd,
                       const std::function<void(std::string_view, EntryKind, ListedAs)>& each);

// The entries of the folder at path, names in byte order; none when it
// cannot be opened as a folder.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path);

// Sorts entries by name in byte order.
void SortByName(std::vector<FolderEntry>& entries);

// The failure number of a file or folder that cannot be opened because the
// process holds every descriptor it may (the runtime's "too many files").
inline constexpr int kTooManyFilesFailure = 67;

// Whether an open failed with error (an errno) for want of descriptors, in
// the process or in the whole system.
bool OutOfDescriptors(int error);

// The words for such a failure: "too many open files (...)".
std::string OutOfDescriptorsWords();

// Makes folder and every missing folder above it with mode 0700 (readable
// by its owner alone, whatever the umask); folders already there are left
// as they are. ec tells why it failed; false then.
bool MakePrivateFolders(const std::string& folder, std::error_code& ec);

// The real path of the folder or file open as fd, links resolved; none when
// the system cannot tell.
std::optional<std::string> RealPathOf(int fd);

}  // namespace symlib
