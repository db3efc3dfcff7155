// The Qt back end on its own: the platform widgets created on a Qt site,
// driven through the model and through the real Qt widgets.
#include <gtest/gtest.h>

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <optional>
#include <vector>

#include "Failure.h"
#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "SystemInfo.h"

namespace {

// The constituent controls as a panel creates them, on a shown surface.
struct Site {
    // Lays the controls out in twips: the tree on top, the bar below it from 3004, the picture box
    // from 3072. The tests' pixel figures are derived from these numbers, so a change here has to
    // be carried into them.
    Site() {
        TestApp();
        surface->SetWidth(3000);
        surface->SetHeight(9000);
        tree->SetLeft(6);
        tree->SetTop(4);
        tree->SetWidth(2988);
        tree->SetHeight(3000);
        bar->SetMousePointer(ImageWidget::PointerSizeNS);
        bar->SetDragMode(ImageWidget::DragAutomatic);
        bar->SetTop(3004);
        bar->SetLeft(4);
        bar->SetWidth(2992);
        bar->SetHeight(60);
        picture->SetLeft(6);
        picture->SetTop(3072);
        picture->SetWidth(2988);
        picture->SetHeight(5916);
        // Gets a size but no position, so it stays at the origin of its parent, the picture box.
        list->SetWidth(2928);
        list->SetHeight(5856);
        // The tree is given the image list while that is still empty. Both names are in before a
        // test adds its first node, so the nodes' image names can be resolved.
        tree->SetImageList(images);
        images->AddImage("FolderClosed");
        images->AddImage("FolderOpen");
        // The surface is shown and its pending events are run, so that layout is done before a
        // test reads geometry or sends clicks.
        SurfaceView()->show();
        QApplication::processEvents();
    }

    QWidget* SurfaceView() const { return site.SurfaceView(); }
    // The cast is unchecked. It holds because the site is a QtWidgetSite, whose controls are the
    // Qt classes; the same goes for the three accessors below.
    QTreeWidget& TreeView() const { return *std::static_pointer_cast<QtTreeView>(tree)->View(); }
    SymbolListWidget& ListView() const {
        return *std::static_pointer_cast<QtListView>(list)->View();
    }
    QWidget& BarView() const { return *std::static_pointer_cast<QtImage>(bar)->View(); }
    QFrame& PictureView() const { return *std::static_pointer_cast<QtPictureBox>(picture)->View(); }

    // Must stay the first member: members are initialised in the order of declaration, and Qt
    // needs a QApplication before the first widget is made.
    QApplication& app = TestApp();
    QtWidgetSite site;
    std::shared_ptr<ControlSurface> surface = site.CreateSurface("ctlSymbolLibrary");
    // The leading :: is needed because the accessor TreeView() hides the type of the same name
    // inside Site; ListView below has the same need.
    std::shared_ptr<::TreeView> tree = site.CreateTreeView("TreeView1");
    std::shared_ptr<ImageWidget> bar = site.CreateImage("imgSeparator");
    std::shared_ptr<PictureBox> picture = site.CreatePictureBox("Picture1");
    std::shared_ptr<::ListView> list = site.CreateListView("KLListView1");
    std::shared_ptr<ImageList> images = site.CreateImageList("ImageList1");
    std::shared_ptr<MenuPresenter> menu = site.CreateMenuPresenter();
};

QStringList TopTexts(const QTreeWidget& tree) {
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) texts << tree.topLevelItem(i)->text(0);
    return texts;
}

// Direct children only, in the order the view shows them; deeper levels are not walked.
QStringList ChildTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

