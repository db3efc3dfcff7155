#include "host/servers/postgres/TeamPublishStamps.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/servers/postgres/TeamPublisher.h"
#include "host/workspace/FolderReader.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "qx380-publish-files 2 sanitizer ";
constexpr const char* kNotedHeader = "qx380-publish-noted 1";

void AppendHex(std::string& text, const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
}

template <typename Number>
void AppendNumber(std::string& text, Number value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end);
}

// The whole file at path; "" when it cannot be read whole.
std::string ReadWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == text.size()) text.resize(text.size() + 65536);
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            done = 0;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

// Writes text to path whole, through a temporary file renamed over it.
void WriteWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != text.size()) {
        std::remove(temporary.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
}

// The next line of rest, taken from it; false when no whole line is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 64 hex digits as 32 raw bytes; "" when they are not.
std::string Unhex(std::string_view hex) {
    if (hex.size() != 64) return "";
    std::string bytes(32, '\0');
    for (size_t i = 0; i < 32; ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return "";
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace

PublishStamps::PublishStamps(std::string path, int rulesVersion)
    : m_path(std::move(path)),
      m_rulesVersion(rulesVersion),
      m_readStart(static_cast<int64_t>(std::time(nullptr))) {
    if (!m_path.empty()) Load();
}

// The first line: the format and the sanitizer rules every file recorded
// was found clean under.
std::string PublishStamps::Header() const { return kHeader + std::to_string(m_rulesVersion); }

PublishStamps::Entry PublishStamps::Of(const std::string& relative, const struct stat& st,
                                       const std::string& sha256) {
    Entry e;
    e.relative = relative;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.size = st.st_size;
    e.mtimeSec = st.st_mtim.tv_sec;
    e.mtimeNsec = st.st_mtim.tv_nsec;
    e.ctimeSec = st.st_ctim.tv_sec;
    e.ctimeNsec = st.st_ctim.tv_nsec;
    e.sha256 = sha256;
    return e;
}

namespace {

// One number of a line and the single space after it; false when the line
// does not go on so.
template <typename Number>
bool TakeNumber(std::string_view& rest, Number& value) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data() + rest.size() || *end != ' ') return false;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()) + 1);
    return true;
}

// "SHA DEVICE INODE SIZE MSEC MNSEC CSEC CNSEC PATH" into e and relative.
bool ParseLine(std::string_view line, PublishStamps::Entry& e) {
    if (line.size() < 65 || line[64] != ' ') return false;
    e.sha256 = Unhex(line.substr(0, 64));
    std::string_view rest = line.substr(65);
    if (e.sha256.empty() || !TakeNumber(rest, e.device) || !TakeNumber(rest, e.inode) ||
        !TakeNumber(rest, e.size) || !TakeNumber(rest, e.mtimeSec) ||
        !TakeNumber(rest, e.mtimeNsec) || !TakeNumber(rest, e.ctimeSec) ||
        !TakeNumber(rest, e.ctimeNsec) || rest.empty())
        return false;
    e.relative.assign(rest);
    return true;
}

}  // namespace

// One line per file (ParseLine), then "end"; a file with any line that does
// not read so, or with another first line, is not used at all. What the
// server held may follow (LoadStored).
void PublishStamps::Load() {
    const std::string text = ReadWhole(m_path);
    std::string_view rest = text, line;
    if (!NextLine(rest, line) || line != Header()) return;
    std::vector<Entry> saved;
    saved.reserve(text.size() / 128);
    while (NextLine(rest, line)) {
        if (line == "end") {
            m_saved = std::move(saved);
            const std::string_view stamps(text.data(), text.size() - rest.size());
            if (!LoadStored(stamps, rest)) {
                m_stored.reset();
                m_storedOthers.clear();
            }
            LoadNoted();
            return;
        }
        Entry e;
        if (!ParseLine(line, e)) return;
        saved.push_back(std::move(e));
    }
}

// "stored WORKSPACE REVISION DIGEST" (DIGEST: the SHA-256 of the stamps
// before it, so that stamps edited since are not taken for what the server
// holds), a line "SHA PATH" for each stored symbol that has no stamps, then
// "end"; false when it is not there whole.
bool PublishStamps::LoadStored(std::string_view stamps, std::string_view rest) {
    std::string_view line;
    if (!NextLine(rest, line) || line.substr(0, 7) != "stored ") return false;
    line.remove_prefix(7);
    int64_t workspace = 0, revision = 0;
    if (!TakeNumber(line, workspace) || !TakeNumber(line, revision)) return false;
    if (Unhex(line) != Sha256(std::string(stamps))) return false;
    m_stored.emplace(workspace, revision);
    while (NextLine(rest, line)) {
        if (line == "end") return true;
        if (line.size() < 66 || line[64] != ' ') return false;
        std::string sha = Unhex(line.substr(0, 64));
        if (sha.empty()) return false;
        m_storedOthers.emplace_back(std::string(line.substr(65)), std::move(sha));
    }
    return false;
}

// The files a check found something in, one relative path a line.
void PublishStamps::LoadNoted() {
    const std::string text = ReadWhole(m_path + ".noted");
    std::string_view rest = text, line;
    if (!NextLine(rest, line) || line != kNotedHeader) return;
    std::unordered_set<std::string_view> noted;
    while (NextLine(rest, line)) noted.insert(line);
    if (noted.empty()) return;
    for (Entry& e : m_saved)
        if (noted.count(e.relative)) e.noted = m_anyNoted = true;
}

