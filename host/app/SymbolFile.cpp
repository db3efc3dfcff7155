/*
 * Turns symbol XML into a Definition, or into a Header when name and kind are enough. Text comes
 * from the caller or from ReadOpen, which reads a file of limited size through one descriptor.
 * Either way it passes through Load and then CheckedSymbol, so a text refused by one entry point
 * is refused by the other with the same reason. Problems are raised as errors carrying the
 * caller's path; no function here returns a half-filled result.
 */
#include "SymbolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "FileSystem.h"
#include "XmlDocument.h"

namespace SymbolFile {
namespace {

// Callers count on this never returning: they use the value they have just tested, such as *name,
// on the very next line.
[[noreturn]] void NotASymbolFile(const std::string& path, const std::string& reason) {
    Raise(NotASymbol, kSource, "\"" + path + "\" is not a symbol file: " + reason);
}

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int32_t ParseKind(const std::string& text, const std::string& path) {
    const std::string value = TrimBlanks(text);
    int32_t kind = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    // std::from_chars takes a minus sign but not a plus, so a leading plus is stepped over first:
    // " +12 " is trimmed to "+12" and read as 12.
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, kind);
    // The ptr test refuses a number followed by anything else: for "1.5" parsing stops at the dot
    // with kind 1 and no error. A value too large for int32_t is caught by ec.
    if (value.empty() || ec != std::errc() || ptr != end)
        NotASymbolFile(path, "BehaviourKind \"" + text + "\" is not a whole number");
    return kind;
}

double ParseCoordinate(const XmlNode& point, const char* name, const std::string& path) {
    auto text = point.Attribute(name);
    // A missing coordinate counts as 0, but one that is present and blank is refused below.
    if (!text) return 0;
    const std::string value = TrimBlanks(*text);
    double number = 0;
    // std::from_chars ignores the locale, so "1.5" reads the same wherever the host runs.
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
        NotASymbolFile(path, std::string("connection point ") + name + " \"" + *text +
                                 "\" is not a number");
    return number;
}

std::string TextOf(const XmlNode& element) {
    std::string text;
    // Joins the direct text and CDATA children only: "a<b>c</b>d" gives "ad". Trimming comes after
    // joining, so blanks between the pieces are kept.
    for (const XmlNode& child : element.ChildNodes()) {
        if (child.NodeType() == XmlNodeType::Text || child.NodeType() == XmlNodeType::CData)
            text += child.Value();
    }
    return TrimBlanks(text);
}

// The parsed document's Symbol element, checked as every reader of symbol
// files checks it: well-formed, a Symbol root with a Name and a numeric
// BehaviourKind, an svg drawing, connection points with numeric coordinates.
XmlNode CheckedSymbol(XmlDocument& doc, const std::string& path, Header& header) {
    XmlNode root = doc.DocumentElement();
    if (root.Name() != "Symbol")
        NotASymbolFile(path, "the root element is <" + root.Name() + ">, not <Symbol>");
    auto name = root.Attribute("Name");
    if (!name) NotASymbolFile(path, "the Symbol element has no Name");
    header.name = std::move(*name);
    auto kind = root.Attribute("BehaviourKind");
    if (!kind) NotASymbolFile(path, "the Symbol element has no BehaviourKind");
    header.behaviourKind = ParseKind(*kind, path);
    // Parse takes the svg element without testing for it again, so this check has to stay ahead of
    // that use.
    if (!root.FirstChildElement("svg")) NotASymbolFile(path, "it holds no <svg> drawing");
    // The numbers are thrown away; the calls are made for the error a bad coordinate raises, so
    // that header-only readers refuse the file too.
    for (const XmlNode& point : root.ChildElements("ConnectionPoint")) {
        ParseCoordinate(point, "X", path);
        ParseCoordinate(point, "Y", path);
    }
    return root;
}

// Parsed from a copy, not where the text lies: the parser words a text cut
// short differently in place, and the reasons given must not depend on the reader.
std::shared_ptr<XmlDocument> Load(std::string_view text, const std::string& path) {
    auto doc = XmlDocument::Create();
    doc->SetValidateOnParse(false);
    if (!doc->LoadXml(text))
        NotASymbolFile(path, "the XML does not parse (" + doc->ParseError() + ")");
    return doc;
}

// Closes the descriptor on every way out of ReadOpen, including the errors raised midway.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens first and asks the open file what it is, so that nothing swapped in
// between the look and the read is read or waited on: O_NONBLOCK keeps a FIFO
// from blocking the open, and fstat of the descriptor refuses it.
std::string ReadOpen(int folder, const char* name, const std::string& path, struct stat* seen) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // These mean that the path leads to no file, so they are told as "not found"; other
        // failures, such as missing permission, are told as access errors.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
            Raise(FailureNumber::FileNotFound, kSource, "No symbol file \"" + path + "\"");
        Raise(FailureNumber::PathFileAccessError, kSource,
              "Cannot read \"" + path + "\": " + std::strerror(errno));
    }
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Raise(FailureNumber::PathFileAccessError, kSource,
              "Cannot read \"" + path + "\": " + std::strerror(errno));
    // Filled before the type and size checks, so a caller has the file's stat even when the file
    // is then refused.
    if (seen) *seen = st;
    if (!S_ISREG(st.st_mode))
        Raise(FailureNumber::PathFileAccessError, kSource,
              "\"" + path + "\" is not a file and cannot be read as a symbol");
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<uintmax_t>(st.st_size) > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Read at the size the file has; one that grows meanwhile is read on, up
    // to the limit.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read: a read with no room left returns 0 and
        // would pass for the end of the file. A file of 10000 bytes fills the buffer, which grows
        // to 14096; the next read returns 0 and the text is cut back to 10000.
        if (done == text.size()) {
            // Stops a file that keeps growing. The buffer is then over the limit by at most 4096
            // bytes, and the size check after the loop refuses it.
            if (text.size() > kMaxFileBytes) break;
            text.resize(text.size() + 4096);
        }
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0) {
            // A signal cut the read short before it delivered anything; the same read is tried
            // again.
            if (errno == EINTR) continue;
            Raise(FailureNumber::PathFileAccessError, kSource,
                  "Cannot read \"" + path + "\": " + std::strerror(errno));
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    if (text.size() > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return text;
}

}  // namespace

