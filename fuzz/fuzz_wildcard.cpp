// The wildcard matcher against a plain dynamic-programming reference, with
// and without letter-case folding, and the disk form of panel paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"
#include "FuzzSupport.h"

namespace {

char Fold(char c, bool ignoreCase) {
    return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// match[i][j]: the first i characters of text against the first j of pattern.
bool Reference(std::string_view text, std::string_view pattern, bool ignoreCase) {
    std::vector<std::vector<bool>> match(text.size() + 1, std::vector<bool>(pattern.size() + 1));
    match[0][0] = true;
    for (size_t j = 1; j <= pattern.size(); ++j)
        match[0][j] = match[0][j - 1] && pattern[j - 1] == '*';
    for (size_t i = 1; i <= text.size(); ++i) {
        for (size_t j = 1; j <= pattern.size(); ++j) {
            const char p = pattern[j - 1];
            if (p == '*')
                match[i][j] = match[i][j - 1] || match[i - 1][j];
            else
                match[i][j] = match[i - 1][j - 1] &&
                              (p == '?' || Fold(p, ignoreCase) == Fold(text[i - 1], ignoreCase));
        }
    }
    return match[text.size()][pattern.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 512) return 0;
    const bool ignoreCase = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Text and pattern are separated by the first NUL; without one the
    // pattern is empty.
    const size_t cut = rest.find('\0');
    const std::string_view text = rest.substr(0, cut);
    const std::string_view pattern =
        cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const bool got = FileSystem::WildcardMatch(text, pattern, ignoreCase);
    if (got != Reference(text, pattern, ignoreCase))
        fuzzing::Fail("WildcardMatch(\"" + std::string(text) + "\", \"" + std::string(pattern) +
                      "\", " + (ignoreCase ? "true" : "false") + ") answered " +
                      (got ? "true" : "false"));

    const std::string disk = FileSystem::ToDiskPath(rest);
    if (disk.size() != rest.size() || disk.find('\\') != std::string::npos)
        fuzzing::Fail("ToDiskPath kept a backslash or changed the length");
    return 0;
}
