#include "host/tools/SvgImport.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "Failure.h"
#include "FileSystem.h"
#include "host/tools/AtomicFile.h"
#include "host/workspace/FolderReader.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

namespace fs = std::filesystem;

// The name without its namespace prefix ("svg:script" -> "script").
std::string LocalName(const char* name) {
    std::string n = name;
    const size_t colon = n.find(':');
    return colon == std::string::npos ? n : n.substr(colon + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The blanks of XML text and attribute values.
constexpr std::string_view kBlanks = " \t\r\n";

// The text below an element (its text and CDATA, at any depth), blanks run together.
std::string TextOf(pugi::xml_node element) {
    std::string text;
    std::vector<pugi::xml_node> stack;
    if (element) stack.push_back(element);
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        // Children pushed last to first, so that the text comes in document order.
        std::vector<pugi::xml_node> children(node.begin(), node.end());
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    std::string out;
    bool blank = false;
    for (char c : text::Trim(text, kBlanks)) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            if (!blank) out += ' ';
        } else {
            out += c;
        }
        blank = space;
    }
    return out;
}

// The number a length begins with ("64", "12.5px", "10mm"); none without one.
std::optional<double> LeadingNumber(const char* text) {
    std::string s(text::Trim(text ? text : "", kBlanks));
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr == s.data() || value <= 0) return std::nullopt;
    const std::string unit = s.substr(static_cast<size_t>(ptr - s.data()));
    if (!unit.empty() && unit != "px") return std::nullopt;  // other units do not say user units
    return value;
}

std::string Number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

class Sanitizer {
  public:
    Sanitizer(const std::string& text, std::vector<std::string>& removals)
        : m_text(text), m_removals(removals) {}

    ~Sanitizer() {
        // Reported in the order of the file.
        std::stable_sort(m_found.begin(), m_found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [offset, what] : m_found) m_removals.push_back(std::move(what));
    }

    void Removed(ptrdiff_t offset, const std::string& what) {
        std::string where;
        if (offset >= 0) {
            if (m_lineStarts.empty()) {
                m_lineStarts.push_back(0);
                for (size_t i = 0; i < m_text.size(); ++i)
                    if (m_text[i] == '\n') m_lineStarts.push_back(i + 1);
            }
            const size_t at = std::min(static_cast<size_t>(offset), m_text.size());
            const auto line = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), at) -
                              m_lineStarts.begin();
            where = "line " + std::to_string(line) + ": ";
        }
        m_found.push_back({offset, where + what + " removed"});
    }

    void Clean(pugi::xml_node root) {
        std::vector<pugi::xml_node> stack{root};
        while (!stack.empty()) {
            pugi::xml_node element = stack.back();
            stack.pop_back();
            CleanAttributes(element);
            for (pugi::xml_node child = element.first_child(); child;) {
                pugi::xml_node next = child.next_sibling();
                if (child.type() == pugi::node_element) {
                    const std::string local = LocalName(child.name());
                    if (local == "script" || local == "foreignObject") {
                        Removed(child.offset_debug() - 1, "<" + std::string(child.name()) + ">");
                        element.remove_child(child);
                    } else {
                        stack.push_back(child);
                    }
                } else if (child.type() == pugi::node_pi) {
                    Removed(child.offset_debug() - 2,
                            "processing instruction <?" + std::string(child.name()) + "?>");
                    element.remove_child(child);
                }
                child = next;
            }
        }
    }

  private:
    void CleanAttributes(pugi::xml_node element) {
        for (pugi::xml_attribute a = element.first_attribute(); a;) {
            pugi::xml_attribute next = a.next_attribute();
            const std::string name = a.name();
            const std::string local = Lower(LocalName(a.name()));
            bool remove = false;
            std::string what;
            if (local.size() > 2 && local.compare(0, 2, "on") == 0) {
                remove = true;
                what = "event attribute " + name + " of <" + element.name() + ">";
            } else if (local == "href") {
                const std::string value(text::Trim(a.value(), kBlanks));
                if (value.empty() || value[0] != '#') {
                    remove = true;
                    what = "reference " + name + "=\"" + value.substr(0, 60) + "\" of <" +
                           element.name() + ">";
                }
            }
            if (remove) {
                Removed(element.offset_debug() - 1, what);
                element.remove_attribute(a);
            }
            a = next;
        }
    }

    const std::string& m_text;
    std::vector<std::string>& m_removals;
    std::vector<std::pair<ptrdiff_t, std::string>> m_found;
    std::vector<size_t> m_lineStarts;
};

}  // namespace

size_t SvgImportReport::Written() const {
    return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                             [](const SvgImportFile& f) { return f.written; }));
}
size_t SvgImportReport::Refused() const { return files.size() - Written(); }

