/*
 * Creates the panel's controls as shared objects over Qt widgets and shows its popup menus. The
 * order of calls matters: CreateSurface stores the widget that later controls and menus take as
 * parent, and CreatePictureBox stores the one that a later list goes into. The place for a
 * keyboard popup passes through one file-wide variable, set by ShowNextAt and used up by the next
 * ShowPopup.
 */
#include "QtWidgetSite.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "SystemInfo.h"

namespace {
std::optional<QPoint> g_nextPopupAt;
}  // namespace

void QtMenuPresenter::ShowNextAt(std::optional<QPoint> global) { g_nextPopupAt = global; }

std::optional<size_t> QtMenuPresenter::ShowPopup(const std::string& title,
                                                 const std::vector<MenuEntry>& entries) {
    QMenu menu(m_parent);
    menu.setTitle(QString::fromStdString(title));
    std::vector<QAction*> actions;
    actions.reserve(entries.size());
    for (const auto& entry : entries) {
        QAction* action = menu.addAction(QString::fromStdString(entry.caption));
        action->setCheckable(true);
        action->setChecked(entry.checked);
        actions.push_back(action);
    }
    const QPoint at = g_nextPopupAt.value_or(QCursor::pos());
    // Cleared before the menu runs its own event loop, so the place holds for one popup only.
    g_nextPopupAt.reset();
    QAction* chosen = menu.exec(at);
    // A menu closed without a choice gives null, which matches no action. Comparing pointers keeps
    // entries of equal caption apart.
    for (size_t i = 0; i < actions.size(); ++i)
        if (actions[i] == chosen) return i;
    return std::nullopt;
}

QtWidgetSite::QtWidgetSite() { TakeScreenResolution(); }

void QtWidgetSite::TakeScreenResolution() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const qreal dpiX = screen->logicalDotsPerInchX();
    const qreal dpiY = screen->logicalDotsPerInchY();
    if (dpiX <= 0 || dpiY <= 0) return;
    // At 96 dots per inch this is 1440 / 96 = 15 twips per pixel.
    SystemInfo::SetTwipsPerPixel(static_cast<float>(1440.0 / dpiX),
                                 static_cast<float>(1440.0 / dpiY));
}

std::shared_ptr<ControlSurface> QtWidgetSite::CreateSurface(const std::string& name) {
    auto surface = std::make_shared<QtControlSurface>(name);
    m_surface = surface->View();
    // A list created before the next picture box goes onto the new surface.
    m_pictureBox = nullptr;
    return surface;
}

std::shared_ptr<TreeView> QtWidgetSite::CreateTreeView(const std::string& name) {
    return std::make_shared<QtTreeView>(name, m_surface);
}

std::shared_ptr<ImageWidget> QtWidgetSite::CreateImage(const std::string& name) {
    return std::make_shared<QtImage>(name, m_surface);
}

std::shared_ptr<PictureBox> QtWidgetSite::CreatePictureBox(const std::string& name) {
    auto box = std::make_shared<QtPictureBox>(name, m_surface);
    m_pictureBox = box->View();
    return box;
}

std::shared_ptr<ListView> QtWidgetSite::CreateListView(const std::string& name) {
    return std::make_shared<QtListView>(name,
                                        m_pictureBox ? m_pictureBox.data() : m_surface.data());
}

std::shared_ptr<ImageList> QtWidgetSite::CreateImageList(const std::string& name) {
    return std::make_shared<QtImageList>(name);
}

std::shared_ptr<MenuPresenter> QtWidgetSite::CreateMenuPresenter() {
    return std::make_shared<QtMenuPresenter>(m_surface);
}
