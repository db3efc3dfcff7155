#include "host/workspace/SymbolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "FileSystem.h"
#include "XmlDocument.h"
#include "host/workspace/FolderReader.h"
#include "host/workspace/Text.h"

namespace symlib::SymbolFile {
namespace {

[[noreturn]] void NotASymbolFile(const std::string& path, const std::string& reason) {
    Raise(NotASymbol, kSource, "\"" + path + "\" is not a symbol file: " + reason);
}

// The blanks of XML text and attribute values.
constexpr std::string_view kBlanks = " \t\r\n";

std::string TrimBlanks(std::string_view value) {
    return std::string(symlib::text::Trim(value, kBlanks));
}

int32_t ParseKind(const std::string& text, const std::string& path) {
    const std::string value = TrimBlanks(text);
    int32_t kind = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, kind);
    if (value.empty() || ec != std::errc() || ptr != end)
        NotASymbolFile(path, "BehaviourKind \"" + text + "\" is not a whole number");
    return kind;
}

double ParseCoordinate(const XmlNode& point, const char* name, const std::string& path) {
    auto text = point.Attribute(name);
    if (!text) return 0;
    const std::string value = TrimBlanks(*text);
    double number = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
        NotASymbolFile(
            path, std::string("connection point ") + name + " \"" + *text + "\" is not a number");
    return number;
}

std::shared_ptr<XmlDocument> Load(std::string_view text, const std::string& path) {
    auto doc = XmlDocument::Create();
    doc->SetValidateOnParse(false);
    if (!doc->LoadXml(text))
        NotASymbolFile(path, "the XML does not parse (" + doc->ParseError() + ")");
    return doc;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens first and asks the open file what it is, so that nothing swapped in
// between the look and the read is read or waited on: O_NONBLOCK keeps a FIFO
// from blocking the open, and fstat of the descriptor refuses it.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Reads the file open on fd (-1 when the open failed, errno telling why);
// closes it.
std::string ReadOpened(int fd, const std::string& path, struct stat* seen) {
    if (fd < 0) {
        if (symlib::OutOfDescriptors(errno))
            Raise(symlib::kTooManyFilesFailure, kSource,
                  "Cannot open \"" + path + "\": " + symlib::OutOfDescriptorsWords());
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
    if (seen) *seen = st;
    if (!S_ISREG(st.st_mode))
        Raise(FailureNumber::PathFileAccessError, kSource,
              "\"" + path + "\" is not a file and cannot be read as a symbol");
    if (static_cast<uintmax_t>(st.st_size) > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Read once at the size the file has: what is written to it meanwhile
    // belongs to the next read.
    // One byte more than the file is kept free for the parser's end mark.
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size) + 1);
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            Raise(FailureNumber::PathFileAccessError, kSource,
                  "Cannot read \"" + path + "\": " + std::strerror(errno));
        }
        if (got == 0) break;  // cut short meanwhile
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    if (text.size() > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return text;
}

std::string ReadOpen(int folder, const char* name, const std::string& path, struct stat* seen) {
    return ReadOpened(::openat(folder, name, kReadFlags), path, seen);
}

}  // namespace

namespace {

// The checks of the symbol reader over the parser's own tree, without the
// document model around it: the catalogue reads every symbol file of a
// library, and keeps only two attributes of each.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                   pugi::parse_fragment;

// The reason the document model gives for text that is not one document,
// or "" when it is one.
std::string NotOneDocument(const pugi::xml_document& doc) {
    size_t elements = 0;
    for (pugi::xml_node child : doc.children()) {
        if (child.type() == pugi::node_element) ++elements;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            const std::string_view v = child.value();
            if (v.find_first_not_of(" \t\r\n") != std::string_view::npos)
                return "text outside the document element";
        }
    }
    if (elements == 1) return {};
    return elements == 0 ? "no document element" : "more than one document element";
}

std::string AttributeOf(pugi::xml_node node, const char* name, const std::string& path,
                        const char* missing) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) NotASymbolFile(path, missing);
    return a.value();
}

