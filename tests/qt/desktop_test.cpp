// The desktop face on the sample workspace: browsing, placing symbols with
// clicks and drops on the canvas, the placement ghost and its cancelling,
// keys, what the face says about a stale list and a failed open, converting
// the drawing, the error-log pane, the state kept across a restart, the
// workspace prepared off the UI thread, and a picture of the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "ScopedRegistry.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "TempFolder.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

using symlib::gui::MainWindow;
namespace fs = std::filesystem;

// A copy of the sample workspace that a test may change.
class WorkspaceCopy {
  public:
    // m_path is built from m_temp, which works because m_temp is declared before it.
    WorkspaceCopy() : m_path(m_temp.Path("ws")) {
        fs::copy(TEST_WORKSPACE, m_path, fs::copy_options::recursive);
    }
    const std::string& path() const { return m_path; }
    QString folder() const { return QString::fromStdString(m_path); }
    // trunc replaces the whole file. The stream is a temporary that closes at the end of the
    // statement, so the text is written out when Write returns.
    void Write(const std::string& relative, const std::string& text) const {
        std::ofstream(m_path + "/" + relative, std::ios::trunc) << text;
    }
    // Takes files and folders alike, and a path that does not exist is no error. An empty relative
    // path removes the whole workspace, which the failed-open test uses for its missing folder.
    void Remove(const std::string& relative) const { fs::remove_all(m_path + "/" + relative); }
    // Replaces the first occurrence of from in the file.
    void Edit(const std::string& relative, const std::string& from, const std::string& to) const {
        std::ifstream in(m_path + "/" + relative);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto at = text.find(from);
        // An edit whose text is no longer in the sample fails here instead of leaving the file as
        // it was. The ASSERT leaves only Edit, so the calling test goes on after the failure.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        Write(relative, text);
    }

  private:
    TempFolder m_temp{"qx-desktop"};
    std::string m_path;
};

class Desktop : public MainWindowFixture {
  protected:
    void SetUp() override { Start(); }

    // Kept apart from SetUp, so that a test can drop the window and start a second one, to see
    // what was stored or to use another prepare function.
    void Start() {
        MainWindow::Options options;
        // The callback reads answer when it is called, so a test may change the answer while the
        // window is open. The questions are kept in order, to be counted and read.
        options.confirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
        // Handed over at this moment, unlike answer. A test that sets prepare must reset the
        // window and call Start again before it takes effect.
        options.prepare = prepare;
        ShowWindow(std::move(options));
    }

    ctlSymbolLibrary& Ctl() const { return window->Control(); }
    QAbstractItemView& Tree() const { return window->TreeWidget(); }
    QAbstractItemView& List() const { return window->ListWidget(); }
    symlib::gui::DrawingCanvas& Canvas() const { return window->Canvas(); }

    // The node whose path relative to the symbol root ends with relative.
    std::shared_ptr<TreeNode> NodeEndingWith(const std::string& relative) const {
        // The loop does not stop at a match, so the last of several fitting nodes wins. Where a
        // folder name occurs twice the caller has to give more of the path, as with
        // "Valves\Displacement".
        std::shared_ptr<TreeNode> found;
        for (const auto& n : Ctl().TreeView1().Nodes()) {
            const std::string& key = n->Key();
            // The length is tested first, because the unsigned difference would wrap round for a
            // key shorter than relative, and compare throws for a start beyond the end.
            if (key.size() >= relative.size() &&
                key.compare(key.size() - relative.size(), relative.size(), relative) == 0)
                found = n;
        }
        return found;
    }

    // Clicks the folder node as the user does.
    void ClickNode(const std::shared_ptr<TreeNode>& node) {
        ASSERT_NE(node, nullptr);
        // A row under a closed parent has no rectangle to click, so all ancestors are opened
        // first. Scrolling and the pending events follow, because both can still move the row
        // whose centre is taken below.
        for (auto parent = node->Parent(); parent; parent = parent->Parent())
            parent->SetExpanded(true);
        QTreeWidgetItem* item = static_cast<QtTreeView&>(Ctl().TreeView1()).ItemOf(*node);
        ASSERT_NE(item, nullptr);
        auto& tree = static_cast<QTreeWidget&>(Tree());
        tree.scrollToItem(item);
        QApplication::processEvents();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
        // Shows that the click reached the row that was meant. A failure leaves only this helper;
        // the test goes on unless it checks for fatal failures itself.
        ASSERT_EQ(Ctl().TreeView1().SelectedItem(), node);
    }
    // Clicks the folder whose path relative to the symbol root ends with relative.
    void ClickFolder(const std::string& relative) {
        auto node = NodeEndingWith(relative);
        ASSERT_NE(node, nullptr) << relative;
        ClickNode(node);
    }

    // The list's row of the item with that text, scrolled into view.
    QModelIndex ItemIndex(const QString& text) const {
        for (const auto& item : Ctl().KLListView1().Items())
            if (QString::fromStdString(item->Text()) == text) {
                // The control counts its items from 1 and the model its rows from 0: the item with
                // Index 3 is row 2.
                const QModelIndex index =
                    List().model()->index(static_cast<int>(item->Index()) - 1, 0);
                List().scrollTo(index);
                QApplication::processEvents();
                return index;
            }
        // An invalid index stands for "no such item". PickSymbol turns it into a failure, and
        // DragData into a null result.
        return {};
    }
    std::string KeyOf(const QString& text) const {
        for (const auto& item : Ctl().KLListView1().Items())
            if (QString::fromStdString(item->Text()) == text) return item->Key();
        return {};
    }

