// Peak memory of a workspace open, beside the raw baseline's peak.
//
// Each measurement runs in a child process of its own (fork), so that
// nothing the parent or an earlier benchmark allocated counts: the child
// reads getrusage's maxrss before and after its work and reports both. The
// counters are in MiB: peak (maxrss at the end) and growth (peak less the
// child's maxrss at its start).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "BenchSupport.h"

using namespace qxbench;

namespace {

double MaxRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Runs work in a child and gives its maxrss before and after, in MiB.
bool InChild(const std::function<void()>& work, double& before, double& after) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        double figures[2] = {MaxRssMiB(), 0};
        try {
            work();
        } catch (...) {
            ::_exit(2);
        }
        figures[1] = MaxRssMiB();
        const bool written = ::write(fds[1], figures, sizeof figures) == sizeof figures;
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    double figures[2] = {0, 0};
    const bool read = ::read(fds[0], figures, sizeof figures) == sizeof figures;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    before = figures[0];
    after = figures[1];
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MemorySizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"F", "S", "T", "M"});
    if (LargeSizes())
        b->Args({20000, 200000, 2, 10});
    else
        b->Args({2000, 20000, 2, 10});
    // The map-heavy shape of the open benchmarks, 200,000 and 1,000,000 symbols.
    if (HugeSizes()) b->Args({20000, 200000, 200, 1})->Args({100000, 1000000, 200, 1});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

WorkspaceShape Shape(const benchmark::State& state) {
    WorkspaceShape shape;
    shape.folders = state.range(0);
    shape.symbols = state.range(1);
    shape.templates = state.range(2);
    shape.mapEvery = state.range(3);
    return shape;
}

void Report(benchmark::State& state, bool ok, double before, double after) {
    if (!ok) {
        state.SkipWithError("the child process failed");
        return;
    }
    state.counters["peak_MiB"] = after;
    state.counters["growth_MiB"] = after - before;
}

// The panel made, bound and the workspace opened: tree, list and both
// catalogues held.
void BM_WorkspaceOpenMemory_Panel(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(Shape(state));
    double before = 0, after = 0;
    bool ok = false;
    for (auto _ : state) ok = InChild([&] { PanelSession session(ws); }, before, after);
    Report(state, ok, before, after);
}
BENCHMARK(BM_WorkspaceOpenMemory_Panel)->Apply(MemorySizes);

void BM_WorkspaceOpenMemory_Raw(benchmark::State& state) {
    const Workspace& ws = CachedWorkspace(Shape(state));
    double before = 0, after = 0;
    bool ok = false;
    for (auto _ : state)
        ok = InChild([&] { benchmark::DoNotOptimize(RawWorkspaceOpen(ws)); }, before, after);
    Report(state, ok, before, after);
}
BENCHMARK(BM_WorkspaceOpenMemory_Raw)->Apply(MemorySizes);

}  // namespace

int main(int argc, char** argv) { return qxbench::RunBenchmarks(argc, argv); }
