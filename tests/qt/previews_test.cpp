// Preview pictures of symbol files: reading the drawing out of a symbol,
// drawing it, the placeholder, the cache, and drawing only what is in view.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "SymbolListModel.h"
#include "SymbolPreviews.h"
#include "TempFolder.h"
#include "host/faces/desktop/GuiHost.h"

namespace {

// Sets a reader for one test and leaves none after it.
struct ScopedReader {
    // The reader is set through a static call, so it also serves previews that a test does not
    // make itself, such as those inside the list of a ShownList. Declare this object before
    // whatever paints: the reader is then in place for the first drawing and outlives the list,
    // since locals are destroyed in reverse order.
    explicit ScopedReader(SymbolPreviews::Reader reader) {
        SymbolPreviews::SetReader(std::move(reader));
    }
    // Clears the reader and does not put back an earlier one, so two of these must not overlap:
    // when the inner one ends, the outer one has lost its reader too.
    ~ScopedReader() { SymbolPreviews::SetReader({}); }
};

// The reader the desktop host sets: its own symbol file reader, failures as reasons.
struct HostReader : ScopedReader {
    HostReader() : ScopedReader(symlib::gui::ReadSymbolForPreview) {}
};

// The rectangle fills the whole view box, so the drawing has no transparent pixel of its own, and
// its 2:1 shape lets tests work out exact pixel counts.
const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 20\" width=\"40\" height=\"20\">"
    "<rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#0000ff\"/></svg>";

// Both arguments go into the text unescaped and unchecked. Tests use this to build broken XML
// through inner, and kind is a string so that it can hold something that is not a number.
std::string Symbol(const std::string& inner, const std::string& kind = "1") {
    // Name "Pump" throughout.
    return "<?xml version=\"1.0\"?>\n<Symbol Name=\"Pump\" BehaviourKind=\"" + kind + "\">\n  " +
           inner + "\n</Symbol>\n";
}

// How many pixels of the picture are not transparent.
int Painted(const QPixmap& picture) {
    // Any alpha above 0 counts as a full pixel, so a half covered edge pixel would add to the sum.
    // The exact counts expected below hold because the scaled drawing's edges fall on pixel
    // boundaries.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++painted;
    return painted;
}

// Calls SymbolSvg on text directly, with no reader and no file. Its rules are therefore tested
// apart from the host reader's, which differ: a document type declaration gives no drawing here,
// while the host's reader accepts one.
TEST(SymbolPreview, DrawingIsTheSvgChildOfTheSymbol) {
    struct Case {
        const char* why;
        std::string text;
        bool drawing;
    } cases[] = {
        {"a symbol with its drawing", Symbol(kSvg), true},
        {"other children before the drawing", Symbol("<Ports><Port/></Ports>" + kSvg), true},
        {"no drawing", Symbol("<Ports/>"), false},
        {"another root element", "<Shape>" + kSvg + "</Shape>", false},
        {"an svg deeper down is not the symbol's drawing", Symbol("<Ports>" + kSvg + "</Ports>"),
         false},
        {"broken XML", Symbol("<svg><rect></svg>"), false},
        {"a document type declaration", "<!DOCTYPE Symbol [<!ENTITY a \"b\">]>" + Symbol(kSvg),
         false},
        {"empty text", "", false},
    };
    for (const auto& c : cases) {
        // An empty result is how SymbolSvg says there is no drawing, whether the text is broken or
        // simply has none.
        const QByteArray svg = SymbolPreviews::SymbolSvg(QByteArray::fromStdString(c.text));
        EXPECT_EQ(!svg.isEmpty(), c.drawing) << c.why;
        if (c.drawing) {
            EXPECT_TRUE(svg.contains("<svg")) << c.why;
            // The namespace must survive the extraction, because the piece has to stand as an SVG
            // document of its own.
            EXPECT_TRUE(svg.contains("xmlns=\"http://www.w3.org/2000/svg\"")) << c.why;
            // No trace of the surrounding element may come along, neither its start tag nor its
            // end tag.
            EXPECT_FALSE(svg.contains("Symbol")) << c.why;
        }
    }
}

TEST(SymbolPreview, DrawsTheFileOrAPlaceholder) {
    // A QPixmap needs a running GUI application, so this comes before the first picture is made.
    TestApp();
    TempFolder disk("qx-qt");
    const std::string good = disk.MakeFile("Symbols/Pumps/Pump.sym", Symbol(kSvg));
    const std::string noDrawing = disk.MakeFile("Symbols/Pumps/Bare.sym", Symbol("<Ports/>"));
    const std::string badSvg =
        disk.MakeFile("Symbols/Pumps/Bad.sym", "<Symbol><svg><rect></svg></Symbol>");
    // The length is given because the text holds zero bytes. Built from the bare literal, the
    // string would stop at the first of them and have 6 bytes, not 8.
    const std::string binary =
        disk.MakeFile("Symbols/Pumps/Binary.sym", std::string("\x89PNG\r\n\0\0", 8));
    HostReader reader;
    SymbolPreviews previews;
    const QSize size(32, 32);

    // The key uses "\" between the root and the relative part.
    const QString key = QString::fromStdString(disk.path() + "/Symbols\\Pumps\\Pump.sym");
    // The key mixes both separators, yet it must lead to the file written above with forward
    // slashes only.
    const QPixmap picture = previews.Picture(key, size);
    EXPECT_EQ(picture.size(), size);
    EXPECT_FALSE(previews.IsPlaceholder(key, size));
    // The 2:1 drawing fills the width and half the height, centred.
    EXPECT_EQ(Painted(picture), 32 * 16);
    // Scaled by 0.8, the 40 x 20 drawing becomes 32 x 16 and sits in rows 8 to 23. Row 16 is
    // therefore inside the blue and row 2 in the clear band above it.
    EXPECT_EQ(QColor(picture.toImage().pixel(16, 16)), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(picture.toImage().pixel(16, 2)), 0);

    // A file without a drawing, two that do not parse and one that does not exist must all end in
    // the same picture. The images are compared because QPixmap offers no comparison of its
    // pixels.
    for (const std::string& path :
         {noDrawing, badSvg, binary, disk.path() + "/Symbols/missing.sym"}) {
        const QString file = QString::fromStdString(path);
        const QPixmap placeholder = previews.Picture(file, size);
        EXPECT_TRUE(previews.IsPlaceholder(file, size)) << path;
        EXPECT_EQ(placeholder.toImage(), SymbolPreviews::Placeholder(size).toImage()) << path;
    }
}

// No reader is set here, so the pictures are plain placeholders. The counts thus show that
// placeholders are cached, and counted as drawn, like other pictures.
TEST(SymbolPreview, CacheDrawsOnceAndStaysBounded) {
    TestApp();
    TempFolder disk("qx-qt");
    std::vector<QString> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(
            QString::fromStdString(disk.MakeFile("S/" + std::to_string(i) + ".sym", Symbol(kSvg))));

    SymbolPreviews roomy;
    roomy.Picture(files[0], QSize(32, 32));
    roomy.Picture(files[0], QSize(32, 32));
    EXPECT_EQ(roomy.RenderCount(), 1);
    roomy.Picture(files[0], QSize(16, 16));  // another size is another picture
    EXPECT_EQ(roomy.RenderCount(), 2);

    // Room for two 32 x 32 pictures (4 KiB each): the oldest go.
    SymbolPreviews small(8);
    // Six pictures pass through room for two, so only files 4 and 5 are left at the end.
    for (const auto& file : files) small.Picture(file, QSize(32, 32));
    EXPECT_EQ(small.RenderCount(), 6);
    // The newest picture is still held, so the count stays at 6.
    small.Picture(files[5], QSize(32, 32));
    EXPECT_EQ(small.RenderCount(), 6);
    // File 0 was dropped long ago and has to be drawn again, which makes 7.
    small.Picture(files[0], QSize(32, 32));
    EXPECT_EQ(small.RenderCount(), 7);
}

TEST(SymbolPreview, OnlyItemsInViewAreDrawn) {
    TestApp();
    TempFolder disk("qx-qt");
    QtWidgetSite site;
    auto surface = site.CreateSurface("ctlSymbolLibrary");
    auto box = site.CreatePictureBox("Picture1");
    auto list = site.CreateListView("KLListView1");
    surface->SetWidth(3000);
    surface->SetHeight(3000);
    box->SetWidth(3000);
    box->SetHeight(3000);
    // Sizes are given in units of which 15 make a pixel: 2940 comes to the 196 pixels named at the
    // end of this test.
    list->SetWidth(2940);
    list->SetHeight(2940);
    // Far more items than the view can show. Drawing them all would bring the count to 300, well
    // over the limit of 100 checked below.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "Pump" + std::to_string(i) + ".sym";
        list->AddItem(disk.MakeFile("Symbols/" + name, Symbol(kSvg)), name);
    }
    site.SurfaceView()->show();
    // Grabbing paints the widget with its children, and it is this painting that asks for the
    // previews.
    const QImage shot = site.SurfaceView()->grab().toImage();
    ASSERT_FALSE(shot.isNull());