    // Releases the mouse on the list item with that text, as the user picks a symbol.
    void PickSymbol(const QString& text) {
        // The click presses and releases at one point, so the list sees a pick and not the start
        // of a drag. A drag is made by DragData, which moves in between.
        const QModelIndex index = ItemIndex(text);
        ASSERT_TRUE(index.isValid()) << text.toStdString();
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().visualRect(index).center());
    }

    void ClickCanvas(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(&Canvas(), button, {}, at);
    }

    QStringList ListTexts() const {
        QStringList texts;
        for (const auto& item : Ctl().KLListView1().Items())
            texts << QString::fromStdString(item->Text());
        return texts;
    }

    QString Status() const { return window->statusBar()->currentMessage(); }

    // The window of the pictures: a pump, a line, a vessel and an instrument
    // placed from the sample's folders, the instruments listed.
    void DrawTheSample() {
        // The pane gets its width first and the layout settles, so that the clicks which follow
        // meet rows that no longer move.
        window->resizeDocks({&window->PaneDock()}, {250}, Qt::Horizontal);
        QApplication::processEvents();
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
        ClickFolder("Pumps");
        PickSymbol("Centrifugal");
        ClickCanvas(QPoint(220, 180));
        ClickFolder("Connectors");
        PickSymbol("Process-Line");
        ClickCanvas(QPoint(252, 180));
        // The connector's second end. The five canvas clicks of this helper make four symbols: two
        // belong to the connector, and the pump, the vessel and the instrument take one each.
        ClickCanvas(QPoint(420, 180));
        ClickFolder("Vessels");
        // Takes whichever vessel is listed first. With an empty list the text is empty too, and
        // PickSymbol fails on it.
        PickSymbol(ListTexts().value(0));
        ClickCanvas(QPoint(470, 180));
        ClickFolder("PPID\\Instruments");
        EXPECT_TRUE(ListTexts().contains("Central Mounted"));
        PickSymbol("Central Mounted");
        ClickCanvas(QPoint(320, 90));
        ASSERT_EQ(Canvas().Symbols().size(), 4u);
    }

    // Presses on the list item with that text and moves beyond the drag
    // distance: the list starts its drag, whose data comes back here.
    QMimeData* DragData(const QString& text) {
        const QModelIndex index = ItemIndex(text);
        if (!index.isValid()) return nullptr;
        auto& list = static_cast<SymbolListWidget&>(List());
        QMimeData* carried = nullptr;
        // The runner takes the place of the drag's own loop, which would wait for a real mouse.
        // The drag owns its data and deletes it, so every format is copied into an object that
        // lives on; that copy belongs to the caller.
        list.SetDragRunner([&](QDrag& drag) {
            carried = new QMimeData;
            for (const QString& format : drag.mimeData()->formats())
                carried->setData(format, drag.mimeData()->data(format));
            return Qt::CopyAction;
        });
        const QPoint at = List().visualRect(index).center();
        QTest::mousePress(List().viewport(), Qt::LeftButton, {}, at);
        // A drag begins only after the pointer has moved at least startDragDistance from the
        // press. With a distance of 10 this moves 18 to the right.
        QTest::mouseMove(List().viewport(), at + QPoint(QApplication::startDragDistance() + 8, 4));
        QTest::mouseRelease(List().viewport(), Qt::LeftButton, {},
                            at + QPoint(QApplication::startDragDistance() + 8, 4));
        // The runner refers to the local variable carried, so it must be taken off before this
        // method returns.
        list.SetDragRunner(nullptr);
        return carried;
    }

    // Drags data over the canvas from one point to another and drops it
    // there; whether the canvas took the drag.
    bool DragToCanvas(QMimeData* data, QPoint from, QPoint to) {
        // Takes ownership at once, so the data is freed on every way out. Null from DragData
        // counts as a drag that was not taken.
        std::unique_ptr<QMimeData> owned(data);
        if (!data) return false;
        // The events are sent straight to the canvas in the order of a real drag: enter, move,
        // drop. A widget that refuses the enter gets neither of the others in Qt, so the helper
        // stops there too.
        QDragEnterEvent enter(from, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(&Canvas(), &enter);
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(to, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(&Canvas(), &move);
        QDropEvent drop(QPointF(to), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(&Canvas(), &drop);
        return drop.isAccepted();
    }

    void MovePointer(QPoint at) { QTest::mouseMove(&Canvas(), at); }

    // The reply to the questions about discarding the drawing; a test sets it to false to play a
    // user who declines.
    bool answer = true;
    QStringList questions;
    std::function<bool(const std::string&, const symlib::LibraryProgress&)> prepare;
    // The folder server the window's session runs on.
    symlib::FolderDatabaseServer& Server() const {
        // The cast is not checked at run time, so it holds only as long as the session is built on
        // a folder server.
        return static_cast<symlib::FolderDatabaseServer&>(*window->HostSession().Server());
    }
};

TEST_F(Desktop, PlacesSymbolsAndConnectorsWithClicksOnTheCanvas) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    EXPECT_TRUE(Canvas().IsPlacing());
    EXPECT_TRUE(Canvas().Symbols().empty());  // nothing is placed before the click
    ClickCanvas(QPoint(200, 150));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    EXPECT_EQ(Canvas().Symbols()[0]->Definition().name, "Centrifugal Pump");
    // The symbol lies where the click was, with no offset or scale between canvas and drawing.
    EXPECT_DOUBLE_EQ(Canvas().Symbols()[0]->X(), 200);
    EXPECT_FALSE(Canvas().IsPlacing());

    ClickFolder("Connectors");
    PickSymbol("Process-Line");
    ClickCanvas(QPoint(232, 150));
    EXPECT_EQ(Canvas().Symbols().size(), 1u);  // a connector needs its second click
    ClickCanvas(QPoint(420, 150));
    ASSERT_EQ(Canvas().Symbols().size(), 2u);
    // The end is optional, so it is tested for a value before it is read.
    auto end = Canvas().ConnectorEnd(*Canvas().Symbols()[1]);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->toPoint(), QPoint(420, 150));
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(Desktop, ConvertingTheDrawingReplacesMappedSymbols) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(150, 120));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);

    // Makes sure that the panel offers Sim for a PFD drawing before the window is told to convert
    // to it.
    EXPECT_NE(Ctl().GetTemplateConversionTargets("PFD").find("Sim"), std::string::npos);
    window->ConvertTo("Sim");
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    // Taken after ConvertTo, because the conversion replaces the symbol. The count stays 1 and the
    // position stays (150, 120); what changes is the definition, which now comes from a file under
    // Sim.
    const auto& converted = *Canvas().Symbols()[0];
    const std::string path = converted.Definition().path;
    EXPECT_NE(path.find("Sim\\Unit-Ops\\Pump.sym"), std::string::npos) << path;
    EXPECT_DOUBLE_EQ(converted.X(), 150);
    EXPECT_DOUBLE_EQ(converted.Y(), 120);
    EXPECT_EQ(window->CurrentTemplate(), "Sim");
    ASSERT_FALSE(Ctl().TreeView1().Roots().empty());
    EXPECT_EQ(Ctl().TreeView1().Roots()[0]->Text(), "Sim");
    EXPECT_EQ(window->Host().DrawingsOfHost()->Open().size(), 1u);  // the old drawing is closed
}

TEST_F(Desktop, ErrorLogPaneListsRecordsAsTheyArrive) {
    EXPECT_FALSE(window->OpenWorkspace("/no/such/workspace"));
    // Has to stop the test when the pane is empty, since item(0) would be null below.
    ASSERT_EQ(window->ErrorLogView().count(), 1);
    EXPECT_TRUE(window->ErrorLogView().item(0)->text().contains("OpenWorkspace"));
}

