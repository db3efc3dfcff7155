/*
 * Pins a workspace folder to an absolute path when the source is constructed.
 */
#include "host/servers/folder/FolderLibrarySource.h"

#include <filesystem>
#include <system_error>

namespace symlib {

FolderLibrarySource::FolderLibrarySource(const std::string& folder) : m_folder(folder) {
    std::error_code ec;
    if (!folder.empty()) {
        const auto absolute = std::filesystem::absolute(folder, ec);
        // If resolving fails, the path stays as it was given.
        if (!ec) m_folder = absolute.string();
    }
}

bool FolderLibrarySource::Prepare(const LibraryProgress&) { return true; }

}  // namespace symlib
