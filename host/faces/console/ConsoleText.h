#pragma once
// What the console face's commands share: the JSON they answer with, the
// words they take, and how a command refuses its arguments.

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorLog.h"
#include "Failure.h"
#include "Variant.h"
#include "host/faces/console/ConsoleSession.h"
#include "host/faces/console/JsonWriter.h"

class Widget;
class XmlDocument;

namespace symlib::console {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// ---- Bounds of what a line may give -------------------------------------------

// The most of a word an answer shows back: a bad word (an unknown command,
// a number that is none) is echoed by its first 200 bytes.
inline constexpr size_t kLongestEcho = 200;
// The longest line read: 16 MiB. A longer one is refused without being kept.
inline constexpr size_t kLongestLine = size_t{16} << 20;
// The longest value name, in UTF-16 units as the registry counts them.
inline constexpr size_t kLongestValueName = 16383;
// The longest text value reg-set writes: 1 MiB.
inline constexpr size_t kLongestValueData = size_t{1} << 20;

// The first kLongestEcho bytes of word, cut before a UTF-8 character that
// would not fit whole; the word itself when it is not longer.
std::string Clipped(const std::string& word);
// The word in double quotes as an answer echoes it: a longer word is shown
// by its clipped start, "..." and its length in bytes.
std::string Quoted(const std::string& word);

// Raises 5 (kConsoleSource) with "usage: " and text.
[[noreturn]] void Usage(const std::string& text);
// Raises Usage(usage) unless args holds count words.
void Arity(const Args& args, size_t count, const std::string& usage);

// Where a number starts for from_chars, which takes a "-" itself: past one
// optional "+". Null when a second sign follows it ("+-5"): a number takes
// one sign.
inline const char* PastPlus(const char* begin, const char* end) {
    if (begin == end || *begin != '+') return begin;
    ++begin;
    return begin != end && (*begin == '-' || *begin == '+') ? nullptr : begin;
}

template <class Int>
Int ParseInteger(const std::string& text, const std::string& what) {
    Int value{};
    const char* end = text.data() + text.size();
    const char* begin = PastPlus(text.data(), end);
    auto [ptr, ec] = begin ? std::from_chars(begin, end, value)
                           : std::from_chars_result{end, std::errc::invalid_argument};
    if (text.empty() || ec != std::errc() || ptr != end)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              what + " " + Quoted(text) + " is not a whole number in range");
    return value;
}

// A number (finite), or 5 naming what it was meant to be.
double ParseNumber(const std::string& text, const std::string& what);
// true or false in any letter case, or 5.
bool ParseBool(const std::string& text, const std::string& what);

// Values, failures, error-log records, geometry and documents as answers show them.
Json ToJson(const Variant& value);
Json ToJson(const FailureRecord& failure);
Json ToJson(const ErrorLogRecord& r);
// The same, written where the writer stands.
void Write(JsonWriter& out, const Variant& value);
void Write(JsonWriter& out, const FailureRecord& failure);
void Write(JsonWriter& out, const ErrorLogRecord& r);
Json Geometry(const Widget& w);
Json Document(const std::shared_ptr<XmlDocument>& doc);

// Names from the disk may hold any bytes; JSON strings carry UTF-8 only. Such
// a text travels as {"bytes":"HEX"}, its bytes in hexadecimal, in the
// answers (JsonWriter writes it so), and a JSON line takes the same object
// wherever it takes a string (JsonLine.h), so that every name an answer
// shows can be given back.

// The text without blanks and line ends around it.
std::string Trim(const std::string& text);

}  // namespace symlib::console
