/*
 * Turns the edits that findings carry into changed files or a unified diff. FixFindings gathers
 * the edits of each file; the file is then read again, changed in memory by ApplyEdits, parsed by
 * ReadsBack, and only after that written, or shown through UnifiedDiff in a dry run. An edit holds
 * an offset, the old text and the new, and the offsets count bytes of the unedited text, so the
 * edits of one file must all be made against the same text. FindAttribute, SetAttribute and
 * RemoveDoctype work on the raw text rather than on a parsed tree, which keeps the rest of the
 * file byte for byte.
 */
#include "host/tools/CheckFix.h"

#include <algorithm>
#include <map>
#include <pugixml.hpp>

#include "Failure.h"
#include "host/tools/AtomicFile.h"
#include "host/workspace/SymbolFile.h"

namespace symlib::tools {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attributes of the start tag at offset, in order; false when it does not read.
bool ReadStartTag(std::string_view text, size_t offset, size_t& nameEnd,
                  std::vector<std::pair<std::string_view, AttributeSpan>>& attributes) {
    if (offset >= text.size() || text[offset] != '<') return false;
    size_t at = offset + 1;
    while (at < text.size() && !IsBlank(text[at]) && text[at] != '/' && text[at] != '>') ++at;
    // The end of the element's name is kept because SetAttribute adds a missing attribute there.
    nameEnd = at;
    // Each turn reads one name="value" pair, with blanks allowed around the equals sign; a tag
    // that ends before its ">" or "/", or a value without quotes, gives false.
    for (;;) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size()) return false;
        if (text[at] == '>' || text[at] == '/') return true;
        const size_t nameStart = at;
        while (at < text.size() && !IsBlank(text[at]) && text[at] != '=') ++at;
        const std::string_view name = text.substr(nameStart, at - nameStart);
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size() || text[at] != '=') return false;
        ++at;
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        // The value ends at the same kind of quote that opened it, so the other kind may stand
        // inside.
        const size_t close = text.find(text[at], at + 1);
        if (close == std::string_view::npos) return false;
        // The span leaves the quotes out and views text itself. For <a b="x"> at offset 0, nameEnd
        // is 2 and the span is offset 6 with value x.
        attributes.push_back({name, {at + 1, text.substr(at + 1, close - at - 1)}});
        at = close + 1;
    }
}

// The edits sorted by offset; false when two overlap.
bool SortedApart(std::vector<TextEdit>& edits) {
    std::sort(edits.begin(), edits.end(),
              [](const TextEdit& a, const TextEdit& b) { return a.offset < b.offset; });
    // Edits may touch but not overlap: after an edit at 10 that replaces 4 bytes, one at 14 passes
    // and one at 13 fails.
    for (size_t i = 1; i < edits.size(); ++i)
        if (edits[i].offset < edits[i - 1].offset + edits[i - 1].was.size()) return false;
    return true;
}

// The lines of a text: where each begins; one past the end closes the last.
std::vector<size_t> LineStarts(std::string_view text) {
    std::vector<size_t> starts{0};
    // A line break at the very end opens no further line: "ab\ncd\n" gives 0, 3, 6, which is two
    // lines and the end. That last entry lets callers take line i as starts[i] to starts[i + 1].
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
    starts.push_back(text.size());
    return starts;
}

size_t LineOf(const std::vector<size_t>& starts, size_t offset) {
    auto it = std::upper_bound(starts.begin(), starts.end() - 1, offset);
    return static_cast<size_t>(it - starts.begin()) - 1;
}

// Lines of text, each with a prefix; a last line without a line break is
// followed by the marker diff writes for it.
void PutLines(std::string_view lines, char prefix, std::string& out) {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        const bool broken = end != std::string_view::npos;
        end = broken ? end + 1 : lines.size();
        out += prefix;
        out += lines.substr(start, end - start);
        if (!broken) out += "\n\\ No newline at end of file\n";
        start = end;
    }
}

// Must count as PutLines prints, a last line without a break included, since the hunk header
// states these counts: "a\nb" is 2 lines, "a\n" is 1.
size_t CountLines(std::string_view lines) {
    if (lines.empty()) return 0;
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) +
           (lines.back() == '\n' ? 0 : 1);
}

// Edits that touch the same lines, as one change of whole lines.
struct Block {
    size_t first = 0, last = 0;  // lines of the text, inclusive
    std::vector<TextEdit> edits;
};

// Expects the edits sorted by offset, since each one is compared with the last block only.
std::vector<Block> Blocks(const std::vector<size_t>& starts, const std::vector<TextEdit>& edits) {
    std::vector<Block> blocks;
    for (const TextEdit& e : edits) {
        const size_t first = LineOf(starts, e.offset);
        const size_t last = LineOf(starts, e.offset + (e.was.empty() ? 0 : e.was.size() - 1));
        // An edit on a line the last block already holds joins it; as a block of its own it would
        // print that line twice.
        if (!blocks.empty() && first <= blocks.back().last) {
            blocks.back().last = std::max(blocks.back().last, last);
            blocks.back().edits.push_back(e);
        } else {
            blocks.push_back({first, last, {e}});
        }
    }
    return blocks;
}

