#include "SymbolLibraryPane.h"

#include <QCloseEvent>
#include <QResizeEvent>

#include "ErrorLog.h"
#include "QtWidgetSite.h"
#include "ctlSymbolLibrary.h"

SymbolLibraryPane::SymbolLibraryPane(QWidget* parent)
    : QWidget(parent), m_site(std::make_shared<QtWidgetSite>()) {
    m_owned = std::make_unique<ctlSymbolLibrary>(m_site);
    m_control = m_owned.get();
    TakeSurface();
}

SymbolLibraryPane::SymbolLibraryPane(std::shared_ptr<QtWidgetSite> site, ctlSymbolLibrary& control,
                                     QWidget* parent)
    : QWidget(parent), m_site(std::move(site)), m_control(&control) {
    TakeSurface();
}

void SymbolLibraryPane::TakeSurface() {
    setObjectName("SymbolLibraryPane");
    if (QWidget* surface = m_site->SurfaceView()) {
        surface->setParent(this);
        surface->move(0, 0);
    }
    setMinimumSize(60, 120);
}

SymbolLibraryPane::~SymbolLibraryPane() {
    // A control the host gave is the host's to tear down.
    if (!m_owned) return;
    Terminate();
    // The control's widgets delete their Qt views; that must happen while
    // this widget, their parent, still stands.
    m_owned.reset();
}

QWidget* SymbolLibraryPane::Surface() const { return m_site->SurfaceView(); }

QSize SymbolLibraryPane::sizeHint() const { return QSize(243, 608); }

void SymbolLibraryPane::Terminate() {
    if (m_control) m_control->UserControl_Terminate();
}

void SymbolLibraryPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_control || m_control->IsTerminated()) return;
    try {
        m_control->UserControl_Show();
    } catch (...) {
        // The show notification has no trap of its own; its failure belongs
        // to the container, which logs it and goes on.
        FailureRecord failure = CaughtFailure();
        TrapSilently([&] {
            ErrorLogService::Log({failure.source, failure.description, failure.helpFile,
                                  failure.helpContext, failure.number, "SymbolLibraryPane::Show",
                                  48, 0, 0});
        });
    }
}

void SymbolLibraryPane::closeEvent(QCloseEvent* event) {
    Terminate();
    QWidget::closeEvent(event);
}

void SymbolLibraryPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized(event->size().width(), event->size().height());
}
