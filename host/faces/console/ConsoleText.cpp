#include "host/faces/console/ConsoleText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "Widgets.h"
#include "XmlDocument.h"

namespace symlib::console {

[[noreturn]] void Usage(const std::string& text) {
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "usage: " + text);
}

std::string Clipped(const std::string& word) {
    if (word.size() <= kLongestEcho) return word;
    size_t cut = kLongestEcho;
    // Back to the start of the character the cut would split (at most three
    // continuation bytes).
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return word.substr(0, cut);
}

std::string Quoted(const std::string& word) {
    if (word.size() <= kLongestEcho) return "\"" + word + "\"";
    return "\"" + Clipped(word) + "...\" (" + std::to_string(word.size()) + " bytes)";
}

void Arity(const Args& args, size_t count, const std::string& usage) {
    if (args.size() != count) Usage(usage);
}

double ParseNumber(const std::string& text, const std::string& what) {
    double value = 0;
    const char* end = text.data() + text.size();
    const char* begin = PastPlus(text.data(), end);
    auto [ptr, ec] = begin ? std::from_chars(begin, end, value)
                           : std::from_chars_result{end, std::errc::invalid_argument};
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              what + " " + Quoted(text) + " is not a number");
    return value;
}

bool ParseBool(const std::string& text, const std::string& what) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true") return true;
    if (lower == "false") return false;
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          what + " " + Quoted(text) + " is neither true nor false");
}

Json ToJson(const Variant& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
                return Json(v);
            else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
                return Json(static_cast<int64_t>(v));
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return Json(static_cast<double>(v));
            else
                return Json(nullptr);
        },
        value.value());
}

Json ToJson(const FailureRecord& failure) {
    return Json{{"number", failure.number},
                {"source", failure.source},
                {"description", failure.description}};
}

Json ToJson(const ErrorLogRecord& r) {
    return Json{{"source", r.source},     {"description", r.description},
                {"helpFile", r.helpFile}, {"helpContext", r.helpContext},
                {"number", r.number},     {"procedure", r.procedure},
                {"style", r.style},       {"extra1", r.extra1},
                {"extra2", r.extra2}};
}

Json Geometry(const Widget& w) {
    return Json{{"left", w.Left()}, {"top", w.Top()}, {"width", w.Width()}, {"height", w.Height()}};
}

Json Document(const std::shared_ptr<XmlDocument>& doc) {
    if (!doc) return nullptr;
    return doc->Xml();
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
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
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

Json BytesForm(const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    std::string digits;
    digits.reserve(text.size() * 2);
    for (unsigned char b : text) {
        digits += hex[b >> 4];
        digits += hex[b & 0xF];
    }
    return Json{{"bytes", digits}};
}

}  // namespace

// Every string of the answer that is not UTF-8 in its bytes form.
void MakeLossless(Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!IsUtf8(text)) value = BytesForm(text);
    } else if (value.is_structured()) {
        for (auto& element : value) MakeLossless(element);
    }
}

// The text of one element of a JSON line: a string, or {"bytes":"HEX"}.
std::string WordOf(const Json& word) {
    if (word.is_string()) return word.get<std::string>();
    if (word.is_object() && word.size() == 1 && word.contains("bytes") &&
        word["bytes"].is_string()) {
        const auto& digits = word["bytes"].get_ref<const std::string&>();
        std::string bytes;
        bool good = digits.size() % 2 == 0;
        for (size_t i = 0; good && i < digits.size(); i += 2) {
            const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
            good = high >= 0 && low >= 0;
            bytes += static_cast<char>(high * 16 + low);
        }
        if (good) return bytes;
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "A {\"bytes\"} element must hold an even number of hexadecimal digits");
    }
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          "Every element of a JSON line must be a string or {\"bytes\":\"HEX\"}");
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace symlib::console