// The new text of a block's lines.
std::string BlockAfter(std::string_view text, const std::vector<size_t>& starts, const Block& b) {
    const size_t from = starts[b.first];
    std::vector<TextEdit> shifted = b.edits;
    // ApplyEdits gets only the block's lines, so the offsets must count from their start: in a
    // block that begins at 120, an edit at 130 moves to 10.
    for (TextEdit& e : shifted) e.offset -= from;
    return ApplyEdits(text.substr(from, starts[b.last + 1] - from), shifted).value_or("");
}

constexpr size_t kContext = 3;

// One hunk of blocks [begin, end): its header and lines.
void PutHunk(std::string_view text, const std::vector<size_t>& starts,
             const std::vector<Block>& blocks, size_t begin, size_t end, long& shift,
             std::string& out) {
    const size_t lines = starts.size() - 1;
    const size_t first = blocks[begin].first >= kContext ? blocks[begin].first - kContext : 0;
    const size_t last = std::min(lines - 1, blocks[end - 1].last + kContext);
    std::string body;
    size_t oldCount = 0, newCount = 0, at = first;
    auto context = [&](size_t upTo) {  // lines [at, upTo) unchanged
        // Blocks on neighbouring lines have nothing between them to print.
        if (upTo <= at) return;
        const std::string_view same = text.substr(starts[at], starts[upTo] - starts[at]);
        PutLines(same, ' ', body);
        oldCount += upTo - at;
        newCount += upTo - at;
    };
    for (size_t i = begin; i < end; ++i) {
        const Block& b = blocks[i];
        context(b.first);
        const std::string_view before =
            text.substr(starts[b.first], starts[b.last + 1] - starts[b.first]);
        const std::string after = BlockAfter(text, starts, b);
        PutLines(before, '-', body);
        PutLines(after, '+', body);
        oldCount += b.last + 1 - b.first;
        newCount += CountLines(after);
        at = b.last + 1;
    }
    context(last + 1);
    // Header lines count from 1, and shift is what earlier hunks added or removed. With first at 9
    // and one line removed before, the old side starts at 10 and the new at 9. A new side without
    // lines names the line before it, so a file emptied from its first line gives +0,0.
    const long newStart = static_cast<long>(first) + 1 + shift;
    out += "@@ -" + std::to_string(first + 1) + "," + std::to_string(oldCount) + " +" +
           std::to_string(newCount ? newStart : newStart - 1) + "," + std::to_string(newCount) +
           " @@\n" + body;
    // Carried to the next hunk, so hunks must be put in the order of the text.
    shift += static_cast<long>(newCount) - static_cast<long>(oldCount);
}

// Whether a file's fixed text still reads as what it is.
bool ReadsBack(const std::string& file, const std::string& text, std::string& why) {
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".sym") == 0) {
        try {
            // The parsed header is dropped: only whether the reader throws matters. The catch
            // turns a throw into a reason, so the remaining files still get their turn.
            SymbolFile::ParseHeader(text, file);
            return true;
        } catch (...) {
            why = "the fixed file would not read: " + CaughtFailure().description;
            return false;
        }
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
        why = std::string("the fixed file would not be well-formed: ") + parsed.description();
    return static_cast<bool>(parsed);
}

// Fixes one file; false with why when it is left as it was.
bool FixFile(const std::string& workspace, const std::string& file,
             const std::vector<TextEdit>& edits, bool dryRun, std::ostream& diff,
             std::string& why) {
    const std::string path = workspace + "/" + file;
    std::string text;
    if (!ReadFileWhole(path, text, why)) return false;
    // The edits are tested against the text just read, not the text that was checked; an edit
    // whose old text is no longer at its offset refuses the whole file.
    auto fixed = ApplyEdits(text, edits);
    if (!fixed) {
        why = "it changed since it was checked";
        return false;
    }
    if (!ReadsBack(file, *fixed, why)) return false;
    // A dry run branches off only after the edits applied and the result read back, so its diff
    // shows no file that those checks would refuse.
    if (dryRun) {
        diff << UnifiedDiff(file, text, edits);
        return true;
    }
    return WriteFileWhole(path, *fixed, true, why);
}

}  // namespace

// The span returned views text, so it is valid only as long as the caller keeps that text. Names
// must match exactly, letter case included.
std::optional<AttributeSpan> FindAttribute(std::string_view text, size_t offset,
                                           std::string_view name) {
    size_t nameEnd = 0;
    std::vector<std::pair<std::string_view, AttributeSpan>> attributes;
    if (!ReadStartTag(text, offset, nameEnd, attributes)) return std::nullopt;
    for (const auto& [n, span] : attributes)
        if (n == name) return span;
    return std::nullopt;
}

