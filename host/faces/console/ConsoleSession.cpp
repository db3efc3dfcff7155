#include "host/faces/console/ConsoleSession.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <istream>
#include <ostream>

#include "Widgets.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleCommands.h"
#include "host/faces/console/ConsoleInput.h"
#include "host/faces/console/MemoryReserve.h"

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
        session.team =
            Session::TeamLibrary{options.teamServer, options.teamWorkspace, options.teamPoll};
    session.site = std::move(site);
    session.twipsPerPixel = kTwipsPerPixel;
    return session;
}

Json LibraryJson(const LibraryUpdate& update) {
    return Json{{"events", update.events},
                {"added", update.added},
                {"changed", update.changed},
                {"removed", update.removed},
                {"revision", update.revision},
                {"addedFolders", update.addedFolders},
                {"removedFolders", update.removedFolders},
                {"addedTemplates", update.addedTemplates},
                {"changedTemplates", update.changedTemplates},
                {"removedTemplates", update.removedTemplates},
                {"cataloguesChanged", update.cataloguesChanged}};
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
void ConsoleSession::RunCommand(const std::vector<std::string>& words, Answer& answer,
                                std::optional<std::string>& cmd) {
    if (words.empty()) console::Usage("a command and its arguments");
    const std::string& name = words.front();
    cmd = console::Clipped(name);
    answer.json["cmd"] = *cmd;
    const console::Args args(words.begin() + 1, words.end());
    ctlSymbolLibrary* control = m_finished ? nullptr : m_session->Panel();
    if (!control)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "The session has ended");
    if (auto update = m_session->PollLibrary()) answer.json["library"] = LibraryJson(*update);

    const console::Command* command = console::FindCommand(name);
    if (!command)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "Unknown command " + console::Quoted(name));
    if (args.size() < command->fewest || args.size() > command->most)
        console::Usage(command->usage);
    console::Call call{*this, *m_session, *control, *m_site, args, answer.result, answer.extra};
    command->run(call);
}

// The answer's remaining members: the result, the failure, the host calls
// and the error-log records since the previous answer.
std::string ConsoleSession::Finish(Answer& answer) {
    Json& json = answer.json;
    if (answer.result) json["result"] = std::move(*answer.result);
    for (auto& [key, value] : answer.extra.items()) json[key] = std::move(value);
    if (answer.failure) json["error"] = console::ToJson(*answer.failure);
    Json host = Json::array();
    for (const HostCall& call : m_session->Host()->CallLog()->Take()) {
        Json entry{{"call", call.call}};
        for (const auto& [name, value] : call.fields) entry[name] = console::ToJson(value);
        host.push_back(entry);
    }
    json["host"] = std::move(host);
    Json log = Json::array();
    for (const ErrorLogRecord& record : m_session->Log()->Take())
        log.push_back(console::ToJson(record));
    json["log"] = std::move(log);
    console::MakeLossless(json);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The answer when the full one could not be made (memory ran out while it
// was put together): the command, the failure caught, and no host calls or
// records. Made small, so that it fits where the full one did not; when even
// that fails, a fixed text.
std::string AnswerOfLastResort(const std::optional<std::string>& cmd) {
    try {
        Json json{{"cmd", cmd ? Json(*cmd) : Json(nullptr)},
                  {"error", console::ToJson(CaughtFailure())},
                  {"host", Json::array()},
                  {"log", Json::array()}};
        console::MakeLossless(json);
        return json.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return R"({"cmd":null,"error":{"number":7,"source":"QX380SymbolLibrary","description":"Out of memory"},"host":[],"log":[]})";
    }
}

}  // namespace

std::string ConsoleSession::Answered(const std::string& text, std::optional<std::string>& cmd) {
    Answer answer;
    answer.json["cmd"] = nullptr;
    try {
        RunCommand(SplitLine(text), answer, cmd);
    } catch (...) {
        answer.failure = CaughtFailure();
    }
    return Finish(answer);
}

std::optional<std::string> ConsoleSession::Handle(const std::string& line) {
    std::optional<std::string> cmd;
    try {
        const std::string text = console::Trim(line);
        if (text.empty() || text.front() == '#') return std::nullopt;
        return Answered(text, cmd);
    } catch (...) {
        return AnswerOfLastResort(cmd);
    }
}

std::string ConsoleSession::Refuse(const FailureRecord& failure) {
    try {
        Answer answer;
        answer.json["cmd"] = nullptr;
        answer.failure = failure;
        return Finish(answer);
    } catch (...) {
        return AnswerOfLastResort(std::nullopt);
    }
}

namespace {

// Writes one answer and its line end; false, with the system's word for it
// in error (0 when it gave none), when the stream did not take it.
bool WriteAnswer(std::ostream& out, const std::string& answer, int& error) {
    errno = 0;
    out << answer << '\n' << std::flush;
    error = errno;
    return static_cast<bool>(out);
}

void TellStartup(const ConsoleSession& session) {
    if (const auto& problem = session.StoreProblem())
        std::cerr << "symlib run: " << *problem << '\n';
    if (const auto& failure = session.StartupFailure())
        std::cerr << "symlib: showing the panel failed: " << failure->description << '\n';
}

}  // namespace

int RunConsole(std::istream& in, std::ostream& out, ConsoleSession::Options options) {
    ConsoleSession session(std::move(options));
    TellStartup(session);
    console::ConsoleInput input(in);
    console::MemoryReserve reserve;
    std::string line;
    std::optional<FailureRecord> refused;
    while (!session.Finished() && input.Next(line, refused)) {
        const auto answer =
            refused ? std::optional(session.Refuse(*refused)) : session.Handle(line);
        reserve.Refill();
        int error = 0;
        if (answer && !WriteAnswer(out, *answer, error)) {
            std::cerr << "symlib run: an answer could not be written to standard output"
                      << (error ? std::string(" (") + std::strerror(error) + ")" : std::string())
                      << "; the session ends\n";
            session.Teardown();
            return 1;
        }
    }
    session.Teardown();
    return 0;
}

}  // namespace symlib
