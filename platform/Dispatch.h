#pragma once
// Late-bound calls into a component: the object interfaces a host uses to
// reach an in-process component without linking against it, in the shapes of
// the component object model (IUnknown, IDispatch, IClassFactory).
//
// Interface and class ids are the registry texts "{XXXXXXXX-XXXX-...}" and
// compare without regard to case. Objects handed across these interfaces
// are reference-counted by hand (AddRef/Release); ComPtr holds one reference.
// Arguments of Invoke are in declaration order (the first parameter first);
// an argument passed by reference is written back into its Variant.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Failure.h"
#include "ResultCodes.h"
#include "Variant.h"

using DISPID = int32_t;

// What GetIDsOfNames answers for a name it does not know.
inline constexpr DISPID DISPID_UNKNOWN = -1;

// Kinds of call for Invoke; a caller may combine METHOD and PROPERTYGET.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr const char* IID_IUnknown = "{00000000-0000-0000-C000-000000000046}";
inline constexpr const char* IID_IDispatch = "{00020400-0000-0000-C000-000000000046}";
inline constexpr const char* IID_IClassFactory = "{00000001-0000-0000-C000-000000000046}";
// The class object of a control: creates it on a container site.
inline constexpr const char* IID_IControlFactory = "{7F200D98-6922-4411-8E7E-7612BCDBD92B}";
// The proxy class that marshals every dispatch interface.
inline constexpr const char* CLSID_PSDispatch = "{00020424-0000-0000-C000-000000000046}";

// True when both ids are given and equal without regard to letter case.
bool SameId(const char* a, const char* b);
bool SameId(const std::string& a, const std::string& b);

// What a member's failure leaves for the caller of Invoke (DISP_E_EXCEPTION).
struct ExcepInfo {
    int32_t number = 0;  // the failure number
    std::string source;
    std::string description;
    std::string helpFile;
    int32_t helpContext = 0;
    HRESULT scode = S_OK;  // the failure as a result code: 0x800A0000 + number
};

// The exception information of a failure record, and back.
ExcepInfo ExcepInfoOf(const FailureRecord& record);
FailureRecord FailureRecordOf(const ExcepInfo& info);

class IUnknown {
  public:
    // Sets *out to the object's interface iid (with one reference added);
    // E_NOINTERFACE and *out none when the object has no such interface,
    // E_POINTER when out is null.
    virtual HRESULT QueryInterface(const char* iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    // Drops one reference; the object goes away with the last. Returns the
    // references left.
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

class IDispatch : public IUnknown {
  public:
    // The dispatch id of the member names[0] (without regard to case) and
    // of its parameters names[1...]. DISP_E_UNKNOWNNAME when any name is
    // unknown; its slot holds DISPID_UNKNOWN, the others are still filled.
    virtual HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                                  std::vector<DISPID>& dispids) = 0;
    // Calls member dispid as method, property read or property assignment.
    // The value assigned by PROPERTYPUT/PROPERTYPUTREF is the one argument.
    // *result (when given) receives the member's value, Empty for none.
    // Failures: DISP_E_MEMBERNOTFOUND for an unknown id or a kind of call
    // the member does not have, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL
    // for a Missing argument, DISP_E_TYPEMISMATCH and DISP_E_OVERFLOW for an
    // argument that does not convert (*argErr then holds its index), and
    // DISP_E_EXCEPTION with *excepinfo filled when the member itself fails.
    virtual HRESULT Invoke(DISPID dispid, uint16_t flags, std::vector<Variant>& args,
                           Variant* result, ExcepInfo* excepinfo, uint32_t* argErr = nullptr) = 0;

  protected:
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
  public:
    // Creates an object of the class and answers with its interface iid;
    // CLASS_E_NOAGGREGATION when outer is given.
    virtual HRESULT CreateInstance(IUnknown* outer, const char* iid, void** out) = 0;
    // Keeps the library loaded while locked, as a live object would.
    virtual HRESULT LockServer(bool lock) = 0;

  protected:
    ~IClassFactory() = default;
};

class WidgetSite;

// The class object of a control: CreateInstance creates it on the in-memory
// widgets, CreateControl on the container's site (the in-memory widgets
// when site is none).
class IControlFactory : public IClassFactory {
  public:
    virtual HRESULT CreateControl(std::shared_ptr<WidgetSite> site, const char* iid,
                                  void** out) = 0;

