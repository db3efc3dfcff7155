// How long the desktop face holds its UI thread: the whole main window under
// the offscreen platform, with a watchdog timer that fires every millisecond
// and records the longest gap between two of its turns (wall clock, and the
// UI thread's processor time over that gap).
//
// Each operation is started from the event loop as the user's action would
// start it, and the loop runs until the operation's result is on screen and
// the window has painted it:
//   UiHoldOpen           BeginOpenWorkspace (prepared on a worker, then opened)
//   UiHoldFolderClick    a click on the biggest folder's item, Bulk<N/10>
//   UiHoldSearchKeystroke each keystroke of "Sym12" in the search field
//   UiHoldReload         F5 (Library > Reload Folders)
//   UiHoldLibraryUpdate  the window closing and opening the workspace again as
//                        a library update does (MainWindow::ReopenLibrary)
//   UiHoldReloadBulk, UiHoldLibraryUpdateBulk  the same with the bulk folder
//                        selected, which both list again
//   UiHoldTemplateSwitch the panel's other template, then back (Template menu)
// Counters: hold_ms (longest gap, wall), hold_cpu_ms (the UI thread's processor
// time in that gap); the goal is 50 ms. N is 20,000 symbols, 200,000 with
// QX_BENCH_LARGE=1 and 1,000,000 with QX_BENCH_HUGE=1, in N/10 folders, with
// symbols.xml, plus the bulk folder of N/10. The symbol files are empty (the
// catalogue comes from symbols.xml): the list paints their items as files
// that cannot be placed, which reads each file in view as a drawing would.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "QtWidgets.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolSearchField.h"

using namespace qxbench;

namespace {

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Fires every millisecond on the UI thread; the longest gap between two
// turns is how long the thread was held.
class Watchdog {
  public:
    Watchdog() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Turn(); });
    }
    void Start() {
        m_wall.start();
        m_lastWall = 0;
        m_lastCpu = ThreadCpuMs();
        m_timer.start();
    }
    void Stop() {
        Turn();
        m_timer.stop();
    }
    double LongestMs() const { return m_longest; }
    double LongestCpuMs() const { return m_longestCpu; }

  private:
    void Turn() {
        const double wall = double(m_wall.nsecsElapsed()) / 1e6;
        const double cpu = ThreadCpuMs();
        if (wall - m_lastWall > m_longest) {
            m_longest = wall - m_lastWall;
            m_longestCpu = cpu - m_lastCpu;
        }
        m_lastWall = wall;
        m_lastCpu = cpu;
    }
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_lastWall = 0, m_lastCpu = 0;
    double m_longest = 0, m_longestCpu = 0;
};

// Runs the event loop until done() holds (or a minute passed), then a few
// turns more so that the window paints what the operation left.
bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

int BulkSize(int n) { return n / 10; }

const Workspace& ThreadWorkspace(int n) {
    WorkspaceShape shape = WorkspaceShape::Of(n / 10, n);
    shape.bulk = {BulkSize(n)};
    return CachedWorkspace(shape);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("N")->Arg(20000);
    if (LargeSizes()) b->Arg(200000);
    if (HugeSizes()) b->Arg(1000000);
    b->Unit(benchmark::kMillisecond)->Iterations(3);
}

// The main window with a workspace open, its search field focused.
struct Window {
    explicit Window(const Workspace& ws) : folder(QString::fromStdString(ws.folder)) {
        symlib::gui::MainWindow::Options options;
        options.store = RunRegistryFolder() + "/desktop-thread-store";
        options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
        options.confirm = [](const QString&) { return true; };
        window = std::make_unique<symlib::gui::MainWindow>(options);
        window->resize(1100, 720);
        window->show();
        window->activateWindow();
        QApplication::processEvents();
    }
    ~Window() {
        window->close();
        window.reset();
    }
    // Opens the workspace as File > Open does; true when it opened.
    bool Open() {
        std::optional<bool> opened;
        auto connection = QObject::connect(window.get(), &symlib::gui::MainWindow::workspaceOpened,
                                           [&](bool ok) { opened = ok; });
        QTimer::singleShot(0, window.get(), [this] { window->BeginOpenWorkspace(folder); });
        const bool ended = RunUntil([&] { return opened.has_value(); });
        QObject::disconnect(connection);
        return ended && *opened;
    }
    std::string KeyOf(const std::string& text) const {
        for (const auto& node : window->Control().TreeView1().Nodes())
            if (node->Text() == text) return node->Key();
        return {};
    }
    int ListCount() const { return window->Control().KLListView1().ItemCount(); }

