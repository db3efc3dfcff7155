// The desktop face under a dark palette: the list's previews (dark strokes
// made for paper) sit on a light tile, and a picture of the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPalette>

#include "MainWindowFixture.h"
#include "QtWidgets.h"
#include "SymbolListModel.h"
#include "ctlSymbolLibrary.h"

namespace {

// Checks what the list paints behind its previews when the window's palette goes from light to
// dark. DarkPalette supplies the colours, the fixture opens the sample workspace and lists the
// Pumps folder so that there is a first item, and BesideThePreview reads one pixel next to that
// item's icon. The test compares this pixel with the base colour or with a lightness limit. Light
// comes before dark, because the checks after the loop need the window still dark.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

class DesktopDark : public MainWindowFixture {
  protected:
    void SetUp() override {
        ShowAndOpen(TEST_WORKSPACE);
        for (const auto& node : window->Control().TreeView1().Nodes())
            if (node->Key().size() > 6 && node->Key().substr(node->Key().size() - 6) == ":Pumps")
                window->Control().TreeView1().ClickNode(node->Key());
        QApplication::processEvents();
    }
    // The colour just inside the top-left corner of the first item's preview.
    QColor BesideThePreview() {
        auto& list = window->ListWidget();
        const QRect cell = list.visualRect(list.model()->index(0, 0));
        const QImage image = list.viewport()->grab().toImage();
        const QSize icon = list.iconSize();
        // Takes the icon as centred in its cell. With a cell 80 wide and an icon of 32 the margin
        // is 24, so the point lies at left + 23, one pixel left of the icon's edge.
        const QPoint corner(cell.left() + (cell.width() - icon.width()) / 2 - 1, cell.top() + 3);
        // The grab is in device pixels, the geometry in logical ones: at ratio 2 the point (23, 3)
        // is read at (46, 6).
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor((QPointF(corner) * ratio).toPoint());
    }
};

TEST_F(DesktopDark, PreviewsSitOnALightTileOnlyUnderADarkPalette) {
    const struct {
        const char* palette;
        QPalette colours;
        bool tile;
    } cases[] = {
        {"light", QPalette(QColor(0xef, 0xef, 0xef)), false},
        {"dark", DarkPalette(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.palette);
        window->setPalette(c.colours);
        QApplication::processEvents();
        // The palette is set on the window and reaches the list by inheritance; this confirms it
        // before the pixel is judged.
        EXPECT_EQ(IsDarkPalette(window->ListWidget().palette()), c.tile);
        const QColor beside = BesideThePreview();
        if (c.tile)
            EXPECT_GT(beside.lightness(), 200) << beside.name().toStdString();
        else
            EXPECT_EQ(beside, window->ListWidget().palette().color(QPalette::Base))
                << "no tile: the base itself";
    }
    // The tile is the light one, not the dark base.
    EXPECT_GT(BesideThePreview().lightness() - DarkPalette().color(QPalette::Base).lightness(),
              150);
#ifdef QX_ARTIFACTS
    QDir().mkpath(QX_ARTIFACTS);
    window->grab().save(QString(QX_ARTIFACTS) + "/desktop-dark.png");
#endif
}

}  // namespace
