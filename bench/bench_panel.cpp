// The panel's browsing and template operations beside the raw cost of their
// work, on the same generated workspace files, in the same run.
//
// Each operation has a _Panel and a _Raw benchmark with the same arguments;
// scripts/bench prints the ratio of their medians. Sweeps go up by ten so
// that growth can be read off: the largest sizes (20,000 folders, 200,000
// symbols) run only with QX_BENCH_LARGE=1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <pugixml.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "BenchSupport.h"

using namespace qxbench;

namespace {

// Folders F at S = 20,000, then symbols S at F = 2,000, with T templates and
// one symbol map entry per M symbols; then the map-heavy shape (200
// templates, every symbol mapped), up to a million symbols in 100,000
// folders with QX_BENCH_HUGE=1.
void OpenSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F", "S", "T", "M"});
    b->Args({200, 20000, 2, 10})->Args({2000, 20000, 2, 10});
    if (LargeSizes()) b->Args({20000, 20000, 2, 10});
    b->Args({2000, 2000, 2, 10});
    if (LargeSizes()) b->Args({2000, 200000, 2, 10});
    b->Args({2000, 20000, 200, 1});
    if (HugeSizes()) b->Args({20000, 200000, 200, 1})->Args({100000, 1000000, 200, 1});
    // The tree's listing ahead, the keying of large maps and the reading of
    // large answers run on a few threads: count them all.
    b->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

WorkspaceShape OpenShape(const benchmark::State& state) {
    WorkspaceShape shape = WorkspaceShape::Of(state.range(0), state.range(1));
    shape.templates = state.range(2);
    shape.mapEvery = state.range(3);
    return shape;
}

// ---- Workspace open ----------------------------------------------------------------

void BM_WorkspaceOpen_Panel(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(OpenShape(state));
    PanelSession session(ws);
    for (auto _ : state) {
        session.Open();
        benchmark::DoNotOptimize(session.ctl->TreeView1().NodeCount());
    }
    state.counters["nodes"] = static_cast<double>(session.ctl->TreeView1().NodeCount());
    state.counters["items"] = static_cast<double>(session.ctl->KLListView1().ItemCount());
}
BENCHMARK(BM_WorkspaceOpen_Panel)->Apply(OpenSizes);

void BM_WorkspaceOpen_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(OpenShape(state));
    for (auto _ : state) benchmark::DoNotOptimize(RawWorkspaceOpen(ws));
}
BENCHMARK(BM_WorkspaceOpen_Raw)->Apply(OpenSizes);

// ---- Workspace open without symbols.xml ------------------------------------------------
//
// The sample's case: the server builds the catalogue from the symbol files,
// which hold real drawings. First time (no catalogue cache: every file read
// and checked, the cache written) and warm (the cache checked with one
// fstatat per file). Both raw sides do the rest of the open's unavoidable
// work too (template documents, tree walk, root listing).

// S symbols in F = 2,000 folders; with QX_BENCH_HUGE=1 also ten symbols a
// folder: 200,000 in 20,000 and 1,000,000 in 100,000 folders.
void BuiltSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F", "S"})->Args({2000, 2000})->Args({2000, 20000});
    if (LargeSizes()) b->Args({2000, 200000});
    if (HugeSizes()) b->Args({20000, 200000})->Args({100000, 1000000});
    // The catalogue build reads files on a few threads: count them all.
    b->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

const Workspace& BuiltWorkspace(const benchmark::State& state) {
    return CachedWorkspace(WorkspaceShape::BuiltFromDrawings(state.range(1), state.range(0)));
}

void BM_OpenBuiltFirstTime_Panel(benchmark::State& state) {
    const Workspace& ws = BuiltWorkspace(state);
    PanelSession session(ws);
    const std::string cache = symlib::CatalogueCacheFile(ws.symbolRoot);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(cache.c_str());
        state.ResumeTiming();
        session.Open();
        benchmark::DoNotOptimize(session.ctl->TreeView1().NodeCount());
    }
    state.counters["items"] = static_cast<double>(session.ctl->KLListView1().ItemCount());
}
BENCHMARK(BM_OpenBuiltFirstTime_Panel)->Apply(BuiltSizes);

void BM_OpenBuiltFirstTime_Raw(benchmark::State& state) {
    const Workspace& ws = BuiltWorkspace(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawReadSymbols(ws.symbolRoot) +
                                 RawWorkspaceOpenWithoutCatalogue(ws));
}
BENCHMARK(BM_OpenBuiltFirstTime_Raw)->Apply(BuiltSizes);

void BM_OpenBuiltWarm_Panel(benchmark::State& state) {
    const Workspace& ws = BuiltWorkspace(state);
    PanelSession session(ws);
    // Files made within a moment of a build are not trusted from the cache
    // yet: wait that moment out once and let one open rewrite the cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    session.Open();
    for (auto _ : state) {
        session.Open();
        benchmark::DoNotOptimize(session.ctl->TreeView1().NodeCount());
    }
}
BENCHMARK(BM_OpenBuiltWarm_Panel)->Apply(BuiltSizes);