TEST(QtBackEnd, TwipsBecomePixelsAtTheScreenRatio) {
    Site s;
    // The offscreen screen has 96 dpi: 15 twips to the pixel.
    EXPECT_FLOAT_EQ(SystemInfo::TwipsPerPixelX(), 15.0f);
    EXPECT_FLOAT_EQ(SystemInfo::TwipsPerPixelY(), 15.0f);
    // 3000 / 15 = 200 and 9000 / 15 = 600.
    EXPECT_EQ(s.SurfaceView()->size(), QSize(200, 600));
    EXPECT_EQ(s.TreeView().geometry(), QRect(0, 0, 199, 200));  // 6/15 and 4/15 round to 0
    // Each value is rounded by itself: top 3004 / 15 = 200.27 gives 200, width 2992 / 15 = 199.47
    // gives 199, height 60 / 15 = 4.
    EXPECT_EQ(s.BarView().geometry(), QRect(0, 200, 199, 4));
    // The top shows that values go to the nearest pixel and are not cut off: 3072 / 15 = 204.8
    // gives 205. The height 5916 / 15 = 394.4 gives 394.
    EXPECT_EQ(s.PictureView().geometry(), QRect(0, 205, 199, 394));
    // Inside the picture box the list counts from the box's inner area.
    const QPoint inner = s.PictureView().contentsRect().topLeft();
    EXPECT_EQ(s.ListView().parentWidget(), &s.PictureView());
    // 2928 / 15 = 195.2 and 5856 / 15 = 390.4 give 195 x 390. The position is the inner corner
    // itself, since the list was never moved.
    EXPECT_EQ(s.ListView().geometry(), QRect(inner, QSize(195, 390)));
}

TEST(QtBackEnd, NegativeSizeIsRefusedAndTheViewKeepsItsGeometry) {
    Site s;
    const QRect before = s.ListView().geometry();
    // Runs both setters through a member pointer, so width and height are held to the same rule.
    for (auto set : {&Widget::SetWidth, &Widget::SetHeight}) {
        try {
            ((*s.list).*set)(-60);
            // Reached only when the setter returns without throwing.
            ADD_FAILURE() << "a negative size was accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), FailureNumber::InvalidPropertyValue);
        }
    }
    EXPECT_EQ(s.ListView().geometry(), before);
    // The control's own width is checked as well as the view's, so a refused value leaves no trace
    // on either side.
    EXPECT_FLOAT_EQ(s.list->Width(), 2928);
}

TEST(QtBackEnd, TreeShowsNodesInTheModelsOrderWithFolderImages) {
    Site s;
    auto& tree = *s.tree;
    tree.AddNode("", TreeRelationship::Last, "ROOT", "PFD", "FolderClosed", "FolderOpen");
    tree.AddNode("ROOT", TreeRelationship::Child, "101:A", "A", "FolderClosed", "FolderOpen");
    tree.AddNode("ROOT", TreeRelationship::Child, "102:C", "C", "FolderClosed", "FolderOpen");
    // Previous puts the node directly before the one named, so B lands between A and C although it
    // is added last of the three.
    tree.AddNode("102:C", TreeRelationship::Previous, "103:B", "B", "FolderClosed", "FolderOpen");
    // First is relative to the siblings of the node named, not to its children: Z becomes the
    // first child of ROOT, ahead of A. It names no images, which the icon check below relies on.
    tree.AddNode("101:A", TreeRelationship::First, "104:Z", "Z");
    // With no relative, First means the front of the top level, so Sim comes before PFD and ROOT
    // moves to index 1.
    tree.AddNode("", TreeRelationship::First, "TOP", "Sim");

    QTreeWidget& view = s.TreeView();
    EXPECT_EQ(TopTexts(view), QStringList({"Sim", "PFD"}));
    QTreeWidgetItem* root = view.topLevelItem(1);
    EXPECT_EQ(ChildTexts(root), QStringList({"Z", "A", "B", "C"}));
    // The item carries the node's key in Qt::UserRole, which links a view item back to its node.
    EXPECT_EQ(root->data(0, Qt::UserRole).toString(), "ROOT");
    // Folder images where the node names them; the open one when selected.
    const QIcon icon = root->icon(0);
    ASSERT_FALSE(icon.isNull());
    // Compares the rendered pixels of the two modes. Equal images would mean that the open folder
    // was never set for the selected state.
    EXPECT_FALSE(icon.pixmap(16, QIcon::Normal).toImage() ==
                 icon.pixmap(16, QIcon::Selected).toImage());
    EXPECT_TRUE(root->child(0)->icon(0).isNull());  // "Z" has no image
    // Nodes with the same images share one icon.
    EXPECT_EQ(root->child(1)->icon(0).cacheKey(), icon.cacheKey());
    EXPECT_EQ(root->child(3)->icon(0).cacheKey(), icon.cacheKey());

    // Expanding and selecting in the model shows in the view.
    tree.Node("ROOT")->SetExpanded(true);
    EXPECT_TRUE(root->isExpanded());
    tree.Node("103:B")->SetSelected(true);
    // The children are Z, A, B, C, so B is at index 2.
    EXPECT_EQ(view.currentItem(), root->child(2));

    // The item pointers taken above, root among them, must not be used after this.
    tree.ClearNodes();
    EXPECT_EQ(view.topLevelItemCount(), 0);
}

