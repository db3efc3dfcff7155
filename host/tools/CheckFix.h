#pragma once
// symlib check --fix: the safe fixes some findings carry (a State in the
// wrong letter case, a separator at the end of a Path, a DTD in a symbol
// file, a viewBox made from the drawing's bounds), applied file by file
// through the atomic writer, or shown as a unified diff.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {

// Where an attribute's value lies in the start tag that begins at offset
// (its "<") in text: the offset of its first character and its raw text.
struct AttributeSpan {
    size_t offset = 0;
    std::string_view value;
};

// The attribute name of the start tag at offset; none when the tag does
// not read or has no such attribute.
std::optional<AttributeSpan> FindAttribute(std::string_view text, size_t offset,
                                           std::string_view name);

// The edit that gives the attribute name of the start tag at offset the
// value (written as it is: the caller escapes it): the old value replaced,
// or the attribute added after the element's name. None when the tag does
// not read.
std::optional<TextEdit> SetAttribute(std::string_view text, size_t offset, std::string_view name,
                                     std::string_view value);

// The edit that removes the document type declaration at offset ("<!DOCTYPE",
// with an internal subset in brackets) and the line break after it.
std::optional<TextEdit> RemoveDoctype(std::string_view text, size_t offset);

// The text with the edits made; none when two overlap or one's `was` is not
// what the text holds at its offset.
std::optional<std::string> ApplyEdits(std::string_view text, std::vector<TextEdit> edits);

// The unified diff of a file the edits change (three lines of context),
// headed "--- a/NAME" and "+++ b/NAME"; "" when they change nothing. The
// edits are those ApplyEdits takes.
std::string UnifiedDiff(const std::string& name, std::string_view text,
                        std::vector<TextEdit> edits);

struct FixOutcome {
    std::vector<std::string> fixed;    // the files changed (or that would be)
    std::vector<std::string> refused;  // "FILE: why" for each file left as it was
    size_t findings = 0;               // the findings fixed
};

// Makes the fixes of the report's findings in the files below workspace,
// each file read again, changed, read back (a symbol file through the host's
// reader, a template document as XML) and written whole or not at all. A
// file that changed since it was checked, or would no longer read, is left
// as it is. The findings fixed leave the report. With dryRun nothing is
// written and the diff of each file goes to diff.
FixOutcome FixFindings(const std::string& workspace, CheckReport& report, bool dryRun,
                       std::ostream& diff);

}  // namespace symlib::tools
