// The desktop symbol list beside a bare QListView, under the offscreen
// platform: a click on a folder of N symbols until the list is painted with
// the previews of the items in view.
//
// _Panel: the panel in its Qt pane, bound to the reference host and the
// folder server; the click is the panel's own (the host is told the folder,
// the folder is listed, the items are added), then the list's viewport is
// painted, each preview in view read from its file by the desktop host's
// symbol file reader and drawn (the preview
// cache is emptied first, so every pass reads and draws them again).
// _Raw: the same listing (readdir, "*.sym" without regard to case, sorted
// by name as the panel's file layer sorts), the same keys and display names
// held in a vector behind a minimal model, a QListView with uniform item
// sizes on the same grid, and a delegate that reads each file in view,
// parses it, copies out its svg element, draws it at the icon size and draws
// the label elided. scripts/bench-style ratio: _Panel / _Raw.
//
// N is 20,000, and 200,000 with QX_BENCH_LARGE=1, and 1,000,000 with
// QX_BENCH_HUGE=1. The folder is generated
// once below the benchmark cache: symbol files with real drawings, as in the
// sample workspace.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QFile>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "QtWidgets.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/servers/folder/FolderWorkspaceServer.h"

using namespace qxbench;
namespace fs = std::filesystem;

namespace {

constexpr int kPaneWidth = 350;
constexpr int kPaneHeight = 900;

// ---- The generated workspace -------------------------------------------------------

std::string SymbolText(int j) {
    const std::string name =
        (j % 7 == 0 ? "Reciprocating compressor " : "Pump ") + std::to_string(j);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Symbol Name=\"" + name +
           "\" BehaviourKind=\"" + (j % 5 == 0 ? "3" : "1") +
           "\">\n  <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" "
           "height=\"64\">\n"
           "    <g fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\">\n"
           "      <circle cx=\"32\" cy=\"32\" r=\"" +
           std::to_string(12 + j % 9) +
           "\"/>\n"
           "      <path d=\"M32 12 H60\"/>\n      <path d=\"M20 48 L14 60 H50 L44 48\"/>\n    "
           "</g>\n  </svg>\n"
           "  <Description>Generated symbol " +
           std::to_string(j) +
           ".</Description>\n"
           "  <ConnectionPoint Name=\"Suction\" X=\"12\" Y=\"32\"/>\n"
           "  <ConnectionPoint Name=\"Discharge\" X=\"60\" Y=\"12\"/>\n</Symbol>\n";
}

std::string FileNameOf(int j) {
    std::string number = std::to_string(j);
    number.insert(0, number.size() < 6 ? 6 - number.size() : 0, '0');
    return (j % 7 == 0 ? "Reciprocating compressor " : "Pump ") + number + ".sym";
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A workspace whose PFD template shows one folder, Bulk<n>, of n symbols.
std::string ListWorkspace(int n) {
    const fs::path folder = fs::path(WorkspaceCache()) / ("desktop-list-v1-" + std::to_string(n));
    const fs::path stamp = folder / ".stamp";
    if (fs::exists(stamp)) return folder.string();
    // Programs run side by side wait for one another's folder rather than
    // removing it while it is made.
    fs::create_directories(WorkspaceCache());
    const int lock =
        ::open((folder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        throw std::runtime_error("cannot lock " + folder.string());
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    if (fs::exists(stamp)) return folder.string();
    fs::remove_all(folder);
    const fs::path bulk = folder / "Symbols" / ("Bulk" + std::to_string(n));
    fs::create_directories(bulk);
    fs::create_directories(folder / "templates");
    for (int j = 0; j < n; ++j) Write(bulk / FileNameOf(j), SymbolText(j));
    Write(folder / "templates.xml",
          "<DrawingTemplates><Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"\"/>"
          "<Template Name=\"Sim\" BasedOn=\"Sim\" ConversionTargets=\"\"/></DrawingTemplates>\n");
    const std::string folders = "<TemplateFolders><SymbolLibrary><Folder Name=\"Bulk" +
                                std::to_string(n) + "\" Path=\"Bulk" + std::to_string(n) +
                                "\" State=\"Shown\"/></SymbolLibrary></TemplateFolders>\n";
    Write(folder / "templates" / "PFD.xml", folders);
    Write(folder / "templates" / "Sim.xml", folders);
    Write(stamp, "desktop-list v1\n");
    return folder.string();
}

// Counts the paint events of a widget: both sides must paint alike.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("N")->Arg(20000);
    if (LargeSizes()) b->Arg(200000);
    if (HugeSizes()) b->Arg(1000000);
    b->Unit(benchmark::kMillisecond);
}

// ---- Panel -------------------------------------------------------------------------------

struct DesktopSession {
    explicit DesktopSession(const std::string& workspace)
        : server(symlib::FolderDatabaseServer::Create()),
          app(std::make_shared<symlib::DrawingApplication>(server)) {
        SymbolPreviews::SetReader(symlib::gui::ReadSymbolForPreview);
        pane = std::make_unique<SymbolLibraryPane>();
        pane->resize(kPaneWidth, kPaneHeight);
        pane->show();
        pane->Control().SetApplicationObject(app);
        pane->Control().ResizeLayout(kPaneWidth, kPaneHeight);
        server->OpenWorkspace(workspace);
        QApplication::processEvents();
    }
    ~DesktopSession() {
        pane->close();
        pane.reset();
        SymbolPreviews::SetReader({});
    }
    SymbolListWidget& List() const {
        return *static_cast<QtListView&>(pane->Control().KLListView1()).View();
    }
    std::string KeyOf(const std::string& text) const {
        for (const auto& node : pane->Control().TreeView1().Nodes())
            if (node->Text() == text) return node->Key();
        return {};
    }

    std::shared_ptr<symlib::FolderDatabaseServer> server;
    std::shared_ptr<symlib::DrawingApplication> app;
    std::unique_ptr<SymbolLibraryPane> pane;
};

// The grid and size of the panel's list, for the raw list to match.
QSize g_panelGrid;
QSize g_panelListSize;

void BM_DesktopList_Panel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DesktopSession session(ListWorkspace(n));
    const std::string key = session.KeyOf("Bulk" + std::to_string(n));
    if (key.empty()) {
        state.SkipWithError("no folder node for the bulk folder");
        return;
    }
    SymbolListWidget& list = session.List();
    PaintCounter counter;
    list.viewport()->installEventFilter(&counter);
    int drawn = 0, paints = 0;
    for (auto _ : state) {
        list.Previews().Clear();
        const int before = list.Previews().RenderCount();
        const int paintsBefore = counter.paints;
        session.pane->Control().TreeView1().ClickNode(key);
        QApplication::processEvents();
        benchmark::DoNotOptimize(list.viewport()->grab());
        drawn = list.Previews().RenderCount() - before;
        paints = counter.paints - paintsBefore;
    }
    list.viewport()->removeEventFilter(&counter);
    state.counters["paints"] = paints;
    g_panelGrid = list.gridSize();
    g_panelListSize = list.size();
    state.counters["items"] = static_cast<double>(list.count());
    state.counters["drawn"] = drawn;
    if (list.count() != n) state.SkipWithError("the list does not hold the folder's symbols");
}
BENCHMARK(BM_DesktopList_Panel)->Apply(Sizes);

// ---- Raw -------------------------------------------------------------------------------------

struct Row {
    std::string key, text;
};

class RawModel : public QAbstractListModel {
  public:
    std::vector<Row> rows;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const Row& row = rows[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole) return QString::fromStdString(row.text);
        if (role == Qt::UserRole) return QString::fromStdString(row.key);
        return {};
    }
    void Refill(std::vector<Row> fresh) {
        beginResetModel();
        rows = std::move(fresh);
        endResetModel();
    }
};

class RawDelegate : public QStyledItemDelegate {
  public:
    QSize cell;
    mutable int drawn = 0;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString text = item.text;
        item.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, option.widget);
        // Read the file, parse it, copy its svg element out, draw it.
        QString path = index.data(Qt::UserRole).toString();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFile file(path);
        QByteArray svg;
        if (file.open(QIODevice::ReadOnly)) {
            QXmlStreamReader reader(file.readAll());
            reader.setNamespaceProcessing(false);
            while (!reader.atEnd()) {
                reader.readNext();
                if (!reader.isStartElement() || reader.name() != QLatin1String("svg")) continue;
                QXmlStreamWriter writer(&svg);
                int depth = 0;
                do {
                    if (reader.isStartElement()) ++depth;
                    if (reader.isEndElement()) --depth;
                    writer.writeCurrentToken(reader);
                    if (depth == 0) break;
                    reader.readNext();
                } while (!reader.atEnd());
            }
        }
        const QSize icon = static_cast<const QListView*>(option.widget)->iconSize();
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap picture(icon * ratio);
        picture.fill(Qt::transparent);
        QSvgRenderer renderer(svg);
        if (renderer.isValid()) {
            QPainter onPicture(&picture);
            onPicture.setRenderHint(QPainter::Antialiasing);
            renderer.render(&onPicture);
        }
        picture.setDevicePixelRatio(ratio);
        ++drawn;
        const QRect cellRect = option.rect;
        painter->drawPixmap(cellRect.left() + (cellRect.width() - icon.width()) / 2,
                            cellRect.top() + 3, picture);
        const QRect textRect(cellRect.left() + 3, cellRect.top() + 6 + icon.height(),
                             cellRect.width() - 6, cellRect.height() - 9 - icon.height());
        painter->drawText(
            textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
            option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width() * 3));
    }
};

