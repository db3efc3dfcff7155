// Layout of the parts, the splitter bar, the pane's width and visibility.
#include "Conversions.h"
#include "Settings.h"
#include "SystemInfo.h"
#include "ctlSymbolLibrary.h"

namespace {
// Fixed figures of the layout, in twips.
constexpr float kMargin = 4;     // bar left and right margin, tree top, tree-bar gap
constexpr float kInnerLeft = 6;  // tree and picture box left
constexpr float kLowestBarFromBottom = 100;
constexpr float kBarToPicture = 8;
constexpr float kPictureBottomMargin = 12;
constexpr float kListInset = 60;  // the list is this much smaller than its box

float NotNegative(float value) { return value < 0 ? 0 : value; }

// Failure numbers that SaveSettings leaves unreported: automation errors of a
// container that is already going away.
constexpr int32_t kUnreportedSaveFailure = FailureNumber::AutomationError;
}  // namespace

Settings& ctlSymbolLibrary::SettingsObject() {
    if (!m_oSettings) m_oSettings = std::make_shared<Settings>();
    return *m_oSettings;
}

void ctlSymbolLibrary::LayoutControls() {
    // Any failure ends the layout where it happened, unreported: without a
    // host the first step already fails, and a widget refusing a negative
    // size stops it with the earlier steps applied.
    TrapSilently([this] {
        if (Ref(m_oApplicationObject).DisplayState() == 1) return;
        const float w = m_surface->Width();
        const float h = m_surface->Height();
        if (w == 0 || h == 0) return;

        m_imgSeparator->SetLeft(kMargin);
        m_imgSeparator->SetWidth(NotNegative(w - 2 * kMargin));

        m_TreeView1->SetTop(kMargin);
        m_TreeView1->SetLeft(kInnerLeft);

        if (m_imgSeparator->Top() <= m_TreeView1->Top())
            m_imgSeparator->SetTop(m_TreeView1->Top() + 1);
        // Applied last, so on a very low control it wins over the rule above.
        if (m_imgSeparator->Top() >= h - kLowestBarFromBottom)
            m_imgSeparator->SetTop(h - kLowestBarFromBottom);

        m_TreeView1->SetHeight(m_imgSeparator->Top() - kMargin);
        m_TreeView1->SetWidth(NotNegative(w - 2 * kInnerLeft));

        m_Picture1->SetTop(m_imgSeparator->Top() + m_imgSeparator->Height() + kBarToPicture);
        m_Picture1->SetLeft(kInnerLeft);
        m_Picture1->SetHeight(h - m_Picture1->Top() - kPictureBottomMargin);
        m_Picture1->SetWidth(NotNegative(w - 2 * kInnerLeft));

        m_KLListView1->SetTop(0);
        m_KLListView1->SetLeft(0);
        m_KLListView1->SetHeight(m_Picture1->Height() - kListInset);
        m_KLListView1->SetWidth(m_Picture1->Width() - kListInset);
    });
}

void ctlSymbolLibrary::ResizeLayout(int32_t x, int32_t y) {
    try {
        if (x <= 0 || y <= 0) return;
        m_surface->SetWidth(SystemInfo::TwipsPerPixelX() * static_cast<float>(x));
        m_surface->SetHeight(SystemInfo::TwipsPerPixelY() * static_cast<float>(y));
        LayoutControls();
        m_KLListView1->Arrange();
        SettingsObject().SetSymbolLibraryWidth(GetMyWidth());
    } catch (...) {
        // The label is the creation's, as the panel has always logged it.
        ReportError("UserControl_Initialize", CaughtFailure(), 0, 0);
    }
}

int32_t ctlSymbolLibrary::GetMyWidth() {
    int32_t w = 140;
    try {
        if (m_oApplicationObject) {
            auto pane = Ref(m_oApplicationObject->Panes()).Item(kPaneCaption);
            if (pane) w = Conversions::ToLong(pane->Width());
            double windowWidth = m_oApplicationObject->WindowWidth();
            if (w > windowWidth) w = Conversions::ToLong(windowWidth);
        }
        if (w < 0) w = 0;
        return w;
    } catch (...) {
        ReportError("GetMyWidth", CaughtFailure(), 0, 0);
        return 140;
    }
}

void ctlSymbolLibrary::GetSettings() {
    try {
        m_imgSeparator->SetTop(static_cast<float>(SettingsObject().SymbolLibrarySeparatorTop()));
        if (m_imgSeparator->Top() <= 0)
            m_imgSeparator->SetTop(Conversions::ToInteger(m_surface->ScaleHeight() / 2));
        LayoutControls();
        m_KLListView1->Arrange();
    } catch (...) {
        ReportError("GetSettings", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::SaveSettings() {
    try {
        auto selected = m_TreeView1->SelectedItem();
        SettingsObject().SetSymbolLibraryDefaultLibrary(selected ? selected->Text()
                                                                 : std::string());
        SettingsObject().SetSymbolLibrarySeparatorTop(Conversions::ToLong(m_imgSeparator->Top()));
    } catch (...) {
        FailureRecord failure = CaughtFailure();
        if (failure.number != kUnreportedSaveFailure) ReportError("SaveSettings", failure, 0, 0);
    }
}

void ctlSymbolLibrary::SaveVisibility() {
    if (!m_oApplicationObject) return;
    auto pane = Ref(m_oApplicationObject->Panes()).Item(kPaneCaption);
    SettingsObject().SetSymbolLibraryVisible(Ref(pane).Visible());
}

void ctlSymbolLibrary::RestoreVisibility() {
    if (!m_oApplicationObject) return;
    auto pane = Ref(m_oApplicationObject->Panes()).Item(kPaneCaption);
    Ref(pane).SetVisible(SettingsObject().SymbolLibraryVisible());
}

// Splitter drag: over the tree the bar's upper edge follows the pointer, over
// the list its lower edge does; the layout applies the limits.

void ctlSymbolLibrary::TreeView1_DragOver(Widget*, float, float y, int16_t) {
    try {
        m_imgSeparator->SetTop(y);
        LayoutControls();
    } catch (...) {
        ReportError("TreeView1_DragOver", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::TreeView1_DragDrop(Widget*, float, float y) {
    try {
        m_imgSeparator->SetTop(y);
        LayoutControls();
        m_KLListView1->Arrange();
    } catch (...) {
        // Logged under the list's drag-over label, as the panel always has.
        ReportError("KLListView1_DragOver", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::KLListView1_DragOver(Widget*, float, float y, int16_t) {
    try {
        m_imgSeparator->SetTop(m_Picture1->Top() + y - m_imgSeparator->Height());
        LayoutControls();
    } catch (...) {
        ReportError("KLListView1_DragOver", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::KLListView1_DragDrop(Widget*, float, float y) {
    try {
        m_imgSeparator->SetTop(m_Picture1->Top() + y - m_imgSeparator->Height());
        LayoutControls();
        m_KLListView1->Arrange();
    } catch (...) {
        ReportError("KLListView1_DragDrop", CaughtFailure(), 0, 0);
    }
}
