// SVG drawings through the sanitizer: what is left holds nothing outside the
// allowlist (the sanitizer finds nothing more, and a plain scan for the
// dangerous parts finds none) and reads back through the host's symbol
// reader. The first byte chooses whether metadata is stripped.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Failure.h"
#include "FuzzSupport.h"
#include "host/workspace/SvgSanitizer.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// CSS text as a style sheet reads it: a comment, closed or running to the
// end, is inert, so what it holds is no at-rule or reference.
std::string WithoutCssComments(std::string css) {
    for (size_t at = css.find("/*"); at != std::string::npos; at = css.find("/*", at)) {
        const size_t end = css.find("*/", at + 2);
        css.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    return css;
}

// A scan that knows no allowlist: no script, animation or foreign object
// element, no event attribute, no reference but a local one.
void ScanForDanger(pugi::xml_node root) {
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        const std::string name = Lower(n.name());
        const std::string local = name.substr(name.find(':') + 1);
        if (local == "script" || local == "foreignobject" || local == "iframe" ||
            local == "handler" || local == "set" || local.rfind("animate", 0) == 0)
            fuzzing::Fail("element <" + std::string(n.name()) + "> kept");
        for (pugi::xml_attribute a : n.attributes()) {
            const std::string attribute = Lower(a.name());
            const std::string value =
                Lower(attribute == "style" ? WithoutCssComments(a.value()) : a.value());
            if (attribute.rfind("on", 0) == 0 || attribute.find(":on") != std::string::npos)
                fuzzing::Fail("event attribute " + attribute + " kept");
            if ((attribute == "href" || attribute == "xlink:href") &&
                (value.find_first_not_of(" \t\r\n") == std::string::npos ||
                 value[value.find_first_not_of(" \t\r\n")] != '#'))
                fuzzing::Fail("reference " + attribute + "=" + value + " kept");
            if (attribute == "xml:base") fuzzing::Fail("xml:base kept");
            // Only CSS reads an at-rule: a viewBox or a title holding the text
            // "@import" is inert.
            if (attribute == "style" && value.find("@import") != std::string::npos)
                fuzzing::Fail("@import kept");
        }
        if (name == "style" && WithoutCssComments(n.child_value()).find('@') != std::string::npos)
            fuzzing::Fail("an at-rule kept in <style>");
        for (pugi::xml_node c : n.children())
            if (c.type() == pugi::node_element)
                stack.push_back(c);
            else if (c.type() == pugi::node_pi)
                fuzzing::Fail("processing instruction kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    symlib::svg::SanitizeOptions options;
    options.stripMetadata = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    pugi::xml_document doc;
    const unsigned parse =
        pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;
    if (!doc.load_buffer(text.data(), text.size(), parse, pugi::encoding_utf8)) return 0;
    pugi::xml_node root = doc.document_element();
    if (!symlib::svg::IsSvgRoot(root)) return 0;
    const auto inspected = symlib::svg::Inspect(root, options, text);
    const auto report = symlib::svg::Sanitize(root, options, text);
    if (inspected.size() != report.removed.size())
        fuzzing::Fail("Inspect and Sanitize disagree on what is removed");
    std::ostringstream out;
    root.print(out, "", pugi::format_raw);
    const std::string svg = out.str();
    const auto again = symlib::svg::InspectText(svg, options);
    if (!again.empty()) fuzzing::Fail("left after sanitizing: " + again[0].Text() + "\n" + svg);
    pugi::xml_document reread;
    if (!reread.load_string(svg.c_str(), parse)) fuzzing::Fail("the output is no XML: " + svg);
    if (options.stripMetadata) ScanForDanger(reread.document_element());
    const std::string symbol = "<Symbol Name=\"F\" BehaviourKind=\"1\">" + svg + "</Symbol>";
    try {
        SymbolFile::Parse(symbol, "Fuzz\\Sanitized.sym");
    } catch (const Failure& failure) {
        fuzzing::Fail("the sanitized drawing does not read back: " + failure.record().description +
                      "\n" + svg);
    }
    return 0;
}