std::optional<TextEdit> SetAttribute(std::string_view text, size_t offset, std::string_view name,
                                     std::string_view value) {
    size_t nameEnd = 0;
    std::vector<std::pair<std::string_view, AttributeSpan>> attributes;
    if (!ReadStartTag(text, offset, nameEnd, attributes)) return std::nullopt;
    // Only the text between the quotes is replaced, so the file keeps its own quote character.
    for (const auto& [n, span] : attributes)
        if (n == name) return TextEdit{span.offset, std::string(span.value), std::string(value)};
    // The old text is empty, which makes this an insertion. For <svg> at offset 0, nameEnd is 4
    // and the result begins <svg viewBox="...">, with the blank coming from the edit.
    return TextEdit{nameEnd, "", " " + std::string(name) + "=\"" + std::string(value) + "\""};
}

// The offset must lie within text, as substr throws beyond its end.
std::optional<TextEdit> RemoveDoctype(std::string_view text, size_t offset) {
    if (text.substr(offset, 9) != "<!DOCTYPE") return std::nullopt;
    // A ">" ends the declaration only outside quotes and brackets. In <!DOCTYPE a [<!ENTITY b
    // "c>">]> the first is quoted, the second is at depth 1, and the third ends it.
    char quote = 0;
    int depth = 0;
    for (size_t at = offset + 9; at < text.size(); ++at) {
        const char c = text[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            size_t end = at + 1;
            // Takes one line break, be it \r\n or \n, so that no empty line stays behind.
            if (end < text.size() && text[end] == '\r') ++end;
            if (end < text.size() && text[end] == '\n') ++end;
            return TextEdit{offset, std::string(text.substr(offset, end - offset)), ""};
        }
    }
    return std::nullopt;
}

std::optional<std::string> ApplyEdits(std::string_view text, std::vector<TextEdit> edits) {
    if (!SortedApart(edits)) return std::nullopt;
    std::string out;
    size_t at = 0;
    for (const TextEdit& e : edits) {
        // The bounds test comes first because substr throws for an offset past the end.
        if (e.offset > text.size() || text.substr(e.offset, e.was.size()) != e.was)
            return std::nullopt;
        // Copies the untouched text since the last edit: replacing "cd" at 2 in "abcdef" by "X"
        // gives "ab", "X" and finally "ef".
        out.append(text.substr(at, e.offset - at));
        out += e.now;
        at = e.offset + e.was.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string UnifiedDiff(const std::string& name, std::string_view text,
                        std::vector<TextEdit> edits) {
    // SortedApart also sorts the edits in place, which Blocks relies on below; the result of
    // ApplyEdits serves only as a test.
    if (!SortedApart(edits) || !ApplyEdits(text, edits)) return "";
    // An edit that changes nothing would print its line as removed and added again.
    edits.erase(std::remove_if(edits.begin(), edits.end(),
                               [](const TextEdit& e) { return e.was == e.now; }),
                edits.end());
    if (edits.empty()) return "";
    const std::vector<size_t> starts = LineStarts(text);
    const std::vector<Block> blocks = Blocks(starts, edits);
    std::string out = "--- a/" + name + "\n+++ b/" + name + "\n";
    long shift = 0;
    for (size_t begin = 0; begin < blocks.size();) {
        size_t end = begin + 1;
        while (end < blocks.size() && blocks[end].first <= blocks[end - 1].last + 2 * kContext + 1)
            ++end;
        PutHunk(text, starts, blocks, begin, end, shift, out);
        begin = end;
    }
    return out;
}

FixOutcome FixFindings(const std::string& workspace, CheckReport& report, bool dryRun,
                       std::ostream& diff) {
    // The edits of each file, in the order the files were reported.
    std::vector<std::string> files;
    // The map sorts by name, so files keeps the order of the report beside it.
    std::map<std::string, std::vector<TextEdit>> edits;
    for (const Finding& f : report.findings) {
        if (f.fix.empty()) continue;
        auto [it, fresh] = edits.emplace(f.file, std::vector<TextEdit>{});
        if (fresh) files.push_back(f.file);
        // Findings may carry the same edit; kept twice, a replacement would overlap itself and the
        // file would be refused.
        for (const TextEdit& e : f.fix)
            if (std::none_of(it->second.begin(), it->second.end(), [&](const TextEdit& o) {
                    return o.offset == e.offset && o.was == e.was && o.now == e.now;
                }))
                it->second.push_back(e);
    }
    FixOutcome outcome;
    std::vector<std::string> done;
    for (const std::string& file : files) {
        std::string why;
        if (FixFile(workspace, file, edits[file], dryRun, diff, why)) {
            outcome.fixed.push_back(file);
        } else {
            outcome.refused.push_back(file + ": " + why);
        }
    }
    // The file alone decides, because its edits succeed or fail together. In a dry run the
    // findings count as fixed and leave the report too.
    auto fixed = [&](const Finding& f) {
        return !f.fix.empty() &&
               std::find(outcome.fixed.begin(), outcome.fixed.end(), f.file) != outcome.fixed.end();
    };
    // Counted before the erase below, which takes these findings away.
    outcome.findings =
        static_cast<size_t>(std::count_if(report.findings.begin(), report.findings.end(), fixed));
    report.findings.erase(std::remove_if(report.findings.begin(), report.findings.end(), fixed),
                          report.findings.end());
    return outcome;
}

}  // namespace symlib::tools
