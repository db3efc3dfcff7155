#pragma once
// Runs lines through a console session in process and checks every answer:
// one line of JSON carrying "cmd", "host" and "log".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "host/faces/console/ConsoleSession.h"

namespace fuzzing {

using Json = nlohmann::ordered_json;

// A member of an object, or null when it has none.
inline Json Field(const Json& value, const char* name) {
    return value.is_object() && value.contains(name) ? value[name] : Json();
}

// The answer to a line, parsed; null for a line that gets none.
inline Json Ask(symlib::ConsoleSession& session, const std::string& line) {
    const std::optional<std::string> answer = session.Handle(line);
    if (!answer) return nullptr;
    if (answer->find('\n') != std::string::npos) Fail("an answer spans lines: " + *answer);
    Json parsed = Json::parse(*answer, nullptr, false);
    if (parsed.is_discarded()) Fail("an answer is not JSON: " + *answer);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["host"].is_array() ||
        !parsed["log"].is_array())
        Fail("an answer lacks cmd, host or log: " + *answer);
    return parsed;
}

// Asks with the words of a JSON array (strings, or the bytes objects the
// answers give for texts that are not UTF-8).
inline Json AskWords(symlib::ConsoleSession& session, const Json& words) {
    return Ask(session, words.dump());
}

}  // namespace fuzzing
