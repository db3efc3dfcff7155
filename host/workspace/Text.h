#pragma once
// Small text helpers the workspace format and its readers share: trimming,
// UTF-8 checks and reading a file whole up to a limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace symlib::text {

// The text without the characters of blanks at either end; "" when it holds
// nothing else. Callers name their blanks (" \t", " \t\r\n", ...).
std::string_view Trim(std::string_view text, std::string_view blanks);

// The code point of the UTF-8 sequence at text[at], advancing at past it;
// none for a bad sequence (a stray or missing continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF), and at then moves by one byte.
// at must be below text.size().
std::optional<uint32_t> DecodeUtf8(std::string_view text, size_t& at);

// Whether the text is well-formed UTF-8 throughout, as DecodeUtf8 reads it.
bool IsUtf8(std::string_view text);

// Why a file could not be read whole.
struct ReadFailure {
    enum class Kind {
        Missing,    // no such file (or a path part is not a folder)
        NotOpened,  // it exists but cannot be opened
        Folder,     // it is a folder
        NotAFile,   // neither a plain file nor a folder (FIFO, device, ...)
        TooLarge,   // more than the limit
        NotRead,    // a read failed
    };
    Kind kind = Kind::Missing;
    int number = 0;      // the system's error number (Missing, NotOpened, NotRead)
    uint64_t limit = 0;  // the limit that was passed (TooLarge)

    // Why, as a clause: "it cannot be opened (Permission denied)", "it is a
    // folder, not a file", "it is not a plain file", "it is larger than N
    // bytes", "it cannot be read (...)"; "there is no such file" when missing.
    std::string Describe() const;
};

// The whole text of the plain file at path (a link to one is followed),
// read at the size it has and on to its end should it grow meanwhile; none
// with failure set (when given) when it cannot be read or holds more than
// maxBytes. A file larger than maxBytes when opened is refused unread. A
// FIFO or a device is refused without waiting on it.
std::optional<std::string> ReadFileBounded(const std::string& path, uint64_t maxBytes,
                                           ReadFailure* failure = nullptr);

// The same for a file already open as fd (left open; read from its current
// position): the checks and the read of ReadFileBounded after the open.
std::optional<std::string> ReadOpenFileBounded(int fd, uint64_t maxBytes,
                                               ReadFailure* failure = nullptr);

}  // namespace symlib::text
