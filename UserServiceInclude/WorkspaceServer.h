#pragma once
// The workspace server library as the panel sees it: database server, server
// context, current workspace, data service calls, workspace events, and the
// subscriber interface the panel implements. Any member may raise a Failure.

#include <cstdint>
#include <memory>
#include <string>

#include "Variant.h"

inline constexpr const char* IID_DatabaseServer = "{38000101-66D0-11D3-955A-00A02450DC18}";
inline constexpr const char* IID_ServerContext = "{38000106-66B0-497D-8F84-D7113FBDFDA6}";
inline constexpr const char* IID_WorkspaceEventSource = "{38000125-66D0-11D3-955A-00A02450DC18}";
inline constexpr const char* IID_WorkspaceInfo = "{38000106-66D0-11D3-955A-00A02450DC18}";
inline constexpr const char* IID_DataServiceCall = "{38000108-66B0-497D-8F84-D7113FBDFDA6}";
inline constexpr const char* IID_IQXEventSubscriber = "{38000126-66D0-11D3-955A-00A02450DC18}";

class ServerContext;
class WorkspaceEventSource;
class WorkspaceInfo;
class DataServiceCall;

// Workspace event codes.
namespace WorkspaceEventCode {
inline constexpr int32_t Configure = 1;
inline constexpr int32_t Close = 2;
inline constexpr int32_t Open = 3;
}  // namespace WorkspaceEventCode

// Implemented by whoever wants the server's workspace events.
class IQXEventSubscriber : public AutomationObject {
  public:
    // One event: its code (1 configure, 2 close, 3 open) and an argument.
    virtual void OnEvent(int32_t& lEventType, Variant& vEventArgs) = 0;
};

class DatabaseServer : public AutomationObject {
  public:
    virtual std::shared_ptr<ServerContext> Context() = 0;
    virtual std::shared_ptr<WorkspaceEventSource> EventSource() = 0;
    virtual std::shared_ptr<WorkspaceInfo> CurrentWorkspace() = 0;
};

class ServerContext : public AutomationObject {
  public:
    // A new, empty call; a call object is used once.
    virtual std::shared_ptr<DataServiceCall> NewDataServiceCall() = 0;
};

class WorkspaceInfo : public AutomationObject {
  public:
    // The folder that holds the symbol folders.
    virtual std::string SymbolRootFolder() = 0;
};

// The status of a data service call that succeeded.
inline constexpr int32_t DataServiceStatusSucceeded = 3;

class DataServiceCall : public AutomationObject {
  public:
    virtual void SetServiceName(const std::string& name) = 0;
    virtual void SetMethodName(const std::string& name) = 0;
    virtual void SetArgumentText(const std::string& text) = 0;
    virtual void SetOptions(int32_t options) = 0;
    // Runs the call synchronously: Status and ResultXml are final afterwards.
    virtual void Execute(int32_t flag) = 0;
    virtual std::string ResultXml() = 0;
    // 3 when the call succeeded; no other value has a meaning for the panel.
    virtual int32_t Status() = 0;
    // Structured arguments: BeginArguments, then elements with attributes.
    virtual void BeginArguments() = 0;
    virtual void BeginElement(const std::string& name) = 0;
    virtual void AddAttribute(const std::string& name, const Variant& value) = 0;
    virtual void EndElement(const std::string& name) = 0;
};

class WorkspaceEventSource : public AutomationObject {
  public:
    // Subscribes; returns a cookie other than -1.
    virtual int32_t Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) = 0;
    virtual void Unsubscribe(int32_t& cookie) = 0;
};
