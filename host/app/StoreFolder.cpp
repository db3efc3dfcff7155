/*
 * Readies the folder the registry store is kept in. PrepareStoreFolder stops at the first obstacle
 * and returns its wording; UseStoreFolder prints that and sets the store's location regardless.
 */
#include "host/app/StoreFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "RegistryStore.h"
#include "host/workspace/FolderReader.h"

namespace symlib {

std::optional<std::string> PrepareStoreFolder(const std::string& folder) {
    const std::string named = "the registry store folder " + folder;
    std::error_code ec;
    MakePrivateFolders(folder, ec);
    if (ec)
        return named + " cannot be made (" + ec.message() + "): settings are neither read nor kept";
    // Asked before the write test because it costs more: without entry, reading fails as well, so
    // a folder lacking both rights must get the "neither read nor kept" wording.
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return named + " cannot be entered (" + std::strerror(errno) +
               "): settings are neither read nor kept";
    if (::access(folder.c_str(), W_OK) != 0)
        return named + " cannot be written (" + std::strerror(errno) +
               "): settings are read but not kept";
    return std::nullopt;
}

void UseStoreFolder(const std::string& command, const std::string& folder, std::ostream& err) {
    if (const auto problem = PrepareStoreFolder(folder))
        err << "symlib " << command << ": " << *problem << '\n';
    RegistryStore::SetLocation(folder);
}

}  // namespace symlib