TEST(QtBackEnd, ClickOnATreeItemSelectsTheNodeThenRaisesNodeClick) {
    Site s;
    auto& tree = *s.tree;
    tree.AddNode("", TreeRelationship::Last, "ROOT", "PFD", "FolderClosed", "FolderOpen");
    tree.AddNode("ROOT", TreeRelationship::Child, "101:Pumps", "Pumps");
    tree.AddNode("ROOT", TreeRelationship::Child, "102:Valves", "Valves");
    // The children need an expanded parent, or they would have no visible rectangle to click on.
    tree.Node("ROOT")->SetExpanded(true);

    struct Click {
        // Read inside the handler, because only there can it be seen that selection came before
        // the event; afterwards both orders look alike.
        std::string key;
        bool selectedAtClick;
    };
    std::vector<Click> clicks;
    tree.nodeClick = [&](const std::shared_ptr<TreeNode>& node) {
        clicks.push_back({node->Key(), node->Selected()});
    };

    QTreeWidget& view = s.TreeView();
    // Forces the pending layout now, so that visualItemRect gives the item's real place.
    view.doItemsLayout();
    QTreeWidgetItem* pumps = view.topLevelItem(0)->child(0);
    // Goes to the viewport, since that is the widget that receives the mouse in a scroll area and
    // the one visualItemRect measures in.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualItemRect(pumps).center());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].key, "101:Pumps");
    EXPECT_TRUE(clicks[0].selectedAtClick);
    EXPECT_EQ(tree.SelectedItem()->Key(), "101:Pumps");

    // Moving with the keyboard is a click on the node it reaches.
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].key, "102:Valves");
    EXPECT_EQ(tree.SelectedItem()->Key(), "102:Valves");

    // Collapsing in the view collapses the node.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                       view.visualItemRect(view.topLevelItem(0)).center());
    EXPECT_EQ(view.topLevelItem(0)->isExpanded(), tree.Node("ROOT")->Expanded());
}

// A splitter drag event sent to a view's viewport, as the drag machinery does.
struct DragRecord {
    std::string what;
    float x = 0, y = 0;
    // A drop has no state argument and is recorded with -1, which keeps it apart from the states 0
    // and 2 expected of the drag-over calls.
    int16_t state = -1;
    bool operator==(const DragRecord&) const = default;
};

// Replaces the widget's two drag slots with ones that append to into. They hold a reference to it,
// so into has to exist for as long as drags are sent to the widget.
std::vector<DragRecord>* Record(Widget& widget, std::vector<DragRecord>& into) {
    widget.drag.dragOver = [&into](Widget*, float x, float y, int16_t state) {
        into.push_back({"over", x, y, state});
    };
    widget.drag.dragDrop = [&into](Widget*, float x, float y) {
        into.push_back({"drop", x, y, -1});
    };
    return &into;
}