TEST_F(Desktop, PanelStateComesBackAtTheNextStart) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    ClickFolder("Valves");
    const float barTop = Ctl().imgSeparator().Top();
    // The window is closed and destroyed, not just hidden, so whatever the second window knows
    // must have been stored.
    window->close();
    window.reset();

    Start();
    // The bar is back before a workspace is opened. The selected folder can be checked only after
    // the open, because there is no tree before it.
    EXPECT_FLOAT_EQ(Ctl().imgSeparator().Top(), barTop);
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    ASSERT_NE(Ctl().TreeView1().SelectedItem(), nullptr);
    EXPECT_EQ(Ctl().TreeView1().SelectedItem()->Text(), "Valves");
    EXPECT_FALSE(ListTexts().isEmpty());
}

TEST_F(Desktop, DropOnTheCanvasPlacesAtTheDropPoint) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    ClickFolder("Pumps");
    // DragToCanvas frees the data that DragData made, so the two calls can be nested without
    // keeping the pointer.
    ASSERT_TRUE(DragToCanvas(DragData("Centrifugal"), QPoint(40, 40), QPoint(310, 205)));
    EXPECT_FALSE(Canvas().IsPlacing() && Canvas().Symbols().empty());  // the press did not arm
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    EXPECT_EQ(Canvas().Symbols()[0]->Definition().name, "Centrifugal Pump");
    EXPECT_DOUBLE_EQ(Canvas().Symbols()[0]->X(), 310);
    EXPECT_DOUBLE_EQ(Canvas().Symbols()[0]->Y(), 205);
    EXPECT_FALSE(Canvas().IsPlacing());  // no click awaited
    EXPECT_TRUE(Status().isEmpty());

    // A connector starts at the drop point and ends at the next click.
    ClickFolder("Connectors");
    ASSERT_TRUE(DragToCanvas(DragData("Process-Line"), QPoint(20, 20), QPoint(100, 300)));
    EXPECT_TRUE(Canvas().IsPlacing());
    // The rubber line runs from the drop point to the pointer, here from (100, 300) to (260, 300),
    // so it exists only once the pointer has moved over the canvas.
    MovePointer(QPoint(260, 300));
    ASSERT_TRUE(Canvas().RubberLine().has_value());
    EXPECT_EQ(Canvas().RubberLine()->toLine(), QLine(100, 300, 260, 300));
    ClickCanvas(QPoint(260, 300));
    ASSERT_EQ(Canvas().Symbols().size(), 2u);
    EXPECT_DOUBLE_EQ(Canvas().Symbols()[1]->X(), 100);
    EXPECT_EQ(Canvas().ConnectorEnd(*Canvas().Symbols()[1])->toPoint(), QPoint(260, 300));

    // Other data is refused; a key the list does not hold places nothing.
    auto* text = new QMimeData;
    // The key is a valid one, but it travels as plain text. The canvas goes by the format
    // kSymbolMimeType, so the drag is already refused at the enter.
    text->setText(QString::fromStdString(KeyOf("Process-Line")));
    EXPECT_FALSE(DragToCanvas(text, QPoint(10, 10), QPoint(50, 50)));
    auto* stranger = new QMimeData;
    // The right format with the path of a real symbol file, which is not a key of the folder now
    // listed. Whether the drop is accepted is left open; what counts is that no symbol, no waiting
    // placement and no error record comes of it.
    stranger->setData(kSymbolMimeType, QByteArray(TEST_WORKSPACE "/Symbols/Pumps/Centrifugal.sym"));
    DragToCanvas(stranger, QPoint(10, 10), QPoint(50, 50));
    EXPECT_EQ(Canvas().Symbols().size(), 2u);
    EXPECT_FALSE(Canvas().IsPlacing());
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(Desktop, GhostFollowsThePointerUntilThePlacementIsCancelled) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    window->activateWindow();
    // setFocus and the keys sent below take effect as they would for a user only in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const struct {
        const char* how;
        std::function<void()> cancel;
    } ways[] = {
        {"Esc in the list",
         [&] {
             List().setFocus();
             QTest::keyClick(&List(), Qt::Key_Escape);
         }},
        {"Esc on the canvas",
         [&] {
             Canvas().setFocus();
             QTest::keyClick(&Canvas(), Qt::Key_Escape);
         }},
        {"Esc in the tree",
         [&] {
             Tree().setFocus();
             QTest::keyClick(&Tree(), Qt::Key_Escape);
         }},
        {"Esc in the search field",
         [&] {
             window->SearchField().setFocus();
             // The first Esc closes the field's result list when it is open.
             if (window->SearchField().Results().isVisible())
                 QTest::keyClick(&window->SearchField(), Qt::Key_Escape);
             // The result list has to be closed by now, as an Esc would otherwise be spent on
             // closing it and not reach the placement.
             ASSERT_FALSE(window->SearchField().Results().isVisible());
             QTest::keyClick(&window->SearchField(), Qt::Key_Escape);
         }},
        {"a right click", [&] { ClickCanvas(QPoint(90, 90), Qt::RightButton); }},
        {"a folder change", [&] { ClickFolder("Valves"); }},
    };
    // All ways run in the same window without a restart. Each pass goes back to Pumps first, which
    // also undoes a change of folder made by the pass before.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ClickFolder("Pumps");
        PickSymbol("Centrifugal");
        ASSERT_TRUE(Canvas().IsPlacing());
        EXPECT_TRUE(Status().contains("Centrifugal Pump"));
        // The picture to compare with is taken with the pointer at (420, 60), far from the square
        // sampled below, so that the ghost shown there does not enter the comparison.
        MovePointer(QPoint(420, 60));
        const QImage before = Canvas().grab().toImage();
        MovePointer(QPoint(200, 160));
        ASSERT_TRUE(Canvas().Ghost().has_value());
        EXPECT_EQ(Canvas().Ghost()->toPoint(), QPoint(200, 160));
        // Drawn faintly: pixels change around the pointer, none of them black.
        const QImage ghost = Canvas().grab().toImage();
        const qreal ratio = ghost.devicePixelRatio();
        int changed = 0, darkest = 255;
        // Samples 60 by 60 logical points around (200, 160). ratio turns them into device pixels:
        // at scale 2 the point (170, 130) is read at (340, 260).
        for (int y = 130; y < 190; ++y)
            for (int x = 170; x < 230; ++x) {
                const QPoint at(qRound(x * ratio), qRound(y * ratio));
                if (ghost.pixel(at) != before.pixel(at)) ++changed;
                darkest = std::min(darkest, qGray(ghost.pixel(at)));
            }
        EXPECT_GT(changed, 20);
        // A symbol drawn at full strength has black strokes with a grey value near 0. The ghost
        // must stay above 60 at its darkest point.
        EXPECT_GT(darkest, 60);

        way.cancel();
        EXPECT_FALSE(Canvas().IsPlacing());
        EXPECT_FALSE(Canvas().Ghost().has_value());
        // The hint about the waiting symbol must go together with the placement.
        EXPECT_TRUE(Status().isEmpty()) << Status().toStdString();
        EXPECT_TRUE(Canvas().Symbols().empty());
    }

    // The pointer leaving the canvas takes the ghost along.
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    MovePointer(QPoint(100, 100));
    ASSERT_TRUE(Canvas().Ghost().has_value());
    QEvent leave(QEvent::Leave);
    // The pointer of a test does not really leave the widget, so the event is sent by hand.
    QApplication::sendEvent(&Canvas(), &leave);
    EXPECT_FALSE(Canvas().Ghost().has_value());
    // Leaving takes away the picture, not the placement: the symbol still waits for its click when
    // the pointer comes back.
    EXPECT_TRUE(Canvas().IsPlacing());
}

