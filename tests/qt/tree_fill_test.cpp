// The folder tree's Qt items are made in slices from the event loop: the
// tree they end as is the model's, however the nodes were added, and what
// the user or the panel does while the slices run finds the items it needs.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidgetItemIterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "QtWidgets.h"

namespace {

struct TreeSite {
    TreeSite() {
        surface->SetWidth(3000);
        surface->SetHeight(9000);
        tree->SetWidth(2988);
        tree->SetHeight(6000);
        tree->SetImageList(images);
        images->AddImage("FolderClosed");
        images->AddImage("FolderOpen");
        site.SurfaceView()->show();
        QApplication::processEvents();
    }
    QtTreeView& Qt() const { return static_cast<QtTreeView&>(*tree); }
    // Runs the event loop until every slice ran.
    void RunSlices() const {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Qt().IsFilling(); }, 20000));
    }

    QApplication& app = TestApp();
    QtWidgetSite site;
    std::shared_ptr<ControlSurface> surface = site.CreateSurface("ctlSymbolLibrary");
    std::shared_ptr<TreeView> tree = site.CreateTreeView("TreeView1");
    std::shared_ptr<ImageList> images = site.CreateImageList("ImageList1");
};

// One line per node, depth first, as the model holds them: indentation,
// text, key, expanded; and the same of the Qt items.
void Describe(const std::vector<std::shared_ptr<TreeNode>>& nodes, int depth, QStringList& out) {
    for (const auto& node : nodes) {
        out << QString(depth, QLatin1Char(' ')) + QString::fromStdString(node->Text()) + "|" +
                   QString::fromStdString(node->Key()) + "|" + (node->Expanded() ? "+" : "-");
        Describe(node->Children(), depth + 1, out);
    }
}
QStringList ModelTree(const TreeView& tree) {
    QStringList out;
    Describe(tree.Roots(), 0, out);
    return out;
}
void Describe(const QTreeWidgetItem* item, int depth, QStringList& out) {
    out << QString(depth, QLatin1Char(' ')) + item->text(0) + "|" +
               item->data(0, Qt::UserRole).toString() + "|" + (item->isExpanded() ? "+" : "-");
    for (int i = 0; i < item->childCount(); ++i) Describe(item->child(i), depth + 1, out);
}
QStringList QtTree(const QTreeWidget& view) {
    QStringList out;
    for (int i = 0; i < view.topLevelItemCount(); ++i) Describe(view.topLevelItem(i), 0, out);
    return out;
}

int ItemsShown(const QTreeWidget& view) {
    int count = 0;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&view)); *it; ++it) ++count;
    return count;
}

// A panel-like tree: a template root, folders of folders below it.
void AddFolders(TreeView& tree, int folders, int fanOut) {
    tree.AddNode("", TreeRelationship::Last, "ROOT", "PFD", "FolderClosed", "FolderOpen");
    for (int i = 0; i < folders; ++i) {
        const std::string parent = i < fanOut ? "ROOT" : "F" + std::to_string(i / fanOut - 1);
        tree.AddNode(parent, TreeRelationship::Child, "F" + std::to_string(i),
                     "Folder " + std::to_string(i), "FolderClosed", "FolderOpen");
    }
}

struct Shape {
    const char* name;
    std::function<void(TreeView&)> add;
};

