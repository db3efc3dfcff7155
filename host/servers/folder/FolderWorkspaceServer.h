#pragma once
// The workspace server backed by a workspace folder:
//
//   WORKSPACE/
//     Symbols/             the symbol root folder
//     templates.xml        answer of "DwgAppDiagram::ListDrawingTemplates", as stored
//     templates/NAME.xml   answer of "DwgAppDiagram::GetDrawingTemplateFolders" for the
//                          template NAME, percent-encoded (EncodeTemplateName)
//     symbols.xml          answer of "DwgAppStockpile::ListSymbols"; without it the
//                          catalogue is built from the *.sym files under Symbols/
//
// A missing answer file gives an empty answer. Calls run synchronously; a
// call object runs once. Workspace events go to every subscriber in the
// order they subscribed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Variant.h"
#include "WorkspaceServer.h"
#include "XmlDocument.h"

namespace symlib {

// The data service the panel calls, and the source of the server's failures.
inline constexpr const char* kDataService = "QXDBPFDSvcs.Main";
inline constexpr const char* kServerSource = "QXDBPFDSvcs.Main";

// A template name as a file name: every byte outside A-Z a-z 0-9 - _ becomes
// %XX (upper-case hex), so that "..", "/" and "\" never reach the disk as such.
std::string EncodeTemplateName(const std::string& name);

// The catalogue of the *.sym files below symbolRoot, as a "SymbolCatalogue"
// document with one "Symbol" element per file (Path relative to the root with
// "\" separators, File, and the Name and BehaviourKind the file declares, or
// an Error when it cannot be read). Folders are walked without recursion and
// each folder is visited once, so a link that leads back up is not followed
// again. Names are sorted within each folder so the answer is stable.
std::string BuildSymbolCatalogue(const std::string& symbolRoot);

class FolderWorkspace;

class FolderWorkspaceInfo : public WorkspaceInfo {
public:
    explicit FolderWorkspaceInfo(std::string folder);
    // The absolute path of WORKSPACE/Symbols, without a trailing separator.
    std::string SymbolRootFolder() override { return m_symbolRoot; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_symbolRoot;
};

class FolderWorkspaceEventSource : public WorkspaceEventSource {
public:
    // Cookies count up from 1 and are never -1 or 0.
    int32_t Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) override;
    // Ends a subscription; 5 for a cookie that is not subscribed.
    void Unsubscribe(int32_t& cookie) override;
    // Calls OnEvent on every subscriber (those subscribed when the event
    // starts and still subscribed when their turn comes). A failing
    // subscriber does not keep the event from the others; the first failure
    // is raised afterwards.
    void Fire(int32_t eventType);
    size_t SubscriberCount() const { return m_subscribers.size(); }

private:
    std::map<int32_t, std::shared_ptr<IQXEventSubscriber>> m_subscribers;
    int32_t m_nextCookie = 1;
};

class FolderDataServiceCall : public DataServiceCall {
public:
    // workspace: the open workspace folder, "" when none is open.
    explicit FolderDataServiceCall(std::string workspace) : m_workspace(std::move(workspace)) {}

    void SetServiceName(const std::string& name) override { m_service = name; }
    void SetMethodName(const std::string& name) override { m_method = name; }
    void SetArgumentText(const std::string& text) override;
    void SetOptions(int32_t options) override { m_options = options; }
    // Runs the method. Raises (source kServerSource) for another service, an
    // unknown method, no open workspace, a second run, arguments that do not
    // parse or lack what the method needs, and an answer file that cannot be
    // read. Status is 3 afterwards.
    void Execute(int32_t flag) override;
    std::string ResultXml() override { return m_result; }
    // 0 before Execute, 3 once it succeeded.
    int32_t Status() override { return m_status; }

    // The argument document: BeginArguments starts it afresh (root element
    // "Arguments"); BeginElement opens a child of the open element;
    // AddAttribute sets an attribute of the open element; EndElement closes
    // it and must name it. 5 for a misplaced call or an invalid name; 13 for
    // an attribute value that is an object.
    void BeginArguments() override;
    void BeginElement(const std::string& name) override;
    void AddAttribute(const std::string& name, const Variant& value) override;
    void EndElement(const std::string& name) override;

    // The argument text Execute parses: the text set, or the built document.
    std::string ArgumentTextForServer() const;

private:
    std::string ListDrawingTemplates();
    std::string GetDrawingTemplateFolders();
    std::string ListSymbols();

    std::string m_workspace;
    std::string m_service, m_method, m_argumentText;
    int32_t m_options = 0;
    std::shared_ptr<XmlDocument> m_arguments;
    std::vector<XmlNode> m_open;  // the elements begun and not yet ended
    bool m_ran = false;
    int32_t m_status = 0;
    std::string m_result;
};

class FolderDatabaseServer;

class FolderServerContext : public ServerContext {
public:
    explicit FolderServerContext(std::weak_ptr<const FolderDatabaseServer> server)
        : m_server(std::move(server)) {}
    // A new call on the workspace open at this moment; 91 once the server is gone.
    std::shared_ptr<DataServiceCall> NewDataServiceCall() override;

private:
    std::weak_ptr<const FolderDatabaseServer> m_server;
};

class FolderDatabaseServer : public DatabaseServer,
                             public std::enable_shared_from_this<FolderDatabaseServer> {
public:
    static std::shared_ptr<FolderDatabaseServer> Create();

    std::shared_ptr<ServerContext> Context() override { return m_context; }
    std::shared_ptr<WorkspaceEventSource> EventSource() override { return m_events; }
    // The open workspace, or none.
    std::shared_ptr<WorkspaceInfo> CurrentWorkspace() override { return m_workspace; }

    // Opens the workspace folder and fires the open event (3). A workspace
    // already open is closed first (event 2). 76 (nothing changes) when the
    // folder does not exist.
    void OpenWorkspace(const std::string& folder);
    // Closes the open workspace and fires the close event (2); without an
    // open workspace only the event is fired.
    void CloseWorkspace();
    // Fires any event code without changing the workspace.
    void FireEvent(int32_t eventType) { m_events->Fire(eventType); }

    const std::shared_ptr<FolderWorkspaceEventSource>& Events() const { return m_events; }
    // The open workspace folder, "" when none.
    std::string WorkspaceFolder() const;

private:
    FolderDatabaseServer();
    std::shared_ptr<FolderServerContext> m_context;
    std::shared_ptr<FolderWorkspaceEventSource> m_events;
    std::shared_ptr<FolderWorkspaceInfo> m_workspace;
};

}  // namespace symlib
