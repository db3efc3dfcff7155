#pragma once
// The team library as a library source, on TeamWorkspaceServer until the
// team room offers a source of its own. The server is given a folder server
// of its own that nobody listens to: the session fires the events of an
// update through its own folder server.

#include <memory>
#include <string>

#include "WorkspaceServer.h"
#include "host/servers/LibrarySource.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/postgres/TeamWorkspaceServer.h"

namespace symlib {

class TeamSourceAdapter : public LibrarySource {
  public:
    TeamSourceAdapter(const std::string& conninfo, const std::string& workspace) {
        team::TeamWorkspaceServer::Options options;
        options.conninfo = conninfo;
        options.workspace = workspace;
        m_team =
            team::TeamWorkspaceServer::Create(std::move(options), FolderDatabaseServer::Create());
    }
    // The old server syncs when it attaches: Prepare attaches, and Attach
    // does so only when Prepare did not.
    bool Prepare(const LibraryProgress&) override {
        m_team->Attach();
        m_attached = true;
        return true;
    }
    void Attach() override {
        if (!m_attached) m_team->Attach();
        m_attached = true;
    }
    void Detach() override {
        m_attached = false;
        if (m_team->IsOpen()) m_team->Close();
    }
    std::string Folder() const override { return m_team->MirrorFolder(); }
    std::optional<LibraryUpdate> Poll() override {
        auto update = m_team->DeliverPending();
        if (!update) return std::nullopt;
        LibraryUpdate out;
        out.added = std::move(update->added);
        out.changed = std::move(update->changed);
        out.removed = std::move(update->removed);
        out.revision = update->revision;
        return out;
    }
    void SetWakeup(std::function<void()> wakeup) override { m_team->SetWakeup(std::move(wakeup)); }
    bool ReadOnly() const override { return m_team->Offline(); }
    std::string Describe() const override {
        return m_team->Workspace() + " on " + m_team->ServerDescription();
    }

  private:
    std::shared_ptr<team::TeamWorkspaceServer> m_team;
    bool m_attached = false;
};

}  // namespace symlib
