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
#include "host/faces/console/JsonLine.h"
#include "host/faces/console/JsonWriter.h"
#include "host/faces/console/MemoryReserve.h"

namespace symlib {

using console::Json;

namespace {

constexpr float kTwipsPerPixel = 15;

// The failure of an answer that could not be made for lack of memory.
constexpr const char* kOutOfMemoryError =
    R"({"number":7,"source":"QX380SymbolLibrary","description":"Out of memory"})";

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

void WriteStrings(console::JsonWriter& out, std::string_view key,
                  const std::vector<std::string>& texts) {
    out.Key(key);
    out.BeginArray();
    for (const std::string& text : texts) out.String(text);
    out.EndArray();
}

// One host call: its name and its fields.
void Write(console::JsonWriter& out, const HostCall& call) {
    out.BeginObject();
    out.Member("call", call.call);
    for (const auto& [name, value] : call.fields) {
        out.Key(name);
        console::Write(out, value);
    }
    out.EndObject();
}

// The library's update as the answer's "library" member.
void WriteLibrary(console::JsonWriter& out, const LibraryUpdate& update) {
    out.Key("library");
    out.BeginObject();
    out.Key("events");
    out.BeginArray();
    for (int32_t event : update.events) out.Integer(event);
    out.EndArray();
    WriteStrings(out, "added", update.added);
    WriteStrings(out, "changed", update.changed);
    WriteStrings(out, "removed", update.removed);
    out.Key("revision");
    out.Integer(update.revision);
    WriteStrings(out, "addedFolders", update.addedFolders);
    WriteStrings(out, "removedFolders", update.removedFolders);
    WriteStrings(out, "addedTemplates", update.addedTemplates);
    WriteStrings(out, "changedTemplates", update.changedTemplates);
    WriteStrings(out, "removedTemplates", update.removedTemplates);
    out.Key("cataloguesChanged");
    out.Bool(update.cataloguesChanged);
    out.EndObject();
}

}  // namespace

// One answer as it is put together. Its text is written in the order the
// answer shows it: the head ("cmd" and the library's update) before the
// command runs, so that a big result can be written straight after it; then
// the result, what the command wrote beside it, its failure, the host calls
// and the records.
struct ConsoleSession::Answer {
    std::string text;
    bool headWritten = false;
    std::optional<LibraryUpdate> library;
    std::optional<Json> result;
    // Where a result written into the text began (its "," or key), or npos.
    size_t streamedAt = std::string::npos;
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
        return console::WordsOfJsonLine(text);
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
    const console::Args args(words.begin() + 1, words.end());
    ctlSymbolLibrary* control = m_finished ? nullptr : m_session->Panel();
    if (!control)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "The session has ended");
    answer.library = m_session->PollLibrary();
    WriteHead(answer, cmd);

    const console::Command* command = console::FindCommand(name);
    if (!command)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "Unknown command " + console::Quoted(name));
    if (args.size() < command->fewest || args.size() > command->most)
        console::Usage(command->usage);
    console::Call call{*this,         *m_session,   *control,    *m_site,          args,
                       answer.result, answer.extra, answer.text, answer.streamedAt};
    command->run(call);
}

// The answer's first members: the command's word as far as it is known and
// the library's update.
void ConsoleSession::WriteHead(Answer& answer, const std::optional<std::string>& cmd) {
    answer.text.clear();
    console::JsonWriter out(answer.text);
    out.BeginObject();
    out.Key("cmd");
    cmd ? out.String(*cmd) : out.Null();
    if (answer.library) WriteLibrary(out, *answer.library);
    answer.headWritten = true;
}

