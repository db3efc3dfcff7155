// The desktop face's search field on the sample workspace: the keys of the
// result list, placing and revealing through the panel's own paths, stars,
// the template limit, recent and favourite symbols across a restart, and a
// picture of the result list over the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "QtWidgets.h"
#include "ScopedRegistry.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

namespace HostCommand = symlib::HostCommand;
using symlib::gui::MainWindow;
using symlib::gui::SymbolSearchField;

// Each test gets a window on the sample workspace, opened by Start, and drives it with key and
// mouse events. Start is kept apart from SetUp so that a test can close and reset the window and
// call it again, which stands for a restart. The callbacks that Start installs write into commands
// and questions and read answer through this, so those members outlive a restart and keep what
// they hold until a test clears them.
class SearchField : public MainWindowFixture {
  protected:
    void SetUp() override { Start(); }
    void Start() {
        MainWindow::Options options;
        // Quitting with placed symbols asks, and so does a switch of template;
        // the tests answer.
        options.confirm = [this](const QString& question) {
            // Questions are kept so that a test can count them. The answer is read when the
            // question comes, so a test may change it between two steps.
            questions << question;
            return answer;
        };
        ShowWindow(std::move(options));
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
        // The root has no trailing backslash: tests join it to a relative path with one, as in
        // root + "\\" + "Pumps\\Vacuum.sym".
        root = Field().Search().SymbolRoot();
        // The window empties the host's call log as a command arms the
        // canvas; the commands are watched on their way there.
        auto& host = window->Host();
        // The capture copies the handler already installed before the assignment replaces it. The
        // new one records the command and then passes it on; without that the canvas would not be
        // armed and no click could place a symbol.
        host.onCommand = [this, arm = host.onCommand](HostCommand::Kind kind,
                                                      const SymbolFile::Definition& symbol) {
            // The recorded text is the command's name, one opening quote and the symbol's path,
            // with no closing quote. Kinds other than CreateConnector are recorded as PlaceSymbol.
            commands.push_back(std::string(kind == HostCommand::Kind::CreateConnector
                                               ? HostCommand::kCreateConnector
                                               : HostCommand::kPlaceSymbol) +
                               "\"" + symbol.path);
            if (arm) arm(kind, symbol);
        };
    }

    SymbolSearchField& Field() const { return window->SearchField(); }
    QListWidget& Results() const { return Field().Results(); }
    ctlSymbolLibrary& Ctl() const { return window->Control(); }

