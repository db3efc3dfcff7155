#pragma once
// Runs a piece of the panel's work (an open, a reload, a library update) on
// a thread of its own while the UI thread keeps turning, and tells its end
// on the UI thread. One run at a time; the owner keeps the UI thread away
// from the panel and the session until the end is told.

#include <QObject>
#include <functional>
#include <thread>

namespace symlib::gui {

class PanelWorker : public QObject {
  public:
    explicit PanelWorker(QObject* parent) : QObject(parent) {}
    // Waits for a run under way; its end is not told.
    ~PanelWorker() override;
    PanelWorker(const PanelWorker&) = delete;
    PanelWorker& operator=(const PanelWorker&) = delete;

    // True from Run until its end has been told.
    bool IsRunning() const { return static_cast<bool>(m_done); }
    // Runs work on the worker thread, then done on this object's thread once
    // work returned (what work raises is dropped: work reports its own
    // failures). Refused (false) while a run is under way.
    bool Run(std::function<void()> work, std::function<void()> done);
    // Waits for the run under way and tells its end now, on this thread;
    // nothing when no run is under way.
    void Finish();

  private:
    std::thread m_thread;
    std::function<void()> m_done;
    // Tells a posted end which run it belongs to.
    unsigned m_run = 0;
};

}  // namespace symlib::gui
