/*
 * Reads registry editor text into a list of tree changes and writes stored keys back as such text.
 * A parse decodes the bytes to one string, splits it into lines, takes the header, then turns key
 * and value lines into changes; problems are gathered along the way, and a file with one problem
 * yields no changes. The header's format decides how text in hex data is coded: UTF-16 in a 5.00
 * file, plain bytes in a REGEDIT4 one. Writing mirrors this but refuses nothing, so Unwritable has
 * to be asked before FormatRegFile to learn what a format would lose.
 */
#include "host/tools/RegFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

using RegistryStore::Handle;
using RegistryStore::TreeChange;

// These are the registry's own type numbers, which a file shows in hexadecimal as hex(N): a
// kTypeExpandSz value is written as hex(2): and a kTypeMultiSz one as hex(7):.
constexpr uint32_t kTypeSz = 1, kTypeExpandSz = 2, kTypeBinary = 3, kTypeDword = 4,
                   kTypeMultiSz = 7;
const char* const kHeader5 = "Windows Registry Editor Version 5.00";
const char* const kHeader4 = "REGEDIT4";

// ---- text encodings ---------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp) {
    // The branches hold 7, 11, 16 and 21 bits. U+00E9 takes the second: 0xE9 >> 6 is 3, giving C3,
    // and the low six bits 0x29 give A9. Nothing is checked here, so callers replace surrogates
    // first.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8. A lone surrogate becomes U+FFFD, and where it
