#pragma once
// The container of the symbol library panel: a QWidget that a desktop host
// docks. It creates the control on a Qt site, shows the control's surface,
// raises the control's show notification each time it is shown, and tears
// the control down when it is closed or destroyed.
//
// The control does not lay itself out when its container resizes it: the
// pane tells the host through resized(), and the host calls ResizeLayout.

#include <QWidget>
#include <memory>

class ctlSymbolLibrary;
class QtWidgetSite;

class SymbolLibraryPane : public QWidget {
    Q_OBJECT
  public:
    explicit SymbolLibraryPane(QWidget* parent = nullptr);
    // Shows a control the host made on site (the site's first control, so
    // its surface): the pane raises its show notification and terminates it
    // on close as it does its own, but does not delete it. The host deletes
    // the control before the pane, and shows the pane no more after that.
    SymbolLibraryPane(std::shared_ptr<QtWidgetSite> site, ctlSymbolLibrary& control,
                      QWidget* parent = nullptr);
    ~SymbolLibraryPane() override;

    // The control; valid until the pane is destroyed (terminated after
    // close), or as long as the host keeps a control it gave.
    ctlSymbolLibrary& Control() const { return *m_control; }
    // The surface widget of the control inside the pane.
    QWidget* Surface() const;

    QSize sizeHint() const override;

  signals:
    // The pane's new size in pixels.
    void resized(int width, int height);

  protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void TakeSurface();
    void Terminate();
    std::shared_ptr<QtWidgetSite> m_site;
    // The pane's own control, none for one the host gave.
    std::unique_ptr<ctlSymbolLibrary> m_owned;
    ctlSymbolLibrary* m_control = nullptr;
};
