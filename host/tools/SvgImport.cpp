/*
 * Turns SVG drawings into symbol files, one for each drawing or one for each symbol element of a
 * sprite sheet. ImportSvg lists the inputs; each is read, brought to UTF-8, parsed, sanitized and
 * wrapped in a Symbol element, then checked and written by WriteSymbol. A step that cannot go on
 * fills a refusal string, and the run carries on with the next file. What was taken out of a
 * drawing travels beside its text as removals. The map of targets is shared by the whole run, so
 * that two inputs cannot make the same file.
 */
#include "host/tools/SvgImport.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "Failure.h"
#include "FileSystem.h"
#include "host/tools/AtomicFile.h"
#include "host/workspace/FolderReader.h"
#include "host/workspace/SvgSanitizer.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
    // Only ASCII letters change; the bytes of other UTF-8 characters are all above 0x7F and pass
    // through whole.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The blanks of XML text and attribute values.
constexpr std::string_view kBlanks = " \t\r\n";

// The text below an element (its text and CDATA, at any depth), blanks run together.
std::string TextOf(pugi::xml_node element) {
    std::string text;
    // A stack of its own instead of recursion, so that deeply nested elements cannot use up the
    // call stack. A missing element leaves it empty and gives "".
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
    // Trimming first means no blank is left at either end; inside, a run becomes one space, so "a
    // \n b" gives "a b".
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
    // Zero and negative lengths count as none, because a viewBox built from them would have no
    // area.
    if (ec != std::errc() || ptr == s.data() || value <= 0) return std::nullopt;
    // Whatever follows the number must be nothing or exactly "px": "12.5px" gives 12.5, while
    // "10mm" and "50%" give none.
    const std::string unit = s.substr(static_cast<size_t>(ptr - s.data()));
    if (!unit.empty() && unit != "px") return std::nullopt;  // other units do not say user units
    return value;
}

std::string Number(double v) {
    // The stream's default format has six significant digits and no trailing zeros, so 64.0 is
    // written as "64" and 12.5 as "12.5".
    std::ostringstream out;
    out << v;
    return out.str();
}

