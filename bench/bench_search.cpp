// Symbol search over a catalogue of many symbols: a keystroke's update (the
// query over the index, results ranked), building the index from the
// catalogue document, and the index's memory, each beside a raw baseline.
//
// The catalogue is made here, in the server's format, with names from a
// vocabulary of process equipment (one symbol in ten accented), a
// description on every other symbol and an instrument folder, so that the
// texts look like a real library's. The raw baselines:
//   keystroke: the same query over the same texts folded in advance, one
//     std::string per symbol, std::string::find per word, the same top-50
//     ranking by name; none of the index's layout.
//   build: pugixml's parse of the catalogue text (white space kept), which
//     a workspace open does anyway.
//   memory: the catalogue text's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>

#include "BenchSupport.h"
#include "FileSystem.h"
#include "XmlDocument.h"
#include "host/search/SymbolIndex.h"
#include "host/search/TextFolding.h"

namespace {

const char* const kRoot = "/bench/Symbols";

const char* const kWords[] = {
    "Pump",      "Centrifugal", "Valve",   "Gate",    "Globe",     "Ball",      "Check",
    "Vessel",    "Drum",        "Tank",    "Column",  "Tray",      "Packed",    "Heat",
    "Exchanger", "Shell",       "Tube",    "Plate",   "Air",       "Cooler",    "Condenser",
    "Reboiler",  "Compressor",  "Fan",     "Blower",  "Filter",    "Separator", "Cyclone",
    "Mixer",     "Agitator",    "Reactor", "Furnace", "Boiler",    "Turbine",   "Ejector",
    "Nozzle",    "Orifice",     "Meter",   "Flow",    "Level",     "Pressure",  "Temperature",
    "Gauge",     "Switch",      "Line",    "Signal",  "Pneumatic", "Process",
};
const char* const kAccented[] = {"W\xC3\xA4rmetauscher",
                                 "Vanne \xC3\xA0 boisseau",
                                 "Bomba centr\xC3\xAD"
                                 "fuga",
                                 "\xC3\x89"
                                 "changeur",
                                 "Kugelhahn f\xC3\xBCr Wasser",
                                 "R\xC3\xBChrwerk"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
}

// The catalogue text of symbols symbols in about symbols / 100 folders.
std::string MakeCatalogue(int symbols) {
    const int folders = std::max(1, symbols / 100);
    std::vector<std::string> folderPaths;
    for (int f = 0; f < folders; ++f) {
        const std::string top = std::string("Group") + std::to_string(f % 8);
        folderPaths.push_back(f == 1
                                  ? "PPID\\Instruments"
                                  : top + "\\" + kWords[f % kWordCount] + "s" + std::to_string(f));
    }
    std::string text = "<SymbolCatalogue Root=\"" + std::string(kRoot) + "\">\n";
    for (int j = 0; j < symbols; ++j) {
        const int f = j % folders;
        std::string name;
        if (f == 1) {
            static const char codes[] = "CLAXF";
            name = std::string("Loop-") + codes[j % 5] + codes[(j / 5) % 5] + codes[(j / 25) % 5];
        } else if (j % 10 == 0) {
            name = kAccented[(j / 10) % (sizeof kAccented / sizeof kAccented[0])];
        } else {
            name = std::string(kWords[j % kWordCount]) + " " +
                   kWords[(j / kWordCount + 7) % kWordCount];
            if (j % 3 == 0) name += std::string(" ") + kWords[(j / 3) % kWordCount];
        }
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '-');
        (file += '-') += std::to_string(j) + ".sym";
        text += "  <Symbol Path=\"";
        AppendEscaped(text, folderPaths[f] + "\\" + file);
        text += "\" File=\"";
        AppendEscaped(text, file);
        text += "\" Name=\"";
        AppendEscaped(text, name);
        text += "\" BehaviourKind=\"" + std::to_string(j % 17 == 0 ? 3 : 1) + "\"";
        if (j % 2 == 0) {
            text += " Description=\"";
            AppendEscaped(text, std::string(kWords[(j + 3) % kWordCount]) + " for " +
                                    kWords[(j + 11) % kWordCount] + " service, " +
                                    kWords[(j + 19) % kWordCount] + " connection");
            text += "\"";
        }
        text += "/>\n";
    }
    text += "</SymbolCatalogue>\n";
    return text;
}

struct Catalogue {
    std::string text;
    std::shared_ptr<XmlDocument> doc;
};

