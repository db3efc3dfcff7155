// The desktop face's preview pane under the list and the menu of a list
// item: what the pane tells of a good, a connector, an instrument and a
// broken symbol, that it is optional and remembered, and what each entry of
// the item's menu does.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "QtWidgets.h"
#include "SymbolPreviews.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolDrawingView.h"
#include "host/faces/desktop/SymbolItemMenu.h"
#include "host/faces/desktop/SymbolPreviewPane.h"
#include "host/faces/desktop/SymbolSearchField.h"

namespace {

using symlib::gui::MainWindow;
using symlib::gui::SymbolItemMenu;
namespace fs = std::filesystem;

// The sample workspace copied, with a broken symbol beside the valves.
class Workspace {
  public:
    // A copy, so that the broken symbol never reaches the sample itself. m_temp is declared before
    // m_path because the path is taken from it.
    Workspace() : m_path(m_temp.Path("ws")) {
        fs::copy(TEST_WORKSPACE, m_path, fs::copy_options::recursive);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a window opens the workspace. Its drawing has no content, and the tests
        // expect that it cannot be placed.
        std::ofstream(m_path + "/Symbols/Valves/Cracked.sym")
            << "<Symbol Name=\"Cracked\"><svg xmlns=\"http://www.w3.org/2000/svg\"/></Symbol>";
    }
    QString folder() const { return QString::fromStdString(m_path); }

  private:
    TempFolder m_temp{"qx-preview"};
    std::string m_path;
};

// The fixture keeps its own copy of the workspace beyond the life of a single window, so a test
// can close the window, start another on the same folder and see what was remembered.
class PreviewPane : public MainWindowFixture {
  protected:
    void SetUp() override { Start(); }

    void Start() {
        MainWindow::Options options;
        // Answers yes to every question, so that no dialog stops the test.
        options.confirm = [](const QString&) { return true; };
        // Takes the place of the desktop's file manager: the address is recorded and nothing is
        // opened. openAnswer is read at the time of the call, so a test can change it after the
        // window has started.
        options.openFolder = [this](const QUrl& url) {
            opened << url;
            return openAnswer;
        };
        ShowWindow(std::move(options));
        ASSERT_TRUE(window->OpenWorkspace(workspace.folder()));
    }
    // Closes the window before deleting it, then starts a new one on the same workspace copy.
    // References to the old window's widgets are no longer valid afterwards; Pane() and List()
    // must be asked again.
    void Restart() {
        window->close();
        window.reset();
        Start();
    }

    ctlSymbolLibrary& Ctl() const { return window->Control(); }
    SymbolListWidget& List() const { return static_cast<SymbolListWidget&>(window->ListWidget()); }

    void ClickFolder(const std::string& path) {
        for (const auto& node : Ctl().TreeView1().Nodes())
            if (node->Key().size() > path.size() &&
                node->Key().compare(node->Key().size() - path.size(), path.size(), path) == 0 &&
                node->Key()[node->Key().size() - path.size() - 1] == ':') {
                Ctl().TreeView1().ClickNode(node->Key());
                QApplication::processEvents();
                return;
            }
        FAIL() << "no folder " << path;
    }
    // The row of the item whose file is file, scrolled into view.
    int RowOfFile(const QString& file) const {
        // Compares file names and not captions, because an instrument's caption is not its file
        // name. Gives -1 when the folder has no such file.
        for (int row = 0; row < List().count(); ++row)
            if (SymbolPreviews::FileName(List().ItemKey(row)) == file) {
                List().scrollTo(List().IndexOfRow(row));
                QApplication::processEvents();
                return row;
            }
        return -1;
    }
    // Selects the item as a click on it does.
    void Select(const std::string& folder, const QString& file) {
        ClickFolder(folder);
        const int row = RowOfFile(file);
        ASSERT_GE(row, 0) << file.toStdString();
        // Changes the selection without a mouse click, so no placement starts.
        List().setCurrentIndex(List().IndexOfRow(row));
        QApplication::processEvents();
    }
    // Right-clicks the item: its menu opens.
    SymbolItemMenu* RightClick(const std::string& folder, const QString& file) {
        // Clicking the folder refills the list, so the row is looked up afterwards. Null means
        // that the file is not listed or no menu came up. The menu stays open, and the caller has
        // to close it.
        ClickFolder(folder);
        const int row = RowOfFile(file);
        if (row < 0) return nullptr;
        QTest::mouseClick(List().viewport(), Qt::RightButton, {}, List().ItemRect(row).center());
        QApplication::processEvents();
        return window->ItemMenu();
    }
    symlib::gui::SymbolPreviewPane& Pane() const { return window->PreviewPane(); }

