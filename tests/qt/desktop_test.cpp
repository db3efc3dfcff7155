// The desktop face on the sample workspace: browsing, placing symbols with
// clicks on the canvas, converting the drawing, the error-log pane, the
// panel's state across a restart, and a picture of the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QSet>
#include <QStatusBar>
#include <QTest>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "DrawingCanvas.h"
#include "GuiHost.h"
#include "MainWindow.h"
#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "ScopedRegistry.h"
#include "SymbolLibraryPane.h"
#include "SymbolPreviews.h"
#include "ctlSymbolLibrary.h"

namespace {

using symlib::gui::MainWindow;

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        Start();
    }
    void TearDown() override {
        window.reset();
        // The window made its log the process's service; the other tests log into memory.
        ComponentTable::Register(CLSID_ErrorLog, [] {
            return std::shared_ptr<ErrorLog>(std::shared_ptr<void>(), &CapturingErrorLog::Instance());
        });
        ErrorLogService::Release();
    }

    void Start() {
        MainWindow::Options options;
        options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
        window = std::make_unique<MainWindow>(options);
        window->resize(1100, 720);
        window->show();
        QApplication::processEvents();
    }

    ctlSymbolLibrary& Ctl() const { return window->Control(); }
    QAbstractItemView& Tree() const { return window->TreeWidget(); }
    QAbstractItemView& List() const { return window->ListWidget(); }
    symlib::gui::DrawingCanvas& Canvas() const { return window->Canvas(); }

    // The node whose path relative to the symbol root ends with relative.
    std::shared_ptr<TreeNode> NodeEndingWith(const std::string& relative) const {
        std::shared_ptr<TreeNode> found;
        for (const auto& n : Ctl().TreeView1().Nodes()) {
            const std::string& key = n->Key();
            if (key.size() >= relative.size() && key.compare(key.size() - relative.size(), relative.size(), relative) == 0)
                found = n;
        }
        return found;
    }

    // Clicks the folder node as the user does.
    void ClickNode(const std::shared_ptr<TreeNode>& node) {
        ASSERT_NE(node, nullptr);
        for (auto parent = node->Parent(); parent; parent = parent->Parent()) parent->SetExpanded(true);
        QTreeWidgetItem* item = static_cast<QtTreeView&>(Ctl().TreeView1()).ItemOf(*node);
        ASSERT_NE(item, nullptr);
        auto& tree = static_cast<QTreeWidget&>(Tree());
        tree.scrollToItem(item);
        QApplication::processEvents();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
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
                const QModelIndex index = List().model()->index(static_cast<int>(item->Index()) - 1, 0);
                List().scrollTo(index);
                QApplication::processEvents();
                return index;
            }
        return {};
    }
    std::string KeyOf(const QString& text) const {
        for (const auto& item : Ctl().KLListView1().Items())
            if (QString::fromStdString(item->Text()) == text) return item->Key();
        return {};
    }

    // Releases the mouse on the list item with that text, as the user picks a symbol.
    void PickSymbol(const QString& text) {
        const QModelIndex index = ItemIndex(text);
        ASSERT_TRUE(index.isValid()) << text.toStdString();
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().visualRect(index).center());
    }

    void ClickCanvas(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(&Canvas(), button, {}, at);
    }

    QStringList ListTexts() const {
        QStringList texts;
        for (const auto& item : Ctl().KLListView1().Items()) texts << QString::fromStdString(item->Text());
        return texts;
    }

    QString Status() const { return window->statusBar()->currentMessage(); }

    ScopedRegistry registry;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Desktop, PlacesSymbolsAndConnectorsWithClicksOnTheCanvas) {
    ASSERT_TRUE(window->OpenWorkspace(SAMPLE_WORKSPACE));
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    EXPECT_TRUE(Canvas().IsPlacing());
    EXPECT_TRUE(Canvas().Symbols().empty());  // nothing is placed before the click
    ClickCanvas(QPoint(200, 150));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
    EXPECT_EQ(Canvas().Symbols()[0]->Definition().name, "Centrifugal Pump");
    EXPECT_DOUBLE_EQ(Canvas().Symbols()[0]->X(), 200);
    EXPECT_FALSE(Canvas().IsPlacing());

    ClickFolder("Connectors");
    PickSymbol("Process-Line");
    ClickCanvas(QPoint(232, 150));
    EXPECT_EQ(Canvas().Symbols().size(), 1u);  // a connector needs its second click
    ClickCanvas(QPoint(420, 150));
    ASSERT_EQ(Canvas().Symbols().size(), 2u);
    auto end = Canvas().ConnectorEnd(*Canvas().Symbols()[1]);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->toPoint(), QPoint(420, 150));
    EXPECT_EQ(window->ErrorLogView().count(), 0);
}

