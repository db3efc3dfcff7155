#include "FolderWorkspaceServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "FileSystem.h"
#include "SymbolFile.h"

namespace symlib {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ServerFailure(int32_t number, const std::string& description) {
    Raise(number, kServerSource, description);
}

// The text of an answer file; none when there is no such file. A file that
// exists but cannot be read is a failure, not an empty answer.
std::optional<std::string> ReadAnswerFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    if (!fs::is_regular_file(status))
        ServerFailure(FailureNumber::PathFileAccessError, "\"" + path.string() + "\" is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) ServerFailure(FailureNumber::PathFileAccessError, "Cannot read \"" + path.string() + "\"");
    // Read in one piece at the size the file has now; a file that grows
    // meanwhile is read on to its end.
    std::string text;
    const auto size = fs::file_size(path, ec);
    if (!ec) {
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    char buffer[16384];
    while (in) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) ServerFailure(FailureNumber::PathFileAccessError, "Cannot read \"" + path.string() + "\"");
    return text;
}

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// An XML name as the argument document may use it (no colon: no namespaces).
bool IsXmlName(const std::string& name) {
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin() + 1, name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::string AbsoluteFolder(const std::string& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder), ec);
    if (ec) path = fs::path(folder);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string EncodeTemplateName(const std::string& name) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_') {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

std::string BuildSymbolCatalogue(const std::string& symbolRoot) {
    auto doc = XmlDocument::Create();
    XmlNode catalogue = doc->CreateDocumentElement("SymbolCatalogue");
    catalogue.SetAttribute("Root", symbolRoot);

    struct Pending {
        std::string disk;      // the folder on disk
        std::string relative;  // its path below the root, "\" separated, "" for the root
    };
    std::vector<Pending> pending{{symbolRoot, ""}};
    std::vector<FileSystem::FolderId> visited;
    while (!pending.empty()) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        // Each folder once: a link back up (or across) to a folder already
        // walked adds nothing and would otherwise loop for ever.
        auto id = FileSystem::IdentityOf(folder.disk);
        if (!id || std::find(visited.begin(), visited.end(), *id) != visited.end()) continue;
        visited.push_back(*id);

        std::vector<std::string> files;
        TrapSilently([&] {
            FileSystem::FileFinder finder;
            for (std::string name = finder.First(folder.disk + "/*.sym"); !name.empty();
                 name = finder.Next())
                files.push_back(name);
        });
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            XmlNode symbol = catalogue.AppendElement("Symbol");
            symbol.SetAttribute("Path", folder.relative.empty() ? file : folder.relative + "\\" + file);
            symbol.SetAttribute("File", file);
            try {
                const SymbolFile::Definition definition = SymbolFile::Read(folder.disk + "/" + file);
                symbol.SetAttribute("Name", definition.name);
                symbol.SetAttribute("BehaviourKind", std::to_string(definition.behaviourKind));
            } catch (...) {
                symbol.SetAttribute("Error", CaughtFailure().description);
            }
        }

        std::vector<std::string> subfolders;
        TrapSilently([&] { subfolders = FileSystem::SubFolders(folder.disk); });
        std::sort(subfolders.begin(), subfolders.end());
        // Pushed last to first so that the walk takes them in sorted order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            pending.push_back({folder.disk + "/" + *it,
                               folder.relative.empty() ? *it : folder.relative + "\\" + *it});
        }
    }
    return doc->Xml();
}

// ---- Workspace ------------------------------------------------------------------

FolderWorkspaceInfo::FolderWorkspaceInfo(std::string folder)
    : m_folder(AbsoluteFolder(folder)), m_symbolRoot(m_folder + "/Symbols") {}

// ---- Events -----------------------------------------------------------------------

int32_t FolderWorkspaceEventSource::Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) {
    if (!subscriber) ServerFailure(FailureNumber::ObjectNotSet, "Subscribe was given no subscriber");
    int32_t cookie = m_nextCookie;
    // Wrapping round skips -1 (the subscriber's mark for none), 0 and cookies in use.
    while (cookie == -1 || cookie == 0 || m_subscribers.count(cookie)) ++cookie;
    m_nextCookie = cookie + 1;
    m_subscribers.emplace(cookie, std::move(subscriber));
    return cookie;
}

void FolderWorkspaceEventSource::Unsubscribe(int32_t& cookie) {
    if (m_subscribers.erase(cookie) == 0)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "No subscription has the cookie " + std::to_string(cookie));
}