TEST_F(Desktop, KeysReachThePanel) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ClickFolder("Pumps");
    Canvas().setFocus();
    // The keys are sent while the canvas has the focus, so the shortcut has to work outside the
    // panel it leads to.
    QTest::keyClick(&Canvas(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(List().hasFocus());
    // Tab goes from the search field to the tree, then to the list.
    window->SearchField().setFocus();
    QTest::keyClick(&window->SearchField(), Qt::Key_Tab);
    EXPECT_TRUE(Tree().hasFocus());
    QTest::keyClick(&Tree(), Qt::Key_Tab);
    EXPECT_TRUE(List().hasFocus());
    // With nothing to place Esc stays with the widget that has the focus.
    QTest::keyClick(&List(), Qt::Key_Escape);
    EXPECT_TRUE(List().hasFocus());
}

TEST_F(Desktop, ListStateLineSaysWhyAFolderClickLeftTheList) {
    WorkspaceCopy workspace;
    // Removed before the open. The template still names the folder, so the tree has its node while
    // the disk has nothing behind it.
    workspace.Remove("Symbols/Vessels");
    ASSERT_TRUE(window->OpenWorkspace(workspace.folder()));
    ClickFolder("Pumps");
    // Kept for comparison: the clicks that cannot show a folder must leave exactly these items in
    // the list.
    const QStringList pumps = ListTexts();
    ASSERT_FALSE(pumps.isEmpty());
    EXPECT_FALSE(window->ListStateLine().isVisible());

    // Valves comes last on purpose of the order: after two clicks that left the list stale, an
    // ordinary folder has to take the line away and enable the list again.
    const struct {
        std::string node;  // key ending
        QString line;      // "" when the list shows the folder
    } clicks[] = {
        {"Vessels", QString::fromUtf8("«Vessels» is not on disk")},
        {"ROOT", QString::fromUtf8("«PFD» has no folder of its own")},
        {"Valves", ""},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.node);
        ClickFolder(click.node);
        // Line and list change together. With an expected text the line shows and the list is
        // disabled; without one it is the other way round.
        EXPECT_EQ(window->ListStateLine().isVisible(), !click.line.isEmpty());
        EXPECT_EQ(List().isEnabled(), click.line.isEmpty());
        if (click.line.isEmpty()) continue;
        EXPECT_EQ(window->ListStateLine().text(), click.line);
        EXPECT_EQ(ListTexts(), pumps);  // the panel left the list as it was
        // The line lies over the list's top edge.
        const QPoint listTop = List().mapTo(window.get(), QPoint(0, 0));
        EXPECT_EQ(window->ListStateLine().mapTo(window.get(), QPoint(0, 0)), listTop);
    }
    // Another open refills the list: the line goes.
    ClickFolder("Vessels");
    ASSERT_TRUE(window->ListStateLine().isVisible());
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    EXPECT_FALSE(window->ListStateLine().isVisible());
    EXPECT_TRUE(List().isEnabled());
}

TEST_F(Desktop, FailedOpensAreToldInTheStatusLineAndABanner) {
    const struct {
        const char* what;
        std::function<void(const WorkspaceCopy&)> damage;
        QString message;  // the start of the message
    } cases[] = {
        {"templates.xml does not parse",
         [](const WorkspaceCopy& w) {
             w.Write("templates.xml",
                     "<?xml version=\"1.0\"?>\n<DrawingTemplates>\n  <Template <\n");
         },
         QString::fromUtf8("Could not open «ws»: templates.xml does not parse (line 3, column ")},
        {"templates/PFD.xml is missing",
         [](const WorkspaceCopy& w) { w.Remove("templates/PFD.xml"); },
         QString::fromUtf8("«ws» shows no folders: templates/PFD.xml is missing")},
        {"templates.xml is missing", [](const WorkspaceCopy& w) { w.Remove("templates.xml"); },
         QString::fromUtf8("Could not open «ws»: templates.xml is missing")},
        {"no such folder", [](const WorkspaceCopy& w) { w.Remove(""); },
         QString::fromUtf8("Could not open «ws»: No workspace folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each pass, so the damage does not add up. The folder is called "ws" each
        // time, which is the name the messages quote.
        WorkspaceCopy workspace;
        c.damage(workspace);
        EXPECT_FALSE(window->OpenWorkspace(workspace.folder()));
        EXPECT_TRUE(window->OpenFailureBanner().isVisible());
        // Only the beginning is compared, so the column number and the parser's own words after it
        // may differ between Qt versions.
        EXPECT_TRUE(window->OpenFailureBanner().text().startsWith(c.message))
            << window->OpenFailureBanner().text().toStdString();
        // The same text stands in both places, so neither may be shortened or worded on its own.
        EXPECT_EQ(Status(), window->OpenFailureBanner().text());
    }
    // A successful open has to clear the banner that the last failure left behind.
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    EXPECT_FALSE(window->OpenFailureBanner().isVisible());
}

TEST_F(Desktop, OpeningAnotherWorkspaceClearsTheDrawingWhenTheUserAgrees) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    EXPECT_TRUE(questions.isEmpty());  // nothing to lose yet
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(120, 120));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);

    WorkspaceCopy other;
    // Declining must stop the open before it changes anything: the symbol stays, and the host's
    // symbol folder still does not lie in the other workspace.
    answer = false;
    EXPECT_FALSE(window->OpenWorkspace(other.folder()));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QString::fromUtf8("«ws»"))) << questions[0].toStdString();
    EXPECT_EQ(Canvas().Symbols().size(), 1u);
    EXPECT_EQ(window->Host().SymbolFolder().find(other.path()), std::string::npos);

    answer = true;
    ASSERT_TRUE(window->OpenWorkspace(other.folder()));
    EXPECT_EQ(questions.size(), 2);
    EXPECT_TRUE(Canvas().Symbols().empty());
    // The drawing is replaced, not just emptied: there is a current one, and the count below shows
    // that the old one was closed.
    EXPECT_NE(Canvas().CurrentDrawing(), nullptr);
    EXPECT_EQ(window->Host().DrawingsOfHost()->Open().size(), 1u);
}

