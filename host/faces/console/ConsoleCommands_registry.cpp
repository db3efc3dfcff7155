// The registry store as the panel's settings see it: reg-get, reg-set.
#include <cstring>
#include <limits>

#include "RegistryStore.h"
#include "RegistryTools.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

// Takes these exact upper-case spellings only; another word raises before the store is asked.
RegistryStore::Handle ParseRoot(const std::string& text) {
    if (text == "HKCU" || text == "HKEY_CURRENT_USER") return RegistryStore::RootCurrentUser;
    if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE") return RegistryStore::RootLocalMachine;
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          "The registry root " + Quoted(text) + " is neither HKCU nor HKLM");
}

// Also used for arguments refused before the store is called, with StatusInvalidParameter as the
// status, so both kinds of refusal read alike.
[[noreturn]] void StoreFailure(const std::string& what, int32_t status) {
    Raise(FailureNumber::PathFileAccessError, "symlib.registry",
          what + ": the store answered " + RegistryStore::StatusMessage(status));
}

// The length of a name as the registry counts it, in UTF-16 units: one for
// each character, two for one beyond U+FFFF (a byte that is not UTF-8
// counts as one).
size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        // Skips continuation bytes (10xxxxxx), so a character counts once however many bytes it
        // takes: C3 A9 gives 1.
        if ((c & 0xC0) != 0x80) ++units;
        // A lead byte from F0 on starts a character beyond U+FFFF, which UTF-16 holds as a
        // surrogate pair: F0 9F 98 80 gives 2.
        if (c >= 0xF0) ++units;
    }
    return units;
}

// The registry's limit on value names: 16,383 characters.
void CheckValueName(const std::string& name) {
    if (Utf16Length(name) > kLongestValueName)
        StoreFailure(
            "The value name is longer than " + std::to_string(kLongestValueName) + " characters",
            RegistryStore::StatusInvalidParameter);
}

// Closes the key when the scope ends, by return or by exception. It must hold an opened handle and
// not be copied, or the handle would be closed twice.
struct KeyCloser {
    RegistryStore::Handle h;
    ~KeyCloser() { RegistryStore::CloseKey(h); }
};

// A value's type and bytes; none when the key or the value is not there.
std::optional<std::pair<uint32_t, std::vector<unsigned char>>> ReadValue(RegistryStore::Handle root,
                                                                         const std::string& key,
                                                                         const std::string& name) {
    // The store takes C strings: a NUL would cut the name and read another.
    if (key.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
        StoreFailure("The key or value name holds a NUL character",
                     RegistryStore::StatusInvalidParameter);
    CheckValueName(name);
    RegistryStore::Handle handle = RegistryStore::InvalidHandle;
    int32_t status =
        RegistryStore::OpenKey(root, key.c_str(), 0, RegistryStore::AccessQueryValue, &handle);
    // A missing key is an ordinary answer, not a failure; reg-get shows it as null, the same as a
    // missing value.
    if (status == RegistryStore::StatusNotFound) return std::nullopt;
    if (status != RegistryStore::StatusSuccess) StoreFailure("Opening the key", status);
    // Made only after both status tests, so that it holds a handle that was really opened; from
    // here on each way out closes it.
    KeyCloser closer{handle};

    uint32_t type = 0, size = 0;
    // With no buffer given, this call asks for the type and the size alone, so that the vector can
    // be made to fit.
    status = RegistryStore::QueryValue(handle, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == RegistryStore::StatusNotFound) return std::nullopt;
    if (status != RegistryStore::StatusSuccess) StoreFailure("Reading the value", status);
    std::vector<unsigned char> data(size);
    // An empty value needs no second read. Otherwise size goes in as the room there is and comes
    // back as the bytes read, and data is cut to that.
    if (size > 0) {
        status =
            RegistryStore::QueryValue(handle, name.c_str(), nullptr, &type, data.data(), &size);
        if (status != RegistryStore::StatusSuccess) StoreFailure("Reading the value", status);
        data.resize(size);
    }
    return std::make_pair(type, std::move(data));
}

Json ValueJson(uint32_t type, const std::vector<unsigned char>& data) {
    // The size test matters: a DWORD value of another length skips the four-byte copy and ends as
    // hex digits under "type N".
    if (type == RegistryStore::TypeDword && data.size() == 4) {
        int32_t value = 0;
        // The bytes are copied in the machine's own order into a signed number, so FF FF FF FF
        // shows as -1.
        std::memcpy(&value, data.data(), 4);
        return Json{{"type", "REG_DWORD"}, {"value", value}};
    }
    if (type == RegistryStore::TypeSz) {
        std::string text(data.begin(), data.end());
        // One closing NUL is dropped, so the bytes 61 62 00 show as "ab"; a string stored without
        // one stays whole.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return Json{{"type", "REG_SZ"}, {"value", text}};
    }
    static const char* const hex = "0123456789abcdef";
    std::string bytes;
    for (unsigned char b : data) {
        // The high half comes first: 0x3F becomes "3f".
        bytes += hex[b >> 4];
        bytes += hex[b & 0xF];
    }
    const std::string typeName =
        type == RegistryStore::TypeBinary ? "REG_BINARY" : "type " + std::to_string(type);
    return Json{{"type", typeName}, {"value", bytes}};
}

void RegGet(Call& call) {
    const auto value = ReadValue(ParseRoot(call.args[0]), call.args[1], call.args[2]);
    call.result = value ? ValueJson(value->first, value->second) : Json(nullptr);
}

const char* const kRegSetUsage = "reg-set HKCU|HKLM KEY NAME dword|sz VALUE";

void RegSet(Call& call) {
    const Args& args = call.args;
    const auto root = ParseRoot(args[0]);
    CheckValueName(args[2]);
    int32_t status = 0;
    if (args[3] == "dword") {
        // Parsed as 64 bits so that signed and unsigned 32-bit values both fit: -2147483648 to
        // 4294967295 is taken.
        const auto value = ParseInteger<int64_t>(args[4], "The value");
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<uint32_t>::max())
            Raise(FailureNumber::Overflow, kConsoleSource,
                  "The value " + Quoted(args[4]) + " does not fit in 32 bits");
        // Keeps the 32-bit pattern: 4294967295 and -1 are both stored as FFFFFFFF, and reg-get
        // shows -1 for either.
        status = RegistryTools::SetLongValue(root, args[1], args[2],
                                             static_cast<int32_t>(static_cast<uint32_t>(value)));
    } else if (args[3] == "sz") {
        // Counted in bytes, while names are counted in UTF-16 units.
        if (args[4].size() > kLongestValueData)
            StoreFailure("The value is longer than " + std::to_string(kLongestValueData) + " bytes",
                         RegistryStore::StatusInvalidParameter);
        status = RegistryTools::SetStringValue(root, args[1], args[2], args[4]);
    } else {
        Usage(kRegSetUsage);
    }
    // Past this test status can only be ERROR_SUCCESS, so the answer's "status" tells success and
    // nothing finer.
    if (status != RegistryTools::ERROR_SUCCESS) StoreFailure("Writing the value", status);
    call.result = Json{{"status", status}};
}

}  // namespace

const std::vector<Command>& RegistryCommands() {
    static const std::vector<Command> commands = {
        {"reg-get", "reg-get HKCU|HKLM KEY NAME", 3, 3, RegGet},
        {"reg-set", kRegSetUsage, 5, 5, RegSet},
    };
    return commands;
}

}  // namespace symlib::console
