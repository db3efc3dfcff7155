// symlib check beside the raw cost of its work, on the generated workspaces.
//
// The workspaces are the generated ones, with a real drawing in every symbol
// file. BM_CheckWalkRead: the check beside walking every folder and reading every
// file once (the yardstick its speed goal is set against: at most twice
// that). BM_Check: the check beside the same walk and reads with every XML
// file parsed by pugixml as well, nothing of ours in between.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>

#include "BenchSupport.h"
#include "host/tools/WorkspaceCheck.h"

using namespace qxbench;

namespace {

// The generated workspaces leave their symbol files empty; the check reads
// every one with the host's reader, so here each holds a drawing of the size
// of the sample's symbols. Kept in a cache folder of its own, filled once.
const Workspace& CheckWorkspaceOf(int folders, int symbols) {
    static std::map<std::pair<int, int>, Workspace> made;
    auto found = made.find({folders, symbols});
    if (found != made.end()) return found->second;
    Workspace ws = MakeWorkspace(WorkspaceCache() + "/check", WorkspaceShape::Of(folders, symbols));
    const std::string marker = ws.folder + "/.symbols-filled";
    if (RawReadFile(marker).empty()) {
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Symbol Name=\"Generated\" BehaviourKind=\"1\">\n"
            "  <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" "
            "height=\"64\">\n"
            "    <g fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\">\n"
            "      <circle cx=\"32\" cy=\"32\" r=\"20\"/>\n"
            "      <path d=\"M32 12 H60 M12 32 H4 M20 46 L14 58 H50 L44 46\"/>\n"
            "    </g>\n"
            "  </svg>\n"
            "  <Description>A generated symbol.</Description>\n"
            "  <ConnectionPoint Name=\"In\" X=\"4\" Y=\"32\"/>\n"
            "  <ConnectionPoint Name=\"Out\" X=\"60\" Y=\"12\"/>\n"
            "</Symbol>\n";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.symbolRoot)) {
            if (!entry.is_regular_file()) continue;
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << text;
        }
        std::ofstream(marker) << "filled\n";
    }
    return made.emplace(std::make_pair(folders, symbols), std::move(ws)).first->second;
}

void CheckSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F", "S"});
    b->Args({200, 2000})->Args({200, 20000})->Args({2000, 20000});
    if (LargeSizes()) b->Args({2000, 200000});
    b->Unit(benchmark::kMillisecond);
}

// Every folder below folder walked, every plain file in it read (and, with
// parse, parsed); the number of bytes read.
size_t WalkAndRead(const std::string& folder, bool parse) {
    size_t bytes = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir) continue;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = current + "/" + e->d_name;
            if (e->d_type == DT_DIR) {
                pending.push_back(path);
            } else if (e->d_type == DT_REG) {
                const std::string text = RawReadFile(path);
                bytes += text.size();
                if (parse) bytes += RawParse(text, false);
            }
        }
        ::closedir(dir);
    }
    return bytes;
}

size_t RawCheck(const Workspace& ws, bool parse) {
    // The workspace folder holds the catalogues, the folder documents and Symbols/.
    return WalkAndRead(ws.folder, parse);
}

void RunCheck(benchmark::State& state, bool runPanel = true) {
    const Workspace& ws = CheckWorkspaceOf(state.range(0), state.range(1));
    symlib::tools::CheckReport report;
    symlib::tools::CheckOptions options;
    options.runPanel = runPanel;
    for (auto _ : state) {
        report = symlib::tools::CheckWorkspace(ws.folder, options);
        benchmark::DoNotOptimize(report.findings.size());
    }
    state.counters["symbols"] = static_cast<double>(report.symbols);
    state.counters["findings"] = static_cast<double>(report.findings.size());
}

void BM_CheckWalkRead_Panel(benchmark::State& state) { RunCheck(state); }
BENCHMARK(BM_CheckWalkRead_Panel)->Apply(CheckSizes);

// The same check with the panel left out: tree and list findings predicted
// from the files, as before the panel was run headless; the difference is
// what running the panel costs.
void BM_CheckWithoutPanel(benchmark::State& state) { RunCheck(state, false); }
BENCHMARK(BM_CheckWithoutPanel)->Apply(CheckSizes);

void BM_CheckWalkRead_Raw(benchmark::State& state) {
    const Workspace& ws = CheckWorkspaceOf(state.range(0), state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(RawCheck(ws, false));
}
BENCHMARK(BM_CheckWalkRead_Raw)->Apply(CheckSizes);

void BM_Check_Panel(benchmark::State& state) { RunCheck(state); }
BENCHMARK(BM_Check_Panel)->Apply(CheckSizes);

void BM_Check_Raw(benchmark::State& state) {
    const Workspace& ws = CheckWorkspaceOf(state.range(0), state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(RawCheck(ws, true));
}
BENCHMARK(BM_Check_Raw)->Apply(CheckSizes);

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
