#include "host/tools/RegFile.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/workspace/Text.h"

namespace symlib::tools {
namespace {

using RegistryStore::Handle;
using RegistryStore::TreeChange;

constexpr uint32_t kTypeSz = 1, kTypeExpandSz = 2, kTypeBinary = 3, kTypeDword = 4,
                   kTypeMultiSz = 7;
const char* const kHeader5 = "Windows Registry Editor Version 5.00";
const char* const kHeader4 = "REGEDIT4";

// ---- text encodings ---------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp) {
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

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, size_t start = 0) {
    std::string out;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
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
        const uint32_t cp = text::DecodeUtf8(text, i).value_or(0xFFFD);
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// The blanks around the parts of a line.
constexpr std::string_view kBlanks = " \t";

bool StartsWithNoCase(std::string_view s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) !=
                                 std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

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

class Parser {
  public:
    RegChanges Run(const std::string& bytes) {
        std::string text;
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            text = Utf16ToUtf8(bytes, 2);
        } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                   static_cast<unsigned char>(bytes[1]) == 0xFF) {
            Problem(1, "the file is UTF-16 big-endian; the registry editor writes UTF-16LE");
            return std::move(m_result);
        } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
            text = bytes.substr(3);
        } else {
            text = text::IsUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
        }
        std::vector<std::string> lines;
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
        bool header = false;
        for (size_t n = 0; n < lines.size(); ++n) {
            const int lineNumber = static_cast<int>(n) + 1;
            std::string line(text::Trim(lines[n], kBlanks));
            if (line.empty() || line[0] == ';') continue;
            if (!header) {
                if (line == kHeader5) {
                    m_format = RegFormat::Version5;
                } else if (line == kHeader4) {
                    m_format = RegFormat::Regedit4;
                } else {
                    Problem(lineNumber, "the file does not begin with \"" + std::string(kHeader5) +
                                            "\" or \"" + kHeader4 +
                                            "\": not a registry editor file");
                    return std::move(m_result);
                }
                header = true;
                continue;
            }
            if (line[0] == '[') {
                KeyLine(lineNumber, line);
                continue;
            }
            // A value whose data goes on over the following lines ("\" at the end).
            while (!line.empty() && line.back() == '\\' && n + 1 < lines.size() &&
                   IsHexValue(line)) {
                line.pop_back();
                line += text::Trim(lines[++n], kBlanks);
            }
            ValueLine(lineNumber, line);
        }
        if (!header) Problem(1, "the file is empty: no registry editor header");
        if (!m_result.problems.empty()) m_result.changes.clear();
        return std::move(m_result);
    }

  private:
    void Problem(int line, std::string message) {
        m_result.problems.push_back({line, std::move(message)});
    }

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
        m_keyValid = false;
        if (line.back() != ']') {
            Problem(lineNumber, "a key line must end with \"]\"");
            return;
        }
        std::string name = line.substr(1, line.size() - 2);
        const bool remove = !name.empty() && name[0] == '-';
        if (remove) name.erase(0, 1);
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
        if (remove) {
            if (path.empty()) {
                Problem(lineNumber, "a root cannot be deleted");
                return;
            }
            m_result.changes.push_back({TreeChange::Kind::DeleteKey, path, "", 0, ""});
            m_deleting = true;
        } else {
            m_result.changes.push_back({TreeChange::Kind::CreateKey, path, "", 0, ""});
            m_deleting = false;
        }
        m_keyValid = true;
        m_key = path;
    }

    void ValueLine(int lineNumber, const std::string& line) {
        size_t i = 0;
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
        if (m_rootLine == 0 || !m_keyValid) {
            // A value after a bad key line is not reported again.
            if (m_rootLine == 0) Problem(lineNumber, "a value before the first key");
            return;
        }
        if (m_deleting) {
            Problem(lineNumber, "a value under a key that is being deleted");
            return;
        }
        TreeChange change{TreeChange::Kind::SetValue, m_key, name, 0, ""};
        std::string problem;
        if (data == "-") {
            change.kind = TreeChange::Kind::DeleteValue;
        } else if (!data.empty() && data[0] == '"') {
            size_t j = 0;
            auto text = QuotedText(data, j);
            if (!text || !text::Trim(std::string_view(data).substr(j), kBlanks).empty()) {
                problem = text ? "text after the closing quote of the value"
                               : "the text value has no closing quote";
            } else {
                change.type = kTypeSz;
                change.data = *text + '\0';
            }
        } else if (StartsWithNoCase(data, "dword:")) {
            const std::string digits = data.substr(6);
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                problem = "dword: needs 1 to 8 hexadecimal digits, as in dword:0000002a";
            } else {
                const uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
                change.type = kTypeDword;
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
        m_result.changes.push_back(std::move(change));
    }

    std::string HexData(const std::string& data, TreeChange& change) {
        size_t i = 3;
        uint32_t type = kTypeBinary;
        if (i < data.size() && data[i] == '(') {
            const size_t close = data.find(')', i);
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
                bytes += static_cast<char>(std::stoul(item, nullptr, 16));
            }
            if (last) break;
            start = comma + 1;
        }
        if (IsTextType(type) && m_format == RegFormat::Version5) {
            if (bytes.size() % 2)
                return "text data of a Version 5.00 file is UTF-16: it needs an even number of "
                       "bytes";
            bytes = Utf16ToUtf8(bytes);
        }
        change.type = type;
        change.data = std::move(bytes);
        return "";
    }

    RegChanges m_result;
    RegFormat m_format = RegFormat::Version5;
    int m_rootLine = 0;
    bool m_keyValid = false;
    bool m_deleting = false;
    std::string m_key;
};

