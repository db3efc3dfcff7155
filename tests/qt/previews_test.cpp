// Preview pictures of symbol files: reading the drawing out of a symbol,
// drawing it, the placeholder, the cache, and drawing only what is in view.
#include <gtest/gtest.h>

#include <QImage>

#include "QtTestApp.h"
#include "QtWidgetSite.h"
#include "SymbolPreviews.h"
#include "TempFolder.h"

namespace {

const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 20\" width=\"40\" height=\"20\">"
    "<rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#0000ff\"/></svg>";

std::string Symbol(const std::string& inner, const std::string& kind = "1") {
    return "<?xml version=\"1.0\"?>\n<Symbol Name=\"Pump\" BehaviourKind=\"" + kind + "\">\n  " + inner +
           "\n</Symbol>\n";
}

// How many pixels of the picture are not transparent.
int Painted(const QPixmap& picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++painted;
    return painted;
}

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
        {"an svg deeper down is not the symbol's drawing", Symbol("<Ports>" + kSvg + "</Ports>"), false},
        {"broken XML", Symbol("<svg><rect></svg>"), false},
        {"a document type declaration", "<!DOCTYPE Symbol [<!ENTITY a \"b\">]>" + Symbol(kSvg), false},
        {"empty text", "", false},
    };
    for (const auto& c : cases) {
        const QByteArray svg = SymbolPreviews::SymbolSvg(QByteArray::fromStdString(c.text));
        EXPECT_EQ(!svg.isEmpty(), c.drawing) << c.why;
        if (c.drawing) {
            EXPECT_TRUE(svg.contains("<svg")) << c.why;
            EXPECT_TRUE(svg.contains("xmlns=\"http://www.w3.org/2000/svg\"")) << c.why;
            EXPECT_FALSE(svg.contains("Symbol")) << c.why;
        }
    }
}

TEST(SymbolPreview, DrawsTheFileOrAPlaceholder) {
    TestApp();
    TempFolder disk("qx-qt");
    const std::string good = disk.MakeFile("Symbols/Pumps/Pump.sym", Symbol(kSvg));
    const std::string noDrawing = disk.MakeFile("Symbols/Pumps/Bare.sym", Symbol("<Ports/>"));
    const std::string badSvg = disk.MakeFile("Symbols/Pumps/Bad.sym", "<Symbol><svg><rect></svg></Symbol>");
    const std::string binary = disk.MakeFile("Symbols/Pumps/Binary.sym", std::string("\x89PNG\r\n\0\0", 8));
    SymbolPreviews previews;
    const QSize size(32, 32);

    // The key uses "\" between the root and the relative part.
    const QString key = QString::fromStdString(disk.path() + "/Symbols\\Pumps\\Pump.sym");
    const QPixmap picture = previews.Picture(key, size);
    EXPECT_EQ(picture.size(), size);
    EXPECT_FALSE(previews.IsPlaceholder(key, size));
    // The 2:1 drawing fills the width and half the height, centred.
    EXPECT_EQ(Painted(picture), 32 * 16);
    EXPECT_EQ(QColor(picture.toImage().pixel(16, 16)), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(picture.toImage().pixel(16, 2)), 0);

    for (const std::string& path : {noDrawing, badSvg, binary, disk.path() + "/Symbols/missing.sym"}) {
        const QString file = QString::fromStdString(path);
        const QPixmap placeholder = previews.Picture(file, size);
        EXPECT_TRUE(previews.IsPlaceholder(file, size)) << path;
        EXPECT_EQ(placeholder.toImage(), SymbolPreviews::Placeholder(size).toImage()) << path;
    }
}

TEST(SymbolPreview, CacheDrawsOnceAndStaysBounded) {
    TestApp();
    TempFolder disk("qx-qt");
    std::vector<QString> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(QString::fromStdString(disk.MakeFile("S/" + std::to_string(i) + ".sym", Symbol(kSvg))));

    SymbolPreviews roomy;
    roomy.Picture(files[0], QSize(32, 32));
    roomy.Picture(files[0], QSize(32, 32));
    EXPECT_EQ(roomy.RenderCount(), 1);
    roomy.Picture(files[0], QSize(16, 16));  // another size is another picture
    EXPECT_EQ(roomy.RenderCount(), 2);

    // Room for two 32 x 32 pictures (4 KiB each): the oldest go.
    SymbolPreviews small(8);
    for (const auto& file : files) small.Picture(file, QSize(32, 32));
    EXPECT_EQ(small.RenderCount(), 6);
    small.Picture(files[5], QSize(32, 32));
    EXPECT_EQ(small.RenderCount(), 6);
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
    list->SetWidth(2940);
    list->SetHeight(2940);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "Pump" + std::to_string(i) + ".sym";
        list->AddItem(disk.MakeFile("Symbols/" + name, Symbol(kSvg)), name);
    }
    site.SurfaceView()->show();
    const QImage shot = site.SurfaceView()->grab().toImage();
    ASSERT_FALSE(shot.isNull());

    auto& view = *std::static_pointer_cast<QtListView>(list)->View();
    const int drawn = view.Previews().RenderCount();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 100);  // a 196-pixel square shows a few dozen items at most
}

}  // namespace
