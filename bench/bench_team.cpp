// The team library's costs beside raw baselines, against a PostgreSQL server
// of the benchmark's own (started with scripts/team-server in a temporary
// folder, stopped at the end):
//
//   Open_WarmCopy_Team / Open_Folder      a workspace open from an up-to-date local
//                                         copy (connect, schema check, hash check of
//                                         every symbol, the panel's open) beside the
//                                         open of the same workspace as a folder
//   FirstSync_Team / FirstSync_Raw        a first sync into an empty copy beside a
//                                         raw COPY ... TO STDOUT of the same rows and
//                                         writing the same bytes to the same files
//   FirstSync_Rsync                       rsync -a of the same files from the
//                                         published folder into an empty folder
//   Resync_OneSymbol_Team                 the re-sync a session makes after a publish
//                                         that changed one symbol
//   Publish_OneSymbol_Team / _Raw         a publish of a folder in which one symbol
//                                         changed since its last publish, beside the
//                                         raw walk with one lstat per file, the read
//                                         and hash of the changed file, the listing
//                                         of the stored hashes and the one row written
//   PublishCommand_OneSymbol_Team / _Raw  the same publish as the user runs it: `symlib
//                                         publish FOLDER --server ...` in a process of
//                                         its own, its check included (process_cpu_s:
//                                         the process's processor time), beside the raw
//                                         walk with one lstat per file, the read and hash
//                                         of the changed file and the statements that
//                                         publish must send (rolled back)
//   UpdateMemory_Team / _Raw              a session's resident memory after its open and
//                                         after the first update, and the peak of each
//                                         step (open_peak_MB, update_peak_MB), beside
//                                         the same reload of the copy with no update
//
// QX_BENCH_LARGE=1 adds 200,000 symbols.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "BenchSupport.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamLibrarySource.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/servers/postgres/TeamSchema.h"

using namespace qxbench;
namespace fs = std::filesystem;
namespace team = symlib::team;

namespace {

// The benchmark's server and the workspaces published to it.
class BenchServer {
  public:
    static BenchServer& Get() {
        static BenchServer server;
        return server;
    }
    ~BenchServer() {
        if (m_dir.empty()) return;
        Run("'" TEAM_SERVER_SCRIPT "' stop '" + m_dir + "' >/dev/null 2>&1");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const std::string& Conninfo() const { return m_conninfo; }
    const std::string& Failure() const { return m_failure; }

    // Publishes the workspace once under name; its id.
    int64_t Published(const Workspace& ws, const std::string& name) {
        if (auto found = m_published.find(name); found != m_published.end()) return found->second;
        team::PublishOptions options;
        options.folder = ws.folder;
        options.conninfo = m_conninfo;
        options.name = name;
        std::ostringstream quiet;
        team::Publish(options, quiet);
        team::PgConnection connection(m_conninfo);
        const int64_t id = connection
                               .Exec("SELECT id FROM symlib.workspaces WHERE name = $1",
                                     {team::PgParam::Text(name)})
                               .Integer(0, 0);
        m_published[name] = id;
        return id;
    }

  private:
    BenchServer() {
        char pattern[] = "/tmp/qx-bench-pg-XXXXXX";
        if (!::mkdtemp(pattern)) {
            m_failure = "no temporary folder";
            return;
        }
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0755);
        ::setenv("SYMLIB", SYMLIB_BINARY, 1);
        const std::string out = m_dir + ".out";
        if (Run("'" TEAM_SERVER_SCRIPT "' start '" + m_dir + "' > '" + out + "' 2>&1") != 0) {
            m_failure = "scripts/team-server did not start a server";
            return;
        }
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) m_conninfo = line;
        std::remove(out.c_str());
        m_conninfo += ::getuid() == 0 ? " user=root" : "";
    }
    static int Run(const std::string& command) { return std::system(command.c_str()); }

    std::string m_dir, m_conninfo, m_failure;
    std::map<std::string, int64_t> m_published;
};

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"S"})->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
    if (LargeSizes()) b->Arg(200000);
}

std::string Name(int symbols) { return "bench-" + std::to_string(symbols); }

std::string FreshFolder(const std::string& stem) {
    const std::string folder = (fs::temp_directory_path() / ("qx-bench-copy-" + stem)).string();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return folder;
}

// ---- Open -------------------------------------------------------------------------

