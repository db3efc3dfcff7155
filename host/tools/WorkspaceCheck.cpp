/*
 * Checks a symbol workspace on disk, gathers what it finds in a CheckReport, and writes such a
 * report as readable text or as one JSON object per line. A full run walks the symbol folders
 * first, because later tests of whether a path exists are answered from that walk; it then reads
 * the template catalogue, opens a headless panel, checks each template's folders and maps, and
 * reads the symbol files last. The stages pass results on through members of one Checker: listed
 * template names, the walked folders, and the set of folders that some tree shows. Findings are
 * appended as they are met, then grouped and moved out at the end, so a Checker serves for one
 * run. A shorter run reads just the named symbol files and skips the walk, the catalogue and the
 * panel.
 */
#include "host/tools/WorkspaceCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Failure.h"
#include "FileSystem.h"
#include "XmlDocument.h"
#include "host/tools/CheckDrawing.h"
#include "host/tools/CheckFix.h"
#include "host/tools/CheckOutput.h"
#include "host/tools/HeadlessPanel.h"
#include "host/workspace/FolderReader.h"
#include "host/workspace/SvgSanitizer.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/SymbolWalk.h"
#include "host/workspace/Text.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib::tools {
namespace {

// The two templates the panel checks when a workspace opens; PFD's folders
// make the tree shown at the open.
const char* const kOpenTemplates[] = {"Sim", "PFD"};

// Adds the quotes and nothing else: quotes and control characters inside the text stay as they
// are, so a message built with it may hold raw control characters until a writer escapes them.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Folds A to Z and leaves other bytes alone, so UTF-8 sequences stay whole, but accented letters
// that differ in case still compare as different.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ASCII letters folded, without a copy of either text.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // Folding never changes a length, so texts of different sizes cannot match, and the loop below
    // can index both by one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool EndsWithAllSubfolders(const std::string& path) {
    return path.size() >= 2 && path.compare(path.size() - 2, 2, "\\*") == 0;
}

// A path as the tree's keys compare it: "\" separated.
std::string TreePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Empty parts are kept, so n separators give n + 1 parts: "A;;B" gives "A", "" and "B", and an
// empty text gives one empty part. The check of ConversionTargets finds stray separators by these
// empty parts.
std::vector<std::string> SplitParts(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Whether a relative path climbs out of the folder it is relative to.
bool LeavesRoot(const std::string& path) {
    // The number of folders stepped into so far. "A\..\B" goes 1, 0, 1 and stays inside; empty
    // parts and "." do not count.
    int depth = 0;
    for (const std::string& part : SplitParts(TreePath(path), '\\')) {
        if (part == "..") {
            // One step above the start is enough, even when later parts come back:
            // "A\..\..\Symbols" goes 1, 0, -1 and leaves here.
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    // A leading "/" makes the path absolute. The text is tested as written, since TreePath above
    // worked on a copy.
    return !path.empty() && (path[0] == '/');
}

// A file's text; nothing when there is no such file; why when it cannot be read.
struct FileText {
    // Also true for a file that is there but cannot be read, so callers test this before they look
    // at failure.
    bool exists = false;
    std::string text;
    std::string failure;  // set when the file exists but cannot be read
};

// Sorts a read into three outcomes: missing (exists is false), there but unreadable (exists and
// failure are set), or read (exists and text are set). A file over the limit is not read and has
// the limit's failure described.
FileText ReadWhole(const std::string& path, uint64_t limit) {
    FileText result;
    text::ReadFailure failure;
    auto read = text::ReadFileBounded(path, limit, &failure);
    // Whatever went wrong other than "missing" still means that something is there, and it must be
    // told as unreadable rather than absent.
    result.exists = read || failure.kind != text::ReadFailure::Kind::Missing;
    if (read)
        result.text = std::move(*read);
    else if (result.exists)
        result.failure = failure.Describe();
    return result;
}

// stat follows links, so a link to a folder counts as a folder. A path that cannot be examined,
// for whatever reason, counts as no folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links as IsFolder does. Folders, pipes and devices are not plain files.
bool IsPlainFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file's text with its line starts, to turn a parser's offset into a line
// and a column.
class Source {
  public:
    // Takes both texts over. Parser offsets handed to Position must refer to exactly this text.
    Source(std::string file, std::string text) : m_file(std::move(file)), m_text(std::move(text)) {}
    const std::string& File() const { return m_file; }
    const std::string& Text() const { return m_text; }

    // 1-based line and column (in UTF-8 characters) of a byte offset.
    // Offsets asked in rising order on one line are counted on from the last.
    std::pair<int, int> Position(std::ptrdiff_t offset) const {
        if (offset < 0) return {0, 0};
        // An error at the very end of the text gives an offset equal to its size; clamping keeps
        // that, or anything beyond it, inside the loops below.
        const size_t at = std::min(static_cast<size_t>(offset), m_text.size());
        // The line index is built at the first question and kept. Its first element is 0, so the
        // search below never returns the first position and stepping one back from it is valid.
        if (m_lineStarts.empty()) {
            m_lineStarts.push_back(0);
            for (size_t i = 0; i < m_text.size(); ++i)
                if (m_text[i] == '\n') m_lineStarts.push_back(i + 1);
        }
        auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), at);
        const int line = static_cast<int>(it - m_lineStarts.begin());
        size_t from = *(it - 1);
        int column = 1;
        // Goes on counting from the last answer when the same line is asked again further right.
        // Without this, a document written as one long line would be counted from its start for
        // every entry.
        if (line == m_lastLine && at >= m_lastOffset) {
            from = m_lastOffset;
            column = m_lastColumn;
        }
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
        // letter moves the column by one.
        for (size_t i = from; i < at; ++i)
            if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) ++column;
        m_lastLine = line;
        m_lastOffset = at;
        m_lastColumn = column;
        return {line, column};
    }

  private:
    std::string m_file;
    std::string m_text;
    // Position is const but fills this index and the last answer below, so two threads must not
    // call it on one Source at the same time.
    mutable std::vector<size_t> m_lineStarts;
    mutable int m_lastLine = 0;
    mutable size_t m_lastOffset = 0;
    mutable int m_lastColumn = 1;
};

// The state of a single check. The options and the set of file names are held by reference and
// pointer, so the caller's objects must outlive the run. The visitor base is private, since the
// walk is started from inside the class and reports back to it.
class Checker : private SymbolFolderVisitor {
  public:
    // symbolFiles: when given, only these symbol files are read (as the
    // findings name them); every other rule runs over the whole workspace.
    Checker(const std::string& workspace, const CheckOptions& options,
            const std::set<std::string>* symbolFiles = nullptr)
        : m_workspace(workspace),
          m_root(workspace + "/Symbols"),
          m_options(options),
          m_symbolFiles(symbolFiles) {
        while (m_workspace.size() > 1 && m_workspace.back() == '/') m_workspace.pop_back();
        // Built again because the first value was made before the trailing slashes were cut:
        // "ws//" gives "ws" and "ws/Symbols". A workspace of "/" alone keeps its slash.
        m_root = m_workspace + "/Symbols";
    }

    // The order of the stages carries data. The walk answers existence tests for the templates;
    // the panel's opening log is told only if no error was found before it; the templates' trees
    // fill m_shown, which decides scope and orphans in CheckSymbols; and CheckSymbols fills
    // m_symbolPaths for the comparison with the stored catalogue.
    CheckReport Run() {
        if (!IsFolder(m_workspace)) {
            Add(Severity::Error, "no-workspace", m_workspace, 0, 0,
                "there is no workspace folder " + Quoted(m_workspace),
                "the folder server refuses to open it");
            return Finish();
        }
        // A missing symbol root does not end the run: the catalogue and the folder documents are
        // still checked, and FolderExists answers from this flag for the root itself.
        m_hasRoot = IsFolder(m_root);
        if (!m_hasRoot)
            Add(Severity::Error, "no-symbol-root", "Symbols", 0, 0,
                "the workspace has no Symbols folder",
                "the symbol root folder is missing: the list stays empty and no folder node lists "
                "anything");
        if (m_hasRoot) WalkSymbolFolders();
        CheckCatalogue();
        if (m_options.runPanel) OpenPanel();
        // Names must be loaded before this test. The run ends here because no tree would be built
        // for an unknown template, but findings made so far are still returned.
        if (m_options.onlyTemplate && !m_names.count(*m_options.onlyTemplate)) {
            Add(Severity::Error, "no-such-template", "templates.xml", 0, 0,
                "the template " + Quoted(*m_options.onlyTemplate) + " is not in the catalogue" +
                    CaseHint(*m_options.onlyTemplate),
                "the panel knows no such template: its tree stays empty");
            return Finish();
        }
        for (const TemplateEntry& entry : m_templates) {
            // A repeated template was reported with the catalogue. Checking its folders again
            // would tell the first one's findings twice, so the count of templates is one of
            // distinct names.
            if (!entry.first) continue;
            if (m_options.onlyTemplate && entry.name != *m_options.onlyTemplate) continue;
            CheckTemplateFolders(entry);
            ++m_report.templates;
        }
        // These rules concern the workspace as a whole and say nothing of a single template, so a
        // run for one template leaves them out.
        if (!m_options.onlyTemplate) {
            CheckUnlistedFolderDocuments();
            CheckSymbolCatalogue();
        }
        if (m_hasRoot) CheckSymbols();
        if (m_hasRoot) CheckOutsideLinks();
        // Needs the files of every folder. A run for one template gathers only the files in its
        // scope, and the rest would all seem to be left out of the stored catalogue.
        if (m_hasRoot && !m_options.onlyTemplate) CheckCatalogueAgainstDisk();
        return Finish();
    }

    // Only the symbol files named (as findings name them, in that order):
    // each file's own findings, and two symbols of one Name in one folder
    // between the files read. No rule over the whole workspace runs.
    CheckReport RunFiles() {
        // The set of files must have been given to the constructor; CheckSymbolFiles does so.
        // Nothing is walked and no panel is opened, so m_disk stays empty, the counts of folders
        // and templates stay 0, and the cost depends on the named files alone.
        std::string folder;
        std::unordered_map<std::string, std::string> byName;
        for (const std::string& file : *m_symbolFiles) {
            const size_t cut = file.rfind('/');
            const std::string display = cut == std::string::npos ? "" : file.substr(0, cut);
            if (display != folder) byName.clear();
            folder = display;
            // A name without "/" leaves cut at npos, and cut + 1 then wraps to 0, so the whole
            // name is passed on. A file the reader refuses returns no Name and takes no part in
            // the comparison.
            if (auto symbolName = CheckSymbolFile(m_workspace + "/" + file, file))
                NoteSameName(byName, *symbolName, display, file.substr(cut + 1));
        }
        return Finish();
    }