    // The cast is unchecked and relies on the Qt site handing out a QtListView for CreateListView.
    auto& view = *std::static_pointer_cast<QtListView>(list)->View();
    const int drawn = view.Previews().RenderCount();
    // Without this lower bound the test would also pass if nothing had been painted at all.
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 100);  // a 196-pixel square shows a few dozen items at most
}

// A list of the given files on a shown Qt site, large icons.
struct ShownList {
    // The members at the end of the struct are built before this body runs, in the order they are
    // declared: the site first, then the controls made from it. TestApp() in the body is too late
    // for them, so a test calls TestApp() itself before it makes a ShownList.
    explicit ShownList(const std::vector<std::string>& files) {
        TestApp();
        surface->SetWidth(6000);
        surface->SetHeight(6000);
        box->SetWidth(6000);
        box->SetHeight(6000);
        list->SetWidth(5940);
        list->SetHeight(5940);
        // The full path becomes the item's key and the file name without its extension the label:
        // "S/Pump.sym" is shown as "Pump". Items keep the order of files, so tests use an index
        // into files as the row.
        for (const auto& file : files)
            list->AddItem(file, std::filesystem::path(file).stem().string());
        site.SurfaceView()->show();
        // Lets the events of showing and laying out run before a test asks for cell positions.
        QApplication::processEvents();
    }
    SymbolListWidget& View() const { return *std::static_pointer_cast<QtListView>(list)->View(); }
    // The list as painted into a pixmap of that device pixel ratio.
    QImage Shot(qreal ratio = 1.0) const {
        // Painting here also makes the view fetch the previews it lacks, so a call to Shot changes
        // RenderCount and ReadCount.
        SymbolListWidget& view = View();
        // At ratio 2 the pixmap has twice the pixels along each side. Setting the ratio afterwards
        // keeps painting in logical pixels, so the viewport still covers it exactly.
        QPixmap pixmap(view.viewport()->size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap starts with undefined contents. White gives the colour counts a known
        // ground.
        pixmap.fill(Qt::white);
        view.viewport()->render(&pixmap);
        return pixmap.toImage();
    }
    // How many pixels of colour lie in the corner of a row's icon (logical
    // pixels, a quarter of the icon) in shot.
    int InCorner(const QImage& shot, int row, bool bottomRight, QColor colour, qreal ratio = 1.0) {
        SymbolListWidget& view = View();
        const QRect cell = view.ItemRect(row);
        const int icon = view.iconSize().width();
        // Repeats the layout used for painting: the icon is centred across the cell and starts 3
        // pixels below its top. If that layout changes, this must follow, or the counts are taken
        // in the wrong place.
        const QRect iconRect(cell.left() + (cell.width() - icon) / 2, cell.top() + 3, icon, icon);
        // Both corners include the centre pixel. For a 32-pixel icon at 0 the centre is 15, so the
        // upper left runs from 0 to 15 and the lower right from 15 to 31; the ends belong to the
        // rectangle, hence the <= in the loops.
        const QRect corner = bottomRight ? QRect(iconRect.center(), iconRect.bottomRight())
                                         : QRect(iconRect.topLeft(), iconRect.center());
        int count = 0;
        for (int y = int(corner.top() * ratio); y <= int(corner.bottom() * ratio); ++y)
            for (int x = int(corner.left() * ratio); x <= int(corner.right() * ratio); ++x) {
                const QColor pixel(shot.pixel(x, y));
                // The tolerance takes in smoothed edges, but it cannot tell badge yellow from star
                // gold, whose green differs by only 15. What separates them is the corner: the
                // badge is looked for at the lower right, the star at the upper left.
                if (std::abs(pixel.red() - colour.red()) < 30 &&
                    std::abs(pixel.green() - colour.green()) < 30 &&
                    std::abs(pixel.blue() - colour.blue()) < 30)
                    ++count;
            }
        return count;
    }

    QtWidgetSite site;
    std::shared_ptr<ControlSurface> surface = site.CreateSurface("ctlSymbolLibrary");
    std::shared_ptr<PictureBox> box = site.CreatePictureBox("Picture1");
    std::shared_ptr<ListView> list = site.CreateListView("KLListView1");
};

const QColor kBadgeYellow(255, 200, 0);
const QColor kStarGold(255, 215, 0);

TEST(SymbolPreview, BrokenFilesShowABadgeAndTheirReason) {
    TestApp();
    TempFolder disk("qx-qt");
    // The reason column drives all the checks: an empty one means the item is whole, any other
    // text that it is broken. The filler in Huge.sym is 4 * 1024 * 1024 = 4194304 bytes alone, so
    // the tags around it take the file over the limit.
    struct Case {
        const char* file;
        std::string text;
        const char* reason;  // the reason's words with the host's reader, "" when it places
    } cases[] = {
        {"Good.sym", Symbol(kSvg), ""},
        {"Broken.sym", "<Symbol Name=\"a\" BehaviourKind=\"1\"><svg></Symbol>", "does not parse"},
        {"NoSvg.sym", Symbol("<Ports/>"), "holds no <svg> drawing"},
        {"Empty.sym", "", "does not parse"},
        {"Huge.sym", Symbol("<!-- " + std::string(4 * 1024 * 1024, 'x') + " -->" + kSvg),
         "larger than 4194304 bytes"},
        // The host's reader places a symbol with a document type (it expands
        // nothing), so it previews.
        {"Dtd.sym", "<!DOCTYPE Symbol>" + Symbol(kSvg), ""},
        {"Kind.sym", Symbol(kSvg, "abc"), "BehaviourKind \"abc\" is not a whole number"},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(disk.MakeFile(std::string("Symbols/") + c.file, c.text));

    HostReader reader;
    ShownList shown(files);
    SymbolListWidget& view = shown.View();
    const QImage shot = shown.Shot();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const std::string expected = c.reason;
        const bool broken = !expected.empty();
        const QString key = view.ItemKey(static_cast<int>(i));
        EXPECT_EQ(view.Previews().IsBroken(key), broken);
        EXPECT_EQ(view.Previews().IsPlaceholder(key, view.iconSize()), broken);
        // More than 4 pixels are asked for, so a few stray pixels of a similar colour do not pass
        // for a badge.
        EXPECT_EQ(shown.InCorner(shot, static_cast<int>(i), true, kBadgeYellow) > 4, broken);
        const QString tip = view.Previews().ToolTip(key);
        const QStringList lines = tip.split('\n');
        if (broken) {
            // value(0) gives an empty string when there is no such line, so a missing tooltip
            // fails the check and does not stop the program.
            EXPECT_TRUE(lines.value(0).startsWith("Cannot be placed: ")) << tip.toStdString();
            EXPECT_TRUE(lines.value(0).contains(QString::fromStdString(expected)))
                << tip.toStdString();
            EXPECT_FALSE(tip.contains("-2147")) << "no failure number: " << tip.toStdString();
        } else {
            EXPECT_EQ(lines.value(0), "Name: Pump");
        }
        // The file and folder lines are expected for broken items too, after the reason.
        EXPECT_TRUE(lines.contains("File: " + QString::fromStdString(c.file))) << tip.toStdString();
        EXPECT_TRUE(lines.contains("Folder: " + QString::fromStdString(disk.Path("Symbols"))))
            << tip.toStdString();
        // The view's tooltip shows the same lines, element names as written.
        const QString shownTip =
            view.IndexOfRow(static_cast<int>(i)).data(Qt::ToolTipRole).toString();
        // Reasons can hold text such as <svg>, which a rich text tooltip would swallow as a tag.
        // The view therefore escapes it, and the expected line has to be escaped the same way:
        // &lt;svg&gt;.
        EXPECT_TRUE(shownTip.contains(QString(lines.value(0)).toHtmlEscaped()))
            << shownTip.toStdString();
    }
}

TEST(SymbolPreview, TooltipOfAGoodSymbolDescribesIt) {
    TestApp();
    TempFolder disk("qx-qt");
    const std::string pipe =
        disk.MakeFile("Symbols/Lines/Pipe.sym",
                      "<Symbol Name=\"Process Line\" BehaviourKind=\"3\">" + kSvg +
                          "<Description>A line between two ends</Description>"
                          "<ConnectionPoint Name=\"a\" X=\"0\" Y=\"0\"/><ConnectionPoint "
                          "Name=\"b\" X=\"40\" Y=\"0\"/></Symbol>");
    const std::string pump = disk.MakeFile("Symbols/Lines/Pump.sym", Symbol(kSvg));
    const QString folder = QString::fromStdString(disk.Path("Symbols/Lines"));
    HostReader reader;
    SymbolPreviews previews;
    // No picture was asked for before, so the tooltip has to read the file itself. Kind 3 adds the
    // line "connector"; the pump of kind 1 gets no such line, and none for its missing
    // description, but its count of 0 points is still shown.
    EXPECT_EQ(previews.ToolTip(QString::fromStdString(pipe)),
              "Name: Process Line\nDescription: A line between two ends\nFile: Pipe.sym\nFolder: " +
                  folder + "\nconnector\nConnection points: 2");
    EXPECT_EQ(previews.ToolTip(QString::fromStdString(pump)),
              "Name: Pump\nFile: Pump.sym\nFolder: " + folder + "\nConnection points: 0");
}

TEST(SymbolPreview, WithoutAReaderEveryPreviewIsThePlainPlaceholder) {
    TestApp();
    TempFolder disk("qx-qt");
    const std::vector<std::string> files = {disk.MakeFile("S/Good.sym", Symbol(kSvg)),
                                            disk.MakeFile("S/Broken.sym", "<Symbol")};
    ShownList shown(files);
    SymbolListWidget& view = shown.View();
    const QImage shot = shown.Shot();
    for (int row = 0; row < 2; ++row) {
        const QString key = view.ItemKey(row);
        SCOPED_TRACE(key.toStdString());
        // A placeholder alone does not mean broken. With no reader nothing has judged the file, so
        // even the malformed one gets no badge and no reason, and its tooltip holds only what the
        // path tells.
        EXPECT_TRUE(view.Previews().IsPlaceholder(key, view.iconSize()));
        EXPECT_FALSE(view.Previews().IsBroken(key));
        EXPECT_EQ(shown.InCorner(shot, row, true, kBadgeYellow), 0);
        EXPECT_EQ(view.Previews().ToolTip(key),
                  "File: " + SymbolPreviews::FileName(key) +
                      "\nFolder: " + QString::fromStdString(disk.Path("S")));
    }
}

TEST(SymbolPreview, AFileChangedOnDiskIsReadAgainWhenTheListIsFilledAgain) {
    TestApp();
    TempFolder disk("qx-qt");
    // Differs from kSvg only in the colour, and "#ff0000" is as long as "#0000ff". Swapping one
    // for the other keeps the file's size, which the SameSize case needs.
    const std::string red =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 20\" width=\"40\" "
        "height=\"20\"><rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>";
    struct Case {
        const char* file;
        std::string before, after;  // after "": the file is left alone
        bool sameSize;              // the edit keeps the size: only the times tell
        const char* firstLine;      // of the tooltip after the list is filled again
        QColor colour;              // in the icon's upper left quarter then
    } cases[] = {
        {"Recoloured.sym", Symbol(kSvg),
         "<Symbol Name=\"Pump, red\" BehaviourKind=\"1\">" + red + "</Symbol>", false,
         "Name: Pump, red", Qt::red},
        {"SameSize.sym", Symbol(kSvg), Symbol(red), true, "Name: Pump", Qt::red},
        {"NowBroken.sym", Symbol(kSvg), Symbol("<Ports/>"), false,
         "Cannot be placed: ", QColor(240, 240, 240)},
        {"NowGood.sym", Symbol("<Ports/>"), Symbol(kSvg), false, "Name: Pump", Qt::blue},
        {"Untouched.sym", Symbol(kSvg), "", false, "Name: Pump", Qt::blue},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(disk.MakeFile(std::string("S/") + c.file, c.before));
    HostReader reader;
    ShownList shown(files);
    SymbolListWidget& view = shown.View();
    // This painting and the tooltips below fill the cache with the old contents. Without them
    // there would be nothing out of date to replace later.
    shown.Shot();
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row)
        view.Previews().ToolTip(view.ItemKey(row));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (c.after.empty()) continue;
        // Taken before the file is rewritten, so that adding 2 seconds gives a time that surely
        // differs from the one the cache saw.
        const auto written = std::filesystem::last_write_time(files[i]);
        disk.MakeFile(std::string("S/") + c.file, c.after);
        // An edit within the clock's tick would keep the times as they were.
        if (c.sameSize)
            std::filesystem::last_write_time(files[i], written + std::chrono::seconds(2));
    }
    // ReadCount is a running total, so the reads of the first round are taken off at the end. Of
    // the five files four changed, and the difference must be 4: one read serves both picture and
    // tooltip, and the untouched file costs none.
    const int reads = view.Previews().ReadCount();
    shown.list->ClearItems();
    for (const auto& file : files)
        shown.list->AddItem(file, std::filesystem::path(file).stem().string());
    const QImage shot = shown.Shot();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const int row = static_cast<int>(i);
        const QString key = view.ItemKey(row);
        EXPECT_TRUE(view.Previews().ToolTip(key).startsWith(c.firstLine))
            << view.Previews().ToolTip(key).toStdString();
        EXPECT_GT(shown.InCorner(shot, row, false, c.colour), 4);
    }
    // Only the files that changed were read again.
    EXPECT_EQ(view.Previews().ReadCount() - reads, static_cast<int>(std::size(cases)) - 1);
}