void BM_Open_WarmCopy_Team(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    server.Published(ws, Name(static_cast<int>(state.range(0))));
    auto folder = symlib::FolderDatabaseServer::Create();
    auto app = std::make_shared<symlib::DrawingApplication>(folder);
    auto ctl = std::make_unique<ctlSymbolLibrary>();
    ctl->SetApplicationObject(app);
    team::TeamLibrarySource::Options options;
    options.conninfo = server.Conninfo();
    options.workspace = Name(static_cast<int>(state.range(0)));
    options.mirror = FreshFolder("open-" + std::to_string(state.range(0)));
    auto source = team::TeamLibrarySource::Create(options);
    // An open as a session makes it: sync the copy, listen, open it through the folder server.
    auto open = [&] {
        source->Prepare(nullptr);
        source->Attach();
        folder->OpenWorkspace(source->Folder());
    };
    open();  // the first sync; the catalogue cache is written by the next opens
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    open();
    for (auto _ : state) {
        open();
        benchmark::DoNotOptimize(ctl->TreeView1().NodeCount());
    }
    state.counters["nodes"] = static_cast<double>(ctl->TreeView1().NodeCount());
    source->Detach();
    folder->CloseWorkspace();
    ctl->UserControl_Terminate();
}
BENCHMARK(BM_Open_WarmCopy_Team)->Apply(Sizes);

void BM_Open_Folder(benchmark::State& state) {
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    PanelSession session(ws);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    session.server->OpenWorkspace(ws.folder);
    for (auto _ : state) {
        session.server->OpenWorkspace(ws.folder);
        benchmark::DoNotOptimize(session.ctl->TreeView1().NodeCount());
    }
    state.counters["nodes"] = static_cast<double>(session.ctl->TreeView1().NodeCount());
}
BENCHMARK(BM_Open_Folder)->Apply(Sizes);

// ---- First sync -------------------------------------------------------------------

void BM_FirstSync_Team(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    const int64_t id = server.Published(ws, Name(static_cast<int>(state.range(0))));
    team::PgConnection connection(server.Conninfo());
    const std::string folder = FreshFolder("first");
    size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(folder, ec);
        state.ResumeTiming();
        written = team::TeamMirror(folder).Sync(connection, id).added.size();
    }
    state.counters["files"] = static_cast<double>(written);
}
BENCHMARK(BM_FirstSync_Team)->Apply(Sizes);

uint32_t Be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return be32toh(v);
}

// The raw side: the same rows through COPY in binary, each content written to
// its file (folders made as met), nothing checked.
void BM_FirstSync_Raw(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    const int64_t id = server.Published(ws, Name(static_cast<int>(state.range(0))));
    team::PgConnection connection(server.Conninfo());
    const std::string folder = FreshFolder("raw");
    // The workspace number is ours, not outside text.
    const std::string copy =
        "COPY (SELECT path, content FROM symlib.symbols WHERE workspace_id = " +
        std::to_string(id) + ") TO STDOUT (FORMAT binary)";
    size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder + "/Symbols");
        state.ResumeTiming();
        PGresult* started = PQexec(connection.get(), copy.c_str());
        if (PQresultStatus(started) != PGRES_COPY_OUT) {
            PQclear(started);
            return state.SkipWithError("COPY failed");
        }
        PQclear(started);
        std::set<std::string> made;
        files = 0;
        bool first = true;
        char* row = nullptr;
        int length;
        while ((length = PQgetCopyData(connection.get(), &row, 0)) > 0) {
            const char* p = row;
            if (first) {
                p += 11 + 4;
                p += 4 + Be32(p);
                first = false;
            }
            if (p + 2 <= row + length && !(p[0] == '\xff' && p[1] == '\xff')) {
                p += 2;
                const uint32_t pathLength = Be32(p);
                std::string path(p + 4, pathLength);
                p += 4 + pathLength;
                const uint32_t contentLength = Be32(p);
                p += 4;
                for (char& c : path)
                    if (c == '\\') c = '/';
                const std::string file = folder + "/Symbols/" + path;
                const std::string parent = file.substr(0, file.rfind('/'));
                if (made.insert(parent).second) fs::create_directories(parent);
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    benchmark::DoNotOptimize(::write(fd, p, contentLength));
                    ::close(fd);
                }
                ++files;
            }
            PQfreemem(row);
        }
        PQclear(PQgetResult(connection.get()));
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_FirstSync_Raw)->Apply(Sizes);

// The other raw side: rsync -a of the files a copy holds (templates.xml,
// templates/, Symbols/) from the published folder into an empty one.
void BM_FirstSync_Rsync(benchmark::State& state) {
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    const std::string folder = FreshFolder("rsync");
    // Both folders are this benchmark's own paths, quoted.
    const std::string command =
        "cd '" + ws.folder + "' && rsync -a templates.xml templates Symbols '" + folder + "/'";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("rsync failed");
    }
}
BENCHMARK(BM_FirstSync_Rsync)->Apply(Sizes);

