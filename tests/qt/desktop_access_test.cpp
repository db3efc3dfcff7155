// What a screen reader reads of the desktop face, through Qt's
// accessibility interfaces: the names of the window's parts, the list's
// items with a broken file's reason, and the placed symbols of the canvas.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/faces/desktop/DrawingCanvas.h"
#include "host/faces/desktop/SymbolSearchField.h"

namespace {

namespace fs = std::filesystem;

// Reads the window through Qt's accessibility interfaces and compares the texts a screen reader
// would get with what the panel and the canvas hold. SetUp copies the sample workspace and adds
// one symbol file whose BehaviourKind is a word, so that the list has a broken item beside good
// ones; the copy must be complete before ShowAndOpen is given its path. Name turns an object into
// its accessible text, and ListPumps fills the list for the tests that need items. The canvas test
// goes one step further and places a symbol, then asks the canvas for its children.
class DesktopAccess : public MainWindowFixture {
  protected:
    void SetUp() override {
        fs::copy(TEST_WORKSPACE, m_path, fs::copy_options::recursive);
        std::ofstream(m_path + "/Symbols/Pumps/BadKind.sym")
            << "<Symbol Name=\"BadKind\" BehaviourKind=\"pump\"><svg "
               "xmlns=\"http://www.w3.org/2000/svg\"/></Symbol>";
        ShowAndOpen(QString::fromStdString(m_path));
    }
    // An object without an interface gives "(none)", which equals none of the expected names, so
    // the name check fails with a readable value and no null pointer is followed.
    static QString Name(QObject* object, QAccessible::Text t = QAccessible::Name) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        return face ? face->text(t) : QString("(none)");
    }
    void ListPumps() {
        // The node is found by the end of its key, so the part before ":Pumps" need not be known.
        // The size test comes first because size() - 6 is unsigned and would wrap round for a
        // shorter key.
        for (const auto& node : window->Control().TreeView1().Nodes())
            if (node->Key().size() > 6 && node->Key().substr(node->Key().size() - 6) == ":Pumps")
                window->Control().TreeView1().ClickNode(node->Key());
        QApplication::processEvents();
    }

    // Declared before m_path, because members are initialised in this order and m_path is built
    // from it.
    TempFolder m_temp{"qx-access"};
    std::string m_path = m_temp.Path("ws");
};

TEST_F(DesktopAccess, ThePartsOfTheWindowHaveNames) {
    auto& field = window->SearchField();
    QToolButton* wholeRoot = nullptr;
    for (auto* button : field.findChildren<QToolButton*>())
        if (button->defaultAction() == &field.WholeRootToggle()) wholeRoot = button;
    ASSERT_NE(wholeRoot, nullptr);
    QToolButton* clear = nullptr;
    // The clear button is whatever tool button is not the toggle found above. The loop keeps the
    // last match, so a third button in the field would make this choice ambiguous.
    for (auto* button : field.findChildren<QToolButton*>())
        if (button != wholeRoot) clear = button;
    ASSERT_NE(clear, nullptr);
    const struct {
        QObject* object;
        const char* name;
    } cases[] = {
        {&window->TreeWidget(), "Symbol folders"},
        {&window->ListWidget(), "Symbols"},
        {&field, "Search symbols"},
        {wholeRoot, "Search the whole symbol root"},
        {clear, "Clear the search"},
        {&field.Results(), "Search results"},
        {&window->OpenFailureBanner(), "Workspace problem"},
        {window->statusBar(), "Status"},
        {&window->Canvas(), "Drawing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Name(c.object).toStdString(), c.name);
        // Only the banner, the status bar and the canvas may go without a description.
        EXPECT_FALSE(Name(c.object, QAccessible::Description).isEmpty() &&
                     c.object != &window->OpenFailureBanner() && c.object != window->statusBar() &&
                     c.object != &window->Canvas())
            << "has a description";
    }
}

TEST_F(DesktopAccess, ListItemsTellTheirNameAndWhyABrokenOneCannotBePlaced) {
    ListPumps();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&window->ListWidget());
    ASSERT_NE(list, nullptr);
    // Without these flags the loop would pass on a list that is empty or lacks one of the two
    // symbols.
    bool sawGood = false, sawBroken = false;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        if (!item) continue;
        const QString name = item->text(QAccessible::Name);
        if (name == "BadKind") {
            sawBroken = true;
            const QString why = item->text(QAccessible::Description);
            // The reason follows a fixed lead-in; the value that is not a whole number is the
            // "pump" written by SetUp.
            EXPECT_TRUE(why.startsWith("Cannot be placed: ")) << why.toStdString();
            EXPECT_TRUE(why.contains("is not a whole number")) << why.toStdString();
        } else if (name == "Centrifugal") {
            sawGood = true;
            EXPECT_FALSE(item->text(QAccessible::Description).startsWith("Cannot"));
        }
    }
    EXPECT_TRUE(sawGood);
    EXPECT_TRUE(sawBroken);
}

TEST_F(DesktopAccess, TheCanvasTellsItsPlacedSymbolsAsChildren) {
    ListPumps();
    auto& canvas = window->Canvas();
    for (const auto& item : window->Control().KLListView1().Items())
        if (item->Text() == "Centrifugal") {
            // Releasing on the item arms the canvas, which the IsPlacing check confirms; the
            // symbol itself is placed by the click further down.
            window->Control().KLListView1().ReleaseOnItem(item->Key());
            break;
        }
    ASSERT_TRUE(canvas.IsPlacing());
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(200, 150));
    ASSERT_EQ(canvas.Symbols().size(), 1u);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&canvas);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->childCount(), 1);
    QAccessibleInterface* placed = face->child(0);
    ASSERT_NE(placed, nullptr);
    // The name is the definition's own, not the list's text "Centrifugal", and the description
    // repeats the click point (200, 150).
    EXPECT_EQ(placed->text(QAccessible::Name), "Centrifugal Pump");
    EXPECT_EQ(placed->text(QAccessible::Description), "at 200, 150");
    // Parent and child have to agree in both directions. Both rectangles are in screen
    // coordinates, so they can be compared directly.
    EXPECT_EQ(placed->parent(), face);
    EXPECT_EQ(face->indexOfChild(placed), 0);
    EXPECT_TRUE(face->rect().contains(placed->rect().center()));
    // A new drawing has no children.
    window->NewDrawing();
    // The interface obtained before the change is asked again, so its children have to follow the
    // current drawing; an index past the end gives null.
    EXPECT_EQ(face->childCount(), 0);
    EXPECT_EQ(face->child(0), nullptr);
}

}  // namespace
