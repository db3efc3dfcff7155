#pragma once
// The desktop face's main window on a scoped registry, for tests that drive
// the whole window. The window makes its log the process's error-log service;
// teardown hands the service back to the in-memory log the other tests use.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "QtTestApp.h"
#include "ScopedRegistry.h"
#include "host/faces/desktop/GuiHost.h"
#include "host/faces/desktop/MainWindow.h"

class MainWindowFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        window.reset();
        ComponentTable::Register(CLSID_ErrorLog, [] {
            return std::shared_ptr<ErrorLog>(std::shared_ptr<void>(),
                                             &CapturingErrorLog::Instance());
        });
        ErrorLogService::Release();
    }

    // Makes the window with options and a session log of its own, and shows
    // it at 1100 x 720.
    void ShowWindow(symlib::gui::MainWindow::Options options) {
        TestApp();
        options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
        window = std::make_unique<symlib::gui::MainWindow>(options);
        window->resize(1100, 720);
        window->show();
        QApplication::processEvents();
    }

    ScopedRegistry registry;
    std::unique_ptr<symlib::gui::MainWindow> window;
};