const Catalogue& CachedCatalogue(int symbols) {
    static std::map<int, Catalogue> cache;
    auto it = cache.find(symbols);
    if (it == cache.end()) {
        Catalogue c;
        c.text = MakeCatalogue(symbols);
        c.doc = XmlDocument::Create();
        c.doc->SetPreserveWhiteSpace(true);
        c.doc->LoadXml(c.text);
        it = cache.emplace(symbols, std::move(c)).first;
    }
    return it->second;
}

// What a user types, keystroke by keystroke: each prefix is one update.
std::vector<std::string> Keystrokes() {
    const char* const typed[] = {
        "centrifugal pump", "gate valve", "w\xC3\xA4rme", "heat exch", "loop",
        "central mounted",  "shell tube", "process line", "xyz",       "p"};
    std::vector<std::string> queries;
    for (const char* t : typed) {
        const std::string text(t);
        for (size_t n = 1; n <= text.size(); ++n)
            if ((static_cast<unsigned char>(text[n - 1]) & 0xC0) != 0xC0)
                queries.push_back(text.substr(0, n));
    }
    return queries;
}

// The thread's processor time in milliseconds: on a shared machine a
// keystroke's wall time also holds the time it waited for a processor.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Percentiles(benchmark::State& state, std::vector<double>& ms, const char* prefix = "") {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double p) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(p * (ms.size() - 1) + 0.5))];
    };
    const std::string pre(prefix);
    state.counters[pre + "p50_ms"] = at(0.50);
    state.counters[pre + "p95_ms"] = at(0.95);
    state.counters[pre + "max_ms"] = ms.back();
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("S");
    b->Arg(2000)->Arg(20000);
    if (qxbench::LargeSizes()) b->Arg(200000);
    if (qxbench::HugeSizes()) b->Arg(1000000);
    b->Unit(benchmark::kMillisecond);
}

void BM_SearchKeystroke_Panel(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    const symlib::search::SymbolIndex index = symlib::search::SymbolIndex::Build(*c.doc, kRoot);
    const auto queries = Keystrokes();
    std::vector<double> ms, cpuMs;
    size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        auto hits = index.Query(queries[i++ % queries.size()], nullptr, 50);
        benchmark::DoNotOptimize(hits.data());
        cpuMs.push_back(ThreadCpuMs() - cpuStart);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    Percentiles(state, ms);
    Percentiles(state, cpuMs, "cpu_");
}
// Every keystroke once per repetition: at the largest sizes a query takes
// long enough that a timed loop would measure the first keystrokes alone.
BENCHMARK(BM_SearchKeystroke_Panel)
    ->Apply(Sizes)
    ->Iterations(static_cast<int64_t>(Keystrokes().size()));

// The first query that needs the forgiving half (a misspelt word no name
// holds) on a fresh index. The words are made with the index, so the first
// such query costs what the later ones do and adds nothing to the index
// (vocabulary_KiB: what it added). No raw side.
void BM_SearchFirstForgiving_Panel(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    size_t vocabulary = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto index = symlib::search::SymbolIndex::Build(*c.doc, kRoot);
        const size_t before = index.MemoryBytes();
        state.ResumeTiming();
        auto hits = index.Query("centrifgual pump", nullptr, 50);
        benchmark::DoNotOptimize(hits.data());
        state.PauseTiming();
        vocabulary = index.MemoryBytes() - before;
        state.ResumeTiming();
    }
    state.counters["vocabulary_KiB"] = static_cast<double>(vocabulary) / 1024;
}
// A few iterations: each builds an index outside the timed part.
BENCHMARK(BM_SearchFirstForgiving_Panel)->Apply(Sizes)->Iterations(5);