TEST(SymbolPreview, AReaderThatThrowsMakesABrokenItemNotACrash) {
    TestApp();
    // The return type is written out because the body only throws: left to deduction it would be
    // void, which does not fit a reader. The path is ignored, so no file is needed.
    ScopedReader reader(
        [](const QString&) -> SymbolPreviews::Source { throw std::runtime_error("disk on fire"); });
    SymbolPreviews previews;
    EXPECT_TRUE(previews.IsBroken("/x/a.sym"));
    // The exception's own text becomes the reason on the first line.
    EXPECT_EQ(previews.ToolTip("/x/a.sym").section('\n', 0, 0), "Cannot be placed: disk on fire");
    // Either outcome is accepted, a placeholder or some picture that is not null. What counts is
    // that the exception does not escape from these calls.
    EXPECT_TRUE(previews.IsPlaceholder("/x/a.sym", QSize(16, 16)) ||
                !previews.Picture("/x/a.sym", QSize(16, 16)).isNull());
}

TEST(SymbolPreview, StarredItemsShowAStar) {
    TestApp();
    TempFolder disk("qx-qt");
    const std::vector<std::string> files = {disk.MakeFile("S/A.sym", Symbol(kSvg)),
                                            disk.MakeFile("S/B.sym", Symbol(kSvg))};
    ShownList shown(files);
    SymbolListWidget& view = shown.View();
    // The count before any star is set shows that the icon itself has no gold in that corner.
    EXPECT_EQ(shown.InCorner(shown.Shot(), 0, false, kStarGold), 0);
    // The function keeps a reference to files, so files is declared before shown and outlives the
    // view. It is given the key, which is the path passed to AddItem.
    view.SetStarred([&](const std::string& key) { return key == files[1]; });
    const QImage shot = shown.Shot();
    EXPECT_EQ(shown.InCorner(shot, 0, false, kStarGold), 0);
    EXPECT_GT(shown.InCorner(shot, 1, false, kStarGold), 4);
}

