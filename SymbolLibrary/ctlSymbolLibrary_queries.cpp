// The template conversion queries.
#include "ctlSymbolLibrary.h"

std::string ctlSymbolLibrary::GetTemplateConversionTargets(const std::string&) { return {}; }
std::string ctlSymbolLibrary::GetSymbolMap(const std::string&, const std::string&, const std::string&, bool) { return {}; }
bool ctlSymbolLibrary::IsDiagramConversion(const std::string&, const std::string&, bool&) { return false; }
std::string ctlSymbolLibrary::TemplateBasedOn(const std::string&) { return "PFD"; }
std::string ctlSymbolLibrary::GetTemplatePackage(const std::string&) { return {}; }
