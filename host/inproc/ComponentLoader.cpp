/*
 * Turns a class id or ProgID into a live object and calls its members by name. CreateObject reads
 * the class id and library path from the registry, opens the library, gets a class object from it
 * and has that make the control; the LateBoundObject it returns holds both control and library.
 * Calls then go through IdOf and InvokeOrRaise, and a result code other than S_OK becomes a
 * Failure. Throughout, pointers into the library must be released before the library itself.
 */
#include "host/inproc/ComponentLoader.h"

#include <dlfcn.h>

#include <cstdio>

#include "Failure.h"
#include "RegistryStore.h"

namespace symlib::inproc {

namespace {

const char* const kSource = "symlib";

[[noreturn]] void CannotCreate(const std::string& why) {
    Raise(FailureNumber::CannotCreateComponent, kSource,
          RuntimeDescription(FailureNumber::CannotCreateComponent) + ": " + why);
}

std::string Hex(HRESULT hr) {
    char text[16];
    // The cast shows a negative result code by its bits, as in 0x80004005; with the closing zero
    // that takes 11 of the 16 characters.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The default value of an HKCU key as text; "" when missing or not text.
std::string DefaultText(const std::string& path) {
    RegistryStore::Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, path.c_str(), 0,
                               RegistryStore::AccessQueryValue, &key) != 0)
        return {};
    std::string text = RegistryStore::ReadText(key, nullptr).value_or("");
    RegistryStore::CloseKey(key);
    return text;
}

// A registry key name must stay one level: an id with a separator could
// otherwise name another key.
bool IsPlainKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- library

std::shared_ptr<ComponentLibrary> ComponentLibrary::Open(const std::string& path) {
    if (path.empty()) CannotCreate("no library file given");
    // Clears an older message, so that the one read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call;
    // RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        CannotCreate(why ? why : path);
    }
    // Owns the handle before the entry points are looked up: if one is missing, the throw destroys
    // library and the destructor closes the file. m_canUnloadNow is filled last, so it is still
    // null then and is not asked.
    std::shared_ptr<ComponentLibrary> library(new ComponentLibrary);
    library->m_path = path;
    library->m_handle = handle;
    auto find = [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (!symbol) CannotCreate(path + " has no entry point " + name);
        return symbol;
    };
    library->m_register = reinterpret_cast<HRESULT (*)()>(find("DllRegisterServer"));
    library->m_unregister = reinterpret_cast<HRESULT (*)()>(find("DllUnregisterServer"));
    library->m_getClassObject =
        reinterpret_cast<HRESULT (*)(const char*, const char*, void**)>(find("DllGetClassObject"));
    library->m_canUnloadNow = reinterpret_cast<HRESULT (*)()>(find("DllCanUnloadNow"));
    return library;
}

ComponentLibrary::~ComponentLibrary() {
    if (!m_handle) return;
    // Without all entry points nothing of the library was used.
    if (!m_canUnloadNow || m_canUnloadNow() == S_OK) dlclose(m_handle);
}

HRESULT ComponentLibrary::RegisterServer() const { return m_register(); }
HRESULT ComponentLibrary::UnregisterServer() const { return m_unregister(); }
HRESULT ComponentLibrary::GetClassObject(const char* clsid, const char* iid, void** out) const {
    return m_getClassObject(clsid, iid, out);
}
HRESULT ComponentLibrary::CanUnloadNow() const { return m_canUnloadNow(); }

// ---------------------------------------------------------------- registry

std::string InprocServerPath(const std::string& classId) {
    if (!IsPlainKeyName(classId)) return {};
    return DefaultText("Software\\Classes\\CLSID\\" + classId + "\\InprocServer32");
}

std::string ClassIdOfProgId(const std::string& progId) {
    if (!IsPlainKeyName(progId)) return {};
    return DefaultText("Software\\Classes\\" + progId + "\\CLSID");
}

// ---------------------------------------------------------------- failures

