// What the panel does when a workspace opens or closes.
#include "ctlSymbolLibrary.h"

void ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen() {}
void ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceClose() {}
