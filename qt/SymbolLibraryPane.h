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
    ~SymbolLibraryPane() override;

    // The control; valid until the pane is destroyed (terminated after close).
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
    void Terminate();
    std::shared_ptr<QtWidgetSite> m_site;
    std::unique_ptr<ctlSymbolLibrary> m_control;
};