FailureRecord FailureOfResult(HRESULT hr, const ExcepInfo& info, const std::string& member) {
    // For this code the member's own failure is in info; for the others a record is put together
    // here from the code and, mostly, the member's name.
    if (hr == DISP_E_EXCEPTION) return FailureRecordOf(info);
    FailureRecord record;
    record.source = kSource;
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) {
        record.number = FailureNumber::NotSupported;
        record.description = "Object doesn't support this property or method: " + member;
    } else if (hr == DISP_E_BADPARAMCOUNT) {
        record.number = 450;
        record.description = "Wrong number of arguments or invalid property assignment: " + member;
    } else if (hr == DISP_E_PARAMNOTOPTIONAL) {
        record.number = 449;
        record.description = "Argument not optional: " + member;
    } else if (hr == DISP_E_TYPEMISMATCH) {
        record.number = FailureNumber::TypeMismatch;
        record.description = RuntimeDescription(FailureNumber::TypeMismatch);
    } else if (hr == DISP_E_OVERFLOW) {
        record.number = FailureNumber::Overflow;
        record.description = RuntimeDescription(FailureNumber::Overflow);
    } else {
        // E_FAIL from a member Foo, for example, reads "Automation error 0x80004005: Foo".
        record.number = FailureNumber::AutomationError;
        record.description = "Automation error " + Hex(hr) + ": " + member;
    }
    return record;
}

// ---------------------------------------------------------------- objects

LateBoundObject::LateBoundObject(std::shared_ptr<ComponentLibrary> library,
                                 ComPtr<IDispatch> dispatch)
    : m_library(std::move(library)), m_dispatch(std::move(dispatch)) {}

LateBoundObject::~LateBoundObject() { Release(); }

void LateBoundObject::Release() {
    // The object's code lives in the library: the object goes first.
    m_dispatch.reset();
    // If this was the last hold, ~ComponentLibrary now asks whether it may unload; with the object
    // still alive the answer could be no and the library would stay open.
    m_library.reset();
}

DISPID LateBoundObject::IdOf(const std::string& name) const {
    if (!m_dispatch) RaiseRuntime(FailureNumber::ObjectNotSet, kSource);
    std::vector<DISPID> ids;
    HRESULT hr = m_dispatch->GetIDsOfNames({name}, ids);
    // Whatever code the lookup gave, the caller sees an unknown member, 438. One name was asked
    // for, so the first id is the answer.
    if (hr != S_OK || ids.empty()) throw Failure(FailureOfResult(DISP_E_UNKNOWNNAME, {}, name));
    return ids[0];
}

Variant LateBoundObject::InvokeOrRaise(const std::string& name, uint16_t flags,
                                       std::vector<Variant>& args) const {
    DISPID id = IdOf(name);
    Variant result;
    ExcepInfo info;
    // args is the caller's own vector, so by-reference arguments come back through it; info is
    // read when the code is DISP_E_EXCEPTION.
    HRESULT hr = m_dispatch->Invoke(id, flags, args, &result, &info);
    if (hr != S_OK) throw Failure(FailureOfResult(hr, info, name));
    return result;
}

Variant LateBoundObject::Call(const std::string& name, std::vector<Variant>& args) const {
    // Both flags, because the name alone does not tell a method from a property read.
    return InvokeOrRaise(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

Variant LateBoundObject::Call(const std::string& name, std::vector<Variant>&& args) const {
    // The named parameter is an lvalue and so binds to InvokeOrRaise's reference; what the member
    // writes back into a temporary is lost with it.
    return InvokeOrRaise(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

void LateBoundObject::SetRef(const std::string& name, Variant value) const {
    std::vector<Variant> args{std::move(value)};
    InvokeOrRaise(name, DISPATCH_PROPERTYPUTREF, args);
}

LateBoundObject CreateObject(const std::string& classIdOrProgId, std::shared_ptr<WidgetSite> site) {
    std::string classId = classIdOrProgId;
    // A leading brace marks a class id, which needs no ProgID lookup. An empty string takes the
    // ProgID branch, finds nothing and is raised as unregistered.
    if (classId.empty() || classId.front() != '{') {
        classId = ClassIdOfProgId(classIdOrProgId);
        if (classId.empty()) CannotCreate("no class is registered as " + classIdOrProgId);
    }
    const std::string path = InprocServerPath(classId);
    if (path.empty()) CannotCreate("class " + classId + " is not registered");
    auto library = ComponentLibrary::Open(path);

    // Declared after library, so that when a check below throws, the pointers are released while
    // the library is still open.
    ComPtr<IControlFactory> factory;
    HRESULT hr = library->GetClassObject(classId.c_str(), IID_IControlFactory, factory.put());
    if (hr != S_OK || !factory)
        CannotCreate(path + " gives no class object for " + classId + " (" + Hex(hr) + ")");
    ComPtr<IDispatch> dispatch;
    hr = factory->CreateControl(std::move(site), IID_IDispatch, dispatch.put());
    factory.reset();
    if (hr != S_OK || !dispatch)
        CannotCreate("the class object of " + classId + " refused (" + Hex(hr) + ")");
    return LateBoundObject(std::move(library), std::move(dispatch));
}

}  // namespace symlib::inproc
