#pragma once
// Getting a workspace ready before the panel opens it, so that the window
// paints first and the open event runs on a warm server.
//
// The symbol catalogue of a workspace without a stored one (symbols.xml) is
// built from every symbol file under its symbol root: the longest part of an
// open. PrepareWorkspace builds it on a worker thread; the catalogue is then
// offered to CatalogueOfferingServer, which answers the panel's next
// "DwgAppStockpile::ListSymbols" for that workspace with it instead of
// building it again on the UI thread.

#include <memory>
#include <optional>
#include <string>

#include "WorkspaceServer.h"

namespace symlib::gui {

// What preparing a workspace folder gave.
struct PreparedWorkspace {
    std::string folder;
    // The symbol root the catalogue describes (the server's symbol root).
    std::string symbolRoot;
    // The catalogue built from the files; none when the workspace keeps its
    // own catalogue (the server reads it then) or has no symbol root.
    std::optional<std::string> catalogue;
};

// Prepares the workspace folder; safe to run off the UI thread. Never
// raises: what cannot be prepared is left to the open, which reports it.
PreparedWorkspace PrepareWorkspace(const std::string& folder);

// A database server that passes everything to the server it wraps, except
// that the panel's symbol catalogue call on a workspace for which a catalogue
// was offered is answered with it (once; later calls go to the server).
class CatalogueOfferingServer : public DatabaseServer,
                                public std::enable_shared_from_this<CatalogueOfferingServer> {
public:
    static std::shared_ptr<CatalogueOfferingServer> Create(std::shared_ptr<DatabaseServer> server);

    std::shared_ptr<ServerContext> Context() override;
    std::shared_ptr<WorkspaceEventSource> EventSource() override { return m_server->EventSource(); }
    std::shared_ptr<WorkspaceInfo> CurrentWorkspace() override { return m_server->CurrentWorkspace(); }

    // Offers the prepared catalogue (a workspace without one: nothing).
    void Offer(const PreparedWorkspace& prepared);
    void Withdraw() { m_offer.reset(); }
    // The catalogue offered for symbolRoot, taken out of the offer; none
    // when another workspace's or nothing was offered.
    std::optional<std::string> Take(const std::string& symbolRoot);

private:
    explicit CatalogueOfferingServer(std::shared_ptr<DatabaseServer> server) : m_server(std::move(server)) {}
    std::shared_ptr<DatabaseServer> m_server;
    std::shared_ptr<ServerContext> m_context;
    std::weak_ptr<ServerContext> m_innerContext;
    std::optional<PreparedWorkspace> m_offer;
};

}  // namespace symlib::gui
