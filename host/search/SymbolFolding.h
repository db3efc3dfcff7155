#pragma once
// The folded texts a symbol is searched by: its names, one field a line
// (file name without extension, Name, and in an instrument folder the list's
// instrument name, each only when it differs from the fields before it),
// then its description. Words are separated by ' ' and fields by '\n'.

#include <cstdint>
#include <string>
#include <string_view>

namespace symlib::search {

// A symbol's texts as the catalogue gives them, not yet folded.
struct SymbolTexts {
    std::string_view stem;         // the file name without its extension
    std::string_view name;         // the Name attribute ("" without one)
    std::string_view display;      // the instrument name; "" outside instrument folders
    std::string_view description;  // "" without one
};

// How much of the folded texts appended are names and description.
struct FoldedLengths {
    uint16_t names = 0, description = 0;
};

// Appends the folded names and then the folded description of texts to out.
FoldedLengths AppendFoldedSymbol(std::string& out, const SymbolTexts& texts);

}  // namespace symlib::search
