// The library's entry points: self-registration, the class object, and the
// count of live objects that says whether the host may close the library.
#include "SymbolLibraryServer.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Conversions.h"
#include "Dispatch.h"
#include "RegistryStore.h"
#include "SymbolLibraryServer_p.h"
#include "ctlSymbolLibraryDispatch.h"

namespace {

// Live objects and host locks; DllCanUnloadNow lets the library go only when both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// ---------------------------------------------------------------- class object

class ClassFactory final : public IControlFactory {
  public:
    // Counted from construction, so a host that holds only the class object still keeps the
    // library loaded. The object starts with one reference, which belongs to whoever created it.
    ClassFactory() { SymbolLibraryServer::ObjectCreated(); }

    HRESULT QueryInterface(const char* iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The three ids share one pointer, as IControlFactory serves for the other two here. For
        // another id *out stays null and no reference is added.
        if (SameId(iid, IID_IUnknown) || SameId(iid, IID_IClassFactory) ||
            SameId(iid, IID_IControlFactory)) {
            *out = static_cast<IControlFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override {
        // The count is kept in a local because the member is gone after the delete.
        uint32_t left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    // The plain way to a control: the same as CreateControl with no site. An outer object is
    // refused before anything is created.
    HRESULT CreateInstance(IUnknown* outer, const char* iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateControl(nullptr, iid, out);
    }

    HRESULT LockServer(bool lock) override {
        if (lock) {
            ++g_locks;
        } else {
            // An unlock without a lock must not let the count go below zero.
            long held = g_locks.load();
            // A failed exchange reloads held and the loop tries again; a successful one leaves
            // held at its old value. With one lock held, the count goes to 0 while held stays 1,
            // so the call returns S_OK; with none, the loop is skipped and the call returns
            // E_UNEXPECTED.
            while (held > 0 && !g_locks.compare_exchange_weak(held, held - 1)) {
            }
            if (held <= 0) return E_UNEXPECTED;
        }
        return S_OK;
    }

    HRESULT CreateControl(std::shared_ptr<WidgetSite> site, const char* iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Exceptions must not cross the interface to the host, so they become result codes: lack
        // of memory is told apart from every other failure.
        try {
            auto control = ctlSymbolLibraryDispatch::Create(std::move(site));
            return control->QueryInterface(iid, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    // Private, so that code outside the class can end the object only through Release.
    ~ClassFactory() { SymbolLibraryServer::ObjectDestroyed(); }
    uint32_t m_references = 1;
};

// ---------------------------------------------------------------- registration

using RegistryStore::Handle;

// These strings are built in the order they stand in, so kClasses has to come before the keys made
// from it.
const std::string kClasses = "Software\\Classes";
const std::string kClassKey = kClasses + "\\CLSID\\" QX380_CLSID_ctlSymbolLibrary;
const std::string kProgIdKey = kClasses + "\\" QX380_PROGID_ctlSymbolLibrary;
const std::string kTypeLibKey = kClasses + "\\TypeLib\\" QX380_LIBID_QX380SymbolLibrary;
const std::string kDispatchKey = kClasses + "\\Interface\\" QX380_DIID__ctlSymbolLibrary;
const std::string kEventKey = kClasses + "\\Interface\\" QX380_DIID___ctlSymbolLibrary;
const char* const kClassName = "ctlSymbolLibrary";
// In the class key: the keys above the library's own that registering
// created, separated by ";", so that unregistering can take them back.
const char* const kCreatedKeysValue = "CreatedKeys";

// The keys that belong to the library alone; unregistering deletes each
// with everything below it.
const std::vector<std::string>& OwnKeys() {
    static const std::vector<std::string> keys{kClassKey, kProgIdKey, kTypeLibKey, kDispatchKey,
                                               kEventKey};
    return keys;
}

// The keys the library's keys live under; they are shared with every other
// registered component.
const std::vector<std::string>& SharedKeys() {
    // Unregister removes a recorded key only when it is in this list, compared as exact text; a
    // key left out here would never be taken back.
    static const std::vector<std::string> keys{"Software", kClasses, kClasses + "\\CLSID",
                                               kClasses + "\\TypeLib", kClasses + "\\Interface"};
    return keys;
}

// A key that cannot be opened for whatever reason counts as missing.
bool KeyExists(const std::string& path) {
    Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, path.c_str(), 0,
                               RegistryStore::AccessQueryValue, &key) != 0)
        return false;
    RegistryStore::CloseKey(key);
    return true;
}

// Creates the key (and every level above it) and, when text is given, sets
// its value name (nullptr: the default value) to text.
int32_t WriteKey(const std::string& path, const char* valueName = nullptr,
                 const std::string* text = nullptr) {
    Handle key = RegistryStore::InvalidHandle;
    int32_t status = RegistryStore::CreateKey(
        RegistryStore::RootCurrentUser, path.c_str(), 0, nullptr, 0,
        RegistryStore::AccessSetValue | RegistryStore::AccessCreateSubKey, nullptr, &key, nullptr);
    if (status != 0) return status;
    if (text) {
        // The stored length includes the terminator: "1.0" is written as 4 bytes.
        status = RegistryStore::SetValue(key, valueName, 0, RegistryStore::TypeSz,
                                         reinterpret_cast<const unsigned char*>(text->c_str()),
                                         static_cast<uint32_t>(text->size() + 1));
    }
    // Reached whether or not the value could be set, so the handle does not leak on a refused
    // write.
    RegistryStore::CloseKey(key);
    return status;
}

int32_t WriteText(const std::string& path, const char* valueName, const std::string& text) {
    return WriteKey(path, valueName, &text);
}

// A text value as stored without its terminator; nothing when missing.
std::optional<std::string> ReadText(const std::string& path, const char* valueName) {
    Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, path.c_str(), 0,
                               RegistryStore::AccessQueryValue, &key) != 0)
        return std::nullopt;
    std::optional<std::string> text = RegistryStore::ReadText(key, valueName);
    RegistryStore::CloseKey(key);
    return text;
}

// A key that cannot be opened or queried counts as not empty, so that Unregister leaves it in
// place.
bool IsEmptyKey(const std::string& path) {
    Handle key = RegistryStore::InvalidHandle;
    if (RegistryStore::OpenKey(RegistryStore::RootCurrentUser, path.c_str(), 0,
                               RegistryStore::AccessQueryValue, &key) != 0)
        return false;
    uint32_t subKeys = 1, values = 1;
    bool empty =
        RegistryStore::QueryInfoKey(key, &subKeys, &values) == 0 && subKeys == 0 && values == 0;
    RegistryStore::CloseKey(key);
    return empty;
}

// The absolute path of this library file, as the class registration names it.
std::string LibraryPath() {
    // Looks up which loaded file holds the address of DllGetClassObject, which gives this library
    // and not the program that loaded it. An empty result means failure, and DllRegisterServer
    // then stops before it writes anything.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) || !info.dli_fname ||
        !*info.dli_fname)
        return {};
    std::error_code ec;
    // The loader may report a relative name, which is completed from the current folder; the
    // registration needs a path that holds from anywhere. The overload with ec reports an error
    // without throwing.
    auto path = std::filesystem::absolute(info.dli_fname, ec);
    if (ec) return {};
    // Works on the text alone: "/opt/a/../lib.so" becomes "/opt/lib.so" without a look at the
    // disk, and links are not resolved.
    return path.lexically_normal().string();
}

// The braces run all nine writes, in order, before the loop looks at the first status. A refused
// write therefore does not hold back the later ones; the loop only picks the first status that is
// not 0 as the result.
int32_t WriteClassKeys(const std::string& library) {
    const std::string clsid = QX380_CLSID_ctlSymbolLibrary;
    for (int32_t status :
         {WriteText(kClassKey, nullptr, kClassName),
          WriteText(kClassKey + "\\InprocServer32", nullptr, library),
          WriteText(kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"),
          WriteText(kClassKey + "\\ProgID", nullptr, QX380_PROGID_ctlSymbolLibrary),
          WriteText(kClassKey + "\\TypeLib", nullptr, QX380_LIBID_QX380SymbolLibrary),
          WriteText(kClassKey + "\\Version", nullptr, QX380_TYPELIB_VERSION),
          WriteKey(kClassKey + "\\Control"), WriteText(kProgIdKey, nullptr, kClassName),
          WriteText(kProgIdKey + "\\CLSID", nullptr, clsid)})
        if (status != 0) return status;
    return 0;
}

// Used for both the dispatch and the event interface. As in WriteClassKeys, all four writes run
// before the first failure is returned.
int32_t WriteInterfaceKey(const std::string& key, const std::string& name) {
    for (int32_t status : {WriteText(key, nullptr, name),
                           WriteText(key + "\\ProxyStubClsid32", nullptr, CLSID_PSDispatch),
                           WriteText(key + "\\TypeLib", nullptr, QX380_LIBID_QX380SymbolLibrary),
                           WriteText(key + "\\TypeLib", "Version", QX380_TYPELIB_VERSION)})
        if (status != 0) return status;
    return 0;
}

// Here each step runs only when the one before it succeeded. Creating the version key also creates
// kTypeLibKey above it.
int32_t WriteTypeLibKeys() {
    int32_t status =
        WriteText(kTypeLibKey + "\\" QX380_TYPELIB_VERSION, nullptr, QX380_LIBRARY_DESCRIPTION);
    if (status == 0) status = WriteInterfaceKey(kDispatchKey, "_ctlSymbolLibrary");
    if (status == 0) status = WriteInterfaceKey(kEventKey, "__ctlSymbolLibrary");
    return status;
}

// Serves DllUnregisterServer and also clears up after a registration that failed part way, so keys
// that are missing are normal here.
HRESULT Unregister() {
    // What an earlier registration created above the library's keys; a
    // registration without the record leaves those keys alone.
    std::vector<std::string> created;
    // Has to be read before the loop below, which deletes the class key and the record with it.
    if (auto record = ReadText(kClassKey, kCreatedKeysValue))
        created = Conversions::Split(*record, ';', false);

    HRESULT result = S_OK;
    for (const auto& key : OwnKeys()) {
        int32_t status = RegistryStore::DeleteKey(RegistryStore::RootCurrentUser, key.c_str());
        // A refusal is noted but does not end the loop, so the remaining keys are still removed.
        if (status != 0 && status != RegistryStore::StatusNotFound) result = SELFREG_E_CLASS;
    }
    // Deepest first, and only while nothing else lives in them.
    std::sort(created.begin(), created.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
    });
    for (const auto& key : created) {
        // The record is text read back from the store, so a name in it counts only when it is one
        // of the shared keys; otherwise an altered record could have an unrelated empty key
        // deleted.
        bool known = std::find(SharedKeys().begin(), SharedKeys().end(), key) != SharedKeys().end();
        if (!known || !IsEmptyKey(key)) continue;
        int32_t status = RegistryStore::DeleteKey(RegistryStore::RootCurrentUser, key.c_str());
        if (status != 0 && status != RegistryStore::StatusNotFound) result = SELFREG_E_CLASS;
    }
    return result;
}

}  // namespace

namespace SymbolLibraryServer {

// Each call needs one matching ObjectDestroyed; without it DllCanUnloadNow keeps answering
// S_FALSE.
void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }

}  // namespace SymbolLibraryServer

