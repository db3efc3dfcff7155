#pragma once
// The Qt container site: creates the panel's constituent controls as
// Qt-backed widgets (QtWidgets.h) and its popup menus as QMenu.
//
// The first control created on the site is expected to be the surface; the
// other widgets become its children, and a list created after a picture box
// goes inside that box. Creating the site sets the twips per pixel from the
// primary screen's logical resolution (1440 / dpi).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "QtWidgets.h"
#include "Widgets.h"

// Shows a popup menu as a QMenu with check marks at the mouse position and
// waits until it closes.
class QtMenuPresenter : public MenuPresenter {
  public:
    explicit QtMenuPresenter(QWidget* parent) : m_parent(parent) {}
    std::optional<size_t> ShowPopup(const std::string& title,
                                    const std::vector<MenuEntry>& entries) override;
    // Where the next popup opens (global pixels) instead of the mouse
    // position: a popup asked for from the keyboard opens at the item it is
    // about. std::nullopt goes back to the mouse position.
    static void ShowNextAt(std::optional<QPoint> global);

  private:
    QPointer<QWidget> m_parent;
};

class QtWidgetSite : public WidgetSite {
  public:
    QtWidgetSite();
    std::shared_ptr<ControlSurface> CreateSurface(const std::string& name) override;
    std::shared_ptr<TreeView> CreateTreeView(const std::string& name) override;
    std::shared_ptr<ImageWidget> CreateImage(const std::string& name) override;
    std::shared_ptr<PictureBox> CreatePictureBox(const std::string& name) override;
    std::shared_ptr<ListView> CreateListView(const std::string& name) override;
    std::shared_ptr<ImageList> CreateImageList(const std::string& name) override;
    std::shared_ptr<MenuPresenter> CreateMenuPresenter() override;

    // The surface's widget of the last control created here, or null.
    QWidget* SurfaceView() const { return m_surface; }

    // Sets SystemInfo's twips per pixel from the primary screen.
    static void TakeScreenResolution();

  private:
    QPointer<QWidget> m_surface;
    QPointer<QWidget> m_pictureBox;
};