    // Focuses the field with Ctrl+F from wherever the focus is, and types.
    void Type(const QString& text) {
        // The shortcut goes to the window and not to the field, so the focus has to move by the
        // window's own handling. A failed ASSERT in this helper ends only the helper, not the test
        // that called it.
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QApplication::processEvents();
        ASSERT_TRUE(Field().hasFocus());
        // The wait comes before the typing, because a query entered while the index is being built
        // gets a loading line instead of results.
        ASSERT_TRUE(WaitForSearchIndex());
        Field().clear();
        QTest::keyClicks(&Field(), text);
        QApplication::processEvents();
    }
    // The key is sent to the field itself, wherever the focus is. Keys meant for the panel's list
    // are sent to that list by the tests.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&Field(), key, modifiers);
        QApplication::processEvents();
    }
    // The rows of the result list: paths, headers as "# text".
    QStringList Rows() const {
        // Messages such as the one for no match are header rows too, so they also come out with "#
        // " in front. A test can thus compare headings, messages and paths in one list.
        QStringList rows;
        for (int row = 0; row < Results().count(); ++row) {
            const QListWidgetItem* item = Results().item(row);
            rows << (item->data(SymbolSearchField::HeaderRole).toBool()
                         ? "# " + item->text()
                         : item->data(SymbolSearchField::PathRole).toString());
        }
        return rows;
    }
    QString CurrentPath() const {
        // A list without a current item gives an empty string, so a comparison with a path fails
        // cleanly instead of reading through a null pointer.
        const QListWidgetItem* item = Results().currentItem();
        return item ? item->data(SymbolSearchField::PathRole).toString() : QString();
    }
    const std::vector<std::string>& Commands() const { return commands; }
    void ClickCanvas(QPoint at) {
        QTest::mouseClick(&window->Canvas(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    std::string SelectedKey() const {
        // This asks the control's own items, not the Qt view, so it shows that the control took
        // part in the selection. Keys are full paths; the first selected one is returned, or an
        // empty string if there is none.
        for (const auto& item : Ctl().KLListView1().Items())
            if (item->Selected()) return item->Key();
        return {};
    }

    QListWidgetItem* Current() const { return Results().currentItem(); }

    std::string root;
    std::vector<std::string> commands;
    QStringList questions;
    bool answer = true;
};

TEST_F(SearchField, ArrowsMoveEnterPlacesAsAReleaseOnTheListItemEscCloses) {
    Type("pump");
    ASSERT_TRUE(Results().isVisible());
    // The walk below needs three rows: from row 0 two Downs reach row 2, and one Up returns to row
    // 1, the row kept in second.
    ASSERT_GE(Results().count(), 3);
    EXPECT_EQ(CurrentPath(), "Pumps\\Gear.sym") << "the name the query fills most comes first";
    EXPECT_FALSE(Rows().contains("Obsolete\\Old-Pump.sym"));
    const QString second = Rows()[1];
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    EXPECT_EQ(CurrentPath(), second);
    // From row 1 the first Up reaches row 0 and the next has nowhere to go, so it must neither
    // wrap to the end nor clear the current row.
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    EXPECT_EQ(CurrentPath(), "Pumps\\Gear.sym") << "the first row stays the first";

    Key(Qt::Key_Escape);
    EXPECT_FALSE(Results().isVisible());
    EXPECT_TRUE(Field().hasFocus());
    // This Down may only open the list. If it also moved, the next Down would end on row 2, and
    // Enter would place something other than second.
    Key(Qt::Key_Down);
    EXPECT_TRUE(Results().isVisible()) << "Down opens the list again";

    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_FALSE(Results().isVisible());
    const std::string full = root + "\\" + second.toStdString();
    // The whole vector is compared, so opening, closing and moving through the list must not have
    // sent a command of their own.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"QX380DragDrop.PlaceSymbol\"" + full}));
    EXPECT_EQ(SelectedKey(), full);
    EXPECT_TRUE(window->Canvas().IsPlacing());
    // Armed is not placed: the symbol is recent once it reached the drawing.
    EXPECT_TRUE(Field().Search().Recent().empty());
    ClickCanvas(QPoint(200, 200));
    // This has to be an ASSERT, since front() on an empty list is undefined. The entry is held
    // relative to the root, unlike the full path in the command.
    ASSERT_FALSE(Field().Search().Recent().empty());
    EXPECT_EQ(Field().Search().Recent().front().path, second.toStdString());

    // A connector, placed from a folder the list did not show.
    Type("process line");
    // Key_Enter is the keypad's key, where the steps above used Key_Return; both have to place.
    // Only the last command is looked at, as the first symbol's is still recorded.
    Key(Qt::Key_Enter);
    EXPECT_EQ(Commands().back(),
              "QX380Connector.ctlCreateConnector\"" + root + "\\Connectors\\Process-Line.sym");
    ASSERT_NE(Ctl().TreeView1().SelectedItem(), nullptr);
    EXPECT_EQ(Ctl().TreeView1().SelectedItem()->Text(), "Connectors");
}

TEST_F(SearchField, TheArmedOrRevealedSymbolIsTheListsCurrentItemWhollyInView) {
    // Large icons in a low window: the pumps' last item is out of view.
    window->SetIconSize(64);
    window->resize(900, 600);
    QApplication::processEvents();
    const std::string vacuum = root + "\\Pumps\\Vacuum.sym";
    QAbstractItemView& list = window->ListWidget();
    // Both ways must leave the panel's list in the same state, so they share the checks and differ
    // only in the modifier.
    const struct {
        const char* how;
        Qt::KeyboardModifiers modifiers;
    } ways[] = {{"Enter arms", {}}, {"Alt+Enter reveals", Qt::AltModifier}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Without this the second round would start with the canvas still armed by the first.
        window->Canvas().CancelPlacement();
        // Another folder is listed first, so that the pumps are listed anew.
        Type("gate");
        Key(Qt::Key_Return, Qt::AltModifier);
        // The scroll bar starts from the top, so a value above 0 further down can only come from
        // bringing the symbol into view.
        list.scrollToTop();
        commands.clear();

        Type("vacuum");
        ASSERT_EQ(CurrentPath(), "Pumps\\Vacuum.sym");
        Key(Qt::Key_Return, way.modifiers);
        QApplication::processEvents();
        const QModelIndex current = list.currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(current.data(Qt::UserRole).toString().toStdString(), vacuum);
        // The rectangle is in viewport coordinates, and contains() wants all of it inside, so an
        // item cut off at the lower edge fails.
        const QRect shown = list.visualRect(current);
        EXPECT_TRUE(list.viewport()->rect().contains(shown))
            << shown.y() << "+" << shown.height() << " in " << list.viewport()->height();
        EXPECT_GT(list.verticalScrollBar()->value(), 0) << "the list was scrolled to it";

        // Enter on the list, as people press it by habit, arms the same symbol.
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_Return);
        QApplication::processEvents();
        // After Alt+Enter nothing has been recorded up to this point, so in that round the command
        // can only come from Enter on the list.
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands().back(), "QX380DragDrop.PlaceSymbol\"" + vacuum);
    }
}