void BM_OpenBuiltWarm_Raw(benchmark::State& state) {
    const Workspace& ws = BuiltWorkspace(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawStatSymbols(ws.symbolRoot) +
                                 RawWorkspaceOpenWithoutCatalogue(ws));
}
BENCHMARK(BM_OpenBuiltWarm_Raw)->Apply(BuiltSizes);

// ---- Folder click --------------------------------------------------------------------

const Workspace& ClickWorkspace() {
    WorkspaceShape shape;
    shape.bulk = {2000, 20000};
    if (LargeSizes()) shape.bulk.push_back(200000);
    if (HugeSizes()) shape.bulk.push_back(1000000);
    return CachedWorkspace(shape);
}

void ClickSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("N")->Arg(2000)->Arg(20000);
    if (LargeSizes()) b->Arg(200000);
    if (HugeSizes()) b->Arg(1000000);
    b->Unit(benchmark::kMicrosecond);
}

void BM_FolderClick_Panel(benchmark::State& state) {
    PanelSession session(ClickWorkspace());
    const std::string key = session.NodeKeyOfText("Bulk" + std::to_string(state.range(0)));
    if (key.empty()) {
        state.SkipWithError("no bulk folder node");
        return;
    }
    for (auto _ : state) {
        session.ctl->TreeView1().ClickNode(key);
        benchmark::DoNotOptimize(session.ctl->KLListView1().ItemCount());
    }
    state.counters["items"] = static_cast<double>(session.ctl->KLListView1().ItemCount());
}
BENCHMARK(BM_FolderClick_Panel)->Apply(ClickSizes);

void BM_FolderClick_Raw(benchmark::State& state) {
    const Workspace& ws = ClickWorkspace();
    const std::string folder = ws.symbolRoot + "/Bulk" + std::to_string(state.range(0));
    size_t found = 0;
    for (auto _ : state) benchmark::DoNotOptimize(found = RawList(folder, "*.sym"));
    state.counters["items"] = static_cast<double>(found);
}
BENCHMARK(BM_FolderClick_Raw)->Apply(ClickSizes);

// ---- ResetTree between two templates ---------------------------------------------------

void TreeSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F"})->Arg(200)->Arg(2000);
    if (LargeSizes()) b->Arg(20000);
    // The tree's folders are listed ahead on a few threads: count them all.
    b->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

void BM_ResetTree_Panel(benchmark::State& state) {
    PanelSession session(CachedWorkspace(WorkspaceShape::Of(state.range(0), 20000)));
    for (auto _ : state) {
        session.ctl->ResetTree("Sim");
        session.ctl->ResetTree("PFD");
        benchmark::DoNotOptimize(session.ctl->TreeView1().NodeCount());
    }
    state.counters["nodes"] = static_cast<double>(session.ctl->TreeView1().NodeCount());
}
BENCHMARK(BM_ResetTree_Panel)->Apply(TreeSizes);

void BM_ResetTree_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(WorkspaceShape::Of(state.range(0), 20000));
    for (auto _ : state) {
        size_t n = 0;
        for (int twice = 0; twice < 2; ++twice) {
            for (const std::string& top : ws.allSubfolderEntries)
                n += RawWalk(ws.symbolRoot + "/" + top);
            n += RawList(ws.symbolRoot, "*.sym");
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ResetTree_Raw)->Apply(TreeSizes);

// ---- Template catalogue ------------------------------------------------------------------

WorkspaceShape TemplateShape(int templates) {
    WorkspaceShape shape;
    shape.templates = templates;
    return shape;
}

void TemplateSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"T"})->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
}

