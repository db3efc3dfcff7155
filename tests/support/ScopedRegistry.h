#pragma once
// Points the registry store at an empty folder of its own for one test, and
// back at the test run's folder afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "RegistryStore.h"

class ScopedRegistry {
  public:
    explicit ScopedRegistry(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "qx-registry-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_folder = pattern;
        RegistryStore::SetLocation(m_folder);
    }
    ~ScopedRegistry() {
        RegistryStore::SetLocation(RunFolder());
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;
    const std::string& folder() const { return m_folder; }

    // The folder the test main points the store at for the whole run.
    static std::string& RunFolder() {
        static std::string folder;
        return folder;
    }

  private:
    std::string m_folder;
};