// lies in the text made is added to lone (when given). An odd last byte is
// left out.
std::string Utf16ToUtf8(std::string_view bytes, std::vector<size_t>* lone = nullptr) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // The casts through unsigned char keep a byte of 0x80 or more from being sign-extended and
    // spoiling the other half of the unit.
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        // A high surrogate needs a whole second unit after it, hence i + 3; at the end of the
        // bytes it counts as lone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // then passes over the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Reached by a low surrogate on its own or a high one without its partner. The unit after
        // it is not consumed, so it is decoded in its own right.
        if (u >= 0xD800 && u <= 0xDFFF) {
            // The offset is taken before U+FFFD is appended, so it points at the replacement's
            // first byte. Offsets thus come out in increasing order, as LinesAt needs.
            if (lone) lone->push_back(out.size());
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// UTF-8 to UTF-16LE bytes; a bad sequence becomes U+FFFD.
std::string Utf8ToUtf16(const std::string& text) {
    std::string out;
    auto put = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (size_t i = 0; i < text.size();) {
        // The loop has no step of its own and relies on DecodeUtf8 to move i forward, for a bad
        // sequence as well.
        const uint32_t cp = text::DecodeUtf8(text, i).value_or(0xFFFD);
        if (cp >= 0x10000) {
            // The reverse of the pairing in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose
            // upper part 0x3D gives D83D and lower ten bits 0x200 give DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// A Latin-1 byte is its own code point, so this cannot fail. ASCII stays as it is, which leaves
// line ends and the file's syntax unchanged.
std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// The blanks around the parts of a line.
constexpr std::string_view kBlanks = " \t";

// The prefix ends at its NUL, while s is bounded by its size and needs none. A text shorter than
// the prefix does not match.
bool StartsWithNoCase(std::string_view s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) !=
                                 std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Data of these types is recoded between the store's bytes and a 5.00 file's UTF-16; other types
// pass through byte for byte.
bool IsTextType(uint32_t type) {
    return type == kTypeSz || type == kTypeExpandSz || type == kTypeMultiSz;
}

// ---- parsing ------------------------------------------------------------------

// A quoted text starting at s[i] == '"'; i ends after the closing quote.
std::optional<std::string> QuotedText(const std::string& s, size_t& i) {
    std::string out;
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
            ++i;
            return out;
        }
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
        out += s[i];
    }
    return std::nullopt;
}

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // The <= makes a text that ends in a line end yield one more, empty line, and an empty text
    // yield a single empty line. The views point into text, which must outlive them.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The 1-based line of each offset of the text (offsets in increasing order).
std::vector<int> LinesAt(std::string_view text, const std::vector<size_t>& offsets) {
    std::vector<int> lines;
    size_t at = 0;
    int line = 1;
    for (size_t offset : offsets) {
        for (; at < offset && at < text.size(); ++at) line += text[at] == '\n';
        lines.push_back(line);
    }
    return lines;
}

// Whether the first line that is neither blank nor a comment is "REGEDIT4".
bool BeginsAsRegedit4(std::string_view text) {
    // Only the first 4096 bytes are looked at. The bytes need not be decoded yet, since the header
    // is plain ASCII.
    for (std::string_view line : SplitLines(text.substr(0, std::min<size_t>(text.size(), 4096)))) {
        line = text::Trim(line, kBlanks);
        if (!line.empty() && line[0] != ';') return line == kHeader4;
    }
    return false;
}

// Whether path is keyPath or below it, compared as the store does (ASCII
// letter case folded).
bool IsAtOrBelow(const std::string& path, const std::string& keyPath) {
    // An empty keyPath stands for the root itself, which holds every path.
    if (keyPath.empty()) return true;
    if (path.size() < keyPath.size()) return false;
    for (size_t i = 0; i < keyPath.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) !=
            std::tolower(static_cast<unsigned char>(keyPath[i])))
            return false;
    // A match must end at a level boundary: Software\App covers software\app\Sub but not
    // Software\Apple.
    return path.size() == keyPath.size() || path[keyPath.size()] == '\\';
}

// Reads one file, once, as Run moves the result out. A key line sets the state that the value
// lines below it use. A bad line is noted and reading goes on, so that one run reports as many
// problems as it can; only undecodable bytes or a wrong header stop it.
class Parser {
  public:
    // The scope is held by pointer and must outlive Run; null means that keys anywhere under the
    // two roots are accepted.
    explicit Parser(const RegScope* within = nullptr) : m_within(within) {}

    RegChanges Run(const std::string& bytes) {
        std::string text;
        if (!Decode(bytes, text)) return std::move(m_result);
        const std::vector<std::string_view> lines = SplitLines(text);
        bool header = false;
        for (size_t n = 0; n < lines.size(); ++n) {
            // Taken before continuation lines move n, so a problem in a wrapped value is reported
            // at the line where the value starts.
            const int lineNumber = static_cast<int>(n) + 1;
            std::string line(text::Trim(lines[n], kBlanks));
            // Blank lines and comments are skipped before the header too, so comments may stand
            // above it.
            if (line.empty() || line[0] == ';') continue;
            if (!header) {
                if (!Header(lineNumber, line)) return std::move(m_result);
                header = true;
            } else if (line[0] == '[') {
                KeyLine(lineNumber, line);
            } else {
                // A value whose data goes on over the following lines ("\" at the end).
                if (IsHexValue(line)) {
                    while (!line.empty() && line.back() == '\\' && n + 1 < lines.size()) {
                        line.pop_back();
                        line += text::Trim(lines[++n], kBlanks);
                    }
                }
                ValueLine(lineNumber, line);
            }
        }
        if (!header) Problem(1, "the file is empty: no registry editor header");
        // All or nothing: a caller gets either the changes of the whole file or its problems, and
        // cannot import half a file.
        if (!m_result.problems.empty()) {
            m_result.changes.clear();
            m_result.lines.clear();
        }
        // Decode reports its problems before a line is parsed, so they may lie further down than
        // later ones. The stable sort keeps problems of one line in the order they were found.
        std::stable_sort(m_result.problems.begin(), m_result.problems.end(),
                         [](const RegProblem& a, const RegProblem& b) { return a.line < b.line; });
        return std::move(m_result);
    }

  private:
    void Problem(int line, std::string message) {
        m_result.problems.push_back({line, std::move(message)});
    }

    // The two lists run in parallel: lines[k] is where changes[k] came from. Whatever adds to or
    // clears one must do the same to the other.
    void Add(int line, TreeChange change) {
        m_result.changes.push_back(std::move(change));
        m_result.lines.push_back(line);
    }

    // The file's text: UTF-16LE decoded (each lone surrogate and an odd last
    // byte a bad line), a REGEDIT4 file as it is, another 8-bit file as
    // UTF-8 or, when it is not, Latin-1. False when it cannot be read at all.
    bool Decode(const std::string& bytes, std::string& text) {
        const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
            Problem(1, "the file is UTF-16 big-endian; the registry editor writes UTF-16LE");
            return false;
        }
        // UTF-16LE is known by its byte order mark alone; without one the file goes down the 8-bit
        // path. The mark is cut off before decoding, so the header comes first in the text.
        if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
            std::vector<size_t> lone;
            text = Utf16ToUtf8(std::string_view(bytes).substr(2), &lone);
            const std::vector<int> lines = LinesAt(text, lone);
            for (int line : lines)
                Problem(line, "a lone UTF-16 surrogate: half of a character, which is not text");
            // The mark is two bytes long, so the whole file's length is odd exactly when the
            // text's is.
            if (bytes.size() % 2)
                Problem(static_cast<int>(SplitLines(text).size()),
                        "the file ends in half a UTF-16 character: its length is an odd "
                        "number of bytes");
            // Still true after such problems, so that the remaining lines are checked too; the
            // problems noted here already keep Run from returning changes.
            return true;
        }
        text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
        // A REGEDIT4 file must keep its bytes, as they go into the changes as they are. In another
        // file that is not UTF-8, a byte E9 becomes C3 A9.
        if (!BeginsAsRegedit4(text) && !text::IsUtf8(text)) text = Latin1ToUtf8(text);
        return true;
    }

    // The match is exact, letter case included. The format set here is what HexData later goes by
    // to read text types.
    bool Header(int lineNumber, const std::string& line) {
        if (line == kHeader5) {
            m_format = RegFormat::Version5;
        } else if (line == kHeader4) {
            m_format = RegFormat::Regedit4;
        } else {
            Problem(lineNumber, "the file does not begin with \"" + std::string(kHeader5) +
                                    "\" or \"" + kHeader4 + "\": not a registry editor file");
            return false;
        }
        return true;
    }

    // Looks ahead, before lines are joined, at how the data begins. The quoted name is read
    // properly first, so a name that itself contains =hex does not mislead it. Malformed lines
    // give false and are left for ValueLine to report.
    static bool IsHexValue(const std::string& line) {
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            if (!QuotedText(line, i)) return false;
        } else {
            return false;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') return false;
        return StartsWithNoCase(text::Trim(std::string_view(line).substr(i + 1), kBlanks), "hex");
    }

    void KeyLine(int lineNumber, const std::string& line) {
        // Cleared first and set again only at the end, so each early return leaves the key invalid
        // and the values below it are skipped.
        m_keyValid = false;
        m_sawKey = true;
        if (line.back() != ']') {
            Problem(lineNumber, "a key line must end with \"]\"");
            return;
        }
        // The line starts with "[" and ends with "]", so it has at least two characters and the
        // length cannot wrap below zero.
        std::string name = line.substr(1, line.size() - 2);
        const bool remove = !name.empty() && name[0] == '-';
        if (remove) name.erase(0, 1);
        if (name.find('\0') != std::string::npos) {
            Problem(lineNumber, "the key name holds a NUL character, which no key name can");
            return;
        }
        Handle root;
        std::string path;
        if (!ParseKeyName(name, root, path)) {
            Problem(
                lineNumber,
                "\"" + name +
                    "\" is not a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (the only roots "
                    "the store keeps), or it has an empty level");
            return;
        }
        // Levels are one more than the separators: A\B\C has two and is 3 deep, while a root alone
        // is 0. The limit applies only to keys that would be created.
        const size_t depth =
            path.empty() ? 0 : 1 + static_cast<size_t>(std::count(path.begin(), path.end(), '\\'));
        if (!remove && depth > RegistryStore::MaxKeyDepth) {
            Problem(lineNumber, "the key is " + std::to_string(depth) +
                                    " levels deep; a key can be at most " +
                                    std::to_string(RegistryStore::MaxKeyDepth) + " levels deep");
            return;
        }
        // Zero means that no root has been fixed yet, as line numbers start at 1. The first key
        // that gets this far fixes it for the whole file.
        if (m_rootLine == 0) {
            m_result.root = root;
            m_rootLine = lineNumber;
        } else if (root != m_result.root) {
            Problem(lineNumber, "this key is under " + std::string(RootName(root)) +
                                    ", an earlier one (line " + std::to_string(m_rootLine) +
                                    ") under " + RootName(m_result.root) +
                                    ": one import changes one root, so import them as two files");
            return;
        }
        // Deletions are held to the scope as well, though deleting the scope's own key is allowed.
        if (m_within && (root != m_within->root || !IsAtOrBelow(path, m_within->path))) {
            Problem(lineNumber, "the file changes " + std::string(RootName(root)) +
                                    (path.empty() ? "" : "\\" + path) +
                                    ", which is not at or below " + m_within->text);
            return;
        }
        if (remove) {
            if (path.empty()) {
                Problem(lineNumber, "a root cannot be deleted");
                return;
            }
            Add(lineNumber, {TreeChange::Kind::DeleteKey, path, "", 0, ""});
            m_deleting = true;
        } else {
            // A key line that names only a root comes here with an empty path.
            Add(lineNumber, {TreeChange::Kind::CreateKey, path, "", 0, ""});
            m_deleting = false;
        }
        m_keyValid = true;
        m_key = path;
    }

    void ValueLine(int lineNumber, const std::string& line) {
        size_t i = 0;
        // The name stays empty for "@", the key's default value; a quoted name with nothing in it
        // means the same.
        std::string name;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            auto quoted = QuotedText(line, i);
            if (!quoted) {
                Problem(lineNumber, "the value name has no closing quote");
                return;
            }
            name = *quoted;
            if (name.find('\0') != std::string::npos) {
                Problem(lineNumber,
                        "the value name holds a NUL character, which no value name can");
                return;
            }
        } else {
            Problem(lineNumber, "not a key, a value or a comment: \"" + line.substr(0, 40) + "\"");
            return;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') {
            Problem(lineNumber, "the value name is not followed by \"=\"");
            return;
        }
        const std::string data(text::Trim(std::string_view(line).substr(i + 1), kBlanks));
        if (!m_sawKey || !m_keyValid) {
            // A value after a bad key line is not reported again.
            if (!m_sawKey) Problem(lineNumber, "a value before the first key");
            return;
        }
        if (m_deleting) {
            Problem(lineNumber, "a value under a key that is being deleted");
            return;
        }
        TreeChange change{TreeChange::Kind::SetValue, m_key, name, 0, ""};
        std::string problem;
        // Only a bare - deletes the value; a quoted "-" is the text of one hyphen.
        if (data == "-") {
            change.kind = TreeChange::Kind::DeleteValue;
        } else if (!data.empty() && data[0] == '"') {
            size_t j = 0;
            auto text = QuotedText(data, j);
            // Only blanks may follow the closing quote, so a comment on the same line is a
            // problem.
            if (!text || !text::Trim(std::string_view(data).substr(j), kBlanks).empty()) {
                problem = text ? "text after the closing quote of the value"
                               : "the text value has no closing quote";
            } else {
                change.type = kTypeSz;
                // Stored text carries its closing NUL, which the file does not show: "" becomes a
                // single zero byte. PlainText looks for this NUL when writing.
                change.data = *text + '\0';
            }
        } else if (StartsWithNoCase(data, "dword:")) {
            const std::string digits = data.substr(6);
            // Checked before stoul, which would throw on no digits and accept signs, blanks or a
            // 0x prefix. Eight digits are the most that fit 32 bits.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                problem = "dword: needs 1 to 8 hexadecimal digits, as in dword:0000002a";
            } else {
                const uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
                change.type = kTypeDword;
                // Lowest byte first, whatever the host's byte order: dword:0000002a is stored as
                // 2A 00 00 00.
                for (int k = 0; k < 4; ++k) change.data += static_cast<char>((v >> (8 * k)) & 0xFF);
            }
        } else if (StartsWithNoCase(data, "hex")) {
            problem = HexData(data, change);
        } else {
            problem = "the value is not \"text\", dword:, hex:, hex(N): or -";
        }
        if (!problem.empty()) {
            Problem(lineNumber, problem);
            return;
        }
        Add(lineNumber, std::move(change));
    }

    // Returns the problem, or an empty string on success. The type and data are set only at the
    // very end, so a failure leaves change as it was.
    std::string HexData(const std::string& data, TreeChange& change) {
        size_t i = 3;
        uint32_t type = kTypeBinary;
        if (i < data.size() && data[i] == '(') {
            const size_t close = data.find(')', i);
            // A missing ")" gives no digits and so falls into the same message as a bad number.
            const std::string digits =
                close == std::string::npos ? "" : data.substr(i + 1, close - i - 1);
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "hex(N): needs a hexadecimal type number, as in hex(2):";
            type = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
            i = close + 1;
        }
        if (i >= data.size() || data[i] != ':') return "hex data needs a \":\" before its bytes";
        std::string bytes;
        const std::string list = data.substr(i + 1);
        size_t start = 0;
        // Start may equal the list's size, to look at what follows a last comma. "01,02," gives
        // two bytes and an allowed empty end, "01,,02" is refused, and an empty list is a value
        // without data.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            const bool last = comma == std::string::npos;
            const std::string item(text::Trim(
                std::string_view(list).substr(start, last ? std::string::npos : comma - start),
                kBlanks));
            if (item.empty()) {
                // Nothing at all, or a comma at the very end, is allowed.
                if (!(last && (start == 0 || start == list.size())))
                    return "an empty byte in the hex data";
            } else if (item.size() > 2 ||
                       item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return "\"" + item +
                       "\" is not a byte: the hex data is bytes of two hexadecimal digits "
                       "separated by commas";
            } else {
                // One digit is enough: "a" is the byte 0A.
                bytes += static_cast<char>(std::stoul(item, nullptr, 16));
            }
            if (last) break;
            start = comma + 1;
        }
        // In a 5.00 file hex(2):41,00,00,00 is stored as the two bytes 41 00. Unlike quoted text
        // no NUL is added, so data that lacks one stays without it. In a REGEDIT4 file the bytes
        // are kept as they stand.
        if (IsTextType(type) && m_format == RegFormat::Version5) {
            if (bytes.size() % 2)
                return "text data of a Version 5.00 file is UTF-16: it needs an even number of "
                       "bytes";
            std::vector<size_t> lone;
            bytes = Utf16ToUtf8(bytes, &lone);
            // The replacement made by Utf16ToUtf8 would alter the value unnoticed, so the whole
            // value is refused instead.
            if (!lone.empty())
                return "the UTF-16 text of the value holds a lone surrogate (half of a "
                       "character)";
        }
        change.type = type;
        change.data = std::move(bytes);
        return "";
    }

    const RegScope* m_within;
    RegChanges m_result;
    RegFormat m_format = RegFormat::Version5;
    int m_rootLine = 0;
    // Set by a bad key line too, which tells a value before the first key, a problem of its own,
    // from one below a key already reported.
    bool m_sawKey = false;
    bool m_keyValid = false;
    bool m_deleting = false;
    // The path below the root of the last accepted key line, which its values are added to.
    std::string m_key;
};

