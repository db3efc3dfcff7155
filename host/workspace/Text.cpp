/*
 * Decodes text byte by byte and loads files into memory under a size limit. IsUtf8 drives
 * DecodeUtf8 across the text and stops at the first bad sequence. ReadFileBounded opens a path and
 * hands the descriptor to ReadOpenFileBounded, which tests the file's type and size before it
 * reads. Both refuse through Fail, which fills the caller's ReadFailure, so that Describe can put
 * the reason into words later.
 */
#include "host/workspace/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace symlib::text {

std::string_view Trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<uint32_t> DecodeUtf8(std::string_view text, size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // C0 and C1 only ever begin overlong forms; F5 and above exceed U+10FFFF.
    const int extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                      : lead >= 0xE0 && lead <= 0xEF ? 2
                      : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                     : -1;
    if (extra < 0 || at + static_cast<size_t>(extra) >= text.size()) {
        ++at;
        return std::nullopt;
    }
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for one, two or three continuation
    // bytes. E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    uint32_t code = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, so it is
    // overlong; ED A0 80 decodes to 0xD800, a surrogate.
    const uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += static_cast<size_t>(extra) + 1;
    return code;
}

bool IsUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();)
        if (!DecodeUtf8(text, at)) return false;
    return true;
}

std::string ReadFailure::Describe() const {
    switch (kind) {
        case Kind::Missing:
            return "there is no such file";
        case Kind::NotOpened:
            return std::string("it cannot be opened (") + std::strerror(number) + ")";
        case Kind::Folder:
            return "it is a folder, not a file";
        case Kind::NotAFile:
            return "it is not a plain file";
        case Kind::TooLarge:
            return "it is larger than " + std::to_string(limit) + " bytes";
        case Kind::NotRead:
            return std::string("it cannot be read (") + std::strerror(number) + ")";
    }
    return "it cannot be read";
}

namespace {

std::nullopt_t Fail(ReadFailure* failure, ReadFailure::Kind kind, int number, uint64_t limit) {
    if (failure) *failure = {kind, number, limit};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadOpenFileBounded(int fd, uint64_t maxBytes, ReadFailure* failure) {
    using Kind = ReadFailure::Kind;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(failure, Kind::NotAFile, errno, 0);
    if (S_ISDIR(st.st_mode)) return Fail(failure, Kind::Folder, 0, 0);
    if (!S_ISREG(st.st_mode)) return Fail(failure, Kind::NotAFile, 0, 0);
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return Fail(failure, Kind::TooLarge, 0, maxBytes);
    // Read in place at the size the file has now, with one byte to spare to
    // see its end; a file that grows meanwhile is read on, up to the limit.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    for (;;) {
        // Room must be made before reading on: a read into zero remaining bytes would return 0 and
        // pass for the end of the file.
        if (done == text.size()) {
            if (done > maxBytes) return Fail(failure, Kind::TooLarge, 0, maxBytes);
            text.resize(text.size() + 65536);
        }
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        // A signal interrupted the read before it delivered anything, so the same read is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(failure, Kind::NotRead, errno, 0);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    // Growth in 65536-byte steps can carry the text past the limit without filling the buffer, so
    // the check above alone would miss it.
    if (text.size() > maxBytes) return Fail(failure, Kind::TooLarge, 0, maxBytes);
    return text;
}

std::optional<std::string> ReadFileBounded(const std::string& path, uint64_t maxBytes,
                                           ReadFailure* failure) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check on the
    // descriptor then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int number = errno;
        const bool missing = number == ENOENT || number == ENOTDIR;
        return Fail(failure, missing ? ReadFailure::Kind::Missing : ReadFailure::Kind::NotOpened,
                    number, 0);
    }
    // The descriptor stays owned here, and is closed whether or not the read succeeded.
    auto text = ReadOpenFileBounded(fd, maxBytes, failure);
    ::close(fd);
    return text;
}

}  // namespace symlib::text
