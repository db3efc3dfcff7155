#pragma once
// The application's registry primitives: write and read 32-bit and text
// values under a root key. The module holds no state: every operation that
// takes a key path opens its key and closes it again before it returns,
// except OpenKey, whose handle belongs to the caller. Nothing is ever raised;
// store failures are ordinary results. A writer whose key cannot be created
// answers the store's status for that (5 for a store that cannot be
// written). A key path or value name holding a NUL character is refused
// whole: writers answer 87 and store nothing, readers read nothing.

#include <cstdint>
#include <string>

namespace RegistryTools {

// An opaque 32-bit key handle.
using HKEY = uint32_t;

inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
// What OpenKey answers on failure; no valid handle has this value.
inline constexpr HKEY INVALID_KEY = 0xFFFFFFFFu;

// Status codes.
inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr int32_t ERROR_MORE_DATA = 234;

// Value types.
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;

inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;

// Access masks.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x1;
inline constexpr uint32_t KEY_SET_VALUE = 0x2;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x4;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr uint32_t KEY_NOTIFY = 0x10;
inline constexpr uint32_t KEY_CREATE_LINK = 0x20;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
// What both writers open their key with: every specific right, no standard rights.
inline constexpr uint32_t KEY_WRITERS_ACCESS = 0x3F;

// Writes value as a REG_DWORD under root\keyPath, creating every missing
// level. Returns 0 exactly when it was stored; an existing value whose data
// is larger than 4 bytes is left in place and 234 comes back.
int32_t SetLongValue(HKEY root, std::string keyPath, std::string valueName, int32_t value);

// Writes text as a REG_SZ (its bytes and one NUL) under root\keyPath,
// creating every missing level; replaces an existing value of any type and
// size. Returns 0 exactly when it was stored.
int32_t SetStringValue(HKEY root, std::string keyPath, std::string valueName, std::string text);

// Opens root\keyPath; the caller closes the handle with CloseKey. INVALID_KEY
// when the key cannot be opened.
HKEY OpenKey(HKEY root, std::string keyPath, int32_t options, int32_t access);

// Reads a REG_DWORD of an open key into destination. True exactly when a
// REG_DWORD of at most 4 bytes was read; false for INVALID_KEY (without
// touching the store), a missing value, or a value of another type or size.
bool QueryLongValue(HKEY key, std::string valueName, int32_t& destination);

// Reads a value under root\keyPath as text: the stored bytes without their
// last one (the terminator). False when the key or value is missing, the data
// is larger than 255 bytes, or it is empty. The bytes are handed back as
// stored, without any re-encoding.
bool GetKeyValue(HKEY root, std::string keyPath, std::string& text, std::string valueName);

// Reads a REG_DWORD under root\keyPath into destination, as QueryLongValue.
bool GetLongKeyValue(HKEY root, std::string keyPath, int32_t& destination, std::string valueName);

// Closes a handle from OpenKey; anything else is ignored.
void CloseKey(HKEY key);

}  // namespace RegistryTools
