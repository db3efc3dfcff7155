#include "host/faces/console/JsonLine.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "Failure.h"
#include "host/faces/console/ConsoleSession.h"

namespace symlib::console {
namespace {

using Json = nlohmann::ordered_json;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes an even number of hexadecimal digits stand for, or none.
std::optional<std::string> BytesOfHex(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

const char* const kNotAnArray = "The line is not a JSON array of strings";
const char* const kBadElement =
    "Every element of a JSON line must be a string or {\"bytes\":\"HEX\"}";
const char* const kBadDigits =
    "A {\"bytes\"} element must hold an even number of hexadecimal digits";

// The parser's events turned into words. Depth 1 is the array's elements,
// depth 2 the members of an element that is an object. The first bad
// element is kept and told once the whole line has parsed: a line that does
// not parse is told as such first.
class WordCollector : public nlohmann::json_sax<Json> {
  public:
    std::vector<std::string> words;
    const char* problem = nullptr;

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }

    bool string(string_t& text) override {
        if (m_depth == 0) return false;  // not an array
        if (m_depth == 1) {
            if (!problem) words.push_back(std::move(text));
        } else if (m_depth == 2 && m_key == "bytes") {
            m_digits = std::move(text);
        }
        return true;
    }

    bool start_object(std::size_t) override {
        if (m_depth == 0) return false;  // not an array
        if (m_depth == 1) {
            m_goodObject = true;
            m_digits.reset();
        }
        if (m_depth == 2) Member();
        ++m_depth;
        return true;
    }

    bool key(string_t& name) override {
        if (m_depth == 2) {
            m_key = std::move(name);
            if (m_key != "bytes") m_goodObject = false;
            m_digits.reset();  // a later "bytes" takes the place of an earlier one
        }
        return true;
    }

    bool end_object() override {
        if (--m_depth == 1) EndBytesElement();
        return true;
    }

    bool start_array(std::size_t) override {
        if (m_depth == 1) Bad(kBadElement);
        if (m_depth == 2) Member();
        ++m_depth;
        return true;
    }

    bool end_array() override {
        --m_depth;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool Scalar() {
        if (m_depth == 0) return false;  // not an array
        if (m_depth == 1) Bad(kBadElement);
        if (m_depth == 2) Member();
        return true;
    }

    // A member that is not a string: the "bytes" member no longer holds digits.
    void Member() { m_digits.reset(); }

    void EndBytesElement() {
        if (!m_goodObject || !m_digits) return Bad(kBadElement);
        auto bytes = BytesOfHex(*m_digits);
        if (!bytes) return Bad(kBadDigits);
        if (!problem) words.push_back(std::move(*bytes));
    }

    void Bad(const char* text) {
        if (!problem) problem = text;
    }

    int m_depth = 0;
    bool m_goodObject = false;
    std::string m_key;
    std::optional<std::string> m_digits;
};

}  // namespace

std::vector<std::string> WordsOfJsonLine(std::string_view text) {
    WordCollector collector;
    if (!Json::sax_parse(text, &collector))
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, kNotAnArray);
    if (collector.problem)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, collector.problem);
    return std::move(collector.words);
}

}  // namespace symlib::console
