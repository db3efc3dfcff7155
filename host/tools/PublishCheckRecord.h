#pragma once
// What the rules over the whole workspace found at a folder's last publish,
// kept beside the folder's publish stamps (in the user's state folder, never
// in the workspace): the key of what those rules read then (the documents,
// the folders and the symbol files' names, the checker program and the
// user's walk setting) and every finding they made. While the key is the
// same the rules would find the same again, so a publish tells what is kept
// instead of running them.

#include <optional>
#include <string>

#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {

class PublishCheckRecord {
  public:
    // The record kept at path ("" keeps none), for what the rules read now
    // (layoutDigest, from the publish's walk).
    PublishCheckRecord(std::string path, const std::string& layoutDigest);

    // The findings of the rules over the whole workspace and the templates
    // and folders they checked, when the record was made for the same key;
    // none when there is no such record or it does not read whole.
    std::optional<CheckReport> Kept() const;

    // Keeps report (the rules over the whole workspace) under the current
    // key. Failing to write is not an error: the next publish runs the rules.
    void Keep(const CheckReport& report) const;

  private:
    std::string m_path;
    std::string m_key;
};

}  // namespace symlib::tools
