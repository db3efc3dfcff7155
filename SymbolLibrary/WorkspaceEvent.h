#pragma once
// Connects the panel to the workspace events of the database server: it
// subscribes itself to an event source and turns the numbered notifications
// into three named events.

#include <cstdint>
#include <functional>
#include <memory>

#include "WorkspaceServer.h"

class WorkspaceEvent : public IQXEventSubscriber,
                       public std::enable_shared_from_this<WorkspaceEvent> {
  public:
    WorkspaceEvent() = default;
    // Unsubscribes when still subscribed.
    ~WorkspaceEvent() override;

    // True when a source is held and its cookie is not -1.
    bool IsSubscribed() const;
    // Moves the subscription: detaches from the current source, then attaches
    // to the new one unless it is none. A failed subscription leaves the
    // source held with cookie -1 (not subscribed); failures are logged.
    void SetWorkSpaceEvents(std::shared_ptr<WorkspaceEventSource> oEventSource);

    // Called by the source: 1 raises OnWorkSpaceConfigure, 2 OnWorkSpaceClose,
    // 3 OnWorkSpaceOpen, anything else nothing. The handler runs to its end
    // before OnEvent returns.
    void OnEvent(int32_t& lEventType, Variant& vEventArgs) override;

    // The three events; an unset handler means nobody handles it.
    std::function<void()> OnWorkSpaceConfigure;
    std::function<void()> OnWorkSpaceClose;
    std::function<void()> OnWorkSpaceOpen;

    // The cookie of the current subscription, -1 for none (tests, diagnostics).
    int32_t Cookie() const { return m_lCookie; }

  private:
    void AttachSource(std::shared_ptr<WorkspaceEventSource> source);
    void DetachSource();

    std::shared_ptr<WorkspaceEventSource> m_oEventSource;
    int32_t m_lCookie = -1;
};
