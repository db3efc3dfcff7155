#pragma once
// The rules of symlib check: every code a finding may carry, its severity
// and what it is about in a line. docs/rules.md has one section per code.

#include <string>
#include <vector>

#include "host/tools/WorkspaceCheck.h"

namespace symlib::tools {

struct CheckRule {
    const char* code;
    Severity severity;  // the severity its findings have
    const char* what;   // one line
};

// Every rule, in the order of docs/rules.md.
const std::vector<CheckRule>& CheckRules();
// The rule of a code, or none.
const CheckRule* FindCheckRule(const std::string& code);

}  // namespace symlib::tools
