#pragma once
// The file-system services the panel uses, with the Windows path rules it was
// written for: "\" and "/" both separate path parts when a path meets the disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FileSystem {

inline constexpr int32_t AttributeDirectory = 16;
inline constexpr int32_t AttributeNormal = 0;
inline constexpr int32_t AttributeReadOnly = 1;

// The path as the disk takes it: every "\" becomes "/".
std::string ToDiskPath(std::string_view path);

// The order in which listings return names: byte by byte after folding the
// ASCII letters to upper case (other bytes by their unsigned value); names
// that are equal so are ordered by their unfolded bytes. Negative when a
// comes first, 0 only for identical names, positive when b comes first. So
// "Gear.sym" < "pump.SYM" < "Vacuum.sym", "A_" after "AB", "A" before "a".
int CompareNames(std::string_view a, std::string_view b);
// CompareNames as a strict weak order, for sorting and ordered containers.
struct FileNameLess {
    bool operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }
};

// Whether a name on disk can be addressed by a panel path: "\" separates
// the parts of such paths, so a file or folder whose own name holds one
// cannot be reached and is left out of every listing.
bool IsAddressableName(std::string_view name);

// Whether a relative panel path stays inside the folder it is relative to,
// read lexically ("\" and "/" separate, "." stays, ".." climbs one level):
// false for a path that starts with a separator or climbs above its start
// at any point ("A\..\..\B"). The empty path stays inside.
bool StaysInside(std::string_view relative);

// Matches text against a wildcard pattern ("*" any run, "?" one character).
// Case-sensitive unless ignoreCase is set (then ASCII letters fold).
bool WildcardMatch(std::string_view text, std::string_view pattern, bool ignoreCase = false);

// The attributes of a path (16 for a directory, 1 for read-only); raises 53
// (file not found) when the path does not exist or cannot be queried.
int32_t GetAttributes(std::string_view path);

// A folder's identity on disk (device and inode), to notice a folder that a
// walk reaches a second time through a link. Empty when it cannot be read.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
    size_t operator()(const FolderId& id) const noexcept {
        return static_cast<size_t>(id.device * 0x9E3779B97F4A7C15ull ^ id.inode);
    }
};
std::optional<FolderId> IdentityOf(std::string_view folder);

// Paths of any length: every function here that takes a path reaches it
// part by part, folder descriptor by folder descriptor, when it is longer
// than the system takes in one call, so a folder nested below the path
// length limit is reached like any other.

// Opens a path of any length ("\" and "/" separate) with open(2) flags
// (O_CLOEXEC added) and, for O_CREAT, mode, as ::open would: the new
// descriptor, which the caller closes, or -1 with errno set.
int OpenPath(std::string_view path, int flags, unsigned mode = 0);

// An open folder, held by its descriptor, so that a walk goes from a folder
// to its subfolders without building ever longer paths. Move-only; the
// descriptor closes with the object. A default-made Folder is not open.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at path ("\" and "/" separate). Raises 76 (path not
    // found) when it does not exist, is no folder or cannot be opened.
    static Folder Open(std::string_view path);
    // Opens the subfolder called name (one name, no separator) of this
    // folder; a link to a folder is followed. Raises 76 as Open does, and
    // when this folder is not open.
    Folder OpenSub(std::string_view name) const;
    // Opens the subfolder called name as OpenSub does, never through a
    // link: raises 76 also when name is a link now.
    Folder OpenPlainSub(std::string_view name) const;

    bool IsOpen() const { return m_fd >= 0; }
    // The open folder's descriptor (-1 when not open), for opening files
    // relative to it; it stays owned by this object.
    // A caller may read through it, so the next listing starts afresh.
    int Descriptor() const {
        m_read = true;
        return m_fd;
    }
    // The identity of the open folder; empty when not open.
    std::optional<FolderId> Identity() const;
    // The names of its subfolders as SubFolders lists them. Raises 76 when
    // it is not open or cannot be read.
    std::vector<std::string> SubFolders() const;
    // The names of its plain files whose names match namePattern without
    // regard to case, in the order and with the rules of FileFinder. Raises
    // 75 when it is not open or cannot be read.
    std::vector<std::string> Files(std::string_view namePattern) const;
    // Closes the descriptor; the object is then not open.
    void Close();

  private:
    explicit Folder(int fd) : m_fd(fd) {}
    Folder OpenSubWith(std::string_view name, int flags) const;
    int m_fd = -1;
    // Whether the descriptor has been listed, so that the next listing
    // starts again from the first entry. Listings are not safe to run from
    // two threads on one Folder at once.
    mutable bool m_read = false;
};

// The names of the immediate subfolders of folder, sorted by CompareNames
// ("." and "..", and names holding "\", left out). Links to folders count as
// folders. Raises 76 (path not found) when the folder cannot be opened.
// With identity given, it receives the identity of the folder opened (read
// from the open folder itself, before any name; left empty when it cannot
// be opened).
std::vector<std::string> SubFolders(std::string_view folder,
                                    std::optional<FolderId>* identity = nullptr);

// A wildcard lookup over plain files, as Dir$ does: First takes a pattern
// such as "C:\Symbols\Pumps\*.sym" (folder part and name pattern; the name
// pattern matches without regard to case) and returns the first matching
// name, Next the following ones, "" when there are no more. Folders are never
// returned, nor names holding "\"; names come sorted by CompareNames. A
// folder that does not exist gives "" (no match); one that cannot be read
// raises 75.
class FileFinder {
  public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    std::string First(std::string_view pattern);
    std::string Next();
    // How many names Next has still to hand out.
    size_t Remaining() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace FileSystem
