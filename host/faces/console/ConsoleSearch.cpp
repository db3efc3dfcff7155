/*
 * Runs the search, placement and favourites commands against one SymbolSearch and turns what it
 * gives back into JSON. Handle compares the command word, checks the arguments and fills the
 * result, or returns false for a word it does not know. Beside that, the constructor hooks the
 * host's commandRan, so that the paths of commands the host ran reach the same SymbolSearch
 * through Placed. The destructor takes the hook away again.
 */
#include "host/faces/console/ConsoleSearch.h"

#include "host/app/HostCommand.h"
#include "host/app/HostObjects.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/search/SymbolSearch.h"
#include "host/servers/folder/FolderWorkspaceServer.h"

namespace symlib {
namespace {

using Json = nlohmann::ordered_json;

Json ToJson(const search::SymbolResult& r, bool withScore) {
    Json entry{{"path", r.path},
               {"name", r.name},
               {"display", r.display},
               {"folder", r.folder},
               {"kind", r.kind}};
    // Added only for a search; the recent and favourites lists go out without it.
    if (withScore) entry["score"] = r.score;
    return entry;
}

Json Results(const std::vector<search::SymbolResult>& results, bool withScore) {
    Json list = Json::array();
    for (const auto& r : results) list.push_back(ToJson(r, withScore));
    return Json{{"results", list}};
}

[[noreturn]] void SearchUsage(const std::string& text) {
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "usage: " + text);
}

}  // namespace

ConsoleSearch::ConsoleSearch(ctlSymbolLibrary& control, DrawingApplication& host,
                             std::shared_ptr<FolderDatabaseServer> server)
    : m_host(host), m_search(std::make_unique<search::SymbolSearch>(control, std::move(server))) {
    // The hook holds this, so the object must stay at its address while the hook is set. It takes
    // the place of one set earlier.
    m_host.commandRan = [this](const std::string& command) {
        TrapSilently([&] { m_search->Placed(HostCommand::Parse(command).path); });
    };
}

// Without this the host would go on calling a hook whose m_search is gone.
ConsoleSearch::~ConsoleSearch() { m_host.commandRan = nullptr; }

bool ConsoleSearch::Handle(const std::string& cmd, const std::vector<std::string>& args,
                           std::optional<Json>& result) {
    if (cmd == "search") {
        std::vector<std::string> words = args;
        const bool all = !words.empty() && words.front() == "--all";
        if (all) words.erase(words.begin());
        // Tested after "--all" is removed, so "search --all" alone gets the usage too.
        if (words.empty()) SearchUsage("search [--all] TEXT...");
        std::string text;
        for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
        m_search->SetWholeRoot(all);
        result = Results(m_search->Search(text, 50), true);
        m_search->SetWholeRoot(false);
    } else if (cmd == "place" || cmd == "reveal") {
        if (args.size() != 1) SearchUsage(cmd + " PATH");
        if (cmd == "place") {
            m_search->Place(args[0]);
            result = Json{{"path", m_search->Relative(args[0])}};
        } else {
            // A braced list is evaluated from the left, so Relative runs before Select.
            result =
                Json{{"path", m_search->Relative(args[0])}, {"key", m_search->Select(args[0])}};
        }
    } else if (cmd == "recent" || cmd == "favourites") {
        if (!args.empty()) SearchUsage(cmd);
        result = Results(cmd == "recent" ? m_search->Recent() : m_search->Favourites(), false);
    } else if (cmd == "star") {
        if (args.size() != 1) SearchUsage("star PATH");
        const bool starred = m_search->ToggleFavourite(args[0]);
        result = Json{{"path", m_search->Relative(args[0])}, {"starred", starred}};
    } else {
        // result is left as it was, so the caller can tell an unknown command from one that ran.
        return false;
    }
    return true;
}

}  // namespace symlib