    Workspace workspace;
    QList<QUrl> opened;
    bool openAnswer = true;
};

TEST_F(PreviewPane, TellsWhatTheHostsReaderReadsOfTheSelectedSymbol) {
    window->SetPreviewVisible(true);
    // A null title stands for the caption in the list. The lines are looked for as parts of the
    // details, so an entry may be just the beginning of a line.
    const struct {
        const char* folder;
        const char* file;
        const char* title;
        QStringList lines;
        bool drawn;
        QStringList marks;
    } cases[] = {
        {"Columns",
         "Tray-Column.sym",
         "Tray Column",
         {"Distillation column with trays.", "File: Tray-Column.sym", "Kind: 1",
          "Connection points: Feed, Overhead, Bottoms"},
         true,
         {"Feed", "Overhead", "Bottoms"}},
        {"Connectors",
         "Process-Line.sym",
         "Process Line",
         {"Kind: 3 (connector)"},
         true,
         {"From", "To"}},
        // An instrument is headed by the list's name; the symbol's own follows.
        {"PPID\\Instruments",
         "Loop-ALF.sym",
         nullptr,
         {"Name: Alarmed Central, Local and Field Instrument", "File: Loop-ALF.sym"},
         true,
         {"Signal"}},
        {"Valves",
         "Cracked.sym",
         "Cracked",
         {"Cannot be placed: ", "File: Cracked.sym"},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Select(c.folder, c.file);
        const int row = RowOfFile(c.file);
        // Makes sure that the pane has followed the selection before its texts are read.
        ASSERT_EQ(Pane().Key(), List().ItemKey(row));
        const QString title = c.title ? QString(c.title) : List().ItemText(row);
        EXPECT_EQ(Pane().Title().text(), title);
        const QString details = Pane().Details().text();
        for (const QString& line : c.lines)
            EXPECT_TRUE(details.contains(line)) << details.toStdString();
        // The folder below the workspace's symbol root; its full path, with
        // the whole text, in the tooltip and the accessible description.
        const QString folder = QDir::toNativeSeparators(QString(c.folder).replace('\\', '/'));
        // The folder must be followed by a line break or the end of the text. Otherwise "Folder:
        // Valves" would also be found in the line of a folder below Valves.
        EXPECT_TRUE(details.contains("Folder: " + folder + "\n") ||
                    details.endsWith("Folder: " + folder))
            << details.toStdString();
        const QString whole = Pane().Details().toolTip();
        EXPECT_TRUE(whole.contains(
            "Folder: " + QDir::toNativeSeparators(SymbolPreviews::FolderOf(List().ItemKey(row)))))
            << whole.toStdString();
        EXPECT_EQ(Pane().Details().accessibleDescription(), whole);
        EXPECT_EQ(Pane().Drawing().ShowsDrawing(), c.drawn);
        QStringList marked;
        const auto labels = Pane().Drawing().LabelBoxes();
        // Marks and label boxes belong together by position; the loop below indexes one by the
        // other and needs equal sizes.
        ASSERT_EQ(labels.size(), Pane().Drawing().Marks().size());
        for (const auto& mark : Pane().Drawing().Marks()) {
            marked << mark.name;
            EXPECT_TRUE(QRectF(Pane().Drawing().rect()).contains(mark.at))
                << mark.name.toStdString();
            // The mark's name was just appended, so the size less one is the mark's own index: 0
            // for Feed, 1 for Overhead, 2 for Bottoms.
            EXPECT_TRUE(QRectF(Pane().Drawing().rect()).contains(labels[marked.size() - 1]))
                << mark.name.toStdString();
        }
        EXPECT_EQ(marked, c.marks);
    }
    // The reason is the one the list's item gives.
    const int broken = RowOfFile("Cracked.sym");
    const QString reason = List().Previews().Describe(List().ItemKey(broken)).reason;
    ASSERT_FALSE(reason.isEmpty());
    EXPECT_TRUE(Pane().Details().text().contains(reason));
    // Marks sit where the file puts the points: Overhead at the top, Bottoms at the foot.
    Select("Columns", "Tray-Column.sym");
    // The marks come in the order checked above: 0 is Feed, 1 is Overhead, 2 is Bottoms. y grows
    // downwards, so the point at the top has the smallest value.
    const auto marks = Pane().Drawing().Marks();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_LT(marks[1].at.y(), marks[0].at.y());
    EXPECT_LT(marks[0].at.y(), marks[2].at.y());
    // Overhead and Bottoms lie on one vertical line; half a pixel is allowed for scaling.
    EXPECT_NEAR(marks[1].at.x(), marks[2].at.x(), 0.5);
    // Each name on the outer side of its point, off the strokes: Feed (on
    // the left) to the left, Overhead above the drawing, Bottoms below it.
    const auto labels = Pane().Drawing().LabelBoxes();
    const QRectF drawing = Pane().Drawing().DrawingArea();
    EXPECT_LE(labels[0].right(), marks[0].at.x());
    EXPECT_LE(labels[1].bottom(), marks[1].at.y());
    EXPECT_GE(labels[2].top(), marks[2].at.y());
    // Only the labels above and below are held clear of the whole drawing area. Feed's label is
    // just required to end at or before its point.
    EXPECT_FALSE(labels[1].intersects(drawing));
    EXPECT_FALSE(labels[2].intersects(drawing));
}

TEST_F(PreviewPane, NamesOfPointsStayInsideTheDrawingAtAnySize) {
    window->SetPreviewVisible(true);
    Select("Columns", "Tray-Column.sym");
    const int row = RowOfFile("Tray-Column.sym");
    // A view of its own and not the pane's, so that no layout interferes with the sizes tried
    // here. It need not be shown: resize changes its rectangle at once.
    symlib::gui::SymbolDrawingView view;
    view.Show(List().Previews().Describe(List().ItemKey(row)), false);
    // From wide and low to narrow and tall, down to 60 by 60, where three names leave little room
    // for the drawing.
    const QSize sizes[] = {{200, 160}, {120, 90}, {400, 100}, {90, 300}, {60, 60}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        view.resize(size);
        const QRectF inside(view.rect());
        const auto marks = view.Marks();
        const auto labels = view.LabelBoxes();
        ASSERT_EQ(marks.size(), 3u);
        ASSERT_EQ(labels.size(), 3u);
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_TRUE(inside.contains(marks[i].at)) << marks[i].name.toStdString();
            EXPECT_TRUE(inside.contains(labels[i])) << marks[i].name.toStdString();
        }
        // The names may take space from the drawing but never all of it.
        EXPECT_GT(view.DrawingArea().height(), 0);
    }
}

TEST_F(PreviewPane, TheTextScrollsInALowPaneAndTheWholeTextIsItsTooltip) {
    window->SetPreviewVisible(true);
    QSplitter& split = window->PreviewSplitter();
    const int total = split.sizes()[0] + split.sizes()[1];
    // Gives the list the whole height and asks for none for the pane, which leaves the pane too
    // low for its text.
    split.setSizes({total, 0});
    QApplication::processEvents();
    Select("Columns", "Tray-Column.sym");
    QApplication::processEvents();
    QLabel& details = Pane().Details();
    // Nothing is cut: the label is as tall as its text, the area scrolls to it.
    EXPECT_GE(details.height(), details.heightForWidth(details.width()));
    QScrollArea& area = Pane().DetailsArea();
    // Shows that the pane really is too low. Without this the scroll range would prove nothing.
    EXPECT_LT(area.viewport()->height(), details.height());
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(details.toolTip().contains("Connection points: Feed, Overhead, Bottoms"));
    EXPECT_TRUE(details.toolTip().startsWith("Distillation column with trays."));
}

TEST_F(PreviewPane, TheBarAboveThePaneIsTheUsersAndKeptAndTheListKeepsFourRows) {
    window->SetPreviewVisible(true);
    Select("Columns", "Tray-Column.sym");
    // Rows that fit into the list, with fractions. For cells 50 pixels high, a viewport of 195
    // gives 3.9, the least the checks accept for four rows. The list is asked for on each call, so
    // the lambda still works after a restart.
    auto rows = [&] {
        return static_cast<double>(List().viewport()->height()) / List().CellSize().height();
    };
    // The first show leaves the list four rows beside a pane of some height.
    ASSERT_GT(List().CellSize().height(), 0);
    EXPECT_GE(rows(), 3.9);
    EXPECT_GE(Pane().height(), 150);
    // The user drags the bar: up as far as the list keeps its rows...
    QSplitter& split = window->PreviewSplitter();
    // Handle 1 lies between the first and the second widget; handle 0 is the hidden one before the
    // first.
    QWidget* handle = split.handle(1);
    auto drag = [&](int dy) {
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // Built by hand so that it carries the left button as held down, with the local and the
        // global position both shifted by dy.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)),
                         handle->mapToGlobal(QPointF(from + QPoint(0, dy))), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, dy));
        QApplication::processEvents();
    };
    // Farther than the window can give, so the bar stops at the limit and not at the pointer.
    drag(-1000);
    EXPECT_GE(rows(), 3.9);
    // ...and down to the pane's least height.
    drag(1000);
    // The pane's least height, which has to lie between 150 and 199 pixels.
    const int low = Pane().height();
    EXPECT_GE(low, 150);
    EXPECT_LT(low, 200);
    drag(-30);
    const int chosen = Pane().height();
    // Moving the bar up by 30 makes the pane 30 taller, from 150 to about 180. Two pixels are
    // allowed for where the handle is gripped.
    EXPECT_NEAR(chosen, low + 30, 2);
    Restart();
    QApplication::processEvents();
    // Exact, because the height is remembered and not worked out anew. chosen is a plain number
    // and outlives the old window.
    EXPECT_EQ(Pane().height(), chosen);
    EXPECT_GE(rows(), 3.9);
}

