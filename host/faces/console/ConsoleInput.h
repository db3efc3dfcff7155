#pragma once
// The console's lines as they are read from a stream: each line is held
// only up to a bound, so that no line can take the memory a longer one
// would need.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "Failure.h"
#include "host/faces/console/ConsoleText.h"

namespace symlib::console {

class ConsoleInput {
  public:
    // Reads from in; a line may hold at most longest bytes (its line end
    // not counted).
    explicit ConsoleInput(std::istream& in, size_t longest = kLongestLine);

    // The next line into line, without its line end; false at the end of
    // input. A line longer than the bound, or one there is no memory to hold,
    // is read up to its line end without being kept: line is then empty and
    // refused says why (5 for the length, 7 for the memory); else refused is
    // none.
    bool Next(std::string& line, std::optional<FailureRecord>& refused);

  private:
    std::istream& m_in;
    size_t m_longest;
};

}  // namespace symlib::console