// ---- Re-sync ----------------------------------------------------------------------

void BM_Resync_OneSymbol_Team(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const Workspace& ws =
        CachedWorkspace(WorkspaceShape::BuiltFromDrawings(static_cast<int>(state.range(0))));
    const int64_t id = server.Published(ws, Name(static_cast<int>(state.range(0))));
    team::PgConnection connection(server.Conninfo());
    team::TeamMirror mirror(FreshFolder("resync"));
    mirror.Sync(connection, id);
    const std::string path =
        connection
            .Exec("SELECT path FROM symlib.symbols WHERE workspace_id = $1 ORDER BY path LIMIT 1",
                  {team::PgParam::Text(std::to_string(id))})
            .Text(0, 0);
    int version = 0;
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string content =
            "<Symbol Name=\"Changed " + std::to_string(++version) +
            "\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\"/></Symbol>";
        // What a publish of the one change writes: the row, stamped with the new revision.
        connection.Exec(
            "WITH next AS (UPDATE symlib.workspaces SET revision = revision + 1 WHERE id = $1 "
            "RETURNING revision) "
            "UPDATE symlib.symbols SET content = $3, sha256 = $4, size = $5, revision = (SELECT "
            "revision FROM next) "
            "WHERE workspace_id = $1 AND path = $2",
            {team::PgParam::Text(std::to_string(id)), team::PgParam::Text(path),
             team::PgParam::Bytes(content), team::PgParam::Bytes(team::Sha256(content)),
             team::PgParam::Text(std::to_string(content.size()))});
        state.ResumeTiming();
        changed = mirror.Sync(connection, id, false).changed.size();
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_Resync_OneSymbol_Team)->Apply(Sizes);

// ---- Memory across an update ---------------------------------------------------------

// A line of /proc/self/status in MB: "VmRSS:" resident now, "VmHWM:" the
// peak since the last ResetPeak.
double StatusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    const size_t length = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(length)) / 1024.0;
    return 0;
}
double ResidentMb() { return StatusMb("VmRSS:"); }
double PeakMb() { return StatusMb("VmHWM:"); }
// Sets the peak back to what is resident now (clear_refs, value 5).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A session's open of a team copy, and its reload after one update; with
// team = false, the same panel reload of the same copy with no update (the
// raw side: what the folder server and the panel cost to reload anyway).
void UpdateMemory(benchmark::State& state, bool team) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const int symbols = static_cast<int>(state.range(0));
    const Workspace& ws = CachedWorkspace(WorkspaceShape::BuiltFromDrawings(symbols));
    const int64_t id = server.Published(ws, Name(symbols));
    auto folder = symlib::FolderDatabaseServer::Create();
    auto app = std::make_shared<symlib::DrawingApplication>(folder);
    auto ctl = std::make_unique<ctlSymbolLibrary>();
    ctl->SetApplicationObject(app);
    team::TeamLibrarySource::Options options;
    options.conninfo = server.Conninfo();
    options.workspace = Name(symbols);
    options.mirror = FreshFolder("memory-" + std::to_string(symbols));
    auto source = team::TeamLibrarySource::Create(options);
    ResetPeak();
    source->Prepare(nullptr);
    source->Attach();
    folder->OpenWorkspace(source->Folder());
    const double opened = ResidentMb(), openPeak = PeakMb();
    double updated = opened, updatePeak = opened;
    ResetPeak();
    team::PgConnection connection(server.Conninfo());
    int version = 0;
    for (auto _ : state) {
        if (team) {
            const std::string content =
                "<Symbol Name=\"Memory " + std::to_string(++version) +
                "\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\"/></Symbol>";
            team::PgTransaction transaction(connection);
            connection.Exec(
                "WITH next AS (UPDATE symlib.workspaces SET revision = revision + 1 WHERE id = $1 "
                "RETURNING revision) UPDATE symlib.symbols SET content = $2, sha256 = $3, size = "
                "$4, revision = (SELECT revision FROM next) WHERE workspace_id = $1 AND path = "
                "(SELECT min(path) FROM symlib.symbols WHERE workspace_id = $1)",
                {team::PgParam::Text(std::to_string(id)), team::PgParam::Bytes(content),
                 team::PgParam::Bytes(team::Sha256(content)),
                 team::PgParam::Text(std::to_string(content.size()))});
            connection.Exec("SELECT pg_notify($1, 'memory')",
                            {team::PgParam::Text(team::WorkspaceChannel(id))});
            transaction.Commit();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!source->Poll() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        folder->CloseWorkspace();
        folder->OpenWorkspace(source->Folder());
        updated = ResidentMb();
        updatePeak = PeakMb();
    }
    state.counters["open_MB"] = opened;
    state.counters["open_peak_MB"] = openPeak;
    state.counters["updated_MB"] = updated;
    state.counters["update_peak_MB"] = updatePeak;
    state.counters["growth"] = updated / opened;
    source->Detach();
    folder->CloseWorkspace();
    ctl->UserControl_Terminate();
}