const PublishStamps::Entry* PublishStamps::Find(const std::string& relative) const {
    if (m_cursor < m_saved.size() && m_saved[m_cursor].relative == relative)
        return &m_saved[m_cursor++];
    if (m_index.empty()) {
        m_index.reserve(m_saved.size());
        for (size_t i = 0; i < m_saved.size(); ++i) m_index.emplace(m_saved[i].relative, i);
    }
    const auto found = m_index.find(relative);
    if (found == m_index.end()) return nullptr;
    m_cursor = found->second + 1;
    return &m_saved[found->second];
}

const std::string* PublishStamps::Match(const std::string& relative, const struct stat& st) const {
    const Entry* saved = Find(relative);
    if (!saved) return nullptr;
    const Entry now = Of("", st, "");
    const Entry& e = *saved;
    if (e.device != now.device || e.inode != now.inode || e.size != now.size ||
        e.mtimeSec != now.mtimeSec || e.mtimeNsec != now.mtimeNsec || e.ctimeSec != now.ctimeSec ||
        e.ctimeNsec != now.ctimeNsec)
        return nullptr;
    m_order.push_back(static_cast<int64_t>(saved - m_saved.data()));
    return &e.sha256;
}

void PublishStamps::Add(const std::string& relative, const struct stat& st,
                        const std::string& sha256) {
    m_added.push_back(Of(relative, st, sha256));
    m_order.push_back(-static_cast<int64_t>(m_added.size()));
}

void PublishStamps::Note(const std::set<std::string>& relatives) {
    if (relatives.empty()) return;
    for (Entry& e : m_added)
        if (relatives.count(e.relative)) e.noted = m_anyNoted = true;
}

size_t PublishStamps::NotedUnchanged() const {
    if (!m_anyNoted) return 0;
    size_t noted = 0;
    for (const int64_t at : m_order)
        if (at >= 0 && m_saved[static_cast<size_t>(at)].noted) ++noted;
    return noted;
}

std::optional<std::unordered_map<std::string, std::string>> PublishStamps::StoredSymbols(
    int64_t workspaceId, int64_t revision) const {
    if (!m_stored || *m_stored != std::make_pair(workspaceId, revision)) return std::nullopt;
    std::unordered_map<std::string, std::string> stored;
    stored.reserve(m_saved.size() + m_storedOthers.size());
    for (const Entry& e : m_saved) stored.emplace(e.relative, e.sha256);
    for (const auto& [path, sha] : m_storedOthers) stored.emplace(path, sha);
    return stored;
}

// Whether the record to write is the one read: every file taken by Match in
// the order read, none added, and the same server state.
bool PublishStamps::Unchanged(const std::optional<Published>& published) const {
    if (!m_added.empty() || m_order.size() != m_saved.size()) return false;
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_order[i] != static_cast<int64_t>(i)) return false;
    if (!published) return !m_stored;
    return m_stored == std::make_pair(published->workspaceId, published->revision) &&
           m_storedOthers.empty() && published->symbols &&
           published->symbols->size() == m_saved.size();
}

std::string PublishStamps::Text(const std::optional<Published>& published) const {
    std::string text = Header() + "\n";
    text.reserve(text.size() + (m_saved.size() + m_added.size()) * 180);
    // The files added and stamped: the others read now have no stamps.
    std::unordered_set<std::string_view> stamped;
    for (const int64_t at : m_order) {
        const Entry& e =
            at >= 0 ? m_saved[static_cast<size_t>(at)] : m_added[static_cast<size_t>(-1 - at)];
        if (e.ctimeSec >= m_readStart - 1 || e.mtimeSec >= m_readStart - 1) continue;
        AppendHex(text, e.sha256);
        for (const uint64_t number : {e.device, e.inode}) {
            text += ' ';
            AppendNumber(text, number);
        }
        for (const int64_t number : {e.size, e.mtimeSec, e.mtimeNsec, e.ctimeSec, e.ctimeNsec}) {
            text += ' ';
            AppendNumber(text, number);
        }
        (text += ' ') += e.relative;
        text += '\n';
        if (at < 0) stamped.insert(e.relative);
    }
    text += "end\n";
    if (!published || !published->symbols || !published->readNow) return text;
    const std::string digest = Sha256(text);
    text += "stored ";
    AppendNumber(text, published->workspaceId);
    text += ' ';
    AppendNumber(text, published->revision);
    text += ' ';
    AppendHex(text, digest);
    text += '\n';
    for (const std::string& path : *published->readNow) {
        const auto symbol = published->symbols->find(path);
        if (symbol == published->symbols->end() || stamped.count(path)) continue;
        AppendHex(text, symbol->second.sha256);
        ((text += ' ') += path) += '\n';
    }
    text += "end\n";
    return text;
}

void PublishStamps::SaveNoted() const {
    std::string text = std::string(kNotedHeader) + "\n";
    bool any = false;
    for (const int64_t at : m_order) {
        const Entry& e =
            at >= 0 ? m_saved[static_cast<size_t>(at)] : m_added[static_cast<size_t>(-1 - at)];
        if (!e.noted || e.ctimeSec >= m_readStart - 1 || e.mtimeSec >= m_readStart - 1) continue;
        (text += e.relative) += '\n';
        any = true;
    }
    if (any)
        WriteWhole(m_path + ".noted", text);
    else
        std::remove((m_path + ".noted").c_str());
}

void PublishStamps::Save(const std::optional<Published>& published) const {
    if (m_path.empty() || Unchanged(published)) return;
    std::error_code ec;
    if (!MakePrivateFolders(fs::path(m_path).parent_path().string(), ec)) return;
    WriteWhole(m_path, Text(published));
    if (m_anyNoted) SaveNoted();
}

}  // namespace symlib::team
