#pragma once
// The console face of the reference host: one session (host/app/Session.h)
// with its panel on in-memory widgets, driven by command lines and answering
// each with one JSON object on one line. The commands are a table
// (ConsoleCommands.h).
//
// A line is words separated by blanks, or a JSON array of strings for
// arguments with any characters; a text that is not UTF-8 is given, and
// answered, as {"bytes":"HEX"}. Blank lines and lines starting with "#"
// get no answer. Every answer carries "cmd", "result" where there is one,
// "error" (number, source, description) when the command failed, "host"
// (the host calls made since the previous answer) and "log" (the error-log
// records since the previous answer). A command that does not exist or is
// given the wrong arguments answers with an error; the session goes on.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"

class MemoryWidgetSite;

namespace symlib {

class Session;
class SessionErrorLog;

// The source of the failures the console itself raises (usage, bad lines).
inline constexpr const char* kConsoleSource = "symlib";

class ConsoleSession {
  public:
    struct Options {
        // The workspace folder "open" opens when it is given none.
        std::string workspace;
        // The folder that holds the registry store; none: the user's default.
        std::optional<std::string> store;
        // The session's error log; none: one that also appends to the
        // default log file. It is made the process's error-log service
        // before the control is created.
        std::shared_ptr<SessionErrorLog> log;
        // A team library to serve instead of a folder: its connection string
        // and the published workspace "open" opens. Its live updates are
        // delivered before the next command, and that command's answer
        // carries them as "library" (events, added, changed, removed).
        std::string teamServer;
        std::string teamWorkspace;
        // How often to poll the server for publishes; zero: as the server asks.
        std::chrono::milliseconds teamPoll{0};
    };

    // Creates the session and its control (15 twips per pixel), shows it and
    // binds it to the host. A failure of the show step is kept in
    // StartupFailure.
    explicit ConsoleSession(Options options);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Runs one line; the answer as one line of JSON without the line end, or
    // none for a blank or comment line. When memory runs out anywhere in the
    // handling, the making of the answer included, the answer is the failure
    // alone ("Out of memory", with no host calls or records of its own) and
    // the session goes on. Throws nothing but std::bad_alloc, and that only
    // when not even the room of that short answer could be had before the
    // line ran (RunConsole answers with a fixed text then).
    std::optional<std::string> Handle(const std::string& line);
    // The answer to a line that was not run (the reader refused it): "cmd"
    // null and the failure. Throws as Handle does.
    std::string Refuse(const FailureRecord& failure);
    // True once "quit" ran.
    bool Finished() const { return m_finished; }
    // Tears the control down (as "quit" does) when that has not happened yet.
    void Teardown();
    // Tears down and ends the session: what "quit" does.
    void Quit();

    // The words of a line: a JSON array of strings (or {"bytes":"HEX"}
    // objects), or blank-separated words. Raises 5 for an array that does not
    // parse or holds anything else.
    static std::vector<std::string> SplitLine(const std::string& line);

    const std::optional<FailureRecord>& StartupFailure() const;
    // Why the store folder given cannot be used (made, entered or written),
    // or none; the session runs either way.
    const std::optional<std::string>& StoreProblem() const;
    // The folder "open" opens when it is given none.
    const std::string& Workspace() const { return m_options.workspace; }
    Session& SessionOfFace() const { return *m_session; }

  private:
    struct Answer;
    // The answer to a line that is not blank; cmd gets the command's word
    // as the answer shows it, once it is known.
    std::string Answered(const std::string& text, std::optional<std::string>& cmd);
    void RunCommand(const std::vector<std::string>& words, Answer& answer,
                    std::optional<std::string>& cmd);
    void WriteHead(Answer& answer, const std::optional<std::string>& cmd);
    std::string Finish(Answer& answer, const std::optional<std::string>& cmd);
    std::string AnswerOfLastResort(const std::optional<std::string>& cmd);

    // The room the short answer of last resort is written into, taken again
    // before each line: the command's word echoed (200 bytes, in its bytes
    // form at worst) and a failure.
    static constexpr size_t kLastResortRoom = 4096;

    Options m_options;
    std::shared_ptr<MemoryWidgetSite> m_site;
    std::unique_ptr<Session> m_session;
    bool m_finished = false;
    std::string m_lastResort;
};

// Runs a session over a stream of lines until "quit" or the end of input
// (which tears down without an answer). Lines longer than 16 MiB are
// refused unread. Returns the process's exit code: 0, or 1 when an answer
// could not be written to out (said on standard error; the session ends
// there).
int RunConsole(std::istream& in, std::ostream& out, ConsoleSession::Options options);

}  // namespace symlib