TEST(SymbolPreview, DrawnAtTheDevicePixelRatioWithStrokesOfAtLeastOnePixel) {
    TestApp();
    TempFolder disk("qx-qt");
    const QString wide = QString::fromStdString(disk.MakeFile("S/Wide.sym", Symbol(kSvg)));
    // A hairline across a large drawing: 1 unit of 1000 is 0.064 device pixels at 32 px and
    // ratio 2.
    const QString thin = QString::fromStdString(disk.MakeFile(
        "S/Thin.sym", Symbol("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\">"
                             "<line x1=\"0\" y1=\"500\" x2=\"1000\" y2=\"500\" stroke=\"black\"/>"
                             "<line x1=\"500\" y1=\"0\" x2=\"500\" y2=\"1000\" "
                             "style=\"stroke:black;stroke-width:2\"/></svg>")));
    HostReader reader;
    SymbolPreviews previews;
    const QPixmap sharp = previews.Picture(wide, QSize(32, 32), 2.0);
    // The size asked for is logical: 32 at ratio 2 gives 64 device pixels along each side, while
    // the layout still sees 32.
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.size(), QSize(64, 64));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(32, 32));
    // The 2:1 drawing keeps its proportions: 64 x 32 device pixels, centred.
    EXPECT_EQ(Painted(sharp), 64 * 32);
    // Another ratio is another picture: drawn anew, not scaled.
    previews.Picture(wide, QSize(32, 32), 1.0);
    EXPECT_EQ(previews.RenderCount(), 2);

    const QImage lines = previews.Picture(thin, QSize(32, 32), 2.0).toImage();
    // Crossing each line, the ink adds up to at least one whole pixel
    // (a line on a pixel edge shares it between two).
    int inkAcross = 0, inkDown = 0;
    // Column 10 crosses the horizontal line at 32 and keeps clear of the vertical one, and row 10
    // does the reverse. A full pixel is 255; the limit of 240 leaves room for rounding when two
    // pixels share the line.
    for (int y = 0; y < 64; ++y) inkAcross += qAlpha(lines.pixel(10, y));
    for (int x = 0; x < 64; ++x) inkDown += qAlpha(lines.pixel(x, 10));
    EXPECT_GE(inkAcross, 240);
    EXPECT_GE(inkDown, 240);

    // The list paints at the ratio of the device it paints on.
    ShownList shown({wide.toStdString()});
    SymbolListWidget& view = shown.View();
    shown.Shot(2.0);
    EXPECT_FALSE(view.Previews().IsPlaceholder(wide, view.iconSize(), 2.0));
    // Counted after the first painting at this ratio, so the second one must be served wholly from
    // the cache.
    const int before = view.Previews().RenderCount();
    shown.Shot(2.0);
    EXPECT_EQ(view.Previews().RenderCount(), before);
}