  private:
    // One Template element of the catalogue. Repeated names are kept with first unset, and the
    // loops over the templates skip them.
    struct TemplateEntry {
        std::string name;
        XmlNode element;
        bool first = false;  // the first Template of that name: the one the panel uses
    };

    // ---- findings ---------------------------------------------------------

    Finding& Add(Severity severity, const char* code, const std::string& file, int line, int column,
                 std::string message, std::string panel) {
        m_report.findings.push_back(
            {severity, code, file, line, column, std::move(message), std::move(panel), {}});
        // Lets the caller attach a fix to the finding just made. The reference holds only until
        // the next Add, which may move the vector's elements.
        return m_report.findings.back();
    }
    Finding& Add(Severity severity, const char* code, const Source& source, std::ptrdiff_t offset,
                 std::string message, std::string panel) {
        // The offset becomes a line and column here, so a finding keeps no tie to the Source it
        // was made from.
        auto [line, column] = source.Position(offset);
        return Add(severity, code, source.File(), line, column, std::move(message),
                   std::move(panel));
    }
    Finding& Add(Severity severity, const char* code, const Source& source, const XmlNode& node,
                 std::string message, std::string panel) {
        return Add(severity, code, source, node ? node.SourceOffset() : -1, std::move(message),
                   std::move(panel));
    }

    // The fix that gives an attribute of the element a value (written as it is).
    static void FixAttribute(Finding& finding, const Source& source, const XmlNode& element,
                             const char* name, const std::string& value) {
        // Without a place in the text no edit can be made. The finding stays without a fix in that
        // case, and also when SetAttribute returns no edit.
        if (!element || element.SourceOffset() < 0) return;
        if (auto edit = SetAttribute(source.Text(), static_cast<size_t>(element.SourceOffset()),
                                     name, value))
            finding.fix = {*edit};
    }

    // Puts the findings in report order and hands the report over. Each way out of Run and
    // RunFiles ends here, and WriteHuman relies on the findings of a file standing together.
    CheckReport Finish() {
        // Grouped by file in the order the files were first reported; by
        // place within a file.
        std::unordered_map<std::string, size_t> order;
        // emplace does nothing for a file already known, and the size is taken before the
        // insertion: files A, B, A give A the number 0 and B the number 1.
        for (const Finding& f : m_report.findings) order.emplace(f.file, order.size());
        std::stable_sort(m_report.findings.begin(), m_report.findings.end(),
                         [&](const Finding& a, const Finding& b) {
                             const size_t fa = order[a.file], fb = order[b.file];
                             if (fa != fb) return fa < fb;
                             if (a.line != b.line) return a.line < b.line;
                             return a.column < b.column;
                         });
        // Moves the report out of the member, so nothing may be added or counted after this.
        return std::move(m_report);
    }

    // " (the template X differs only in letter case; names are compared exactly)"
    // when a listed name folds to the same text.
    std::string CaseHint(const std::string& name) const {
        // Callers ask about names that are not listed. With "PFD" listed, "pfd" folds to the same
        // text and gets the hint; a name with no such neighbour gets an empty text that can be
        // appended as it is.
        auto found = m_namesByFold.find(Lower(name));
        if (found == m_namesByFold.end() || found->second == name) return "";
        return " (the template " + Quoted(found->second) +
               " differs only in letter case; names are compared exactly)";
    }

    // What the panel does when a check of the template fails.
    static std::string CheckFails(const std::string& name) {
        for (const char* open : kOpenTemplates)
            if (name == open)
                return "the check of template " + name +
                       " fails when the workspace opens, and the open stops there: the tree and "
                       "the list stay empty";
        return "the first check of template " + name +
               " fails (the host gets an error) and the symbol maps after this one are left out";
    }

    // Reads and parses one document of the workspace. A returned Source means that doc is set and
    // parsed from the same text; an empty result means that the problem has been reported already,
    // or that the absence of the file is of no matter, so callers just stop.
    std::optional<Source> LoadDocument(const std::string& file, const char* code,
                                       const std::string& missing, Severity missingSeverity,
                                       const std::string& missingPanel,
                                       const std::string& brokenPanel,
                                       std::shared_ptr<XmlDocument>& doc) {
        // The folder server refuses answer files over its limit, unread.
        FileText read = ReadWhole(m_workspace + "/" + file, kMaxAnswerBytes);
        if (!read.exists) {
            // An empty message marks a document that may be absent: CheckSymbolCatalogue passes
            // one for symbols.xml.
            if (!missing.empty()) Add(missingSeverity, code, file, 0, 0, missing, missingPanel);
            return std::nullopt;
        }
        if (!read.failure.empty()) {
            Add(Severity::Error, "unreadable-file", file, 0, 0,
                file + " cannot be read: " + read.failure,
                "the folder server fails the call that answers with it: " + brokenPanel);
            return std::nullopt;
        }
        // The text moves into the Source before it is parsed, so that the offset of a parse error
        // is turned into a line of that very text.
        Source source(file, std::move(read.text));
        doc = XmlDocument::Create();
        // Only the form of the document is judged here; its content is left to the rules that
        // follow.
        doc->SetValidateOnParse(false);
        if (!doc->LoadXml(source.Text())) {
            Add(Severity::Error, "not-well-formed", source, doc->ParseErrorOffset(),
                file + " is not one well-formed XML document: " + doc->ParseError(), brokenPanel);
            return std::nullopt;
        }
        return source;
    }

    // ---- the template catalogue ------------------------------------------

    void CheckCatalogue() {
        // Fills m_templates, m_names and m_namesByFold in one pass, then checks the attributes in
        // a second. When the document does not load they all stay empty, and the later stages find
        // no template to check.
        std::shared_ptr<XmlDocument> doc;
        const std::string openFails =
            "the template list does not load, so the open stops before the tree is built: the tree "
            "and the list stay empty";
        auto source = LoadDocument(
            "templates.xml", "no-template-catalogue", "the workspace has no templates.xml",
            Severity::Error, "the server answers the template list with nothing: " + openFails,
            openFails, doc);
        if (!source) return;
        // Kept as a member because findings of later stages still point into the catalogue, among
        // them those on a template's own folders and maps.
        m_catalogue = std::make_unique<Source>(std::move(*source));
        m_catalogueDoc = doc;
        const Source& src = *m_catalogue;

        // Set at the first Template without a Name, where the panel's own load ends. The scan goes
        // on so that one run tells everything, but later nameless ones are described differently,
        // since they are no longer what stops the load.
        bool loadStopped = false;
        for (const XmlNode& child : doc->DocumentElement().ChildElements()) {
            if (child.Name() != "Template") {
                // Elements that differ from "Template" in letter case alone are told; other
                // foreign elements are passed over without a finding.
                if (Lower(child.Name()) == "template")
                    Add(Severity::Warning, "misnamed-template", src, child,
                        "<" + child.Name() +
                            "> is not <Template>: element names are compared exactly",
                        "the panel ignores this element, so the template is not listed");
                continue;
            }
            auto name = child.Attribute("Name");
            if (!name) {
                if (!loadStopped)
                    Add(Severity::Error, "template-without-name", src, child,
                        "this Template has no Name",
                        "the template list stops loading here: the open fails, so the tree and the "
                        "list stay empty");
                else
                    Add(Severity::Error, "template-without-name", src, child,
                        "this Template has no Name",
                        "an earlier Template without Name already stops the load");
                loadStopped = true;
                continue;
            }
            // Whether this is the first of its name must be asked before the name is inserted
            // further down, or each entry would look like a repeat.
            TemplateEntry entry{*name, child, !m_names.count(*name)};
            if (!entry.first) {
                Add(Severity::Warning, "duplicate-template", src, child,
                    "the template " + Quoted(*name) + " is listed twice",
                    "only the first Template of that name is used");
            } else {
                // The map keeps the first spelling. With "PFD" listed and then "Pfd", the second
                // is told as a clash and stays out of the map, but it still enters m_names as a
                // template of its own.
                auto fold = m_namesByFold.find(Lower(*name));
                if (fold != m_namesByFold.end())
                    Add(Severity::Warning, "template-name-case", src, child,
                        "the template names " + Quoted(*name) + " and " + Quoted(fold->second) +
                            " differ only in letter case",
                        "names are compared exactly: these are two templates, and a host asking "
                        "for one "
                        "with the other's spelling finds nothing");
                else
                    m_namesByFold.emplace(Lower(*name), *name);
                m_names.insert(*name);
            }
            m_templates.push_back(std::move(entry));
        }
        // A catalogue whose Templates all lack a Name has had its errors already, so this is told
        // only when there was no Template at all.
        if (m_templates.empty() && !loadStopped)
            Add(Severity::Warning, "no-templates", src, doc->DocumentElement(),
                "the catalogue lists no Template",
                "the panel knows no template: the tree stays empty");

        if (!m_names.count("PFD") && !m_templates.empty())
            Add(Severity::Warning, "no-pfd-template", src, doc->DocumentElement(),
                "the catalogue has no template \"PFD\"" + CaseHint("PFD"),
                "the open builds the tree of PFD, so the tree stays empty when a workspace opens");

        // A second pass, because BasedOn and ConversionTargets may name a template that stands
        // further down: m_names must be complete before they are looked up.
        for (const TemplateEntry& entry : m_templates) {
            if (!entry.first) continue;
            if (m_options.onlyTemplate && entry.name != *m_options.onlyTemplate) continue;
            CheckTemplateAttributes(entry);
        }
    }

