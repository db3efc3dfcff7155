#pragma once
// A registry subtree held in memory, changed as the store changes it: key
// and value names compare without regard to ASCII letter case and keep the
// case they were first made with, a key is made with every missing level,
// deleting a key takes everything below it. What a settings file would do
// to the store is worked out on it without touching the store.

#include <map>
#include <string>
#include <vector>

#include "RegistryStore.h"

namespace symlib::tools {

class RegTree {
  public:
    // The root key alone.
    RegTree();
    // The keys as RegistryStore::ReadTree gives them (below the root).
    explicit RegTree(const std::vector<RegistryStore::TreeKey>& keys);

    // Applies the changes in order, as RegistryStore::ApplyTreeChanges does.
    void Apply(const std::vector<RegistryStore::TreeChange>& changes);

    // The keys in the store's order (by path without regard to case, a
    // parent before its sub-keys), each with its values by name.
    std::vector<RegistryStore::TreeKey> Keys() const;

    // What differs from this tree in after, as lines of a settings file
    // (REGEDIT4 values on one line) marked "+ " (made, set), "- " (deleted,
    // or the value set over) or "  " (the key of the values below).
    struct Difference {
        std::vector<std::string> lines;
        size_t keysMade = 0, keysDeleted = 0, valuesSet = 0, valuesDeleted = 0;
    };
    Difference DifferenceTo(const RegTree& after, const std::string& rootName) const;

  private:
    struct Key {
        std::string path;                                        // as first made
        std::map<std::string, RegistryStore::TreeValue> values;  // by folded name
    };
    // The key at path, made with every missing level.
    Key& Make(const std::string& path);
    void Delete(const std::string& path);

    void KeyDifference(const Key* before, const Key* after, const std::string& rootName,
                       Difference& difference) const;

    std::map<std::string, Key> m_keys;  // by folded path; "" is the root
};

}  // namespace symlib::tools