void BM_UpdateMemory_Team(benchmark::State& state) { UpdateMemory(state, true); }
BENCHMARK(BM_UpdateMemory_Team)->Apply(Sizes)->Iterations(1);

void BM_UpdateMemory_Raw(benchmark::State& state) { UpdateMemory(state, false); }
BENCHMARK(BM_UpdateMemory_Raw)->Apply(Sizes)->Iterations(1);

// ---- Publish ----------------------------------------------------------------------

// A folder of its own to publish from (a copy of the generated workspace,
// published once under name), with the state folder that keeps its stamps.
struct PublishFolder {
    std::string folder, name, changed;  // changed: the symbol each run rewrites
    int64_t id = 0;
};

const PublishFolder& PublishedFolder(int symbols) {
    static std::map<int, PublishFolder> made;
    if (auto found = made.find(symbols); found != made.end()) return found->second;
    const Workspace& ws = CachedWorkspace(WorkspaceShape::BuiltFromDrawings(symbols));
    PublishFolder pf;
    pf.folder = FreshFolder("publish-" + std::to_string(symbols));
    pf.name = "publish-" + std::to_string(symbols);
    fs::create_directories(pf.folder);
    const std::string copy =
        "cd '" + ws.folder + "' && rsync -a templates.xml templates Symbols '" + pf.folder + "/'";
    if (std::system(copy.c_str()) != 0) return made[symbols] = pf;
    ::setenv("XDG_STATE_HOME", (pf.folder + ".state").c_str(), 1);
    // Files changed in the second before a read are never stamped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Workspace copied;
    copied.folder = pf.folder;
    pf.id = BenchServer::Get().Published(copied, pf.name);
    for (const auto& entry : fs::recursive_directory_iterator(pf.folder + "/Symbols"))
        if (entry.path().extension() == ".sym") {
            pf.changed = entry.path().string();
            break;
        }
    return made[symbols] = pf;
}

// The state folder of the folder's stamps and publish record: each size
// has its own.
void UseStateOf(const PublishFolder& pf) {
    ::setenv("XDG_STATE_HOME", (pf.folder + ".state").c_str(), 1);
}

// Gives the symbol bytes no earlier run wrote: a counter of the process,
// so that every repetition of every publish row changes one symbol.
void RewriteSymbol(const std::string& path) {
    static int version = 0;
    std::ofstream(path, std::ios::trunc)
        << "<Symbol Name=\"Changed " << ++version
        << "\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\"/></Symbol>";
}

void BM_Publish_OneSymbol_Team(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const PublishFolder& pf = PublishedFolder(static_cast<int>(state.range(0)));
    if (pf.changed.empty()) return state.SkipWithError("no folder to publish");
    team::PublishOptions options;
    options.folder = pf.folder;
    options.conninfo = server.Conninfo();
    options.name = pf.name;
    UseStateOf(pf);
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RewriteSymbol(pf.changed);
        std::ostringstream quiet;
        state.ResumeTiming();
        changed = team::Publish(options, quiet).changed.size();
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_Publish_OneSymbol_Team)->Apply(Sizes);

