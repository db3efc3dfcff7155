// The desktop face keeps the folder tree as the user left it across F5 and
// template switches (expanded branches and the selected folder, by path),
// skips a folder the new tree lacks, and on its first start widens the pane
// to its top-level folders' names within a third of the window.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "QtWidgets.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/TreeState.h"

namespace {

using symlib::gui::MainWindow;
using symlib::gui::TreeState;
namespace fs = std::filesystem;

class TreeKept : public MainWindowFixture {
  protected:
    void Start(const QString& folder) { ShowAndOpen(folder); }
    ctlSymbolLibrary& Ctl() const { return window->Control(); }
    std::shared_ptr<TreeNode> Node(const std::string& identity) const {
        for (const auto& node : Ctl().TreeView1().Nodes())
            if (TreeState::IdentityOf(*node) == identity) return node;
        return nullptr;
    }
    std::set<std::string> ExpandedNow() const { return TreeState::Capture(Ctl()).Expanded(); }
    std::optional<std::string> SelectedNow() const { return TreeState::Capture(Ctl()).Selected(); }
};

TEST_F(TreeKept, F5AndATemplateSwitchKeepTheBranchesAndTheFolderThatStillExist) {
    Start(TEST_WORKSPACE);
    const struct {
        const char* what;
        std::vector<std::string> expand;
        std::string select;
        std::function<void()> rebuild;
        std::set<std::string> expanded;  // expected among the expanded afterwards
        std::optional<std::string> selected;
    } cases[] = {
        {"F5",
         {"ROOT", "ROOT\nHeat Transfer", "PPID"},
         "Columns",
         [&] { QTest::keyClick(window.get(), Qt::Key_F5); },
         {"ROOT", "ROOT\nHeat Transfer", "PPID"},
         "Columns"},
        {"to Sim, where the folder is under another branch",
         {"ROOT"},
         "Connectors",
         [&] { window->SwitchTemplate("Sim"); },
         {"ROOT"},
         "Connectors"},
        {"back to PFD, where it is at the top",
         {"ROOT"},
         "Connectors",
         [&] { window->SwitchTemplate("PFD"); },
         {"ROOT"},
         "Connectors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& identity : c.expand) {
            auto node = Node(identity);
            ASSERT_NE(node, nullptr) << identity;
            node->SetExpanded(true);
        }
        auto chosen = Node(c.select);
        ASSERT_NE(chosen, nullptr);
        Ctl().TreeView1().ClickNode(chosen->Key());
        c.rebuild();
        QApplication::processEvents();
        const auto expanded = ExpandedNow();
        for (const auto& identity : c.expanded) EXPECT_TRUE(expanded.count(identity)) << identity;
        EXPECT_EQ(SelectedNow(), c.selected);
        // The list shows the folder kept.
        EXPECT_EQ(Ctl().SelectedFolderPath(), c.selected);
        EXPECT_FALSE(Ctl().KLListView1().Items().empty());
    }
}

TEST_F(TreeKept, AFolderTheNewTreeLacksIsSkippedSilently) {
    Start(TEST_WORKSPACE);
    // Columns is a folder of PFD only: Sim selects its own folder, and
    // nothing is logged.
    auto columns = Node("Columns");
    ASSERT_NE(columns, nullptr);
    Ctl().TreeView1().ClickNode(columns->Key());
    const size_t records = window->ErrorLogView().count();
    window->SwitchTemplate("Sim");
    EXPECT_NE(SelectedNow(), std::optional<std::string>("Columns"));
    EXPECT_EQ(window->ErrorLogView().count(), records);
    EXPECT_EQ(window->CurrentTemplate(), "Sim");
}

TEST_F(TreeKept, TheFirstStartFitsThePaneToTheTopLevelFoldersWithinAThirdOfTheWindow) {
    const struct {
        const char* name;  // the Connectors folder's caption
        bool clamped;      // wider than a third of the window
    } cases[] = {
        {"Connectors", false},
        {"Connectors, Lines and Off-Page References", false},
        {"Connectors, Lines, Signals, Off-Page References and Every Other Thing That Joins "
         "Two Symbols Together On A Sheet",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own: every case is a first start.
        ScopedRegistry fresh;
        TempFolder temp("qx-width");
        const std::string ws = temp.Path("ws");
        fs::copy(TEST_WORKSPACE, ws, fs::copy_options::recursive);
        const std::string file = ws + "/templates/PFD.xml";
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::string from = "Name=\"Connectors\" Path=\"Connectors\"";
        text.replace(text.find(from), from.size(),
                     "Name=\"" + std::string(c.name) + "\" Path=\"Connectors\"");
        std::ofstream(file, std::ios::trunc) << text;

        Start(QString::fromStdString(ws));
        QApplication::processEvents();
        auto& tree = static_cast<QTreeWidget&>(window->TreeWidget());
        const int width = window->PaneDock().width();
        EXPECT_GE(width, 170);
        EXPECT_LE(width, window->width() / 3 + 1);
        const int caption = tree.fontMetrics().horizontalAdvance(QString(c.name));
        if (c.clamped)
            EXPECT_GE(width, window->width() / 3 - 2);
        else
            EXPECT_GE(tree.viewport()->width(), caption + 2 * tree.indentation() + 16);
        window.reset();
    }
}

}  // namespace
