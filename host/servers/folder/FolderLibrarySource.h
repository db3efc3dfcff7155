#pragma once
// The library source of a workspace folder as it is on disk: nothing to
// bring up to date, nothing to listen for, never read-only.

#include <string>

#include "host/servers/LibrarySource.h"

namespace symlib {

class FolderLibrarySource : public LibrarySource {
  public:
    // folder: the workspace folder; a relative one is taken from the current
    // folder now.
    explicit FolderLibrarySource(const std::string& folder);

    // Nothing to do: true.
    bool Prepare(const LibraryProgress& progress) override;
    void Attach() override {}
    void Detach() override {}
    std::string Folder() const override { return m_folder; }
    // Never an update: the folder is read as it is at each open.
    std::optional<LibraryUpdate> Poll() override { return std::nullopt; }
    void SetWakeup(std::function<void()>) override {}
    bool ReadOnly() const override { return false; }
    // The folder.
    std::string Describe() const override { return m_folder; }

  private:
    std::string m_folder;
};

}  // namespace symlib
