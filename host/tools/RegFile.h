#pragma once
// Settings files in the registry editor's text format: "Windows Registry
// Editor Version 5.00" (UTF-16LE with a byte-order mark, CRLF) and
// "REGEDIT4" (8-bit), read from and written to the registry store.
//
//   [HKEY_CURRENT_USER\Software\...]     a key (made when missing)
//   [-HKEY_CURRENT_USER\Software\...]    the key and everything below it deleted
//   "name"="text"   @="default value"    REG_SZ; \\ and \" are escaped
//   "name"=dword:0000002a                REG_DWORD
//   "name"=hex:01,02,...                 REG_BINARY; hex(N): any other type, e.g.
//                                        hex(2) expandable text, hex(7) multi-text,
//                                        hex(b) 64-bit number
//   "name"=-                             the value deleted
//   ; comment                            a line ending in "\" goes on on the next
//
// The store keeps text as UTF-8 followed by one NUL; a 5.00 file carries
// the text types (hex(1), hex(2), hex(7)) as UTF-16LE, a REGEDIT4 file as
// their 8-bit bytes. A REGEDIT4 file is the store's narrow text byte for
// byte, names and data alike, so that whatever the store holds comes back
// as it was, UTF-8 or not; a 5.00 file holds only what UTF-16 can say.

#include <cstdint>
#include <string>
#include <vector>

#include "RegistryStore.h"

namespace symlib::tools {

enum class RegFormat { Version5, Regedit4 };

// The panel's settings key under HKEY_CURRENT_USER: what export writes
// when no key is given.
inline constexpr const char* kPanelSettingsKey =
    "HKEY_CURRENT_USER\\Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application";

struct RegProblem {
    int line = 0;  // 1-based line of the file (the first line of a continued one)
    std::string message;
};

// What a settings file asks of the store, for one root.
struct RegChanges {
    RegistryStore::Handle root = RegistryStore::RootCurrentUser;
    std::vector<RegistryStore::TreeChange> changes;
    std::vector<int> lines;            // the line of each change, beside changes
    std::vector<RegProblem> problems;  // every bad line; the changes are not to be applied then
};

// Parses the bytes of a settings file: a 5.00 file as UTF-16LE with its
// byte-order mark (an odd byte count or a lone surrogate is a bad line), or
// as UTF-8 with or without one (Latin-1 when it is not UTF-8); a REGEDIT4
// file as its bytes. Keys deeper than RegistryStore::MaxKeyDepth and names
// holding NUL are bad lines. Time and memory grow linearly with the file.
// Never raises.
RegChanges ParseRegFile(const std::string& bytes);

// The one key a file may change, and everything below it; text is the key
// as the user gave it, for the messages.
struct RegScope {
    RegistryStore::Handle root = RegistryStore::RootCurrentUser;
    std::string path;
    std::string text;
};

// As above; each key line outside the scope is a bad line too.
RegChanges ParseRegFile(const std::string& bytes, const RegScope& within);

// A key given as text ("HKEY_CURRENT_USER\\A\\B", "HKCU\\A\\B", "HKLM"):
// its root and path below it. False for another root or a bad path.
bool ParseKeyName(const std::string& text, RegistryStore::Handle& root, std::string& path);

// What of the keys the format cannot carry so that it reads back as it is,
// one line each: names holding a line break; in a 5.00 file, names and
// text-type data that are not UTF-8. Empty when FormatRegFile may write them.
std::vector<std::string> Unwritable(const std::vector<RegistryStore::TreeKey>& keys,
                                    RegFormat format);

// The file text (bytes) of the keys, each under "[ROOT\path]"; the keys
// are ones Unwritable finds nothing in.
std::string FormatRegFile(RegistryStore::Handle root,
                          const std::vector<RegistryStore::TreeKey>& keys, RegFormat format);

// One value as a REGEDIT4 file writes it ("name"=data), on one line.
std::string FormatValue(const RegistryStore::TreeValue& value);

// The name of a root as the registry editor writes it.
const char* RootName(RegistryStore::Handle root);

}  // namespace symlib::tools
