#pragma once
// The forms symlib check writes its findings in for editors and CI, and the
// baseline of findings already known.

#include <ostream>
#include <set>
#include <string>

#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {

// SARIF 2.1.0: one run, the rules of every code, one result per finding
// with its file (relative to the workspace) and place.
void WriteSarif(const CheckReport& report, std::ostream& out);
// JUnit XML: one test case per file, failing with its findings.
void WriteJunit(const CheckReport& report, std::ostream& out);
// The rules, one per line: code, severity, what.
void WriteRules(std::ostream& out);

// A finding's identity in a baseline: code, file and message (not its line,
// which moves when lines are added above it).
std::string BaselineKey(const Finding& finding);
// The baseline file's text: one key per line, sorted.
std::string FormatBaseline(const CheckReport& report);
// The keys of a baseline file's text.
std::set<std::string> ParseBaseline(const std::string& text);
// Leaves out the findings the baseline holds.
void RemoveKnown(CheckReport& report, const std::set<std::string>& baseline);

// The exit status: 2 when a finding at or above failOn is an error, 1 when
// one at or above failOn is a warning or note, 0 otherwise. failOn
// Warning is the default: 0 clean, 1 warnings only, 2 errors.
int ExitStatusFor(const CheckReport& report, Severity failOn);

// Text with control characters written as \xNN, so that one finding stays
// on its lines of the human output.
std::string EscapeControls(const std::string& text);

}  // namespace symlib::tools