// Every template fetched for the first time (the workspace freshly opened).
void BM_LoadDrawingTemplates_Panel(benchmark::State& state) {
    PanelSession session(CachedWorkspace(TemplateShape(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        session.Open();
        state.ResumeTiming();
        session.ctl->LoadDrawingTemplates();
    }
}
BENCHMARK(BM_LoadDrawingTemplates_Panel)->Apply(TemplateSizes);

void BM_LoadDrawingTemplates_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(TemplateShape(state.range(0)));
    for (auto _ : state) {
        size_t n = 0;
        // PFD and Sim were fetched by the open already.
        for (size_t t = 2; t < ws.templateNames.size(); ++t)
            n += RawParse(RawReadFile(ws.folder + "/templates/" + ws.templateNames[t] + ".xml"),
                          false);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_LoadDrawingTemplates_Raw)->Apply(TemplateSizes);

// Every template already fetched: what is left is finding each one.
void BM_LoadDrawingTemplatesFetched_Panel(benchmark::State& state) {
    PanelSession session(CachedWorkspace(TemplateShape(state.range(0))));
    session.ctl->LoadDrawingTemplates();
    for (auto _ : state) session.ctl->LoadDrawingTemplates();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadDrawingTemplatesFetched_Panel)
    ->Apply(TemplateSizes)
    ->Unit(benchmark::kMicrosecond);

void BM_LoadDrawingTemplatesFetched_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(TemplateShape(state.range(0)));
    std::unordered_map<std::string, size_t> index;
    for (size_t t = 0; t < ws.templateNames.size(); ++t) index.emplace(ws.templateNames[t], t);
    for (auto _ : state) {
        size_t n = 0;
        for (const std::string& name : ws.templateNames) n += index.find(name)->second;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadDrawingTemplatesFetched_Raw)->Apply(TemplateSizes)->Unit(benchmark::kMicrosecond);

// One IsFolderInTemplate call, over a spread of folders of every depth.
void FolderQuerySizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F"})->Arg(200)->Arg(2000)->Unit(benchmark::kNanosecond);
}

void BM_IsFolderInTemplate_Panel(benchmark::State& state) {
    PanelSession session(CachedWorkspace(WorkspaceShape::Of(state.range(0), 2000)));
    const auto& folders = session.ws.sampleFolders;
    size_t i = 0, yes = 0;
    for (auto _ : state) {
        yes += session.ctl->IsFolderInTemplate(folders[i], "PFD");
        if (++i == folders.size()) i = 0;
    }
    benchmark::DoNotOptimize(yes);
}
BENCHMARK(BM_IsFolderInTemplate_Panel)->Apply(FolderQuerySizes);

// The raw floor: one hash lookup of the folder's own key.
void BM_IsFolderInTemplate_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(WorkspaceShape::Of(state.range(0), 2000));
    std::unordered_set<std::string> keys;
    for (const std::string& folder : ws.sampleFolders) keys.insert("(PFD)" + folder);
    size_t i = 0, yes = 0;
    for (auto _ : state) {
        yes += keys.count("(PFD)" + ws.sampleFolders[i]);
        if (++i == ws.sampleFolders.size()) i = 0;
    }
    benchmark::DoNotOptimize(yes);
}
BENCHMARK(BM_IsFolderInTemplate_Raw)->Apply(FolderQuerySizes);

// One GetSymbolMap call of the last template of the catalogue, so that any
// walk over the templates shows; T = 2 is PFD's own map into Sim.
void SymbolMapSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"T"})->Arg(2)->Arg(200)->Arg(2000)->Unit(benchmark::kNanosecond);
}

struct MapQuery {
    std::string templateName, target;
    std::vector<std::string> paths;
};

MapQuery QueryOf(const Workspace& ws) {
    MapQuery q;
    if (ws.templateNames.size() <= 2) {
        q = {"PFD", "Sim", ws.sampleMapPaths};
    } else {
        q.templateName = ws.templateNames.back();
        q.target = "PFD";
        const size_t t = ws.templateNames.size() - 1;
        const std::string top = "Group" + std::to_string(t % 4);
        for (int m = 0; m < 5; ++m) q.paths.push_back(top + "\\M" + std::to_string(m) + ".sym");
    }
    return q;
}

void BM_GetSymbolMap_Panel(benchmark::State& state) {
    PanelSession session(CachedWorkspace(TemplateShape(state.range(0))));
    session.ctl->LoadDrawingTemplates();
    const MapQuery q = QueryOf(session.ws);
    size_t i = 0, length = 0;
    for (auto _ : state) {
        length += session.ctl->GetSymbolMap(q.templateName, q.target, q.paths[i], false).size();
        if (++i == q.paths.size()) i = 0;
    }
    if (length == 0) state.SkipWithError("no symbol map entry found");
}
BENCHMARK(BM_GetSymbolMap_Panel)->Apply(SymbolMapSizes);

// The raw floor: a hash lookup of the entry and the Path of its children.
void BM_GetSymbolMap_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(TemplateShape(state.range(0)));
    const MapQuery q = QueryOf(ws);
    const std::string text = RawReadFile(ws.folder + "/templates/" + q.templateName + ".xml");
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    std::unordered_map<std::string, pugi::xml_node> entries;
    for (pugi::xml_node map : doc.document_element().children("SymbolMap"))
        for (pugi::xml_node entry : map.children())
            entries.emplace("(" + q.templateName + ")(" + map.attribute("Target").value() + ")" +
                                entry.attribute("Path").value(),
                            entry);
    const std::string prefix = "(" + q.templateName + ")(" + q.target + ")";
    size_t i = 0, length = 0;
    for (auto _ : state) {
        std::string result;
        auto found = entries.find(prefix + q.paths[i]);
        if (found != entries.end()) {
            for (pugi::xml_node child : found->second.children()) {
                if (!result.empty()) result += ";";
                result += child.attribute("Path").value();
            }
        }
        length += result.size();
        if (++i == q.paths.size()) i = 0;
    }
    if (length == 0) state.SkipWithError("no symbol map entry found");
}
BENCHMARK(BM_GetSymbolMap_Raw)->Apply(SymbolMapSizes);

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