extern "C" {

// Works in a fixed order: find the library's path, note which shared keys are missing, write that
// record, then the class keys, then the type library and interface keys. A failure after the first
// write runs Unregister, which relies on the record.
HRESULT DllRegisterServer(void) {
    try {
        const std::string library = LibraryPath();
        if (library.empty()) return SELFREG_E_CLASS;

        // Remember which shared keys this registration brings into being,
        // together with those an earlier registration recorded.
        std::vector<std::string> created;
        // When the library is registered again, the shared keys it once created already exist.
        // Without the earlier record they would look like someone else's and would stay behind
        // after unregistering.
        if (auto record = ReadText(kClassKey, kCreatedKeysValue))
            created = Conversions::Split(*record, ';', false);
        // Has to run before the first write, since WriteKey creates every level above its key and
        // the missing ones would then seem to have been there. If only "Software" exists, the
        // other four are recorded.
        for (const auto& key : SharedKeys())
            if (!KeyExists(key) && std::find(created.begin(), created.end(), key) == created.end())
                created.push_back(key);
        std::string record;
        // Joined without a leading separator: two keys give
        // "Software\Classes;Software\Classes\CLSID". With nothing created the record is empty, and
        // it is written all the same.
        for (const auto& key : created) record += (record.empty() ? "" : ";") + key;

        // The record goes first, so that a registration that stops half way
        // can be taken back completely.
        if (WriteText(kClassKey, kCreatedKeysValue, record) != 0) {
            // Needed even though the first write failed: WriteKey may have created the class key
            // before its value was refused.
            Unregister();
            return SELFREG_E_CLASS;
        }
        if (WriteClassKeys(library) != 0) {
            Unregister();
            return SELFREG_E_CLASS;
        }
        if (WriteTypeLibKeys() != 0) {
            Unregister();
            return SELFREG_E_TYPELIB;
        }
        return S_OK;
    } catch (...) {
        // Unregister allocates strings and can throw as well, and an exception must not leave a
        // function that C code may call.
        TrapSilently([] { Unregister(); });
        return SELFREG_E_CLASS;
    }
}

HRESULT DllUnregisterServer(void) {
    try {
        return Unregister();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!SameId(clsid, QX380_CLSID_ctlSymbolLibrary)) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        // The new factory's single reference passes to the local pointer, and QueryInterface adds
        // one for the caller. On return the local one is dropped: the count goes from 2 to 1 on
        // success, or from 1 to 0 for an unknown iid, which deletes the factory.
        auto factory = ComPtr<ClassFactory>::Adopt(new ClassFactory);
        return factory->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DllCanUnloadNow(void) { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

}  // extern "C"
