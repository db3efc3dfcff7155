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
    std::string content;
    std::string sha256;
    double modified = 0;  // seconds since the epoch
};

struct WorkspaceContent {
    std::optional<std::string> templateCatalogue;
    std::map<std::string, std::string> templateFolders;  // template name -> document
    std::optional<std::string> symbolCatalogue;
    std::set<std::string> folders;  // below the symbol root, "\" separated
    std::map<std::string, ContentSymbol> symbols;
    std::vector<std::string> broken;   // files that are not symbols
    std::vector<std::string> leftOut;  // files and names that cannot be published
    std::vector<std::string> outside;  // links that leave the workspace folder, never published
};

}  // namespace symlib::team
