/*
 * Answers data service calls from tables that the test fills. A context creates a call and
 * registers it with the server, the caller fills it in, and Execute asks AnswerFor for the answer
 * that ResultXml and Status then return. The event source separately keeps subscribers by cookie
 * and delivers events when a test calls Fire.
 */
#include "FakeServer.h"

void FakeDataServiceCall::Execute(int32_t flag) {
    call.executeFlag = flag;
    // Set before the answer can throw, so CallCount includes calls that failed.
    call.executed = true;
    m_answer = m_server.AnswerFor(call);
    if (m_answer.failure) throw Failure(*m_answer.failure);
}

int32_t FakeEventSource::Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) {
    if (failSubscribe) {
        log.push_back("Subscribe failed");
        throw Failure(FailureNumber::AutomationError, "FakeEventSource", "subscribe refused");
    }
    // Cookies start at 7 and aren't reused: the first two subscriptions get 7 and 8. A refused one
    // uses up no number.
    int32_t cookie = nextCookie++;
    subscribers[cookie] = std::move(subscriber);
    log.push_back("Subscribe->" + std::to_string(cookie));
    return cookie;
}

void FakeEventSource::Unsubscribe(int32_t& cookie) {
    log.push_back("Unsubscribe(" + std::to_string(cookie) + ")");
    // A refused unsubscribe leaves the subscriber in the map, so it goes on receiving events.
    if (failUnsubscribe)
        throw Failure(FailureNumber::AutomationError, "FakeEventSource", "unsubscribe refused");
    subscribers.erase(cookie);
}

void FakeEventSource::Fire(int32_t eventType) {
    // Erasing from the map during the loop would invalidate its iterator. With the copy, a
    // subscriber removed midway still gets this event, and one added midway doesn't.
    auto copy = subscribers;  // a handler may unsubscribe
    for (auto& [cookie, subscriber] : copy) {
        // Each subscriber gets fresh variables, so a handler that changes its arguments can't
        // affect the next one.
        int32_t type = eventType;
        Variant args;
        subscriber->OnEvent(type, args);
    }
}

std::shared_ptr<DataServiceCall> FakeServerContext::NewDataServiceCall() {
    auto call = std::make_shared<FakeDataServiceCall>(m_server);
    // Registered at creation, so calls also holds ones never executed; CallCount filters those
    // out.
    m_server.calls.push_back(call);
    return call;
}

FakeServer::FakeServer() = default;

std::shared_ptr<ServerContext> FakeServer::Context() {
    ++contextReads;
    if (contextFailure) throw Failure(*contextFailure);
    return std::make_shared<FakeServerContext>(*this);
}

size_t FakeServer::CallCount(const std::string& method) const {
    size_t n = 0;
    for (auto& c : calls)
        if (c->call.executed && c->call.methodName == method) ++n;
    return n;
}

ServiceAnswer FakeServer::AnswerFor(const RecordedCall& call) const {
    if (call.methodName == "DwgAppDiagram::GetDrawingTemplateFolders") {
        const std::string prefix = "AddAttribute:Name=";
        // The step "AddAttribute:Name=PFD" looks up "PFD" in folderAnswers. Without an entry
        // there, the method's general answer applies, and failing that, success with empty XML.
        for (auto& step : call.argumentSteps)
            if (step.rfind(prefix, 0) == 0) {
                auto it = folderAnswers.find(step.substr(prefix.size()));
                if (it != folderAnswers.end()) return it->second;
            }
    }
    auto it = answers.find(call.methodName);
    if (it != answers.end()) return it->second;
    return ServiceAnswer{DataServiceStatusSucceeded, "", {}};
}
