#include "host/tools/PublishCheckRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "host/app/Version.h"
#include "host/tools/AtomicFile.h"
#include "host/workspace/SymbolWalk.h"

namespace symlib::tools {
namespace {

// The first line of a record; a record of another form is not used.
constexpr std::string_view kHeader = "qx380-publish-rules 1\n";

// The program that made the findings: its version and its file's stamps, so
// that any other build of the checker runs the rules again.
std::string CheckerIdentity() {
    struct stat st {};
    std::string identity = VersionLine();
    if (::stat("/proc/self/exe", &st) == 0)
        identity += " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    return identity;
}

// What the rules read beside the folder's layout: the checker that made the
// findings and the user's choice to walk links that leave the symbol root.
std::string KeyOf(const std::string& layoutDigest) {
    return layoutDigest + "|" + CheckerIdentity() + "|" +
           (WalkBounds::OfUserSettings().followOutsideLinks ? "follow" : "stay");
}

void PutField(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void PutNumber(std::string& out, size_t number) { PutField(out, std::to_string(number)); }

// Reads one field written by PutField from the front of text.
bool TakeField(std::string_view& text, std::string_view& field) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    size_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, size);
    if (ec != std::errc() || end != text.data() + colon || size > text.size() - colon - 1)
        return false;
    field = text.substr(colon + 1, size);
    text.remove_prefix(colon + 1 + size);
    return true;
}

bool TakeNumber(std::string_view& text, size_t& number) {
    std::string_view field;
    if (!TakeField(text, field)) return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
    return ec == std::errc() && end == field.data() + field.size();
}

// The folders up to path's own, each made for the user alone when missing.
void MakeFolders(const std::string& path) {
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
        ::mkdir(path.substr(0, cut).c_str(), 0700);
}

bool TakeFinding(std::string_view& text, Finding& finding) {
    std::string_view code, file, message, panel;
    size_t severity = 0, line = 0, column = 0;
    if (!TakeNumber(text, severity) || severity > 2 || !TakeNumber(text, line) ||
        !TakeNumber(text, column) || !TakeField(text, code) || !TakeField(text, file) ||
        !TakeField(text, message) || !TakeField(text, panel))
        return false;
    finding.severity = static_cast<Severity>(severity);
    finding.line = static_cast<int>(line);
    finding.column = static_cast<int>(column);
    finding.code = code;
    finding.file = file;
    finding.message = message;
    finding.panel = panel;
    return true;
}

}  // namespace

PublishCheckRecord::PublishCheckRecord(std::string path, const std::string& layoutDigest)
    : m_path(std::move(path)), m_key(KeyOf(layoutDigest)) {}

std::optional<CheckReport> PublishCheckRecord::Kept() const {
    std::string bytes, why;
    if (m_path.empty() || !ReadFileWhole(m_path, bytes, why)) return std::nullopt;
    std::string_view text(bytes);
    if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    text.remove_prefix(kHeader.size());
    std::string_view key;
    CheckReport report;
    size_t count = 0;
    if (!TakeField(text, key) || key != m_key || !TakeNumber(text, report.templates) ||
        !TakeNumber(text, report.folders) || !TakeNumber(text, count))
        return std::nullopt;
    report.findings.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Finding finding;
        if (!TakeFinding(text, finding)) return std::nullopt;
        report.findings.push_back(std::move(finding));
    }
    if (text != "\n") return std::nullopt;
    return report;
}

void PublishCheckRecord::Keep(const CheckReport& report) const {
    if (m_path.empty()) return;
    std::string out(kHeader);
    PutField(out, m_key);
    PutNumber(out, report.templates);
    PutNumber(out, report.folders);
    PutNumber(out, report.findings.size());
    for (const Finding& f : report.findings) {
        PutNumber(out, static_cast<size_t>(f.severity));
        PutNumber(out, static_cast<size_t>(std::max(f.line, 0)));
        PutNumber(out, static_cast<size_t>(std::max(f.column, 0)));
        PutField(out, f.code);
        PutField(out, f.file);
        PutField(out, f.message);
        PutField(out, f.panel);
    }
    out += '\n';
    std::string why;
    MakeFolders(m_path);
    WriteFileWhole(m_path, out, true, why);
}

}  // namespace symlib::tools
