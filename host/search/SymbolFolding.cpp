/*
 * Folds a symbol's names and description onto the end of a caller's string and returns the byte
 * length of each part, for searching.
 */
#include "host/search/SymbolFolding.h"

#include "host/search/TextFolding.h"

namespace symlib::search {
namespace {

// Appends a folded name as a field of its own, unless it is empty or one of
// the fields from namesStart on.
void AddField(std::string& out, size_t namesStart, std::string_view text) {
    // Folding comes before comparing, so names that differ only before folding count as repeats;
    // cutting back to mark removes the line break too.
    const size_t mark = out.size();
    out += '\n';
    AppendFolded(out, text);
    const std::string_view added = std::string_view(out).substr(mark + 1);
    bool keep = !added.empty();
    const std::string_view names = std::string_view(out).substr(namesStart, mark - namesStart);
    for (size_t start = 0; keep && start <= names.size();) {
        size_t end = names.find('\n', start);
        if (end == std::string_view::npos) end = names.size();
        if (names.substr(start, end - start) == added) keep = false;
        start = end + 1;
    }
    if (!keep) out.resize(mark);
}

}  // namespace

FoldedLengths AppendFoldedSymbol(std::string& out, const SymbolTexts& texts) {
    const size_t start = out.size();
    AppendFolded(out, texts.stem);
    AddField(out, start, texts.name);
    if (!texts.display.empty()) AddField(out, start, texts.display);
    FoldedLengths lengths;
    // Counts the line breaks between fields: a 4-byte stem and a kept 6-byte name give 11. No
    // separator precedes the description.
    lengths.names = static_cast<uint16_t>(out.size() - start);
    const size_t descriptionStart = out.size();
    AppendFolded(out, texts.description);
    lengths.description = static_cast<uint16_t>(out.size() - descriptionStart);
    return lengths;
}

}  // namespace symlib::search