    QString folder;
    std::unique_ptr<symlib::gui::MainWindow> window;
};

// Clicks the tree's item of key as the user does (press and release on it).
void ClickItem(symlib::gui::MainWindow& window, const std::string& key) {
    auto& view = static_cast<QtTreeView&>(window.Control().TreeView1());
    const auto node = view.FindNode(key);
    QTreeWidgetItem* item = node ? view.ItemOf(*node) : nullptr;
    if (!item) return;
    QTreeWidget* tree = view.ViewAsItStands();
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    const QPoint global = tree->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &release);
}

// Measures one operation per iteration: setup (not measured), then act
// started from the event loop until done holds.
void MeasureHold(benchmark::State& state, Window& w, const std::function<void()>& setup,
                 const std::function<void()>& act, const std::function<bool()>& done) {
    double hold = 0, holdCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup();
        Watchdog watchdog;
        state.ResumeTiming();
        watchdog.Start();
        // The operation ends only after it started (act runs from the loop).
        bool acted = false;
        QTimer::singleShot(0, w.window.get(), [&] {
            acted = true;
            act();
        });
        const bool ended = RunUntil([&] { return acted && done(); });
        watchdog.Stop();
        if (!ended) {
            state.SkipWithError("the operation did not end");
            return;
        }
        if (watchdog.LongestMs() > hold) {
            hold = watchdog.LongestMs();
            holdCpu = watchdog.LongestCpuMs();
        }
    }
    state.counters["hold_ms"] = hold;
    state.counters["hold_cpu_ms"] = holdCpu;
}

void BM_UiHoldOpen_Panel(benchmark::State& state) {
    const Workspace& ws = ThreadWorkspace(static_cast<int>(state.range(0)));
    Window w(ws);
    std::optional<bool> opened;
    QObject::connect(w.window.get(), &symlib::gui::MainWindow::workspaceOpened,
                     [&](bool ok) { opened = ok; });
    MeasureHold(
        state, w,
        [&] {
            w.window->CloseWorkspace();
            QApplication::processEvents();
            opened.reset();
        },
        [&] { w.window->BeginOpenWorkspace(w.folder); },
        [&] {
            return opened.has_value() && !w.window->IsPanelBusy() &&
                   w.window->Control().TreeView1().NodeCount() > 0;
        });
    if (opened != true) state.SkipWithError("the workspace did not open");
}
BENCHMARK(BM_UiHoldOpen_Panel)->Apply(Sizes);

void BM_UiHoldFolderClick_Panel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Window w(ThreadWorkspace(n));
    if (!w.Open()) return state.SkipWithError("the workspace did not open");
    const std::string bulk = w.KeyOf("Bulk" + std::to_string(BulkSize(n)));
    const std::string other = w.KeyOf("Group0");
    if (bulk.empty() || other.empty()) return state.SkipWithError("no bulk or group folder");
    auto& tree = w.window->Control().TreeView1();
    MeasureHold(
        state, w,
        [&] {
            tree.ClickNode(other);
            // The user clicks an item the Qt tree shows: its slices are done.
            RunUntil([&] { return !static_cast<QtTreeView&>(tree).IsFilling(); });
        },
        [&] { ClickItem(*w.window, bulk); },
        [&] { return !w.window->IsPanelBusy() && w.ListCount() == BulkSize(n); });
}
BENCHMARK(BM_UiHoldFolderClick_Panel)->Apply(Sizes);