  protected:
    ~IControlFactory() = default;
};

// Holds one reference to an interface.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* object) {
        ComPtr p;
        p.m_p = object;
        return p;
    }
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset() {
        if (auto* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // Releases what is held and gives the slot for an out parameter.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }

  private:
    T* m_p = nullptr;
};

// ---- Help for implementing IDispatch from a member table ----------------

struct DispatchMember {
    std::string name;
    DISPID dispid;
    uint16_t kinds;                   // the DISPATCH_* kinds of call it answers
    std::vector<std::string> params;  // parameter names of the method, in order
};

struct DispatchInterface {
    std::string iid;
    std::string name;
    std::vector<DispatchMember> members;  // in declaration order

    const DispatchMember* Find(DISPID dispid) const;
    // Without regard to case.
    const DispatchMember* Find(const std::string& name) const;
};

// Raised by the argument readers; DispatchInvoke turns it into its result code.
struct DispatchArgumentError {
    HRESULT code;
    uint32_t index;
};

// Argument i converted in the manner of the automation runtime (numbers
// round half to even). Missing raises DISP_E_PARAMNOTOPTIONAL, a value that
// does not convert DISP_E_TYPEMISMATCH, a number out of range DISP_E_OVERFLOW.
std::string ArgumentText(const std::vector<Variant>& args, size_t i);
bool ArgumentBool(const std::vector<Variant>& args, size_t i);
int32_t ArgumentLong(const std::vector<Variant>& args, size_t i);
// The object held by argument i taken as T, none for Empty; any other value
// or an object of another kind raises DISP_E_TYPEMISMATCH.
template <class T>
std::shared_ptr<T> ArgumentObject(const std::vector<Variant>& args, size_t i) {
    const Variant& v = args.at(i);
    if (v.IsMissing())
        throw DispatchArgumentError{DISP_E_PARAMNOTOPTIONAL, static_cast<uint32_t>(i)};
    if (v.IsEmpty()) return nullptr;
    if (!v.IsObject()) throw DispatchArgumentError{DISP_E_TYPEMISMATCH, static_cast<uint32_t>(i)};
    auto typed = std::dynamic_pointer_cast<T>(v.ToObject());
    if (!typed && v.ToObject())
        throw DispatchArgumentError{DISP_E_TYPEMISMATCH, static_cast<uint32_t>(i)};
    return typed;
}

// GetIDsOfNames over a member table.
HRESULT DispatchIdsOfNames(const DispatchInterface& table, const std::vector<std::string>& names,
                           std::vector<DISPID>& dispids);

// Invoke over a member table: finds the member and the kind of call, checks
// the argument count, then runs call(member, kind, args), whose value goes
// to *result. A Failure (or any exception) from call becomes
// DISP_E_EXCEPTION with its record in *excepinfo; nothing escapes.
template <class Call>
HRESULT DispatchInvoke(const DispatchInterface& table, DISPID dispid, uint16_t flags,
                       std::vector<Variant>& args, Variant* result, ExcepInfo* excepinfo,
                       uint32_t* argErr, Call&& call) noexcept;

namespace DispatchDetail {
// The member and kind of call chosen, or a failure code.
HRESULT Select(const DispatchInterface& table, DISPID dispid, uint16_t flags, size_t argCount,
               const DispatchMember*& member, uint16_t& kind);
void Fail(ExcepInfo* excepinfo, const FailureRecord& record);
}  // namespace DispatchDetail

template <class Call>
HRESULT DispatchInvoke(const DispatchInterface& table, DISPID dispid, uint16_t flags,
                       std::vector<Variant>& args, Variant* result, ExcepInfo* excepinfo,
                       uint32_t* argErr, Call&& call) noexcept {
    try {
        if (result) *result = Variant();
        const DispatchMember* member = nullptr;
        uint16_t kind = 0;
        HRESULT hr = DispatchDetail::Select(table, dispid, flags, args.size(), member, kind);
        if (hr != S_OK) return hr;
        try {
            Variant value = call(*member, kind, args);
            if (result) *result = std::move(value);
            return S_OK;
        } catch (const DispatchArgumentError& e) {
            if (argErr) *argErr = e.index;
            return e.code;
        } catch (...) {
            DispatchDetail::Fail(excepinfo, CaughtFailure());
            return DISP_E_EXCEPTION;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
