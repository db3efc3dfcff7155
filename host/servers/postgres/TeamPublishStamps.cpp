#include "host/servers/postgres/TeamPublishStamps.h"

#include <fcntl.h>
#include <openssl/evp.h>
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

// The binary form: its name, then its version and the sanitizer's rules
// version, four bytes each, least significant first.
constexpr std::string_view kMagic{"qx380-publish-files\0", 20};
constexpr uint32_t kFormat = 3;
constexpr size_t kFixedHeader = kMagic.size() + 8;
constexpr size_t kDigestBytes = 32;
// The text form of version 2, read once and replaced.
constexpr const char* kTextHeader = "qx380-publish-files 2 sanitizer ";
constexpr const char* kNotedHeader = "qx380-publish-noted 1";
// The journal: its name, then its version and the sanitizer's rules
// version as the record's, and the digest of the record it extends.
constexpr std::string_view kJournalMagic{"qx380-publish-journal\0", 22};
constexpr uint32_t kJournalFormat = 1;
constexpr size_t kJournalHeader = kJournalMagic.size() + 8 + kDigestBytes;
// The journal is folded into a new record once it holds more than this
// share of the record's files, or of its bytes once it is past a few.
constexpr size_t kJournalShare = 8;
constexpr size_t kJournalSmall = 16384;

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

