// Uses the installed panel as a host would: the control directly, its
// dispatch interface, and the component entry points.
#include <cstdio>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "SymbolLibraryServer.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibraryDispatch.h"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    // A registry of this run only: the user's settings stay untouched.
    RegistryStore::SetLocation(argv[1]);
    if (DllRegisterServer() != S_OK) return 1;
    {
        auto control = ctlSymbolLibraryDispatch::Create();
        std::vector<DISPID> ids;
        if (control->GetIDsOfNames({"templatebasedon"}, ids) != S_OK) return 2;
        std::vector<Variant> args{"Unknown"};
        Variant result;
        ExcepInfo info;
        if (control->Invoke(ids[0], DISPATCH_METHOD, args, &result, &info) != S_OK) return 3;
        if (result.ToString() != "PFD") return 4;
        if (control->Control().TemplateBasedOn("Unknown") != "PFD") return 5;
        if (DllCanUnloadNow() != S_FALSE) return 6;
    }
    if (DllCanUnloadNow() != S_OK) return 7;
    if (DllUnregisterServer() != S_OK) return 8;
    std::puts("installed host: ok");
    return 0;
}
