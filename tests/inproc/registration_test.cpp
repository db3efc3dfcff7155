// The library's entry points: self-registration in the registry store, the
// class object, and the count of live objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "RegistryDump.h"
#include "RegistryTools.h"
#include "ScopedRegistry.h"
#include "SymbolLibraryServer.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibraryDispatch.h"

namespace {

// Ends in a backslash so that subkey names can be appended directly. It must stay above kClassKey,
// which is built from it during start-up: strings in one source file are initialised in the order
// they are defined.
const std::string kClasses = "Software\\Classes\\";
const std::string kClassKey = kClasses + "CLSID\\" QX380_CLSID_ctlSymbolLibrary;

// A failed read gives "<missing>", so an absent value shows up readably in an EXPECT_EQ and cannot
// pass for one stored as empty text. Callers leave valueName out to read the text of the key
// itself.
std::string Text(const std::string& key, const std::string& valueName = "") {
    std::string text;
    if (!RegistryTools::GetKeyValue(RegistryTools::HKEY_CURRENT_USER, key, text, valueName))
        return "<missing>";
    return text;
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper. The test
// that called Write is marked as failed but runs on.
void Write(const std::string& key, const std::string& valueName, const std::string& text) {
    ASSERT_EQ(RegistryTools::SetStringValue(RegistryTools::HKEY_CURRENT_USER, key, valueName, text),
              0);
}

// Makes a key and stores no value in it, to stand for a shared key that was there, unused, before
// the panel registered. The handle is closed only after a successful create, because the assertion
// returns first otherwise.
void CreateEmptyKey(const std::string& key) {
    RegistryStore::Handle h;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryStore::RootCurrentUser, key.c_str(), 0, nullptr, 0,
                                       RegistryStore::AccessCreateSubKey, nullptr, &h, nullptr),
              0);
    RegistryStore::CloseKey(h);
}

// Asks about the key and not its values, so it also answers for keys that carry no text. Every
// non-zero status from OpenKey counts as absent, whatever the reason.
bool KeyExists(const std::string& key) {
    RegistryStore::Handle h;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, key.c_str(), 0, 0, &h) != 0)
        return false;
    RegistryStore::CloseKey(h);
    return true;
}

