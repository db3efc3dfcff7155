#include "host/servers/postgres/TeamPublishStamps.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "host/workspace/FolderReader.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "qx380-publish-files 2 sanitizer ";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 64 hex digits as 32 raw bytes; "" when they are not.
std::string Unhex(const std::string& hex) {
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
    e.sha256 = Unhex(std::string(line.substr(0, 64)));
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
// not read so, or with another first line, is not used at all.
void PublishStamps::Load() {
    std::ifstream in(m_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = text;
    auto nextLine = [&rest](std::string_view& line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != Header()) return;
    std::vector<Entry> saved;
    saved.reserve(text.size() / 128);
    while (nextLine(line)) {
        if (line == "end") {
            m_saved = std::move(saved);
            return;
        }
        Entry e;
        if (!ParseLine(line, e)) return;
        saved.push_back(std::move(e));
    }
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

void PublishStamps::Save() const {
    if (m_path.empty()) return;
    std::error_code ec;
    if (!MakePrivateFolders(fs::path(m_path).parent_path().string(), ec)) return;
    std::string text = Header() + "\n";
    text.reserve(text.size() + (m_saved.size() + m_added.size()) * 160);
    auto write = [&](const Entry& e) {
        if (e.ctimeSec >= m_readStart - 1 || e.mtimeSec >= m_readStart - 1) return;
        text += Hex(e.sha256) + ' ' + std::to_string(e.device) + ' ' + std::to_string(e.inode) +
                ' ' + std::to_string(e.size) + ' ' + std::to_string(e.mtimeSec) + ' ' +
                std::to_string(e.mtimeNsec) + ' ' + std::to_string(e.ctimeSec) + ' ' +
                std::to_string(e.ctimeNsec) + ' ' + e.relative + '\n';
    };
    for (const int64_t at : m_order)
        write(at >= 0 ? m_saved[static_cast<size_t>(at)] : m_added[static_cast<size_t>(-1 - at)]);
    text += "end\n";
    const std::string temporary = m_path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return;
        }
    }
    fs::rename(temporary, m_path, ec);
}

}  // namespace symlib::team