TEST_F(Desktop, NewDrawingAndQuitAskBeforeTheDrawingIsDiscarded) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QAction* newDrawing = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QObject::tr("&New Drawing")) newDrawing = action;
    ASSERT_NE(newDrawing, nullptr);
    const struct {
        const char* how;
        // The entries hold their variables by reference, so they act on the window and the action
        // that are current when act runs, not on those of the time the table was made.
        std::function<void()> act;
        bool quits;
    } ways[] = {
        {"Drawing > New Drawing", [&] { newDrawing->trigger(); }, false},
        {"Ctrl+N", [&] { QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier); }, false},
        {"Ctrl+Q", [&] { QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier); }, true},
        {"window close", [&] { window->close(); }, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Declining comes first and leaves its symbol in place, so the pass that agrees adds a
        // second one. The first question therefore speaks of one symbol and the next of several,
        // which covers both wordings.
        for (const bool agree : {false, true}) {
            // The pass before may have quit the window, so the next one needs a new window with
            // the workspace open and active again.
            if (!window->isVisible()) {
                window.reset();
                Start();
                ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
                window->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
                // The old action was destroyed with its window, so it must be looked up again
                // before an entry of the table triggers it.
                for (QAction* action : window->findChildren<QAction*>())
                    if (action->text() == QObject::tr("&New Drawing")) newDrawing = action;
            }
            ClickFolder("Pumps");
            PickSymbol("Centrifugal");
            ClickCanvas(QPoint(120, 120));
            const size_t held = Canvas().Symbols().size();
            ASSERT_GE(held, 1u);
            // Forgets earlier questions, so that the count below belongs to this action alone.
            questions.clear();
            answer = agree;
            way.act();
            QApplication::processEvents();
            // Exactly one: a quit that ends in closing the window must not ask a second time on
            // the way.
            ASSERT_EQ(questions.size(), 1);
            EXPECT_TRUE(questions[0].contains(held == 1 ? "one symbol" : "symbols"))
                << questions[0].toStdString();
            if (!agree) {
                EXPECT_TRUE(window->isVisible());
                EXPECT_EQ(Canvas().Symbols().size(), held) << "kept";
            } else if (way.quits) {
                EXPECT_FALSE(window->isVisible());
            } else {
                EXPECT_TRUE(Canvas().Symbols().empty());
            }
        }
    }
    // An empty drawing is left without a question.
    window.reset();
    Start();
    questions.clear();
    window->close();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Desktop, TheFirstStartShowsTreeAndListWhateverThePaneHeight) {
    // Each height is a first start: no bar position is stored.
    for (const int height : {380, 540, 720, 1000}) {
        SCOPED_TRACE(height);
        window.reset();
        // A registry for this pass alone, made before the window so that the window starts from it
        // and not from what an earlier height stored.
        ScopedRegistry fresh;
        MainWindow::Options options;
        options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
        // Built without ShowWindow, so that the height can be set before the window is shown for
        // the first time.
        window = std::make_unique<MainWindow>(options);
        window->resize(1100, height);
        window->show();
        QApplication::processEvents();
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
        QApplication::processEvents();
        // What shows of each on screen, inside the pane.
        EXPECT_GE(Tree().visibleRegion().boundingRect().height(), 60) << "tree";
        // The visible region is measured and not the widget's height, because a list that is
        // partly cut off by the pane still reports its full height.
        EXPECT_GE(List().visibleRegion().boundingRect().height(), 60)
            << "list " << List().height() << " in " << List().parentWidget()->height() << " pane "
            << window->Pane().height();
        // The window is a member and would outlive fresh, which ends with this pass, so it has to
        // go first.
        window.reset();
    }
}

TEST_F(Desktop, TemplateIconSizeAndFolderComeBackAtTheNextStart) {
    // Two folders named "Displacement": the one left is found by its path.
    WorkspaceCopy workspace;
    // The wildcard takes in the folders below Valves, so that the Displacement folder made next
    // gets a node of its own.
    workspace.Edit("templates/PFD.xml", "Path=\"Valves\"", "Path=\"Valves\\*\"");
    fs::create_directories(workspace.path() + "/Symbols/Valves/Displacement");
    // Ball is the only file in the new folder. A list of just "Ball" therefore shows that this
    // folder came back and not its namesake.
    fs::copy_file(workspace.path() + "/Symbols/Valves/Ball.sym",
                  workspace.path() + "/Symbols/Valves/Displacement/Ball.sym");
    ASSERT_TRUE(window->OpenWorkspace(workspace.folder()));
    ClickFolder("Valves\\Displacement");
    window->SetIconSize(64);
    window->close();
    window.reset();

    Start();
    // The icon size is back before a workspace is opened, while the folder is looked for only
    // after the open.
    EXPECT_EQ(window->IconSize(), 64);
    ASSERT_TRUE(window->OpenWorkspace(workspace.folder()));
    ASSERT_NE(Ctl().TreeView1().SelectedItem(), nullptr);
    const std::string key = Ctl().TreeView1().SelectedItem()->Key();
    EXPECT_NE(key.find(":Valves\\Displacement"), std::string::npos) << key;
    EXPECT_EQ(ListTexts(), QStringList{"Ball"});

    // The second round stores another template and the smallest size, so that the restart has to
    // bring back values that differ from those of the first round.
    window->SwitchTemplate("Sim");
    window->SetIconSize(16);
    window->close();
    window.reset();

    Start();
    EXPECT_EQ(window->IconSize(), 16);
    // At 16 pixels the control has to be in its small-icon view as well; the size alone would not
    // show that.
    EXPECT_EQ(Ctl().KLListView1().ViewMode(), ListView::ViewSmallIcons);
    ASSERT_TRUE(window->OpenWorkspace(workspace.folder()));
    EXPECT_EQ(window->CurrentTemplate(), "Sim");
    ASSERT_FALSE(Ctl().TreeView1().Roots().empty());
    EXPECT_EQ(Ctl().TreeView1().Roots()[0]->Text(), "Sim");
}