// Sends one event straight to the viewport. An enter is expected to be accepted, so data the view
// should refuse must not be sent through here as an enter. A type other than enter or move goes
// out as a drop.
void SendDrag(QAbstractScrollArea& area, QEvent::Type type, QPoint at, QMimeData& data) {
    QWidget* viewport = area.viewport();
    if (type == QEvent::DragEnter) {
        QDragEnterEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        EXPECT_TRUE(event.isAccepted());
    } else if (type == QEvent::DragMove) {
        QDragMoveEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    } else {
        QDropEvent event(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

TEST(QtBackEnd, SplitterDragsReachTheSlotsInTwipsOfTheReceivingWidget) {
    Site s;
    std::vector<DragRecord> treeEvents, listEvents;
    Record(*s.tree, treeEvents);
    Record(*s.list, listEvents);
    // NewDragData leaves the object to the caller, hence the unique_ptr; one object serves the
    // three events, as in a real drag.
    std::unique_ptr<QMimeData> data(SplitterBarWidget::NewDragData());

    struct Case {
        const char* widget;
        QAbstractScrollArea* area;
        std::vector<DragRecord>* events;
    } cases[] = {{"tree", &s.TreeView(), &treeEvents}, {"list", &s.ListView(), &listEvents}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget);
        // Drag positions arrive in the viewport's coordinates; the slots get
        // them in the widget's own, past its frame.
        const QPoint offset = c.area->viewport()->mapTo(c.area, QPoint(0, 0));
        SendDrag(*c.area, QEvent::DragEnter, QPoint(10, 20), *data);
        SendDrag(*c.area, QEvent::DragMove, QPoint(11, 40), *data);
        SendDrag(*c.area, QEvent::Drop, QPoint(12, 50), *data);
        // An enter arrives as drag-over with state 0 and a move with state 2. The values are small
        // whole multiples of 15, which a float holds exactly, so comparing with == is sound.
        const std::vector<DragRecord> expected = {
            {"over", 15.0f * (10 + offset.x()), 15.0f * (20 + offset.y()), 0},
            {"over", 15.0f * (11 + offset.x()), 15.0f * (40 + offset.y()), 2},
            {"drop", 15.0f * (12 + offset.x()), 15.0f * (50 + offset.y()), -1},
        };
        EXPECT_EQ(*c.events, expected);
    }

    // Any other drag is not the splitter's: neither view takes it, no slot runs.
    QMimeData text;
    text.setText("Pump");
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(&s.TreeView()),
                                      static_cast<QAbstractScrollArea*>(&s.ListView())}) {
        // Built by hand because SendDrag expects an enter to be accepted.
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area->viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
        // The drop is sent although the enter was refused: the view has to look at the data again
        // on the drop and not rely on the enter.
        SendDrag(*area, QEvent::Drop, QPoint(5, 5), text);
    }
    // Still the three events of the loop above, so the text drag reached no slot.
    EXPECT_EQ(treeEvents.size(), 3u);
    EXPECT_EQ(listEvents.size(), 3u);
}

TEST(QtBackEnd, SplitterBarHasTheSizingCursorAndCarriesTheSplitterDrag) {
    Site s;
    // This is the PointerSizeNS that Site sets on the bar, as Qt knows it.
    EXPECT_EQ(s.BarView().cursor().shape(), Qt::SizeVerCursor);
    std::unique_ptr<QMimeData> data(SplitterBarWidget::NewDragData());
    EXPECT_TRUE(SplitterBarWidget::IsSplitterDrag(data.get()));
    QMimeData other;
    other.setText("x");
    EXPECT_FALSE(SplitterBarWidget::IsSplitterDrag(&other));
    // Null is a valid question here and is answered with no.
    EXPECT_FALSE(SplitterBarWidget::IsSplitterDrag(nullptr));
}

// The keys of the items selected in the in-memory list and in the view.
std::string ModelSelection(const ::ListView& list) {
    // Every key ends in a semicolon and keys come in list order. Two selections can thus be
    // compared as strings, and an empty string means nothing is selected.
    std::string keys;
    for (const auto& item : list.Items())
        if (item->Selected()) keys += item->Key() + ";";
    return keys;
}
// Builds the same format as ModelSelection, but from the view's rows, so that the two results can
// be set against each other.
std::string ViewSelection(const SymbolListWidget& view) {
    std::string keys;
    for (int row = 0; row < view.count(); ++row)
        if (view.IsRowSelected(row)) keys += view.ItemKey(row).toStdString() + ";";
    return keys;
}

