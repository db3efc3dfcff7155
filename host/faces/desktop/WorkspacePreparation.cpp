/*
 * Builds a workspace's symbol catalogue ahead of time and slips it into a later data service call.
 * What PrepareWorkspace gives is handed to Offer; Context hands out an OfferingContext, whose
 * calls are OfferedCall wrappers. A wrapper executed as the catalogue call takes the offer by
 * symbol root and keeps the text as its own result; otherwise the server's call runs. The offer
 * must be in place before that Execute, and taking it empties it.
 */
#include "WorkspacePreparation.h"

#include <filesystem>

#include "Failure.h"
#include "FolderWorkspaceServer.h"

namespace symlib::gui {

namespace fs = std::filesystem;

PreparedWorkspace PrepareWorkspace(const std::string& folder) {
    PreparedWorkspace prepared;
    prepared.folder = folder;
    // The root as the server will name it, so that the offer is found.
    prepared.symbolRoot = FolderWorkspaceInfo(folder).SymbolRootFolder();
    // The error_code forms keep a disk error from throwing. For symbols.xml an error counts like a
    // stored catalogue, so in doubt nothing is built.
    std::error_code ec;
    // A stored catalogue is the server's to read; a workspace without a
    // symbol root has nothing to build.
    if (fs::exists(fs::path(folder) / "symbols.xml", ec) || ec) return prepared;
    ec.clear();
    if (!fs::is_directory(fs::path(prepared.symbolRoot), ec)) return prepared;
    try {
        prepared.catalogue = BuildSymbolCatalogue(prepared.symbolRoot);
    } catch (...) {
        // The open builds it again and reports what went wrong.
        prepared.catalogue.reset();
    }
    return prepared;
}

namespace {

// A data service call that answers the symbol catalogue call from the offer
// and passes every other call, and every step of it, to the server's call.
class OfferedCall : public DataServiceCall {
public:
    OfferedCall(std::shared_ptr<DataServiceCall> call, std::weak_ptr<CatalogueOfferingServer> server)
        : m_call(std::move(call)), m_server(std::move(server)) {}

    void SetServiceName(const std::string& name) override {
        m_service = name;
        m_call->SetServiceName(name);
    }
    void SetMethodName(const std::string& name) override {
        m_method = name;
        m_call->SetMethodName(name);
    }
    void SetArgumentText(const std::string& text) override { m_call->SetArgumentText(text); }
    void SetOptions(int32_t options) override { m_call->SetOptions(options); }
    // The offer is looked for when the call runs, so it may arrive after the call was set up. It
    // takes a live server, an open workspace and an offer for that workspace's symbol root; if one
    // is missing, the server's call, which got every setting too, runs instead.
    void Execute(int32_t flag) override {
        if (!m_answered && m_service == kDataService && m_method == "DwgAppStockpile::ListSymbols") {
            auto server = m_server.lock();
            auto workspace = server ? server->CurrentWorkspace() : nullptr;
            if (workspace) {
                if (auto catalogue = server->Take(workspace->SymbolRootFolder())) {
                    m_result = std::move(*catalogue);
                    m_answered = true;
                    return;
                }
            }
        }
        // Reached when an answered call is run again. Without this the server's call would run
        // while ResultXml went on giving the offered text.
        if (m_answered)
            Raise(FailureNumber::InvalidProcedureCall, kServerSource, "A data service call runs only once");
        m_call->Execute(flag);
    }
    std::string ResultXml() override { return m_answered ? m_result : m_call->ResultXml(); }
    int32_t Status() override { return m_answered ? DataServiceStatusSucceeded : m_call->Status(); }
    void BeginArguments() override { m_call->BeginArguments(); }
    void BeginElement(const std::string& name) override { m_call->BeginElement(name); }
    void AddAttribute(const std::string& name, const Variant& value) override {
        m_call->AddAttribute(name, value);
    }
    void EndElement(const std::string& name) override { m_call->EndElement(name); }

private:
    std::shared_ptr<DataServiceCall> m_call;
    std::weak_ptr<CatalogueOfferingServer> m_server;
    std::string m_service, m_method, m_result;
    // A flag of its own, since an empty catalogue text is still an answer.
    bool m_answered = false;
};

class OfferingContext : public ServerContext {
public:
    OfferingContext(std::shared_ptr<ServerContext> context, std::weak_ptr<CatalogueOfferingServer> server)
        : m_context(std::move(context)), m_server(std::move(server)) {}
    std::shared_ptr<DataServiceCall> NewDataServiceCall() override {
        return std::make_shared<OfferedCall>(m_context->NewDataServiceCall(), m_server);
    }

private:
    std::shared_ptr<ServerContext> m_context;
    // Weak, because the server keeps this context in m_context: a shared pointer back would keep
    // both alive for good.
    std::weak_ptr<CatalogueOfferingServer> m_server;
};

// Paths compared as the panel and the disk may write them.
std::string Slashed(std::string path) {
    // So "a\b" and "a/b" compare equal; case and a trailing separator still count.
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace

std::shared_ptr<CatalogueOfferingServer> CatalogueOfferingServer::Create(std::shared_ptr<DatabaseServer> server) {
    return std::shared_ptr<CatalogueOfferingServer>(new CatalogueOfferingServer(std::move(server)));
}

std::shared_ptr<ServerContext> CatalogueOfferingServer::Context() {
    auto inner = m_server->Context();
    if (!inner) return nullptr;
    // The wrapper is kept while the server gives the same inner context and remade when it gives
    // another, so that new calls come from the current one.
    if (!m_context || m_innerContext.lock() != inner) {
        m_context = std::make_shared<OfferingContext>(inner, weak_from_this());
        m_innerContext = inner;
    }
    return m_context;
}

void CatalogueOfferingServer::Offer(const PreparedWorkspace& prepared) {
    if (prepared.catalogue) m_offer = prepared;
    else m_offer.reset();
}

std::optional<std::string> CatalogueOfferingServer::Take(const std::string& symbolRoot) {
    if (!m_offer || !m_offer->catalogue || Slashed(m_offer->symbolRoot) != Slashed(symbolRoot))
        return std::nullopt;
    // A moved-from optional still counts as filled, so the whole offer is reset and a second Take
    // finds nothing. A call for another root has returned above and left the offer in place.
    std::optional<std::string> catalogue = std::move(m_offer->catalogue);
    m_offer.reset();
    return catalogue;
}

}  // namespace symlib::gui