void FolderWorkspaceEventSource::Fire(int32_t eventType) {
    std::vector<int32_t> cookies;
    for (const auto& [cookie, subscriber] : m_subscribers) cookies.push_back(cookie);
    std::exception_ptr first;
    for (int32_t cookie : cookies) {
        auto found = m_subscribers.find(cookie);
        if (found == m_subscribers.end()) continue;
        // Held here: a subscriber that unsubscribes inside its event stays alive until it returns.
        auto subscriber = found->second;
        try {
            int32_t code = eventType;
            Variant args;
            subscriber->OnEvent(code, args);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// ---- Data service calls ---------------------------------------------------------------

void FolderDataServiceCall::SetArgumentText(const std::string& text) {
    m_argumentText = text;
    m_arguments.reset();
    m_open.clear();
}

void FolderDataServiceCall::BeginArguments() {
    m_argumentText.clear();
    m_arguments = XmlDocument::Create();
    m_open = {m_arguments->CreateDocumentElement("Arguments")};
}

void FolderDataServiceCall::BeginElement(const std::string& name) {
    if (!m_arguments)
        ServerFailure(FailureNumber::InvalidProcedureCall, "BeginElement before BeginArguments");
    if (m_open.empty())
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "BeginElement(\"" + name + "\") after the arguments were closed");
    if (!IsXmlName(name))
        ServerFailure(FailureNumber::InvalidProcedureCall, "\"" + name + "\" is not an element name");
    m_open.push_back(m_open.back().AppendElement(name));
}

void FolderDataServiceCall::AddAttribute(const std::string& name, const Variant& value) {
    if (m_open.size() < 2)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "AddAttribute(\"" + name + "\") outside an element");
    if (!IsXmlName(name))
        ServerFailure(FailureNumber::InvalidProcedureCall, "\"" + name + "\" is not an attribute name");
    if (value.IsObject())
        ServerFailure(FailureNumber::TypeMismatch, "The attribute " + name + " was given an object");
    m_open.back().SetAttribute(name, value.ToString());
}

void FolderDataServiceCall::EndElement(const std::string& name) {
    if (m_open.size() < 2)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "EndElement(\"" + name + "\") without an open element");
    const std::string open = m_open.back().Name();
    if (open != name)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "EndElement(\"" + name + "\") does not close the open element \"" + open + "\"");
    m_open.pop_back();
}

std::string FolderDataServiceCall::ArgumentTextForServer() const {
    return m_arguments ? m_arguments->Xml() : m_argumentText;
}

void FolderDataServiceCall::Execute(int32_t) {
    if (m_ran) ServerFailure(FailureNumber::InvalidProcedureCall, "A data service call runs only once");
    m_ran = true;
    if (m_service != kDataService)
        ServerFailure(FailureNumber::NotSupported, "Unknown data service \"" + m_service + "\"");
    if (m_workspace.empty())
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "No workspace is open for " + m_method);
    if (m_method == "DwgAppDiagram::ListDrawingTemplates") {
        m_result = ListDrawingTemplates();
    } else if (m_method == "DwgAppDiagram::GetDrawingTemplateFolders") {
        m_result = GetDrawingTemplateFolders();
    } else if (m_method == "DwgAppStockpile::ListSymbols") {
        m_result = ListSymbols();
    } else {
        ServerFailure(FailureNumber::NotSupported,
                      "The data service " + std::string(kDataService) + " has no method \"" +
                          m_method + "\"");
    }
    m_status = DataServiceStatusSucceeded;
}

std::string FolderDataServiceCall::ListDrawingTemplates() {
    return ReadAnswerFile(fs::path(m_workspace) / "templates.xml").value_or("");
}

std::string FolderDataServiceCall::GetDrawingTemplateFolders() {
    auto arguments = XmlDocument::Create();
    arguments->SetValidateOnParse(false);
    const std::string text = ArgumentTextForServer();
    if (!arguments->LoadXml(text))
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "The arguments of GetDrawingTemplateFolders do not parse: " +
                          arguments->ParseError());
    XmlNode root = arguments->DocumentElement();
    XmlNode templateElement = root.Name() == "Template" ? root : root.FirstChildElement("Template");
    std::optional<std::string> name;
    if (templateElement) name = templateElement.Attribute("Name");
    if (!name)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "GetDrawingTemplateFolders needs a Template element with a Name");
    if (name->empty()) return "";
    // The name only ever becomes one encoded file name inside templates/.
    const fs::path file = fs::path(m_workspace) / "templates" / (EncodeTemplateName(*name) + ".xml");
    return ReadAnswerFile(file).value_or("");
}

std::string FolderDataServiceCall::ListSymbols() {
    if (auto stored = ReadAnswerFile(fs::path(m_workspace) / "symbols.xml")) return *stored;
    return BuildSymbolCatalogue(m_workspace + "/Symbols");
}

// ---- Context and server ------------------------------------------------------------------

std::shared_ptr<DataServiceCall> FolderServerContext::NewDataServiceCall() {
    auto server = m_server.lock();
    if (!server) ServerFailure(FailureNumber::ObjectNotSet, "The database server is gone");
    return std::make_shared<FolderDataServiceCall>(server->WorkspaceFolder());
}

FolderDatabaseServer::FolderDatabaseServer()
    : m_events(std::make_shared<FolderWorkspaceEventSource>()) {}

std::shared_ptr<FolderDatabaseServer> FolderDatabaseServer::Create() {
    std::shared_ptr<FolderDatabaseServer> server(new FolderDatabaseServer());
    server->m_context = std::make_shared<FolderServerContext>(server);
    return server;
}

std::string FolderDatabaseServer::WorkspaceFolder() const {
    return m_workspace ? m_workspace->Folder() : std::string();
}

void FolderDatabaseServer::OpenWorkspace(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::path(folder), ec))
        ServerFailure(FailureNumber::PathNotFound, "No workspace folder \"" + folder + "\"");
    auto workspace = std::make_shared<FolderWorkspaceInfo>(folder);
    // A subscriber failing on the close still gets the open; its failure is
    // raised once both events have gone out.
    std::exception_ptr closeFailure;
    if (m_workspace) {
        try {
            CloseWorkspace();
        } catch (...) {
            closeFailure = std::current_exception();
        }
    }
    m_workspace = std::move(workspace);
    m_events->Fire(WorkspaceEventCode::Open);
    if (closeFailure) std::rethrow_exception(closeFailure);
}

void FolderDatabaseServer::CloseWorkspace() {
    m_workspace.reset();
    m_events->Fire(WorkspaceEventCode::Close);
}

}  // namespace symlib