TEST(QtBackEnd, ListViewShowsTheListsItemsAndKeepsSelectionInStep) {
    Site s;
    auto& list = *s.list;
    SymbolListWidget& view = s.ListView();
    // The key mixes both kinds of slash. It has to come back from the view unchanged, as checked
    // through Qt::UserRole below.
    list.AddItem("/ws/Symbols\\Pumps\\Pump A.sym", "Pump A");
    list.AddItem("/ws/Symbols/Valves/Gate.sym", "Gate");
    list.AddItem("k3", "Three");
    // Rows are the list's items in its order, read from the list itself.
    ASSERT_EQ(view.count(), 3);
    EXPECT_EQ(view.ItemText(0), "Pump A");
    EXPECT_EQ(view.ItemKey(1), "/ws/Symbols/Valves/Gate.sym");
    EXPECT_EQ(view.IndexOfRow(0).data(Qt::UserRole).toString(), "/ws/Symbols\\Pumps\\Pump A.sym");
    EXPECT_EQ(view.RowOfKey("k3"), 2);
    EXPECT_EQ(view.RowOfText("Gate"), 1);
    EXPECT_EQ(view.RowOfText("none"), -1);
    // A row past the end gives an empty key and no failure.
    EXPECT_EQ(view.ItemKey(7), "");

    // The list's selection shows in the view, and the user's in the list.
    list.Items()[1]->SetSelected(true);
    EXPECT_EQ(ViewSelection(view), ModelSelection(list));
    list.SetViewMode(ListView::ViewSmallIcons);
    // A plain click replaces the selection: Gate, selected through the list just before, is
    // dropped.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.ItemRect(0).center());
    EXPECT_EQ(ModelSelection(list), "/ws/Symbols\\Pumps\\Pump A.sym;");
    // With Ctrl the click adds to the selection, so Pump A stays selected beside k3.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view.ItemRect(2).center());
    EXPECT_EQ(ModelSelection(list), "/ws/Symbols\\Pumps\\Pump A.sym;k3;");
    EXPECT_EQ(ViewSelection(view), ModelSelection(list));
    // A release on an item by key leaves it the only selected item on both sides.
    ASSERT_TRUE(list.ReleaseOnItem("/ws/Symbols/Valves/Gate.sym"));
    EXPECT_EQ(ViewSelection(view), "/ws/Symbols/Valves/Gate.sym;");
    EXPECT_EQ(ModelSelection(list), ViewSelection(view));

    // Cleared and filled again: the view follows, with nothing selected.
    list.ClearItems();
    EXPECT_EQ(view.count(), 0);
    list.AddItem("n1", "New");
    EXPECT_EQ(view.count(), 1);
    // The items cleared above included a selected one; the new item must not inherit its state.
    EXPECT_EQ(ViewSelection(view), "");
    EXPECT_EQ(ModelSelection(list), "");
}

TEST(QtBackEnd, ListViewModesAndIconSizes) {
    Site s;
    auto& list = *s.list;
    SymbolListWidget& view = s.ListView();
    list.AddItem("k1", "Reciprocating compressor with a long name");
    std::vector<int> told;
    // Collects the announced sizes in order, so the checks on told also show when no signal was
    // sent.
    QObject::connect(&view, &SymbolListWidget::iconPixelsChanged,
                     [&](int px) { told.push_back(px); });

    // 0: a wrapping grid of large icons with labels under them; 2: a list of small icons.
    struct Case {
        int32_t mode;
        QListView::Flow flow;
        int icon;
        bool grid;
    } cases[] = {{ListView::ViewSmallIcons, QListView::TopToBottom, 16, false},
                 {ListView::ViewLargeIcons, QListView::LeftToRight, 32, true}};
    for (const auto& c : cases) {
        list.SetViewMode(c.mode);
        EXPECT_EQ(view.flow(), c.flow) << c.mode;
        EXPECT_TRUE(view.isWrapping()) << c.mode;
        EXPECT_TRUE(view.uniformItemSizes()) << c.mode;
        EXPECT_EQ(view.iconSize(), QSize(c.icon, c.icon)) << c.mode;
        EXPECT_EQ(view.IconPixels(), c.icon) << c.mode;
        // A grid size is set for large icons only; without one, QListView spaces the items by
        // their own size.
        EXPECT_EQ(view.gridSize().isValid(), c.grid) << c.mode;
    }
    EXPECT_EQ(told, std::vector<int>({16, 32}));

    // The sizes a host offers: 64 and 32 are the grid, 16 the list.
    told.clear();
    // Works from the view towards the control: the size chosen here also decides the mode that
    // ViewMode reports.
    EXPECT_TRUE(view.SetIconPixels(64));
    EXPECT_EQ(list.ViewMode(), ListView::ViewLargeIcons);
    EXPECT_EQ(view.iconSize(), QSize(64, 64));
    list.SetViewMode(ListView::ViewLargeIcons);  // the same mode keeps the size
    EXPECT_EQ(view.iconSize(), QSize(64, 64));
    EXPECT_TRUE(view.SetIconPixels(16));
    EXPECT_EQ(list.ViewMode(), ListView::ViewSmallIcons);
    list.SetViewMode(ListView::ViewLargeIcons);  // another mode brings its own
    EXPECT_EQ(view.iconSize(), QSize(32, 32));
    // Four calls but three signals: setting large icons again at 64 changes nothing and is not
    // announced.
    EXPECT_EQ(told, std::vector<int>({64, 16, 32}));
    // Sizes outside the offered three are refused, whether zero, between two of them, negative or
    // too large. The view keeps the 32 it had.
    for (int refused : {0, 24, -16, 128}) {
        EXPECT_FALSE(view.SetIconPixels(refused)) << refused;
        EXPECT_EQ(view.IconPixels(), 32) << refused;
    }
}

