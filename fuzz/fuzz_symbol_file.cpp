// Symbol file text: the parser either gives a symbol whose drawing is XML
// that loads again, or refuses the text as no symbol; nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Failure.h"
#include "FuzzSupport.h"
#include "XmlDocument.h"
#include "host/workspace/SymbolFile.h"

namespace SymbolFile = symlib::SymbolFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const SymbolFile::Definition symbol = SymbolFile::Parse(text, "Fuzz\\Input.sym");
        auto drawing = XmlDocument::Create();
        if (!drawing->LoadXml(symbol.svg))
            fuzzing::Fail("the drawing of a symbol does not load: " + symbol.svg);
        if (drawing->DocumentElement().Name() != "svg")
            fuzzing::Fail("the drawing is no svg element");
    } catch (const Failure& failure) {
        if (failure.record().number != SymbolFile::NotASymbol)
            fuzzing::Fail("Parse raised " + std::to_string(failure.record().number) + ": " +
                          failure.record().description);
    }
    return 0;
}
