#pragma once
// The command texts the host runs for the panel: a command name, one double
// quote, and the argument (a symbol file's full path). The text is only ever
// split and looked up here; nothing of it reaches a shell or an interpreter.

#include <string>

namespace symlib::HostCommand {

inline constexpr const char* kPlaceSymbol = "QX380DragDrop.PlaceSymbol";
inline constexpr const char* kCreateConnector = "QX380Connector.ctlCreateConnector";
inline constexpr const char* kSource = "symlib.RunCommand";

enum class Kind { PlaceSymbol, CreateConnector };

struct Parsed {
    Kind kind = Kind::PlaceSymbol;
    std::string name;  // the command name, as known
    std::string path;  // everything after the first double quote, taken literally
};

// Splits a command text at its first double quote: the name before it must
// be one of the two commands (exact case), the path is the whole rest of the
// text, quotes, blanks and ";" included. Raises 5 (source kSource) with a
// description naming the command for an unknown name, and for a text
// without a quote or with an empty path.
Parsed Parse(const std::string& text);

}  // namespace symlib::HostCommand
