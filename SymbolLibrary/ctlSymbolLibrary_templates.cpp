// The drawing template catalogue.
#include "ctlSymbolLibrary.h"

std::string ctlSymbolLibrary::DrawingTemplateList() const { return {}; }
bool ctlSymbolLibrary::CheckDrawingTemplate(const std::string&) { return false; }
bool ctlSymbolLibrary::IsFolderInTemplate(const std::string&, const std::string&) const { return false; }
void ctlSymbolLibrary::LoadDrawingTemplates() {}
void ctlSymbolLibrary::ListDrawingTemplates() {}
void ctlSymbolLibrary::GetDrawingTemplateFolders(XmlNode, const std::string&) {}
void ctlSymbolLibrary::CopyChildElements(XmlNode, const XmlNode&) {}
void ctlSymbolLibrary::AddFolderKeys(const std::string&, const std::vector<XmlNode>&) {}
void ctlSymbolLibrary::AddSymbolMaps(const std::string&, const std::vector<XmlNode>&) {}
XmlNode ctlSymbolLibrary::TemplateElement(const std::string&) const { return {}; }