// The lines of a text up to a byte offset; 0 for no offset.
size_t LineOf(const std::string& text, ptrdiff_t offset) {
    if (offset < 0) return 0;
    const size_t at = std::min(static_cast<size_t>(offset), text.size());
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

SvgRemoval Removal(std::string code, size_t line, const std::string& what) {
    return {std::move(code), line, (line ? "line " + std::to_string(line) + ": " : "") + what};
}

// The root svg element of a parsed source; the DTD and processing
// instructions around it are reported as removed. None with refusal set.
pugi::xml_node FindRoot(const pugi::xml_document& source, const std::string& text,
                        std::vector<SvgRemoval>& removals, std::string& refusal) {
    pugi::xml_node root;
    size_t elements = 0;
    for (pugi::xml_node top : source.children()) {
        if (top.type() == pugi::node_element) {
            // Counted rather than stopping at the first, since pugixml also accepts several
            // elements at the top level.
            ++elements;
            root = top;
        } else if (top.type() == pugi::node_doctype) {
            const std::string head(
                text::Trim(std::string_view(top.value()).substr(0, 40), kBlanks));
            removals.push_back(Removal("doctype", LineOf(text, top.offset_debug() - 10),
                                       "DTD <!DOCTYPE " + head + "> removed"));
        } else if (top.type() == pugi::node_pi) {
            // Here the offset is that of the name, two characters after the opening "<?".
            removals.push_back(
                Removal("processing-instruction", LineOf(text, top.offset_debug() - 2),
                        "processing instruction <?" + std::string(top.name()) + "?> removed"));
        }
    }
    if (elements != 1) {
        refusal = elements == 0 ? "no root element" : "more than one root element";
        return {};
    }
    if (!svg::IsSvgRoot(root)) {
        refusal = "the root element is <" + std::string(root.name()) +
                  ">, not <svg> of the SVG namespace";
        return {};
    }
    return root;
}

// The symbol text wrapping a sanitized drawing; the note of a missing
// viewBox goes to removals.
std::string MakeSymbol(pugi::xml_node svg, const std::string& name, int32_t kind,
                       std::vector<SvgRemoval>& removals) {
    // A new document is built and the drawing copied into it, so the source tree keeps its own
    // attributes; width and height are read from there below.
    pugi::xml_document out;
    pugi::xml_node symbol = out.append_child("Symbol");
    const std::string title = TextOf(svg.child("title"));
    // The drawing's own title wins over the name handed in, which is the file's stem or, for a
    // sheet, the symbol's id.
    symbol.append_attribute("Name") = (title.empty() ? name : title).c_str();
    symbol.append_attribute("BehaviourKind") = std::to_string(kind).c_str();
    // The line breaks are put in as text nodes because the raw format used for saving adds none.
    symbol.append_child(pugi::node_pcdata).set_value("\n");
    pugi::xml_node drawing = symbol.append_copy(svg);
    if (!drawing.attribute("xmlns")) drawing.prepend_attribute("xmlns") = svg::kSvgNamespace;
    if (!drawing.attribute("viewBox")) {
        auto width = LeadingNumber(svg.attribute("width").value());
        auto height = LeadingNumber(svg.attribute("height").value());
        if (width && height) {
            drawing.append_attribute("viewBox") =
                ("0 0 " + Number(*width) + " " + Number(*height)).c_str();
        } else {
            removals.push_back(Removal("no-viewbox", 0,
                                       "no viewBox, and no width and height in user units to "
                                       "make one: the drawing keeps none"));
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
    // Raw output keeps the white space inside text elements as it was; indenting would add to it.
    // The declaration is written by hand above, so pugixml is told not to write a second one.
    out.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return text.str() + "\n";
}

// Whether a sanitized drawing is a sprite sheet: <symbol> elements, and
// beside them nothing drawn (definitions, style sheets, title, metadata,
// the editors' elements).
bool IsSpriteSheet(pugi::xml_node svg) {
    size_t symbols = 0;
    for (pugi::xml_node child : svg.children()) {
        // Only direct children are judged, so symbols inside defs do not make a sheet. Comments
        // and blank text are passed over.
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = child.name();
        if (name == "symbol")
            ++symbols;
        else if (name != "defs" && name != "style" && name != "title" && name != "desc" &&
                 name != "metadata" && name.find(':') == std::string_view::npos)
            return false;
    }
    return symbols > 0;
}

// Whether a symbol's id can name its file: no folder separator, no control
// character, not hidden, not too long.
bool UsableFileName(std::string_view id) {
    // The length is in bytes. The test for a leading dot also rules out "." and "..", and with
    // both separators refused as well the id stays one name inside the sheet's folder.
    if (id.empty() || id.size() > 200 || id[0] == '.') return false;
    for (char c : id)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// One drawing per <symbol> of a sprite sheet, with the sheet's definitions
// and style sheets; the sheet's removals go with the first.
std::vector<SvgSymbol> SplitSheet(pugi::xml_node sheet, const std::string& stem, int32_t kind,
                                  std::vector<SvgRemoval> removals) {
    // These are handles into the source document, not copies, so that document has to outlive the
    // loop.
    std::vector<pugi::xml_node> shared;
    for (pugi::xml_node child : sheet.children())
        if (std::string_view(child.name()) == "defs" || std::string_view(child.name()) == "style")
            shared.push_back(child);
    std::vector<SvgSymbol> symbols;
    size_t index = 0;
    for (pugi::xml_node symbol : sheet.children("symbol")) {
        // Counts every symbol, not just those without a usable id, so the number tells the place
        // in the sheet: a nameless third symbol of "icons" becomes "icons-3".
        ++index;
        const std::string id = symbol.attribute("id").value();
        const std::string file = UsableFileName(id) ? id : stem + "-" + std::to_string(index);
        pugi::xml_document doc;
        pugi::xml_node piece = doc.append_child("svg");
        // The sheet's namespace declarations come along because the copied content may use their
        // prefixes; without them a prefixed attribute would be undeclared in the new file.
        for (pugi::xml_attribute a : sheet.attributes())
            if (std::string_view(a.name()).substr(0, 5) == "xmlns") piece.append_copy(a);
        for (pugi::xml_attribute a : symbol.attributes()) {
            const std::string_view name = a.name();
            // These identify or place a symbol within its sheet and mean nothing on a drawing of
            // its own. The rest, such as viewBox, is copied and so is there for MakeSymbol to
            // find.
            if (name != "id" && name != "x" && name != "y" && name != "refX" && name != "refY")
                piece.append_copy(a);
        }
        for (pugi::xml_node part : shared) piece.append_copy(part);
        for (pugi::xml_node child : symbol.children()) piece.append_copy(child);
        SvgSymbol made;
        made.relative = stem + "/" + file;
        // Copied, not moved, before the first push_back; the later symbols start with an empty
        // list, so a removal from the sheet is reported once.
        made.removals = symbols.empty() ? removals : std::vector<SvgRemoval>{};
        // MakeSymbol may still add its viewBox note to this symbol's own list.
        made.text = MakeSymbol(piece, id.empty() ? file : id, kind, made.removals);
        symbols.push_back(std::move(made));
    }
    return symbols;
}

}  // namespace

size_t SvgImportReport::Written() const {
    // In a dry run written is set for files that would be written, so the count holds for both
    // kinds of run, and whatever is not written counts as refused.
    return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                             [](const SvgImportFile& f) { return f.written; }));
}
size_t SvgImportReport::Refused() const { return files.size() - Written(); }

std::vector<SvgSymbol> SvgToSymbols(const std::string& svgText, const std::string& stem,
                                    int32_t kind, bool stripMetadata, std::string& refusal) {
    // The DTD is kept as a node only to be reported; no entity it declares
    // is ever expanded. White space is kept as it is: it can matter inside
    // text elements.
    pugi::xml_document source;
    const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_pi |
                             pugi::parse_comments | pugi::parse_ws_pcdata;
    // The encoding is stated outright, because the text is UTF-8 by now even where its XML
    // declaration still names the encoding it came in.
    pugi::xml_parse_result parsed =
        source.load_buffer(svgText.data(), svgText.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        refusal = "not well-formed XML at line " +
                  std::to_string(LineOf(svgText, std::max<ptrdiff_t>(parsed.offset, 0))) + " (" +
                  parsed.description() + ")";
        return {};
    }
    std::vector<SvgRemoval> removals;
    pugi::xml_node svg = FindRoot(source, svgText, removals, refusal);
    if (!svg) return {};
    svg::SanitizeOptions sanitize;
    sanitize.stripMetadata = stripMetadata;
    // The loop runs over a member of the returned object, which keeps that temporary alive to the
    // end of the loop. Sanitize works on the node itself, so svg below is the sanitized tree.
    for (const svg::Finding& f : svg::Sanitize(svg, sanitize, svgText).removed)
        removals.push_back({svg::ReasonCode(f.reason), f.line, f.Text()});
    // Reported in the order of the file.
    std::stable_sort(removals.begin(), removals.end(),
                     [](const SvgRemoval& a, const SvgRemoval& b) { return a.line < b.line; });
    // Asked after sanitizing, so that the decision rests on the elements that are left.
    if (IsSpriteSheet(svg)) return SplitSheet(svg, stem, kind, std::move(removals));
    SvgSymbol symbol;
    symbol.relative = stem;
    symbol.removals = std::move(removals);
    // Called after the removals are in place and sorted, so a note about a missing viewBox comes
    // last.
    symbol.text = MakeSymbol(svg, stem, kind, symbol.removals);
    return {std::move(symbol)};
}

std::string SvgToSymbol(const std::string& svgText, const std::string& name, int32_t kind,
                        std::vector<std::string>& removals, std::string& refusal) {
    // Metadata is kept here, and a sheet with just one symbol passes as one drawing. The removals
    // reach the caller only on success; a refusal returns "".
    std::vector<SvgSymbol> symbols = SvgToSymbols(svgText, name, kind, false, refusal);
    if (symbols.size() > 1)
        refusal =
            "a sprite sheet of " + std::to_string(symbols.size()) + " symbols, not one drawing";
    if (symbols.size() != 1) return "";
    for (const SvgRemoval& r : symbols[0].removals) removals.push_back(r.text);
    return symbols[0].text;
}

namespace {

// bytes in the encoding named, as UTF-8; false with why set for an unknown
// encoding or bytes that are not in it.
bool Transcode(std::string_view bytes, const std::string& encoding, std::string& utf8,
               std::string& why) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the converter on each way out. ICU functions do nothing once status
    // holds a failure, which is why it is reset between the steps below.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
        ucnv_open(encoding.c_str(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter) {
        why = "its encoding \"" + encoding + "\" is not known";
        return false;
    }
    // By default ICU puts a replacement character in place of bad bytes; stopping instead turns
    // them into an error, so that damaged text is refused and not quietly altered.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    const auto size = static_cast<int32_t>(bytes.size());
    // A first call without a buffer only measures. It reports an overflow as a matter of course,
    // or a missing terminator when the input is empty, so both are cleared.
    int32_t units = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), size, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    std::u16string wide(static_cast<size_t>(std::max(units, 0)), u'\0');
    if (U_SUCCESS(status) && units > 0)
        ucnv_toUChars(converter.get(), wide.data(), units, bytes.data(), size, &status);
    int32_t length = 0;
    if (U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        status = U_ZERO_ERROR;
        // The same two steps for UTF-8: measure, then fill. An "é" in UTF-16LE is 2 bytes, 1 unit
        // here and again 2 bytes in UTF-8. A lone surrogate fails at this point.
        u_strToUTF8(nullptr, 0, &length, wide.data(), units, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    }
    if (U_FAILURE(status)) {
        why = "it holds bytes that are not " + encoding;
        return false;
    }
    // The output is touched only after all checks have passed. The string brings its own NUL, so
    // the warning about a missing one from the last call does not matter.
    utf8.assign(static_cast<size_t>(length), '\0');
    u_strToUTF8(utf8.data(), length, &length, wide.data(), units, &status);
    return true;
}

// The encoding an XML declaration at the start of text names; "" without one.
std::string DeclaredEncoding(std::string_view text) {
    // The declaration counts only at the very first byte, as XML demands.
    if (text.substr(0, 5) != "<?xml") return "";
    const std::string_view declaration = text.substr(0, text.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return "";
    // Steps over the 8 letters of "encoding", then over blanks to the "=" and on to the quote;
    // anything else in between gives "".
    at = declaration.find_first_not_of(" \t\r\n", at + 8);
    if (at == std::string_view::npos || declaration[at] != '=') return "";
    at = declaration.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\''))
        return "";
    // The value ends at the same kind of quote it began with, so encoding='ISO-8859-1' gives
    // ISO-8859-1.
    const size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return "";
    return std::string(declaration.substr(at + 1, end - at - 1));
}

}  // namespace