// ---- writing ----------------------------------------------------------------

std::string Escaped(const std::string& text) {
    // The reverse of QuotedText. Line breaks have no escape, so callers must keep them out:
    // PlainText does so for data and Unwritable reports them in names.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether a REG_SZ can be written as "text": one NUL at its end and none
// before, no line breaks, and in a 5.00 file UTF-8 (a REGEDIT4 file keeps
// the bytes as they are).
bool PlainText(const std::string& data, bool v5) {
    if (data.empty() || data.back() != '\0') return false;
    const std::string text = data.substr(0, data.size() - 1);
    // The length 3 is given because the set itself begins with a NUL, which would otherwise end it
    // at once.
    return text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos &&
           (!v5 || text::IsUtf8(text));
}

// Lines of at most 80 characters, each but the last ending in ",\", the
// next indented by two blanks, as the registry editor wraps them; one line
// when wrap is false.
void AppendHex(std::string& out, const std::string& prefix, const std::string& bytes,
               bool wrap = true) {
    std::string line = prefix;
    static const char* const digits = "0123456789abcdef";
    for (size_t k = 0; k < bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        line += digits[b >> 4];
        line += digits[b & 15];
        // No comma follows the last byte, and a line is broken only after a comma, so the data
        // cannot end in a continuation mark.
        if (k + 1 < bytes.size()) {
            line += ',';
            // A byte and its comma take three characters, so a line still under 76 grows to 78 at
            // most, or 79 with the backslash. A continuation line holds 25 bytes: 2 + 25 * 3 = 77.
            if (wrap && line.size() >= 76) {
                out += line + "\\\r\n";
                line = "  ";
            }
        }
    }
    out += line;
}

// A value's "name=data", for a 5.00 file (text types as UTF-16) or an
// 8-bit one; without a line end.
std::string ValueText(const RegistryStore::TreeValue& value, bool v5, bool wrap) {
    const std::string name = value.name.empty() ? "@" : Escaped(value.name);
    // Text that fails PlainText, such as one without a closing NUL or with a line break in it, is
    // written below as hex(1): and so keeps its exact bytes.
    if (value.type == kTypeSz && PlainText(value.data, v5))
        return name + "=" + Escaped(value.data.substr(0, value.data.size() - 1));
    // A dword of another length has no dword: form and falls through to hex(4):.
    if (value.type == kTypeDword && value.data.size() == 4) {
        uint32_t v = 0;
        // From the highest byte down, undoing the order ValueLine stored: 2A 00 00 00 gives
        // 0000002a.
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(value.data[k]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", v);
        return name + "=dword:" + digits;
    }
    char type[16];
    // In hexadecimal, as HexData reads it back: type 11 is written as hex(b):.
    std::snprintf(type, sizeof type, "%x", value.type);
    std::string out;
    AppendHex(out,
              name + (value.type == kTypeBinary ? "=hex:" : "=hex(" + std::string(type) + "):"),
              IsTextType(value.type) && v5 ? Utf8ToUtf16(value.data) : value.data, wrap);
    return out;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Text for a message: bytes that are not UTF-8 as \xNN.
std::string Shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        if (text::DecodeUtf8(text, i)) {
            out.append(text, from, i - from);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned char>(text[from]));
            out += escaped;
            // Goes on just one byte after the bad one, wherever DecodeUtf8 left i, so that good
            // characters behind it are still shown.
            i = from + 1;
        }
    }
    return out;
}

}  // namespace

