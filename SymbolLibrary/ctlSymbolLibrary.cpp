// Creation, display, binding to the host, teardown, and error reporting.
#include "ctlSymbolLibrary.h"

#include "CharSetUtils.h"
#include "ErrorLog.h"
#include "Failure.h"
#include "WorkspaceEvent.h"
#include "ctlSymbolLibrary_p.h"

ctlSymbolLibrary::ctlSymbolLibrary(std::shared_ptr<WidgetSite> site) {
    if (!site) site = std::make_shared<MemoryWidgetSite>();
    // The order matters: wiring writes into the widgets' slots, and the initialization reads the
    // surface size and hands the image list to the tree.
    CreateConstituentControls(*site);
    WireWidgetEvents();
    UserControl_Initialize();
}

ctlSymbolLibrary::~ctlSymbolLibrary() {
    UserControl_Terminate();
    // The subscriber may outlive the control inside a source that holds it.
    if (m_oWorkSpaceEvents) {
        m_oWorkSpaceEvents->OnWorkSpaceOpen = nullptr;
        m_oWorkSpaceEvents->OnWorkSpaceClose = nullptr;
    }
}

void ctlSymbolLibrary::CreateConstituentControls(WidgetSite& site) {
    // The design-time arrangement, in twips; the layout recomputes it.
    m_surface = site.CreateSurface("ctlSymbolLibrary");
    m_surface->SetWidth(3645);
    m_surface->SetHeight(9120);
    m_surface->SetBackColor(ControlSurface::ColorActiveBorder);

    m_TreeView1 = site.CreateTreeView("TreeView1");
    m_TreeView1->SetLeft(120);
    m_TreeView1->SetTop(240);
    m_TreeView1->SetWidth(3375);
    m_TreeView1->SetHeight(1575);

    m_imgSeparator = site.CreateImage("imgSeparator");
    m_imgSeparator->SetLeft(120);
    m_imgSeparator->SetTop(1920);
    m_imgSeparator->SetWidth(3375);
    m_imgSeparator->SetHeight(80);
    m_imgSeparator->SetMousePointer(ImageWidget::PointerSizeNS);
    // With automatic dragging the separator starts the drag itself; the tree and the list then
    // receive it through the drag slots set in WireWidgetEvents.
    m_imgSeparator->SetDragMode(ImageWidget::DragAutomatic);

    m_Picture1 = site.CreatePictureBox("Picture1");
    m_Picture1->SetLeft(120);
    m_Picture1->SetTop(2280);
    m_Picture1->SetWidth(3375);
    m_Picture1->SetHeight(1335);

    m_KLListView1 = site.CreateListView("KLListView1");
    m_KLListView1->SetLeft(120);
    m_KLListView1->SetTop(120);
    m_KLListView1->SetWidth(1695);
    m_KLListView1->SetHeight(735);

    m_ImageList1 = site.CreateImageList("ImageList1");
    m_ImageList1->AddImage("FolderClosed");
    m_ImageList1->AddImage("FolderOpen");

    m_menuPresenter = site.CreateMenuPresenter();
}

// Each handler captures a bare this, so none may fire once the control is gone. The destructor of
// ctlSymbolLibraryDispatch clears these same slots; a slot added here has to be cleared there too.
void ctlSymbolLibrary::WireWidgetEvents() {
    m_TreeView1->drag.dragOver = [this](Widget* s, float x, float y, int16_t st) {
        TreeView1_DragOver(s, x, y, st);
    };
    m_TreeView1->drag.dragDrop = [this](Widget* s, float x, float y) {
        TreeView1_DragDrop(s, x, y);
    };
    m_TreeView1->nodeClick = [this](const std::shared_ptr<TreeNode>& node) {
        TreeView1_NodeClick(node);
    };
    m_KLListView1->drag.dragOver = [this](Widget* s, float x, float y, int16_t st) {
        KLListView1_DragOver(s, x, y, st);
    };
    m_KLListView1->drag.dragDrop = [this](Widget* s, float x, float y) {
        KLListView1_DragDrop(s, x, y);
    };
    m_KLListView1->mouseUp = [this](int16_t button, int16_t shift, float x, float y) {
        KLListView1_MouseUp(button, shift, x, y);
    };
}

// The pointers do not own the widgets; the control's shared pointers keep them alive. The surface
// and the menu presenter are not in the list, so the charset step in UserControl_Initialize does
// not touch them.
std::vector<Widget*> ctlSymbolLibrary::Controls() const {
    return {m_TreeView1.get(), m_imgSeparator.get(), m_Picture1.get(), m_KLListView1.get(),
            m_ImageList1.get()};
}

