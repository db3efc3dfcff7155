#pragma once
// The layout of a workspace folder:
//
//   WORKSPACE/
//     Symbols/             the symbol root folder: symbol files (*.sym, SymbolFile.h) in
//                          it and in the folders below it (walked as SymbolWalk.h says)
//     templates.xml        answer of "DwgAppDiagram::ListDrawingTemplates", as stored
//     templates/NAME.xml   answer of "DwgAppDiagram::GetDrawingTemplateFolders" for the
//                          template NAME, percent-encoded (EncodeTemplateName)
//     symbols.xml          answer of "DwgAppStockpile::ListSymbols"; without it the
//                          catalogue is built from the *.sym files under Symbols/
//
// No answer file may hold more than kMaxAnswerBytes.

#include <cstdint>
#include <string>

namespace symlib {

// A template name as a file name: every byte outside A-Z a-z 0-9 - _ becomes
// %XX (upper-case hex), so that "..", "/" and "\" never reach the disk as such.
std::string EncodeTemplateName(const std::string& name);

// Answer files larger than this are refused: no answer of a workspace comes
// near it, and reading one would take the memory of the machine.
inline constexpr uint64_t kMaxAnswerBytes = 256ull * 1024 * 1024;

}  // namespace symlib
