#pragma once
// The desktop face's main window on a scoped registry, for tests that drive
// the whole window. The window makes its log the process's error-log service;
// teardown hands the service back to the in-memory log the other tests use.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "QtTestApp.h"
#include "ScopedRegistry.h"
#include "host/faces/desktop/FaceLanguage.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"

class MainWindowFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        window.reset();
        symlib::gui::FaceLanguage::Install(QStringLiteral("en"));
        ComponentTable::Register(CLSID_ErrorLog, [] {
            return std::shared_ptr<ErrorLog>(std::shared_ptr<void>(),
                                             &CapturingErrorLog::Instance());
        });
        ErrorLogService::Release();
    }

    // Options whose questions (discard the drawing? switch the template?)
    // are answered yes.
    static symlib::gui::MainWindow::Options AnsweringYes() {
        symlib::gui::MainWindow::Options options;
        options.confirm = [](const QString&) { return true; };
        return options;
    }

    // Shows a window that answers yes and opens the workspace folder in it.
    void ShowAndOpen(const QString& folder) {
        ShowWindow(AnsweringYes());
        ASSERT_TRUE(window->OpenWorkspace(folder));
    }

    // Makes the window with options and a session log of its own, in
    // language, and shows it at 1100 x 720.
    void ShowWindow(symlib::gui::MainWindow::Options options) {
        TestApp();
        symlib::gui::FaceLanguage::Install(language);
        options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
        window = std::make_unique<symlib::gui::MainWindow>(options);
        window->resize(1100, 720);
        window->show();
        QApplication::processEvents();
    }

    // Runs the event loop until the session's search index, built on a
    // worker after an open, is handed over (at most 10 s); false if not.
    bool WaitForSearchIndex() {
        QElapsedTimer clock;
        clock.start();
        while (!window->HostSession().SearchReady()) {
            if (clock.elapsed() > 10000) return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QApplication::processEvents();
        return true;
    }

    // The face's language, as symlib gui --language names it.
    QString language = QStringLiteral("en");
    ScopedRegistry registry;
    std::unique_ptr<symlib::gui::MainWindow> window;
};
