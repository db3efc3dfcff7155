#pragma once
// The one QApplication of the widget tests, on the offscreen platform unless
// the environment names another.

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <functional>

inline QApplication& TestApp() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "qt_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs act on the next popup menu as soon as it is open (polling, so that it
// works whichever way the platform opens popups); gives up after two seconds.
inline void WhenMenuOpens(std::function<void(QMenu&)> act) {
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu && clock->elapsed() < 2000) return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (menu) act(*menu);
    });
    timer->start(10);
}
