// The symbol list of a folder.
#include "ctlSymbolLibrary.h"

void ctlSymbolLibrary::DisplaySymbols(const std::shared_ptr<TreeNode>&) {}
void ctlSymbolLibrary::UpdateList(const std::string&, const std::string&, ListView&) {}
std::string ctlSymbolLibrary::InstrumentDisplayName(const std::string& name) { return name; }
