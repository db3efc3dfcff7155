#pragma once
// The words of a line given as a JSON array: each element a string, or
// {"bytes":"HEX"} for a text that is not UTF-8. The line is read element by
// element into its words, never built as one JSON value: a line of 16 MiB
// costs its words and no more.

#include <string>
#include <string_view>
#include <vector>

namespace symlib::console {

// The words of the array in text. Raises 5 (kConsoleSource) when the text is
// not a JSON array ("The line is not a JSON array of strings"), and otherwise
// for its first element that is neither a string nor {"bytes":"HEX"} with an
// even number of hexadecimal digits.
std::vector<std::string> WordsOfJsonLine(std::string_view text);

}  // namespace symlib::console