// Writes text to path whole, in one write to a temporary file renamed over
// it.
// False when it was not written.
bool WriteWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != text.size()) {
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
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

// The SHA-256 of bytes, 32 raw bytes.
std::string Digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

void PutFixed(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Seven bits a byte, least significant first, the high bit saying more follow.
void PutVarint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// A signed number folded so that small negative ones stay short.
void PutSigned(std::string& out, int64_t value) {
    PutVarint(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutBytes(std::string& out, std::string_view bytes) {
    PutVarint(out, bytes.size());
    out += bytes;
}

// Reads the binary form from the front of a view, each piece checked
// against what is left; once a read fails, every later one fails too.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_rest.empty(); }

    uint32_t Fixed() {
        const std::string_view b = Take(4);
        uint32_t value = 0;
        for (size_t i = 0; i < b.size(); ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        return value;
    }

    uint64_t Varint() {
        uint64_t value = 0;
        for (int shift = 0; m_ok; shift += 7) {
            if (m_rest.empty() || shift > 63) return Fail();
            const auto byte = static_cast<unsigned char>(m_rest.front());
            m_rest.remove_prefix(1);
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        return 0;
    }

    int64_t Signed() {
        const uint64_t folded = Varint();
        return static_cast<int64_t>((folded >> 1) ^ (~(folded & 1) + 1));
    }

    std::string_view Bytes() {
        const uint64_t size = Varint();
        return size > m_rest.size() ? (Fail(), std::string_view()) : Take(size);
    }

    // Where the next read begins.
    const char* At() const { return m_rest.data(); }

    std::string_view Take(size_t size) {
        if (!m_ok || size > m_rest.size()) return Fail(), std::string_view();
        const std::string_view taken = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return taken;
    }

  private:
    uint64_t Fail() {
        m_ok = false;
        return 0;
    }
    std::string_view m_rest;
    bool m_ok = true;
};

}  // namespace

PublishStamps::PublishStamps(std::string path, int rulesVersion)
    : m_path(std::move(path)),
      m_rulesVersion(rulesVersion),
      m_readStart(static_cast<int64_t>(std::time(nullptr))) {
    if (!m_path.empty()) Load();
}

PublishStamps::Entry PublishStamps::Of(const struct stat& st) {
    Entry e;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.size = st.st_size;
    e.mtimeSec = st.st_mtim.tv_sec;
    e.mtimeNsec = st.st_mtim.tv_nsec;
    e.ctimeSec = st.st_ctim.tv_sec;
    e.ctimeNsec = st.st_ctim.tv_nsec;
    return e;
}

std::string_view PublishStamps::Own(std::string_view bytes) { return m_owned.emplace_back(bytes); }

// The binary form, else the text form of version 2; a record of neither,
// or one that does not read whole, gives no stamps at all.
void PublishStamps::Load() {
    m_bytes = ReadWhole(m_path);
    const std::string_view bytes = m_bytes;
    const bool binary = bytes.substr(0, kMagic.size()) == kMagic;
    const bool loaded = binary ? LoadBinary(bytes) : (m_fromText = LoadText(bytes));
    m_baseBinary = loaded && binary;
    if (!loaded || (m_baseBinary && !LoadJournal())) {
        m_baseBinary = false;
        m_index = PathIndex();
        m_saved.clear();
        m_stored.reset();
        m_storedOthers.clear();
        m_baseRemoved.clear();
        return;
    }
    LoadNoted();
}

namespace {

// One file's stamps after its path and SHA-256.
void TakeStamps(Reader& in, PublishStamps::Entry& e) {
    e.device = in.Varint();
    e.inode = in.Varint();
    e.size = in.Signed();
    e.mtimeSec = in.Signed();
    e.mtimeNsec = in.Signed();
    e.ctimeSec = in.Signed();
    e.ctimeNsec = in.Signed();
}

void PutStamps(std::string& out, const PublishStamps::Entry& e) {
    PutVarint(out, e.device);
    PutVarint(out, e.inode);
    for (const int64_t number : {e.size, e.mtimeSec, e.mtimeNsec, e.ctimeSec, e.ctimeNsec})
        PutSigned(out, number);
}

// Whether the server's state follows, then its workspace, revision and the
// stored symbols without stamps (path and SHA-256); at most limit of them.
bool TakeServerState(Reader& in, size_t limit, std::optional<std::pair<int64_t, int64_t>>& state,
                     std::vector<std::pair<std::string_view, std::string_view>>& others) {
    const uint64_t stored = in.Varint();
    if (stored == 1) {
        const int64_t workspace = in.Signed(), revision = in.Signed();
        const uint64_t count = in.Varint();
        if (!in.Ok() || count > limit) return false;
        others.resize(count);
        for (auto& [path, sha] : others) {
            path = in.Bytes();
            sha = in.Take(32);
        }
        state.emplace(workspace, revision);
    }
    return in.AtEnd() && stored <= 1;
}

// The part of a record or journal after its header, when its digest is right.
std::optional<std::string_view> Checked(std::string_view bytes, std::string_view magic,
                                        size_t header) {
    if (bytes.size() < header + kDigestBytes || bytes.substr(0, magic.size()) != magic)
        return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - kDigestBytes);
    if (Digest(body) != bytes.substr(body.size())) return std::nullopt;
    return body.substr(magic.size());
}

}  // namespace

// Header, the number of files, each file (path, SHA-256, stamps), what the
// server held (TakeServerState), and the digest of all before it.
bool PublishStamps::LoadBinary(std::string_view bytes) {
    const auto body = Checked(bytes, kMagic, kFixedHeader);
    if (!body) return false;
    Reader in(*body);
    if (in.Fixed() != kFormat || in.Fixed() != static_cast<uint32_t>(m_rulesVersion)) return false;
    const uint64_t count = in.Varint();
    // Each file takes at least 40 bytes: no count can ask for more room than that.
    if (!in.Ok() || count > body->size() / 40) return false;
    m_saved.resize(count);
    for (Entry& e : m_saved) {
        e.relative = in.Bytes();
        e.sha256 = in.Take(32);
        TakeStamps(in, e);
        e.inBase = e.fromBase = true;
    }
    const char* state = in.At();
    if (!TakeServerState(in, body->size() / 33, m_stored, m_storedOthers)) return false;
    m_baseServerState = std::string_view(state, static_cast<size_t>(body->end() - state));
    m_baseDigest = bytes.substr(bytes.size() - kDigestBytes);
    return true;
}

// The journal beside the record, if any: the record's digest, the paths it
// no longer stamps, the files stamped anew or again (path, SHA-256,
// stamps), what the server holds now (TakeServerState), and the digest of
// all before it. False when there is one that does not read whole; one
// that extends another record is not used.
bool PublishStamps::LoadJournal() {
    m_journal = ReadWhole(m_path + ".journal");
    if (m_journal.empty()) return true;
    const auto body = Checked(m_journal, kJournalMagic, kJournalHeader);
    if (!body) return false;
    Reader in(*body);
    if (in.Fixed() != kJournalFormat || in.Fixed() != static_cast<uint32_t>(m_rulesVersion))
        return false;
    // One left beside a record written since: the record alone says what
    // the last publish left, as it did before the journal.
    if (in.Take(kDigestBytes) != m_baseDigest) {
        m_journal.clear();
        return true;
    }
    const uint64_t removedCount = in.Varint();
    if (!in.Ok() || removedCount > body->size()) return false;
    std::vector<std::string_view> removed(removedCount);
    for (std::string_view& path : removed) path = in.Bytes();
    const uint64_t stampedCount = in.Varint();
    if (!in.Ok() || stampedCount > body->size() / 40) return false;
    std::vector<Entry> stamped(stampedCount);
    for (Entry& e : stamped) {
        e.relative = in.Bytes();
        e.sha256 = in.Take(32);
        TakeStamps(in, e);
    }
    m_stored.reset();
    m_storedOthers.clear();
    return TakeServerState(in, body->size() / 33, m_stored, m_storedOthers) &&
           ApplyJournal(removed, stamped);
}

// The record's entries with the journal's changes: a path removed or
// stamped again must be the record's, once; a path new to the record comes
// after its files.
bool PublishStamps::ApplyJournal(const std::vector<std::string_view>& removed,
                                 const std::vector<Entry>& stamped) {
    if (removed.empty() && stamped.empty()) return true;
    const auto pathAt = [this](size_t i) { return m_saved[i].relative; };
    m_index.Build(m_saved.size(), pathAt);
    std::vector<char> gone(m_saved.size(), 0);
    for (const std::string_view path : removed) {
        const size_t at = m_index.Find(path, pathAt);
        if (at == PathIndex::kNone || gone[at]) return false;
        gone[at] = 1;
        m_baseRemoved.push_back(m_saved[at].relative);
    }
    const size_t inRecord = m_saved.size();
    for (Entry e : stamped) {
        const size_t at = m_index.Find(e.relative, pathAt);
        if (at != PathIndex::kNone && (gone[at] || !m_saved[at].fromBase)) return false;
        e.inBase = at != PathIndex::kNone;
        (e.inBase ? m_saved[at] : m_saved.emplace_back()) = e;
    }
    size_t kept = 0;
    for (size_t i = 0; i < m_saved.size(); ++i)
        if (i >= inRecord || !gone[i]) m_saved[kept++] = m_saved[i];
    m_saved.resize(kept);
    m_index = PathIndex();
    return true;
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

// "SHA DEVICE INODE SIZE MSEC MNSEC CSEC CNSEC PATH" into e (sha: its 32
// raw bytes).
bool ParseLine(std::string_view line, PublishStamps::Entry& e, std::string& sha) {
    if (line.size() < 65 || line[64] != ' ') return false;
    sha = Unhex(line.substr(0, 64));
    std::string_view rest = line.substr(65);
    if (sha.empty() || !TakeNumber(rest, e.device) || !TakeNumber(rest, e.inode) ||
        !TakeNumber(rest, e.size) || !TakeNumber(rest, e.mtimeSec) ||
        !TakeNumber(rest, e.mtimeNsec) || !TakeNumber(rest, e.ctimeSec) ||
        !TakeNumber(rest, e.ctimeNsec) || rest.empty())
        return false;
    e.relative = rest;
    return true;
}

}  // namespace

// The text form of version 2: one line per file (ParseLine), then "end";
// a record with any line that does not read so is not used at all. What
// the server held may follow (LoadStoredText).
bool PublishStamps::LoadText(std::string_view text) {
    std::string_view rest = text, line;
    if (!NextLine(rest, line) || line != kTextHeader + std::to_string(m_rulesVersion)) return false;
    std::string sha;
    while (NextLine(rest, line)) {
        if (line == "end") {
            const std::string_view stamps(text.data(), text.size() - rest.size());
            if (!LoadStoredText(stamps, rest)) {
                m_stored.reset();
                m_storedOthers.clear();
            }
            return true;
        }
        Entry e;
        if (!ParseLine(line, e, sha)) return false;
        e.sha256 = Own(sha);
        m_saved.push_back(e);
    }
    return false;
}

// "stored WORKSPACE REVISION DIGEST" (DIGEST: the SHA-256 of the stamps
// before it, so that stamps edited since are not taken for what the server
// holds), a line "SHA PATH" for each stored symbol that has no stamps, then
// "end"; false when it is not there whole.
bool PublishStamps::LoadStoredText(std::string_view stamps, std::string_view rest) {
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
        m_storedOthers.emplace_back(line.substr(65), Own(sha));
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
    const auto pathAt = [this](size_t i) { return m_saved[i].relative; };
    if (!m_index.Built()) m_index.Build(m_saved.size(), pathAt);
    const size_t found = m_index.Find(relative, pathAt);
    if (found == PathIndex::kNone) return nullptr;
    m_cursor = found + 1;
    return &m_saved[found];
}

std::string_view PublishStamps::Match(const std::string& relative, const struct stat& st) const {
    const Entry* saved = Find(relative);
    if (!saved) return {};
    const Entry now = Of(st);
    const Entry& e = *saved;
    if (e.device != now.device || e.inode != now.inode || e.size != now.size ||
        e.mtimeSec != now.mtimeSec || e.mtimeNsec != now.mtimeNsec || e.ctimeSec != now.ctimeSec ||
        e.ctimeNsec != now.ctimeNsec)
        return {};
    m_order.push_back(static_cast<int64_t>(saved - m_saved.data()));
    return e.sha256;
}

void PublishStamps::Add(const std::string& relative, const struct stat& st,
                        const std::string& sha256) {
    Entry e = Of(st);
    e.relative = Own(relative);
    e.sha256 = Own(sha256);
    m_added.push_back(e);
    m_order.push_back(-static_cast<int64_t>(m_added.size()));
}

void PublishStamps::Note(const std::set<std::string>& relatives) {
    if (relatives.empty()) return;
    for (Entry& e : m_added)
        if (relatives.count(std::string(e.relative))) e.noted = m_anyNoted = true;
}

size_t PublishStamps::NotedUnchanged() const {
    if (!m_anyNoted) return 0;
    size_t noted = 0;
    for (const int64_t at : m_order)
        if (at >= 0 && m_saved[static_cast<size_t>(at)].noted) ++noted;
    return noted;
}

bool PublishStamps::StoredSymbols(int64_t workspaceId, int64_t revision,
                                  StoredHashes& stored) const {
    if (!m_stored || *m_stored != std::make_pair(workspaceId, revision)) return false;
    stored.rows.clear();
    stored.rows.reserve(m_saved.size() + m_storedOthers.size());
    for (const Entry& e : m_saved) stored.rows.emplace_back(e.relative, e.sha256);
    stored.rows.insert(stored.rows.end(), m_storedOthers.begin(), m_storedOthers.end());
    return true;
}

// Whether the record to write is the one read: of the binary form, every
// file taken by Match in the order read, none added, and the same server
// state.
bool PublishStamps::Unchanged(const std::optional<Published>& published) const {
    if (m_fromText || !m_added.empty() || m_order.size() != m_saved.size()) return false;
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_order[i] != static_cast<int64_t>(i)) return false;
    if (!published) return !m_stored;
    return m_stored == std::make_pair(published->workspaceId, published->revision) &&
           m_storedOthers.empty() && published->symbols &&
           published->symbols->size() == m_saved.size();
}

// A file changed less than a second before this read began: never stamped.
bool PublishStamps::Recent(const Entry& e) const {
    return e.ctimeSec >= m_readStart - 1 || e.mtimeSec >= m_readStart - 1;
}

const PublishStamps::Entry& PublishStamps::InOrder(int64_t at) const {
    return at >= 0 ? m_saved[static_cast<size_t>(at)] : m_added[static_cast<size_t>(-1 - at)];
}

std::string PublishStamps::Bytes(const std::optional<Published>& published) const {
    std::string out(kMagic);
    PutFixed(out, kFormat);
    PutFixed(out, static_cast<uint32_t>(m_rulesVersion));
    size_t count = 0;
    for (const int64_t at : m_order) count += Recent(InOrder(at)) ? 0 : 1;
    out.reserve(out.size() + count * 96 + 64);
    PutVarint(out, count);
    for (const int64_t at : m_order) {
        const Entry& e = InOrder(at);
        if (Recent(e)) continue;
        PutBytes(out, e.relative);
        out += e.sha256;
        PutStamps(out, e);
    }
    PutServerState(out, published);
    out += Digest(out);
    return out;
}

// What the server holds after the publish: its workspace and revision, and
// the symbols read now without stamps (the files added and stamped have
// theirs in the stamps).
void PublishStamps::PutServerState(std::string& out,
                                   const std::optional<Published>& published) const {
    const bool stored = published && published->symbols && published->readNow;
    PutVarint(out, stored ? 1 : 0);
    if (!stored) return;
    PutSigned(out, published->workspaceId);
    PutSigned(out, published->revision);
    std::unordered_set<std::string_view> stamped;
    for (const int64_t at : m_order)
        if (at < 0 && !Recent(InOrder(at))) stamped.insert(InOrder(at).relative);
    std::vector<const ContentSymbol*> others;
    for (const std::string& path : *published->readNow) {
        const ContentSymbol* symbol = published->symbols->Find(path);
        if (symbol && !stamped.count(path)) others.push_back(symbol);
    }
    PutVarint(out, others.size());
    for (const ContentSymbol* symbol : others) {
        PutBytes(out, symbol->path);
        out += symbol->sha256;
    }
}

// The journal that, with the record read, makes the record Bytes would
// write; worth is false when it would hold more than a share of the
// record, or nothing the record does not say already.
std::string PublishStamps::JournalBytes(const std::optional<Published>& published,
                                        bool& worth) const {
    std::vector<char> kept(m_saved.size(), 0);
    std::vector<const Entry*> stamped;
    std::unordered_set<std::string_view> stampedPaths;
    for (const int64_t at : m_order) {
        const Entry& e = InOrder(at);
        if (Recent(e)) continue;
        if (at >= 0) kept[static_cast<size_t>(at)] = 1;
        if (at >= 0 && e.fromBase) continue;
        stamped.push_back(&e);
        stampedPaths.insert(e.relative);
    }
    std::vector<std::string_view> removed;
    for (size_t i = 0; i < m_saved.size(); ++i)
        if (m_saved[i].inBase && !kept[i] && !stampedPaths.count(m_saved[i].relative))
            removed.push_back(m_saved[i].relative);
    for (const std::string_view path : m_baseRemoved)
        if (!stampedPaths.count(path)) removed.push_back(path);
    std::string out(kJournalMagic);
    PutFixed(out, kJournalFormat);
    PutFixed(out, static_cast<uint32_t>(m_rulesVersion));
    out += m_baseDigest;
    PutVarint(out, removed.size());
    for (const std::string_view path : removed) PutBytes(out, path);
    PutVarint(out, stamped.size());
    for (const Entry* e : stamped) {
        PutBytes(out, e->relative);
        out += e->sha256;
        PutStamps(out, *e);
    }
    const size_t state = out.size();
    PutServerState(out, published);
    const bool sameState = std::string_view(out).substr(state) == m_baseServerState;
    worth = (removed.size() + stamped.size()) * kJournalShare <= m_saved.size() &&
            (out.size() <= kJournalSmall || out.size() * kJournalShare <= m_bytes.size()) &&
            !(removed.empty() && stamped.empty() && sameState && m_journal.empty());
    out += Digest(out);
    return out;
}

void PublishStamps::SaveNoted() const {
    std::string text = std::string(kNotedHeader) + "\n";
    bool any = false;
    for (const int64_t at : m_order) {
        const Entry& e = InOrder(at);
        if (!e.noted || Recent(e)) continue;
        (text += e.relative) += '\n';
        any = true;
    }
    if (any)
        WriteWhole(m_path + ".noted", text);
    else
        std::remove((m_path + ".noted").c_str());
}

// The whole record, then the journal removed: a journal left beside a new
// record, by a crash between the two, belongs to the record before and is
// not used.
void PublishStamps::SaveWhole(const std::optional<Published>& published) const {
    if (m_journal.empty() && Unchanged(published)) return;
    if (WriteWhole(m_path, Bytes(published))) std::remove((m_path + ".journal").c_str());
}

// Written after the publish's transaction, as the stamps say what the
// server holds: a crash before leaves the stamps of the publish before.
void PublishStamps::Save(const std::optional<Published>& published) const {
    if (m_path.empty()) return;
    // A run that did not leave the server holding what the folder held (a
    // dry run, a refused one) writes the record whole, without the server.
    bool worth = false;
    const std::string journal =
        m_baseBinary && published ? JournalBytes(published, worth) : std::string();
    if (worth && journal == m_journal) return;
    std::error_code ec;
    if (!MakePrivateFolders(fs::path(m_path).parent_path().string(), ec)) return;
    if (worth)
        WriteWhole(m_path + ".journal", journal);
    else
        SaveWhole(published);
    if (m_anyNoted) SaveNoted();
}

}  // namespace symlib::team
