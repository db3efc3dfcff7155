#pragma once
// What one revision of a workspace holds, as a publish writes it: read from
// a workspace folder, or rebuilt from the history for a rollback.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

struct WorkspaceContent {
    std::optional<std::string> templateCatalogue;
    std::map<std::string, std::string> templateFolders;  // template name -> document
    std::optional<std::string> symbolCatalogue;
    std::set<std::string> folders;  // below the symbol root, "\" separated
    std::map<std::string, ContentSymbol> symbols;
    std::vector<std::string> broken;  // files that are not symbols
    // Symbols read now whose drawings hold what the SVG sanitizer removes:
    // path -> its findings ("line 3: <script> removed"), in source order.
    std::map<std::string, std::vector<std::string>> unsafe;
    std::vector<std::string> leftOut;  // files and names that cannot be published
    std::vector<std::string> outside;  // links that leave the workspace folder, never published
};

}  // namespace symlib::team
