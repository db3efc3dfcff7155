// Placing a symbol from the list, and the list's view-mode menu.
#include "ctlSymbolLibrary.h"

void ctlSymbolLibrary::KLListView1_MouseUp(int16_t, int16_t, float, float) {}
std::shared_ptr<SymbolBehaviour> ctlSymbolLibrary::GetSymbolBehaviour(const std::string&) { return nullptr; }
