/*
 * Appends JSON text piece by piece to one string, m_out, without building a tree first. No nesting
 * state is kept: Separate decides on a comma from the last character written, so the caller must
 * pair each Begin with its End and follow each Key with one value. String sends text that is not
 * UTF-8 to Bytes, and Value walks a finished Json through these same methods, so its strings get
 * the same treatment.
 */
#include "host/faces/console/JsonWriter.h"

#include <charconv>

namespace symlib::console {

bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // code points above U+10FFFF (after F4). ED A0 80 fails because A0 is above 9F.
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so a character cut off at the end of the text is refused
        // before p[1] is read.
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

namespace {

// Strings longer than this get room for their escaped text before it is
// written, so that the answer grows once for them and not by doubling.
constexpr size_t kLongString = 4096;

// What a byte becomes in a JSON string: none (itself), a short escape, or
// \u00XX (the empty string says so).
const char* EscapeOf(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return c < 0x20 ? "" : nullptr;
    }
}

size_t EscapedSize(std::string_view text) {
    size_t size = 0;
    for (unsigned char c : text) {
        const char* escape = EscapeOf(c);
        size += !escape ? 1 : *escape ? 2 : 6;
    }
    return size;
}

}  // namespace

void JsonWriter::Separate() {
    if (m_out.empty()) return;
    const char last = m_out.back();
    // A brace or colon inside a string cannot mislead this test, because the closing quote follows
    // it. A second call in a row would add a second comma, so each value or key may separate only
    // once.
    if (last != '{' && last != '[' && last != ':') m_out += ',';
}

void JsonWriter::BeginObject() {
    Separate();
    m_out += '{';
}

void JsonWriter::EndObject() { m_out += '}'; }

void JsonWriter::BeginArray() {
    Separate();
    m_out += '[';
}

void JsonWriter::EndArray() { m_out += ']'; }

void JsonWriter::Key(std::string_view key) {
    Separate();
    Escaped(key);
    m_out += ':';
}

// Places no comma and does not check for UTF-8; Key passes its text straight here, so a key must
// already be UTF-8.
void JsonWriter::Escaped(std::string_view text) {
    if (text.size() > kLongString) m_out.reserve(m_out.size() + EscapedSize(text) + 2);
    static const char* const hex = "0123456789abcdef";
    m_out += '"';
    size_t plain = 0;  // the start of the run of bytes written as they are
    for (size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        const char* escape = EscapeOf(c);
        if (!escape) continue;
        // Flushes the run before the escaped byte. For "ab", a line feed and "cd", k is 2: "ab"
        // goes out, plain becomes 3, and the append after the loop writes "cd".
        m_out.append(text.data() + plain, k - plain);
        plain = k + 1;
        if (*escape) {
            m_out += escape;
        } else {
            const char digits[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            m_out.append(digits, sizeof digits);
        }
    }
    m_out.append(text.data() + plain, text.size() - plain);
    m_out += '"';
}

void JsonWriter::Bytes(std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    BeginObject();
    Key("bytes");
    // Two digits for each byte, plus both quotes and the closing brace.
    m_out.reserve(m_out.size() + 2 * text.size() + 3);
    m_out += '"';
    for (unsigned char b : text) {
        m_out += hex[b >> 4];
        m_out += hex[b & 0xF];
    }
    m_out += '"';
    EndObject();
}

void JsonWriter::String(std::string_view text) {
    // This comes before Separate because Bytes separates through BeginObject.
    if (!IsUtf8(text)) return Bytes(text);
    Separate();
    Escaped(text);
}

void JsonWriter::Bool(bool value) {
    Separate();
    m_out += value ? "true" : "false";
}

void JsonWriter::Integer(int64_t value) {
    Separate();
    // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminator,
    // so the length comes from the returned pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_out.append(digits, static_cast<size_t>(end - digits));
}

void JsonWriter::Null() {
    Separate();
    m_out += "null";
}

void JsonWriter::Value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            BeginObject();
            for (const auto& [key, member] : value.items()) {
                Key(key);
                Value(member);
            }
            return EndObject();
        case Json::value_t::array:
            BeginArray();
            for (const auto& element : value) Value(element);
            return EndArray();
        case Json::value_t::string:
            // Strings must not reach dump below, which by default throws on bytes that are not
            // UTF-8.
            return String(value.get_ref<const std::string&>());
        default:
            // A number, true, false or null: as the library writes it.
            Separate();
            m_out += value.dump();
    }
}

}  // namespace symlib::console