TEST_F(PreviewPane, IsOptionalAndRememberedAcrossARestart) {
    EXPECT_FALSE(window->IsPreviewVisible());
    EXPECT_FALSE(Pane().isVisible());
    // Goes through the toggle action, as the user does, and not through SetPreviewVisible.
    window->PreviewToggle().trigger();
    EXPECT_TRUE(Pane().isVisible());
    // Shown on a later selection, and empty when the list is refilled.
    Select("Columns", "Tray-Column.sym");
    EXPECT_EQ(Pane().Title().text(), "Tray Column");
    ClickFolder("Valves");
    // The new folder has no selected item yet, so the pane must not go on showing the symbol of
    // the old one.
    EXPECT_TRUE(Pane().Key().isEmpty());
    Restart();
    EXPECT_TRUE(window->IsPreviewVisible());
    EXPECT_TRUE(window->PreviewToggle().isChecked());
    EXPECT_TRUE(Pane().isVisible());
    // Switching off has to be remembered as well. A pane that stayed on after the first restart
    // would pass without this second one.
    window->PreviewToggle().trigger();
    Restart();
    EXPECT_FALSE(window->IsPreviewVisible());
}

TEST_F(PreviewPane, ARightClickOnAnItemOpensItsMenuWhoseEntriesDoWhatTheySay) {
    const std::string folder = "Columns";
    const QString file = "Tray-Column.sym";
    // Each check runs after its entry was triggered and the menu closed, and gets the key of the
    // item that was clicked.
    const struct {
        const char* entry;
        std::function<void(const QString& key)> check;
    } cases[] = {
        {SymbolItemMenu::kPlace,
         [&](const QString&) { EXPECT_TRUE(window->Canvas().IsPlacing()); }},
        {SymbolItemMenu::kReveal,
         [&](const QString&) {
             auto& tree = static_cast<QtTreeView&>(Ctl().TreeView1());
             EXPECT_TRUE(tree.View()->hasFocus());
             const auto node = Ctl().TreeView1().SelectedItem();
             ASSERT_NE(node, nullptr);
             // Walks from the selected node up to the root. One closed parent would keep the node
             // out of sight.
             for (auto parent = node->Parent(); parent; parent = parent->Parent())
                 EXPECT_TRUE(parent->Expanded());
         }},
        {SymbolItemMenu::kStar,
         [&](const QString& key) {
             EXPECT_TRUE(window->SearchField().IsStarred(key.toStdString()));
             // Opens the menu a second time to see the entry checked, then triggers it again. That
             // tests removing the star and leaves the item unstarred for the cases that follow.
             SymbolItemMenu* again = RightClick(folder, file);
             ASSERT_NE(again, nullptr);
             EXPECT_TRUE(again->Entry(SymbolItemMenu::kStar)->isChecked());
             again->Entry(SymbolItemMenu::kStar)->trigger();
             EXPECT_FALSE(window->SearchField().IsStarred(key.toStdString()));
         }},
        {SymbolItemMenu::kCopyPath,
         [&](const QString& key) {
             EXPECT_EQ(QGuiApplication::clipboard()->text(),
                       QDir::toNativeSeparators(SymbolPreviews::DiskPath(key)));
         }},
        {SymbolItemMenu::kOpenFolder,
         [&](const QString& key) {
             // Only this case opens a folder, so exactly one address may have been recorded so
             // far.
             ASSERT_EQ(opened.size(), 1);
             EXPECT_EQ(opened.front(), QUrl::fromLocalFile(SymbolPreviews::FolderOf(key)));
         }},
        {"IconSize16", [&](const QString&) { EXPECT_EQ(window->IconSize(), 16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The first case leaves a placement waiting, which would otherwise still be armed in the
        // next ones.
        window->Canvas().CancelPlacement();
        SymbolItemMenu* menu = RightClick(folder, file);
        ASSERT_NE(menu, nullptr);
        // The item under the menu is the list's selected one.
        const QString key = List().ItemKey(List().currentIndex().row());
        EXPECT_EQ(SymbolPreviews::FileName(key), file);
        for (const char* name :
             {SymbolItemMenu::kPlace, SymbolItemMenu::kReveal, SymbolItemMenu::kStar,
              SymbolItemMenu::kCopyPath, SymbolItemMenu::kOpenFolder, "IconSize16", "IconSize32",
              "IconSize64"})
            ASSERT_NE(menu->Entry(name), nullptr) << name;
        // The entry's name is made from the present size: at 32 pixels it is "IconSize32".
        EXPECT_TRUE(menu->Entry(QString("IconSize%1").arg(window->IconSize()))->isChecked());
        menu->Entry(c.entry)->trigger();
        // Triggering an action from code does not close its menu, so this is done here.
        menu->close();
        QApplication::processEvents();
        c.check(key);
    }
}

TEST_F(PreviewPane, TheMenuKeyOpensTheCurrentItemsMenuAndAFolderThatWillNotOpenIsTold) {
    Select("Columns", "Tray-Column.sym");
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_F10, Qt::ShiftModifier);
    QApplication::processEvents();
    SymbolItemMenu* menu = window->ItemMenu();
    ASSERT_NE(menu, nullptr);
    // Works although the window is already running, because the callback reads the value when it
    // is called.
    openAnswer = false;
    menu->Entry(SymbolItemMenu::kOpenFolder)->trigger();
    menu->close();
    // Only the beginning is compared, which leaves the rest of the message free.
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("Could not open the folder"))
        << window->statusBar()->currentMessage().toStdString();
}

}  // namespace

