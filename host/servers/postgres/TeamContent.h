#pragma once
// What one revision of a workspace holds, as a publish writes it: read from
// a workspace folder, or rebuilt from the history for a rollback.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/servers/postgres/PathIndex.h"

namespace symlib::team {

struct ContentSymbol {
    std::string path;  // below the symbol root, "\" separated
    std::string file;
    std::string content;  // empty while the bytes are still on disk (below)
    std::string sha256;
    double modified = 0;  // seconds since the epoch
    size_t size = 0;      // of the content
    // When not empty: the file whose bytes (of that SHA-256) the content is,
    // not read yet because its stamps were unchanged since the last publish
    // from the folder; it is read only when the symbol is written.
    std::string disk{};
};

// The symbols of a content in the order they were added (the order a
// folder's walk met them, or path order for a revision read back), looked
// up by path through an index made at the first lookup after an addition.
// Not safe to look up from two threads at once.
class ContentSymbols {
  public:
    // Appends symbol; no symbol of the same path may have been added.
    void Add(ContentSymbol symbol) { m_symbols.push_back(std::move(symbol)); }

    // The symbol whose path is path; nullptr when there is none.
    const ContentSymbol* Find(std::string_view path) const {
        if (m_indexedData != m_symbols.data() || m_index.Count() != m_symbols.size() ||
            !m_index.Built()) {
            m_index.Build(m_symbols.size(), PathAt{&m_symbols});
            m_indexedData = m_symbols.data();
        }
        const size_t at = m_index.Find(path, PathAt{&m_symbols});
        return at == PathIndex::kNone ? nullptr : &m_symbols[at];
    }

    size_t size() const { return m_symbols.size(); }
    bool empty() const { return m_symbols.empty(); }
    std::vector<ContentSymbol>::const_iterator begin() const { return m_symbols.begin(); }
    std::vector<ContentSymbol>::const_iterator end() const { return m_symbols.end(); }

  private:
    // The path at a position, for the index.
    struct PathAt {
        const std::vector<ContentSymbol>* symbols;
        std::string_view operator()(size_t i) const { return (*symbols)[i].path; }
    };

    std::vector<ContentSymbol> m_symbols;
    // Made again whenever the symbols may have moved or grown (an
    // addition, or the object copied).
    mutable PathIndex m_index;
    mutable const ContentSymbol* m_indexedData = nullptr;
};

struct WorkspaceContent {
    std::optional<std::string> templateCatalogue;
    std::map<std::string, std::string> templateFolders;  // template name -> document
    std::optional<std::string> symbolCatalogue;
    std::set<std::string> folders;  // below the symbol root, "\" separated
    ContentSymbols symbols;
    std::vector<std::string> broken;  // files that are not symbols
    // Symbols read now whose drawings hold what the SVG sanitizer removes:
    // path -> its findings ("line 3: <script> removed"), in source order.
    std::map<std::string, std::vector<std::string>> unsafe;
    std::vector<std::string> leftOut;  // files and names that cannot be published
    std::vector<std::string> outside;  // links that leave the workspace folder, never published
};

}  // namespace symlib::team
