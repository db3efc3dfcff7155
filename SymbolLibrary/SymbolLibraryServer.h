#ifndef QX380SYMBOLLIBRARY_SYMBOLLIBRARYSERVER_H
#define QX380SYMBOLLIBRARY_SYMBOLLIBRARYSERVER_H
/* The entry points of the in-process component library QX380SymbolLibrary
 * ("MorvoTelux Symbol Library Control"), callable from C and C++. A host
 * finds the library through the class registration, opens it with dlopen
 * and looks these four names up with dlsym; nothing else of the library is
 * needed to create the control and drive it through its dispatch interface.
 *
 * Class and interface ids are the registry texts "{XXXXXXXX-...}", compared
 * without regard to case.
 *
 * The registration is per user, in the registry store's HKCU root under
 * Software\Classes:
 *
 *   CLSID\{49ABAE01-...}                 (default) "ctlSymbolLibrary"
 *     InprocServer32                     (default) absolute path of the library,
 *                                        ThreadingModel "Apartment"
 *     ProgID                             (default) "QX380SymbolLibrary.ctlSymbolLibrary"
 *     TypeLib                            (default) the type library id
 *     Version                            (default) the type library version
 *     Control                            (marks an embeddable control)
 *   QX380SymbolLibrary.ctlSymbolLibrary  (default) "ctlSymbolLibrary"
 *     CLSID                              (default) the class id
 *   TypeLib\{F80FD4CA-...}\1.0           (default) "MorvoTelux Symbol Library Control"
 *   Interface\{DBE7570A-...}             (default) "_ctlSymbolLibrary"
 *   Interface\{9A8A7835-...}             (default) "__ctlSymbolLibrary"
 *     each with ProxyStubClsid32 and TypeLib (the type library id, Version)
 *
 * Registering remembers, in the class key, which keys above the library's
 * own it had to create; unregistering deletes the library's keys and then
 * those created keys that nothing else has come to use since, so that the
 * store holds what it held before registration. */

#include "ResultCodes.h"

#if defined(__GNUC__)
#define QX380SYMBOLLIBRARY_EXPORT __attribute__((visibility("default")))
#else
#define QX380SYMBOLLIBRARY_EXPORT
#endif

#define QX380_CLSID_ctlSymbolLibrary "{49ABAE01-17FB-41DF-A7CB-5857A7F0D516}"
#define QX380_DIID__ctlSymbolLibrary "{DBE7570A-AD97-42C4-9D17-F5520BD7421D}"
#define QX380_DIID___ctlSymbolLibrary "{9A8A7835-6603-4CF9-859B-9C71C79C75E9}"
#define QX380_LIBID_QX380SymbolLibrary "{F80FD4CA-570F-411B-AB11-866A6A7A4B63}"
#define QX380_TYPELIB_VERSION "1.0"
#define QX380_PROGID_ctlSymbolLibrary "QX380SymbolLibrary.ctlSymbolLibrary"
#define QX380_LIBRARY_DESCRIPTION "MorvoTelux Symbol Library Control"
/* The file name a host passes to dlopen when it has no registration to go by. */
#define QX380_LIBRARY_FILE "libQX380SymbolLibrary.so"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the class registration. S_OK when all of it was written;
 * SELFREG_E_CLASS (class keys) or SELFREG_E_TYPELIB (type library and
 * interface keys) when a write was refused, after taking back what this call
 * wrote. */
QX380SYMBOLLIBRARY_EXPORT HRESULT DllRegisterServer(void);

/* Removes what DllRegisterServer wrote and nothing else. S_OK also when the
 * class was not registered; SELFREG_E_CLASS when a removal was refused. */
QX380SYMBOLLIBRARY_EXPORT HRESULT DllUnregisterServer(void);

/* The class object of clsid as interface iid (IUnknown, IClassFactory or
 * IControlFactory), with one reference for the caller. E_POINTER for a null
 * out; CLASS_E_CLASSNOTAVAILABLE for another class; E_NOINTERFACE for
 * another interface. *out is null whenever the call fails. */
QX380SYMBOLLIBRARY_EXPORT HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out);

/* S_OK when no class object or control of the library is alive and no lock
 * is held, so the host may close the library; S_FALSE otherwise. */
QX380SYMBOLLIBRARY_EXPORT HRESULT DllCanUnloadNow(void);

typedef HRESULT (*QX380DllRegisterServerFn)(void);
typedef HRESULT (*QX380DllUnregisterServerFn)(void);
typedef HRESULT (*QX380DllGetClassObjectFn)(const char*, const char*, void**);
typedef HRESULT (*QX380DllCanUnloadNowFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QX380SYMBOLLIBRARY_SYMBOLLIBRARYSERVER_H */
