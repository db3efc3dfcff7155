#pragma once
// Temporary folders and files for the host's tests.

#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"

namespace hosttest {

// A folder of its own for one test, removed with everything in it afterwards;
// its path as a filesystem path, for composing with "/".
class TempFolder : public ::TempFolder {
  public:
    TempFolder() : ::TempFolder("qx-host"), m_path(::TempFolder::path()) {}
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A well-formed symbol file of that name and kind, with a Description
// child when description is given (as XML text).
inline std::string SymbolText(const std::string& name, int kind,
                              const std::string& description = {}) {
    return "<Symbol Name=\"" + name + "\" BehaviourKind=\"" + std::to_string(kind) +
           "\"><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0 4 "
           "H8\"/></svg>" +
           (description.empty() ? "" : "<Description>" + description + "</Description>") +
           "</Symbol>";
}

}  // namespace hosttest
