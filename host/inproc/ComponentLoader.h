#pragma once
// The late-bound road to an in-process component: find the library a class
// id is registered with, open it with dlopen, ask its class object for an
// object and drive that object only through its dispatch interface. Nothing
// here links against the component library.

#include <memory>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "Variant.h"

class WidgetSite;

namespace symlib::inproc {

// An in-process component library opened with dlopen, with its entry points.
class ComponentLibrary {
  public:
    // Opens the library file (a bare file name goes through the loader's
    // search path). Raises 429 with the loader's message when the file does
    // not open or lacks any of the four entry points.
    static std::shared_ptr<ComponentLibrary> Open(const std::string& path);
    // Closes the library when it says it can be unloaded; a library with
    // objects still alive stays loaded, so that their code stays mapped.
    ~ComponentLibrary();
    ComponentLibrary(const ComponentLibrary&) = delete;
    ComponentLibrary& operator=(const ComponentLibrary&) = delete;

    const std::string& Path() const { return m_path; }
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    HRESULT GetClassObject(const char* clsid, const char* iid, void** out) const;
    HRESULT CanUnloadNow() const;

  private:
    ComponentLibrary() = default;
    std::string m_path;
    void* m_handle = nullptr;
    HRESULT (*m_register)() = nullptr;
    HRESULT (*m_unregister)() = nullptr;
    HRESULT (*m_getClassObject)(const char*, const char*, void**) = nullptr;
    HRESULT (*m_canUnloadNow)() = nullptr;
};

// The library file registered for the class (InprocServer32 under HKCU
// Software\Classes\CLSID\{id}); "" when the class is not registered.
std::string InprocServerPath(const std::string& classId);
// The class id a ProgID names (its CLSID key); "" when none.
std::string ClassIdOfProgId(const std::string& progId);

// The failure that a late-bound call's result code stands for, as the
// automation runtime raises it: the member's own record for
// DISP_E_EXCEPTION, 438 for an unknown member or kind of call, 450 for a
// wrong argument count, 449 for a missing argument, 13 and 6 for arguments
// that do not convert, 440 for any other code.
FailureRecord FailureOfResult(HRESULT hr, const ExcepInfo& info, const std::string& member);

// An object reached only through its dispatch interface. It keeps the
// library loaded for as long as it lives, and lets the object go first.
class LateBoundObject {
  public:
    LateBoundObject(std::shared_ptr<ComponentLibrary> library, ComPtr<IDispatch> dispatch);
    ~LateBoundObject();
    LateBoundObject(LateBoundObject&&) noexcept = default;
    LateBoundObject& operator=(LateBoundObject&&) noexcept = default;

    // The dispatch id of a member; raises 438 when the object has none.
    DISPID IdOf(const std::string& name) const;
    // Calls a method or reads a property by name; arguments by reference
    // come back changed. Raises the failure the call answers with.
    Variant Call(const std::string& name, std::vector<Variant>& args) const;
    Variant Call(const std::string& name, std::vector<Variant>&& args = {}) const;
    // Assigns an object property by reference (Empty assigns none).
    void SetRef(const std::string& name, Variant value) const;

    IDispatch* Dispatch() const { return m_dispatch.get(); }
    const std::shared_ptr<ComponentLibrary>& Library() const { return m_library; }
    // Lets the object go (the library stays while others hold it).
    void Release();

  private:
    Variant InvokeOrRaise(const std::string& name, uint16_t flags,
                          std::vector<Variant>& args) const;
    std::shared_ptr<ComponentLibrary> m_library;
    ComPtr<IDispatch> m_dispatch;
};

// Creates an object of a registered class (a class id "{...}" or a ProgID)
// on the container's site (the in-memory widgets when none is given).
// Raises 429 when the class is not registered, its library does not open,
// or its class object refuses.
LateBoundObject CreateObject(const std::string& classIdOrProgId,
                             std::shared_ptr<WidgetSite> site = nullptr);

}  // namespace symlib::inproc
