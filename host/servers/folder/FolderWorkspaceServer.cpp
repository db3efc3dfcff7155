#include "host/servers/folder/FolderWorkspaceServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "FileSystem.h"
#include "host/workspace/SymbolFile.h"

namespace symlib {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ServerFailure(int32_t number, const std::string& description) {
    Raise(number, kServerSource, description);
}

std::string Quoted(const fs::path& path) {
    // Appended in steps: GCC 12 warns falsely (-Wrestrict) on "\"" + string&& + "\"".
    std::string text = "\"";
    text += path.native();
    text += '"';
    return text;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// An answer file kept open after its text was read, to read it again.
struct KeptAnswer {
    int fd = -1;
    fs::path path;
    struct stat seen {};
    ~KeptAnswer() {
        if (fd >= 0) ::close(fd);
    }

    // The same text again; a failure when the file is no longer what was read.
    std::string ReadAgain() const {
        struct stat now {};
        std::string text(static_cast<size_t>(seen.st_size), '\0');
        size_t done = 0;
        // The change time also moves when the file is renamed over or
        // removed (its link count changes); only then may it differ.
        const bool same = ::fstat(fd, &now) == 0 && now.st_ino == seen.st_ino &&
                          now.st_size == seen.st_size && SameTime(now.st_mtim, seen.st_mtim) &&
                          (SameTime(now.st_ctim, seen.st_ctim) || now.st_nlink != seen.st_nlink);
        while (same && done < text.size()) {
            const ssize_t got =
                ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        if (!same || done != text.size())
            Raise(FailureNumber::PathFileAccessError, kServerSource,
                  Quoted(path) + " changed after the call read it; run the call again");
        return text;
    }
};

namespace {

// The text of an answer file; none when there is no such file. A file that
// exists but cannot be read is a failure, not an empty answer. The file is
// opened first and the open file asked what it is, so that nothing swapped
// in after a look at the name is read or waited on (a FIFO cannot block the
// open under O_NONBLOCK and is refused by fstat).
std::optional<std::string> ReadAnswerFile(const fs::path& path,
                                          std::shared_ptr<KeptAnswer>* keep = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ServerFailure(FailureNumber::PathFileAccessError,
                      "Cannot read " + Quoted(path) + ": " + std::strerror(errno));
    }
    auto kept = std::make_shared<KeptAnswer>();
    kept->fd = fd;
    kept->path = path;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        ServerFailure(FailureNumber::PathFileAccessError,
                      "Cannot read " + Quoted(path) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        ServerFailure(FailureNumber::PathFileAccessError, Quoted(path) + " is not a file");
    auto tooLarge = [&](uint64_t size) {
        ServerFailure(FailureNumber::PathFileAccessError,
                      Quoted(path) + " is " + std::to_string(size) + " bytes, larger than the " +
                          std::to_string(kMaxAnswerBytes >> 20) +
                          " MiB an answer file may hold; nothing of it was read");
    };
    if (static_cast<uint64_t>(st.st_size) > kMaxAnswerBytes)
        tooLarge(static_cast<uint64_t>(st.st_size));
    // Read in one piece at the size the file has now; a file that grows
    // meanwhile is read on to its end, up to the limit.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > kMaxAnswerBytes) tooLarge(text.size());
            text.resize(text.size() + 65536);
        }
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            ServerFailure(FailureNumber::PathFileAccessError,
                          "Cannot read " + Quoted(path) + ": " + std::strerror(errno));
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    if (text.size() > kMaxAnswerBytes) tooLarge(text.size());
    if (keep && ::fstat(fd, &kept->seen) == 0 &&
        static_cast<size_t>(kept->seen.st_size) == text.size())
        *keep = std::move(kept);
    return text;
}

// Raises when the text is not one well-formed document, as the panel's
// parser would find it: the failure names the file (by its name in the
// workspace) and where the parser stopped, so the record says what and
// where instead of the panel's later "object not set".
void CheckParses(const std::string& text, const std::string& name) {
    if (text.empty()) return;  // an empty answer, as for a missing file
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                             pugi::parse_pi | pugi::parse_doctype | pugi::parse_fragment;
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    std::string why;
    if (!result) {
        size_t line = 1;
        size_t column = 1;
        const auto offset =
            std::min(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)), text.size());
        for (size_t i = 0; i < offset; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;  // columns count characters, not the bytes of UTF-8
            }
        }
        why = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
              result.description();
    } else {
        size_t elements = 0;
        for (pugi::xml_node node : doc.children()) {
            if (node.type() == pugi::node_element) ++elements;
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                why = "text outside the document element";
                break;
            }
        }
        if (why.empty() && elements != 1)
            why = elements == 0 ? "no document element" : "more than one document element";
    }
    if (!why.empty())
        ServerFailure(FailureNumber::InvalidProcedureCall, name + " does not parse (" + why + ")");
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