TEST_F(SearchField, AltEnterAndDoubleClickRevealTheSymbolInTreeAndList) {
    Type("diaphragm");
    // The name first, then the valve whose description names a diaphragm.
    ASSERT_EQ(Rows(), (QStringList{"Pumps\\Displacement\\Diaphragm.sym", "Valves\\Control.sym"}));
    ASSERT_EQ(CurrentPath(), "Pumps\\Displacement\\Diaphragm.sym");
    Key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(Results().isVisible());
    EXPECT_TRUE(Commands().empty()) << "revealing places nothing";
    EXPECT_EQ(window->Host().SymbolFolder(), root + "\\Pumps\\Displacement")
        << "the host is told the folder";
    ASSERT_NE(Ctl().TreeView1().SelectedItem(), nullptr);
    EXPECT_EQ(Ctl().TreeView1().SelectedItem()->Key(), "102:Pumps\\Displacement");
    // The node lies one level below Pumps, so selecting it is not enough: with its parent
    // collapsed it would stay hidden.
    EXPECT_TRUE(Ctl().TreeView1().SelectedItem()->Parent()->Expanded());
    const std::string key = root + "\\Pumps\\Displacement\\Diaphragm.sym";
    EXPECT_EQ(SelectedKey(), key);
    // The focus moves on to the panel's list, so the next key, Enter or Ctrl+D for example, acts
    // on the revealed symbol.
    EXPECT_TRUE(window->ListWidget().hasFocus());
    EXPECT_EQ(window->ListWidget().currentIndex().data(Qt::UserRole).toString().toStdString(), key);

    Type("gate");
    ASSERT_EQ(CurrentPath(), "Valves\\Gate.sym");
    // visualItemRect() answers in viewport coordinates, which is why the double click goes to the
    // viewport and not to the list widget.
    const QRect rect = Results().visualItemRect(Results().currentItem());
    QTest::mouseDClick(Results().viewport(), Qt::LeftButton, {}, rect.center());
    QApplication::processEvents();

    EXPECT_EQ(SelectedKey(), root + "\\Valves\\Gate.sym");
    EXPECT_EQ(window->Host().SymbolFolder(), root + "\\Valves");
}

TEST_F(SearchField, TheTemplateLimitWidensToTheWholeRootAndRefusalsAreLogged) {
    Type("old pump");
    EXPECT_EQ(Rows(),
              QStringList{"# " + QObject::tr("No symbol of the template's folders matches")});
    // The text stays in the field, so switching the limit has to run the same query again without
    // a key being typed.
    Field().WholeRootToggle().trigger();
    QApplication::processEvents();
    ASSERT_EQ(Rows(), QStringList{"Obsolete\\Old-Pump.sym"});
    // The count before Enter is also the index of the line to come: with 3 lines logged, the new
    // one is item(3).
    const int logged = window->ErrorLogView().count();
    Key(Qt::Key_Return);
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(window->ErrorLogView().count(), logged + 1);
    EXPECT_TRUE(window->ErrorLogView().item(logged)->text().contains("not among the folders"));
}