TEST(SymbolPreview, StrokesNarrowerThanAPixelAreWidened) {
    // Widths below least are raised, wider ones and percentages stay as written. Where no width is
    // given, the root gets one for its children to inherit, but only if least is above SVG's
    // default of 1: 4 adds it, 0.5 changes nothing.
    struct Case {
        const char* svg;
        qreal least;
        const char* expected;  // a piece of the result
    } cases[] = {
        {"<svg><line stroke-width=\"0.5\"/></svg>", 2, "stroke-width=\"2\""},
        {"<svg><line stroke-width=\"3px\"/></svg>", 2, "stroke-width=\"3px\""},
        {"<svg><line style=\"stroke:red; stroke-width: 0.1\"/></svg>", 2, "stroke-width:2"},
        {"<svg><line stroke-width=\"10%\"/></svg>", 2, "stroke-width=\"10%\""},
        {"<svg><line/></svg>", 4, "<svg stroke-width=\"4\">"},
        {"<svg><line/></svg>", 0.5, "<svg><line/></svg>"},
    };
    for (const auto& c : cases) {
        const QByteArray out = SymbolPreviews::WithMinimumStroke(c.svg, c.least);
        EXPECT_TRUE(out.contains(c.expected)) << c.svg << " gave " << out.toStdString();
    }
    // Text that does not parse gives an empty result, not a half rewritten one.
    EXPECT_TRUE(SymbolPreviews::WithMinimumStroke("<svg><line", 2).isEmpty());
}

