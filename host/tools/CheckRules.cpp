/*
 * Holds the table of check rules and the lookup that turns a finding's code into its rule. The
 * table is a single constant list, built on the first call and shared by later callers.
 * FindCheckRule scans that same list and hands back a pointer into it, so callers own nothing and
 * have nothing to free. Because the list does not change after it is built, the references and
 * pointers handed out stay valid until the program's static objects are destroyed.
 */
#include "host/tools/CheckRules.h"

namespace symlib::tools {

// Returns a reference to the one shared list, not a copy, so the addresses of its elements are the
// same on each call. FindCheckRule depends on this: a list returned by value would die at the end
// of its loop and leave its result dangling. The list keeps the order written here, so moving a
// row changes what a caller sees when it walks the rules.
const std::vector<CheckRule>& CheckRules() {
    using S = Severity;
    // A function-local static is built when control first reaches it, and the language makes that
    // safe when several threads arrive at once. Each row is positional: code, severity, text. Code
    // and text are both plain strings, so swapping them still compiles. They are string literals,
    // so the stored pointers need no owner. A backslash is doubled in the source only: the text
    // written with \\* reads as \* when printed.
    static const std::vector<CheckRule> rules = {
        // The workspace and its catalogues.
        {"no-workspace", S::Error, "the workspace folder does not exist"},
        {"no-symbol-root", S::Error, "the workspace has no Symbols folder"},
        {"unreadable-file", S::Error, "a catalogue or folder document cannot be read"},
        {"not-well-formed", S::Error, "a catalogue or folder document is not one XML document"},
        {"no-template-catalogue", S::Error, "there is no templates.xml"},
        {"template-without-name", S::Error, "a Template without Name"},
        {"no-templates", S::Warning, "the catalogue lists no Template"},
        {"no-such-template", S::Error, "--template names a template the catalogue does not list"},
        {"duplicate-template", S::Warning, "two templates of one name"},
        {"template-name-case", S::Warning, "template names that differ only in letter case"},
        {"no-pfd-template", S::Warning, "no template PFD"},
        {"misnamed-template", S::Warning, "<template> or another spelling of <Template>"},
        {"no-based-on", S::Warning, "a template without BasedOn"},
        {"based-on-unlisted", S::Warning, "BasedOn names a template not in the catalogue"},
        {"no-conversion-targets", S::Warning, "a template without ConversionTargets"},
        {"empty-list-part", S::Warning, "an empty part in ConversionTargets"},
        {"conversion-target-unlisted", S::Warning, "a conversion target not in the catalogue"},
        {"template-carries-folders", S::Warning, "a Template with its own SymbolLibrary"},
        // Folder documents.
        {"no-folder-document", S::Warning, "a listed template without templates/NAME.xml"},
        {"no-symbol-library", S::Warning, "a folder document without SymbolLibrary"},
        {"maps-without-folders", S::Error, "symbol maps but no SymbolLibrary"},
        {"second-symbol-library", S::Warning, "a second SymbolLibrary"},
        {"annotation-without-package", S::Warning, "an Annotation without Package"},
        {"second-annotation", S::Note, "a second Annotation"},
        {"folder-document-unlisted", S::Warning, "a folder document of no listed template"},
        {"folder-document-unreachable", S::Warning,
         "a folder document no template name encodes to"},
        // Tree entries.
        {"entry-without-name", S::Error, "a shown folder entry without Name"},
        {"entry-without-state", S::Warning, "a folder entry without State"},
        {"hidden-entry", S::Note, "a folder entry with State=\"Hidden\""},
        {"state-case", S::Warning, "State=\"hidden\" or another spelling of Hidden"},
        {"leaf-without-path", S::Warning, "a leaf entry without Path"},
        {"leaf-with-empty-path", S::Warning, "a leaf entry with an empty Path"},
        {"path-not-on-disk", S::Warning, "a node's folder is not on disk: a click lists nothing"},
        {"all-subfolders-not-on-disk", S::Warning, "a \\* entry's folder is not on disk"},
        {"path-outside-root", S::Warning, "a Path that leads outside Symbols/"},
        {"trailing-separator", S::Note, "a Path ending in a separator"},
        {"path-with-slash", S::Warning, "a Path separated by \"/\""},
        {"folder-not-listable", S::Warning, "a folder that cannot be listed"},
        {"folder-listed-twice", S::Warning, "one folder twice in one tree"},
        {"folder-link-loop", S::Warning, "a folder link that leads back up"},
        {"folder-link-outside-root", S::Warning,
         "a folder link whose target lies outside the symbol root"},
        {"branch-with-all-subfolders", S::Warning, "a \\* Path on an entry with children"},
        {"branch-without-entries", S::Warning, "an entry holding only text or comments"},
        {"branch-without-path", S::Note, "a branch without Path"},
        {"panel-error-log", S::Warning, "the panel recorded an error while it ran"},
        // Symbol maps.
        {"map-without-target", S::Error, "a SymbolMap without Target"},
        {"map-entry-without-path", S::Error, "a map entry without Path"},
        {"duplicate-map-key", S::Error, "one symbol mapped twice to one target"},
        {"map-target-unlisted", S::Warning, "a map to a template not in the catalogue"},
        {"map-source-not-on-disk", S::Warning, "a mapped symbol not on disk"},
        {"map-symbol-not-on-disk", S::Warning, "a replacement symbol not on disk"},
        {"map-path-outside-root", S::Warning, "a replacement symbol outside Symbols/"},
        {"map-entry-empty", S::Warning, "a map entry without a replacement"},
        {"map-symbol-without-path", S::Warning, "a replacement symbol without Path"},
        // Symbols.
        {"not-a-symbol", S::Error, "a *.sym file the host's reader refuses"},
        {"unreadable-symbol", S::Error, "a *.sym file that cannot be read"},
        {"symbol-with-dtd", S::Warning, "a symbol file with a DTD"},
        {"symbol-not-utf8", S::Warning, "a symbol file whose text is not UTF-8"},
        {"declared-encoding", S::Warning, "a symbol file declaring an encoding other than UTF-8"},
        {"name-not-utf8", S::Warning, "a file or folder name that is not UTF-8"},
        {"name-case-clash", S::Warning, "names in one folder that differ only in letter case"},
        {"name-with-backslash", S::Warning, "a name holding \\"},
        {"symbols-in-no-tree", S::Note, "symbol files no tree's node lists"},
        {"drawing-not-allowed", S::Warning, "a drawing holding what the SVG sanitizer removes"},
        {"duplicate-symbol-name", S::Note, "two symbols of one Name in one folder"},
        {"empty-drawing", S::Warning, "a symbol whose svg draws nothing"},
        {"no-viewbox", S::Warning, "a drawing without viewBox"},
        {"bad-viewbox", S::Warning, "a viewBox that is not four numbers with a width and height"},
        {"drawing-outside-viewbox", S::Warning,
         "a drawing whose bounds reach far outside its viewBox"},
        {"point-outside-viewbox", S::Warning, "a connection point outside the viewBox"},
        {"duplicate-point-name", S::Warning, "two connection points of one name"},
        {"connector-without-two-points", S::Warning, "a connector with one connection point only"},
        {"catalogue-symbol-missing", S::Warning, "symbols.xml lists a symbol no file holds"},
        {"catalogue-symbol-unlisted", S::Warning, "symbols.xml leaves out symbol files on disk"},
    };
    // The reference outlives this call because the list is static; the const keeps callers from
    // adding or reordering rows, which could move elements that others point to.
    return rules;
}

// Finds a rule by exact, case-sensitive comparison of the code's text. For example, "no-workspace"
// gives the first row, while "No-Workspace" gives null. The pointer refers to an element of the
// shared list and must not be deleted.
const CheckRule* FindCheckRule(const std::string& code) {
    // A linear scan that stops at the first match, so if two rows ever had the same code, the
    // later one could not be reached from here. The loop variable must stay a reference, since the
    // address of a copy would be invalid after the return.
    for (const CheckRule& rule : CheckRules())
        if (code == rule.code) return &rule;
    // An unknown or empty code ends here, so callers have to test for null before they read the
    // severity or the text.
    return nullptr;
}

}  // namespace symlib::tools
