#pragma once
// Recording fakes of the workspace server for the panel's tests.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "WorkspaceServer.h"

// One data service call as the panel made it.
struct RecordedCall {
    std::string serviceName, methodName, argumentText;
    int32_t options = -1;
    int32_t executeFlag = -1;
    bool executed = false;
    // The argument elements: "BeginArguments", "BeginElement:Template",
    // "AddAttribute:Name=PFD", "EndElement:Template".
    std::vector<std::string> argumentSteps;
};

// What the fake server answers to one call.
struct ServiceAnswer {
    int32_t status = DataServiceStatusSucceeded;
    std::string resultXml;
    std::optional<FailureRecord> failure;  // raised by Execute when set
};

class FakeServer;

class FakeDataServiceCall : public DataServiceCall {
  public:
    explicit FakeDataServiceCall(FakeServer& server) : m_server(server) {}
    void SetServiceName(const std::string& name) override { call.serviceName = name; }
    void SetMethodName(const std::string& name) override { call.methodName = name; }
    void SetArgumentText(const std::string& text) override { call.argumentText = text; }
    void SetOptions(int32_t options) override { call.options = options; }
    void Execute(int32_t flag) override;
    std::string ResultXml() override { return m_answer.resultXml; }
    int32_t Status() override { return m_answer.status; }
    void BeginArguments() override { call.argumentSteps.push_back("BeginArguments"); }
    void BeginElement(const std::string& name) override {
        call.argumentSteps.push_back("BeginElement:" + name);
    }
    void AddAttribute(const std::string& name, const Variant& value) override {
        call.argumentSteps.push_back("AddAttribute:" + name + "=" + value.ToString());
    }
    void EndElement(const std::string& name) override {
        call.argumentSteps.push_back("EndElement:" + name);
    }
    RecordedCall call;

  private:
    FakeServer& m_server;
    ServiceAnswer m_answer;
};

class FakeEventSource : public WorkspaceEventSource {
  public:
    int32_t Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) override;
    void Unsubscribe(int32_t& cookie) override;
    // Sends an event to every subscriber, as the server does.
    void Fire(int32_t eventType);
    size_t SubscriberCount() const { return subscribers.size(); }

    std::map<int32_t, std::shared_ptr<IQXEventSubscriber>> subscribers;
    std::vector<std::string> log;  // "Subscribe->7", "Unsubscribe(7)"
    bool failSubscribe = false;
    bool failUnsubscribe = false;
    int32_t nextCookie = 7;
};

class FakeWorkspaceInfo : public WorkspaceInfo {
  public:
    std::string SymbolRootFolder() override { return symbolRoot; }
    std::string symbolRoot;
};

class FakeServerContext : public ServerContext {
  public:
    explicit FakeServerContext(FakeServer& server) : m_server(server) {}
    std::shared_ptr<DataServiceCall> NewDataServiceCall() override;

  private:
    FakeServer& m_server;
};

// The database server: answers data service calls by method name (and, for
// folder fetches, by the template name argument), records every call.
class FakeServer : public DatabaseServer, public std::enable_shared_from_this<FakeServer> {
  public:
    FakeServer();
    std::shared_ptr<ServerContext> Context() override;
    std::shared_ptr<WorkspaceEventSource> EventSource() override { return eventSource; }
    std::shared_ptr<WorkspaceInfo> CurrentWorkspace() override { return workspace; }

    // Sets the answer of a method; for "DwgAppDiagram::GetDrawingTemplateFolders"
    // use AnswerFolders to answer per template name.
    void Answer(const std::string& method, ServiceAnswer answer) {
        answers[method] = std::move(answer);
    }
    void AnswerFolders(const std::string& templateName, std::string resultXml) {
        folderAnswers[templateName] =
            ServiceAnswer{DataServiceStatusSucceeded, std::move(resultXml), {}};
    }
    // How many executed calls had this method name.
    size_t CallCount(const std::string& method) const;

    std::map<std::string, ServiceAnswer> answers;
    std::map<std::string, ServiceAnswer> folderAnswers;
    std::vector<std::shared_ptr<FakeDataServiceCall>> calls;
    std::shared_ptr<FakeEventSource> eventSource = std::make_shared<FakeEventSource>();
    std::shared_ptr<FakeWorkspaceInfo> workspace = std::make_shared<FakeWorkspaceInfo>();
    std::optional<FailureRecord> contextFailure;  // raised by Context when set
    size_t contextReads = 0;

    ServiceAnswer AnswerFor(const RecordedCall& call) const;
};
