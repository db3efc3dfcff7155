#pragma once
// Writes JSON text straight into a string, value by value, the way the
// console's answers are written: no spaces, strings in UTF-8 as they are
// (only quotes, backslashes and control characters escaped), and a string
// that is not UTF-8 in its bytes form {"bytes":"HEX"}. A big answer is
// written without first being built as one JSON value, and the writer holds
// nothing of its own: what it wrote lives in the string alone, so a failure
// half way leaves nothing to tear down but the string.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace symlib::console {

// True for well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

class JsonWriter {
  public:
    using Json = nlohmann::ordered_json;

    // Appends to out; a value written after what out already ends with is
    // separated from it by a comma unless out ends an opening bracket or a key.
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The next member's name (a name of the program's own: written as given).
    void Key(std::string_view key);

    // A string, or its bytes form when it is not UTF-8. A long string makes
    // room for its whole escaped text once.
    void String(std::string_view text);
    void Bool(bool value);
    void Integer(int64_t value);
    void Null();
    // Any JSON value, its strings written as String writes them.
    void Value(const Json& value);

    // A member that is a string: Key(key) and String(text).
    void Member(std::string_view key, std::string_view text) {
        Key(key);
        String(text);
    }

    std::string& Text() { return m_out; }

  private:
    void Separate();
    void Escaped(std::string_view text);
    void Bytes(std::string_view text);

    std::string& m_out;
};

}  // namespace symlib::console