// CheckedSymbol runs first and raises for anything unusable, so the lines after it take svg and
// the coordinates as given. Description is optional and is left untouched when absent.
Definition Parse(const std::string& text, const std::string& path) {
    auto doc = Load(text, path);
    Definition symbol;
    symbol.path = path;
    Header header;
    XmlNode root = CheckedSymbol(*doc, path, header);
    symbol.name = std::move(header.name);
    symbol.behaviourKind = header.behaviourKind;
    symbol.svg = root.FirstChildElement("svg").Xml();
    if (XmlNode description = root.FirstChildElement("Description")) symbol.description = TextOf(description);
    for (const XmlNode& point : root.ChildElements("ConnectionPoint")) {
        // A connection point without a Name is kept, with an empty one, so the list matches the
        // file's elements in number and order.
        symbol.connectionPoints.push_back({point.Attribute("Name").value_or(""),
                                           ParseCoordinate(point, "X", path),
                                           ParseCoordinate(point, "Y", path)});
    }
    return symbol;
}

// The whole document is parsed and checked even though only two values are returned; a header is
// therefore never given for a text Parse would refuse.
Header ParseHeader(std::string_view text, const std::string& path) {
    auto doc = Load(text, path);
    Header header;
    CheckedSymbol(*doc, path, header);
    return header;
}

// The file is opened by name relative to the folder descriptor, which stays the caller's to close;
// path serves the error messages only.
Header ReadHeaderAt(int folder, const char* name, const std::string& path, struct stat* seen) {
    return ParseHeader(ReadOpen(folder, name, path, seen), path);
}

Definition Read(const std::string& path) {
    const std::string disk = FileSystem::ToDiskPath(path);
    // c_str() ends at the first NUL, so a path holding one would open a different, shorter name.
    if (disk.empty() || disk.find('\0') != std::string::npos)
        Raise(FailureNumber::FileNotFound, kSource, "No symbol file \"" + path + "\"");
    // Opened by its disk path, but errors quote the path as the caller wrote it.
    return Parse(ReadOpen(AT_FDCWD, disk.c_str(), path, nullptr), path);
}

}  // namespace SymbolFile
