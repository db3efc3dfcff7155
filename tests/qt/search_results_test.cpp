// The search field's results for a day's work: names first, the file and the
// folder's last two segments under them, "50 of 312" with more on demand, a
// popup as wide as the window allows, a single click that arms, and a drag
// from a result to the canvas.
#include <gtest/gtest.h>

#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QStyleHints>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SearchResultDelegate.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"

namespace {

namespace fs = std::filesystem;
using symlib::gui::SearchResultDelegate;
using symlib::gui::SymbolSearchField;

// The two text functions are called on hand-filled results, so no window, workspace or index is
// needed.
TEST(SearchResultRows, LeadWithTheNameThenFileAndTheFolderTail) {
    struct Case {
        const char* path;
        const char* name;
        const char* display;
        const char* folder;
        // In these cases the display name leads when it differs from the file's stem, as for
        // Loop-ALF. When it is just the stem, as for Vacuum, the Name leads, and with no Name the
        // stem is all there is.
        const char* title;
        // Up to two folder segments are shown whole. Of three, as in Electric\IEC\Fuses, the first
        // gives way to "...", and an empty folder is put into words.
        const char* where;
    };
    const Case cases[] = {
        {"Electric\\IEC\\Fuses\\en_60617_07_21_02.sym", "Fuse", "en_60617_07_21_02",
         "Electric\\IEC\\Fuses", "Fuse", "en_60617_07_21_02.sym in ...\\IEC\\Fuses"},
        {"Pumps\\Vacuum.sym", "Vacuum Pump", "Vacuum", "Pumps", "Vacuum Pump",
         "Vacuum.sym in Pumps"},
        // An instrument: the list's name built from its location code.
        {"PPID\\Instruments\\Loop-ALF.sym", "Alarmed Central, Local and Field Instrument",
         "Loop-Alarmed Local Field", "PPID\\Instruments", "Loop-Alarmed Local Field",
         "Loop-ALF.sym in PPID\\Instruments"},
        // No Name in the file: its stem.
        {"Off-Page.sym", "", "Off-Page", "", "Off-Page", "Off-Page.sym in the symbol root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        symlib::search::SymbolResult result;
        result.path = c.path;
        result.name = c.name;
        result.display = c.display;
        result.folder = c.folder;
        EXPECT_EQ(SearchResultDelegate::Title(result).toStdString(), c.title);
        EXPECT_EQ(SearchResultDelegate::Where(c.path, c.folder).toStdString(), c.where);
    }
}

// The sample workspace with 200 more pumps, so that "pump" finds more than 50.
class SearchResults : public MainWindowFixture {
  protected:
    // The test adds files, so it works on a copy and leaves the shared sample as it is. They are
    // written before the workspace is opened, so that the first index already holds them.
    void SetUp() override {
        fs::copy(TEST_WORKSPACE, folder, fs::copy_options::recursive);
        // Counting from 100 gives Extra-100.sym to Extra-299.sym, all of the same length. Each
        // stream is a temporary, so its file is closed before the next one is begun.
        for (int i = 0; i < 200; ++i)
            std::ofstream(folder + "/Symbols/Pumps/Extra-" + std::to_string(100 + i) + ".sym")
                << "<?xml version=\"1.0\"?>\n<Symbol Name=\"Extra Pump " << 100 + i
                << "\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
                   "viewBox=\"0 0 64 64\"><circle cx=\"32\" cy=\"32\" r=\"20\"/></svg></Symbol>\n";
        ShowAndOpen(QString::fromStdString(folder));
    }
    SymbolSearchField& Field() const { return window->SearchField(); }
    QListWidget& Results() const { return Field().Results(); }
    void Type(const QString& text) {
        Field().setFocus();
        // Waiting first keeps the loading line out of the rows that the tests count.
        ASSERT_TRUE(WaitForSearchIndex());
        Field().clear();
        QTest::keyClicks(&Field(), text);
        QApplication::processEvents();
    }
    int ResultCount() const {
        int n = 0;
        // Only selectable rows count as results, which leaves out the line that brings more: 50
        // results with that line below them still give 50.
        for (int row = 0; row < Results().count(); ++row)
            n += (Results().item(row)->flags() & Qt::ItemIsSelectable) ? 1 : 0;
        return n;
    }
    QListWidgetItem* MoreLine() const {
        // Only the last row can be that line. An empty list gives -1 here and so a null pointer,
        // as does a last row that is an ordinary result. Ask again after the rows change instead
        // of keeping the pointer.
        const int last = Results().count() - 1;
        QListWidgetItem* item = last >= 0 ? Results().item(last) : nullptr;
        return item && item->data(SymbolSearchField::MoreRole).toBool() ? item : nullptr;
    }
    QPoint RowCentre(int row) const {
        return Results().visualItemRect(Results().item(row)).center();
    }

    TempFolder temp{"qx-results"};
    // Members are initialised in the order they are declared, so temp has to stand above folder,
    // which calls it.
    std::string folder = temp.Path("ws");
};

TEST_F(SearchResults, FiftyOfAllWithMoreByClickOrByDownPastTheEnd) {
    Type("pump");
    ASSERT_EQ(ResultCount(), 50);
    ASSERT_NE(MoreLine(), nullptr);
    const QString line = MoreLine()->text();
    EXPECT_TRUE(line.startsWith("50 of ")) << line.toStdString();
    // mid(6) drops "50 of ", and section() keeps what stands before the colon, so a line starting
    // "50 of 312:" gives 312. Text that is no number gives 0 and fails the next check.
    const int total = line.mid(6).section(':', 0, 0).toInt();
    EXPECT_GE(total, 204);

    // A click on the line brings more.
    Results().scrollToItem(MoreLine());
    // The line is the 51st row or later, so it had to be scrolled into view first: a click at a
    // point outside the viewport would not hit it.
    QTest::mouseClick(Results().viewport(), Qt::LeftButton, {},
                      Results().visualItemRect(MoreLine()).center());
    QApplication::processEvents();
    // One click adds up to 100 results to the first 50. With at least 204 in all this comes to
    // 150.
    EXPECT_EQ(ResultCount(), std::min(150, total));

    // Down past the last result brings the rest, and moves on to the next.
    while (Results().currentRow() < ResultCount() - 1) QTest::keyClick(&Field(), Qt::Key_Down);
    // The loop stops on row 149, the last result loaded. This Down has to load more and also step
    // on to row 150, the first of the new rows.
    QTest::keyClick(&Field(), Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(ResultCount(), total);
    EXPECT_EQ(MoreLine(), nullptr);
    EXPECT_EQ(Results().currentRow(), 150);

    // A new query starts again from the best 50.
    Type("pumps");
    EXPECT_EQ(ResultCount(), 50);
}

TEST_F(SearchResults, ThePopupGrowsWithTheWindowUpToTheCanvas) {
    for (int windowWidth : {800, 1100, 1600}) {
        SCOPED_TRACE(windowWidth);
        window->resize(windowWidth, 720);
        QApplication::processEvents();
        Type("vacuum");
        ASSERT_TRUE(Results().isVisible());
        EXPECT_GE(Results().width(), std::max(Field().width(), 300));
        EXPECT_LE(Results().width(), std::max(window->Canvas().width(), Field().width()));
        // Half the window is the least width unless the canvas is narrower: 800 for a window of
        // 1600, 400 for one of 800.
        EXPECT_GE(Results().width(), std::min(windowWidth / 2, window->Canvas().width()));
        EXPECT_LE(Results().geometry().right(), window->width());
    }
}

TEST_F(SearchResults, ASingleClickArmsTheResultAsAReleaseOnItsItem) {
    Type("vacuum");
    ASSERT_GE(ResultCount(), 1);
    QTest::mouseClick(Results().viewport(), Qt::LeftButton, {}, RowCentre(0));
    // The click waits out the double-click time: a double click reveals.
    QTest::qWait(QApplication::styleHints()->mouseDoubleClickInterval() + 100);
    EXPECT_FALSE(Results().isVisible());
    ASSERT_TRUE(window->Canvas().IsPlacing());
    QTest::mouseClick(&window->Canvas(), Qt::LeftButton, {}, QPoint(150, 150));
    // An ASSERT, because the next line reads the first symbol. It also shows that one click on the
    // canvas placed exactly one.
    ASSERT_EQ(window->Canvas().Symbols().size(), 1u);
    EXPECT_EQ(window->Canvas().Symbols()[0]->Definition().name, "Vacuum Pump");
    // The list's current item is the armed symbol.
    EXPECT_TRUE(window->ListWidget()
                    .currentIndex()
                    .data(Qt::UserRole)
                    .toString()
                    .endsWith("Pumps\\Vacuum.sym"));
}

TEST_F(SearchResults, AResultDraggedToTheCanvasIsPlacedWhereItIsDropped) {
    Type("gate");
    ASSERT_GE(ResultCount(), 1);
    std::unique_ptr<QMimeData> carried;
    // The runner stands in for the drag's own loop, which would wait for a real mouse. If no drag
    // begins, carried stays null and the check below fails.
    Field().SetDragRunner([&](QDrag& drag) {
        carried = std::make_unique<QMimeData>();
        // The mime data belongs to the drag and goes with it, so each format is copied for the
        // events sent later.
        for (const QString& format : drag.mimeData()->formats())
            carried->setData(format, drag.mimeData()->data(format));
        return Qt::CopyAction;
    });
    const QPoint at = RowCentre(0);
    QTest::mousePress(Results().viewport(), Qt::LeftButton, {}, at);
    // The move goes 8 pixels past the distance at which Qt takes a press for a drag; a shorter one
    // would count as a click.
    QTest::mouseMove(Results().viewport(), at + QPoint(QApplication::startDragDistance() + 8, 0));
    QTest::mouseRelease(Results().viewport(), Qt::LeftButton, {},
                        at + QPoint(QApplication::startDragDistance() + 8, 0));
    QApplication::processEvents();
    ASSERT_TRUE(carried);
    EXPECT_FALSE(window->Canvas().IsPlacing()) << "a drag arms nothing";

    auto& canvas = window->Canvas();
    // The drag loop was replaced, so the test sends the canvas both events itself, entering before
    // dropping. The events only borrow the data, which carried keeps alive.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, carried.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(240, 180), Qt::CopyAction, carried.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &drop);
    ASSERT_EQ(canvas.Symbols().size(), 1u);
    EXPECT_EQ(canvas.Symbols()[0]->Definition().name, "Gate Valve");
    EXPECT_DOUBLE_EQ(canvas.Symbols()[0]->X(), 240);
}

}  // namespace
