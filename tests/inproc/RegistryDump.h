#pragma once
// Everything the registry store holds under both roots, read straight from
// its database files, so that a test can compare the store before and after.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RegistryStore.h"

// One line per key ("HKCU|path") and per value ("HKCU|path|name|type|hex"),
// sorted; case as stored.
inline std::vector<std::string> DumpRegistry() {
    std::vector<std::string> lines;
    for (auto [root, label] : {std::pair{RegistryStore::RootCurrentUser, "HKCU"},
                               std::pair{RegistryStore::RootLocalMachine, "HKLM"}}) {
        const std::string path = RegistryStore::DatabasePath(root);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            lines.push_back(std::string(label) + "|unreadable");
            sqlite3_close(db);
            continue;
        }
        const char* sql =
            "SELECT k.path, v.name, v.type, hex(v.data) FROM keys k "
            "LEFT JOIN vals v ON v.key_id = k.id";
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
            while (sqlite3_step(q) == SQLITE_ROW) {
                auto text = [&](int i) {
                    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(q, i));
                    return std::string(t ? t : "");
                };
                lines.push_back(std::string(label) + "|" + text(0));
                if (sqlite3_column_type(q, 1) != SQLITE_NULL)
                    lines.push_back(std::string(label) + "|" + text(0) + "|" + text(1) + "|" +
                                    text(2) + "|" + text(3));
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The lines of a dump outside the given key (and its sub-keys).
inline std::vector<std::string> DumpOutside(const std::vector<std::string>& dump,
                                            const std::string& key) {
    std::vector<std::string> kept;
    for (const auto& line : dump) {
        auto bar = line.find('|');
        std::string rest = line.substr(bar + 1);
        bool inside =
            rest == key || rest.rfind(key + "\\", 0) == 0 || rest.rfind(key + "|", 0) == 0;
        if (!inside) kept.push_back(line);
    }
    return kept;
}
