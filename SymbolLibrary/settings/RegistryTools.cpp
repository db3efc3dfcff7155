#include "RegistryTools.h"

#include <cstring>

#include "RegistryStore.h"

namespace RegistryTools {

namespace {

// Creates or opens the key for one of the writers. The store's status comes
// back: a key that cannot be made answers why (access denied, say) rather
// than the invalid handle a probe through no key would give.
int32_t CreateForWriting(HKEY root, const std::string& keyPath, HKEY& key) {
    key = INVALID_KEY;
    uint32_t disposition = 0;
    const int32_t status =
        RegistryStore::CreateKey(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITERS_ACCESS, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) key = INVALID_KEY;
    return status;
}

// The store takes names as C strings: a name holding a NUL would be cut
// there and address another key or value, so it is refused whole.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The 4 bytes of a REG_DWORD, least significant byte first.
int32_t LittleEndian(const unsigned char* bytes) {
    uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(bits);
}

}  // namespace

int32_t SetLongValue(HKEY root, std::string keyPath, std::string valueName, int32_t value) {
    if (HoldsNul(keyPath) || HoldsNul(valueName)) return RegistryStore::StatusInvalidParameter;
    try {
        HKEY key = INVALID_KEY;
        if (int32_t created = CreateForWriting(root, keyPath, key); created != ERROR_SUCCESS)
            return created;
        unsigned char scratch[4] = {0, 0, 0, 0};
        uint32_t size = sizeof scratch;
        int32_t status =
            RegistryStore::QueryValue(key, valueName.c_str(), nullptr, nullptr, scratch, &size);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
            uint32_t bits = static_cast<uint32_t>(value);
            unsigned char data[4] = {
                static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
            status = RegistryStore::SetValue(key, valueName.c_str(), 0, REG_DWORD, data, 4);
        }
        RegistryStore::CloseKey(key);
        return status;
    } catch (...) {
        return RegistryStore::StatusIoFailed;
    }
}

int32_t SetStringValue(HKEY root, std::string keyPath, std::string valueName, std::string text) {
    if (HoldsNul(keyPath) || HoldsNul(valueName)) return RegistryStore::StatusInvalidParameter;
    try {
        std::string data = text;
        data.push_back('\0');
        HKEY key = INVALID_KEY;
        if (int32_t created = CreateForWriting(root, keyPath, key); created != ERROR_SUCCESS)
            return created;
        unsigned char scratch[4] = {0, 0, 0, 0};
        uint32_t size = sizeof scratch;
        int32_t status =
            RegistryStore::QueryValue(key, valueName.c_str(), nullptr, nullptr, scratch, &size);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ||
            status == ERROR_MORE_DATA) {
            if (data.size() > 0x7FFFFFFFu) {
                status = RegistryStore::StatusInvalidParameter;
            } else {
                status =
                    RegistryStore::SetValue(key, valueName.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const unsigned char*>(data.data()),
                                            static_cast<uint32_t>(data.size()));
            }
        }
        RegistryStore::CloseKey(key);
        return status;
    } catch (...) {
        return RegistryStore::StatusIoFailed;
    }
}

HKEY OpenKey(HKEY root, std::string keyPath, int32_t options, int32_t access) {
    if (HoldsNul(keyPath)) return INVALID_KEY;
    try {
        HKEY key = INVALID_KEY;
        if (RegistryStore::OpenKey(root, keyPath.c_str(), static_cast<uint32_t>(options),
                                   static_cast<uint32_t>(access), &key) == ERROR_SUCCESS)
            return key;
    } catch (...) {
    }
    return INVALID_KEY;
}

bool QueryLongValue(HKEY key, std::string valueName, int32_t& destination) {
    if (key == INVALID_KEY || HoldsNul(valueName)) return false;
    try {
        uint32_t type = 0;
        unsigned char buffer[4];
        std::memcpy(buffer, &destination, 4);
        uint32_t size = 4;
        int32_t status =
            RegistryStore::QueryValue(key, valueName.c_str(), nullptr, &type, buffer, &size);
        // The destination is the buffer: whatever the store wrote lands in it.
        destination = LittleEndian(buffer);
        return status == ERROR_SUCCESS && type == REG_DWORD;
    } catch (...) {
        return false;
    }
}

// Both readers that take a key path open the key and query it in one step of
// the store (one transaction, no handle): the answers are those of opening
// with KEY_QUERY_VALUE, querying and closing.
bool GetKeyValue(HKEY root, std::string keyPath, std::string& text, std::string valueName) {
    if (HoldsNul(keyPath) || HoldsNul(valueName)) return false;
    try {
        unsigned char buffer[255];
        uint32_t size = sizeof buffer;
        uint32_t type = 0;
        int32_t status =
            RegistryStore::GetValue(root, keyPath.c_str(), valueName.c_str(), &type, buffer, &size);
        // A value of no bytes has no terminator to drop: it cannot be read.
        if (status != ERROR_SUCCESS || size < 1 || size > sizeof buffer) return false;
        text.assign(reinterpret_cast<const char*>(buffer), size - 1);
        return true;
    } catch (...) {
        return false;
    }
}

bool GetLongKeyValue(HKEY root, std::string keyPath, int32_t& destination, std::string valueName) {
    if (HoldsNul(keyPath) || HoldsNul(valueName)) return false;
    try {
        uint32_t type = 0;
        unsigned char buffer[4];
        std::memcpy(buffer, &destination, 4);
        uint32_t size = 4;
        int32_t status =
            RegistryStore::GetValue(root, keyPath.c_str(), valueName.c_str(), &type, buffer, &size);
        if (status == ERROR_SUCCESS) destination = LittleEndian(buffer);
        return status == ERROR_SUCCESS && type == REG_DWORD;
    } catch (...) {
        return false;
    }
}

void CloseKey(HKEY key) { RegistryStore::CloseKey(key); }

}  // namespace RegistryTools