// The panel's file layer order: names compared with ASCII letters folded to
// upper case, ties by bytes.
bool ListingOrder(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto fold = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return static_cast<unsigned char>(u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u);
        };
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::vector<Row> RawListing(const std::string& folder, const std::string& keyFolder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            if (::fnmatch("*.sym", entry->d_name, FNM_CASEFOLD) == 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), ListingOrder);
    std::vector<Row> rows;
    rows.reserve(names.size());
    for (std::string& name : names) {
        std::string text = name.substr(0, name.size() - 4);
        rows.push_back({keyFolder + "\\" + name, std::move(text)});
    }
    return rows;
}

void BM_DesktopList_Raw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string workspace = ListWorkspace(n);
    const std::string folder = workspace + "/Symbols/Bulk" + std::to_string(n);
    const std::string keyFolder = workspace + "/Symbols\\Bulk" + std::to_string(n);
    QWidget window;
    window.resize(kPaneWidth, kPaneHeight);
    auto* view = new QListView(&window);
    view->setGeometry(QRect(QPoint(0, 0), g_panelListSize.isValid()
                                              ? g_panelListSize
                                              : QSize(kPaneWidth - 12, kPaneHeight / 2)));
    RawModel model;
    RawDelegate delegate;
    view->setModel(&model);
    view->setItemDelegate(&delegate);
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setIconSize(QSize(32, 32));
    const QSize grid = g_panelGrid.isValid()
                           ? g_panelGrid
                           : QSize(102, 3 + 32 + 3 + 3 * view->fontMetrics().lineSpacing() + 3);
    delegate.cell = grid;
    view->setGridSize(grid);
    window.show();
    QApplication::processEvents();
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    int drawn = 0, paints = 0;
    for (auto _ : state) {
        const int before = delegate.drawn;
        const int paintsBefore = counter.paints;
        model.Refill({});
        model.Refill(RawListing(folder, keyFolder));
        QApplication::processEvents();
        benchmark::DoNotOptimize(view->viewport()->grab());
        drawn = delegate.drawn - before;
        paints = counter.paints - paintsBefore;
    }
    view->viewport()->removeEventFilter(&counter);
    state.counters["paints"] = paints;
    state.counters["items"] = static_cast<double>(model.rowCount());
    state.counters["drawn"] = drawn;
}
BENCHMARK(BM_DesktopList_Raw)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