TEST(TreeFill, TheSlicedTreeIsTheModelsTree) {
    const std::vector<Shape> shapes = {
        {"every relationship",
         [](TreeView& t) {
             t.AddNode("", TreeRelationship::Last, "ROOT", "PFD", "FolderClosed", "FolderOpen");
             t.AddNode("ROOT", TreeRelationship::Child, "101:A", "A", "FolderClosed", "FolderOpen");
             t.AddNode("ROOT", TreeRelationship::Child, "102:C", "C");
             t.AddNode("102:C", TreeRelationship::Previous, "103:B", "B");
             t.AddNode("101:A", TreeRelationship::First, "104:Z", "Z");
             t.AddNode("103:B", TreeRelationship::Next, "105:B2", "B2");
             t.AddNode("", TreeRelationship::First, "TOP", "Sim");
             t.Node("ROOT")->SetExpanded(true);
             t.AddNode("TOP", TreeRelationship::Child, "106:S", "S");
         }},
        {"thirty thousand folders, some expanded",
         [](TreeView& t) {
             AddFolders(t, 30000, 10);
             t.Node("ROOT")->SetExpanded(true);
             t.Node("F3")->SetExpanded(true);
             t.AddNode("", TreeRelationship::Last, "SIM", "Sim", "FolderClosed", "FolderOpen");
             t.AddNode("SIM", TreeRelationship::Child, "S1", "Sim folder");
         }},
        {"nodes added again after a clear",
         [](TreeView& t) {
             AddFolders(t, 5000, 7);
             t.ClearNodes();
             AddFolders(t, 3000, 3);
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TreeSite sliced;
        shape.add(*sliced.tree);
        sliced.RunSlices();
        TreeSite atOnce;
        shape.add(*atOnce.tree);
        const QStringList expected = ModelTree(*sliced.tree);
        EXPECT_EQ(QtTree(*sliced.Qt().View()), expected);
        EXPECT_EQ(QtTree(*atOnce.Qt().View()), ModelTree(*atOnce.tree));
        EXPECT_EQ(QtTree(*atOnce.Qt().View()), expected);
    }
}

TEST(TreeFill, ANodeSelectedOrExpandedWhileTheSlicesRunShowsAtOnce) {
    TreeSite s;
    AddFolders(*s.tree, 30000, 10);
    // The last folder waits for the last slice; selecting it mirrors it now.
    auto last = s.tree->Node("F29999");
    ASSERT_TRUE(s.Qt().IsFilling());
    last->SetSelected(true);
    for (auto parent = last->Parent(); parent; parent = parent->Parent()) parent->SetExpanded(true);
    QTreeWidgetItem* item = s.Qt().ItemOf(*last);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->data(0, Qt::UserRole).toString(), "F29999");
    EXPECT_EQ(item->treeWidget()->currentItem(), item);
    EXPECT_TRUE(item->parent()->isExpanded());
    s.RunSlices();
    EXPECT_EQ(QtTree(*s.Qt().View()), ModelTree(*s.tree));
    EXPECT_EQ(s.Qt().View()->currentItem(), s.Qt().ItemOf(*last));
}

TEST(TreeFill, ANodeShownAheadOfItsTurnEndsInItsPlace) {
    // Selected while the slices run, then more nodes added: the selected
    // node shows at once, the Qt tree ends as the model's.
    const struct {
        const char* name;
        std::function<void(TreeView&)> before, after;
        bool pathOnly;  // only the way to the node is mirrored ahead
    } cases[] = {
        {"appended only", [](TreeView& t) { AddFolders(t, 30000, 10); },
         [](TreeView& t) { t.AddNode("F2", TreeRelationship::Child, "LATE", "Late"); }, true},
        {"a node placed between two waits",
         [](TreeView& t) {
             AddFolders(t, 30000, 10);
             t.AddNode("F5", TreeRelationship::Previous, "BETWEEN", "Between");
             t.AddNode("ROOT", TreeRelationship::Child, "LAST", "Last");
         },
         [](TreeView&) {}, false},
        {"nodes placed between after it showed", [](TreeView& t) { AddFolders(t, 30000, 10); },
         [](TreeView& t) {
             t.AddNode("F1", TreeRelationship::Previous, "B1", "Between");
             t.AddNode("ROOT", TreeRelationship::Child, "LAST", "Last");
             t.AddNode("F2998", TreeRelationship::Next, "B2", "Between too");
             t.AddNode("", TreeRelationship::First, "TOP", "Sim");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSite s;
        c.before(*s.tree);
        ASSERT_TRUE(s.Qt().IsFilling());
        auto node = s.tree->Node("F29999");
        node->SetSelected(true);
        QTreeWidgetItem* item = s.Qt().ItemOf(*node);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->treeWidget()->currentItem(), item);
        if (c.pathOnly) {
            EXPECT_LT(ItemsShown(*s.Qt().ViewAsItStands()), 100);
        }
        c.after(*s.tree);
        s.RunSlices();
        EXPECT_EQ(QtTree(*s.Qt().View()), ModelTree(*s.tree));
        EXPECT_EQ(s.Qt().View()->currentItem(), s.Qt().ItemOf(*node));
    }
}

TEST(TreeFill, AClickWhileTheSlicesRunClicksTheFolderShown) {
    TreeSite s;
    AddFolders(*s.tree, 30000, 10);
    s.tree->Node("ROOT")->SetExpanded(true);
    std::vector<std::string> clicks;
    s.tree->nodeClick = [&](const std::shared_ptr<TreeNode>& node) {
        clicks.push_back(node->Key());
    };
    // One turn of the event loop: the first slice ran, more wait.
    QApplication::processEvents();
    ASSERT_TRUE(s.Qt().IsFilling());
    // The widget as the user sees it now, without waiting for the slices.
    auto* view = s.Qt().ItemOf(*s.tree->Node("ROOT"))->treeWidget();
    view->doItemsLayout();
    QTreeWidgetItem* shown = view->topLevelItem(0)->child(2);
    ASSERT_NE(shown, nullptr);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(shown).center());
    ASSERT_EQ(clicks, std::vector<std::string>({"F2"}));
    EXPECT_EQ(s.tree->SelectedItem()->Key(), "F2");
    s.RunSlices();
    EXPECT_EQ(QtTree(*s.Qt().View()), ModelTree(*s.tree));
    EXPECT_EQ(s.Qt().View()->currentItem(), s.Qt().ItemOf(*s.tree->Node("F2")));
}

TEST(TreeFill, ATreeGoneOrClearedWhileTheSlicesRunEndsThem) {
    {
        TreeSite s;
        AddFolders(*s.tree, 30000, 10);
        QApplication::processEvents();
        ASSERT_TRUE(s.Qt().IsFilling());
        // Cleared and filled again (the old items wait to be deleted), then
        // the window closes: the tree and its widget go with slices queued.
        s.tree->ClearNodes();
        AddFolders(*s.tree, 30000, 10);
        QApplication::processEvents();
        s.tree.reset();
        QApplication::processEvents();
    }
    TreeSite s;
    AddFolders(*s.tree, 30000, 10);
    QApplication::processEvents();
    s.tree->ClearNodes();
    EXPECT_FALSE(s.Qt().IsFilling());
    QApplication::processEvents();
    EXPECT_EQ(s.Qt().View()->topLevelItemCount(), 0);
}

}  // namespace