TEST(QtBackEnd, MouseReleaseOnTheListRaisesMouseUpAfterTheSelection) {
    Site s;
    auto& list = *s.list;
    list.AddItem("k1", "One");
    list.AddItem("k2", "Two");
    list.SetViewMode(ListView::ViewSmallIcons);
    SymbolListWidget& view = s.ListView();

    struct Up {
        int16_t button, shift;
        float x, y;
        std::string selected;
    };
    std::vector<Up> ups;
    // Takes the selection at the moment of the event; that it already holds the clicked item
    // proves the order.
    list.mouseUp = [&](int16_t button, int16_t shift, float x, float y) {
        std::string selected;
        for (auto& item : list.Items())
            if (item->Selected()) selected += item->Key();
        ups.push_back({button, shift, x, y, selected});
    };

    const QPoint at = view.ItemRect(1).center();
    // The click is given in viewport coordinates and the slot reports in the list's own, so the
    // frame has to be added before converting to twips.
    const QPoint offset = view.viewport()->mapTo(&view, QPoint(0, 0));
    struct Case {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        int16_t code, shift;
    } cases[] = {{Qt::LeftButton, {}, 1, 0},
                 {Qt::LeftButton, Qt::ShiftModifier, 1, 1},
                 {Qt::MiddleButton, Qt::ControlModifier, 4, 2}};
    for (const auto& c : cases) {
        ups.clear();
        QTest::mouseClick(view.viewport(), c.button, c.modifiers, at);
        ASSERT_EQ(ups.size(), 1u) << c.code;
        EXPECT_EQ(ups[0].button, c.code);
        EXPECT_EQ(ups[0].shift, c.shift);
        EXPECT_FLOAT_EQ(ups[0].x, 15.0f * (at.x() + offset.x()));
        EXPECT_FLOAT_EQ(ups[0].y, 15.0f * (at.y() + offset.y()));
        // The selection is checked for the left button alone; the middle-button case is about the
        // codes and the position.
        if (c.button == Qt::LeftButton) {
            EXPECT_EQ(ups[0].selected, "k2");
        }
    }
}

// A widget that takes drops and keeps what they carried.
class DropTarget : public QWidget {
  public:
    // Without this Qt would not deliver drag events to the widget, not even those a test sends
    // itself.
    DropTarget() { setAcceptDrops(true); }
    QString key;
    QList<QUrl> urls;
    int drops = 0;

