#pragma once
// The registry substitute: keys and named values under two roots, stored in
// one SQLite database file per root and shared safely between processes.
//
// The calls have the shapes of the Windows registry's narrow entry points
// (RegCreateKeyExA, RegOpenKeyExA, RegQueryValueExA, RegSetValueExA,
// RegCloseKey, RegDeleteTreeA, RegDeleteValueA) and answer with the same
// status codes. No data is cached in the process: every call does its work
// in one short transaction of its own, so that a write by one process is
// seen by the next read of any other. What is kept between calls is the open
// connection to each root's database (with its prepared statements), as long
// as the files on disk are the ones it opened.
//
// A store file that is there but cannot be used (its folder may not be
// entered, or it is no plain file) answers 5 to every call on its root, and
// is reported to the error log once per process; a missing one reads as an
// empty root.
//
// Key and value names compare without regard to (ASCII) letter case and keep
// the case they were created with. Text is UTF-8; data are stored as the
// bytes given, with their type, and read back as exactly those bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RegistryStore {

using Handle = uint32_t;

// The two predefined roots.
inline constexpr Handle RootCurrentUser = 0x80000001u;
inline constexpr Handle RootLocalMachine = 0x80000002u;
// Never a valid handle.
inline constexpr Handle InvalidHandle = 0xFFFFFFFFu;

// Status codes.
inline constexpr int32_t StatusSuccess = 0;
inline constexpr int32_t StatusNotFound = 2;          // missing key or value
inline constexpr int32_t StatusTooManyOpenFiles = 4;  // the process holds all the files it may
inline constexpr int32_t StatusAccessDenied = 5;      // write refused
inline constexpr int32_t StatusInvalidHandle = 6;     // unknown or closed handle
inline constexpr int32_t StatusInvalidParameter = 87;
inline constexpr int32_t StatusBadPathname = 161;  // empty level inside a key path
inline constexpr int32_t StatusBusy = 170;         // store still locked after the busy timeout
inline constexpr int32_t StatusDiskFull = 112;     // no room left on the store's disk
inline constexpr int32_t StatusMoreData = 234;     // data larger than the buffer
inline constexpr int32_t StatusRegistryCorrupt = 1015;
inline constexpr int32_t StatusIoFailed = 1016;

// Value types (others may be written raw and are kept as given).
inline constexpr uint32_t TypeNone = 0;
inline constexpr uint32_t TypeSz = 1;
inline constexpr uint32_t TypeBinary = 3;
inline constexpr uint32_t TypeDword = 4;

// Access rights checked on handles.
inline constexpr uint32_t AccessQueryValue = 0x1;
inline constexpr uint32_t AccessSetValue = 0x2;
inline constexpr uint32_t AccessCreateSubKey = 0x4;

// Dispositions reported by CreateKey.
inline constexpr uint32_t CreatedNewKey = 1;
inline constexpr uint32_t OpenedExistingKey = 2;

// The deepest key that can be made, in levels below the root, as in the
// Windows registry. Every key keeps its whole path, so making a key of n
// levels stores paths of n*(n+1)/2 levels in all: without a bound, one line
// of a settings file would grow the store by gigabytes.
inline constexpr size_t MaxKeyDepth = 512;

// Creates or opens root\subKey, creating every missing level. root is a
// predefined root or an open handle (which needs create-sub-key access); a
// null or empty subKey names root itself. On success *result receives a new
// handle and *disposition (when given) says whether the key was new.
// Fails with 5 when the root's store cannot be written, 6 on a bad root,
// 161 on an empty level inside the path or a key deeper than MaxKeyDepth,
// 87 on a null result or non-zero reserved argument.
int32_t CreateKey(Handle root, const char* subKey, uint32_t reserved, const char* className,
                  uint32_t options, uint32_t access, const void* security, Handle* result,
                  uint32_t* disposition);

// Opens an existing key root\subKey; 2 when it does not exist, 6 on a bad
// root. A missing store file reads as an empty root.
int32_t OpenKey(Handle root, const char* subKey, uint32_t options, uint32_t access, Handle* result);

// Reads a value of the key (a null name is the unnamed value). With data
// null and dataSize given, only the size (and type) is reported. When the
// value is larger than *dataSize, the call answers 234, reports the size
// needed in *dataSize and leaves data untouched. 2 when the value (or the
// key) does not exist; 87 when data is given without dataSize.
int32_t QueryValue(Handle key, const char* valueName, uint32_t* reserved, uint32_t* type,
                   unsigned char* data, uint32_t* dataSize);

