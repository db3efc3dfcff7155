/*
 * Holds the keys in one sorted map under their folded paths, each with its values in a map under
 * folded names, so that lookup, deleting a branch and comparing two trees rest on the same order.
 * Apply changes the tree by way of Make and Delete, and the spelling to show is kept beside the
 * folded one. DifferenceTo walks two trees side by side and hands each key, or pair of keys, to
 * KeyDifference, which writes the lines and counts.
 */
#include "host/tools/RegTree.h"

#include "host/tools/RegFile.h"

namespace symlib::tools {
namespace {

using RegistryStore::TreeChange;

// Letter case folded as the store folds it: ASCII only.
std::string Fold(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The "" entry is the root; Delete leaves it alone, so it is there for the life of the tree.
RegTree::RegTree() { m_keys.emplace("", Key{}); }

RegTree::RegTree(const std::vector<RegistryStore::TreeKey>& keys) : RegTree() {
    for (const auto& key : keys) {
        // Keys go in as listed, without making missing levels, so the list has to hold the parents
        // itself. Paths that fold alike share one entry.
        Key& made = m_keys[Fold(key.path)];
        made.path = key.path;
        for (const auto& value : key.values) made.values[Fold(value.name)] = value;
    }
}

RegTree::Key& RegTree::Make(const std::string& path) {
    std::string stored, folded;
    Key* key = &m_keys[""];
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        const std::string level = path.substr(start, end - start);
        if (start > 0) {
            stored += '\\';
            folded += '\\';
        }
        folded += Fold(level);
        auto [it, made] = m_keys.try_emplace(folded);
        // A new level is spelt as its parent's stored path plus the level as given: with
        // "SOFTWARE" present, "software\New" finds it by "software" and makes "SOFTWARE\New".
        if (made) it->second.path = stored + level;
        stored = it->second.path;
        key = &it->second;
        start = end + 1;
    }
    return *key;
}

void RegTree::Delete(const std::string& path) {
    const std::string folded = Fold(path);
    auto it = m_keys.find(folded);
    if (it == m_keys.end() || folded.empty()) return;
    m_keys.erase(it);
    // The sub-keys are together: they begin with its path and a backslash.
    const std::string below = folded + '\\';
    // The search starts afresh because the sub-keys need not follow the key directly: "a b" sorts
    // between "a" and "a\x", as a blank comes before a backslash.
    auto first = m_keys.lower_bound(below);
    auto last = first;
    while (last != m_keys.end() && last->first.compare(0, below.size(), below) == 0) ++last;
    m_keys.erase(first, last);
}

void RegTree::Apply(const std::vector<TreeChange>& changes) {
    for (const TreeChange& change : changes) {
        switch (change.kind) {
            case TreeChange::Kind::CreateKey:
                Make(change.path);
                break;
            case TreeChange::Kind::DeleteKey:
                Delete(change.path);
                break;
            case TreeChange::Kind::SetValue: {
                auto& values = Make(change.path).values;
                auto [it, made] = values.try_emplace(Fold(change.name));
                if (made) it->second.name = change.name;
                it->second.type = change.type;
                it->second.data = change.data;
                break;
            }
            case TreeChange::Kind::DeleteValue: {
                // Looked up without Make, since deleting a value must not bring a missing key into
                // being.
                auto key = m_keys.find(Fold(change.path));
                if (key != m_keys.end()) key->second.values.erase(Fold(change.name));
                break;
            }
        }
    }
}

std::vector<RegistryStore::TreeKey> RegTree::Keys() const {
    std::vector<RegistryStore::TreeKey> keys;
    keys.reserve(m_keys.size());
    for (const auto& [folded, key] : m_keys) {
        RegistryStore::TreeKey out{key.path, {}};
        out.values.reserve(key.values.size());
        for (const auto& [name, value] : key.values) out.values.push_back(value);
        keys.push_back(std::move(out));
    }
    return keys;
}

RegTree::Difference RegTree::DifferenceTo(const RegTree& after, const std::string& rootName) const {
    Difference difference;
    auto b = m_keys.begin();
    auto a = after.m_keys.begin();
    while (b != m_keys.end() || a != after.m_keys.end()) {
        // A merge of two sorted lists: the smaller path exists on one side only, and only that
        // side moves on. With "", "a", "c" before and "", "b", "c" after, "a" is deleted, "b" is
        // made, and "" and "c" are compared.
        if (a == after.m_keys.end() || (b != m_keys.end() && b->first < a->first)) {
            KeyDifference(&(b++)->second, nullptr, rootName, difference);
        } else if (b == m_keys.end() || a->first < b->first) {
            KeyDifference(nullptr, &(a++)->second, rootName, difference);
        } else {
            KeyDifference(&(b++)->second, &(a++)->second, rootName, difference);
        }
    }
    return difference;
}

// One key's lines: all of it when it is made or deleted, else the values
// that differ under its name.
void RegTree::KeyDifference(const Key* before, const Key* after, const std::string& rootName,
                            Difference& difference) const {
    const Key& key = after ? *after : *before;
    const std::string name = "[" + rootName + (key.path.empty() ? "" : "\\" + key.path) + "]";
    std::vector<std::string> lines;
    static const std::map<std::string, RegistryStore::TreeValue> none;
    const auto& old = before ? before->values : none;
    const auto& now = after ? after->values : none;
    for (const auto& [folded, value] : old) {
        auto found = now.find(folded);
        if (found == now.end()) {
            lines.push_back("- " + FormatValue(value));
            // Values lost with their whole key are listed but not counted, as the key itself
            // counts as deleted.
            difference.valuesDeleted += after ? 1 : 0;
        } else if (found->second.type != value.type || found->second.data != value.data) {
            lines.push_back("- " + FormatValue(value));
            lines.push_back("+ " + FormatValue(found->second));
            ++difference.valuesSet;
        }
    }
    for (const auto& [folded, value] : now) {
        if (old.count(folded)) continue;
        lines.push_back("+ " + FormatValue(value));
        ++difference.valuesSet;
    }
    // The heading is settled last because it depends on lines: a key on both sides with equal
    // values adds nothing at all.
    if (!before || !after) {
        difference.lines.push_back((after ? "+ " : "- ") + name);
        ++(after ? difference.keysMade : difference.keysDeleted);
    } else if (!lines.empty()) {
        difference.lines.push_back("  " + name);
    }
    difference.lines.insert(difference.lines.end(), lines.begin(), lines.end());
}

}  // namespace symlib::tools