TEST_F(SearchField, AResultOutsideTheTemplateIsMarkedAndOffersATemplateThatShowsIt) {
    // Each row is a full round: the template to start from, the query, the answer to the question,
    // and what must hold afterwards.
    const struct {
        const char* how;
        std::string shown;  // the template the tree shows
        QString query;
        bool agree;
        std::string placed;  // "" when nothing is placed
        std::string afterwards;
        QString status;  // a part of the status line afterwards ("" : not looked at)
    } cases[] = {
        {"agreed", "Sim", "gate", true, "Valves\\Gate.sym", "PFD", ""},
        {"declined", "Sim", "gate", false, "", "Sim", ""},
        {"no template shows it", "PFD", "old pump", true, "", "PFD",
         "no template of the workspace shows its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        window->SwitchTemplate(c.shown);
        // The setting carries over from one round to the next, so it is triggered only while off;
        // a plain trigger would turn it off again in the second round.
        if (!Field().WholeRootToggle().isChecked()) Field().WholeRootToggle().trigger();
        commands.clear();
        // Cleared after the switch of template, so that only questions raised by Enter are
        // counted.
        questions.clear();
        answer = c.agree;
        Type(c.query);
        ASSERT_TRUE(Current());
        EXPECT_TRUE(Current()->data(SymbolSearchField::OutsideRole).toBool());
        Key(Qt::Key_Return);
        // With Sim shown there is another template to offer, so one question is asked whatever the
        // answer. For the old pump there is none to offer, so nothing is asked.
        EXPECT_EQ(questions.size(), c.shown == "Sim" ? 1 : 0);
        if (c.placed.empty())
            EXPECT_TRUE(Commands().empty());
        else
            EXPECT_EQ(Commands(), (std::vector<std::string>{"QX380DragDrop.PlaceSymbol\"" + root +
                                                            "\\" + c.placed}));
        EXPECT_EQ(window->CurrentTemplate(), c.afterwards);
        if (!c.status.isEmpty()) {
            const QString status = window->statusBar()->currentMessage();
            EXPECT_TRUE(status.contains(c.status)) << status.toStdString();
            EXPECT_FALSE(status.contains("35601")) << "in words, not the record";
        }
    }
    // A result the tree shows is not marked.
    Type("centrifugal");
    // The last round left PFD shown and the whole root switched on, so this shows that the toggle
    // alone does not mark a result.
    ASSERT_TRUE(Current());
    EXPECT_FALSE(Current()->data(SymbolSearchField::OutsideRole).toBool());
}

// The templates alternate and each comes twice, with the same query and the same result. A mark
// worked out once and kept would be wrong from the second round on.
TEST_F(SearchField, TheOutsideMarkFollowsTheTreeShownNow) {
    if (!Field().WholeRootToggle().isChecked()) Field().WholeRootToggle().trigger();
    // Valves are among the folders of PFD, not of Sim.
    for (const auto& [shown, outside] : std::vector<std::pair<std::string, bool>>{
             {"PFD", false}, {"Sim", true}, {"PFD", false}, {"Sim", true}}) {
        window->SwitchTemplate(shown);
        Type("gate");
        ASSERT_TRUE(Current());
        EXPECT_EQ(Current()->data(SymbolSearchField::PathRole).toString(), "Valves\\Gate.sym");
        EXPECT_EQ(Current()->data(SymbolSearchField::OutsideRole).toBool(), outside) << shown;
    }
}

TEST_F(SearchField, TheWholeRootButtonShowsItsState) {
    const QImage off = Field().grab().toImage();
    const QString offTip = Field().WholeRootToggle().toolTip();
    Field().WholeRootToggle().trigger();
    QApplication::processEvents();
    const QImage on = Field().grab().toImage();
    // The loop reads both pictures at the same coordinates, so they must be of one size.
    ASSERT_EQ(on.size(), off.size());
    int differ = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x) differ += on.pixel(x, y) != off.pixel(x, y);
    // Each differing pixel adds 1 to the count. Asking for more than 20 means that a few stray
    // pixels do not pass for a visible change of state.
    EXPECT_GT(differ, 20);
    EXPECT_NE(Field().WholeRootToggle().toolTip(), offTip);
}