    void CheckTemplateAttributes(const TemplateEntry& entry) {
        const Source& src = *m_catalogue;
        const std::string& name = entry.name;
        auto basedOn = entry.element.Attribute("BasedOn");
        if (!basedOn) {
            Add(Severity::Warning, "no-based-on", src, entry.element,
                "the template " + Quoted(name) + " has no BasedOn",
                "TemplateBasedOn answers \"PFD\" for it and IsDiagramConversion answers false");
        } else if (!m_names.count(*basedOn)) {
            Add(Severity::Warning, "based-on-unlisted", src, entry.element,
                "the template " + Quoted(name) + " is based on " + Quoted(*basedOn) +
                    ", which is not in the catalogue" + CaseHint(*basedOn),
                "TemplateBasedOn answers " + Quoted(*basedOn) + " all the same");
        }
        // Three cases: a missing attribute is a finding, an empty one means no conversions and is
        // accepted, and any other value is split at ";" and looked up part by part.
        auto targets = entry.element.Attribute("ConversionTargets");
        if (!targets) {
            Add(Severity::Warning, "no-conversion-targets", src, entry.element,
                "the template " + Quoted(name) + " has no ConversionTargets",
                "GetTemplateConversionTargets fails for it (the host gets an error) and "
                "IsDiagramConversion answers false");
        } else if (!targets->empty()) {
            bool emptyReported = false;
            // "PFD;;Sim;" splits into "PFD", "", "Sim" and "". The two empty parts give one
            // finding through emptyReported, while each unlisted name gives its own.
            for (const std::string& part : SplitParts(*targets, ';')) {
                if (part.empty()) {
                    if (!emptyReported)
                        Add(Severity::Warning, "empty-list-part", src, entry.element,
                            "ConversionTargets " + Quoted(*targets) +
                                " has an empty part (\";;\" or a ';' at an end)",
                            "IsDiagramConversion answers true for an empty target, and "
                            "GetTemplateConversionTargets checks the template \"\", which leaves "
                            "no current folders");
                    emptyReported = true;
                } else if (!m_names.count(part)) {
                    Add(Severity::Warning, "conversion-target-unlisted", src, entry.element,
                        "ConversionTargets names " + Quoted(part) +
                            ", which is not in the catalogue" + CaseHint(part),
                        "the host is offered a conversion to a template that has no folders and no "
                        "symbol maps");
                }
            }
        }
        if (entry.element.FirstChildElement("SymbolLibrary"))
            Add(Severity::Warning, "template-carries-folders", src,
                entry.element.FirstChildElement("SymbolLibrary"),
                "the Template " + Quoted(name) + " carries its own SymbolLibrary",
                "the panel never asks for its folder document: its symbol maps are never read, and "
                "IsFolderInTemplate answers false for every folder of it");
    }

    // ---- folder documents -------------------------------------------------

    void CheckTemplateFolders(const TemplateEntry& entry) {
        // Checks one template from its own folders in the catalogue or, without those, from its
        // folder document: folder entries first, then the symbol maps gathered from both places.
        // The panel's tree taken at the start decides, entry by entry, what is told.
        const std::string& name = entry.name;
        const std::string file = "templates/" + EncodeTemplateName(name) + ".xml";
        // A folder listed twice matters within one tree, so this starts anew for each template;
        // m_shown, by contrast, goes on growing over all of them.
        m_tree.clear();
        // Must come before the entries are walked: CheckNodeFolder asks this tree first, and falls
        // back on the disk where it has no matching node.
        TakePanelTree(name, file);

        if (XmlNode own = entry.element.FirstChildElement("SymbolLibrary")) {
            // The catalogue's own folders are used; the document is never read.
            CheckFolderEntries(*m_catalogue, own, name);
            return;
        }
        // The maps the catalogue's Template carries come first, as the merge
        // appends after them.
        std::vector<std::pair<const Source*, XmlNode>> maps;
        // Each map is kept with the Source its offsets refer to, since the list mixes maps of the
        // catalogue with maps of the folder document.
        for (const XmlNode& map : entry.element.ChildElements("SymbolMap"))
            maps.push_back({m_catalogue.get(), map});

        std::shared_ptr<XmlDocument> doc;
        const std::string refetch =
            "the template " + name +
            " shows no folders (an empty tree), and the server is asked again at every check";
        std::optional<Source> source;
        // An empty name leads to no document that could be loaded, so the finding is put on the
        // catalogue's entry instead.
        if (name.empty()) {
            Add(Severity::Warning, "no-folder-document", *m_catalogue, entry.element,
                "the template has an empty Name, so the server answers its folders with nothing",
                refetch);
        } else {
            source =
                LoadDocument(file, "no-folder-document",
                             "the template " + Quoted(name) + " has no folder document " + file,
                             Severity::Warning, refetch, refetch, doc);
        }
        if (source) {
            XmlNode root = doc->DocumentElement();
            std::vector<XmlNode> libraries = root.ChildElements("SymbolLibrary");
            for (const XmlNode& map : root.ChildElements("SymbolMap"))
                maps.push_back({&*source, map});
            // Maps without any SymbolLibrary are an error because repeated fetches then collide on
            // their keys; a document with neither is a warning, as it just shows no folders.
            if (libraries.empty()) {
                if (!maps.empty())
                    Add(Severity::Error, "maps-without-folders", *source, root,
                        "the folder document has symbol maps but no SymbolLibrary",
                        "the template shows no folders, and every check after the first fetches "
                        "the maps "
                        "again and fails on keys already present");
                else
                    Add(Severity::Warning, "no-symbol-library", *source, root,
                        "the folder document has no SymbolLibrary", refetch);
            } else {
                for (size_t i = 1; i < libraries.size(); ++i)
                    Add(Severity::Warning, "second-symbol-library", *source, libraries[i],
                        "a second SymbolLibrary",
                        "only the first SymbolLibrary is used; this one is ignored");
                CheckFolderEntries(*source, libraries.front(), name);
            }
            std::vector<XmlNode> annotations = root.ChildElements("Annotation");
            if (!annotations.empty() && !annotations.front().Attribute("Package"))
                Add(Severity::Warning, "annotation-without-package", *source, annotations.front(),
                    "the Annotation has no Package", "GetTemplatePackage answers an empty name");
            // Starts at 1: the first Annotation is the one that is read, and each further one gets
            // a note.
            for (size_t i = 1; i < annotations.size(); ++i)
                Add(Severity::Note, "second-annotation", *source, annotations[i],
                    "a second Annotation", "only the first Annotation is read");
        }
        // The maps hold pointers to the local source, so they must be checked before it is moved
        // away at the end of this method.
        CheckSymbolMaps(name, maps);
        // With a panel tree, the folders shown are those its clicks listed. Without one,
        // CheckNodeFolder and ExpandDiskFolders have already marked them while they walked the
        // entries.
        if (m_panelTree) ShownByPanel(*m_panelTree);
        m_panelTree.reset();
        if (source) m_sources.push_back(std::make_unique<Source>(std::move(*source)));
    }

    // The folder entries below the library element, walked as the tree is
    // built: only entries that are shown are looked at further.
    void CheckFolderEntries(const Source& src, const XmlNode& library, const std::string& name) {
        // Each element of the stack is the next node to visit at its depth, and an empty node ends
        // that depth. An explicit stack keeps a deeply nested document from using up the call
        // stack.
        std::vector<XmlNode> stack{library.FirstChild()};
        while (!stack.empty()) {
            XmlNode child = stack.back();
            if (!child) {
                stack.pop_back();
                continue;
            }
            // The place at this depth is moved on before the entry is examined, so each "continue"
            // below goes to the next sibling, and a push of children cannot lose the way back.
            stack.back() = child.NextSibling();
            if (!child.IsElement()) continue;

            auto entryName = child.Attribute("Name");
            auto state = child.Attribute("State");
            auto path = child.Attribute("Path");
            const std::string label =
                entryName ? "the folder entry " + Quoted(*entryName) : "a folder entry";
            // Entries that are not shown are left without pushing their children, so nothing below
            // them is checked either.
            if (!state) {
                Add(Severity::Warning, "entry-without-state", src, child, label + " has no State",
                    "the tree shows an entry only with a State other than \"Hidden\", so it" +
                        AndBelow(child) + " is not shown");
                continue;
            }
            // "hidden" or "HIDDEN" does not hide the entry, so after this finding the entry is
            // checked on as one that is shown.
            if (*state != "Hidden" && Lower(*state) == "hidden")
                FixAttribute(
                    Add(Severity::Warning, "state-case", src, child,
                        label + " has State " + Quoted(*state) + " (did you mean \"Hidden\"?)",
                        "only \"Hidden\" hides an entry, compared exactly: the tree shows it"),
                    src, child, "State", "Hidden");
            if (*state == "Hidden") {
                Add(Severity::Note, "hidden-entry", src, child, label + " is hidden",
                    "the tree leaves it" + AndBelow(child) +
                        " out (its folders still belong to the template)");
                continue;
            }
            if (!entryName) {
                Add(Severity::Error, "entry-without-name", src, child, "a folder entry has no Name",
                    "the panel skips this folder and everything below it");
                continue;
            }
            // Any child node makes the entry a branch, even text or a comment. A branch needs no
            // Path to be shown, so each of the cases below goes on to its children.
            if (child.HasChildNodes()) {
                const std::string p = path.value_or("");
                if (child.ChildElements().empty())
                    Add(Severity::Warning, "branch-without-entries", src, child,
                        label + " holds text or comments but no folder entries",
                        "it counts as a branch: its Path is taken as written, without the rules of "
                        "a leaf");
                if (EndsWithAllSubfolders(p)) {
                    Add(Severity::Warning, "branch-with-all-subfolders", src, child,
                        label + " has entries below it and a Path ending in \\*",
                        "on a branch the \\* stays in the node's path: no disk folders are added "
                        "and a "
                        "click on it lists nothing");
                } else if (p.empty()) {
                    Add(Severity::Note, "branch-without-path", src, child, label + " has no Path",
                        "a click on it lists the symbols of the root folder");
                } else {
                    CheckNodeFolder(src, child, label, p);
                }
                // Children are visited before the remaining siblings, which is document order.
                // PanelNodeOf searches forward from its last match and depends on that.
                stack.push_back(child.FirstChild());
                continue;
            }
            if (!path) {
                Add(Severity::Warning, "leaf-without-path", src, child, label + " has no Path",
                    "it gets no node in the tree");
                continue;
            }
            if (path->empty()) {
                Add(Severity::Warning, "leaf-with-empty-path", src, child,
                    label + " has an empty Path", "it gets no node in the tree");
                continue;
            }
            // For "Pumps\*" the base is "Pumps". The base is checked like any other folder, and
            // its subfolders are added only if it is there, so a missing base gives one finding
            // and not a second one about listing it.
            if (EndsWithAllSubfolders(*path)) {
                const std::string base = path->substr(0, path->size() - 2);
                if (CheckNodeFolder(src, child, label, base, true))
                    ExpandDiskFolders(src, child, base);
            } else {
                CheckNodeFolder(src, child, label, *path);
            }
        }
    }