TEST(SelfRegistration, WritesTheClassItsProgIdTypeLibraryAndInterfaces) {
    ScopedRegistry registry;
    ASSERT_EQ(DllRegisterServer(), S_OK);

    EXPECT_EQ(Text(kClassKey), "ctlSymbolLibrary");
    const std::string library = Text(kClassKey + "\\InprocServer32");
    // dladdr names the file that the running DllGetClassObject was loaded from, which gives the
    // test a path to compare without knowing the build directory.
    Dl_info info{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info));
    // Checked apart from the comparison below, since equivalent() would also accept a relative
    // path that happens to resolve from the current directory. equivalent() compares the files
    // themselves, so a link or another spelling of the same path still matches.
    EXPECT_TRUE(std::filesystem::path(library).is_absolute()) << library;
    EXPECT_TRUE(std::filesystem::equivalent(library, info.dli_fname)) << library;
    EXPECT_EQ(std::filesystem::path(library).filename(), "libQX380SymbolLibrary.so");
    EXPECT_EQ(Text(kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(kClassKey + "\\ProgID"), "QX380SymbolLibrary.ctlSymbolLibrary");
    EXPECT_EQ(Text(kClassKey + "\\TypeLib"), QX380_LIBID_QX380SymbolLibrary);
    EXPECT_TRUE(KeyExists(kClassKey + "\\Control"));
    // Key names compare without regard to case.
    EXPECT_EQ(Text(kClasses + "qx380symbollibrary.ctlsymbollibrary\\clsid"),
              "{49ABAE01-17FB-41DF-A7CB-5857A7F0D516}");
    EXPECT_EQ(Text(kClasses + "TypeLib\\" QX380_LIBID_QX380SymbolLibrary "\\1.0"),
              "MorvoTelux Symbol Library Control");
    EXPECT_EQ(Text(kClasses + "Interface\\{DBE7570A-AD97-42C4-9D17-F5520BD7421D}"),
              "_ctlSymbolLibrary");
    EXPECT_EQ(Text(kClasses + "Interface\\{9A8A7835-6603-4CF9-859B-9C71C79C75E9}"),
              "__ctlSymbolLibrary");
    for (const char* iid :
         {"{DBE7570A-AD97-42C4-9D17-F5520BD7421D}", "{9A8A7835-6603-4CF9-859B-9C71C79C75E9}"}) {
        const std::string key = kClasses + "Interface\\" + iid;
        EXPECT_EQ(Text(key + "\\TypeLib"), QX380_LIBID_QX380SymbolLibrary);
        EXPECT_EQ(Text(key + "\\TypeLib", "Version"), "1.0");
        EXPECT_EQ(Text(key + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
    }
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Text(kClassKey + "\\InprocServer32"), "<missing>");
}

TEST(SelfRegistration, UnregisteringLeavesTheStoreAsItWas) {
    struct Case {
        // One row of the table: before fills the store ahead of the first dump, and registrations
        // says how often the panel registers before the single unregistration. With 2, the second
        // pass meets the keys the first one wrote, yet one DllUnregisterServer must still bring
        // back the earlier dump.
        const char* what;
        std::function<void()> before;
        int registrations;
    } cases[] = {
        {"an empty store", [] {}, 1},
        {"registered twice", [] {}, 2},
        {"other classes and empty shared keys",
         [] {
             Write(kClasses + "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "",
                   "/opt/other/libother.so");
             Write("Software\\Classes", "Note", "kept");
             // These two keys are empty before the panel arrives and must be there afterwards, so
             // emptiness alone cannot decide what unregistering removes.
             // SharedKeysThatOthersCameToUseStay has the opposite case: the same keys, made by the
             // registration, must go.
             CreateEmptyKey("Software\\Classes\\TypeLib");
             CreateEmptyKey("Software\\Classes\\Interface");
         },
         1},
        {"the application's own settings",
         [] { Write("Software\\Corvanta\\Applications\\X", "SymbolLibraryWidth", "170"); }, 1},
    };
    for (const auto& c : cases) {
        ScopedRegistry registry;
        c.before();
        const auto before = DumpRegistry();
        for (int i = 0; i < c.registrations; ++i) ASSERT_EQ(DllRegisterServer(), S_OK) << c.what;
        // Without this, a registration that wrote nothing would satisfy the equality checks below.
        EXPECT_NE(DumpRegistry(), before) << c.what;
        ASSERT_EQ(DllUnregisterServer(), S_OK) << c.what;
        EXPECT_EQ(DumpRegistry(), before) << c.what;
        // Nothing left to remove: a second unregistration changes nothing.
        EXPECT_EQ(DllUnregisterServer(), S_OK) << c.what;
        EXPECT_EQ(DumpRegistry(), before) << c.what;
    }
}

// Shared parents are judged at the time of unregistering. CLSID has gained another class's key by
// then and stays, while TypeLib and Interface hold nothing more and are removed.
TEST(SelfRegistration, SharedKeysThatOthersCameToUseStay) {
    ScopedRegistry registry;
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Registered after the panel, under keys the panel's registration made.
    const std::string other = kClasses + "CLSID\\{11111111-2222-3333-4444-555555555555}";
    Write(other + "\\InprocServer32", "", "/opt/other/libother.so");
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Text(other + "\\InprocServer32"), "/opt/other/libother.so");
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(kClasses + "QX380SymbolLibrary.ctlSymbolLibrary"));
    // Made by the registration and used by nobody else: gone.
    EXPECT_FALSE(KeyExists(kClasses + "TypeLib"));
    EXPECT_FALSE(KeyExists(kClasses + "Interface"));
    // With the other class's own lines taken out, only the keys leading down to it may remain. Any
    // further line is a leftover of the panel and is printed by the failure message.
    const std::vector<std::string> left = DumpOutside(DumpRegistry(), other);
    for (const auto& line : left)
        EXPECT_TRUE(line == "HKCU|Software" || line == "HKCU|Software\\Classes" ||
                    line == "HKCU|Software\\Classes\\CLSID")
            << line;
}

