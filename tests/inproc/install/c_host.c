/* The entry-point header from C, built with the pkg-config file. */
#include <stdio.h>

#include "SymbolLibraryServer.h"

int main(void) {
    void* out = (void*)&out;
    HRESULT hr = DllGetClassObject("{00000000-0000-0000-0000-000000000000}",
                                   "{00000001-0000-0000-C000-000000000046}", &out);
    if (hr != CLASS_E_CLASSNOTAVAILABLE || out != NULL) return 1;
    if (DllCanUnloadNow() != S_OK) return 2;
    puts("C host: ok");
    return 0;
}