// ---- writing ----------------------------------------------------------------

std::string Escaped(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether a REG_SZ can be written as "text": one NUL at its end and none
// before, no line breaks, UTF-8.
bool PlainText(const std::string& data) {
    if (data.empty() || data.back() != '\0') return false;
    const std::string text = data.substr(0, data.size() - 1);
    return text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos && text::IsUtf8(text);
}

void AppendHex(std::string& out, const std::string& prefix, const std::string& bytes) {
    // Lines of at most 80 characters, each but the last ending in ",\", the
    // next indented by two blanks, as the registry editor wraps them.
    std::string line = prefix;
    static const char* const digits = "0123456789abcdef";
    for (size_t k = 0; k < bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        line += digits[b >> 4];
        line += digits[b & 15];
        if (k + 1 < bytes.size()) {
            line += ',';
            if (line.size() >= 76) {
                out += line + "\\\r\n";
                line = "  ";
            }
        }
    }
    out += line + "\r\n";
}

}  // namespace

const char* RootName(Handle root) {
    return root == RegistryStore::RootLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool ParseKeyName(const std::string& text, Handle& root, std::string& path) {
    const size_t slash = text.find('\\');
    const std::string first = text.substr(0, slash);
    auto is = [&](const char* name) {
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

std::string FormatRegFile(Handle root, const std::vector<RegistryStore::TreeKey>& keys,
                          RegFormat format) {
    const bool v5 = format == RegFormat::Version5;
    std::string text = std::string(v5 ? kHeader5 : kHeader4) + "\r\n";
    for (const auto& key : keys) {
        text += "\r\n[" + std::string(RootName(root)) + (key.path.empty() ? "" : "\\" + key.path) +
                "]\r\n";
        for (const auto& value : key.values) {
            const std::string name = value.name.empty() ? "@" : Escaped(value.name);
            if (value.type == kTypeSz && PlainText(value.data)) {
                text += name + "=" + Escaped(value.data.substr(0, value.data.size() - 1)) + "\r\n";
            } else if (value.type == kTypeDword && value.data.size() == 4) {
                uint32_t v = 0;
                for (int k = 3; k >= 0; --k)
                    v = (v << 8) | static_cast<unsigned char>(value.data[k]);
                char digits[16];
                std::snprintf(digits, sizeof digits, "%08x", v);
                text += name + "=dword:" + digits + "\r\n";
            } else {
                char type[16];
                std::snprintf(type, sizeof type, "%x", value.type);
                const std::string prefix =
                    name +
                    (value.type == kTypeBinary ? "=hex:" : "=hex(" + std::string(type) + "):");
                AppendHex(text, prefix,
                          IsTextType(value.type) && v5 ? Utf8ToUtf16(value.data) : value.data);
            }
        }
    }
    text += "\r\n";
    if (!v5) return text;
    return "\xFF\xFE" + Utf8ToUtf16(text);
}

}  // namespace symlib::tools