    // " and the N entries below it", or "" for an entry without any.
    static std::string AndBelow(const XmlNode& element) {
        // Gives an empty text for an entry without children, so that the messages read on
        // unbroken; an entry with three elements below it gives " and the 3 entries below it".
        const size_t n = Descendants(element);
        if (n == 0) return "";
        return " and the " + (n == 1 ? std::string("entry") : std::to_string(n) + " entries") +
               " below it";
    }

    // Counts elements at every depth below the given one, itself left out: an entry with two
    // children, one of which has a child, gives 3. The order of the visits does not matter for a
    // count.
    static size_t Descendants(const XmlNode& element) {
        size_t count = 0;
        std::vector<XmlNode> stack{element};
        while (!stack.empty()) {
            XmlNode e = stack.back();
            stack.pop_back();
            for (const XmlNode& c : e.ChildElements()) {
                ++count;
                stack.push_back(c);
            }
        }
        return count;
    }

    // A shown node's folder: on disk, inside the root, listed once. True when
    // it is a folder on disk.
    // A node's folder that is not on disk: its own folder, or the one whose
    // subfolders it adds.
    void ReportNotOnDisk(const Source& src, const XmlNode& entry, const std::string& label,
                         const std::string& path, bool allSubfolders) {
        // The two wordings belong to the two kinds of entry: one whose subfolders were to be
        // added, and one that names a single folder. DiskCaseHint adds the spelling on disk when
        // letter case is all that differs.
        if (allSubfolders)
            Add(Severity::Warning, "all-subfolders-not-on-disk", src, entry,
                label + " adds the subfolders of " + Quoted(path) +
                    ", which is not a folder on disk" + DiskCaseHint(path),
                "the node has no subfolders and a click on it changes nothing");
        else
            Add(Severity::Warning, "path-not-on-disk", src, entry,
                label + " names the folder " + Quoted(path) + ", which is not on disk" +
                    DiskCaseHint(path),
                "the node lists nothing: a click on it changes nothing");
    }

    // Judges the folder of one shown entry, by the panel's click where the panel has a node for
    // it, else by the path and the disk. Only the caller with a "\*" entry uses the result: true
    // tells it to add the subfolders from disk.
    bool CheckNodeFolder(const Source& src, const XmlNode& entry, const std::string& label,
                         const std::string& path, bool allSubfolders = false) {
        const std::string treePath = TreePath(path);
        // The key is the path with "\" separators, so "A/B" and "A\B" count as one folder, while
        // "a\b" is another. emplace keeps the line of the first listing, which the finding then
        // names.
        auto [it, added] = m_tree.emplace(treePath, src.Position(entry.SourceOffset()).first);
        if (!added)
            Add(Severity::Warning, "folder-listed-twice", src, entry,
                "the folder " + Quoted(treePath) + " is listed twice in this tree (first at line " +
                    std::to_string(it->second) + ")",
                "the tree shows it twice; a folder remembered by its text selects the first");
        if (!m_panelTree) MarkShown(treePath);
        const std::string name = entry.Attribute("Name").value_or("");
        if (m_panelTree) {
            // The path goes in as written, not as treePath, because the panel's keys hold the
            // written text. Without a matching node the tests below decide.
            if (const PanelNode* node = PanelNodeOf(name, path))
                return PanelDecidesFolder(src, entry, label, path, allSubfolders, *node);
        }
        // Comes before the look at the disk, so a path that climbs out is told as such and is
        // never reported as merely missing.
        if (LeavesRoot(path)) {
            Add(Severity::Warning, "path-outside-root", src, entry,
                label + " names " + Quoted(path) + ", which lies outside the symbol root folder",
                "a click on it lists whatever symbols lie there");
            return false;
        }
        if (FolderExists(path)) return true;
        ReportNotOnDisk(src, entry, label, path, allSubfolders);
        return false;
    }

