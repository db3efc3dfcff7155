#pragma once
// Number and text conversions that behave as the automation runtime's do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Conversions {

// Rounds to the nearest integer, halves to even, and raises 6 (overflow) when
// the result does not fit in 32 or 16 bits.
int32_t ToLong(double value);
int16_t ToInteger(double value);

// Parses a decimal number: optional surrounding blanks, sign, decimal point
// and exponent. Empty when the text is no such number.
std::optional<double> ParseNumber(std::string_view text);

// True when ParseNumber accepts the text.
bool IsNumeric(std::string_view text);

// CBool of text: "true"/"false" in any letter case, or a number (zero is
// false); anything else raises 13.
bool TextToBool(std::string_view text);

// CLng of text: a number rounded half to even; 13 for text that is no
// number, 6 outside the 32-bit range.
int32_t TextToLong(std::string_view text);

// Removes leading and trailing blanks (spaces only, as Trim$ does).
std::string Trim(std::string_view text);

// The parts of a list separated by separator, in order. With keepEmpty,
// empty parts count ("A;" gives "A" and ""), as Split does; without, they
// are left out.
std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty);

// Upper-cases ASCII letters.
std::string UpperAscii(std::string_view text);

}  // namespace Conversions