TEST_F(Desktop, ViewMenuOffersThreeIconSizesAndTheWindowFitsTheScreen) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    QMenu* view = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (menu->text() == "&View") view = menu->menu();
    ASSERT_NE(view, nullptr);
    const struct {
        const char* entry;
        int pixels;
        int32_t mode;
    } sizes[] = {{"64 px Icons", 64, ListView::ViewLargeIcons},
                 {"16 px Icons", 16, ListView::ViewSmallIcons},
                 {"32 px Icons", 32, ListView::ViewLargeIcons}};
    // 64 and 32 share the large-icon view, so the mode alone does not tell them apart and the
    // pixel sizes are checked too.
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.entry);
        QAction* entry = nullptr;
        for (QAction* action : view->actions())
            if (action->text() == size.entry) entry = action;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(window->IconSize(), size.pixels);
        EXPECT_EQ(List().iconSize(), QSize(size.pixels, size.pixels));
        EXPECT_EQ(Ctl().KLListView1().ViewMode(), size.mode);
    }

    const QRect available = window->screen()->availableGeometry();
    // Far larger than a screen, so the size has to be cut to nine tenths of the free area: with
    // 1000 pixels of free height the window may be at most 900 high.
    window->FitToScreen(QSize(20000, 20000));
    EXPECT_LE(window->width(), available.width() * 9 / 10);
    EXPECT_LE(window->height(), available.height() * 9 / 10);
    // A size that fits is taken as it is. This needs a screen whose nine tenths hold 640 by 480.
    window->FitToScreen(QSize(640, 480));
    EXPECT_EQ(window->size(), QSize(640, 480));
}

TEST_F(Desktop, WorkspaceIsPreparedOffTheUiThreadAndOpenedOnIt) {
    // A slow preparation shows its progress and can be cancelled.
    std::atomic<bool> release{false}, offUiThread{false}, stopped{false};
    const auto uiThread = std::this_thread::get_id();
    // Runs on the worker thread, which is why the flags shared with the test are atomic. It
    // reports step 1 of 4 about every 5 ms until release is set; false from progress means
    // cancelled, and the function then has to return without a result.
    prepare = [&](const std::string& folder, const symlib::LibraryProgress& progress) {
        offUiThread = std::this_thread::get_id() != uiThread;
        while (!release) {
            if (!progress(1, 4)) {
                stopped = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Once released, the folder server does the real preparation, so that the open which
        // follows has a catalogue to take.
        return Server().PrepareWorkspace(folder, progress);
    };
    // The window from SetUp was built while prepare was still empty, so a new one is needed for
    // the function to be used.
    window.reset();
    Start();
    QSignalSpy opened(window.get(), &MainWindow::workspaceOpened);
    window->BeginOpenWorkspace(TEST_WORKSPACE);
    EXPECT_TRUE(window->IsPreparing());
    EXPECT_FALSE(window->OpenProgress().isVisible());
    // The progress bar is hidden right after the start and must be there after 400 ms, so a quick
    // preparation would not make it flash up.
    QTest::qWait(400);
    EXPECT_TRUE(window->OpenProgress().isVisible());
    EXPECT_EQ(window->OpenProgress().maximum(), 4);
    EXPECT_EQ(window->OpenProgress().value(), 1);
    QTest::mouseClick(&window->OpenCancelButton(), Qt::LeftButton);
    // The signal has already come when the click returns: cancelling reports at once and does not
    // wait for the worker, whose end is awaited separately below.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(opened[0][0].toBool());
    EXPECT_FALSE(window->OpenProgress().isVisible());
    QTRY_VERIFY(stopped.load());
    // Gives a late result of the worker time to arrive, so that the empty tree below means it was
    // dropped and not just still on its way.
    QTest::qWait(20);
    EXPECT_EQ(Ctl().TreeView1().NodeCount(), 0u);  // the cancelled workspace is not opened
    EXPECT_TRUE(offUiThread);

    // Run to its end, the open that follows takes the prepared catalogue.
    release = true;
    window->BeginOpenWorkspace(TEST_WORKSPACE);
    ASSERT_TRUE(opened.wait(5000));
    // The last signal is read, as the spy still holds the one from the cancelled run.
    EXPECT_TRUE(opened.last()[0].toBool());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(window->IsPreparing());
    // The open has taken the prepared text out of the server, so the same result cannot serve a
    // second open.
    EXPECT_FALSE(Server().Prepared()->text.has_value());
    ASSERT_NE(Ctl().SymbolLibraryList(), nullptr);
    EXPECT_NE(Ctl().SymbolLibraryList()->Xml().find("Centrifugal.sym"), std::string::npos);
    EXPECT_GT(Ctl().TreeView1().NodeCount(), 0u);

    // A symbol placed while the next workspace is prepared is asked about
    // before the open clears it.
    release = false;
    window->BeginOpenWorkspace(TEST_WORKSPACE);
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(150, 150));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    answer = false;
    // Set after answer, because the question comes up as soon as the worker has finished and
    // control is back in the event loop.
    release = true;
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_FALSE(opened.last()[0].toBool());
    // No question was asked when the open began, since the drawing was still empty; the one
    // counted here comes from the end of the preparation.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(Canvas().Symbols().size(), 1u);
}

TEST_F(Desktop, AFilePreviewsExactlyWhenItPlaces) {
    // The window's list reads symbol files through the host's reader.
    TempFolder folder("qx-desktop-files");
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><circle cx=\"4\" cy=\"4\" "
        "r=\"3\"/></svg>";
    const struct {
        const char* file;
        std::string text;
    } files[] = {
        {"good.sym", "<Symbol Name=\"Good\" BehaviourKind=\"1\">" + svg + "</Symbol>"},
        {"kind.sym", "<Symbol Name=\"Kind\" BehaviourKind=\"abc\">" + svg + "</Symbol>"},
        {"dtd.sym",
         "<!DOCTYPE Symbol [<!ENTITY e \"x\">]><Symbol Name=\"&e;\" BehaviourKind=\"1\">" + svg +
             "</Symbol>"},
        {"nosvg.sym", "<Symbol Name=\"Bare\" BehaviourKind=\"1\"/>"},
        {"empty.sym", ""},
        {"broken.sym", "<Symbol Name=\"Broken\" BehaviourKind=\"1\">"},
    };
    auto& previews = static_cast<QtListView&>(Ctl().KLListView1()).View()->Previews();
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string path = folder.MakeFile(f.file, f.text);
        // The table names no expected outcome. The reader decides whether a file places, and the
        // preview has to agree with it, so a change in the reader's rules needs no change here.
        bool places = true;
        std::string reason;
        try {
            SymbolFile::Read(path);
        } catch (...) {
            places = false;
            // Must be called inside the handler, where the exception is still the current one; the
            // text is kept for the comparison with the tooltip.
            reason = CaughtFailure().description;
        }
        const QString key = QString::fromStdString(path);
        EXPECT_EQ(previews.IsBroken(key), !places);
        // The tooltip gives the reader's own reason.
        const QString tip = previews.ToolTip(key);
        if (!places) {
            EXPECT_TRUE(tip.contains(QString::fromStdString(reason))) << tip.toStdString();
        }
    }
}

