#pragma once
// The control's dispatch interface _ctlSymbolLibrary: every public member of
// ctlSymbolLibrary by name and dispatch id, with automation values in and
// out, as a host that does not link against the panel reaches it.
//
// Values: strings, booleans and 32-bit numbers convert as the automation
// runtime converts them (numbers round half to even). The object members
// answer with the object (a HostApplication, an XmlDocument) or Empty for
// none; ApplicationObject is assigned by reference (PROPERTYPUTREF) with a
// Variant holding a HostApplication, or Empty to unbind. The parameters are
// by reference, as the control declares them; only IsDiagramConversion's
// bSimConversion is ever written back, always as a boolean.
//
// A member that fails to its caller answers DISP_E_EXCEPTION with its
// failure record; members that trap their failures answer S_OK.

#include <memory>

#include "Dispatch.h"

class ctlSymbolLibrary;
class WidgetSite;

class ctlSymbolLibraryDispatch final : public IDispatch {
  public:
    static constexpr DISPID kDispidSaveVisibility = 0x60030004;
    static constexpr DISPID kDispidRestoreVisibility = 0x60030005;
    static constexpr DISPID kDispidApplicationObject = 0x68030003;
    static constexpr DISPID kDispidSymbolLibraryList = 0x68030002;
    static constexpr DISPID kDispidDrawingTemplates = 0x68030001;
    static constexpr DISPID kDispidDrawingTemplateList = 0x68030000;
    static constexpr DISPID kDispidResizeLayout = 0x60030016;
    static constexpr DISPID kDispidResetTree = 0x6003001E;
    static constexpr DISPID kDispidReloadFolders = 0x6003001F;
    static constexpr DISPID kDispidCheckDrawingTemplate = 0x60030028;
    static constexpr DISPID kDispidIsFolderInTemplate = 0x6003002C;
    static constexpr DISPID kDispidLoadDrawingTemplates = 0x6003002D;
    static constexpr DISPID kDispidGetTemplateConversionTargets = 0x6003002E;
    static constexpr DISPID kDispidGetSymbolMap = 0x60030030;
    static constexpr DISPID kDispidIsDiagramConversion = 0x60030031;
    static constexpr DISPID kDispidTemplateBasedOn = 0x60030032;
    static constexpr DISPID kDispidGetTemplatePackage = 0x60030033;

    // _ctlSymbolLibrary: its members in declaration order.
    static const DispatchInterface& Interface();
    // __ctlSymbolLibrary, the control's event interface: it declares no events.
    static const DispatchInterface& EventInterface();

    // Creates a control on the container's site (the in-memory widgets when
    // none is given) with one reference for the caller. The control lives
    // until the last reference goes; then it runs its teardown.
    static ComPtr<ctlSymbolLibraryDispatch> Create(std::shared_ptr<WidgetSite> site = nullptr);

    // The control itself, for a host inside the same program.
    ctlSymbolLibrary& Control() const { return *m_control; }

    // IUnknown, IDispatch and _ctlSymbolLibrary all answer with this object.
    HRESULT QueryInterface(const char* iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                          std::vector<DISPID>& dispids) override;
    HRESULT Invoke(DISPID dispid, uint16_t flags, std::vector<Variant>& args, Variant* result,
                   ExcepInfo* excepinfo, uint32_t* argErr = nullptr) override;

  private:
    explicit ctlSymbolLibraryDispatch(std::shared_ptr<WidgetSite> site);
    ~ctlSymbolLibraryDispatch();
    Variant Call(const DispatchMember& member, uint16_t kind, std::vector<Variant>& args);

    std::unique_ptr<ctlSymbolLibrary> m_control;
    uint32_t m_references = 1;
};
