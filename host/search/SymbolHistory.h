#pragma once
// The user's recent and favourite symbols, kept in the registry store beside
// the panel's own settings (HKCU, the "Symbol Library" key of the
// application's settings): "RecentSymbols", the last symbols placed, newest
// first, without repeats; "FavouriteSymbols", the starred symbols in the
// order they were starred. Both are paths relative to the symbol root joined
// by ";". Nothing is cached: every call reads or writes the store, so two
// processes on one store agree.
//
// A stored path whose file is gone is left out of what is shown but stays
// stored: it may belong to another workspace, whose symbol root is elsewhere.

#include <string>
#include <vector>

namespace symlib::search {

class SymbolHistory {
  public:
    // The store key and value names.
    static const char* const kKey;
    static const char* const kRecentValue;
    static const char* const kFavouritesValue;
    // How many placed symbols are remembered.
    static constexpr size_t kRecentCount = 20;

    // Paths are relative to symbolRoot ("\" separated); symbolRoot is where
    // they are looked for on disk. Without a root nothing exists on disk.
    explicit SymbolHistory(std::string symbolRoot = {}) : m_root(std::move(symbolRoot)) {}
    void SetSymbolRoot(std::string symbolRoot) { m_root = std::move(symbolRoot); }

    // The recent symbols whose files exist, newest first.
    std::vector<std::string> Recent() const;
    // The starred symbols whose files exist.
    std::vector<std::string> Favourites() const;
    // Whether the path is starred (its file need not exist).
    bool IsFavourite(const std::string& path) const;

    // Puts path first in the recent list, dropping an older entry of it and
    // anything past kRecentCount. False (nothing stored) for a path that
    // cannot be kept: empty, or holding ";".
    bool Placed(const std::string& path);
    // Stars the path, or unstars it when starred; the new state. Raises 5
    // for a path that cannot be kept (empty, or holding ";") and 75 when the
    // store refuses the write.
    bool ToggleFavourite(const std::string& path);

    // The stored lists as they are, gone files included.
    static std::vector<std::string> StoredRecent();
    static std::vector<std::string> StoredFavourites();

    // The path in the form the lists keep: "/" becomes "\", a run of
    // separators one, and leading separators go.
    static std::string Normal(std::string path);

  private:
    std::vector<std::string> Existing(const std::vector<std::string>& paths) const;
    std::string m_root;
};

}  // namespace symlib::search