TEST_F(Desktop, AStoreFolderThatCannotBeMadeIsToldOnStandardErrorAndInTheErrorLog) {
    TempFolder disk("qx-desktop-store");
    // A plain file stands where a folder is needed, so the store path below it cannot be made,
    // whatever rights the user running the test has.
    const std::string file = disk.MakeFile("afile", "x");
    window.reset();
    MainWindow::Options options;
    options.store = file + "/store";
    // The capture starts before the window is built, because the message is written while the
    // window starts.
    testing::internal::CaptureStderr();
    ShowWindow(std::move(options));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("symlib gui: the registry store folder " + file + "/store cannot be made"),
              std::string::npos)
        << told;
    // At least one record, so that item(0) exists. Other records may follow it, but the one about
    // the store has to be first.
    ASSERT_GE(window->ErrorLogView().count(), 1);
    const QString record = window->ErrorLogView().item(0)->text();
    EXPECT_TRUE(record.contains("Registry store")) << record.toStdString();
    EXPECT_TRUE(record.contains("cannot be made")) << record.toStdString();
    EXPECT_TRUE(Status().contains("cannot be made")) << Status().toStdString();
}

// The list's previews, their picture of the item with that text at the
// list's icon size, and its tooltip.
struct ItemPreview {
    QImage picture;
    QString tip;
};

class DesktopPreviews : public Desktop {
  protected:
    SymbolPreviews& Previews() const {
        return static_cast<QtListView&>(Ctl().KLListView1()).View()->Previews();
    }
    ItemPreview Shown(const QString& text) {
        EXPECT_TRUE(ItemIndex(text).isValid()) << text.toStdString();
        // Grabbing makes the list paint itself, so it has gone through its previews as on screen
        // before they are asked for here.
        List().viewport()->grab();
        const QString key = QString::fromStdString(KeyOf(text));
        // The picture is asked for at the list's own icon size and pixel ratio, so it is the one
        // the list draws and pictures of two calls can be compared.
        return {Previews().Picture(key, List().iconSize(), List().devicePixelRatioF()).toImage(),
                List().model()->index(ItemIndex(text).row(), 0).data(Qt::ToolTipRole).toString()};
    }
    // A blue pump with a description of its own, in place of the black one.
    void EditCentrifugal() const {
        // The stroke changes the picture and the description changes the tooltip, so a test can
        // tell whether both were renewed or only one of them.
        copy.Edit("Symbols/Pumps/Centrifugal.sym", "stroke=\"#000\"", "stroke=\"#00f\"");
        copy.Edit("Symbols/Pumps/Centrifugal.sym", "tangential discharge", "edited on disk, blue");
    }
    WorkspaceCopy copy;
};

TEST_F(DesktopPreviews, AnEditedSymbolShowsItsNewPreviewWhenItsFolderIsListedAgain) {
    ASSERT_TRUE(window->OpenWorkspace(copy.folder()));
    ClickFolder("Pumps");
    // Read before the edit, so that a preview of the old file has been made and the second listing
    // has something outdated to replace.
    const ItemPreview before = Shown("Centrifugal");
    ASSERT_TRUE(before.tip.contains("tangential discharge")) << before.tip.toStdString();

    EditCentrifugal();
    // A click on the folder that is already selected; it has to list the folder again and not be
    // passed over as no change.
    ClickFolder("Pumps");
    const ItemPreview after = Shown("Centrifugal");
    EXPECT_TRUE(after.tip.contains("edited on disk, blue")) << after.tip.toStdString();
    EXPECT_NE(after.picture, before.picture);
    // What the list shows is what a release places.
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(200, 200));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    // The placed symbol carries the edited text as well, so preview and placement come from the
    // same state of the file.
    EXPECT_EQ(Canvas().Symbols().front()->Definition().description,
              "Centrifugal pump, edited on disk, blue.");
}

TEST_F(DesktopPreviews, ReloadFoldersReadsAndDrawsEveryPreviewAgain) {
    ASSERT_TRUE(window->OpenWorkspace(copy.folder()));
    ClickFolder("Pumps");
    const ItemPreview before = Shown("Centrifugal");
    EditCentrifugal();
    // Taken after the edit and before the key, so the difference further down counts only what was
    // read because of the reload.
    const int reads = Previews().ReadCount();

    QTest::keyClick(window.get(), Qt::Key_F5);
    QApplication::processEvents();
    // Clicks only when the reload did not keep the folder selected, as an extra click would list
    // the folder once more.
    if (Ctl().TreeView1().SelectedItem() != NodeEndingWith("Pumps")) ClickFolder("Pumps");
    const ItemPreview after = Shown("Centrifugal");
    EXPECT_TRUE(after.tip.contains("edited on disk, blue")) << after.tip.toStdString();
    EXPECT_NE(after.picture, before.picture);
    // The files that did not change were read again too.
    for (const auto& item : Ctl().KLListView1().Items())
        Previews().ToolTip(QString::fromStdString(item->Key()));
    // The tooltips were asked for above, so each listed file had an occasion to be read. With 8
    // items the count must have grown by at least 8; files taken from an earlier reading would
    // leave it lower.
    EXPECT_GE(Previews().ReadCount() - reads, static_cast<int>(Ctl().KLListView1().Items().size()));
}

