/*
 * Reads command words into typed values and turns values, failures and log records into JSON. The
 * parsing helpers return only on success: a bad word leaves through Raise as an
 * InvalidProcedureCall failure, echoed through Quoted so that a long word cannot swell the
 * message. Results go out either as a Json value or straight through a JsonWriter; the paired
 * overloads give the same members in the same order, so a change to one needs the same change in
 * the other.
 */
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
    // The word is longer than 200 bytes here, so word[cut] can be read and is the first byte
    // dropped. With a three-byte character at offsets 199 to 201, word[200] is a continuation
    // byte, cut falls to 199 and the whole character goes.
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
    // from_chars also accepts "inf" and "nan", hence the isfinite test, and it stops at the first
    // character it cannot use, hence ptr against end: "12x" stops at the x. A "+-5" arrives with
    // ptr equal to end and is caught by ec alone.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              what + " " + Quoted(text) + " is not a number");
    return value;
}

bool ParseBool(const std::string& text, const std::string& what) {
    std::string lower;
    // std::tolower is undefined for negative values other than EOF, so the char passes through
    // unsigned char first.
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
            // A float is widened to double, so 0.1f shows as 0.10000000149011612; an alternative
            // not named here becomes null.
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

void Write(JsonWriter& out, const Variant& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Floating-point values go through ToJson, so both forms show them alike; the types
            // named here are written without building a Json.
            if constexpr (std::is_same_v<T, std::string>)
                out.String(v);
            else if constexpr (std::is_same_v<T, bool>)
                out.Bool(v);
            else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
                out.Integer(v);
            else
                out.Value(ToJson(value));
        },
        value.value());
}

void Write(JsonWriter& out, const FailureRecord& failure) {
    out.BeginObject();
    out.Key("number");
    out.Integer(failure.number);
    out.Member("source", failure.source);
    out.Member("description", failure.description);
    out.EndObject();
}

void Write(JsonWriter& out, const ErrorLogRecord& r) {
    out.BeginObject();
    out.Member("source", r.source);
    out.Member("description", r.description);
    out.Member("helpFile", r.helpFile);
    out.Key("helpContext");
    out.Integer(r.helpContext);
    out.Key("number");
    out.Integer(r.number);
    out.Member("procedure", r.procedure);
    out.Key("style");
    out.Integer(r.style);
    out.Key("extra1");
    out.Integer(r.extra1);
    out.Key("extra2");
    out.Integer(r.extra2);
    out.EndObject();
}

Json Geometry(const Widget& w) {
    return Json{{"left", w.Left()}, {"top", w.Top()}, {"width", w.Width()}, {"height", w.Height()}};
}

Json Document(const std::shared_ptr<XmlDocument>& doc) {
    if (!doc) return nullptr;
    return doc->Xml();
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // A text of blanks only ends here, so the search from the back is sure to find something. For
    // " a b \r\n" first is 1 and last is 3, which keeps the three characters "a b".
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace symlib::console
