// Symbol search over what the panel shows (see docs/console.md): search,
// place, reveal, recent, favourites, star. The recent symbols come from the
// session's placement feed: every placement that reached the drawing, by
// "place" or by a mouse-up on the list.
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"
#include "host/search/SymbolSearch.h"

namespace symlib::console {
namespace {

// "score" is written only for a search, and "edits" only when it is not 0, so a reader must be
// ready for either to be missing.
void Write(JsonWriter& out, const search::SymbolResult& r, bool withScore) {
    out.BeginObject();
    out.Member("path", r.path);
    out.Member("name", r.name);
    out.Member("display", r.display);
    out.Member("folder", r.folder);
    out.Key("kind");
    out.Integer(r.kind);
    if (withScore) {
        out.Key("score");
        out.Integer(r.score);
    }
    if (r.edits) {
        out.Key("edits");
        out.Integer(r.edits);
    }
    out.EndObject();
}

// The result {"results": [...]} written into the answer, its object left
// open for more members.
JsonWriter BeginResults(Call& call, const std::vector<search::SymbolResult>& results,
                        bool withScore) {
    JsonWriter out = StreamResult(call);
    out.BeginObject();
    out.Key("results");
    out.BeginArray();
    for (const auto& r : results) Write(out, r, withScore);
    out.EndArray();
    // The writer goes back with the object still open, so the caller must end it: Search adds
    // "total" first, WriteResults closes it at once.
    return out;
}

void WriteResults(Call& call, const std::vector<search::SymbolResult>& results) {
    BeginResults(call, results, false).EndObject();
}

search::SymbolSearch& SearchOf(Call& call) { return *call.session.Search(); }

// "--all" counts only as the first word; elsewhere it is searched for as text. "search --all"
// passes the table's lower bound of one word, so emptiness is tested again here once the flag is
// removed.
void Search(Call& call) {
    Args words = call.args;
    const bool all = !words.empty() && words.front() == "--all";
    if (all) words.erase(words.begin());
    if (words.empty()) Usage("search [--all] TEXT...");
    std::string text;
    // Joins the words with single blanks and none in front: "gate" and "valve" give "gate valve".
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    search::SymbolSearch& search = SearchOf(call);
    search.SetWholeRoot(all);
    size_t total = 0;
    const auto results = search.Search(text, 50, &total);
    search.SetWholeRoot(false);
    // Begun after the search has returned, so a failing search leaves no part of a result in the
    // answer.
    JsonWriter out = BeginResults(call, results, true);
    out.Key("total");
    out.Value(total);
    out.EndObject();
}

void Place(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    // Runs before the result is made, so a placement that raises gives no path.
    search.Place(call.args[0]);
    call.result = Json{{"path", search.Relative(call.args[0])}};
}

void Reveal(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    // A braced list is evaluated from the left, so Relative runs before Select.
    call.result =
        Json{{"path", search.Relative(call.args[0])}, {"key", search.Select(call.args[0])}};
}

void Recent(Call& call) { WriteResults(call, SearchOf(call).Recent()); }

void Favourites(Call& call) { WriteResults(call, SearchOf(call).Favourites()); }

void Star(Call& call) {
    search::SymbolSearch& search = SearchOf(call);
    const bool starred = search.ToggleFavourite(call.args[0]);
    call.result = Json{{"path", search.Relative(call.args[0])}, {"starred", starred}};
}

}  // namespace

const std::vector<Command>& SearchCommands() {
    // The lower bound of 1 is what lets Place, Reveal and Star read args[0] untested.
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
