#include "host/faces/console/ConsoleSession.h"

#include <iostream>
#include <istream>
#include <ostream>

#include "Widgets.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib {

using console::Json;

namespace {

constexpr float kTwipsPerPixel = 15;

Session::Options SessionOptions(const ConsoleSession::Options& options,
                                std::shared_ptr<MemoryWidgetSite> site) {
    Session::Options session;
    session.store = options.store;
    session.log = options.log;
    session.workspace = options.workspace;
    if (!options.teamServer.empty())
        session.team = Session::TeamLibrary{options.teamServer, options.teamWorkspace};
    session.site = std::move(site);
    session.twipsPerPixel = kTwipsPerPixel;
    return session;
}

Json LibraryJson(const LibraryUpdate& update) {
    return Json{{"events", update.events},
                {"added", update.added},
                {"changed", update.changed},
                {"removed", update.removed},
                {"revision", update.revision}};
}

}  // namespace

// One answer as it is put together: the command, its result, what it wrote
// beside the result, and its failure.
struct ConsoleSession::Answer {
    Json json;
    std::optional<Json> result;
    std::optional<FailureRecord> failure;
    Json extra = Json::object();
};

ConsoleSession::ConsoleSession(Options options)
    : m_options(std::move(options)), m_site(std::make_shared<MemoryWidgetSite>()) {
    m_session = std::make_unique<Session>(SessionOptions(m_options, m_site));
}

ConsoleSession::~ConsoleSession() { Teardown(); }

void ConsoleSession::Teardown() { m_session->Teardown(); }

void ConsoleSession::Quit() {
    Teardown();
    m_finished = true;
}

const std::optional<FailureRecord>& ConsoleSession::StartupFailure() const {
    return m_session->StartupFailure();
}

const std::optional<std::string>& ConsoleSession::StoreProblem() const {
    return m_session->StoreProblem();
}

std::vector<std::string> ConsoleSession::SplitLine(const std::string& line) {
    const std::string text = console::Trim(line);
    std::vector<std::string> words;
    if (!text.empty() && text.front() == '[') {
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array())
            Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
                  "The line is not a JSON array of strings");
        for (const auto& word : parsed) words.push_back(console::WordOf(word));
        return words;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const auto start = text.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        const auto end = text.find_first_of(" \t", start);
        words.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        pos = end == std::string::npos ? text.size() : end;
    }
    return words;
}

// Delivers the library's update (the answer carries it), then looks the
// command up and runs it with its words counted.
void ConsoleSession::RunCommand(const std::vector<std::string>& words, Answer& answer) {
    if (words.empty()) console::Usage("a command and its arguments");
    const std::string& name = words.front();
    answer.json["cmd"] = name;
    const console::Args args(words.begin() + 1, words.end());
    ctlSymbolLibrary* control = m_finished ? nullptr : m_session->Panel();
    if (!control)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "The session has ended");
    if (auto update = m_session->PollLibrary()) answer.json["library"] = LibraryJson(*update);

    const console::Command* command = console::FindCommand(name);
    if (!command)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "Unknown command \"" + name + "\"");
    if (args.size() < command->fewest || args.size() > command->most)
        console::Usage(command->usage);
    console::Call call{*this, *m_session, *control, *m_site, args, answer.result, answer.extra};
    command->run(call);
}

// The answer's remaining members: the result, the failure, the host calls
// and the error-log records since the previous answer.
std::string ConsoleSession::Finish(Answer& answer) {
    Json& json = answer.json;
    if (answer.result) json["result"] = *answer.result;
    for (auto& [key, value] : answer.extra.items()) json[key] = value;
    if (answer.failure) json["error"] = console::ToJson(*answer.failure);
    Json host = Json::array();
    for (const HostCall& call : m_session->Host()->CallLog()->Take()) {
        Json entry{{"call", call.call}};
        for (const auto& [name, value] : call.fields) entry[name] = console::ToJson(value);
        host.push_back(entry);
    }
    json["host"] = host;
    Json log = Json::array();
    for (const ErrorLogRecord& record : m_session->Log()->Take())
        log.push_back(console::ToJson(record));
    json["log"] = log;
    console::MakeLossless(json);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> ConsoleSession::Handle(const std::string& line) {
    const std::string text = console::Trim(line);
    if (text.empty() || text.front() == '#') return std::nullopt;
    Answer answer;
    answer.json["cmd"] = nullptr;
    try {
        RunCommand(SplitLine(text), answer);
    } catch (...) {
        answer.failure = CaughtFailure();
    }
    return Finish(answer);
}

int RunConsole(std::istream& in, std::ostream& out, ConsoleSession::Options options) {
    ConsoleSession session(std::move(options));
    if (const auto& problem = session.StoreProblem())
        std::cerr << "symlib run: " << *problem << '\n';
    if (const auto& failure = session.StartupFailure())
        std::cerr << "symlib: showing the panel failed: " << failure->description << '\n';
    std::string line;
    while (!session.Finished() && std::getline(in, line)) {
        if (auto answer = session.Handle(line)) out << *answer << '\n' << std::flush;
    }
    session.Teardown();
    return 0;
}

}  // namespace symlib
