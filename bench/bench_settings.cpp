// Settings reads and writes beside a raw SQLite point query and upsert on
// the same database file, in the same run.
//
// The raw side keeps one connection open with its statements prepared, and
// writes with the store's own durability (write-ahead log, synchronous=FULL),
// so that both sides commit to disk alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "RegistryStore.h"
#include "Settings.h"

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

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