    // The disk folders a "\*" entry adds, listed as the panel lists them; a
    // link back to a folder on the way is shown but not followed.
    void ExpandDiskFolders(const Source& src, const XmlNode& entry, const std::string& base) {
        // One open folder of a depth-first walk: its path, its subfolders, the next of them to
        // visit, and its identity on disk if known.
        struct Frame {
            std::string relative;
            std::vector<std::string> names;
            size_t next = 0;
            std::optional<FileSystem::FolderId> id;
        };
        // The identities of the folders from the base down to the one being visited. A folder met
        // twice on separate branches is no loop; one that lies above itself is.
        std::vector<FileSystem::FolderId> onPath;
        std::vector<Frame> stack;
        // Opens a folder for the walk: lists it, refuses it when it is already on the path, and
        // pushes it otherwise. The listing comes first because it also supplies the identity that
        // the loop test needs.
        auto enter = [&](std::string relative) -> bool {
            Frame frame;
            frame.relative = std::move(relative);
            const bool listed = SubFoldersOf(frame.relative, frame.names, frame.id);
            if (!listed) {
                Add(Severity::Warning, "folder-not-listable", src, entry,
                    "the folder " + Quoted(frame.relative) + " cannot be listed",
                    "the tree shows no subfolders below it");
                return false;
            }
            if (frame.id && std::find(onPath.begin(), onPath.end(), *frame.id) != onPath.end()) {
                const std::string file = "Symbols/" + FileSystem::ToDiskPath(frame.relative);
                // Several templates may add the same folders; the set lasts for the whole run, so
                // each looping link is told once.
                if (m_loopsReported.insert(file).second)
                    Add(Severity::Warning, "folder-link-loop", file, 0, 0,
                        "the folder link " + Quoted(frame.relative) +
                            " leads back to a folder above it",
                        "the tree shows its node but does not follow it, so nothing below it "
                        "appears");
                return false;
            }
            if (frame.id) onPath.push_back(*frame.id);
            stack.push_back(std::move(frame));
            return true;
        };
        if (!enter(base)) return;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next >= frame.names.size()) {
                // The folder is finished, so its identity leaves the path. A later sibling link to
                // the same folder is then followed again and not taken for a loop.
                if (frame.id) onPath.erase(std::find(onPath.begin(), onPath.end(), *frame.id));
                stack.pop_back();
                continue;
            }
            std::string sub = frame.relative + "\\" + frame.names[frame.next++];
            // A folder added from disk may also have an entry of its own in the document. The two
            // share one key, and the line of whichever came first is kept.
            auto [it, added] = m_tree.emplace(sub, src.Position(entry.SourceOffset()).first);
            if (!added)
                Add(Severity::Warning, "folder-listed-twice", src, entry,
                    "the folder " + Quoted(sub) +
                        ", added from disk here, is also listed at line " +
                        std::to_string(it->second),
                    "the tree shows it twice; a folder remembered by its text selects the first");
            if (!m_panelTree) MarkShown(sub);
            // The node was recorded above, so a folder that cannot be entered still counts as
            // shown. The call may grow the stack and leave the frame reference dangling, so
            // nothing may use frame after it.
            enter(std::move(sub));
        }
    }

    // ---- the panel, run headless ------------------------------------------

    void OpenPanel() {
        // Runs after the catalogue checks, since its log is told only when those found no error.
        // m_panelOpen decides whether later stages ask the panel or judge by the disk alone.
        m_panel = std::make_unique<HeadlessPanel>(m_workspace);
        m_panelOpen = m_panel->Open();
        // A failing open is already told by the findings that make it fail;
        // what it logs beyond them is told here.
        const bool explained = Count(Severity::Error) > 0;
        // Records of LoadSymbols are passed over here; a symbols.xml that does not parse gets its
        // finding from CheckSymbolCatalogue.
        for (const ErrorLogRecord& record : m_panel->OpenLog())
            if (!explained && record.procedure != "LoadSymbols")
                PanelLogged(record, "templates.xml");
    }

    // Counts what has been found up to now, as the report is still growing when OpenPanel asks.
    size_t Count(Severity severity) const {
        return static_cast<size_t>(
            std::count_if(m_report.findings.begin(), m_report.findings.end(),
                          [&](const Finding& f) { return f.severity == severity; }));
    }

    void PanelLogged(const ErrorLogRecord& record, const std::string& file) {
        Add(Severity::Warning, "panel-error-log", file, 0, 0,
            "the panel records error " + std::to_string(record.number) + " in " +
                (record.procedure.empty() ? record.source : record.procedure) + ": " +
                record.description,
            "the error log receives this record each time");
    }

    // The tree the panel builds for the template, with every node clicked.
    void TakePanelTree(const std::string& name, const std::string& file) {
        // Everything that belongs to the previous template is cleared before the early return, so
        // a template without a panel tree cannot be judged by another one's nodes.
        m_panelTree.reset();
        m_panelCursor = 0;
        m_outsideLogged = false;
        if (!m_panelOpen || name.empty()) return;
        PanelTree tree = m_panel->Tree(name);
        for (const ErrorLogRecord& record : tree.log) {
            // A path outside the root is told by its entry's finding.
            if (record.procedure == "BuildFolderTree" && record.number == 76)
                m_outsideLogged = true;
            else
                PanelLogged(record, file);
        }
        // A tree that was not built is dropped, its log having been told above; the entries are
        // then judged by path and disk.
        if (tree.built) m_panelTree = std::move(tree);
    }

    // The panel's node of a folder entry: the next one, in the order the
    // panel added them, that shows the entry's Name and has its path.
    const PanelNode* PanelNodeOf(const std::string& name, const std::string& path) {
        if (!m_panelTree) return nullptr;
        const auto& nodes = m_panelTree->nodes;
        // The search starts after the last match, so two entries with the same Name and Path each
        // get their own node. When nothing matches, the cursor stays put, and one entry without a
        // node does not spoil the match of the next.
        for (size_t i = m_panelCursor; i < nodes.size(); ++i) {
            const std::string& key = nodes[i].key;
            // What follows the first ":" of a key is the path and must equal the entry's Path
            // exactly. A key without ":" matches no entry.
            const size_t colon = key.find(':');
            if (nodes[i].text == name && colon != std::string::npos &&
                key.compare(colon + 1, std::string::npos, path) == 0) {
                m_panelCursor = i + 1;
                return &nodes[i];
            }
        }
        return nullptr;
    }

    // The fix that takes the separators off the end of the entry's Path, as
    // it is written in the file.
    static void FixTrailingSeparator(Finding& finding, const Source& src, const XmlNode& entry) {
        // Works on the value as the file spells it, because the edit applies to that text. The
        // finding is left without a fix when the element has no place or its Path is not found
        // there.
        if (!entry || entry.SourceOffset() < 0) return;
        const size_t at = static_cast<size_t>(entry.SourceOffset());
        auto span = FindAttribute(src.Text(), at, "Path");
        if (!span) return;
        std::string_view value = span->value;
        while (!value.empty() && (value.back() == '\\' || value.back() == '/'))
            value.remove_suffix(1);
        // For a value "Pumps\" that starts at byte 40, the edit removes the one character at byte
        // 45. A value made of separators alone is left as it is, since the edit would empty it.
        if (!value.empty() && value.size() < span->value.size())
            finding.fix = {
                {span->offset + value.size(), std::string(span->value.substr(value.size())), ""}};
    }

    // What a click on the entry's node did decides what is told of its
    // folder. True when the panel listed it.
    bool PanelDecidesFolder(const Source& src, const XmlNode& entry, const std::string& label,
                            const std::string& path, bool allSubfolders, const PanelNode& node) {
        if (node.click.listed) {
            // A lone separator is passed over, since taking it off would leave no path to suggest.
            if (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
                FixTrailingSeparator(
                    Add(Severity::Note, "trailing-separator", src, entry,
                        label + " names " + Quoted(path) +
                            " with a separator at its end (did you mean " +
                            Quoted(path.substr(0, path.size() - 1)) + "?)",
                        "the panel lists the folder all the same; its node's key keeps the "
                        "separator"),
                    src, entry);
            if (path.find('/') != std::string::npos) {
                // True when the path would name an instrument folder if written with "\", and yet
                // the click renamed no symbol. The "\" put in front lets "PPID/Instruments" match
                // as well, as "\PPID\Instruments".
                const bool instruments =
                    FileSystem::WildcardMatch("\\" + TreePath(path), "*\\PPID\\Instruments*",
                                              false) &&
                    node.click.renamed == 0;
                Add(Severity::Warning, "path-with-slash", src, entry,
                    label + " names " + Quoted(path) + " with \"/\" (did you mean " +
                        Quoted(TreePath(path)) + "?)",
                    instruments
                        ? "the panel lists the folder, but only a path with "
                          "\"\\PPID\\Instruments\" "
                          "is an instrument folder: its symbols show their file names"
                        : "the panel lists the folder; \"\\\" is the separator its paths use");
            }
            // The panel has listed the folder, so nothing is wrong with it; true is returned just
            // for a "\*" entry, to have its subfolders added.
            return allSubfolders;
        }
        // The click listed nothing, for one of two reasons: the path leads outside the root, or
        // the folder is not there. Error 76 is mentioned only if the log of this very tree held
        // it.
        if (!FileSystem::StaysInside(path)) {
            Add(Severity::Warning, "path-outside-root", src, entry,
                label + " names " + Quoted(path) + ", which lies outside the symbol root folder",
                std::string(m_outsideLogged
                                ? "the panel records error 76 when it builds the tree, and "
                                : "") +
                    "a click on the node lists nothing");
            return false;
        }
        ReportNotOnDisk(src, entry, label, path, allSubfolders);
        return false;
    }

    // Every folder the panel listed on a click is a folder its tree shows.
    void ShownByPanel(const PanelTree& tree) {
        // Turns the folders that clicks listed into paths below the root. With the root
        // "/ws/Symbols", the folder "/ws/Symbols/./Pumps//Gas" becomes "Pumps\Gas", the form in
        // which CheckSymbols looks folders up.
        const std::string root = m_panel->SymbolRoot();
        for (const PanelNode& node : tree.nodes) {
            if (!node.click.listed) continue;
            const std::string& folder = node.click.folder;
            // Folders that do not start with the root's path have no relative form and cannot
            // match a walked folder.
            if (folder.size() < root.size() || folder.compare(0, root.size(), root) != 0) continue;
            std::string relative;
            for (const std::string& part : SplitParts(TreePath(folder.substr(root.size())), '\\'))
                if (!part.empty() && part != ".") relative += (relative.empty() ? "" : "\\") + part;
            MarkShown(relative);
        }
    }

    // A stored symbol catalogue against the files on disk: search offers
    // what the catalogue lists.
    void CheckCatalogueAgainstDisk() {
        // Without a stored symbols.xml there is nothing to compare the disk with, and without an
        // open panel there is no list of its paths.
        if (!m_panelOpen || !IsPlainFile(m_workspace + "/symbols.xml")) return;
        auto paths = m_panel->CataloguePaths();
        if (!paths) return;
        std::unordered_set<std::string> listed(paths->begin(), paths->end());
        std::vector<std::string> missing, unlisted;
        for (const std::string& path : *paths)
            if (!FileExists(path)) missing.push_back(path);
        // CheckSymbols must have run, as it gathers these paths. The comparison goes both ways:
        // listed symbols without a file, and files that are not listed.
        for (const std::string& path : m_symbolPaths)
            if (!listed.count(path)) unlisted.push_back(path);
        if (!missing.empty())
            Add(Severity::Warning, "catalogue-symbol-missing", "symbols.xml", 0, 0,
                "the stored symbol catalogue lists " + CountedNames(missing, "symbol") +
                    " that no file holds",
                "search offers them, and placing one fails");
        if (!unlisted.empty())
            Add(Severity::Warning, "catalogue-symbol-unlisted", "symbols.xml", 0, 0,
                "the stored symbol catalogue leaves out " + CountedNames(unlisted, "symbol file") +
                    " on disk",
                "search never finds them (the tree and the list still show them)");
    }

    // Names the first three and gives the full count: five names with "symbol" give "5 symbols (a,
    // b, c, ...)", and one gives "1 symbol (a)". A large mismatch thus stays one line.
    static std::string CountedNames(const std::vector<std::string>& names,
                                    const std::string& what) {
        std::string text =
            std::to_string(names.size()) + " " + what + (names.size() == 1 ? "" : "s") + " (";
        for (size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
        return text + (names.size() > 3 ? ", ...)" : ")");
    }

    // ---- symbol maps ------------------------------------------------------

    void CheckSymbolMaps(const std::string& name,
                         const std::vector<std::pair<const Source*, XmlNode>>& maps) {
        // Covers all maps of the template together. The value is the first place of a key, with
        // its Source, because the two places may lie in different documents: the catalogue and the
        // folder document.
        std::map<std::string, std::pair<const Source*, int>> keys;
        for (const auto& [src, map] : maps) {
            auto target = map.Attribute("Target");
            if (!target) {
                Add(Severity::Error, "map-without-target", *src, map, "a SymbolMap without Target",
                    CheckFails(name));
                continue;
            }
            if (!m_names.count(*target))
                Add(Severity::Warning, "map-target-unlisted", *src, map,
                    "the SymbolMap converts to " + Quoted(*target) +
                        ", which is not in the catalogue" + CaseHint(*target),
                    "the host is never offered that conversion, so the map is not used");
            for (const XmlNode& entry : map.ChildElements()) {
                auto path = entry.Attribute("Path");
                if (!path) {
                    Add(Severity::Error, "map-entry-without-path", *src, entry,
                        "a map entry without Path", CheckFails(name));
                    continue;
                }
                const int line = src->Position(entry.SourceOffset()).first;
                // The key joins target and path, as in "(PFD)Pumps\a.sym", so one path may be
                // mapped to several targets but only once to each.
                auto [it, added] =
                    keys.emplace("(" + *target + ")" + *path, std::make_pair(src, line));
                if (!added) {
                    Add(Severity::Error, "duplicate-map-key", *src, entry,
                        "the map of " + Quoted(*path) + " to " + Quoted(*target) +
                            " is already given at " + it->second.first->File() + " line " +
                            std::to_string(it->second.second),
                        CheckFails(name));
                    continue;
                }
                // Reached only by the first entry of a key, so the content of a repeated entry is
                // not judged on top of the error about its key.
                CheckMapSource(*src, entry, *path);
                std::vector<XmlNode> symbols = entry.ChildElements();
                if (symbols.empty())
                    Add(Severity::Warning, "map-entry-empty", *src, entry,
                        "the map entry " + Quoted(*path) + " names no replacement symbol",
                        "GetSymbolMap for one symbol fails (the host gets an error); for all it "
                        "answers \"\"");
                for (size_t i = 0; i < symbols.size(); ++i) {
                    auto replacement = symbols[i].Attribute("Path");
                    // Tested before FileExists, so that a path which climbs out of the root gets
                    // its own finding and is not looked up as a file of the library.
                    if (replacement && !FileSystem::StaysInside(*replacement)) {
                        MapOutsideRoot(*src, symbols[i], name, *target, *path, *replacement);
                    } else if (!replacement) {
                        Add(Severity::Warning, "map-symbol-without-path", *src, symbols[i],
                            "a replacement symbol without Path",
                            i == 0 ? "GetSymbolMap for one symbol fails (the host gets an error)"
                                   : "GetSymbolMap's list holds an empty part for it");
                    } else if (!FileExists(*replacement)) {
                        Add(Severity::Warning, "map-symbol-not-on-disk", *src, symbols[i],
                            "the replacement symbol " + Quoted(*replacement) + " is not on disk" +
                                DiskCaseHint(*replacement),
                            "a converted drawing is given a symbol that cannot be read");
                    }
                }
            }
        }
    }

    // A replacement symbol that climbs out of the root: what GetSymbolMap answers for it.
    void MapOutsideRoot(const Source& src, const XmlNode& symbol, const std::string& name,
                        const std::string& target, const std::string& path,
                        const std::string& replacement) {
        // Asks the panel what it would answer. The finding states that answer only if it holds the
        // replacement's path; with no panel or another answer it says no more than what may
        // happen.
        std::optional<std::string> answer =
            m_panelOpen ? m_panel->SymbolMap(name, target, path) : std::nullopt;
        Add(Severity::Warning, "map-path-outside-root", src, symbol,
            "the replacement symbol " + Quoted(replacement) +
                " lies outside the symbol root folder",
            answer && answer->find(replacement) != std::string::npos
                ? "GetSymbolMap answers " + Quoted(*answer) +
                      ": a converted drawing is given a file from outside the library"
                : "a converted drawing may be given a file from outside the library");
    }

    void CheckMapSource(const Source& src, const XmlNode& entry, const std::string& path) {
        // A source is either a whole folder or one symbol. "Pumps\*" stands for the folder
        // "Pumps"; "*" and "\*" are too short to hold a name and stand for the root, whose path is
        // empty.
        if (EndsWithAllSubfolders(path) || path == "*") {
            const std::string folder = path.size() > 2 ? path.substr(0, path.size() - 2) : "";
            if (!FolderExists(folder))
                Add(Severity::Warning, "map-source-not-on-disk", src, entry,
                    "the map entry serves the symbols in " + Quoted(folder) +
                        ", which is not a folder on disk" + DiskCaseHint(folder),
                    "it is used only for drawings that still hold symbols from there");
        } else if (!FileExists(path)) {
            Add(Severity::Warning, "map-source-not-on-disk", src, entry,
                "the mapped symbol " + Quoted(path) + " is not on disk" + DiskCaseHint(path),
                "it is used only for drawings that still hold that symbol");
        }
    }

    // ---- files nobody reads -----------------------------------------------

    void CheckUnlistedFolderDocuments() {
        const std::string folder = m_workspace + "/templates";
        const auto entries = ListFolder(folder);
        // A workspace without a templates folder has no stray documents. Listed templates that
        // lack their document are told by CheckTemplateFolders.
        if (!entries) return;
        std::vector<std::string> names;
        for (const FolderEntry& e : *entries) {
            const std::string& n = e.name;
            // The name must be longer than the extension, so a file called just ".xml" is passed
            // over; the extension is compared exactly.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) names.push_back(n);
        }
        // Sorted so that the findings do not depend on the order in which the disk lists the
        // folder.
        std::sort(names.begin(), names.end());
        for (const std::string& file : names) {
            const std::string stem = file.substr(0, file.size() - 4);
            std::string decoded;
            bool valid = true;
            for (size_t i = 0; i < stem.size(); ++i) {
                // Decodes "%" and two hex digits into one byte: "A%2FB" gives "A/B". A "%" without
                // two hex digits after it, as in "50%", is kept as plain text.
                if (stem[i] == '%' && i + 2 < stem.size() &&
                    std::isxdigit(static_cast<unsigned char>(stem[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(stem[i + 2]))) {
                    decoded += static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += stem[i];
                }
            }
            // The server asks for the encoded form of a name, so the file is reachable only if
            // encoding the decoded name gives back this exact stem. Another spelling of the same
            // name fails here.
            if (EncodeTemplateName(decoded) != stem) valid = false;
            const std::string path = "templates/" + file;
            if (!valid) {
                Add(Severity::Warning, "folder-document-unreachable", path, 0, 0,
                    "no template name is stored under this file name (the folders of " +
                        Quoted(decoded) + " would be read from templates/" +
                        EncodeTemplateName(decoded) + ".xml)",
                    "the panel never reads this file");
            } else if (!m_names.count(decoded)) {
                Add(Severity::Warning, "folder-document-unlisted", path, 0, 0,
                    "the folder document of " + Quoted(decoded) +
                        ", which is not a listed template" + CaseHint(decoded),
                    "the panel never reads this file");
            }
        }
    }

    // Loads the stored catalogue just to see whether it parses, and drops the result. The empty
    // message makes a missing file pass without a finding.
    void CheckSymbolCatalogue() {
        std::shared_ptr<XmlDocument> doc;
        LoadDocument(
            "symbols.xml", "", "", Severity::Note, "",
            "the panel keeps an empty symbol catalogue: SymbolLibraryList is an empty document, "
            "and the open records \"Invalid XML\" in the error log",
            doc);
    }

    // ---- symbols ----------------------------------------------------------

    using Entry = FolderEntry;

    static bool IsFolderEntry(const Entry& entry) { return entry.kind == EntryKind::Folder; }

    // Without a chosen template everything is in scope. With one, it is the root folder and the
    // folders its tree shows, so m_shown must be filled before this is asked.
    bool InScope(const std::string& relative) const {
        return !m_options.onlyTemplate || relative.empty() || m_shown.count(relative);
    }

    // ---- the symbol folders on disk, walked once ----------------------------

    struct DiskFolder {
        // Stays false for a folder that the walk met but could not list; its entries are then
        // empty because they are unknown, not because there are none.
        bool listed = false;  // opened and read
        FileSystem::FolderId id;
        std::vector<Entry> entries;  // sorted by name
        std::string aliasOf;         // a link to a folder walked under that path
        // An alias has no entries of its own. They are held under aliasOf, which is why lookups go
        // through Resolve first.
        bool alias = false;
    };

    // The root's path is empty, so its children are named without a leading "\".
    static std::string Child(const std::string& relative, const std::string& name) {
        return relative.empty() ? name : relative + "\\" + name;
    }

    // Every folder below the root, listed once; a folder reached again by a
    // link is recorded as an alias of the path it was first walked under.
    void WalkSymbolFolders() {
        // The qualified name is needed: without it this would be a call of the member itself. The
        // walk reports back through Folder, Again, Unlistable and Outside, which fill m_disk,
        // m_walkOrder and m_outside.
        symlib::WalkSymbolFolders(m_root, *this, WalkBounds::OfUserSettings());
    }
    void Outside(const std::string& relative, const std::string& target) override {
        m_outside.emplace_back(relative, target);
    }

    // Folder links the walk leaves alone, as the folder server's catalogue does.
    void CheckOutsideLinks() {
        for (const auto& [relative, target] : m_outside) {
            if (!InScope(relative)) continue;
            Add(Severity::Warning, "folder-link-outside-root",
                "Symbols/" + FileSystem::ToDiskPath(relative), 0, 0,
                "the folder link leads to " + Quoted(target) +
                    ", outside the symbol root (or into /proc, /sys or /dev)",
                "the panel does not walk it: no node shows it, its symbols are not listed or "
                "searched (unless the user's setting \"Follow Outside Links\" is \"True\", and "
                "never for /proc, /sys and /dev)");
        }
    }

    bool Folder(WalkedFolder& walked) override {
        DiskFolder& folder = Record(walked.relative);
        folder.listed = true;
        folder.id = walked.id;
        // The entries are taken over, not copied, so walked must not be relied on for them after
        // this call.
        folder.entries = std::move(walked.entries);
        return true;
    }
    // Records a second way to a folder already walked. Its symbols are told once, under the first
    // path, while paths that go through the link can still be resolved.
    void Again(const std::string& relative, const FileSystem::FolderId& id,
               const std::string& first) override {
        DiskFolder& folder = Record(relative);
        folder.listed = true;
        folder.alias = true;
        folder.aliasOf = first;
        folder.id = id;
    }
    // The bare record is enough: with listed unset, CheckSymbols reports the folder and
    // SubFoldersOf refuses it.
    void Unlistable(const std::string& relative) override { Record(relative); }

    // Keeps both containers in step: the map finds a folder by its path, and the list gives the
    // order in which CheckSymbols goes through them. Each path in the list therefore has its
    // record in the map.
    DiskFolder& Record(const std::string& relative) {
        m_walkOrder.push_back(relative);
        return m_disk[relative];
    }

    // The path with every link walked under another path replaced by that
    // path; empty when it is not in the walk.
    std::optional<std::string> Resolve(const std::string& relative) const {
        // Without a record of the root there was no walk. This is the only case without a result;
        // an unknown path comes back as text.
        if (!m_disk.count("")) return std::nullopt;
        // Part by part, without recursion: a template may name a path of any
        // depth. Below a path the walk does not know, nothing is known either.
        std::string current;
        // With "A" a link to "B", the path "A\Gas" is taken as "A", which is an alias and becomes
        // "B", and then as "B\Gas". An empty path skips the loop and stays the root.
        size_t start = 0;
        while (start <= relative.size() && !relative.empty()) {
            const size_t end = std::min(relative.find('\\', start), relative.size());
            std::string next = Child(current, relative.substr(start, end - start));
            auto found = m_disk.find(next);
            // From the first unknown part on, the rest is appended as written, so callers must
            // still look the result up in m_disk.
            if (found == m_disk.end())
                return end >= relative.size() ? next : next + relative.substr(end);
            current = found->second.alias ? found->second.aliasOf : std::move(next);
            start = end + 1;
        }
        return current;
    }

    // The walked folder that holds a path's last part, when the path is
    // plain ("\" separated, no "." or ".." or empty part).
    const DiskFolder* ParentInWalk(const std::string& path, std::string& name) const {
        // Null does not mean that the path is missing, but that the walk cannot answer and the
        // disk must be asked. Paths with "/", "." or ".." go that way because the walk's keys
        // never take those forms.
        if (path.empty() || path.find('/') != std::string::npos) return nullptr;
        for (const std::string& part : SplitParts(path, '\\'))
            if (part.empty() || part == "." || part == "..") return nullptr;
        const size_t cut = path.rfind('\\');
        name = cut == std::string::npos ? path : path.substr(cut + 1);
        // A path without "\" lies directly in the root, whose key is empty. Links on the way to
        // the parent are replaced here, so the lookup reaches the record that holds the entries.
        auto parent = Resolve(cut == std::string::npos ? "" : path.substr(0, cut));
        if (!parent) return nullptr;
        auto found = m_disk.find(*parent);
        if (found == m_disk.end() || !found->second.listed || found->second.alias) return nullptr;
        return &found->second;
    }

    // Whether the walk saw name in folder, and as what.
    static const Entry* EntryOf(const DiskFolder& folder, const std::string& name) {
        // A binary search, which works because the entries are sorted by name. Names are compared
        // exactly, and the pointer refers to the folder's own entries.
        auto it = std::lower_bound(folder.entries.begin(), folder.entries.end(), name,
                                   [](const Entry& e, const std::string& n) { return e.name < n; });
        return it != folder.entries.end() && it->name == name ? &*it : nullptr;
    }

    // A folder below the root: answered from the walk where it can be, else from the disk.
    bool FolderExists(const std::string& path) const {
        // The empty path is the root itself, which is no entry of another folder.
        if (path.empty()) return m_hasRoot;
        std::string name;
        // Once the walk knows the parent, a name it did not see is not there, and the disk is not
        // asked. This keeps the comparison exact in letter case even on a file system that folds
        // case.
        if (const DiskFolder* parent = ParentInWalk(path, name)) {
            const Entry* e = EntryOf(*parent, name);
            return e && IsFolderEntry(*e);
        }
        return IsFolder(m_root + "/" + FileSystem::ToDiskPath(path));
    }

    // The counterpart of FolderExists: from the walk, any entry that is not a folder counts; from
    // the disk, only a plain file does.
    bool FileExists(const std::string& path) const {
        std::string name;
        if (const DiskFolder* parent = ParentInWalk(path, name)) {
            const Entry* e = EntryOf(*parent, name);
            return e && !IsFolderEntry(*e);
        }
        return IsPlainFile(m_root + "/" + FileSystem::ToDiskPath(path));
    }

    // The subfolders of a folder as the panel lists them (names holding "\"
    // left out) and its identity; false when it cannot be listed.
    bool SubFoldersOf(const std::string& relative, std::vector<std::string>& names,
                      std::optional<FileSystem::FolderId>& id) {
        names.clear();
        // Asks the walk first, through any links on the way. For a folder that the walk does not
        // hold, the disk is listed directly.
        auto resolved = Resolve(relative);
        auto found = resolved ? m_disk.find(*resolved) : m_disk.end();
        if (found != m_disk.end()) {
            if (!found->second.listed) return false;
            id = found->second.id;
            for (const Entry& e : found->second.entries)
                if (IsFolderEntry(e) && e.name.find('\\') == std::string::npos)
                    names.push_back(e.name);
            // The identity of a link is the folder it leads to.
            if (relative != *resolved) {
                auto original = m_disk.find(relative);
                if (original != m_disk.end()) id = original->second.id;
            }
            return true;
        }
        // Listing reports failure by throwing; here that becomes false, which ExpandDiskFolders
        // tells as a folder that cannot be listed.
        try {
            names = FileSystem::SubFolders(m_root + "\\" + relative, &id);
            return true;
        } catch (...) {
            return false;
        }
    }

    // " (on disk it is spelt X; paths are compared exactly)" when the walk
    // holds the path in other letter case.
    std::string DiskCaseHint(const std::string& path) const {
        std::string spelt;
        std::string current;
        // Follows the path one part at a time, each compared with letter case folded: "pumps\gas"
        // with "Pumps\Gas" on disk gives the hint "Pumps\Gas". A part without any match ends the
        // search without a hint.
        for (const std::string& part : SplitParts(TreePath(path), '\\')) {
            auto resolved = Resolve(current);
            auto folder = resolved ? m_disk.find(*resolved) : m_disk.end();
            if (folder == m_disk.end() || !folder->second.listed || folder->second.alias) return "";
            const DiskFolder* listed = &folder->second;
            // Goes on inside the folder that a link leads to, while spelt keeps the names seen
            // along the way, so the hint shows a path the user could write.
            current = *resolved;
            const Entry* match = nullptr;
            for (const Entry& e : listed->entries)
                if (SameIgnoringCase(e.name, part)) {
                    match = &e;
                    // An exact match wins over one that differs in case; without it the last
                    // folded match is taken.
                    if (e.name == part) break;
                }
            if (!match) return "";
            spelt += (spelt.empty() ? "" : "\\") + match->name;
            current = Child(current, match->name);
        }
        // When the spelling is right already, letter case is not the reason and no hint is given.
        if (spelt.empty() || spelt == TreePath(path)) return "";
        return " (on disk it is spelt " + Quoted(spelt) + "; paths are compared exactly)";
    }

    // A tree node's folder, under its own path and the one the walk knows it by.
    void MarkShown(const std::string& path) {
        // CheckSymbols skips aliases and looks folders up by their walked path, so a folder shown
        // through a link must be marked there too, or its symbols would count as shown by no tree.
        m_shown.insert(path);
        if (auto resolved = Resolve(path); resolved && *resolved != path) m_shown.insert(*resolved);
    }

    // Two symbols of one Name in one folder.
    void NoteSameName(std::unordered_map<std::string, std::string>& byName,
                      const std::string& symbolName, const std::string& display,
                      const std::string& file) {
        // The first file of a Name stays in the map: if a, b and c share one Name, both b and c
        // are told against a.
        auto [other, fresh] = byName.emplace(symbolName, file);
        if (fresh) return;
        Add(Severity::Note, "duplicate-symbol-name", display + "/" + file, 0, 0,
            "the symbol is named " + Quoted(symbolName) + ", as " + Quoted(other->second) +
                " in the same folder is",
            "both are listed under their file names; search shows the one name twice");
    }

    void CheckSymbols() {
        // How many there are to read, for the progress line.
        for (const std::string& relative : m_walkOrder) {
            // Uses the same tests as the loop below, so that the total stands for the files in
            // scope. The lookup cannot fail, since Record adds to both containers.
            const DiskFolder& folder = m_disk.at(relative);
            if (!folder.listed || folder.alias || !InScope(relative)) continue;
            for (const Entry& e : folder.entries)
                if (!IsFolderEntry(e) && e.name.find('\\') == std::string::npos &&
                    FileSystem::WildcardMatch(e.name, "*.sym", true))
                    ++m_total;
        }
        for (const std::string& relative : m_walkOrder) {
            const DiskFolder& folder = m_disk.at(relative);
            const std::string display =
                relative.empty() ? "Symbols" : "Symbols/" + FileSystem::ToDiskPath(relative);
            if (!folder.listed) {
                if (InScope(relative))
                    Add(Severity::Warning, "folder-not-listable", display, 0, 0,
                        "the folder cannot be listed",
                        "the panel lists no symbols there and shows no subfolders below it");
                continue;
            }
            // The files behind a link are told under the path first walked, so no file is read
            // twice.
            if (folder.alias) continue;
            ++m_report.folders;
            const bool inScope = InScope(relative);

            std::unordered_map<std::string, std::string> folded;
            std::vector<std::string> symbols;
            std::vector<std::string> orphans;
            for (const Entry& e : folder.entries) {
                const std::string shown = display + "/" + e.name;
                const bool isSymbol =
                    !IsFolderEntry(e) && FileSystem::WildcardMatch(e.name, "*.sym", true);
                // Other files do not matter to the library. Folders stay in for the moment,
                // because the test for a clash of letter case compares them with the symbols as
                // well.
                if (!IsFolderEntry(e) && !isSymbol) continue;
                if (e.name.find('\\') != std::string::npos) {
                    if (inScope)
                        Add(Severity::Warning, "name-with-backslash", shown, 0, 0,
                            "the name " + Quoted(e.name) + " holds a \"\\\"",
                            "the panel leaves it out: \"\\\" separates folders in the panel's "
                            "paths");
                    continue;
                }
                // Folders and symbols share this map, keyed by the folded name, and the first
                // spelling stays in it. A later name such as "pump.sym" after "Pump.sym" is told
                // against that one.
                auto [it, added] = folded.emplace(Lower(e.name), e.name);
                if (!added && inScope)
                    Add(Severity::Warning, "name-case-clash", shown, 0, 0,
                        Quoted(e.name) + " and " + Quoted(it->second) +
                            " differ only in letter case",
                        "where file names fold case (as on Windows) they are one file; which one "
                        "the panel "
                        "lists and places is left to chance");
                if (!IsFolderEntry(e)) symbols.push_back(e.name);
            }
            if (!inScope) continue;
            const std::string disk =
                relative.empty() ? m_root : m_root + "/" + FileSystem::ToDiskPath(relative);
            std::unordered_map<std::string, std::string> byName;
            for (const std::string& file : symbols) {
                if (!IsUtf8(file))
                    Add(Severity::Warning, "name-not-utf8", display + "/" + file, 0, 0,
                        "the file name is not UTF-8",
                        "the list shows it with broken characters; search cannot fold it");
                // A given set of files limits only what is read. The path and the orphan test
                // below still cover each symbol file in scope, because those rules look at names
                // and run over the whole workspace.
                if (!m_symbolFiles || m_symbolFiles->count(display + "/" + file))
                    if (auto symbolName = CheckSymbolFile(disk + "/" + file, display + "/" + file))
                        NoteSameName(byName, *symbolName, display, file);
                m_symbolPaths.push_back(Child(relative, file));
                // Symbols directly in the root folder are not counted as orphans.
                if (!relative.empty() && !m_shown.count(relative)) orphans.push_back(file);
            }
            // With one template chosen, m_shown knows just that template's tree and cannot say
            // that no tree shows the folder. The finding is made once for each folder, with the
            // first three names.
            if (!orphans.empty() && !m_options.onlyTemplate) {
                std::string names;
                for (size_t i = 0; i < orphans.size() && i < 3; ++i)
                    names += (i ? ", " : "") + orphans[i];
                if (orphans.size() > 3) names += ", ...";
                Add(Severity::Note, "symbols-in-no-tree", display, 0, 0,
                    std::to_string(orphans.size()) +
                        (orphans.size() == 1 ? " symbol file" : " symbol files") + " (" + names +
                        ") in a folder that no template's tree shows",
                    "they never appear in the panel's list");
            }
        }
    }

    // What the SVG sanitizer would remove from the symbol's drawing: a symbol
    // edited by hand or published without import-svg is never sanitized.
    void CheckDrawingIsAllowed(const std::string& display, const pugi::xml_document& parsed,
                               const std::string& text) {
        for (const svg::Finding& removal : svg::Inspect(parsed, {}, text)) {
            // The sanitizer gives a line but no column, so column 1 is put with a known line, and
            // 0 and 0 stand for the whole file.
            Add(Severity::Warning, "drawing-not-allowed", display, static_cast<int>(removal.line),
                removal.line ? 1 : 0,
                "the drawing holds " + removal.what +
                    (removal.why.empty() ? "" : " (" + removal.why + ")") +
                    ", which the SVG sanitizer removes",
                "the host draws the symbol as it stands; import-svg would remove it and publish "
                "refuses it");
        }
    }

    // The drawing checks and the sanitizer's, over one parse of the file.
    void CheckDrawing(const Source& source, int32_t behaviourKind) {
        const std::string& text = source.Text();
        pugi::xml_document parsed;
        // By default pugixml drops processing instructions, comments and text that is only white
        // space; they are kept so that both sets of checks see what the file really holds.
        const unsigned options =
            pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;
        // Told to read UTF-8, the parser leaves the bytes as they are, so offsets into its buffer
        // are offsets into text. If it refuses the file, no drawing finding is made.
        if (!parsed.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) return;
        const SymbolDrawing drawing = DrawingOf(parsed, behaviourKind);
        for (const SymbolProblem& problem : DrawingProblems(drawing)) {
            Finding& finding = Add(Severity::Warning, problem.code, source.File(), 0, 0,
                                   problem.message, problem.panel);
            // pugixml gives the offset of the element's name; one less is its "<", where
            // SetAttribute expects the element to start. An element without a place gives a
            // negative number and gets no fix.
            const ptrdiff_t svgAt = drawing.svg.offset_debug() - 1;  // its "<"
            if (!problem.viewBoxFix.empty() && svgAt >= 0)
                if (auto edit = SetAttribute(text, static_cast<size_t>(svgAt), "viewBox",
                                             problem.viewBoxFix))
                    finding.fix = {*edit};
        }
        CheckDrawingIsAllowed(source.File(), parsed, text);
    }

    // The symbol's Name when the host's reader reads it.
    std::optional<std::string> CheckSymbolFile(const std::string& disk,
                                               const std::string& display) {
        // Counted before the read, so files that cannot be read count as checked too. A result
        // without a Name means that the file was refused and has its error already; NoteSameName
        // is then not called.
        ++m_report.symbols;
        // Progress is told once every 256 files, so that a caller's display does not slow the run.
        if (m_options.progress && m_report.symbols % 256 == 0)
            m_options.progress({m_report.folders, m_report.symbols, m_total});
        const std::string placing =
            "the panel lists it, but placing it fails, and the symbol catalogue "
            "records the error";
        FileText read = ReadWhole(disk, SymbolFile::kMaxFileBytes);
        // A file listed by the walk may have vanished before it is read, which is told as "it is
        // gone". A file over the reader's size limit arrives here as a failure.
        if (!read.exists || !read.failure.empty()) {
            Add(Severity::Error, "unreadable-symbol", display, 0, 0,
                "not a symbol file: " + (read.exists ? read.failure : "it is gone"), placing);
            return std::nullopt;
        }
        Source source(display, std::move(read.text));
        // These are warnings and do not end the check: the text goes on to the reader as it is.
        for (const SymbolProblem& problem : EncodingProblems(source.Text()))
            Add(Severity::Warning, problem.code, display, 0, 0, problem.message, problem.panel);
        SymbolFile::Header header;
        try {
            // The refusals of the reader that places a symbol.
            header = SymbolFile::ParseHeader(source.Text(), display);
        } catch (...) {
            // The reader's message starts with the quoted file name. That start is cut off, since
            // the finding names the file already; a message that begins otherwise is kept whole.
            std::string description = CaughtFailure().description;
            const std::string prefix = Quoted(display) + " is ";
            if (description.rfind(prefix, 0) == 0) description = description.substr(prefix.size());
            // Where: the parser's place for XML that does not parse, else the root element.
            auto doc = XmlDocument::Create();
            // The reader's refusal carries no place, so the text is parsed again just to find one.
            std::ptrdiff_t offset = doc->LoadXml(source.Text())
                                        ? doc->DocumentElement().SourceOffset()
                                        : doc->ParseErrorOffset();
            Add(Severity::Error, "not-a-symbol", source, offset, description, placing);
            return std::nullopt;
        }
        CheckDrawing(source, header.behaviourKind);
        const size_t doctype = source.Text().find("<!DOCTYPE");
        // Counts only before the first "<Symbol", where a DTD belongs; the same letters further on
        // may be part of a comment or of text.
        if (doctype != std::string::npos && doctype < source.Text().find("<Symbol")) {
            Finding& finding =
                Add(Severity::Warning, "symbol-with-dtd", source,
                    static_cast<std::ptrdiff_t>(doctype), "the symbol file holds a DTD",
                    "the DTD is never read: entities it declares stay unexpanded");
            if (auto edit = RemoveDoctype(source.Text(), doctype)) finding.fix = {*edit};
        }
        // Only a file the reader accepts gets this far, whatever warnings it drew on the way.
        return header.name;
    }

    std::string m_workspace;
    std::string m_root;
    // A reference, so the options must live as long as the Checker; CheckSymbolFiles keeps a local
    // for this reason.
    const CheckOptions& m_options;
    const std::set<std::string>* m_symbolFiles = nullptr;  // none: every symbol file is read
    CheckReport m_report;
    bool m_hasRoot = false;

    std::unique_ptr<Source> m_catalogue;
    // The nodes held in m_templates belong to this document, so it is kept for as long as they
    // are.
    std::shared_ptr<XmlDocument> m_catalogueDoc;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<TemplateEntry> m_templates;
    std::set<std::string> m_names;                               // listed template names
    std::unordered_map<std::string, std::string> m_namesByFold;  // lower case -> listed name
    std::map<std::string, int> m_tree;        // the current template's node paths -> line
    std::unordered_set<std::string> m_shown;  // node paths of every tree
    std::set<std::string> m_loopsReported;
    std::unordered_map<std::string, DiskFolder> m_disk;  // the walk: relative path -> folder
    std::vector<std::string> m_walkOrder;
    std::vector<std::pair<std::string, std::string>> m_outside;  // links not walked -> target
    size_t m_total = 0;
    std::vector<std::string> m_symbolPaths;  // every symbol file read, as the catalogue names it

    std::unique_ptr<HeadlessPanel> m_panel;
    // Stays false until the panel has opened a workspace; each question to the panel after that is
    // made only when it is true.
    bool m_panelOpen = false;
    std::optional<PanelTree> m_panelTree;  // the tree of the template being checked
    // The first node of m_panelTree that has not been matched to an entry yet.
    size_t m_panelCursor = 0;
    // Whether the log of this template's tree held error 76; PanelDecidesFolder mentions that
    // error only then.
    bool m_outsideLogged = false;
};

}  // namespace

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return "error";
        case Severity::Warning:
            return "warning";
        case Severity::Note:
            return "note";
    }
    // Reached only by a value outside the enumeration.
    return "note";
}

