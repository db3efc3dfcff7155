#pragma once
// The workspace server backed by a workspace folder, laid out as
// host/workspace/WorkspaceLayout.h describes: it answers the data services
// from the folder's answer files and serves its symbol root folder.
//
// A missing answer file gives an empty answer; one that is not a plain file,
// cannot be read, is larger than kMaxAnswerBytes or (templates.xml) does not
// parse is a failure naming the file. Without symbols.xml the catalogue is
// kept in the user's catalogue cache (SymbolCatalogue.h) so that only the
// files changed since the last build are read again. Calls run
// synchronously; a call object runs once. Workspace events go to every
// subscriber in the order they subscribed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Variant.h"
#include "WorkspaceServer.h"
#include "XmlDocument.h"
#include "host/servers/folder/SymbolCatalogue.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib {

// The data service the panel calls, and the source of the server's failures.
inline constexpr const char* kDataService = "QXDBPFDSvcs.Main";
inline constexpr const char* kServerSource = "QXDBPFDSvcs.Main";

// The catalogue of the *.sym files below symbolRoot, as a "SymbolCatalogue"
// document with one "Symbol" element per file (Path relative to the root with
// "\" separators, File, and the Name and BehaviourKind the file declares, or
// an Error when it cannot be read); see SymbolCatalogue.h for the walk. No
// cache is used: every file is read.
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

// A symbol catalogue prepared ahead of a workspace's open, shared by the
// server, the thread that prepares it and the calls that serve it.
struct PreparedCatalogue {
    std::mutex lock;
    std::string folder;                // the workspace folder it belongs to (absolute)
    std::optional<std::string> text;   // the catalogue, until a ListSymbols takes it
    std::vector<std::string> records;  // what its build left out, logged by that ListSymbols
};

class FolderDataServiceCall : public DataServiceCall {
  public:
    // workspace: the open workspace folder, "" when none is open; prepared:
    // where a catalogue prepared for it waits, if anywhere.
    explicit FolderDataServiceCall(std::string workspace,
                                   std::shared_ptr<PreparedCatalogue> prepared = nullptr)
        : m_workspace(std::move(workspace)), m_prepared(std::move(prepared)) {}

    void SetServiceName(const std::string& name) override { m_service = name; }
    void SetMethodName(const std::string& name) override { m_method = name; }
    void SetArgumentText(const std::string& text) override;
    void SetOptions(int32_t options) override { m_options = options; }
    // Runs the method. Raises (source kServerSource) for another service, an
    // unknown method, no open workspace, a second run, arguments that do not
    // parse or lack what the method needs, and an answer file that cannot be
    // read. Status is 3 afterwards.
    void Execute(int32_t flag) override;
    // The answer text. An answer read from a file is handed over by the
    // first call without a copy (a catalogue may be large); a later call
    // reads the same file again through the descriptor the call kept, and
    // raises when the file was changed since the call ran.
    std::string ResultXml() override;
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
    std::shared_ptr<PreparedCatalogue> m_prepared;
    std::string m_service, m_method, m_argumentText;
    int32_t m_options = 0;
    std::shared_ptr<XmlDocument> m_arguments;
    std::vector<XmlNode> m_open;  // the elements begun and not yet ended
    bool m_ran = false;
    int32_t m_status = 0;
    std::string m_result;
    // The answer file the result was read from, kept open for a second ResultXml.
    std::shared_ptr<struct KeptAnswer> m_kept;
    bool m_handedOver = false;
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
    // folder does not exist. A catalogue prepared for another folder is dropped.
    void OpenWorkspace(const std::string& folder);

    // Builds (or checks against the catalogue cache) the symbol catalogue of
    // the workspace folder before it is opened, so that the open that follows
    // finds a warm server: the first ListSymbols after OpenWorkspace(folder)
    // is answered with it and takes it (later calls build afresh). Meant to
    // run on a worker thread while the user-interface thread paints; it is
    // safe to call from any thread, also while the server is used on another
    // (it reads only the disk and the shared slot of prepared catalogues).
    // progress (files done, files known so far) is called on the calling
    // thread; when it returns false the build stops, nothing is kept and
    // false is returned. A workspace with a stored symbols.xml needs nothing
    // built: true at once, and the open reads that file as before. Preparing
    // again replaces what an earlier call kept. Raises nothing for the
    // folder's contents; a folder that does not exist gives an empty
    // catalogue (the open then fails as usual).
    bool PrepareWorkspace(const std::string& folder, const CatalogueProgress& progress = {});
    // Closes the open workspace and fires the close event (2); without an
    // open workspace only the event is fired.
    void CloseWorkspace();
    // Fires any event code without changing the workspace.
    void FireEvent(int32_t eventType) { m_events->Fire(eventType); }

    const std::shared_ptr<FolderWorkspaceEventSource>& Events() const { return m_events; }
    // The open workspace folder, "" when none.
    std::string WorkspaceFolder() const;
    const std::shared_ptr<PreparedCatalogue>& Prepared() const { return m_prepared; }

  private:
    FolderDatabaseServer();
    std::shared_ptr<FolderServerContext> m_context;
    std::shared_ptr<FolderWorkspaceEventSource> m_events;
    std::shared_ptr<FolderWorkspaceInfo> m_workspace;
    std::shared_ptr<PreparedCatalogue> m_prepared = std::make_shared<PreparedCatalogue>();
};

}  // namespace symlib
