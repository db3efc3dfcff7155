/*
 * Converts between text and numbers, raising runtime failures where a value does not fit.
 * ParseNumber decides what counts as a number: IsNumeric, TextToBool and TextToLong rely on it,
 * and TextToLong passes its result on to ToLong for rounding and the range check.
 */
#include "Conversions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Failure.h"

namespace Conversions {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// range is tested after rounding, so 2147483647.4 fits while 2147483647.5 overflows. NaN needs its
// own test, since it compares false with both limits.
int32_t ToLong(double value) {
    double rounded = std::nearbyint(value);
    if (std::isnan(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0)
        RaiseRuntime(FailureNumber::Overflow);
    return static_cast<int32_t>(rounded);
}

int16_t ToInteger(double value) {
    double rounded = std::nearbyint(value);
    if (std::isnan(rounded) || rounded < -32768.0 || rounded > 32767.0)
        RaiseRuntime(FailureNumber::Overflow);
    return static_cast<int16_t>(rounded);
}

std::string Trim(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// "a,,b" gives three parts with keepEmpty and two without. Empty text gives one empty part or
// none, and a trailing separator counts as followed by an empty part.
std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        std::string_view part =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (keepEmpty || !part.empty()) parts.emplace_back(part);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<double> ParseNumber(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    size_t last = text.find_last_not_of(" \t");
    std::string body(text.substr(first, last - first + 1));
    // Only plain decimal forms: no hexadecimal, infinity or NaN spellings.
    size_t i = 0;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    bool digits = false;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, digits = true;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, digits = true;
    }
    if (!digits) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        size_t j = i + 1;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        bool expDigits = false;
        while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j])))
            ++j, expDigits = true;
        if (!expDigits) return std::nullopt;
        i = j;
    }
    // Anything left over refuses the whole text, as with "12 3" or "0x10", where the scan stops at
    // the "x".
    if (i != body.size()) return std::nullopt;
    errno = 0;
    double value = std::strtod(body.c_str(), nullptr);
    return value;
}

bool IsNumeric(std::string_view text) { return ParseNumber(text).has_value(); }

// The words are tried first, in any case; other text must be a number, so "0" is false, "-1" is
// true and "yes" raises a type mismatch.
bool TextToBool(std::string_view text) {
    std::string upper = UpperAscii(Trim(text));
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    auto number = ParseNumber(text);
    if (!number) RaiseRuntime(FailureNumber::TypeMismatch);
    return *number != 0.0;
}

int32_t TextToLong(std::string_view text) {
    auto number = ParseNumber(text);
    if (!number) RaiseRuntime(FailureNumber::TypeMismatch);
    return ToLong(*number);
}

}  // namespace Conversions