// Reads a value of root\subKey without a handle of its own, as
// RegGetValueA does without its type filter: the answers of OpenKey (with
// query-value access) followed by QueryValue on the new handle, given in one
// transaction. The caller's arguments mean what they mean for QueryValue.
int32_t GetValue(Handle root, const char* subKey, const char* valueName, uint32_t* type,
                 unsigned char* data, uint32_t* dataSize);

// Writes a value of the key as the given bytes with the given type.
// 5 when the store cannot be written or the handle lacks set-value access.
int32_t SetValue(Handle key, const char* valueName, uint32_t reserved, uint32_t type,
                 const unsigned char* data, uint32_t dataSize);

// Closes a handle; 6 when it is not open. Closing a predefined root is a
// harmless success.
int32_t CloseKey(Handle key);

// Deletes key\subKey with all its sub-keys and values; 2 when it does not
// exist, 5 when it names a root itself or the store cannot be written.
int32_t DeleteKey(Handle key, const char* subKey);

// Deletes one value of the key; 2 when it does not exist.
int32_t DeleteValue(Handle key, const char* valueName);

// Counts the direct sub-keys and the values of an open key, as
// RegQueryInfoKeyA reports them; either pointer may be null. 6 on a bad
// handle, 5 without query-value access.
int32_t QueryInfoKey(Handle key, uint32_t* subKeys, uint32_t* values);

// A REG_SZ value of the key, whole, without its terminator; empty when the
// value is missing or of another type. A convenience over QueryValue for
// callers that are not bound by a fixed buffer.
std::optional<std::string> ReadText(Handle key, const char* valueName);

// Points both roots at database files in folder (HKCU.db, HKLM.db): tests,
// sandboxes, a console host.
void SetLocation(const std::string& folder);

// Back to the default locations: HKCU under the user's XDG configuration
// folder ($XDG_CONFIG_HOME or ~/.config)/QX380SymbolLibrary/registry/HKCU.db,
// HKLM under the system configuration folder (the first entry of
// $XDG_CONFIG_DIRS, else /etc/xdg)/QX380SymbolLibrary/registry/HKLM.db.
void ResetLocation();

// The database file that holds a predefined root (empty for another handle).
std::string DatabasePath(Handle root);

// A store status in words for a person, with its number: "status 112: the
// disk holding the settings store is full (FOLDER)", "status 4: too many
// open files ...", "status 5: access denied ...". root names the store a
// message about the disk or the files speaks of.
std::string StatusMessage(int32_t status, Handle root = RootCurrentUser);

// ---------------------------------------------------------------- read-modify-write
// A text value changed from what it holds now, in one write transaction:
// no other process can write the store between the read and the write, so
// concurrent changes of one value all survive.

// What a change makes of the current REG_SZ text (none when the value is
// missing or of another type): the new text, or none to leave it as it is.
// It may be called more than once (a busy store is tried again) and must
// depend on its argument alone.
using TextChange = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

// Reads the value valueName of root\keyPath, hands it to change and writes
// what change returns as a REG_SZ (with its terminator), creating every
// missing level of the key, all in one transaction. The statuses of
// SetValue; 6 on a bad root, 161 on a bad path, 87 on a name holding NUL.
int32_t UpdateText(Handle root, const std::string& keyPath, const std::string& valueName,
                   const TextChange& change);

// ---------------------------------------------------------------- subtrees
// Whole subtrees at once, for settings files: a read of a key and everything
// below it, and a list of changes applied in one transaction.

struct TreeValue {
    std::string name;  // "" for the unnamed value
    uint32_t type = TypeNone;
    std::string data;  // the bytes as stored
};

struct TreeKey {
    std::string path;  // below the root, levels joined by "\", as stored; "" for the root
    std::vector<TreeValue> values;  // in name order (without regard to case)
};

// Reads root\path and every key below it, a parent before its sub-keys, in
// one transaction. 2 when the key does not exist, 6 on a bad root, 161 on a
// bad path.
int32_t ReadTree(Handle root, const std::string& path, std::vector<TreeKey>& keys);

struct TreeChange {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    std::string path;  // the key below the root
    std::string name;  // SetValue, DeleteValue: the value's name
    uint32_t type = TypeNone;
    std::string data;
};

// Applies the changes in order in one transaction: all of them or, on any
// failure, none. Keys are made with every missing level (SetValue makes its
// key too); deleting a key or value that is not there changes nothing. 6 on
// a bad root, 161 on a bad path or one deeper than MaxKeyDepth, 87 on a name holding NUL, 5 when
// the store cannot be written; nothing is changed then.
int32_t ApplyTreeChanges(Handle root, const std::vector<TreeChange>& changes);

}  // namespace RegistryStore
