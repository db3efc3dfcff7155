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

// Matches text against a wildcard pattern ("*" any run, "?" one character).
// Case-sensitive unless ignoreCase is set (then ASCII letters fold).
bool WildcardMatch(std::string_view text, std::string_view pattern, bool ignoreCase = false);

// The attributes of a path (16 for a directory, 1 for read-only); raises 53
// (file not found) when the path does not exist or cannot be queried.
int32_t GetAttributes(std::string_view path);

// A folder's identity on disk (device and inode), to notice a link that
// leads back to a folder already being walked. Empty when it cannot be read.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};
std::optional<FolderId> IdentityOf(std::string_view folder);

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

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace FileSystem
