// The late-bound road, in a program that does not link the panel library:
// register it, find it by class id, dlopen it, create the control through
// its class object, drive it only through its dispatch interface, let it
// go, and unregister, leaving the registry as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "RegistryDump.h"
#include "ScopedRegistry.h"
#include "SymbolLibraryServer.h"
#include "host/inproc/ComponentLoader.h"

namespace {

using symlib::inproc::ComponentLibrary;
using symlib::inproc::CreateObject;
using symlib::inproc::LateBoundObject;

const char* const kLibrary = QX_PANEL_LIBRARY;
const char* const kSettingsKey = "Software\\Corvanta";

// Writes a text value under HKCU; 0 when stored.
int32_t WriteText(const std::string& key, const char* valueName, const std::string& text) {
    RegistryStore::Handle h = RegistryStore::InvalidHandle;
    int32_t status = RegistryStore::CreateKey(
        RegistryStore::RootCurrentUser, key.c_str(), 0, nullptr, 0,
        RegistryStore::AccessSetValue | RegistryStore::AccessCreateSubKey, nullptr, &h, nullptr);
    if (status != 0) return status;
    status = RegistryStore::SetValue(h, valueName, 0, RegistryStore::TypeSz,
                                     reinterpret_cast<const unsigned char*>(text.c_str()),
                                     static_cast<uint32_t>(text.size() + 1));
    RegistryStore::CloseKey(h);
    return status;
}

bool PanelLoaded() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

struct Bound {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Bound() {
        server->Answer("DwgAppStockpile::ListSymbols",
                       {DataServiceStatusSucceeded, "<Symbols/>", {}});
        server->Answer("DwgAppDiagram::ListDrawingTemplates",
                       {DataServiceStatusSucceeded,
                        R"(<T><Template Name="PFD" BasedOn="PFD" ConversionTargets="Sim"/>)"
                        R"(<Template Name="Sim" BasedOn="Sim" ConversionTargets="PFD"/></T>)",
                        {}});
        server->folderAnswers["PFD"] =
            ServiceAnswer{DataServiceStatusSucceeded, "",
                          FailureRecord{4004, "QXDBPFDSvcs", "Server down", "", 0}};
        host->environment->dbserver = Variant(server);
    }
};

TEST(LateBound, RegisterLoadByClassIdDriveReleaseUnregister) {
    ScopedRegistry registry;
    // A user's store already holds settings of the application.
    ASSERT_EQ(WriteText("Software\\Corvanta\\Applications\\Other", "Kept", "yes"), 0);
    EXPECT_FALSE(PanelLoaded()) << "this program must not link the panel library";
    const auto before = DumpRegistry();

    auto library = ComponentLibrary::Open(kLibrary);
    ASSERT_EQ(library->RegisterServer(), S_OK);
    EXPECT_EQ(symlib::inproc::InprocServerPath("{49abae01-17fb-41df-a7cb-5857a7f0d516}"),
              std::filesystem::absolute(kLibrary).lexically_normal().string());
    library.reset();  // nothing of it lives: closed again

    Bound b;
    auto& log = CapturingErrorLog::Fresh();
    {
        LateBoundObject ctl = CreateObject(QX380_CLSID_ctlSymbolLibrary);
        ASSERT_TRUE(PanelLoaded());
        EXPECT_EQ(ctl.Library()->CanUnloadNow(), S_FALSE);

        EXPECT_TRUE(ctl.Call("ApplicationObject").IsEmpty());
        ctl.SetRef("ApplicationObject", Variant(b.host));
        EXPECT_EQ(ctl.Call("applicationobject").ToObject(), b.host);
        EXPECT_EQ(b.server->eventSource->SubscriberCount(), 1u);

        b.server->eventSource->Fire(3);  // the workspace opens
        EXPECT_EQ(ctl.Call("DrawingTemplateList"), Variant("PFD;Sim"));
        EXPECT_EQ(ctl.Call("TemplateBasedOn", {"Sim"}), Variant("Sim"));

        std::vector<Variant> args{"Sim", "PFD", false};
        EXPECT_EQ(ctl.Call("IsDiagramConversion", args), Variant(true));
        EXPECT_EQ(args[2], Variant(true));

        // A member's failure comes back as its own record.
        try {
            ctl.Call("CheckDrawingTemplate", {"PFD"});
            ADD_FAILURE() << "the failing fetch must reach the caller";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), 4004);
            EXPECT_EQ(f.record().source, "QXDBPFDSvcs");
            EXPECT_EQ(f.record().description, "Server down");
        }
        // Bad calls raise what the automation runtime raises.
        struct Case {
            std::string member;
            std::vector<Variant> args;
            int32_t number;
        } cases[] = {
            {"NoSuchMember", {}, 438},
            {"ResizeLayout", {1}, 450},
            {"ResizeLayout", {"wide", 1}, 13},
            {"ResizeLayout", {1, 1e12}, 6},
            {"CheckDrawingTemplate", {Missing{}}, 449},
        };
        for (auto& c : cases) {
            try {
                ctl.Call(c.member, c.args);
                ADD_FAILURE() << c.member;
            } catch (const Failure& f) {
                EXPECT_EQ(f.number(), c.number) << c.member;
            }
        }
        ctl.SetRef("ApplicationObject", Variant());
        EXPECT_EQ(b.server->eventSource->SubscriberCount(), 0u);