namespace {

// The picture of the window with the preview pane on the sample workspace
// (docs/desktop-preview.png is taken from it).
TEST_F(MainWindowFixture, PictureOfThePreviewPaneOnTheSample) {
    ShowWindow({});
    // A window of the size an engineer works in, the pane widened by hand.
    window->resize(1280, 960);
    // After the window has its size, since the dock's width is shared out within it.
    window->resizeDocks({&window->PaneDock()}, {280}, Qt::Horizontal);
    // The path climbs from the test data to the examples folder; cleanPath takes the ".." steps
    // out before the workspace is opened.
    const QString sample = QStringLiteral(QX_TEST_DATA "/../../examples/workspace");
    ASSERT_TRUE(window->OpenWorkspace(QDir::cleanPath(sample)));
    window->SetPreviewVisible(true);
    auto& list = static_cast<SymbolListWidget&>(window->ListWidget());
    for (const auto& node : window->Control().TreeView1().Nodes())
        if (node->Key().size() > 8 && node->Key().ends_with(":Columns"))
            window->Control().TreeView1().ClickNode(node->Key());
    // An empty list would mean that no such folder was found, and row 0 would not exist.
    ASSERT_GT(list.count(), 0);
    list.setCurrentIndex(list.IndexOfRow(0));
    QApplication::processEvents();
    EXPECT_FALSE(window->PreviewPane().Key().isEmpty());
    const QImage shot = window->grab().toImage();
    // Creates missing parent folders and is content if the folder is already there. save does not
    // create folders, so this has to come first.
    QDir().mkpath(QX_ARTIFACTS);
    ASSERT_TRUE(shot.save(QX_ARTIFACTS "/desktop-preview.png"));
}

}  // namespace