TEST_F(Desktop, ConvertingTheDrawingReplacesMappedSymbols) {
    ASSERT_TRUE(window->OpenWorkspace(SAMPLE_WORKSPACE));
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(150, 120));
    ASSERT_EQ(Canvas().Symbols().size(), 1u);

    EXPECT_NE(Ctl().GetTemplateConversionTargets("PFD").find("Sim"), std::string::npos);
    window->ConvertTo("Sim");
    ASSERT_EQ(Canvas().Symbols().size(), 1u);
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
    ASSERT_EQ(window->ErrorLogView().count(), 1);
    EXPECT_TRUE(window->ErrorLogView().item(0)->text().contains("OpenWorkspace"));
}

TEST_F(Desktop, PanelStateComesBackAtTheNextStart) {
    ASSERT_TRUE(window->OpenWorkspace(SAMPLE_WORKSPACE));
    ClickFolder("Valves");
    const float barTop = Ctl().imgSeparator().Top();
    window->close();
    window.reset();

    Start();
    EXPECT_FLOAT_EQ(Ctl().imgSeparator().Top(), barTop);
    ASSERT_TRUE(window->OpenWorkspace(SAMPLE_WORKSPACE));
    ASSERT_NE(Ctl().TreeView1().SelectedItem(), nullptr);
    EXPECT_EQ(Ctl().TreeView1().SelectedItem()->Text(), "Valves");
    EXPECT_FALSE(ListTexts().isEmpty());
}

TEST_F(Desktop, PictureOfTheWindowOnTheInstrumentFolder) {
    window->resizeDocks({&window->PaneDock()}, {250}, Qt::Horizontal);
    QApplication::processEvents();
    ASSERT_TRUE(window->OpenWorkspace(SAMPLE_WORKSPACE));
    ClickFolder("Pumps");
    PickSymbol("Centrifugal");
    ClickCanvas(QPoint(220, 180));
    ClickFolder("Connectors");
    PickSymbol("Process-Line");
    ClickCanvas(QPoint(252, 180));
    ClickCanvas(QPoint(420, 180));
    ClickFolder("Vessels");
    PickSymbol(ListTexts().value(0));
    ClickCanvas(QPoint(470, 180));
    ClickFolder("PPID\\Instruments");
    EXPECT_TRUE(ListTexts().contains("Central Mounted"));
    PickSymbol("Central Mounted");
    ClickCanvas(QPoint(320, 90));
    ASSERT_EQ(Canvas().Symbols().size(), 4u);

    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QX_ARTIFACTS);
    ASSERT_TRUE(shot.save(QX_ARTIFACTS "/desktop.png"));

    // Not blank: many colours, and the canvas shows dark strokes.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
    const QImage canvas = Canvas().grab().toImage();
    int dark = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(canvas.pixel(x, y)) < 80) ++dark;
    EXPECT_GT(dark, 200);
    // The list drew the instruments' previews, not placeholders.
    auto& previews = static_cast<QtListView&>(Ctl().KLListView1()).View()->Previews();
    for (const auto& item : Ctl().KLListView1().Items()) {
        const QString key = QString::fromStdString(item->Key());
        EXPECT_FALSE(previews.IsPlaceholder(key, List().iconSize())) << item->Key();
    }
}

}  // namespace
