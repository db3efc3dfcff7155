#pragma once
// The library's count of live class objects, controls and locks, which
// DllCanUnloadNow answers from.

namespace SymbolLibraryServer {

void ObjectCreated();
void ObjectDestroyed();

}  // namespace SymbolLibraryServer
