/*
 * Writes a report's findings as SARIF or JUnit XML, lists the rules, and handles the baseline and
 * the exit status. RemoveKnown is the one function here that changes the report, so it must run
 * before a writer or ExitStatusFor if known findings are to be left out. The baseline goes round
 * through text: FormatBaseline writes the keys of BaselineKey, ParseBaseline reads them back, and
 * RemoveKnown compares them with keys built anew.
 */
#include "host/tools/CheckOutput.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/tools/CheckDrawing.h"
#include "host/tools/CheckRules.h"

namespace symlib::tools {
namespace {

using Json = nlohmann::ordered_json;

// SARIF's levels are the checker's severities by name.
const char* SarifLevel(Severity severity) { return SeverityName(severity); }

// A file path as a relative URI: bytes outside the unreserved set and "/"
// percent-encoded.
std::string UriOf(const std::string& file) {
    static const char* const hex = "0123456789ABCDEF";
    std::string uri;
    // The bytes are taken as unsigned: a negative char would be out of range for isalnum and for
    // the index into hex. A blank, 0x20, becomes %20, so "a b.sym" gives "a%20b.sym".
    for (unsigned char c : file) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

// Text for a JSON string: UTF-8 as it is, other bytes as U+FFFD.
std::string ValidText(const std::string& text) {
    if (IsUtf8(text)) return text;
    // This branch returns a JSON literal with its quotes and escapes, not plain text. The replace
    // handler is needed because dump throws on malformed UTF-8 by default.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json SarifText(const std::string& text) {
    // Well-formed text must not reach the parse: ValidText returns it without quotes, and it would
    // not read as JSON.
    if (IsUtf8(text)) return text;
    return Json::parse(ValidText(text));
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    // The result fits element text and attribute values in double quotes; an apostrophe stays as
    // it is, so it must not go into a value in single quotes.
    for (unsigned char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // XML 1.0 holds no control characters but tab and line ends.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += "?";
                else
                    out += static_cast<char>(c);
        }
    }
    return IsUtf8(out) ? out : EscapeControls(out);
}

Json SarifResult(const Finding& f) {
    Json region = Json::object();
    if (f.line > 0) region = {{"startLine", f.line}, {"startColumn", std::max(f.column, 1)}};
    Json physical = {{"artifactLocation", {{"uri", UriOf(f.file)}, {"uriBaseId", "WORKSPACE"}}}};
    if (f.line > 0) physical["region"] = region;
    // The JSON library reads a braced list of name and value pairs as an object, so the list of
    // locations needs Json::array to become an array.
    return {{"ruleId", f.code},
            {"level", SarifLevel(f.severity)},
            {"message", {{"text", SarifText(f.message + " (panel: " + f.panel + ")")}}},
            {"locations", Json::array({{{"physicalLocation", physical}}})}};
}

}  // namespace

void WriteSarif(const CheckReport& report, std::ostream& out) {
    // Json is the ordered variant, so members come out in the order they are written here.
    Json rules = Json::array();
    for (const CheckRule& rule : CheckRules())
        rules.push_back({{"id", rule.code},
                         {"shortDescription", {{"text", rule.what}}},
                         {"helpUri", std::string("docs/rules.md#") + rule.code},
                         {"defaultConfiguration", {{"level", SarifLevel(rule.severity)}}}});
    Json results = Json::array();
    for (const Finding& f : report.findings) results.push_back(SarifResult(f));
    Json sarif = {
        {"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
        {"version", "2.1.0"},
        {"runs", Json::array({{{"tool", {{"driver", {{"name", "symlib check"}, {"rules", rules}}}}},
                               {"results", results}}})}};
    // Strings that did not pass through SarifText could still hold malformed UTF-8; the replace
    // handler keeps dump from throwing on them.
    out << sarif.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void WriteJunit(const CheckReport& report, std::ostream& out) {
    // Files in the order of the report, each one test case.
    std::vector<std::string> files;
    for (const Finding& f : report.findings)
        if (files.empty() || files.back() != f.file) files.push_back(f.file);
    size_t failures = 0;
    // The cases are held back because the testsuite tag before them states the number of failures,
    // known only after the loop.
    std::ostringstream cases;
    for (const std::string& file : files) {
        cases << "    <testcase classname=\"symlib.check\" name=\"" << XmlEscaped(file) << "\">\n";
        for (const Finding& f : report.findings) {
            if (f.file != file) continue;
            ++failures;
            cases << "      <failure type=\"" << f.code << "\" message=\""
                  << XmlEscaped(std::string(SeverityName(f.severity)) + ": " + f.message) << "\">"
                  << XmlEscaped(file) << ":" << f.line << ":" << f.column << ": "
                  << XmlEscaped(f.message) << "\npanel: " << XmlEscaped(f.panel) << "</failure>\n";
        }
        cases << "    </testcase>\n";
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites>\n  <testsuite name=\"symlib check\" tests=\""
        << std::max<size_t>(files.size(), 1) << "\" failures=\"" << failures << "\">\n";
    // A report without findings still gets one passing test case, which the minimum of 1 in the
    // tests count above stands for.
    if (files.empty()) out << "    <testcase classname=\"symlib.check\" name=\"workspace\"/>\n";
    out << cases.str() << "  </testsuite>\n</testsuites>\n";
}

void WriteRules(std::ostream& out) {
    for (const CheckRule& rule : CheckRules())
        out << rule.code << '\t' << SeverityName(rule.severity) << '\t' << rule.what << '\n';
}

std::string BaselineKey(const Finding& finding) {
    // The tabs between the parts are escaped as well, so a key reads code\x09file\x09message. A
    // line break in a message becomes \x0a, which keeps each key on one line for ParseBaseline.
    return EscapeControls(finding.code + "\t" + finding.file + "\t" + finding.message);
}

std::string FormatBaseline(const CheckReport& report) {
    // The set sorts the keys and merges equal ones: the same message at two places of a file gives
    // one key, and RemoveKnown then drops both findings.
    std::set<std::string> keys;
    for (const Finding& f : report.findings) keys.insert(BaselineKey(f));
    std::string text;
    for (const std::string& key : keys) text += key + "\n";
    return text;
}

std::set<std::string> ParseBaseline(const std::string& text) {
    std::set<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Accepts a baseline saved with \r\n. No key loses a character, since BaselineKey writes a
        // carriage return as \x0d.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) keys.insert(line);
    }
    return keys;
}

void RemoveKnown(CheckReport& report, const std::set<std::string>& baseline) {
    report.findings.erase(
        std::remove_if(report.findings.begin(), report.findings.end(),
                       [&](const Finding& f) { return baseline.count(BaselineKey(f)) > 0; }),
        report.findings.end());
}

int ExitStatusFor(const CheckReport& report, Severity failOn) {
    int status = 0;
    for (const Finding& f : report.findings) {
        // A larger number is a milder severity, so this skips what lies below failOn. With failOn
        // Error a report of warnings gives 0; with Warning it gives 1, and a single error raises
        // that to 2.
        if (static_cast<int>(f.severity) > static_cast<int>(failOn)) continue;
        status = std::max(status, f.severity == Severity::Error ? 2 : 1);
    }
    return status;
}

std::string EscapeControls(const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters;
    // UTF-8 text passes through unchanged.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace symlib::tools