size_t CheckReport::Count(Severity severity) const {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [&](const Finding& f) { return f.severity == severity; }));
}

// Errors outweigh warnings, and notes change nothing: a report with notes alone gives 0.
int CheckReport::ExitStatus() const {
    if (Count(Severity::Error)) return 2;
    if (Count(Severity::Warning)) return 1;
    return 0;
}

CheckReport CheckWorkspace(const std::string& workspace, const CheckOptions& options) {
    // The Checker is a temporary that lives until Run has returned, so its reference to the
    // caller's options stays valid throughout.
    return Checker(workspace, options).Run();
}

CheckReport CheckWorkspaceFiles(const std::string& workspace,
                                const std::set<std::string>& symbolFiles,
                                const CheckOptions& options) {
    // Only the reading of symbol files is limited: folders, templates and file names are checked
    // over the whole workspace, unlike in CheckSymbolFiles.
    return Checker(workspace, options, &symbolFiles).Run();
}

CheckReport CheckSymbolFiles(const std::string& workspace,
                             const std::set<std::string>& symbolFiles) {
    // A named local because the Checker keeps a reference to it; it must live until RunFiles
    // returns.
    const CheckOptions options;
    return Checker(workspace, options, &symbolFiles).RunFiles();
}

// Joins the counts with the singular for exactly one: "1 error, 0 warnings, 2 notes (3 templates,
// 10 folders, 1 symbol checked)".
std::string Summary(const CheckReport& report) {
    auto counted = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return counted(report.Count(Severity::Error), "error", "errors") + ", " +
           counted(report.Count(Severity::Warning), "warning", "warnings") + ", " +
           counted(report.Count(Severity::Note), "note", "notes") + " (" +
           counted(report.templates, "template", "templates") + ", " +
           counted(report.folders, "folder", "folders") + ", " +
           counted(report.symbols, "symbol", "symbols") + " checked)";
}

