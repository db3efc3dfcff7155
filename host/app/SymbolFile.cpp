#include "SymbolFile.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "FileSystem.h"
#include "XmlDocument.h"

namespace SymbolFile {
namespace {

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
        NotASymbolFile(path, std::string("connection point ") + name + " \"" + *text +
                                 "\" is not a number");
    return number;
}

std::string TextOf(const XmlNode& element) {
    std::string text;
    for (const XmlNode& child : element.ChildNodes()) {
        if (child.NodeType() == XmlNodeType::Text || child.NodeType() == XmlNodeType::CData)
            text += child.Value();
    }
    return TrimBlanks(text);
}

}  // namespace

Definition Parse(const std::string& text, const std::string& path) {
    auto doc = XmlDocument::Create();
    doc->SetValidateOnParse(false);
    if (!doc->LoadXml(text)) NotASymbolFile(path, "the XML does not parse (" + doc->ParseError() + ")");
    XmlNode root = doc->DocumentElement();
    if (root.Name() != "Symbol")
        NotASymbolFile(path, "the root element is <" + root.Name() + ">, not <Symbol>");

    Definition symbol;
    symbol.path = path;
    auto name = root.Attribute("Name");
    if (!name) NotASymbolFile(path, "the Symbol element has no Name");
    symbol.name = *name;
    auto kind = root.Attribute("BehaviourKind");
    if (!kind) NotASymbolFile(path, "the Symbol element has no BehaviourKind");
    symbol.behaviourKind = ParseKind(*kind, path);

    XmlNode svg = root.FirstChildElement("svg");
    if (!svg) NotASymbolFile(path, "it holds no <svg> drawing");
    symbol.svg = svg.Xml();

    if (XmlNode description = root.FirstChildElement("Description")) symbol.description = TextOf(description);
    for (const XmlNode& point : root.ChildElements("ConnectionPoint")) {
        symbol.connectionPoints.push_back({point.Attribute("Name").value_or(""),
                                           ParseCoordinate(point, "X", path),
                                           ParseCoordinate(point, "Y", path)});
    }
    return symbol;
}

Definition Read(const std::string& path) {
    const std::string disk = FileSystem::ToDiskPath(path);
    if (disk.empty() || disk.find('\0') != std::string::npos)
        Raise(FailureNumber::FileNotFound, kSource, "No symbol file \"" + path + "\"");
    std::error_code ec;
    const auto status = std::filesystem::status(disk, ec);
    if (ec || !std::filesystem::exists(status))
        Raise(FailureNumber::FileNotFound, kSource, "No symbol file \"" + path + "\"");
    if (!std::filesystem::is_regular_file(status))
        Raise(FailureNumber::PathFileAccessError, kSource,
              "\"" + path + "\" is not a file and cannot be read as a symbol");
    const auto size = std::filesystem::file_size(disk, ec);
    if (!ec && size > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");

    std::ifstream in(disk, std::ios::binary);
    if (!in) Raise(FailureNumber::PathFileAccessError, kSource, "Cannot read \"" + path + "\"");
    // Read in pieces up to the limit: the size asked above may change meanwhile.
    std::string text;
    char buffer[16384];
    while (in && text.size() <= kMaxFileBytes) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) Raise(FailureNumber::PathFileAccessError, kSource, "Cannot read \"" + path + "\"");
    if (text.size() > kMaxFileBytes)
        NotASymbolFile(path, "it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return Parse(text, path);
}

}  // namespace SymbolFile
