/*
 * Makes one ctlSymbolLibrary reachable as a reference-counted automation object. A static table
 * describes the members by name, id, kind and parameters; GetIDsOfNames and Invoke both work from
 * it, and Invoke comes back into Call, which converts the arguments by position and forwards to
 * the control. Creation hands out the first reference, and the last Release deletes the object,
 * which tears the control down, unhooks the widget handlers and tells the server that the object
 * is gone.
 */
#include "ctlSymbolLibraryDispatch.h"

#include "SymbolLibraryServer.h"
#include "SymbolLibraryServer_p.h"
#include "ctlSymbolLibrary.h"

namespace {

// The kinds are bit flags and can be combined: ApplicationObject carries kGet | kPutRef, 2 | 8 =
// 10, as the one member that can be both read and assigned.
constexpr uint16_t kMethod = DISPATCH_METHOD;
constexpr uint16_t kGet = DISPATCH_PROPERTYGET;
constexpr uint16_t kPutRef = DISPATCH_PROPERTYPUTREF;

using D = ctlSymbolLibraryDispatch;

// Takes the common base, so that the host object and the XML documents can share it. A null
// pointer becomes an Empty Variant, not a Variant that holds a null object.
Variant ObjectOrEmpty(std::shared_ptr<AutomationObject> object) {
    if (!object) return Variant();
    return Variant(std::move(object));
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The order
// of the parameter names is the order in which Call reads args: for GetSymbolMap, sPath is
// args[2]. A new member needs an entry here and a case in Call.
const DispatchInterface& ctlSymbolLibraryDispatch::Interface() {
    static const DispatchInterface table{
        QX380_DIID__ctlSymbolLibrary,
        "_ctlSymbolLibrary",
        {
            {"SaveVisibility", D::kDispidSaveVisibility, kMethod, {}},
            {"RestoreVisibility", D::kDispidRestoreVisibility, kMethod, {}},
            {"ApplicationObject", D::kDispidApplicationObject, kGet | kPutRef, {}},
            {"SymbolLibraryList", D::kDispidSymbolLibraryList, kGet, {}},
            {"DrawingTemplates", D::kDispidDrawingTemplates, kGet, {}},
            {"DrawingTemplateList", D::kDispidDrawingTemplateList, kGet, {}},
            {"ResizeLayout", D::kDispidResizeLayout, kMethod, {"x", "y"}},
            {"ResetTree", D::kDispidResetTree, kMethod, {"DialogType"}},
            {"ReloadFolders", D::kDispidReloadFolders, kMethod, {}},
            {"CheckDrawingTemplate", D::kDispidCheckDrawingTemplate, kMethod, {"sDialogType"}},
            {"IsFolderInTemplate",
             D::kDispidIsFolderInTemplate,
             kMethod,
             {"sFolderName", "sTemplateName"}},
            {"LoadDrawingTemplates", D::kDispidLoadDrawingTemplates, kMethod, {}},
            {"GetTemplateConversionTargets",
             D::kDispidGetTemplateConversionTargets,
             kMethod,
             {"sTemplateName"}},
            {"GetSymbolMap",
             D::kDispidGetSymbolMap,
             kMethod,
             {"sTemplate", "sTarget", "sPath", "bSingle"}},
            {"IsDiagramConversion",
             D::kDispidIsDiagramConversion,
             kMethod,
             {"sTemplate", "sTarget", "bSimConversion"}},
            {"TemplateBasedOn", D::kDispidTemplateBasedOn, kMethod, {"sTemplate"}},
            {"GetTemplatePackage", D::kDispidGetTemplatePackage, kMethod, {"sTemplate"}},
        }};
    return table;
}

const DispatchInterface& ctlSymbolLibraryDispatch::EventInterface() {
    static const DispatchInterface table{QX380_DIID___ctlSymbolLibrary, "__ctlSymbolLibrary", {}};
    return table;
}

ComPtr<ctlSymbolLibraryDispatch> ctlSymbolLibraryDispatch::Create(
    std::shared_ptr<WidgetSite> site) {
    // The count starts at 1 and Adopt takes that reference over. An extra AddRef here would keep
    // the count from reaching zero when the caller lets go.
    return ComPtr<ctlSymbolLibraryDispatch>::Adopt(new ctlSymbolLibraryDispatch(std::move(site)));
}

ctlSymbolLibraryDispatch::ctlSymbolLibraryDispatch(std::shared_ptr<WidgetSite> site)
    : m_control(std::make_unique<ctlSymbolLibrary>(std::move(site))) {
    // Runs only after the control was built. If its constructor throws, neither this body nor the
    // destructor runs, so the calls to ObjectCreated and ObjectDestroyed stay paired.
    SymbolLibraryServer::ObjectCreated();
}

ctlSymbolLibraryDispatch::~ctlSymbolLibraryDispatch() {
    // The teardown runs while the widgets are still held; the control's own destructor calls it
    // again, and that call returns at once.
    m_control->UserControl_Terminate();
    // The container's widgets may outlive the control (and the library):
    // they must not keep handlers that call into it.
    TrapSilently([&] {
        m_control->TreeView1().drag = DragSlots{};
        m_control->TreeView1().nodeClick = nullptr;
        m_control->KLListView1().drag = DragSlots{};
        m_control->KLListView1().mouseUp = nullptr;
    });
    // Reset by hand, because a member is otherwise destroyed after the body, which would be after
    // ObjectDestroyed had already reported this object gone.
    m_control.reset();
    SymbolLibraryServer::ObjectDestroyed();
}

HRESULT ctlSymbolLibraryDispatch::QueryInterface(const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // All three ids give the same IDispatch pointer, so callers can compare pointers to tell
    // whether two interfaces belong to one object. The added reference belongs to the caller; for
    // an unknown id the result is null and the count is unchanged.
    if (SameId(iid, IID_IUnknown) || SameId(iid, IID_IDispatch) ||
        SameId(iid, QX380_DIID__ctlSymbolLibrary)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

uint32_t ctlSymbolLibraryDispatch::AddRef() { return ++m_references; }

uint32_t ctlSymbolLibraryDispatch::Release() {
    // The new count is kept in a local, because m_references no longer exists after the delete.
    uint32_t left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT ctlSymbolLibraryDispatch::GetIDsOfNames(const std::vector<std::string>& names,
                                                std::vector<DISPID>& dispids) {
    try {
        return DispatchIdsOfNames(Interface(), names, dispids);
    } catch (...) {
        // Callers of this interface expect a result code, so no exception may leave; whatever is
        // thrown is answered as E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    }
}

HRESULT ctlSymbolLibraryDispatch::Invoke(DISPID dispid, uint16_t flags, std::vector<Variant>& args,
                                         Variant* result, ExcepInfo* excepinfo, uint32_t* argErr) {
    // The callback receives the argument vector by mutable reference, which lets Call write a
    // by-reference result back into it.
    return DispatchInvoke(Interface(), dispid, flags, args, result, excepinfo, argErr,
                          [this](const DispatchMember& member, uint16_t kind,
                                 std::vector<Variant>& a) { return Call(member, kind, a); });
}

Variant ctlSymbolLibraryDispatch::Call(const DispatchMember& member, uint16_t kind,
                                       std::vector<Variant>& args) {
    ctlSymbolLibrary& ctl = *m_control;
    // An id without a case leaves the switch and raises NotSupported. The kind is checked only for
    // ApplicationObject, the one member with two kinds.
    switch (member.dispid) {
        case kDispidSaveVisibility:
            ctl.SaveVisibility();
            return {};
        case kDispidRestoreVisibility:
            ctl.RestoreVisibility();
            return {};
        case kDispidApplicationObject:
            if (kind == DISPATCH_PROPERTYPUTREF) {
                ctl.SetApplicationObject(ArgumentObject<HostApplication>(args, 0));
                return {};
            }
            return ObjectOrEmpty(ctl.ApplicationObject());
        case kDispidSymbolLibraryList:
            return ObjectOrEmpty(ctl.SymbolLibraryList());
        case kDispidDrawingTemplates:
            return ObjectOrEmpty(ctl.DrawingTemplates());
        case kDispidDrawingTemplateList:
            return ctl.DrawingTemplateList();
        case kDispidResizeLayout: {
            // The arguments are read into locals because C++ leaves the evaluation order of call
            // arguments open. This way x is converted before y, and if both were to fail, the
            // failure of x is the one raised. The other members with several arguments do the
            // same.
            int32_t x = ArgumentLong(args, 0);
            int32_t y = ArgumentLong(args, 1);
            ctl.ResizeLayout(x, y);
            return {};
        }
        case kDispidResetTree:
            ctl.ResetTree(ArgumentText(args, 0));
            return {};
        case kDispidReloadFolders:
            ctl.ReloadFolders();
            return {};
        case kDispidCheckDrawingTemplate:
            return ctl.CheckDrawingTemplate(ArgumentText(args, 0));
        case kDispidIsFolderInTemplate: {
            std::string folder = ArgumentText(args, 0);
            std::string templateName = ArgumentText(args, 1);
            return ctl.IsFolderInTemplate(folder, templateName);
        }
        case kDispidLoadDrawingTemplates:
            ctl.LoadDrawingTemplates();
            return {};
        case kDispidGetTemplateConversionTargets:
            return ctl.GetTemplateConversionTargets(ArgumentText(args, 0));
        case kDispidGetSymbolMap: {
            std::string sTemplate = ArgumentText(args, 0);
            std::string sTarget = ArgumentText(args, 1);
            std::string sPath = ArgumentText(args, 2);
            bool bSingle = ArgumentBool(args, 3);
            return ctl.GetSymbolMap(sTemplate, sTarget, sPath, bSingle);
        }
        case kDispidIsDiagramConversion: {
            std::string sTemplate = ArgumentText(args, 0);
            std::string sTarget = ArgumentText(args, 1);
            // The caller's value goes in and is changed only to true, for a conversion target of a
            // template based on "Sim". So false comes back as true in that case and as false
            // otherwise, while a true passed in stays true whatever the answer is.
            bool bSimConversion = ArgumentBool(args, 2);
            bool answer = ctl.IsDiagramConversion(sTemplate, sTarget, bSimConversion);
            // Written back on every call, so a number passed by the caller returns as a boolean
            // even when its value did not change.
            args[2] = Variant(bSimConversion);
            return answer;
        }
        case kDispidTemplateBasedOn:
            return ctl.TemplateBasedOn(ArgumentText(args, 0));
        case kDispidGetTemplatePackage:
            return ctl.GetTemplatePackage(ArgumentText(args, 0));
    }
    // The table and this switch name the same members.
    RaiseRuntime(FailureNumber::NotSupported, ctlSymbolLibrary::kReportSource);
}