void WriteHuman(const CheckReport& report, std::ostream& out) {
    // The file whose heading was printed last, or null before the first. Headings appear at each
    // change of file, so the findings must come grouped, as Finish leaves them.
    const std::string* file = nullptr;
    for (const Finding& f : report.findings) {
        if (!file || *file != f.file) {
            if (file) out << '\n';
            file = &f.file;
            out << EscapeControls(f.file) << '\n';
        }
        out << "  ";
        if (f.line > 0) out << f.line << ':' << f.column << ": ";
        out << SeverityName(f.severity) << ": " << EscapeControls(f.message) << '\n'
            << "      panel: " << EscapeControls(f.panel) << '\n';
    }
    // Parts the last group from the summary; a report without findings is the summary line alone.
    if (file) out << '\n';
    out << Summary(report) << '\n';
}

void WriteJson(const CheckReport& report, std::ostream& out) {
    for (const Finding& f : report.findings) {
        // A file name that is not UTF-8 goes as its bytes, as the console
        // face gives names: {"bytes":"HEX"}.
        nlohmann::ordered_json file = f.file;
        // JSON text must be UTF-8, so such a name could not be given unchanged as a string. Its
        // bytes are spelt as two hex digits each: 0xE9 becomes "e9".
        if (!IsUtf8(f.file)) {
            static const char* const hex = "0123456789abcdef";
            std::string digits;
            // The unsigned type matters: a negative char would give a negative index into the
            // digits.
            for (unsigned char b : f.file) {
                digits += hex[b >> 4];
                digits += hex[b & 0xF];
            }
            file = {{"bytes", digits}};
        }
        // The ordered form keeps the fields in this order in the output.
        nlohmann::ordered_json object = {{"severity", SeverityName(f.severity)},
                                         {"code", f.code},
                                         {"file", file},
                                         {"line", f.line},
                                         {"column", f.column},
                                         {"message", f.message},
                                         {"panel", f.panel}};
        // An indent of -1 puts the object on one line, so each line can be read by itself. A
        // message may quote a name that is not UTF-8; the handler replaces such bytes, where the
        // default one would throw.
        out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
    }
}

}  // namespace symlib::tools