TEST_F(DesktopPreviews, AnEditOnDiskShowsInTheListedFolderWithoutAClick) {
    ASSERT_TRUE(window->OpenWorkspace(copy.folder()));
    ClickFolder("Pumps");
    const ItemPreview before = Shown("Centrifugal");

    EditCentrifugal();
    // Waiting keeps the event loop running, so that the window can notice the change. It ends as
    // soon as the tooltip is the new one and fails after 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Shown("Centrifugal").tip.contains("edited on disk, blue"); }, 5000));
    EXPECT_NE(Shown("Centrifugal").picture, before.picture);

    // A file added to the folder comes into the list; one removed goes.
    copy.Write("Symbols/Pumps/Booster.sym",
               "<Symbol Name=\"Booster\" BehaviourKind=\"1\"><svg "
               "xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle cx=\"5\" "
               "cy=\"5\" r=\"4\" fill=\"none\" stroke=\"#000\"/></svg></Symbol>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListTexts().contains("Booster"); }, 5000));
    copy.Remove("Symbols/Pumps/Gear.sym");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ListTexts().contains("Gear"); }, 5000));
    // Filling the list again must not move the selection in the tree.
    EXPECT_EQ(Ctl().TreeView1().SelectedItem(), NodeEndingWith("Pumps"));

    // While a placement waits the list is not filled again under it.
    PickSymbol("Centrifugal");
    copy.Remove("Symbols/Pumps/Vacuum.sym");
    // Nothing is expected to happen, so there is no condition to wait for. The fixed time gives a
    // refill the chance to come, and Vacuum must still be listed although its file is gone.
    QTest::qWait(600);
    EXPECT_TRUE(Canvas().IsPlacing());
    EXPECT_TRUE(ListTexts().contains("Vacuum"));
}

TEST_F(Desktop, PictureOfTheWindowOnTheInstrumentFolder) {
    // An ASSERT inside the helper returns only from the helper. This wrapper ends the test as
    // well, so that no picture is saved of a half-finished drawing.
    ASSERT_NO_FATAL_FAILURE(DrawTheSample());

    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QX_ARTIFACTS);
    // At scale 2 (QT_SCALE_FACTOR=2) the picture is the high-density one.
    ASSERT_TRUE(shot.save(shot.devicePixelRatio() >= 2 ? QX_ARTIFACTS "/desktop-2x.png"
                                                       : QX_ARTIFACTS "/desktop.png"));

    // Not blank: many colours, and the canvas shows dark strokes.
    QSet<QRgb> colours;
    // Looks at every second pixel in both directions, a quarter of the picture, which is enough to
    // tell a drawn window from a blank one.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
    const QImage canvas = Canvas().grab().toImage();
    // Counts pixels with a grey value below 80. The white of the paper and faint lines stay above
    // that, so the count comes from real strokes.
    int dark = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(canvas.pixel(x, y)) < 80) ++dark;
    EXPECT_GT(dark, 200);
    // The list drew the instruments' previews, not placeholders.
    auto& previews = static_cast<QtListView&>(Ctl().KLListView1()).View()->Previews();
    for (const auto& item : Ctl().KLListView1().Items()) {
        const QString key = QString::fromStdString(item->Key());
        // The preview is asked for at the size the list draws, so a placeholder at this size is
        // what a user would see.
        EXPECT_FALSE(previews.IsPlaceholder(key, List().iconSize())) << item->Key();
    }
}

// The same window in German and in Japanese, for the pictures
// docs/desktop-de.png and docs/desktop-ja.png: menus, docks and status line
// in the language, the symbols' own names as the files give them.
TEST_F(Desktop, PicturesOfTheWindowInGermanAndJapanese) {
    const struct {
        const char* language;
        QString fileMenu;
    } cases[] = {{"de", "&Datei"}, {"ja", QString::fromUtf8("ファイル(&F)")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        window.reset();
        // Has to be set between the reset and Start, as the new window is built in the language
        // that the fixture holds at that moment.
        language = QString::fromLatin1(c.language);
        Start();
        ASSERT_NO_FATAL_FAILURE(DrawTheSample());
        // Checked before the picture is saved, so that a window left in another language does not
        // end up under this language's file name.
        ASSERT_EQ(window->menuBar()->actions().value(0)->text(), c.fileMenu);
        const QImage shot = window->grab().toImage();
        QDir().mkpath(QX_ARTIFACTS);
        ASSERT_TRUE(shot.save(QString(QX_ARTIFACTS "/desktop-%1.png").arg(language)));
    }
}

}  // namespace

namespace {

// The recent symbols of the window's session, as paths relative to the root.
std::vector<std::string> RecentPaths(MainWindow& window) {
    // Keeps the order of the search's own list; the test below relies on the symbol used last
    // standing at the front.
    std::vector<std::string> paths;
    for (const auto& result : window.HostSession().Search()->Recent()) paths.push_back(result.path);
    return paths;
}

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST_F(Desktop, OnlySymbolsThatReachedTheDrawingAreRecent) {
    ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    // Each row uses a symbol of its own. A cancelled placement that was recorded all the same is
    // therefore found by its path and cannot be hidden by an earlier or later row.
    const struct {
        const char* how;
        const char* folder;
        const char* symbol;
        std::function<void()> end;
        bool placed;
    } cases[] = {
        {"Esc", "Pumps", "Centrifugal", [&] { QTest::keyClick(&Canvas(), Qt::Key_Escape); }, false},
        {"right click", "Pumps", "Gear", [&] { ClickCanvas(QPoint(100, 100), Qt::RightButton); },
         false},
        {"another folder", "Pumps", "Vacuum", [&] { ClickFolder("Valves"); }, false},
        {"connector's first click, then Esc", "Connectors", "Process-Line",
         [&] {
             // The first click fixes one end only, so the connector is not in the drawing yet and
             // the Esc must leave no trace in the recent symbols.
             ClickCanvas(QPoint(100, 100));
             QTest::keyClick(&Canvas(), Qt::Key_Escape);
         },
         false},
        {"click", "Valves", "Gate", [&] { ClickCanvas(QPoint(150, 150)); }, true},
        {"connector's two clicks", "Connectors", "Signal-Line",
         [&] {
             ClickCanvas(QPoint(100, 200));
             ClickCanvas(QPoint(300, 200));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ClickFolder(c.folder);
        PickSymbol(c.symbol);
        ASSERT_TRUE(Canvas().IsPlacing());
        c.end();
        QApplication::processEvents();
        EXPECT_FALSE(Canvas().IsPlacing());
        // Built the way the search gives its paths, relative to the symbol root and with a
        // backslash: "Pumps" and "Gear" become "Pumps\Gear.sym".
        const std::string path = std::string(c.folder) + "\\" + c.symbol + ".sym";
        const auto recent = RecentPaths(*window);
        if (c.placed) {
            ASSERT_FALSE(recent.empty());
            // A symbol that was placed has to be at the front, not just somewhere in the list.
            EXPECT_EQ(recent.front(), path);
        } else {
            EXPECT_FALSE(Contains(recent, path));
        }
    }
    // A drop reaches the drawing at once.
    ClickFolder("Valves");
    // Signal-Line was at the front after the last row, so Globe has to move ahead of it without a
    // click on the canvas.
    ASSERT_TRUE(DragToCanvas(DragData("Globe"), QPoint(20, 20), QPoint(240, 240)));
    EXPECT_EQ(RecentPaths(*window).front(), "Valves\\Globe.sym");
}

}  // namespace
