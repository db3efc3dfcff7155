// Settings reads and writes beside a raw SQLite point query and upsert on
// the same database file, in the same run; and settings files imported
// (parsed and applied in one transaction) beside the same rows written raw.
//
// The raw side keeps one connection open with its statements prepared, and
// writes with the store's own durability (write-ahead log, synchronous=FULL),
// so that both sides commit to disk alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "RegistryStore.h"
#include "Settings.h"
#include "host/tools/RegFile.h"

using namespace qxbench;

namespace {

const char* const kSymbolLibraryKey =
    "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\Symbol "
    "Library";

// A connection of its own on the store's HKCU database, with the statements
// a settings read and write come down to.
class RawStore {
  public:
    RawStore() {
        const std::string path = RegistryStore::DatabasePath(RegistryStore::RootCurrentUser);
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(m_db, 10000);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        Prepare(&m_select,
                "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key_id = k.id "
                "WHERE k.path = ?1 AND v.name = ?2");
        Prepare(&m_keyId, "SELECT id FROM keys WHERE path = ?1");
        Prepare(
            &m_upsert,
            "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    }
    ~RawStore() {
        sqlite3_finalize(m_select);
        sqlite3_finalize(m_keyId);
        sqlite3_finalize(m_upsert);
        sqlite3_close_v2(m_db);
    }

    // The 4 bytes of a REG_DWORD value as a number; -1 when missing.
    int64_t ReadLong(const char* key, const char* name) {
        sqlite3_bind_text(m_select, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(m_select, 2, name, -1, SQLITE_STATIC);
        int64_t value = -1;
        if (sqlite3_step(m_select) == SQLITE_ROW && sqlite3_column_bytes(m_select, 1) == 4) {
            int32_t v;
            std::memcpy(&v, sqlite3_column_blob(m_select, 1), 4);
            value = v;
        }
        sqlite3_reset(m_select);
        return value;
    }

    // Writes in one transaction: the keys given (made when missing), then
    // one value under the last of them.
    void WriteKeysAndValue(const std::vector<std::string>& keys, const char* name,
                           const std::string& data) {
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        Prepare(&insert, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
        for (const std::string& key : keys) {
            sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_bind_text(m_keyId, 1, keys.back().c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(m_keyId) != SQLITE_ROW) throw std::runtime_error("no key");
        const int64_t id = sqlite3_column_int64(m_keyId, 0);
        sqlite3_reset(m_keyId);
        sqlite3_bind_int64(m_upsert, 1, id);
        sqlite3_bind_text(m_upsert, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(m_upsert, 3, RegistryStore::TypeBinary);
        sqlite3_bind_blob(m_upsert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (sqlite3_step(m_upsert) != SQLITE_DONE) throw std::runtime_error("upsert failed");
        sqlite3_reset(m_upsert);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }

    void WriteLong(const char* key, const char* name, int32_t value) {
        sqlite3_bind_text(m_keyId, 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(m_keyId) != SQLITE_ROW) throw std::runtime_error("no key");
        const int64_t id = sqlite3_column_int64(m_keyId, 0);
        sqlite3_reset(m_keyId);
        sqlite3_bind_int64(m_upsert, 1, id);
        sqlite3_bind_text(m_upsert, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(m_upsert, 3, RegistryStore::TypeDword);
        sqlite3_bind_blob(m_upsert, 4, &value, 4, SQLITE_TRANSIENT);
        if (sqlite3_step(m_upsert) != SQLITE_DONE) throw std::runtime_error("upsert failed");
        sqlite3_reset(m_upsert);
    }

  private:
    void Prepare(sqlite3_stmt** statement, const char* sql) {
        if (sqlite3_prepare_v2(m_db, sql, -1, statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_keyId = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
};

// The store holds the panel's settings, as after a first session.
void Prime() {
    static bool primed = false;
    if (primed) return;
    Settings settings;
    settings.SetSymbolLibraryWidth(240);
    settings.SetSymbolLibraryVisible(true);
    settings.SetSymbolLibrarySeparatorTop(1800);
    primed = true;
}

void BM_SettingsRead_Panel(benchmark::State& state) {
    Prime();
    Settings settings;
    int64_t sum = 0;
    for (auto _ : state) sum += settings.SymbolLibraryWidth();
    if (sum != 240 * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("wrong width read");
}
BENCHMARK(BM_SettingsRead_Panel)->Unit(benchmark::kMicrosecond);

void BM_SettingsRead_Raw(benchmark::State& state) {
    Prime();
    RawStore raw;
    int64_t sum = 0;
    for (auto _ : state) sum += raw.ReadLong(kSymbolLibraryKey, "Width");
    if (sum != 240 * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("wrong width read");
}
BENCHMARK(BM_SettingsRead_Raw)->Unit(benchmark::kMicrosecond);

// A text setting read and converted (the general boolean rule).
void BM_SettingsReadText_Panel(benchmark::State& state) {
    Prime();
    Settings settings;
    int64_t yes = 0;
    for (auto _ : state) yes += settings.SymbolLibraryVisible();
    benchmark::DoNotOptimize(yes);
}
BENCHMARK(BM_SettingsReadText_Panel)->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite_Panel(benchmark::State& state) {
    Prime();
    Settings settings;
    int32_t width = 0;
    for (auto _ : state) settings.SetSymbolLibraryWidth(200 + (width++ & 63));
    settings.SetSymbolLibraryWidth(240);
}
BENCHMARK(BM_SettingsWrite_Panel)->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite_Raw(benchmark::State& state) {
    Prime();
    RawStore raw;
    int32_t width = 0;
    for (auto _ : state) raw.WriteLong(kSymbolLibraryKey, "Width", 200 + (width++ & 63));
    raw.WriteLong(kSymbolLibraryKey, "Width", 240);
}
BENCHMARK(BM_SettingsWrite_Raw)->Unit(benchmark::kMicrosecond);

// ---- settings files

// Parses and applies a settings file as `symlib settings import` does.
void Import(benchmark::State& state, const std::string& file) {
    const auto parsed = symlib::tools::ParseRegFile(file);
    if (!parsed.problems.empty()) return state.SkipWithError(parsed.problems[0].message.c_str());
    if (RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes) != 0)
        state.SkipWithError("the store refused the import");
}

// A key of state.range(0) levels, one value at its bottom.
std::vector<std::string> DeepKeys(int64_t levels) {
    std::vector<std::string> keys{"Bench Deep"};
    for (int64_t i = 1; i < levels; ++i)
        keys.push_back(keys.back() + "\\level " + std::to_string(i));
    return keys;
}

void BM_ImportDeepKey(benchmark::State& state) {
    Prime();
    const std::string file = "REGEDIT4\r\n[HKEY_CURRENT_USER\\" + DeepKeys(state.range(0)).back() +
                             "]\r\n\"v\"=hex:01\r\n[-HKEY_CURRENT_USER\\Bench Deep]\r\n";
    for (auto _ : state) Import(state, file);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportDeepKey)
    ->RangeMultiplier(2)
    ->Range(64, 512)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same rows written by one raw transaction (and deleted again, as the file does).
void BM_ImportDeepKey_Raw(benchmark::State& state) {
    Prime();
    RawStore raw;
    const std::vector<std::string> keys = DeepKeys(state.range(0));
    for (auto _ : state) {
        raw.WriteKeysAndValue(keys, "v", "\x01");
        RegistryStore::ApplyTreeChanges(
            RegistryStore::RootCurrentUser,
            {{RegistryStore::TreeChange::Kind::DeleteKey, keys.front(), "", 0, ""}});
    }
}
BENCHMARK(BM_ImportDeepKey_Raw)->RangeMultiplier(2)->Range(64, 512)->Unit(benchmark::kMillisecond);

// A binary value of 8 bytes a line over state.range(0) lines, as the
// registry editor wraps long values.
std::string LongValueFile(int64_t lines) {
    std::string file = "REGEDIT4\r\n[HKEY_CURRENT_USER\\Bench Long]\r\n\"v\"=hex:00,\\\r\n";
    for (int64_t i = 1; i < lines; ++i) file += "  01,02,03,04,05,06,07,08,\\\r\n";
    return file + "  ff\r\n";
}

void BM_ImportLongValue(benchmark::State& state) {
    Prime();
    const std::string file = LongValueFile(state.range(0));
    for (auto _ : state) Import(state, file);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportLongValue)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The hex digits of the same file decoded by a bare loop, and the value
// written by one raw transaction.
void BM_ImportLongValue_Raw(benchmark::State& state) {
    Prime();
    RawStore raw;
    const std::string file = LongValueFile(state.range(0));
    for (auto _ : state) {
        std::string data;
        const size_t start = file.find("=hex:") + 5;
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        for (size_t i = start; i + 1 < file.size(); ++i) {
            if (std::isxdigit(static_cast<unsigned char>(file[i])) &&
                std::isxdigit(static_cast<unsigned char>(file[i + 1]))) {
                data += static_cast<char>(digit(file[i]) * 16 + digit(file[i + 1]));
                ++i;
            }
        }
        raw.WriteKeysAndValue({"Bench Long"}, "v", data);
    }
}
BENCHMARK(BM_ImportLongValue_Raw)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