const char* RootName(Handle root) {
    // A handle other than the local machine root is named as the current user.
    return root == RegistryStore::RootLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Takes the long and short root names in either letter case. The root and path are written before
// the last checks, so after false neither should be used.
bool ParseKeyName(const std::string& text, Handle& root, std::string& path) {
    const size_t slash = text.find('\\');
    const std::string first = text.substr(0, slash);
    auto is = [&](const char* name) {
        // The length must match too, or HKCUX would pass as HKCU.
        return first.size() == std::char_traits<char>::length(name) &&
               StartsWithNoCase(first, name);
    };
    if (is("HKEY_CURRENT_USER") || is("HKCU"))
        root = RegistryStore::RootCurrentUser;
    else if (is("HKEY_LOCAL_MACHINE") || is("HKLM"))
        root = RegistryStore::RootLocalMachine;
    else
        return false;
    path = slash == std::string::npos ? "" : text.substr(slash + 1);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (slash != std::string::npos && path.empty()) return false;
    if (!path.empty() && (path.front() == '\\' || path.find("\\\\") != std::string::npos))
        return false;
    return path.find('\0') == std::string::npos;
}

RegChanges ParseRegFile(const std::string& bytes) { return Parser().Run(bytes); }

RegChanges ParseRegFile(const std::string& bytes, const RegScope& within) {
    return Parser(&within).Run(bytes);
}

std::vector<std::string> Unwritable(const std::vector<RegistryStore::TreeKey>& keys,
                                    RegFormat format) {
    const bool v5 = format == RegFormat::Version5;
    const char* const keep = "; a REGEDIT4 file (--regedit4) keeps it byte for byte";
    std::vector<std::string> found;
    for (const auto& key : keys) {
        const std::string where = "key \"" + Shown(key.path) + "\"";
        // This holds for both formats, since names have no hex form. A line break in a value's
        // data is no trouble, as PlainText sends it to hex.
        if (HasLineBreak(key.path))
            found.push_back(where + ": its name holds a line break, which no settings file can");
        else if (v5 && !text::IsUtf8(key.path))
            found.push_back(where + ": its name is not UTF-8" + keep);
        for (const auto& value : key.values) {
            const std::string what = "value \"" + Shown(value.name) + "\" of " + where;
            if (HasLineBreak(value.name))
                found.push_back(what + ": its name holds a line break, which no settings file can");
            else if (v5 && !text::IsUtf8(value.name))
                found.push_back(what + ": its name is not UTF-8" + keep);
            else if (v5 && IsTextType(value.type) && !text::IsUtf8(value.data))
                found.push_back(what + ": its text is not UTF-8" + keep);
        }
    }
    return found;
}

std::string FormatRegFile(Handle root, const std::vector<RegistryStore::TreeKey>& keys,
                          RegFormat format) {
    const bool v5 = format == RegFormat::Version5;
    std::string text = std::string(v5 ? kHeader5 : kHeader4) + "\r\n";
    for (const auto& key : keys) {
        text += "\r\n[" + std::string(RootName(root)) + (key.path.empty() ? "" : "\\" + key.path) +
                "]\r\n";
        for (const auto& value : key.values) text += ValueText(value, v5, true) + "\r\n";
    }
    text += "\r\n";
    if (!v5) return text;
    // The text is built as UTF-8 and recoded in one go behind the byte order mark. Bytes that are
    // not UTF-8 would turn into U+FFFD here.
    return "\xFF\xFE" + Utf8ToUtf16(text);
}

// The 8-bit form on a single line: text types written as hex show the bytes as stored, not UTF-16.
std::string FormatValue(const RegistryStore::TreeValue& value) {
    return ValueText(value, false, false);
}

}  // namespace symlib::tools