std::string BuildSymbolCatalogue(const std::string& symbolRoot) {
    return BuildSymbolCatalogue(symbolRoot, CatalogueOptions{}).value_or("");
}

// ---- Workspace ------------------------------------------------------------------

FolderWorkspaceInfo::FolderWorkspaceInfo(std::string folder)
    : m_folder(AbsoluteFolder(folder)), m_symbolRoot(m_folder + "/Symbols") {}

// ---- Events -----------------------------------------------------------------------

int32_t FolderWorkspaceEventSource::Subscribe(std::shared_ptr<IQXEventSubscriber> subscriber) {
    if (!subscriber)
        ServerFailure(FailureNumber::ObjectNotSet, "Subscribe was given no subscriber");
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
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "\"" + name + "\" is not an element name");
    m_open.push_back(m_open.back().AppendElement(name));
}

void FolderDataServiceCall::AddAttribute(const std::string& name, const Variant& value) {
    if (m_open.size() < 2)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "AddAttribute(\"" + name + "\") outside an element");
    if (!IsXmlName(name))
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "\"" + name + "\" is not an attribute name");
    if (value.IsObject())
        ServerFailure(FailureNumber::TypeMismatch,
                      "The attribute " + name + " was given an object");
    m_open.back().SetAttribute(name, value.ToString());
}

void FolderDataServiceCall::EndElement(const std::string& name) {
    if (m_open.size() < 2)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "EndElement(\"" + name + "\") without an open element");
    const std::string open = m_open.back().Name();
    if (open != name)
        ServerFailure(
            FailureNumber::InvalidProcedureCall,
            "EndElement(\"" + name + "\") does not close the open element \"" + open + "\"");
    m_open.pop_back();
}

std::string FolderDataServiceCall::ArgumentTextForServer() const {
    return m_arguments ? m_arguments->Xml() : m_argumentText;
}

void FolderDataServiceCall::Execute(int32_t) {
    if (m_ran)
        ServerFailure(FailureNumber::InvalidProcedureCall, "A data service call runs only once");
    m_ran = true;
    if (m_service != kDataService)
        ServerFailure(FailureNumber::NotSupported, "Unknown data service \"" + m_service + "\"");
    if (m_workspace.empty())
        ServerFailure(FailureNumber::InvalidProcedureCall, "No workspace is open for " + m_method);
    if (m_method == "DwgAppDiagram::ListDrawingTemplates") {
        m_result = ListDrawingTemplates();
    } else if (m_method == "DwgAppDiagram::GetDrawingTemplateFolders") {
        m_result = GetDrawingTemplateFolders();
    } else if (m_method == "DwgAppStockpile::ListSymbols") {
        m_result = ListSymbols();
    } else {
        ServerFailure(FailureNumber::NotSupported, "The data service " + std::string(kDataService) +
                                                       " has no method \"" + m_method + "\"");
    }
    m_status = DataServiceStatusSucceeded;
}

std::string FolderDataServiceCall::ResultXml() {
    if (!m_kept) return m_result;
    if (!m_handedOver) {
        m_handedOver = true;
        return std::move(m_result);
    }
    return m_kept->ReadAgain();
}