TEST_F(SearchField, StarsFromResultsAndTheListFavouritesThenRecentSurviveARestart) {
    Type("gear");
    ASSERT_EQ(CurrentPath(), "Pumps\\Gear.sym");
    Key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(Results().currentItem()->data(SymbolSearchField::StarRole).toBool());
    // Asked here by full path and for the vacuum pump below by path relative to the root: the
    // field has to take both forms.
    EXPECT_TRUE(Field().IsStarred(root + "\\Pumps\\Gear.sym"));
    Key(Qt::Key_Return);
    ClickCanvas(QPoint(200, 200));  // placed: recent

    // Ctrl+D on the panel's list stars its current item.
    Type("vacuum");
    Key(Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(window->ListWidget().hasFocus());
    QTest::keyClick(&window->ListWidget(), Qt::Key_D, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(Field().IsStarred("Pumps\\Vacuum.sym"));
    // The cast is unchecked and relies on the window's list being a SymbolListWidget, the type
    // that knows about the badges.
    auto& list = static_cast<SymbolListWidget&>(window->ListWidget());
    EXPECT_TRUE(list.IsStarred(root + "\\Pumps\\Vacuum.sym")) << "the list's badge";
    EXPECT_TRUE(list.IsStarred(root + "\\Pumps\\Gear.sym"));
    EXPECT_FALSE(list.IsStarred(root + "\\Pumps\\Centrifugal.sym"));
    // Ctrl+D toggles: this press takes the star off and the one after the check puts it back, so
    // the vacuum pump is a favourite again before the restart.
    QTest::keyClick(&window->ListWidget(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_FALSE(Field().IsStarred("Pumps\\Vacuum.sym"));
    QTest::keyClick(&window->ListWidget(), Qt::Key_D, Qt::ControlModifier);

    Type("centrifugal");
    Key(Qt::Key_Return);
    ClickCanvas(QPoint(300, 200));
    // Two symbols are on the drawing, so closing may ask; answer is still true and lets it go on.
    // The old window is destroyed before Start makes the next.
    window->close();
    window.reset();

    Start();
    Type("");
    ASSERT_TRUE(Results().isVisible());
    // The gear pump is both starred and placed and so stands under both headings. The centrifugal
    // pump, placed last, comes before it under Recent.
    EXPECT_EQ(Rows(), (QStringList{"# " + QObject::tr("Favourites"), "Pumps\\Gear.sym",
                                   "Pumps\\Vacuum.sym", "# " + QObject::tr("Recent"),
                                   "Pumps\\Centrifugal.sym", "Pumps\\Gear.sym"}));
    EXPECT_EQ(CurrentPath(), "Pumps\\Gear.sym") << "headers are passed over";
}

TEST_F(SearchField, WhileTheIndexIsBuiltTheEmptyFieldShowsFavouritesThenRecent) {
    ASSERT_TRUE(WaitForSearchIndex());
    Field().ToggleStar("Pumps\\Gear.sym");
    // Recorded directly instead of through the canvas, so the drawing stays empty and closing has
    // no placed symbols to ask about.
    Field().Search().Placed(root + "\\Valves\\Ball.sym");
    window->close();
    window.reset();

    // The index of the next open is built on a worker and handed over by
    // the event loop, which has not turned yet.
    Start();
    ASSERT_FALSE(window->HostSession().SearchReady());
    // Type() cannot be used here: it runs the event loop and waits for the index, and the state
    // under test would be over.
    Field().setFocus();
    ASSERT_TRUE(Field().hasFocus());
    const QStringList history{"# " + QObject::tr("Favourites"), "Pumps\\Gear.sym",
                              "# " + QObject::tr("Recent"), "Valves\\Ball.sym"};
    EXPECT_TRUE(Results().isVisible());
    EXPECT_EQ(Rows(), history);
    EXPECT_EQ(CurrentPath(), "Pumps\\Gear.sym");
    // A query needs the index: it waits for it.
    QTest::keyClick(&Field(), Qt::Key_G);
    EXPECT_EQ(Rows(), QStringList{"# " + QObject::tr("The workspace is still loading ...")});
    Field().clear();
    EXPECT_EQ(Rows(), history);

    ASSERT_TRUE(WaitForSearchIndex());
    EXPECT_EQ(Rows(), history) << "the same rows from the index";
}

TEST_F(SearchField, PictureOfTheResultListOverTheWindow) {
    window->resizeDocks({&window->PaneDock()}, {260}, Qt::Horizontal);
    Field().Search().ToggleFavourite("Connectors\\Process-Line.sym");
    Type("p");
    ASSERT_TRUE(Results().isVisible());
    Key(Qt::Key_Down);
    // grab() draws the window with its child widgets, so the result list is in the picture only as
    // a child of the window, not as a popup window of its own.
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QX_ARTIFACTS);
    ASSERT_TRUE(shot.save(QX_ARTIFACTS "/search.png"));
    // The list lies under the field, over the window.
    const QPoint under = Field().mapTo(window.get(), QPoint(4, Field().height() + 4));
    // The two offsets of 4 cancel out, leaving the field's lower left corner. For a field at (10,
    // 30) and 24 high, under is (14, 58) and the list must start at (10, 54).
    EXPECT_EQ(Results().geometry().topLeft(), under - QPoint(4, 4));
}

}  // namespace