bool SvgSourceToUtf8(const std::string& bytes, std::string& utf8, std::string& why) {
    const std::string_view b = bytes;
    struct Mark {
        std::string_view bytes;
        const char* encoding;
    };
    // The order matters: the UTF-32LE mark begins with the UTF-16LE one and has to be tried first.
    // The marks holding NUL bytes are given their length, since a plain literal would be cut off
    // at the first NUL.
    static const Mark kMarks[] = {
        {std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"},
        {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
        {"\xEF\xBB\xBF", "UTF-8"},
        {"\xFF\xFE", "UTF-16LE"},
        {"\xFE\xFF", "UTF-16BE"},
    };
    for (const Mark& mark : kMarks) {
        if (b.substr(0, mark.bytes.size()) != mark.bytes) continue;
        // A mark settles the encoding, whatever the declaration says, and is itself left out of
        // the text.
        return Transcode(b.substr(mark.bytes.size()), mark.encoding, utf8, why);
    }
    // No mark, but "<?" in UTF-16.
    if (b.substr(0, 4) == std::string_view("<\0?\0", 4)) return Transcode(b, "UTF-16LE", utf8, why);
    if (b.substr(0, 4) == std::string_view("\0<\0?", 4)) return Transcode(b, "UTF-16BE", utf8, why);
    const std::string declared = DeclaredEncoding(b.substr(0, 1024));
    // XML without a declaration is UTF-8. Such text is checked and then passed on byte for byte,
    // with no conversion.
    if (declared.empty() || Lower(declared) == "utf-8" || Lower(declared) == "utf8") {
        if (!text::IsUtf8(b)) {
            why = declared.empty() ? "it is not UTF-8 and declares no other encoding"
                                   : "it declares UTF-8 but is not";
            return false;
        }
        utf8 = bytes;
        return true;
    }
    return Transcode(b, declared, utf8, why);
}

namespace {

// One SVG file to import: its path relative to the source (with "/"), its
// path, and why it is refused before it is read ("" when it is not).
struct SvgInput {
    std::string relative;
    std::string path;
    std::string refusal;
};

// Whether path lies inside folder (both canonical).
bool Inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, not characters, so "/a/icons2/x.svg" is not inside
    // "/a/icons". The second test means that the folder is not inside itself.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() && p != path.end();
}

// The SVG files of source (one file, or a folder walked for *.svg), sorted
// by relative path. Links to files are taken when they point inside the
// source folder and refused otherwise; links to folders are not followed.
std::vector<SvgInput> SvgInputs(const std::string& source) {
    std::error_code ec;
    std::vector<SvgInput> inputs;
    // A source that is missing also lands here as a single input, and the failure shows when it is
    // read.
    if (!fs::is_directory(source, ec)) {
        inputs.push_back({fs::path(source).filename().string(), source, ""});
        return inputs;
    }
    // Made canonical because link targets are compared with it in that form; a source path that
    // itself runs through a link would otherwise match none of them.
    const fs::path root = fs::canonical(source, ec);
    for (auto it = fs::recursive_directory_iterator(
             source, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!FileSystem::WildcardMatch(file, "*.svg", true)) continue;
        // Lexically: fs::relative follows links, and would name a link's
        // symbol after the file it points at.
        SvgInput input{it->path().lexically_relative(source).generic_string(), it->path().string(),
                       ""};
        std::error_code linkError;
        if (it->is_symlink(linkError)) {
            const fs::path target = fs::canonical(it->path(), linkError);
            if (linkError)
                input.refusal = "a link that leads to no file";
            else if (!fs::is_regular_file(target, linkError))
                continue;
            else if (!Inside(target, root))
                input.refusal = "a link to " + target.string() + ", which lies outside " + source;
        } else if (!it->is_regular_file(linkError)) {
            // Passes over folders and special files whose name happens to end in .svg; the walk
            // still goes down into such a folder.
            continue;
        }
        inputs.push_back(std::move(input));
    }
    // Directory order is up to the file system. Sorting makes the report repeatable and fixes
    // which of two files with the same target comes first and gets it.
    std::sort(inputs.begin(), inputs.end(),
              [](const SvgInput& a, const SvgInput& b) { return a.relative < b.relative; });
    return inputs;
}

// The targets of one run, by their letter-case-folded names.
using TargetNames = std::map<std::string, std::string>;

// Writes (or, in a dry run, checks) one symbol; the outcome in file.
void WriteSymbol(SvgImportFile& file, const std::string& symbol, const SvgImportOptions& options,
                 TargetNames& targets) {
    // The name is claimed before the other checks, so it stays taken even if this symbol is
    // refused further down. Folding the case stops "Pump.sym" and "pump.sym" from landing on one
    // file where the file system ignores case.
    const auto [at, fresh] = targets.emplace(Lower(file.target), file.target);
    if (!fresh) {
        file.refusal =
            "another SVG file of this run makes " + at->second +
            (at->second == file.target ? "" : " (names that differ only in letter case)");
        return;
    }
    if (symbol.size() > SymbolFile::kMaxFileBytes) {
        file.refusal = "the symbol would be larger than " +
                       std::to_string(SymbolFile::kMaxFileBytes) + " bytes";
        return;
    }
    // Reading the text back with the parser for symbol files catches a bad symbol before anything
    // on disk is touched.
    try {
        SymbolFile::Parse(symbol, file.target);
    } catch (...) {
        file.refusal = "the symbol made from it does not read back: " + CaughtFailure().description;
        return;
    }
    std::error_code ec;
    // The dry run branches off here, after the checks that need no writing, so it gives the same
    // refusals for clashes, size and content; failures to make the folder or write the file show
    // only in a real run.
    if (options.dryRun) {
        if (!options.force && fs::exists(file.target, ec))
            file.refusal = file.target + " exists (--force replaces it)";
        file.written = file.refusal.empty();
        return;
    }
    const fs::path folder = fs::path(file.target).parent_path();
    // Made for the user alone (0700), whatever the umask, like the store.
    if (!folder.empty()) MakePrivateFolders(folder.string(), ec);
    if (ec) {
        file.refusal = "cannot make the folder " + folder.string() + ": " + ec.message();
        return;
    }
    std::string why;
    if (!WriteFileWhole(file.target, symbol, options.force, why)) {
        // The text "it exists" is matched word for word with what WriteFileWhole reports, so the
        // two have to be changed together.
        file.refusal = why == "it exists" ? file.target + " exists (--force replaces it)"
                                          : "cannot write " + file.target + ": " + why;
        return;
    }
    file.written = true;
}

// The symbols of one source file; none with refusal set.
std::vector<SvgSymbol> ReadSymbols(const SvgInput& input, const SvgImportOptions& options,
                                   std::string& refusal) {
    // A refusal found while listing is passed on before the file is opened.
    if (!input.refusal.empty()) {
        refusal = input.refusal;
        return {};
    }
    if (input.relative.find('\\') != std::string::npos) {
        refusal = "its path holds a \"\\\", which separates folders in the panel's paths";
        return {};
    }
    std::string bytes, text, why;
    if (!ReadFileWhole(input.path, bytes, why, SymbolFile::kMaxFileBytes)) {
        refusal = "cannot be read: " + why;
        return {};
    }
    if (!SvgSourceToUtf8(bytes, text, why)) {
        refusal = "cannot be read as text: " + why;
        return {};
    }
    const fs::path rel(input.relative);
    // The pattern is tried on the file name with its extension, without folders:
    // "pipes/conn_a.svg" is tested as "conn_a.svg". A match overrides the kind given in the
    // options.
    const bool connector =
        options.connectorGlob &&
        FileSystem::WildcardMatch(rel.filename().string(), *options.connectorGlob, true);
    return SvgToSymbols(text, rel.stem().string(),
                        connector ? SymbolFile::KindConnector : options.kind, options.stripMetadata,
                        refusal);
}

}  // namespace

bool SvgTargetIsFile(const std::string& source, const std::string& dest) {
    std::error_code ec;
    const std::string lower = Lower(dest);
    // Only a name that is longer than ".sym" itself and is not an existing folder counts as a
    // file, so a folder called "old.sym" is still written into.
    return !fs::is_directory(source, ec) && !fs::is_directory(dest, ec) && lower.size() > 4 &&
           lower.compare(lower.size() - 4, 4, ".sym") == 0;
}

SvgImportReport ImportSvg(const std::string& source, const std::string& dest,
                          const SvgImportOptions& options,
                          const std::function<void(const SvgImportFile&)>& each) {
    SvgImportReport report;
    TargetNames targets;
    // Decided once, before anything is written, because the answer depends on what is on the disk
    // at that moment.
    const bool toFile = SvgTargetIsFile(source, dest);
    auto tell = [&](SvgImportFile file) {
        report.files.push_back(std::move(file));
        // The callback gets the stored entry; the reference holds only until the next one is
        // added, as the vector may move.
        if (each) each(report.files.back());
    };
    for (const SvgInput& input : SvgInputs(source)) {
        const fs::path rel(input.relative);
        SvgImportFile file;
        file.source = input.path;
        // The ending is joined on as text, so "valve.open.svg" becomes "valve.open.sym" and keeps
        // its inner dot. Sub-folders of the source are repeated below dest.
        file.target =
            toFile ? dest
                   : (fs::path(dest) / rel.parent_path() / (rel.stem().string() + ".sym")).string();
        std::vector<SvgSymbol> symbols = ReadSymbols(input, options, file.refusal);
        // A single target cannot take several symbols, so the sheet is refused as a whole before
        // any of them is written.
        if (toFile && symbols.size() > 1)
            file.refusal = "a sprite sheet of " + std::to_string(symbols.size()) +
                           " symbols needs a folder as DEST, not a file name";
        if (!file.refusal.empty()) {
            tell(std::move(file));
            continue;
        }
        for (SvgSymbol& symbol : symbols) {
            // Each symbol gets its own entry and can be refused by itself. For a sheet "icons.svg"
            // in "pumps", relative is "icons/valve" and the target dest/pumps/icons/valve.sym.
            SvgImportFile made = file;
            if (!toFile)
                made.target =
                    (fs::path(dest) / rel.parent_path() / (symbol.relative + ".sym")).string();
            // Set before writing, so that the removals are reported even when WriteSymbol refuses
            // the symbol.
            made.removals = std::move(symbol.removals);
            WriteSymbol(made, symbol.text, options, targets);
            tell(std::move(made));
        }
    }
    return report;
}

}  // namespace symlib::tools
