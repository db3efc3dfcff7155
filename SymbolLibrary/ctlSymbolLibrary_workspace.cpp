// What the panel does when a workspace opens or closes.
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibrary_p.h"

void ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen() {
    try {
        // Every open starts from empty catalogues, so both are fetched again.
        m_oSymbolCatalogue.reset();
        m_oTemplateDoc.reset();
        m_templateElementIndex.clear();
        m_oTemplateFolderKeys.reset();
        m_oSymbolMaps.reset();

        m_TreeView1->ClearNodes();
        m_KLListView1->ClearItems();

        m_sSymbolRoot = Ref(Ref(m_oDatabaseServer).CurrentWorkspace()).SymbolRootFolder();

        // A failure from here on ends the sequence; the steps before it stay done.
        LoadSymbols();
        ListDrawingTemplates();
        CheckDrawingTemplate("Sim");
        CheckDrawingTemplate("PFD");
        BuildFolderTree("PFD");
        m_sDialogType = "PFD";
        UpdateList(m_sSymbolRoot, "*.sym", *m_KLListView1);
    } catch (...) {
        SymbolLibraryDetail::LogDirect("ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen",
                                       CaughtFailure());
    }
}

void ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceClose() {
    // Only the tree and the list are emptied: catalogues, root folder and
    // dialog type stay until the next open replaces them.
    try {
        m_TreeView1->ClearNodes();
        m_KLListView1->ClearItems();
    } catch (...) {
        SymbolLibraryDetail::LogDirect("ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkgroupClose",
                                       CaughtFailure());
    }
}