TEST(SymbolPreview, LabelsWrapOverThreeLinesAndGridCellsFitTheLongest) {
    TestApp();
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    // Measured with the font in use, so the test does not depend on the machine's fonts. The
    // longest word just fits, and "Reciprocating compressor" does not, which forces the break
    // between the words.
    const int width = metrics.horizontalAdvance("Reciprocating") + 4;
    EXPECT_EQ(WrapLabel("Pump", font, width, 3), QStringList({"Pump"}));
    EXPECT_EQ(WrapLabel("Reciprocating compressor", font, width, 3),
              QStringList({"Reciprocating", "compressor"}));
    const QStringList cut =
        WrapLabel("Reciprocating compressor with cooling jacket and drain", font, width, 3);
    // Stops the test here if the count is wrong, since the lines below index the third entry.
    ASSERT_EQ(cut.size(), 3);
    EXPECT_TRUE(cut[2].endsWith(QChar(0x2026))) << cut[2].toStdString();
    // The shortened line must fit with its ellipsis included.
    EXPECT_LE(metrics.horizontalAdvance(cut[2]), width);

    // Grid cells grow with the longest label, up to three lines.
    TempFolder disk("qx-qt");
    ShownList shown({disk.Path("S/Pump.sym")});
    SymbolListWidget& view = shown.View();
    const QSize single = view.CellSize();
    EXPECT_EQ(view.LabelLines(), 1);
    shown.list->AddItem(disk.Path("S/Long.sym"),
                        "Reciprocating compressor with cooling jacket and drain valve");
    view.count();
    EXPECT_EQ(view.LabelLines(), 3);
    EXPECT_GT(view.CellSize().height(), single.height());
    // The width may stay the same, because a longer label can grow by wrapping alone; only the
    // height has to increase.
    EXPECT_GE(view.CellSize().width(), single.width());
    EXPECT_EQ(view.gridSize(), view.CellSize());
    shown.list->ClearItems();
    // The line count follows the items present now, so an emptied list falls back to one line.
    EXPECT_EQ(view.LabelLines(), 1);
}

}  // namespace
