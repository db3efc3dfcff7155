#pragma once
// The checks of symlib check on one symbol's text and drawing, from what the
// host's reader makes of it (no rendering): encoding, viewBox, connection
// points.

#include <string>
#include <string_view>
#include <vector>

#include "host/workspace/SymbolFile.h"

namespace symlib::tools {

// A problem of one symbol: its rule's code, what is wrong, what the panel
// and the host do with it.
struct SymbolProblem {
    const char* code;
    std::string message;
    std::string panel;
};

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// The encoding problems of a symbol file's text: not UTF-8, or an XML
// declaration naming another encoding.
std::vector<SymbolProblem> EncodingProblems(std::string_view text);

// The drawing problems of a symbol as the host's reader read it: an empty
// drawing, a missing or degenerate viewBox, connection points outside it or
// of one name, a connector with fewer than two points.
std::vector<SymbolProblem> DrawingProblems(const SymbolFile::Definition& symbol);

}  // namespace symlib::tools
