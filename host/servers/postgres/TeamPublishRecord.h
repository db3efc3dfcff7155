#pragma once
// What a publisher's folder was last published as: the workspace (by its
// number) and the revision it made. It is kept per user, server, workspace
// name and folder in $XDG_STATE_HOME/QX380SymbolLibrary/publish/ (or
// ~/.local/state), never inside the workspace folder, and gives the base a
// publish from that folder is checked against.

#include <cstdint>
#include <optional>
#include <string>

namespace symlib::team {

class PgConnection;

class PublishRecord {
  public:
    PublishRecord(const std::string& conninfo, const std::string& workspace,
                  const std::string& folder);

    // The revision the folder is based on: that of its last publish while
    // the workspace is the same one (same number), else that of the local
    // copy the folder is (its .mirror manifest) for this workspace; none
    // when neither is known.
    std::optional<int64_t> Base(PgConnection& connection) const;

    // Records a publish (or a check that found the folder up to date).
    // Failing to write it is not an error: the next publish is then checked
    // against the start of the history, which refuses rather than undoes.
    void Save(int64_t workspaceId, int64_t revision) const;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_workspace, m_folder, m_path;
};

}  // namespace symlib::team