std::string SvgToSymbol(const std::string& svgText, const std::string& name, int32_t kind,
                        std::vector<std::string>& removals, std::string& refusal) {
    // The DTD is kept as a node only to be removed; no entity it declares is
    // ever expanded.
    pugi::xml_document source;
    // White space is kept as it is: it can matter inside text elements.
    const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_pi |
                             pugi::parse_comments | pugi::parse_ws_pcdata;
    pugi::xml_parse_result parsed =
        source.load_buffer(svgText.data(), svgText.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        const size_t at =
            std::min(static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)), svgText.size());
        refusal = "not well-formed XML at line " +
                  std::to_string(1 + std::count(svgText.begin(), svgText.begin() + at, '\n')) +
                  " (" + parsed.description() + ")";
        return "";
    }
    pugi::xml_node svg;
    {
        // The removals are reported when the sanitizer goes, in the order of the file.
        Sanitizer sanitizer(svgText, removals);
        size_t elements = 0;
        for (pugi::xml_node top : source.children()) {
            if (top.type() == pugi::node_element) {
                ++elements;
                svg = top;
            } else if (top.type() == pugi::node_doctype) {
                sanitizer.Removed(top.offset_debug() - 10,
                                  "DTD <!DOCTYPE " +
                                      std::string(text::Trim(
                                          std::string_view(top.value()).substr(0, 40), kBlanks)) +
                                      ">");
            } else if (top.type() == pugi::node_pi) {
                sanitizer.Removed(top.offset_debug() - 2,
                                  "processing instruction <?" + std::string(top.name()) + "?>");
            }
        }
        if (elements != 1) {
            refusal = elements == 0 ? "no root element" : "more than one root element";
            return "";
        }
        if (std::string(svg.name()) != "svg") {
            refusal = "the root element is <" + std::string(svg.name()) + ">, not <svg>";
            return "";
        }
        sanitizer.Clean(svg);
    }

    pugi::xml_document out;
    pugi::xml_node symbol = out.append_child("Symbol");
    std::string title = TextOf(svg.child("title"));
    symbol.append_attribute("Name") = (title.empty() ? name : title).c_str();
    symbol.append_attribute("BehaviourKind") = std::to_string(kind).c_str();
    symbol.append_child(pugi::node_pcdata).set_value("\n");
    pugi::xml_node drawing = symbol.append_copy(svg);
    if (!drawing.attribute("xmlns"))
        drawing.prepend_attribute("xmlns") = "http://www.w3.org/2000/svg";
    if (!drawing.attribute("viewBox")) {
        auto width = LeadingNumber(svg.attribute("width").value());
        auto height = LeadingNumber(svg.attribute("height").value());
        if (width && height) {
            drawing.append_attribute("viewBox") =
                ("0 0 " + Number(*width) + " " + Number(*height)).c_str();
        } else {
            removals.push_back(
                "no viewBox, and no width and height in user units to make one: the drawing keeps "
                "none");
        }
    }
    const std::string description = TextOf(svg.child("desc"));
    if (!description.empty()) {
        symbol.append_child(pugi::node_pcdata).set_value("\n");
        symbol.append_child("Description").text() = description.c_str();
    }
    symbol.append_child(pugi::node_pcdata).set_value("\n");
    std::ostringstream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return text.str() + "\n";
}

namespace {

// The SVG files of source (one file, or a folder walked for *.svg): relative
// path (with "/") and source path, sorted by relative path.
std::vector<std::pair<std::string, std::string>> SvgInputs(const std::string& source) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> inputs;
    if (fs::is_regular_file(source, ec)) {
        inputs.push_back({fs::path(source).filename().string(), source});
        return inputs;
    }
    for (auto it = fs::recursive_directory_iterator(
             source, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string file = it->path().filename().string();
        if (!FileSystem::WildcardMatch(file, "*.svg", true)) continue;
        inputs.push_back(
            {fs::relative(it->path(), source, ec).generic_string(), it->path().string()});
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

SvgImportReport ImportSvg(const std::string& source, const std::string& dest,
                          const SvgImportOptions& options) {
    SvgImportReport report;
    std::error_code ec;
    const auto inputs = SvgInputs(source);
    std::set<std::string> targets;
    for (const auto& [relative, path] : inputs) {
        SvgImportFile file;
        file.source = path;
        const fs::path rel(relative);
        const std::string stem = rel.stem().string();
        file.target = (fs::path(dest) / rel.parent_path() / (stem + ".sym")).string();
        auto refuse = [&](std::string why) {
            file.refusal = std::move(why);
            report.files.push_back(file);
        };
        if (relative.find('\\') != std::string::npos) {
            refuse("its path holds a \"\\\", which separates folders in the panel's paths");
            continue;
        }
        if (!targets.insert(Lower(file.target)).second) {
            refuse("another SVG file of this run makes " + file.target +
                   " (names that differ only in letter case)");
            continue;
        }
        std::string text, why;
        if (!ReadFileWhole(path, text, why, SymbolFile::kMaxFileBytes)) {
            refuse("cannot be read: " + why);
            continue;
        }
        const bool connector =
            options.connectorGlob &&
            FileSystem::WildcardMatch(rel.filename().string(), *options.connectorGlob, true);
        std::string refusal;
        const std::string symbol =
            SvgToSymbol(text, stem, connector ? SymbolFile::KindConnector : options.kind,
                        file.removals, refusal);
        if (symbol.empty()) {
            refuse(refusal);
            continue;
        }
        if (symbol.size() > SymbolFile::kMaxFileBytes) {
            refuse("the symbol would be larger than " + std::to_string(SymbolFile::kMaxFileBytes) +
                   " bytes");
            continue;
        }
        try {
            SymbolFile::Parse(symbol, file.target);
        } catch (...) {
            refuse("the symbol made from it does not read back: " + CaughtFailure().description);
            continue;
        }
        MakePrivateFolders(fs::path(file.target).parent_path().string(), ec);
        if (ec) {
            refuse("cannot make the folder " + fs::path(file.target).parent_path().string() + ": " +
                   ec.message());
            continue;
        }
        if (!WriteFileWhole(file.target, symbol, options.force, why)) {
            refuse(why == "it exists" ? file.target + " exists (--force replaces it)"
                                      : "cannot write " + file.target + ": " + why);
            continue;
        }
        file.written = true;
        report.files.push_back(std::move(file));
    }
    return report;
}

}  // namespace symlib::tools