// The same query once the vocabulary is there.
void BM_SearchForgiving_Panel(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    const auto index = symlib::search::SymbolIndex::Build(*c.doc, kRoot);
    for (auto _ : state) {
        auto hits = index.Query("centrifgual pump", nullptr, 50);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_SearchForgiving_Panel)->Apply(Sizes);

// The raw baseline: folded texts in one string per symbol, find per word.
void BM_SearchKeystroke_Raw(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    struct Row {
        std::string names, rest, display, path;
    };
    std::vector<Row> rows;
    for (XmlNode s = c.doc->DocumentElement().FirstChild(); s; s = s.NextSibling()) {
        if (!s.IsElement()) continue;
        const std::string path = s.Attribute("Path").value_or("");
        const std::string file = s.Attribute("File").value_or("");
        const std::string stem = file.substr(0, file.size() - 4);
        const std::string folder = path.substr(0, path.rfind('\\'));
        rows.push_back({symlib::search::Fold(stem) + "\n" +
                            symlib::search::Fold(s.Attribute("Name").value_or("")),
                        symlib::search::Fold(s.Attribute("Description").value_or("")) + "\n" +
                            symlib::search::Fold(folder),
                        stem, path});
    }
    const auto queries = Keystrokes();
    std::vector<double> ms, cpuMs;
    size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        const std::string whole = symlib::search::Fold(queries[i++ % queries.size()]);
        std::vector<std::string> words;
        for (size_t p = 0; p < whole.size();) {
            size_t e = whole.find(' ', p);
            if (e == std::string::npos) e = whole.size();
            words.push_back(whole.substr(p, e - p));
            p = e + 1;
        }
        std::vector<std::pair<int, uint32_t>> hits;
        for (uint32_t r = 0; r < rows.size() && !whole.empty(); ++r) {
            int score = 2;
            for (const auto& w : words) {
                if (rows[r].names.find(w) != std::string::npos) continue;
                if (rows[r].rest.find(w) == std::string::npos) {
                    score = 0;
                    break;
                }
                score = 1;
            }
            if (score) hits.emplace_back(score, r);
        }
        auto better = [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return FileSystem::CompareNames(rows[a.second].display, rows[b.second].display) < 0;
        };
        const size_t top = std::min<size_t>(50, hits.size());
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(top), hits.end(),
                          better);
        hits.resize(top);
        benchmark::DoNotOptimize(hits.data());
        cpuMs.push_back(ThreadCpuMs() - cpuStart);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    Percentiles(state, ms);
    Percentiles(state, cpuMs, "cpu_");
}
BENCHMARK(BM_SearchKeystroke_Raw)
    ->Apply(Sizes)
    ->Iterations(static_cast<int64_t>(Keystrokes().size()));

void BM_SearchIndexBuild_Panel(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto index = symlib::search::SymbolIndex::Build(*c.doc, kRoot);
        benchmark::DoNotOptimize(index.Size());
    }
}
// A large catalogue is read in ranges on several threads and a small one's
// words are interned on a thread beside the walk: the processor time is the
// whole process's, the time the wall's.
BENCHMARK(BM_SearchIndexBuild_Panel)->Apply(Sizes)->MeasureProcessCPUTime();

// Not a baseline: the walk over the document's Symbol elements and the
// reading of their four attributes alone, the part of the build that the
// document model sets.
void BM_SearchIndexBuild_DocumentWalk(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    static constexpr std::string_view kNames[] = {"Path", "Name", "Description", "BehaviourKind"};
    for (auto _ : state) {
        size_t bytes = 0;
        c.doc->DocumentElement().VisitChildElements(
            "Symbol", kNames, 4,
            [&](const std::optional<std::string_view>* values, const XmlNode&) {
                for (size_t i = 0; i < 4; ++i) bytes += values[i] ? values[i]->size() : 0;
                return true;
            });
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SearchIndexBuild_DocumentWalk)->Apply(Sizes);

void BM_SearchIndexBuild_Raw(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qxbench::RawParse(c.text, true));
}
BENCHMARK(BM_SearchIndexBuild_Raw)->Apply(Sizes)->MeasureProcessCPUTime();

// The index's bytes, by its own count and as the heap saw them, beside the
// catalogue text's size.
void BM_SearchIndexMemory_Panel(benchmark::State& state) {
    const Catalogue& c = CachedCatalogue(static_cast<int>(state.range(0)));
    size_t own = 0, heap = 0;
    for (auto _ : state) {
        // Large blocks are mapped on their own and counted apart (hblkhd).
        const size_t before = ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
        auto* index =
            new symlib::search::SymbolIndex(symlib::search::SymbolIndex::Build(*c.doc, kRoot));
        heap = ::mallinfo2().uordblks + ::mallinfo2().hblkhd - before;
        own = index->MemoryBytes();
        delete index;
    }
    state.counters["text_KiB"] = static_cast<double>(c.text.size()) / 1024;
    state.counters["index_KiB"] = static_cast<double>(own) / 1024;
    state.counters["heap_KiB"] = static_cast<double>(heap) / 1024;
    state.counters["heap_per_text"] =
        static_cast<double>(heap) / static_cast<double>(c.text.size());
}
BENCHMARK(BM_SearchIndexMemory_Panel)->Apply(Sizes)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
