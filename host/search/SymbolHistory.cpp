/*
 * Keeps two lists of symbol paths as joined text in the registry store and reads them back
 * filtered by what is on disk. Changes go through one read-edit-write helper, whose edit callback
 * works on the list found in the store, while reads split the text anew on each call. Paths are
 * normalised before they are compared or stored, so both sides must keep using the same form.
 */
#include "host/search/SymbolHistory.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "Conversions.h"
#include "Failure.h"
#include "FileSystem.h"
#include "RegistryStore.h"

namespace symlib::search {

const char* const SymbolHistory::kKey =
    "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\Symbol "
    "Library";
const char* const SymbolHistory::kRecentValue = "RecentSymbols";
const char* const SymbolHistory::kFavouritesValue = "FavouriteSymbols";

namespace {

constexpr const char* kSource = "symlib.search";

// A key that does not open and a value that cannot be read both give an empty list, so callers
// cannot tell a failed read from a list never stored.
std::vector<std::string> ReadList(const char* valueName) {
    RegistryStore::Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, SymbolHistory::kKey, 0,
                               RegistryStore::AccessQueryValue,
                               &key) != RegistryStore::StatusSuccess)
        return {};
    const std::optional<std::string> text = RegistryStore::ReadText(key, valueName);
    RegistryStore::CloseKey(key);
    if (!text) return {};
    return Conversions::Split(*text, ';', false);
}

std::string JoinList(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        if (!text.empty()) text += ';';
        text += path;
    }
    return text;
}

// Changes one stored list in a single store transaction, so that another
// session changing the same list at the same moment loses nothing: edit
// gets the list as stored now and changes it in place (it may run more than
// once); false when it wants nothing written. The store's status.
int32_t UpdateList(const char* valueName,
                   const std::function<bool(std::vector<std::string>&)>& edit) {
    return RegistryStore::UpdateText(
        RegistryStore::RootCurrentUser, SymbolHistory::kKey, valueName,
        [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
            std::vector<std::string> paths =
                stored ? Conversions::Split(*stored, ';', false) : std::vector<std::string>();
            if (!edit(paths)) return std::nullopt;
            return JoinList(paths);
        });
}

// The separator has no escape, so a path such as "a;b" would come back as two entries. Callers
// pass the normalised path, which turns "/" into an empty one and so has it refused.
bool Keepable(const std::string& path) {
    return !path.empty() && path.find(';') == std::string::npos;
}

}  // namespace

// Drops a separator that would come first or follow another: "/Pumps//a.sym" becomes
// "Pumps\a.sym". One trailing separator stays, and letter case is untouched, so spellings that
// differ in case are separate entries.
std::string SymbolHistory::Normal(std::string path) {
    std::string normal;
    normal.reserve(path.size());
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && (normal.empty() || normal.back() == '\\')) continue;
        normal += c;
    }
    return normal;
}

std::vector<std::string> SymbolHistory::StoredRecent() { return ReadList(kRecentValue); }
std::vector<std::string> SymbolHistory::StoredFavourites() { return ReadList(kFavouritesValue); }

std::vector<std::string> SymbolHistory::Existing(const std::vector<std::string>& paths) const {
    std::vector<std::string> shown;
    if (m_root.empty()) return shown;
    for (const std::string& path : paths) {
        struct stat info {};
        // stat follows links, so a link to a regular file counts; folders and paths that fail are
        // left out, and the order is kept.
        const std::string disk = FileSystem::ToDiskPath(m_root + "\\" + path);
        if (::stat(disk.c_str(), &info) == 0 && S_ISREG(info.st_mode)) shown.push_back(path);
    }
    return shown;
}

std::vector<std::string> SymbolHistory::Recent() const { return Existing(StoredRecent()); }
std::vector<std::string> SymbolHistory::Favourites() const { return Existing(StoredFavourites()); }

bool SymbolHistory::IsFavourite(const std::string& path) const {
    const std::string normal = Normal(path);
    const auto stored = StoredFavourites();
    return std::find(stored.begin(), stored.end(), normal) != stored.end();
}

bool SymbolHistory::Placed(const std::string& path) {
    const std::string normal = Normal(path);
    if (!Keepable(normal)) return false;
    return UpdateList(kRecentValue, [&](std::vector<std::string>& recent) {
               recent.erase(std::remove(recent.begin(), recent.end(), normal), recent.end());
               recent.insert(recent.begin(), normal);
               // Cutting is needed for a new path on a full list, 20 entries becoming 21; the test
               // matters because resize would pad a shorter list with empty paths.
               if (recent.size() > kRecentCount) recent.resize(kRecentCount);
               return true;
           }) == RegistryStore::StatusSuccess;
}

bool SymbolHistory::ToggleFavourite(const std::string& path) {
    const std::string normal = Normal(path);
    if (!Keepable(normal))
        Raise(FailureNumber::InvalidProcedureCall, kSource,
              "\"" + path + "\" cannot be starred: a favourite is a symbol path without \";\"");
    // Set afresh on each run of the edit, so after a rerun the answer matches the list that run
    // was given, not an earlier one.
    bool starred = false;
    const int32_t status = UpdateList(kFavouritesValue, [&](std::vector<std::string>& favourites) {
        const auto found = std::find(favourites.begin(), favourites.end(), normal);
        starred = found == favourites.end();
        if (starred)
            favourites.push_back(normal);
        else
            favourites.erase(found);
        return true;
    });
    if (status != RegistryStore::StatusSuccess)
        Raise(FailureNumber::PathFileAccessError, kSource,
              "The favourite symbols could not be written to the registry store (" +
                  RegistryStore::StatusMessage(status) + ")");
    return starred;
}

}  // namespace symlib::search