        // By ProgID: a second control from the same library.
        LateBoundObject second = CreateObject(QX380_PROGID_ctlSymbolLibrary);
        EXPECT_EQ(second.Library()->Path(), ctl.Library()->Path());
        second.Release();
        EXPECT_EQ(ctl.Library()->CanUnloadNow(), S_FALSE);

        auto held = ctl.Library();
        ctl.Release();
        EXPECT_EQ(held->CanUnloadNow(), S_OK);
    }
    // The control's own reports reach the process's error log: the open
    // handler reported the failing fetch of "PFD".
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].procedure, "ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen");
    EXPECT_EQ(log.records[0].number, 4004);

    library = ComponentLibrary::Open(kLibrary);
    ASSERT_EQ(library->UnregisterServer(), S_OK);
    library.reset();
    EXPECT_THROW(CreateObject(QX380_CLSID_ctlSymbolLibrary), Failure);

    // The control kept its arrangement in the application's settings; apart
    // from those the store holds what it held before.
    const auto after = DumpRegistry();
    EXPECT_EQ(DumpOutside(after, kSettingsKey), DumpOutside(before, kSettingsKey));
    EXPECT_EQ(DumpOutside(after, "Software\\Classes"), after);
}

TEST(LateBound, UnregisteredOrBrokenClassesCannotBeCreated) {
    ScopedRegistry registry;
    struct Case {
        const char* what;
        std::string classId;
        std::string library;  // registered as its InprocServer32; "" registers nothing
    } cases[] = {
        {"not registered", QX380_CLSID_ctlSymbolLibrary, ""},
        {"unknown ProgID", "No.Such.Class", ""},
        {"a separator in the id", "{X}\\..\\CLSID", ""},
        {"missing library file", "{11111111-2222-3333-4444-555555555555}", "/nonexistent/libx.so"},
        {"a library that is no component", "{22222222-2222-3333-4444-555555555555}",
         "libsqlite3.so.0"},
        {"another class in the panel library", "{33333333-2222-3333-4444-555555555555}", kLibrary},
    };
    for (const auto& c : cases) {
        if (!c.library.empty()) {
            ASSERT_EQ(WriteText("Software\\Classes\\CLSID\\" + c.classId + "\\InprocServer32",
                                nullptr, c.library),
                      0)
                << c.what;
        }
        try {
            CreateObject(c.classId);
            ADD_FAILURE() << c.what;
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), 429) << c.what;
            EXPECT_FALSE(f.record().description.empty()) << c.what;
        }
    }
}

}  // namespace