void CheckCoordinate(pugi::xml_node point, const char* name, const std::string& path) {
    const pugi::xml_attribute a = point.attribute(name);
    if (!a) return;
    const std::string text = a.value();
    const std::string value = TrimBlanks(text);
    double number = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
        NotASymbolFile(
            path, std::string("connection point ") + name + " \"" + text + "\" is not a number");
}

}  // namespace

namespace {

// The checks of a header over the parsed text, and what the catalogue keeps.
Header HeaderOf(const pugi::xml_document& doc, const pugi::xml_parse_result& result,
                const std::string& path) {
    if (!result)
        NotASymbolFile(path, "the XML does not parse (" + std::string(result.description()) +
                                 " at offset " + std::to_string(result.offset) + ")");
    if (std::string why = NotOneDocument(doc); !why.empty())
        NotASymbolFile(path, "the XML does not parse (" + why + ")");
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "Symbol")
        NotASymbolFile(path,
                       "the root element is <" + std::string(root.name()) + ">, not <Symbol>");
    Header header;
    header.name = AttributeOf(root, "Name", path, "the Symbol element has no Name");
    header.behaviourKind = ParseKind(
        AttributeOf(root, "BehaviourKind", path, "the Symbol element has no BehaviourKind"), path);
    bool drawing = false;
    pugi::xml_node description;
    for (pugi::xml_node child = root.first_child(); child && !(drawing && description);
         child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = child.name();
        if (name == "svg") drawing = true;
        if (name == "Description" && !description) description = child;
    }
    if (!drawing) NotASymbolFile(path, "it holds no <svg> drawing");
    for (pugi::xml_node point : root.children("ConnectionPoint")) {
        CheckCoordinate(point, "X", path);
        CheckCoordinate(point, "Y", path);
    }
    if (description) {
        std::string text;
        for (pugi::xml_node part = description.first_child(); part; part = part.next_sibling())
            if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata)
                text += part.value();
        header.description = TrimBlanks(text);
    }
    return header;
}

// The header of a file's text read into text, parsed where it lies: the
// catalogue reads every symbol file of a library and needs no copy of any.
// The parser is given the text with a NUL after it, as its copying load
// gives itself, so that a text cut short or followed by stray text is
// judged and worded as ParseHeader judges it.
Header ParseHeaderInPlace(std::string& text, const std::string& path) {
    text.push_back('\0');
    pugi::xml_document doc;
    const pugi::xml_parse_result result =
        doc.load_buffer_inplace(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    return HeaderOf(doc, result, path);
}

}  // namespace

Header ParseHeader(std::string_view text, const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    return HeaderOf(doc, result, path);
}

Definition Parse(const std::string& text, const std::string& path) {
    // The checks first, in one place for every reader; then the parts a
    // placed symbol needs from the document model.
    Header header = ParseHeader(text, path);
    auto doc = Load(text, path);
    XmlNode root = doc->DocumentElement();
    Definition symbol;
    symbol.path = path;
    symbol.name = std::move(header.name);
    symbol.behaviourKind = header.behaviourKind;
    symbol.svg = root.FirstChildElement("svg").Xml();
    symbol.description = std::move(header.description);
    for (const XmlNode& point : root.ChildElements("ConnectionPoint")) {
        symbol.connectionPoints.push_back({point.Attribute("Name").value_or(""),
                                           ParseCoordinate(point, "X", path),
                                           ParseCoordinate(point, "Y", path)});
    }
    return symbol;
}

Header ReadHeaderAt(int folder, const char* name, const std::string& path, struct stat* seen) {
    std::string text = ReadOpen(folder, name, path, seen);
    return ParseHeaderInPlace(text, path);
}

Definition Read(const std::string& path) {
    const std::string disk = FileSystem::ToDiskPath(path);
    if (disk.empty() || disk.find('\0') != std::string::npos)
        Raise(FailureNumber::FileNotFound, kSource, "No symbol file \"" + path + "\"");
    // Opened piece by piece when the path is longer than the system takes in
    // one call, so a symbol deep below the root places like any other.
    return Parse(ReadOpened(FileSystem::OpenPath(disk, kReadFlags), path, nullptr), path);
}

}  // namespace symlib::SymbolFile
