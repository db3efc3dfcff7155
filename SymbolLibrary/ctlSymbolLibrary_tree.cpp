// The symbol catalogue and the folder tree.
#include "ctlSymbolLibrary.h"

void ctlSymbolLibrary::LoadSymbols() {}
void ctlSymbolLibrary::BuildFolderTree(const std::string&) {}
void ctlSymbolLibrary::AddFolderElements(const XmlNode&, const std::string&, int32_t&) {}
void ctlSymbolLibrary::AddDiskFolders(const std::string&, const std::string&, int32_t&) {}
void ctlSymbolLibrary::ResetTree(const std::string&) {}
void ctlSymbolLibrary::ReloadFolders() {}
void ctlSymbolLibrary::SaveTemplateFolder(const std::string&) {}
void ctlSymbolLibrary::RestoreTemplateFolder(const std::string&) {}
void ctlSymbolLibrary::SelectFolderByText(const std::string&) {}
void ctlSymbolLibrary::ExpandToNode(const std::shared_ptr<TreeNode>&) {}
void ctlSymbolLibrary::TreeView1_NodeClick(const std::shared_ptr<TreeNode>&) {}
