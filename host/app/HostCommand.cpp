/*
 * Splits a command text at its first double quote into a known command name and a symbol path, and
 * raises when either part is unusable.
 */
#include "host/app/HostCommand.h"

#include "Failure.h"

namespace symlib::HostCommand {

Parsed Parse(const std::string& text) {
    const auto quote = text.find('"');
    const std::string name = text.substr(0, quote);
    Parsed parsed;
    if (name == kPlaceSymbol) {
        parsed.kind = Kind::PlaceSymbol;
    } else if (name == kCreateConnector) {
        parsed.kind = Kind::CreateConnector;
    } else {
        Raise(FailureNumber::InvalidProcedureCall, kSource, "Unknown command \"" + name + "\"");
    }
    parsed.name = name;
    // This test must come before the substr below: npos + 1 wraps to 0, which would make the whole
    // text the path.
    if (quote == std::string::npos)
        Raise(FailureNumber::InvalidProcedureCall, kSource,
              "The command " + name + " needs a symbol path after a double quote");
    parsed.path = text.substr(quote + 1);
    if (parsed.path.empty())
        Raise(FailureNumber::InvalidProcedureCall, kSource,
              "The command " + name + " was given an empty symbol path");
    return parsed;
}

}  // namespace symlib::HostCommand