std::string FolderDataServiceCall::ListDrawingTemplates() {
    std::string text =
        ReadAnswerFile(fs::path(m_workspace) / "templates.xml", &m_kept).value_or("");
    CheckParses(text, "templates.xml");
    return text;
}

std::string FolderDataServiceCall::GetDrawingTemplateFolders() {
    auto arguments = XmlDocument::Create();
    arguments->SetValidateOnParse(false);
    const std::string text = ArgumentTextForServer();
    if (!arguments->LoadXml(text))
        ServerFailure(
            FailureNumber::InvalidProcedureCall,
            "The arguments of GetDrawingTemplateFolders do not parse: " + arguments->ParseError());
    XmlNode root = arguments->DocumentElement();
    XmlNode templateElement = root.Name() == "Template" ? root : root.FirstChildElement("Template");
    std::optional<std::string> name;
    if (templateElement) name = templateElement.Attribute("Name");
    if (!name)
        ServerFailure(FailureNumber::InvalidProcedureCall,
                      "GetDrawingTemplateFolders needs a Template element with a Name");
    if (name->empty()) return "";
    // The name only ever becomes one encoded file name inside templates/.
    const fs::path file =
        fs::path(m_workspace) / "templates" / (EncodeTemplateName(*name) + ".xml");
    return ReadAnswerFile(file, &m_kept).value_or("");
}

std::string FolderDataServiceCall::ListSymbols() {
    if (auto stored = ReadAnswerFile(fs::path(m_workspace) / "symbols.xml", &m_kept))
        return std::move(*stored);
    if (m_prepared) {
        std::lock_guard<std::mutex> hold(m_prepared->lock);
        if (m_prepared->text && m_prepared->folder == m_workspace) {
            std::string text = std::move(*m_prepared->text);
            m_prepared->text.reset();
            LogCatalogueRecords(std::exchange(m_prepared->records, {}));
            return text;
        }
    }
    CatalogueOptions options;
    options.useCache = true;
    return BuildSymbolCatalogue(m_workspace + "/Symbols", options).value_or("");
}

// ---- Context and server ------------------------------------------------------------------

std::shared_ptr<DataServiceCall> FolderServerContext::NewDataServiceCall() {
    auto server = m_server.lock();
    if (!server) ServerFailure(FailureNumber::ObjectNotSet, "The database server is gone");
    return std::make_shared<FolderDataServiceCall>(server->WorkspaceFolder(), server->Prepared());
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
    {
        std::lock_guard<std::mutex> hold(m_prepared->lock);
        if (m_prepared->folder != m_workspace->Folder()) m_prepared->text.reset();
    }
    m_events->Fire(WorkspaceEventCode::Open);
    if (closeFailure) std::rethrow_exception(closeFailure);
}

bool FolderDatabaseServer::PrepareWorkspace(const std::string& folder,
                                            const CatalogueProgress& progress) {
    const std::string absolute = AbsoluteFolder(folder);
    {
        std::lock_guard<std::mutex> hold(m_prepared->lock);
        m_prepared->folder = absolute;
        m_prepared->text.reset();
    }
    struct stat st {};
    if (::stat((absolute + "/symbols.xml").c_str(), &st) == 0) return true;
    CatalogueOptions options;
    options.progress = progress;
    options.useCache = true;
    // Built on the caller's thread: what it left out is logged by the
    // ListSymbols that takes it, on the panel's.
    std::vector<std::string> records;
    options.records = &records;
    std::optional<std::string> text = BuildSymbolCatalogue(absolute + "/Symbols", options);
    if (!text) return false;
    std::lock_guard<std::mutex> hold(m_prepared->lock);
    // Kept only when no later preparation took the slot meanwhile.
    if (m_prepared->folder != absolute || m_prepared->text) return true;
    m_prepared->text = std::move(text);
    m_prepared->records = std::move(records);
    return true;
}

void FolderDatabaseServer::CloseWorkspace() {
    m_workspace.reset();
    m_events->Fire(WorkspaceEventCode::Close);
}

}  // namespace symlib
