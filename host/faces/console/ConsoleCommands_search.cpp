// Symbol search over what the panel shows (see docs/console.md): search,
// place, reveal, recent, favourites, star. The recent symbols come from the
// session's placement feed: every placement that reached the drawing, by
// "place" or by a mouse-up on the list.
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"
#include "host/search/SymbolSearch.h"

namespace symlib::console {
namespace {

Json ToJson(const search::SymbolResult& r, bool withScore) {
    Json entry{{"path", r.path},
               {"name", r.name},
               {"display", r.display},
               {"folder", r.folder},
               {"kind", r.kind}};
    if (withScore) entry["score"] = r.score;
    if (r.edits) entry["edits"] = r.edits;
    return entry;
}

Json Results(const std::vector<search::SymbolResult>& results, bool withScore) {
    Json list = Json::array();
    for (const auto& r : results) list.push_back(ToJson(r, withScore));
    return Json{{"results", list}};
}

search::SymbolSearch& SearchOf(Call& call) { return *call.session.Search(); }

void Search(Call& call) {
    Args words = call.args;
    const bool all = !words.empty() && words.front() == "--all";
    if (all) words.erase(words.begin());
    if (words.empty()) Usage("search [--all] TEXT...");
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    search::SymbolSearch& search = SearchOf(call);
    search.SetWholeRoot(all);
    size_t total = 0;
    call.result = Results(search.Search(text, 50, &total), true);
    (*call.result)["total"] = total;
    search.SetWholeRoot(false);
}

void Place(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    search.Place(call.args[0]);
    call.result = Json{{"path", search.Relative(call.args[0])}};
}

void Reveal(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    call.result =
        Json{{"path", search.Relative(call.args[0])}, {"key", search.Select(call.args[0])}};
}

void Recent(Call& call) { call.result = Results(SearchOf(call).Recent(), false); }

void Favourites(Call& call) { call.result = Results(SearchOf(call).Favourites(), false); }

void Star(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    const bool starred = search.ToggleFavourite(call.args[0]);
    call.result = Json{{"path", search.Relative(call.args[0])}, {"starred", starred}};
}

}  // namespace

const std::vector<Command>& SearchCommands() {
    static const std::vector<Command> commands = {
        {"search", "search [--all] TEXT...", 1, kAnyCount, Search},
        {"place", "place PATH", 1, 1, Place},
        {"reveal", "reveal PATH", 1, 1, Reveal},
        {"recent", "recent", 0, 0, Recent},
        {"favourites", "favourites", 0, 0, Favourites},
        {"star", "star PATH", 1, 1, Star},
    };
    return commands;
}

}  // namespace symlib::console
