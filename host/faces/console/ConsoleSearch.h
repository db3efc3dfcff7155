#pragma once
// The search commands of the console face: search, place, reveal, recent,
// favourites and star, over the panel the session drives (see
// docs/console.md). Placements the host runs go first in the recent list.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class ctlSymbolLibrary;

namespace symlib::search {
class SymbolSearch;
}

namespace symlib {

class DrawingApplication;
class FolderDatabaseServer;

class ConsoleSearch {
  public:
    // Searches what control shows and watches host's commands; both must
    // outlive this object.
    ConsoleSearch(ctlSymbolLibrary& control, DrawingApplication& host,
                  std::shared_ptr<FolderDatabaseServer> server);
    ~ConsoleSearch();

    // Runs cmd when it is one of the search commands and sets result; false
    // for any other command. Raises a failure for wrong arguments and for
    // what the search refuses.
    bool Handle(const std::string& cmd, const std::vector<std::string>& args,
                std::optional<nlohmann::ordered_json>& result);

  private:
    DrawingApplication& m_host;
    std::unique_ptr<search::SymbolSearch> m_search;
};

}  // namespace symlib