  protected:
    // A drag without the symbol format is left unaccepted, which the drag runner below reads as a
    // refusal.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(kSymbolMimeType)) event->acceptProposedAction();
    }
    // Copies the contents out, because the mime data belongs to the drag and is gone once that
    // ends.
    void dropEvent(QDropEvent* event) override {
        ++drops;
        key = SymbolListWidget::DraggedSymbol(event->mimeData());
        urls = event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

// buttons are those still held after the event, so a release passes NoButton. The button that
// caused the event is the left one, except for a move, which no button causes. The global position
// is filled in as for a real event.
void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(to->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

TEST(QtBackEnd, PressAndMoveOnAnItemDragsThatItem) {
    Site s;
    auto& list = *s.list;
    list.AddItem("/ws/Symbols\\Pumps\\Gear.sym", "Gear");
    list.AddItem("/ws/Symbols\\Pumps\\Vacuum.sym", "Vacuum");
    list.AddItem("/ws/Symbols\\Pumps\\Screw.sym", "Screw");
    SymbolListWidget& view = s.ListView();
    int ups = 0;
    list.mouseUp = [&](int16_t, int16_t, float, float) { ++ups; };
    DropTarget target;
    std::vector<QString> dragged;
    // The test carries the drag to the target as the platform would.
    view.SetDragRunner([&](QDrag& drag) {
        dragged.push_back(SymbolListWidget::DraggedSymbol(drag.mimeData()));
        EXPECT_FALSE(drag.pixmap().isNull());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, drag.mimeData(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&target, &enter);
        // A target that refuses the enter gets no drop, and the drag ends without an action.
        if (!enter.isAccepted()) return Qt::IgnoreAction;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, drag.mimeData(), Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(&target, &drop);
        return drop.dropAction();
    });

    // The item pressed and another are selected first: the drag takes the
    // item pressed, alone.
    list.Items()[0]->SetSelected(true);
    list.Items()[2]->SetSelected(true);
    const QPoint at = view.ItemRect(0).center();
    // With Qt's usual drag distance of 10, far is 12. Half of that, 6, is still within the
    // distance, while the move by 12 both ways is clearly past it.
    const int far = QApplication::startDragDistance() + 2;
    SendMouse(view.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(view.viewport(), QEvent::MouseMove, at + QPoint(far / 2, 0), Qt::LeftButton);
    EXPECT_TRUE(dragged.empty()) << "no drag within the drag distance";
    // The drag runs to its end inside this call, so its results can be checked on the next line.
    SendMouse(view.viewport(), QEvent::MouseMove, at + QPoint(far, far), Qt::LeftButton);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0], "/ws/Symbols\\Pumps\\Gear.sym");
    EXPECT_EQ(target.drops, 1);
    EXPECT_EQ(target.key, "/ws/Symbols\\Pumps\\Gear.sym");
    // The URL names a real file, so the key's backslashes have become slashes; the key itself
    // travels unchanged.
    EXPECT_EQ(target.urls, QList<QUrl>({QUrl::fromLocalFile("/ws/Symbols/Pumps/Gear.sym")}));
    // The third item was selected too and has lost its selection to the pressed one.
    EXPECT_EQ(ModelSelection(list), "/ws/Symbols\\Pumps\\Gear.sym;");
    EXPECT_EQ(ViewSelection(view), ModelSelection(list));
    EXPECT_EQ(ups, 0) << "a drag is no release on the list";

    // A press and release with a small move between is a click.
    const QPoint screw = view.ItemRect(2).center();
    SendMouse(view.viewport(), QEvent::MouseButtonPress, screw, Qt::LeftButton);
    SendMouse(view.viewport(), QEvent::MouseMove, screw + QPoint(1, 1), Qt::LeftButton);
    // Released one pixel away from the press, which must still count as a click on the same item.
    SendMouse(view.viewport(), QEvent::MouseButtonRelease, screw + QPoint(1, 1), Qt::NoButton);
    EXPECT_EQ(dragged.size(), 1u);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(ModelSelection(list), "/ws/Symbols\\Pumps\\Screw.sym;");

    // The data of a drag, and data that is not one.
    std::unique_ptr<QMimeData> data(SymbolListWidget::NewDragData("/a b/Pump \xc3\xa9.sym"));
    // The bytes c3 a9 are one accented letter in UTF-8. The drag carries the path as UTF-8, and
    // DraggedSymbol decodes it back to the same text.
    EXPECT_EQ(data->data(kSymbolMimeType), QByteArray("/a b/Pump \xc3\xa9.sym"));
    EXPECT_EQ(SymbolListWidget::DraggedSymbol(data.get()),
              QString::fromUtf8("/a b/Pump \xc3\xa9.sym"));
    QMimeData text;
    text.setText("/a/Pump.sym");
    // Text that looks like a symbol path is still no symbol drag: the answer is an empty string,
    // as it is for null.
    EXPECT_EQ(SymbolListWidget::DraggedSymbol(&text), "");
    EXPECT_EQ(SymbolListWidget::DraggedSymbol(nullptr), "");
}

TEST(QtBackEnd, KeysOnTheListReleaseOnTheCurrentItemAndOpenThePopupThere) {
    Site s;
    auto& list = *s.list;
    list.AddItem("k1", "One");
    list.AddItem("k2", "Two");
    list.AddItem("k3", "Three");
    SymbolListWidget& view = s.ListView();
    struct Up {
        int16_t button;
        std::string selected;
    };
    std::vector<Up> ups;
    std::optional<QPoint> menuAt;
    list.mouseUp = [&](int16_t button, int16_t, float, float) {
        // Recorded before the popup opens, so the entry holds the selection as it was when the
        // event arrived.
        ups.push_back({button, ModelSelection(list)});
        if (button == 2) {
            // The panel's right-button path: its popup opens where the list says.
            WhenMenuOpens([&](QMenu& menu) {
                // The place is read while the menu is open. Escape then closes it, which lets
                // ShowPopup return.
                menuAt = menu.pos();
                QTest::keyClick(&menu, Qt::Key_Escape);
            });
            // Does not return until the menu closes, so the action on the menu has to be armed
            // before this call.
            s.menu->ShowPopup("Configuration", {{"Large Icons", true}, {"Small Icons", false}});
        }
    };
    view.setFocus();
    view.setCurrentIndex(view.IndexOfRow(1));
    // Makes the current item (k2) and the selection differ, so that a key acting on the whole
    // selection would be noticed.
    list.Items()[0]->SetSelected(true);

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        ups.clear();
        QTest::keyClick(&view, key);
        ASSERT_EQ(ups.size(), 1u) << key;
        EXPECT_EQ(ups[0].button, 1);
        EXPECT_EQ(ups[0].selected, "k2;") << "the current item, alone";
    }
    // The arrows move the current item as in any list.
    QTest::keyClick(&view, Qt::Key_Down);
    ups.clear();
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].selected, "k3;");

    // The middle of k3, the current item, in screen coordinates, because a popup's position is
    // given in those.
    const QPoint item = view.viewport()->mapToGlobal(view.ItemRect(2).center());
    struct Chord {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } chords[] = {{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& chord : chords) {
        ups.clear();
        menuAt.reset();
        QTest::keyClick(&view, chord.key, chord.modifiers);
        ASSERT_EQ(ups.size(), 1u) << chord.key;
        EXPECT_EQ(ups[0].button, 2);
        // Fails here if no menu was seen, before the empty optional is read.
        ASSERT_TRUE(menuAt.has_value());
        EXPECT_EQ(*menuAt, item);
    }
    // F10 alone and Enter with no current item do nothing.
    ups.clear();
    QTest::keyClick(&view, Qt::Key_F10);
    // An invalid index leaves the list without a current item, so Enter has nothing to act on.
    view.setCurrentIndex({});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(ups.empty());
}

TEST(QtBackEnd, PopupMenuShowsCheckMarksAndReportsTheChoice) {
    Site s;
    const std::vector<MenuEntry> entries = {{"Large Icons", false}, {"Small Icons", true}};

    QStringList seen;
    std::vector<bool> checks;
    // Armed first because ShowPopup blocks. If no menu opens within two seconds the action is
    // dropped, and seen and checks stay empty.
    WhenMenuOpens([&](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            seen << action->text();
            checks.push_back(action->isCheckable() && action->isChecked());
        }
        // Return chooses the active entry, so the first is made active beforehand.
        menu.setActiveAction(menu.actions().at(0));
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    // The result is the position in entries, not the text: Large Icons is 0.
    EXPECT_EQ(s.menu->ShowPopup("Configuration", entries), std::optional<size_t>(0));
    EXPECT_EQ(seen, QStringList({"Large Icons", "Small Icons"}));
    EXPECT_EQ(checks, std::vector<bool>({false, true}));

    WhenMenuOpens([](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_Escape); });
    // Closing without a choice gives an empty optional, which stays distinct from choosing entry
    // 0.
    EXPECT_EQ(s.menu->ShowPopup("Configuration", entries), std::nullopt);
}

}  // namespace
