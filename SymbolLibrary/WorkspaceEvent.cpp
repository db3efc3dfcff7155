/*
 * Keeps at most one live subscription to a workspace event source, held as the source pointer plus
 * its cookie, and passes the source's numbered events to optional handlers. Replacing the source
 * detaches from the old one before attaching to the new one. Failures to subscribe or unsubscribe
 * are logged here and reach the caller only when the log itself throws.
 */
#include "WorkspaceEvent.h"

#include "ErrorLog.h"
#include "Failure.h"

namespace {
// Subscription failures go straight to the error log with the failure's own
// source and no procedure label.
void LogDirect(const FailureRecord& failure) {
    ErrorLogService::Log(
        {failure.source, failure.description, "", 0, failure.number, "", 48, 0, 0});
}
}  // namespace

WorkspaceEvent::~WorkspaceEvent() {
    // A failure of the error log itself must not escape a destructor.
    TrapSilently([this] { DetachSource(); });
}

bool WorkspaceEvent::IsSubscribed() const { return m_oEventSource && m_lCookie != -1; }

void WorkspaceEvent::SetWorkSpaceEvents(std::shared_ptr<WorkspaceEventSource> oEventSource) {
    if (IsSubscribed()) DetachSource();
    if (oEventSource) AttachSource(std::move(oEventSource));
}

void WorkspaceEvent::AttachSource(std::shared_ptr<WorkspaceEventSource> source) {
    try {
        m_oEventSource = std::move(source);
        // shared_from_this needs a shared_ptr that already owns this object. The cookie is stored
        // only once Subscribe returns, so a throw leaves it at -1.
        m_lCookie = m_oEventSource->Subscribe(shared_from_this());
    } catch (...) {
        LogDirect(CaughtFailure());
    }
}

void WorkspaceEvent::DetachSource() {
    try {
        if (IsSubscribed()) m_oEventSource->Unsubscribe(m_lCookie);
    } catch (...) {
        // The state is cleared before logging, so that a throwing log still leaves the object
        // unsubscribed.
        m_oEventSource.reset();
        m_lCookie = -1;
        LogDirect(CaughtFailure());
        return;
    }
    m_oEventSource.reset();
    m_lCookie = -1;
}

void WorkspaceEvent::OnEvent(int32_t& lEventType, Variant& /*vEventArgs*/) {
    switch (lEventType) {
        case WorkspaceEventCode::Configure:
            if (OnWorkSpaceConfigure) OnWorkSpaceConfigure();
            break;
        case WorkspaceEventCode::Close:
            if (OnWorkSpaceClose) OnWorkSpaceClose();
            break;
        case WorkspaceEventCode::Open:
            if (OnWorkSpaceOpen) OnWorkSpaceOpen();
            break;
        default:
            break;
    }
}
