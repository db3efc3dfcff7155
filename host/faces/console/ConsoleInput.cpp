/*
 * Reads a stream byte by byte and hands out its lines, keeping at most a fixed number of bytes of
 * each. A line that is too long or finds no memory is still read to its end and told as refused,
 * so the next call starts at the next line.
 */
#include "host/faces/console/ConsoleInput.h"

#include <istream>
#include <new>
#include <streambuf>

namespace symlib::console {

ConsoleInput::ConsoleInput(std::istream& in, size_t longest) : m_in(in), m_longest(longest) {}

bool ConsoleInput::Next(std::string& line, std::optional<FailureRecord>& refused) {
    line.clear();
    refused.reset();
    // Bytes are taken straight from the buffer, so reaching the end does not set the stream's own
    // state flags.
    std::streambuf* buffer = m_in.rdbuf();
    bool tooLong = false, noMemory = false, any = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (c == '\n') break;
        if (tooLong || noMemory) continue;
        // With a bound of 4, "abcd" is kept and a fifth byte makes the line refused.
        if (line.size() == m_longest) {
            tooLong = true;
        } else {
            try {
                line.push_back(static_cast<char>(c));
                continue;
            } catch (const std::bad_alloc&) {
                noMemory = true;
            }
        }
        std::string().swap(line);  // what was kept goes at once
    }
    // An empty line counts, and so does a last line without a line end; false means that no byte
    // was left.
    if (!any) return false;
    if (tooLong)
        refused = FailureRecord{
            FailureNumber::InvalidProcedureCall,
            kConsoleSource,
            "The line is longer than " + std::to_string(m_longest) + " bytes; it was not read",
            {},
            0};
    else if (noMemory)
        refused = FailureRecord{FailureNumber::OutOfMemory,
                                kConsoleSource,
                                "Out of memory: the line was not read",
                                {},
                                0};
    return true;
}

}  // namespace symlib::console