// A site that keeps every widget it made, as a toolkit container does.
class KeepingSite : public MemoryWidgetSite {
  public:
    // The base class makes the widget, and the site keeps a second shared reference to the one the
    // control receives. The test can therefore look at its handlers after the control is gone. A
    // further call would replace the widget kept here.
    std::shared_ptr<TreeView> CreateTreeView(const std::string& name) override {
        tree = MemoryWidgetSite::CreateTreeView(name);
        return tree;
    }
    std::shared_ptr<ListView> CreateListView(const std::string& name) override {
        list = MemoryWidgetSite::CreateListView(name);
        return list;
    }
    std::shared_ptr<TreeView> tree;
    std::shared_ptr<ListView> list;
};

TEST(ClassObject, AnswersForItsClassAndInterfacesOnly) {
    // Starts out non-null, so the null check after the first refused call proves that the call
    // cleared it.
    void* out = &out;
    EXPECT_EQ(DllGetClassObject("{00000000-0000-0000-0000-000000000001}", IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(nullptr, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IClassFactory, nullptr),
              E_POINTER);
    // Refused requests must not leave anything counted as alive.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    for (const char* iid : {IID_IUnknown, IID_IClassFactory, IID_IControlFactory}) {
        // Declared inside the loop so that each pass releases its class object. That is why the
        // answer is S_FALSE within a pass and S_OK after the loop; one leaked reference would
        // break the latter.
        ComPtr<IClassFactory> factory;
        // Class ids compare without regard to case.
        ASSERT_EQ(DllGetClassObject("{49abae01-17fb-41df-a7cb-5857a7f0d516}", iid, factory.put()),
                  S_OK);
        ASSERT_TRUE(factory);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IClassFactory, factory.put()),
              S_OK);
    auto outer = ctlSymbolLibraryDispatch::Create();
    // The interface asked for is one the control has, so the outer object alone causes the
    // refusal. The next call passes no outer object but asks the control for an interface that
    // belongs to its factory.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
}

TEST(ClassObject, TheLibraryMayUnloadOnlyWhenNothingOfItLives) {
    // The live count is shared by the whole process, so this also requires that earlier tests have
    // released everything.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    ComPtr<IControlFactory> factory;
    ASSERT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IControlFactory, factory.put()),
              S_OK);
    auto site = std::make_shared<KeepingSite>();
    ComPtr<IDispatch> control;
    ASSERT_EQ(factory->CreateControl(site, QX380_DIID__ctlSymbolLibrary, control.put()), S_OK);
    ASSERT_TRUE(control);
    // The factory counts as a live object too. It is dropped here so that the S_FALSE below can
    // come only from the control.
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the control is alive

    // The control was made on the container's site.
    ASSERT_TRUE(site->tree);
    EXPECT_TRUE(site->tree->nodeClick);
    std::vector<Variant> none;
    Variant result;
    EXPECT_EQ(control->Invoke(ctlSymbolLibraryDispatch::kDispidDrawingTemplateList,
                              DISPATCH_PROPERTYGET, none, &result, nullptr),
              S_OK);
    EXPECT_EQ(result, Variant(""));

    // Shows that the ComPtr holds the only reference: the count goes from 1 to 2 and back to 1.
    // Had creation left an extra one, Release would return 2 and the reset below would not destroy
    // the control.
    control->AddRef();
    EXPECT_EQ(control->Release(), 1u);
    control.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The site's widgets outlive the control without handlers into it.
    EXPECT_FALSE(site->tree->nodeClick);
    EXPECT_FALSE(site->tree->drag.dragDrop);
    EXPECT_FALSE(site->list->mouseUp);
    EXPECT_FALSE(site->list->drag.dragOver);

    // A lock keeps the library as a live object does.
    ASSERT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IControlFactory, factory.put()),
              S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // The lock belongs to the library and not to the factory that took it, so a newly obtained
    // factory can undo it. The count goes from 0 to 1 and back to 0, and the second unlock is
    // refused.
    ASSERT_EQ(DllGetClassObject(QX380_CLSID_ctlSymbolLibrary, IID_IControlFactory, factory.put()),
              S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(factory->LockServer(false), E_UNEXPECTED);  // never below zero
    // The library may unload only once this factory is released as well, even though the lock is
    // already gone.
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