// A failure in any step skips the steps after it and is reported, and the constructor still
// completes.
void ctlSymbolLibrary::UserControl_Initialize() {
    try {
        CharSetUtils::ApplySystemCharset(Controls());

        // The subscriber has to be owned by a shared_ptr, because it subscribes with
        // shared_from_this. Its handlers are set before any source is attached, so no event can
        // arrive without them.
        m_oWorkSpaceEvents = std::make_shared<WorkspaceEvent>();
        m_oWorkSpaceEvents->OnWorkSpaceOpen = [this] { m_oWorkSpaceEvents_OnWorkSpaceOpen(); };
        m_oWorkSpaceEvents->OnWorkSpaceClose = [this] { m_oWorkSpaceEvents_OnWorkSpaceClose(); };

        // On a surface of the design-time size, 3645 by 9120 twips, the separator starts at 9120 /
        // 3 = 3040 and is 3645 - 12 = 3633 wide, which leaves 6 twips on either side.
        m_imgSeparator->SetTop(m_surface->Height() / 3.0f);
        m_imgSeparator->SetLeft(6);
        m_imgSeparator->SetHeight(60);
        m_imgSeparator->SetWidth(m_surface->Width() - 12);

        GetSettings();

        m_TreeView1->SetImageList(m_ImageList1);

        m_oSymbolCatalogue.reset();
        m_oTemplateDoc.reset();
        m_oTemplateFolderKeys.reset();
        m_oSymbolMaps.reset();
    } catch (...) {
        ReportError("UserControl_Initialize", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::UserControl_Show() {
    // Writing the style with the no-tooltips bit cleared turns tooltips on;
    // when they are already on, the bit is set first so that the tree sees a change.
    int32_t style = m_TreeView1->WindowStyle();
    // For example, with the bit at 0x80, a style of 0x07 is written as 0x87 and then as 0x07,
    // while a style of 0x87 is written once, as 0x07.
    if ((style & TreeView::TVS_NOTOOLTIPS) == 0)
        m_TreeView1->SetWindowStyle(style | TreeView::TVS_NOTOOLTIPS);
    m_TreeView1->SetWindowStyle(style & ~TreeView::TVS_NOTOOLTIPS);
}

void ctlSymbolLibrary::UserControl_Terminate() {
    if (m_bTerminated) return;
    // Set before the work starts, so that a second call, such as the destructor's after the
    // container's, returns at once even when the first one failed halfway.
    m_bTerminated = true;
    try {
        // Saving comes first, while the settings object, the host and the server objects are still
        // held.
        SaveSettings();
        m_oSettings.reset();

        m_oTemplateDoc.reset();
        // The index and the folder node refer to elements of the template document, so they are
        // dropped together with it.
        m_templateElementIndex.clear();
        m_oTemplateFolders = XmlNode();
        m_oTemplateFolderKeys.reset();
        m_oSymbolMaps.reset();

        // A null source only detaches. This happens while the server objects are still held,
        // before the releases below.
        if (m_oWorkSpaceEvents) m_oWorkSpaceEvents->SetWorkSpaceEvents(nullptr);
        m_oWorkSpaceEvents.reset();

        m_oApplicationObject.reset();
        m_oServerContext.reset();
        m_oDatabaseServer.reset();
    } catch (...) {
        // Teardown runs from destructors too: a failing log must not escape.
        TrapSilently([&] { ReportError("UserControl_Terminate", CaughtFailure(), 0, 0); });
    }
}

std::shared_ptr<HostApplication> ctlSymbolLibrary::ApplicationObject() {
    try {
        return m_oApplicationObject;
    } catch (...) {
        ReportError("Get ApplicationObject", CaughtFailure(), 0, 0);
        return nullptr;
    }
}

void ctlSymbolLibrary::SetApplicationObject(std::shared_ptr<HostApplication> objNewValue) {
    try {
        // The host is stored before anything that can fail, which is why it stays bound when the
        // server lookup raises. The old subscription ends next, so events of the former server
        // stop even if the new one cannot be reached.
        m_oApplicationObject = std::move(objNewValue);
        Ref(m_oWorkSpaceEvents).SetWorkSpaceEvents(nullptr);
        if (!m_oApplicationObject) return;
        Variant dbserver = Ref(m_oApplicationObject->Environment()).Property("Dbserver");
        auto server = dbserver.As<DatabaseServer>();
        m_oDatabaseServer = server;
        m_oServerContext = Ref(m_oDatabaseServer).Context();
        // The subscriber traps and logs a failed Subscribe itself, so that failure does not show
        // up under "Set ApplicationObject"; a failure of EventSource does. A null event source
        // leaves the control bound but without events.
        m_oWorkSpaceEvents->SetWorkSpaceEvents(m_oDatabaseServer->EventSource());
    } catch (...) {
        ReportError("Set ApplicationObject", CaughtFailure(), 0, 0);
    }
}

// Logs under the control's own source name in place of failure.source, unlike the subscriber's
// LogDirect. A failure of the log passes through to the caller, so a caller that must not throw
// has to wrap this call, as UserControl_Terminate does.
void ctlSymbolLibrary::ReportError(const std::string& procedure, const FailureRecord& failure,
                                   int32_t extra1, int32_t extra2) {
    ErrorLogService::Log({kReportSource, failure.description, failure.helpFile, failure.helpContext,
                          failure.number, procedure, 48, extra1, extra2});
}
