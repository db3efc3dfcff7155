#include "host/faces/desktop/PanelWorker.h"

#include <utility>

namespace symlib::gui {

PanelWorker::~PanelWorker() {
    m_done = nullptr;
    if (m_thread.joinable()) m_thread.join();
}

bool PanelWorker::Run(std::function<void()> work, std::function<void()> done) {
    if (IsRunning()) return false;
    if (m_thread.joinable()) m_thread.join();
    m_done = done ? std::move(done) : [] {};
    const unsigned run = ++m_run;
    m_thread = std::thread([this, run, work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
        // Queued: told by this object's event loop, unless Finish told it first.
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run == m_run) Finish();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void PanelWorker::Finish() {
    if (!IsRunning()) return;
    if (m_thread.joinable()) m_thread.join();
    // Taken first: done may start the next run.
    auto done = std::move(m_done);
    m_done = nullptr;
    done();
}

}  // namespace symlib::gui