// The answer's remaining members: the result, the failure, the host calls
// and the error-log records since the previous answer.
std::string ConsoleSession::Finish(Answer& answer, const std::optional<std::string>& cmd) {
    if (!answer.headWritten) WriteHead(answer, cmd);
    console::JsonWriter out(answer.text);
    if (answer.result) {
        out.Key("result");
        out.Value(*answer.result);
    }
    for (const auto& [key, value] : answer.extra.items()) {
        out.Key(key);
        out.Value(value);
    }
    if (answer.failure) {
        out.Key("error");
        console::Write(out, *answer.failure);
    }
    out.Key("host");
    out.BeginArray();
    for (const HostCall& call : m_session->Host()->CallLog()->Take()) Write(out, call);
    out.EndArray();
    out.Key("log");
    out.BeginArray();
    for (const ErrorLogRecord& record : m_session->Log()->Take()) console::Write(out, record);
    out.EndArray();
    out.EndObject();
    return std::move(answer.text);
}

// The answer when the full one could not be made (memory ran out while it
// was put together): the command, the failure caught, and no host calls or
// records. It is written into room taken before the line ran, so that it
// needs no more memory; a failure whose record does not fit there is told as
// running out of memory, which is what left no room for it.
std::string ConsoleSession::AnswerOfLastResort(const std::optional<std::string>& cmd) {
    std::string& text = m_lastResort;
    text.clear();
    console::JsonWriter out(text);
    out.BeginObject();
    out.Key("cmd");
    cmd ? out.String(*cmd) : out.Null();
    out.Key("error");
    bool told = false;
    try {
        const FailureRecord failure = CaughtFailure();
        // Escaped, a byte takes at most six.
        const size_t most = text.size() + 6 * (failure.source.size() + failure.description.size());
        if (most + 256 < text.capacity()) {
            console::Write(out, failure);
            told = true;
        }
    } catch (...) {
    }
    if (!told) text += kOutOfMemoryError;
    text += R"(,"host":[],"log":[]})";
    return std::move(text);
}

std::string ConsoleSession::Answered(const std::string& text, std::optional<std::string>& cmd) {
    Answer answer;
    try {
        RunCommand(SplitLine(text), answer, cmd);
    } catch (...) {
        // What was written of the head or the result goes; the rest stays.
        if (!answer.headWritten) answer.text.clear();
        if (answer.streamedAt != std::string::npos) answer.text.resize(answer.streamedAt);
        answer.streamedAt = std::string::npos;
        answer.failure = CaughtFailure();
    }
    return Finish(answer, cmd);
}

std::optional<std::string> ConsoleSession::Handle(const std::string& line) {
    std::optional<std::string> cmd;
    try {
        m_lastResort.reserve(kLastResortRoom);
        const std::string text = console::Trim(line);
        if (text.empty() || text.front() == '#') return std::nullopt;
        return Answered(text, cmd);
    } catch (...) {
        return AnswerOfLastResort(cmd);
    }
}

std::string ConsoleSession::Refuse(const FailureRecord& failure) {
    try {
        m_lastResort.reserve(kLastResortRoom);
        Answer answer;
        answer.failure = failure;
        return Finish(answer, std::nullopt);
    } catch (...) {
        return AnswerOfLastResort(std::nullopt);
    }
}

namespace {

// Writes one answer and its line end; false, with the system's word for it
// in error (0 when it gave none), when the stream did not take it.
bool WriteAnswer(std::ostream& out, std::string_view answer, int& error) {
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

// The answer to a line when not even the room of the short answer was left.
constexpr std::string_view kNoMemoryAnswer =
    R"({"cmd":null,"error":{"number":7,"source":"QX380SymbolLibrary","description":"Out of memory"},"host":[],"log":[]})";

// The session's answer to the line, or the fixed one.
std::optional<std::string> AnswerTo(ConsoleSession& session, const std::string& line,
                                    const std::optional<FailureRecord>& refused, bool& noMemory) {
    noMemory = false;
    try {
        return refused ? std::optional(session.Refuse(*refused)) : session.Handle(line);
    } catch (const std::bad_alloc&) {
        noMemory = true;
        return std::nullopt;
    }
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
        bool noMemory = false;
        const auto answer = AnswerTo(session, line, refused, noMemory);
        reserve.Refill();
        int error = 0;
        if ((answer || noMemory) && !WriteAnswer(out, answer ? *answer : kNoMemoryAnswer, error)) {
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
