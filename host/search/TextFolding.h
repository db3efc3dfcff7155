#pragma once
// Search text folding: the form in which symbol names, descriptions, folder
// paths and the user's query are compared.
//
// Letters lose their case and their accents ("Ventil-Kugelhahn É" and
// "ventil kugelhahn e" fold alike), every run of characters that are neither
// letters nor digits becomes one blank, and blanks at either end go. So the
// folded text is a sequence of words separated by single blanks. ASCII text
// is folded by a table; other text goes through ICU: canonical decomposition,
// full case folding (ß becomes ss), combining marks dropped, and the Latin
// letters that carry their stroke or ligature inside the letter (ø, ł, đ, æ,
// œ, þ ...) spelt with plain letters. Bytes that are not UTF-8 count as
// separators.

#include <string>
#include <string_view>

namespace symlib::search {

// The folded form of UTF-8 text; "" for text without a letter or digit.
std::string Fold(std::string_view text);

// Appends the folded form of text to out (nothing for text without a letter
// or digit); the cheap road for building many folded texts in one buffer.
void AppendFolded(std::string& out, std::string_view text);

}  // namespace symlib::search