// The raw side of the same publish: the walk with one lstat per file, the
// changed file read and hashed, the stored hashes listed and compared, the
// one row written in a transaction.
void BM_Publish_OneSymbol_Raw(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const PublishFolder& pf = PublishedFolder(static_cast<int>(state.range(0)));
    if (pf.changed.empty()) return state.SkipWithError("no folder to publish");
    team::PgConnection connection(server.Conninfo());
    const team::PgParam id = team::PgParam::Text(std::to_string(pf.id));
    const std::string root = pf.folder + "/Symbols/";
    std::string relative = pf.changed.substr(root.size());
    for (char& c : relative)
        if (c == '/') c = '\\';
    size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RewriteSymbol(pf.changed);
        state.ResumeTiming();
        files = 0;
        struct stat st {};
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
        std::ifstream in(pf.changed, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const std::string sha = team::Sha256(bytes);
        team::PgTransaction transaction(connection);
        team::PgResult stored = connection.Exec(
            "SELECT path, sha256 FROM symlib.symbols WHERE workspace_id = $1", {id}, "", true);
        std::unordered_map<std::string_view, std::string_view> hashes;
        for (int r = 0; r < stored.Rows(); ++r)
            hashes.emplace(stored.Value(r, 0), stored.Value(r, 1));
        if (hashes[relative] != sha)
            connection.Exec(
                "UPDATE symlib.symbols SET content = $3, sha256 = $4 WHERE workspace_id = $1 AND "
                "path = $2",
                {id, team::PgParam::Text(relative), team::PgParam::Bytes(bytes),
                 team::PgParam::Bytes(sha)});
        transaction.Commit();
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Publish_OneSymbol_Raw)->Apply(Sizes);

// Processor time of the children waited for so far, in seconds.
double ChildrenCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PublishCommand_OneSymbol_Team(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const PublishFolder& pf = PublishedFolder(static_cast<int>(state.range(0)));
    if (pf.changed.empty()) return state.SkipWithError("no folder to publish");
    UseStateOf(pf);
    // QX_BENCH_SYMLIB: another build's symlib to measure (an earlier one, for
    // the figures before a change).
    const char* other = std::getenv("QX_BENCH_SYMLIB");
    const std::string symlib = other && *other ? other : SYMLIB_BINARY;
    const std::string command = "'" + symlib + "' publish '" + pf.folder + "' --server '" +
                                server.Conninfo() + "' --name '" + pf.name + "' >/dev/null 2>&1";
    // The row measures a publish after one from the same folder by the same
    // program: what that one kept (stamps, the workspace rules' findings) is
    // this program's.
    RewriteSymbol(pf.changed);
    if (std::system(command.c_str()) != 0) return state.SkipWithError("symlib publish failed");
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RewriteSymbol(pf.changed);
        const double before = ChildrenCpuSeconds();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("symlib publish failed");
        state.PauseTiming();
        cpu += ChildrenCpuSeconds() - before;
        state.ResumeTiming();
    }
    state.counters["process_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PublishCommand_OneSymbol_Team)->Apply(Sizes)->UseRealTime();

// The raw side of the command: the walk with one lstat per file, the
// changed file read and hashed, and the statements a publish of one
// changed symbol must send (the workspace locked, the old row kept, the new
// one written, the revision and the log written, the listeners notified),
// rolled back so that the folder's next publish is not refused.
void BM_PublishCommand_OneSymbol_Raw(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    if (!server.Failure().empty()) return state.SkipWithError(server.Failure().c_str());
    const PublishFolder& pf = PublishedFolder(static_cast<int>(state.range(0)));
    if (pf.changed.empty()) return state.SkipWithError("no folder to publish");
    const team::PgParam id = team::PgParam::Text(std::to_string(pf.id));
    const std::string root = pf.folder + "/Symbols/";
    std::string relative = pf.changed.substr(root.size());
    for (char& c : relative)
        if (c == '/') c = '\\';
    const team::PgParam path = team::PgParam::Text(relative);
    for (auto _ : state) {
        state.PauseTiming();
        RewriteSymbol(pf.changed);
        state.ResumeTiming();
        team::PgConnection connection(server.Conninfo());
        struct stat st {};
        for (const auto& entry : fs::recursive_directory_iterator(root))
            ::lstat(entry.path().c_str(), &st);
        std::ifstream in(pf.changed, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const team::PgParam sha = team::PgParam::Bytes(team::Sha256(bytes));
        team::PgTransaction transaction(connection);
        const std::string revision =
            connection
                .Exec("SELECT revision + 1 FROM symlib.workspaces WHERE id = $1 FOR UPDATE", {id})
                .Text(0, 0);
        const team::PgParam next = team::PgParam::Text(revision);
        connection.Exec(
            "INSERT INTO symlib.replaced_symbols (workspace_id, path, file_name, content, sha256, "
            "size, modified, revision, replaced_in) SELECT workspace_id, path, file_name, "
            "content, sha256, size, modified, revision, $3 FROM symlib.symbols WHERE "
            "workspace_id = $1 AND path = $2",
            {id, path, next});
        connection.Exec(
            "UPDATE symlib.symbols SET content = $3, sha256 = $4, revision = $5 WHERE "
            "workspace_id = $1 AND path = $2",
            {id, path, team::PgParam::Bytes(bytes), sha, next});
        connection.Exec("UPDATE symlib.workspaces SET revision = $2 WHERE id = $1", {id, next});
        connection.Exec(
            "INSERT INTO symlib.publishes (workspace_id, revision, changed) VALUES ($1, $2, 1)",
            {id, next});
        connection.Exec("SELECT pg_notify('bench', $1)", {next});
    }
}
BENCHMARK(BM_PublishCommand_OneSymbol_Raw)->Apply(Sizes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