void BM_UiHoldSearchKeystroke_Panel(benchmark::State& state) {
    Window w(ThreadWorkspace(static_cast<int>(state.range(0))));
    if (!w.Open()) return state.SkipWithError("the workspace did not open");
    // The index is built on a worker after the open; keystrokes are timed
    // once it is handed over.
    if (!RunUntil([&] { return w.window->HostSession().SearchReady(); }))
        return state.SkipWithError("the search index was not handed over");
    symlib::gui::SymbolSearchField& field = w.window->SearchField();
    field.setFocus();
    QApplication::processEvents();
    const QString typed = QStringLiteral("Sym12");
    int at = 0;
    MeasureHold(
        state, w,
        [&] {
            if (at == 0 || at == typed.size()) {
                field.clear();
                at = 0;
            }
        },
        [&] {
            const QString key = typed.mid(at++, 1);
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
            QApplication::sendEvent(&field, &press);
        },
        [&] { return field.text() == typed.left(at) && field.Results().count() > 0; });
}
BENCHMARK(BM_UiHoldSearchKeystroke_Panel)->Apply(Sizes);

// A reload (F5 or a library update) from the window, with the bulk folder
// selected first when bulk; the tree is read only once the panel's worker
// has handed it over.
void MeasureReload(benchmark::State& state, bool bulk,
                   const std::function<void(symlib::gui::MainWindow&)>& reload) {
    const int n = static_cast<int>(state.range(0));
    Window w(ThreadWorkspace(n));
    if (!w.Open()) return state.SkipWithError("the workspace did not open");
    auto& tree = w.window->Control().TreeView1();
    if (bulk) {
        const std::string key = w.KeyOf("Bulk" + std::to_string(BulkSize(n)));
        if (key.empty()) return state.SkipWithError("no bulk folder");
        RunUntil([&] { return !static_cast<QtTreeView&>(tree).IsFilling(); });
        ClickItem(*w.window, key);
        if (!RunUntil([&] { return !w.window->IsPanelBusy() && w.ListCount() == BulkSize(n); }))
            return state.SkipWithError("the bulk folder did not list");
    }
    const int listed = w.ListCount();
    MeasureHold(
        state, w,
        // The user reloads a tree the Qt tree shows whole: its slices are done.
        [&] { RunUntil([&] { return !static_cast<QtTreeView&>(tree).IsFilling(); }); },
        [&] { reload(*w.window); },
        [&] {
            return !w.window->IsPanelBusy() && tree.NodeCount() > 0 && w.ListCount() == listed;
        });
}

void BM_UiHoldReload_Panel(benchmark::State& state) {
    MeasureReload(state, false, [](symlib::gui::MainWindow& w) { w.ReloadFolders(); });
}
BENCHMARK(BM_UiHoldReload_Panel)->Apply(Sizes);

void BM_UiHoldReloadBulk_Panel(benchmark::State& state) {
    MeasureReload(state, true, [](symlib::gui::MainWindow& w) { w.ReloadFolders(); });
}
BENCHMARK(BM_UiHoldReloadBulk_Panel)->Apply(Sizes);

void BM_UiHoldLibraryUpdate_Panel(benchmark::State& state) {
    MeasureReload(state, false, [](symlib::gui::MainWindow& w) { w.ReopenLibrary(); });
}
BENCHMARK(BM_UiHoldLibraryUpdate_Panel)->Apply(Sizes);

void BM_UiHoldLibraryUpdateBulk_Panel(benchmark::State& state) {
    MeasureReload(state, true, [](symlib::gui::MainWindow& w) { w.ReopenLibrary(); });
}
BENCHMARK(BM_UiHoldLibraryUpdateBulk_Panel)->Apply(Sizes);

void BM_UiHoldTemplateSwitch_Panel(benchmark::State& state) {
    Window w(ThreadWorkspace(static_cast<int>(state.range(0))));
    if (!w.Open()) return state.SkipWithError("the workspace did not open");
    const std::string names = w.window->Control().DrawingTemplateList();
    const std::string first = names.substr(0, names.find(';'));
    const std::string second =
        names.find(';') == std::string::npos ? std::string() : names.substr(names.find(';') + 1);
    if (second.empty()) return state.SkipWithError("the workspace has one template");
    const std::string other = second.substr(0, second.find(';'));
    std::string target;
    MeasureHold(
        state, w, [&] { target = w.window->CurrentTemplate() == other ? first : other; },
        [&] { w.window->SwitchTemplate(target); },
        [&] {
            return !w.window->IsPanelBusy() && w.window->CurrentTemplate() == target &&
                   w.window->Control().TreeView1().NodeCount() > 0;
        });
}
BENCHMARK(BM_UiHoldTemplateSwitch_Panel)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
