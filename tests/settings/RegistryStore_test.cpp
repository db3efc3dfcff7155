// The registry substitute: keys, values, handles, roots, locations and damaged files.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "CapturingErrorLog.h"
#include "TempRegistry.h"
#include "Unprivileged.h"

namespace {

using namespace RegistryStore;

// The fixture turns the handle-based C-style calls into ones that take and give strings, so a test
// reads as create, set, open, get, close. Statuses are returned where a test needs to see a
// refusal, and checked on the spot where only success makes sense. Handles are not tracked here:
// closing them is up to the test that got them.
class RegistryStoreTest : public TempRegistry {
  protected:
    // A failed create is recorded with its path but does not stop the test. The caller then goes
    // on with whatever CreateKey left in h, which starts as InvalidHandle.
    Handle Create(Handle root, const char* path, uint32_t access = 0x3F) {
        Handle h = InvalidHandle;
        EXPECT_EQ(CreateKey(root, path, 0, nullptr, 0, access, nullptr, &h, nullptr), 0) << path;
        return h;
    }
    // The status is handed back unchecked because many tests expect a refusal. The caller's h goes
    // straight through, so a test can also see whether a failed open wrote to it.
    int32_t Open(Handle root, const char* path, Handle& h, uint32_t access = 0x20019) {
        return OpenKey(root, path, 0, access, &h);
    }
    // The exact bytes are stored and no terminator is added: "abc" becomes three bytes. A test
    // that wants the closing zero builds its string with a length, as in std::string("ro\0", 3).
    static int32_t Set(Handle h, const char* name, const std::string& bytes,
                       uint32_t type = TypeSz) {
        return SetValue(h, name, 0, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()));
    }
    // The size goes in as the capacity and comes back as the value's length, so zeros inside the
    // value survive. An empty value and any failure, a value above 512 bytes included, both give
    // an empty string; pass status to tell them apart.
    static std::string Get(Handle h, const char* name, int32_t* status = nullptr) {
        unsigned char buf[512];
        uint32_t size = sizeof buf;
        int32_t s = QueryValue(h, name, nullptr, nullptr, buf, &size);
        if (status) *status = s;
        return s == 0 ? std::string(reinterpret_cast<char*>(buf), size) : std::string();
    }
};

TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeyPathsCreateEveryLevel) {
    Handle h = Create(RootCurrentUser, "Software\\Corvanta\\Symbol Library");
    ASSERT_EQ(Set(h, "Width", "abc"), 0);
    ASSERT_EQ(Set(h, "WIDTH", "xyz"), 0);  // the same value, not a second one
    CloseKey(h);

    // "Software" was never created by itself: it exists because creating the long path made each
    // level above the last. The fourth path shows that one trailing backslash is accepted.
    for (const char* path : {"Software", "software\\CORVANTA", "SOFTWARE\\corvanta\\symbol library",
                             "Software\\Corvanta\\Symbol Library\\"}) {
        Handle k = InvalidHandle;
        EXPECT_EQ(Open(RootCurrentUser, path, k), 0) << path;
        CloseKey(k);
    }
    Handle k = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "software\\corvanta\\symbol library", k), 0);
    EXPECT_EQ(Get(k, "width"), "xyz");
    int32_t status = -1;
    Get(k, "Height", &status);
    EXPECT_EQ(status, StatusNotFound);
    CloseKey(k);
}

TEST_F(RegistryStoreTest, KeyExistsWithoutValuesAndMissingKeyFailsWithNotFound) {
    uint32_t disposition = 0;
    Handle h = InvalidHandle;
    // Two levels are missing at this point, and the disposition speaks for the key named by the
    // whole path. The second create finds the same key although its letters differ in case.
    ASSERT_EQ(CreateKey(RootCurrentUser, "A\\B", 0, nullptr, 0, 0x3F, nullptr, &h, &disposition),
              0);
    EXPECT_EQ(disposition, CreatedNewKey);
    CloseKey(h);
    ASSERT_EQ(CreateKey(RootCurrentUser, "a\\b", 0, nullptr, 0, 0x3F, nullptr, &h, &disposition),
              0);
    EXPECT_EQ(disposition, OpenedExistingKey);
    CloseKey(h);

    // An arbitrary number no call gave out. The first open has to replace it to be usable; it is
    // then set again so the failing open can be seen to leave it alone.
    Handle k = 12345;
    EXPECT_EQ(Open(RootCurrentUser, "A\\B", k), 0);
    CloseKey(k);
    k = 12345;
    EXPECT_EQ(Open(RootCurrentUser, "A\\C", k), StatusNotFound);
    EXPECT_EQ(k, 12345u);  // untouched on failure
    // An empty level in the middle makes the path malformed, which is told apart from a
    // well-formed path that leads to no key.
    EXPECT_EQ(Open(RootCurrentUser, "A\\\\B", k), StatusBadPathname);
    EXPECT_EQ(Open(RootLocalMachine, "A", k), StatusNotFound);  // roots are apart
}

TEST_F(RegistryStoreTest, EmptyPathNamesRootAndHandleStandsAsRoot) {
    Handle root = InvalidHandle;
    // More access than the helper's default is asked for because the next line writes through this
    // handle. The value is then read back through the predefined root, so both name the same key.
    ASSERT_EQ(Open(RootCurrentUser, "", root, 0x3F), 0);
    ASSERT_EQ(Set(root, "AtRoot", "r"), 0);
    EXPECT_EQ(Get(RootCurrentUser, "atroot"), "r");
    CloseKey(root);

    Handle h = Create(RootCurrentUser, "Outer\\Inner");
    ASSERT_EQ(Set(h, "V", "inner"), 0);
    CloseKey(h);
    Handle outer = InvalidHandle, inner = InvalidHandle, same = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "Outer", outer), 0);
    ASSERT_EQ(Open(outer, "Inner", inner), 0);
    EXPECT_EQ(Get(inner, "V"), "inner");
    // An empty path on an open handle gives a second, separate handle to the same key. Each one
    // needs its own close, and the loop below shows that closing inner does not take same with it.
    ASSERT_EQ(Open(inner, "", same), 0);
    EXPECT_NE(same, inner);
    EXPECT_EQ(Get(same, "V"), "inner");
    for (Handle x : {outer, inner, same}) EXPECT_EQ(CloseKey(x), 0);
}

TEST_F(RegistryStoreTest, ClosedUnknownAndInvalidHandlesAnswerInvalidHandle) {
    Handle h = Create(RootCurrentUser, "K");
    ASSERT_EQ(CloseKey(h), 0);
    Handle other = InvalidHandle;
    // The first handle was good until the close above; the other three were never opened here.
    // Each must be refused by every kind of call, including a second close.
    for (Handle bad : {h, InvalidHandle, Handle{0}, Handle{0x80000003u}}) {
        int32_t status = 0;
        Get(bad, "V", &status);
        EXPECT_EQ(status, StatusInvalidHandle) << bad;
        EXPECT_EQ(Set(bad, "V", "x"), StatusInvalidHandle);
        EXPECT_EQ(Open(bad, "", other), StatusInvalidHandle);
        EXPECT_EQ(CloseKey(bad), StatusInvalidHandle);
    }
    // A predefined root was not opened, yet closing it succeeds, so code can close the handle it
    // was given without asking where it came from.
    EXPECT_EQ(CloseKey(RootCurrentUser), 0);
}

TEST_F(RegistryStoreTest, TooSmallBufferReportsSizeAndLeavesBufferUntouched) {
    PutRaw(RootCurrentUser, "K", "V", TypeBinary, "123456");
    Handle k = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "K", k), 0);
    unsigned char buf[8];
    // The pattern makes a partial copy visible. The array has eight bytes but the call is told
    // five, so the six-byte value would fit in memory and must still not be copied.
    std::memset(buf, 0xCC, sizeof buf);
    uint32_t size = 5, type = 0;
    EXPECT_EQ(QueryValue(k, "V", nullptr, &type, buf, &size), StatusMoreData);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, TypeBinary);
    for (unsigned char c : buf) EXPECT_EQ(c, 0xCC);
    // Without a buffer the size passed in is no limit: zero is smaller than six, and the answer is
    // success with the length, not StatusMoreData.
    size = 0;
    EXPECT_EQ(QueryValue(k, "V", nullptr, nullptr, nullptr, &size), 0);  // size probe
    EXPECT_EQ(size, 6u);
    // The boundary case: a capacity equal to the value's length is enough.
    size = 6;
    EXPECT_EQ(QueryValue(k, "V", nullptr, nullptr, buf, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "123456");
    // A buffer with no size leaves its capacity unknown, so the call is refused before anything
    // could be written.
    EXPECT_EQ(QueryValue(k, "V", nullptr, nullptr, buf, nullptr), StatusInvalidParameter);
    CloseKey(k);
}

TEST_F(RegistryStoreTest, ReadAccessCannotWrite) {
    CloseKey(Create(RootCurrentUser, "K"));
    Handle k = InvalidHandle;
    // The key exists and the store can be written, so the refusal can only come from the access
    // this handle was opened with.
    ASSERT_EQ(Open(RootCurrentUser, "K", k, 0x1), 0);
    EXPECT_EQ(Set(k, "V", "x"), StatusAccessDenied);
    CloseKey(k);
}

TEST_F(RegistryStoreTest, NamesAreDataNotSql) {
    // Pasted into a statement, the quote in this name would end the literal and the rest would run
    // as SQL. Reading both values back shows the name was kept as plain text and the table is
    // still there.
    const char* name = "x'); DROP TABLE vals; --";
    // The path has two levels, It's "quoted" and %_*. The second is made of characters that act as
    // wildcards in SQL or file patterns.
    Handle h = Create(RootCurrentUser, "It's \"quoted\"\\%_*");
    ASSERT_EQ(Set(h, name, "kept"), 0);
    ASSERT_EQ(Set(h, "other", "too"), 0);
    CloseKey(h);
    Handle k = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "IT'S \"QUOTED\"\\%_*", k), 0);
    EXPECT_EQ(Get(k, name), "kept");
    EXPECT_EQ(Get(k, "other"), "too");
    Handle none = InvalidHandle;
    // As a LIKE pattern, %% would match the existing %_* key. Not found shows that names are
    // compared as they are.
    EXPECT_EQ(Open(RootCurrentUser, "It's \"quoted\"\\%%", none), StatusNotFound);
    CloseKey(k);
}

TEST_F(RegistryStoreTest, DeleteKeyTakesItsSubtreeOnly) {
    // AB and A2 begin with the same letters as the key to be deleted. A delete that matched the
    // bare prefix App\A, without the separator after it, would take them too.
    for (const char* path : {"App\\A\\B\\C", "App\\AB", "App\\A2"}) {
        Handle h = Create(RootCurrentUser, path);
        ASSERT_EQ(Set(h, "V", path), 0);
        CloseKey(h);
    }
    EXPECT_EQ(DeleteKey(RootCurrentUser, "app\\a"), 0);
    Handle k = InvalidHandle;
    for (const char* gone : {"App\\A", "App\\A\\B", "App\\A\\B\\C"})
        EXPECT_EQ(Open(RootCurrentUser, gone, k), StatusNotFound) << gone;
    for (const char* kept : {"App\\AB", "App\\A2"}) {
        ASSERT_EQ(Open(RootCurrentUser, kept, k), 0) << kept;
        EXPECT_EQ(Get(k, "V"), kept);
        CloseKey(k);
    }
    // Re-creating the deleted key does not bring back its old values.
    Handle again = Create(RootCurrentUser, "App\\A\\B\\C");
    // Started at success so that the failure seen below must have come from the query.
    int32_t status = 0;
    Get(again, "V", &status);
    EXPECT_EQ(status, StatusNotFound);
    CloseKey(again);

    EXPECT_EQ(DeleteKey(RootCurrentUser, "App\\Missing"), StatusNotFound);
    // The empty path names the root itself, which may not be deleted; that is a refusal, not a
    // missing key.
    EXPECT_EQ(DeleteKey(RootCurrentUser, ""), StatusAccessDenied);
    EXPECT_EQ(DeleteKey(RootLocalMachine, "App"), StatusNotFound);
    // Checked after the delete above: a delete that finds nothing must not leave a new store file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(DatabasePath(RootLocalMachine)));
}

TEST_F(RegistryStoreTest, DeleteValueAndAHandleWhoseKeyWasDeleted) {
    Handle h = Create(RootCurrentUser, "K");
    ASSERT_EQ(Set(h, "V", "x"), 0);
    EXPECT_EQ(DeleteValue(h, "v"), 0);
    EXPECT_EQ(DeleteValue(h, "v"), StatusNotFound);
    // The key goes while h is still open, which sets up the checks below. They ask only for a
    // failure, not for a particular code.
    ASSERT_EQ(DeleteKey(RootCurrentUser, "K"), 0);
    int32_t status = 0;
    Get(h, "V", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(Set(h, "V", "x"), 0);  // not silently re-created
    // The write above was refused, and this open shows that it did not make the key again on the
    // way.
    Handle k = InvalidHandle;
    EXPECT_EQ(Open(RootCurrentUser, "K", k), StatusNotFound);
    CloseKey(h);
}

// Another process may delete the key and make it again in other letter case;
// a handle opened before still finds it, and counts what is below it now.
TEST_F(RegistryStoreTest, AHandleOutlivesItsKeyMadeAgainInOtherLetterCase) {
    Handle old = Create(RootCurrentUser, "Alpha");
    ASSERT_EQ(DeleteKey(RootCurrentUser, "alpha"), 0);
    // Creating alpha\child1 also makes alpha again, now in small letters. The grandchild is there
    // to be left out: the count below is two direct subkeys, not three.
    for (const char* path : {"alpha\\child1", "alpha\\child2", "alpha\\child2\\grand"})
        CloseKey(Create(RootCurrentUser, path));
    Handle values = Create(RootCurrentUser, "alpha");
    ASSERT_EQ(Set(values, "V", "x"), 0);
    CloseKey(values);

    Handle fresh = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "ALPHA", fresh), 0);
    for (Handle h : {old, fresh}) {
        // Both start at a number that is not expected, so a call that succeeded without writing
        // its results would be caught.
        uint32_t subKeys = 99, count = 99;
        ASSERT_EQ(QueryInfoKey(h, &subKeys, &count), 0);
        EXPECT_EQ(subKeys, 2u) << (h == old ? "old handle" : "fresh handle");
        EXPECT_EQ(count, 1u);
        CloseKey(h);
    }
}

TEST_F(RegistryStoreTest, MissingMachineStoreReadsEmptyAndIsNotCreated) {
    Handle k = InvalidHandle;
    // The root opens although its store has no file, and reads as empty. Neither this nor the
    // later reads may create the file, which the last line checks.
    ASSERT_EQ(Open(RootLocalMachine, "", k), 0);
    int32_t status = 0;
    Get(k, "V", &status);
    EXPECT_EQ(status, StatusNotFound);
    CloseKey(k);
    EXPECT_EQ(Open(RootLocalMachine, "SOFTWARE", k), StatusNotFound);
    EXPECT_FALSE(std::filesystem::exists(DatabasePath(RootLocalMachine)));
}

TEST_F(RegistryStoreTest, LocationSetAndReset) {
    EXPECT_EQ(DatabasePath(RootCurrentUser), folder + "/HKCU.db");
    EXPECT_EQ(DatabasePath(RootLocalMachine), folder + "/HKLM.db");
    ResetLocation();
    // Only the end of the default path is compared; what comes before it is left open.
    EXPECT_NE(DatabasePath(RootCurrentUser).find("QX380SymbolLibrary/registry/HKCU.db"),
              std::string::npos);
    EXPECT_NE(DatabasePath(RootLocalMachine).find("QX380SymbolLibrary/registry/HKLM.db"),
              std::string::npos);
    // Puts the store back on the test's own folder, so nothing that runs after this reaches the
    // default one.
    SetLocation(folder);
}

TEST_F(RegistryStoreTest, UnwritableLocationRefusesWritesAndStillReads) {
    // A folder below a plain file can never be made, not even by root.
    std::ofstream(folder + "/plain") << "x";
    SetLocation(folder + "/plain/registry");
    Handle h = InvalidHandle;
    EXPECT_EQ(CreateKey(RootCurrentUser, "K", 0, nullptr, 0, 0x3F, nullptr, &h, nullptr),
              StatusAccessDenied);
    EXPECT_EQ(Set(RootCurrentUser, "V", "x"), StatusAccessDenied);
    // A store that does not exist and cannot be made still reads as an empty root. Only writes
    // need the folder, so only they are refused.
    EXPECT_EQ(Open(RootCurrentUser, "", h), 0);
    CloseKey(h);
    SetLocation(folder);
}

// A store that is there but cannot be used answers "access denied", never
// an empty root, and says so once in the error log.
TEST_F(RegistryStoreTest, UnusableStoreAnswersAccessDeniedAndIsReportedOnce) {
    const std::string db = DatabasePath(RootCurrentUser);
    // Three calls in a row meet the same unusable store, and one record is expected for all of
    // them. Reporting goes by path, so each use of this check needs a location spelled in a way
    // not reported before.
    const auto checkUnusable = [&](const char* what) {
        SCOPED_TRACE(what);
        auto& log = CapturingErrorLog::Fresh();
        Handle k = InvalidHandle;
        EXPECT_EQ(Open(RootCurrentUser, "K", k), StatusAccessDenied);
        EXPECT_EQ(Get(RootCurrentUser, "V").size(), 0u);
        EXPECT_EQ(CreateKey(RootCurrentUser, "K", 0, nullptr, 0, 0x3F, nullptr, &k, nullptr),
                  StatusAccessDenied);
        // Stops here on a wrong count, since the lines below read the first record.
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].number, StatusAccessDenied);
        EXPECT_NE(log.records[0].description.find("HKCU.db cannot be used"), std::string::npos);
    };
    std::filesystem::create_directory(db);
    checkUnusable("a folder in place of the store file");
    std::filesystem::remove(db);
    // Opening a FIFO can block until the other end is opened, so a store that simply opened
    // whatever it found could hang here instead of answering.
    ASSERT_EQ(mkfifo(db.c_str(), 0644), 0);
    SetLocation(folder + "/");  // another path: reported again
    checkUnusable("a FIFO in place of the store file");
    std::filesystem::remove(db);

    // A store folder the user may not enter hides a store that exists.
    PutRaw(RootCurrentUser, "K", "V", TypeSz, "kept");
    // The value has to be stored before the folder is closed off. Root passes such permission
    // bits, hence the check runs unprivileged.
    chmod(folder.c_str(), 0);
    SetLocation(folder + "//");
    unprivileged::Run([&] { checkUnusable("a store folder that cannot be entered"); });
    chmod(folder.c_str(), 0755);
    Handle k = InvalidHandle;
    // The location is still the one just reported. Once the folder can be entered the key is
    // found, so the refusal was not remembered and the store was not replaced.
    ASSERT_EQ(Open(RootCurrentUser, "K", k), 0);
    EXPECT_EQ(Get(k, "V"), "kept");
    CloseKey(k);
    SetLocation(folder);
}

TEST_F(RegistryStoreTest, ReadOnlyStoreFileServesReads) {
    PutRaw(RootLocalMachine, "SOFTWARE", "V", TypeSz, std::string("ro\0", 3));
    chmod(DatabasePath(RootLocalMachine).c_str(), 0444);
    // With the folder read-only too, SQLite cannot put its log or index files beside the database;
    // reading has to work without creating them.
    chmod(folder.c_str(), 0555);
    unprivileged::Run([&] {
        Handle k = InvalidHandle;
        ASSERT_EQ(Open(RootLocalMachine, "SOFTWARE", k), 0);
        EXPECT_EQ(Get(k, "V"), std::string("ro\0", 3));
        EXPECT_EQ(Set(RootLocalMachine, "V", "x"), StatusAccessDenied);
        CloseKey(k);
    });
    // Write permission on the folder is given back so that its files can be removed again.
    chmod(folder.c_str(), 0755);
}

// GetValue answers what opening the key, querying it and closing it answer.
TEST_F(RegistryStoreTest, GetValueAnswersAsOpenThenQuery) {
    PutRaw(RootCurrentUser, "App\\Sub", "Text", TypeSz, std::string("wide\0", 5));
    PutRaw(RootCurrentUser, "App\\Sub", "Num", TypeDword, std::string("\x01\x02\x03\x04", 4));
    PutRaw(RootCurrentUser, "App\\Sub", "", TypeSz, std::string("unnamed\0", 8));
    PutRaw(RootCurrentUser, "App\\Sub", "Empty", TypeBinary, "");
    PutRaw(RootCurrentUser, "", "AtRoot", TypeSz, std::string("r\0", 2));
    // This value is there to disappear: its parent is deleted below while the handle gone stays
    // open, for the case that looks for Child under a handle whose key no longer exists.
    PutRaw(RootCurrentUser, "Gone\\Child", "V", TypeSz, "x");
    Handle app = Create(RootCurrentUser, "App");
    Handle gone = Create(RootCurrentUser, "Gone");
    ASSERT_EQ(DeleteKey(RootCurrentUser, "Gone"), 0);

    // The cases carry no expected results: the open-then-query route is the reference for each.
    // "Text" holds five bytes, so a capacity of 4 takes the too-small path and 64 the normal one.
    struct Case {
        Handle root;
        const char* subKey;
        const char* name;
        uint32_t capacity;  // 0: no buffer, size only
    } cases[] = {
        {RootCurrentUser, "App\\Sub", "Text", 64},
        {RootCurrentUser, "app\\SUB\\", "NUM", 64},
        {RootCurrentUser, "App\\Sub", "Text", 4},
        {RootCurrentUser, "App\\Sub", "Text", 0},
        {RootCurrentUser, "App\\Sub", nullptr, 64},
        {RootCurrentUser, "App\\Sub", "Empty", 64},
        {RootCurrentUser, "App\\Sub", "Missing", 64},
        {RootCurrentUser, "App\\None", "Text", 64},
        {RootCurrentUser, "App\\\\Sub", "Text", 64},
        {RootCurrentUser, "\\App", "Text", 64},
        {RootCurrentUser, "", "AtRoot", 64},
        {RootCurrentUser, nullptr, "Missing", 64},
        {RootLocalMachine, "App\\Sub", "Text", 64},
        {app, "Sub", "Num", 64},
        {app, "", "Text", 64},
        {gone, "Child", "V", 64},
        {0x1234u, "App", "Text", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subKey ? c.subKey : "(null)") + " / " +
                     (c.name ? c.name : "(null)"));
        unsigned char viaOpen[64], direct[64];
        // Both buffers get the same fill, so comparing all 64 bytes also catches a write beyond
        // the value or on a call that failed.
        std::memset(viaOpen, 0xAA, sizeof viaOpen);
        std::memset(direct, 0xAA, sizeof direct);
        // Equal starting values let untouched outputs be compared as well: when the open fails,
        // openType stays 99 and the capacity stays as given, and GetValue must leave its own just
        // so.
        uint32_t openSize = c.capacity, directSize = c.capacity, openType = 99, directType = 99;
        int32_t openStatus;
        Handle h = InvalidHandle;
        openStatus = OpenKey(c.root, c.subKey, 0, AccessQueryValue, &h);
        // If the open fails, its status stands as the answer of the whole route and nothing is
        // queried.
        if (openStatus == 0) {
            openStatus = QueryValue(h, c.name, nullptr, &openType, c.capacity ? viaOpen : nullptr,
                                    &openSize);
            CloseKey(h);
        }
        int32_t directStatus = GetValue(c.root, c.subKey, c.name, &directType,
                                        c.capacity ? direct : nullptr, &directSize);
        EXPECT_EQ(directStatus, openStatus);
        EXPECT_EQ(directType, openType);
        EXPECT_EQ(directSize, openSize);
        EXPECT_EQ(std::memcmp(direct, viaOpen, sizeof direct), 0);
    }
    uint32_t size = 4;
    // The size probe again, now with a capacity of 4 for a five-byte value: without a buffer that
    // is no error. The type may be left out as well.
    EXPECT_EQ(GetValue(RootCurrentUser, "App\\Sub", "Text", nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 5u);
    unsigned char byte;
    EXPECT_EQ(GetValue(RootCurrentUser, "App\\Sub", "Text", nullptr, &byte, nullptr),
              StatusInvalidParameter);
    CloseKey(app);
    CloseKey(gone);
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing copy fails the comparison with the garbage written before.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RegistryStoreTest, DamagedFileIsMovedAsideNumberedAndReportedOnce) {
    auto& log = CapturingErrorLog::Fresh();
    const std::string db = DatabasePath(RootCurrentUser);
    const std::string garbage1 = "this is no database, just text that ends up here\n";
    std::ofstream(db, std::ios::binary) << garbage1;

    // A read finds the damage: the file goes aside and the root reads empty.
    Handle k = InvalidHandle;
    // Damage is answered differently from a store that cannot be used: the bad file is moved away,
    // so the key is merely not found instead of access being denied.
    EXPECT_EQ(Open(RootCurrentUser, "K", k), StatusNotFound);
    EXPECT_EQ(ReadAll(db + ".corrupt-1"), garbage1);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_NE(log.records[0].description.find(db), std::string::npos);
    EXPECT_NE(log.records[0].description.find(db + ".corrupt-1"), std::string::npos);
    EXPECT_EQ(log.records[0].style, 48);

    // The fresh store takes writes and keeps them.
    PutRaw(RootCurrentUser, "K", "V", TypeSz, "ok");
    // V was stored under K, so the root itself still has no such value.
    EXPECT_EQ(Get(RootCurrentUser, "V").size(), 0u);
    ASSERT_EQ(Open(RootCurrentUser, "K", k), 0);
    EXPECT_EQ(Get(k, "V"), "ok");
    CloseKey(k);
    EXPECT_EQ(log.records.size(), 1u);

    // A second damage on a write goes to the next number; the first copy stays.
    const std::string garbage2(5000, '\x5A');
    // The fresh store's log and index go first, so that what is found next is the garbage alone
    // and not garbage with a usable log beside it.
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    std::ofstream(db, std::ios::binary | std::ios::trunc) << garbage2;
    // This time a write is the first call to meet the damage. It has to move the file aside and
    // then still store its value in the new one.
    PutRaw(RootCurrentUser, "K2", "V", TypeSz, "again");
    EXPECT_EQ(ReadAll(db + ".corrupt-1"), garbage1);
    EXPECT_EQ(ReadAll(db + ".corrupt-2"), garbage2);
    EXPECT_EQ(log.records.size(), 2u);
    ASSERT_EQ(Open(RootCurrentUser, "K2", k), 0);
    EXPECT_EQ(Get(k, "V"), "again");
    CloseKey(k);
}

TEST_F(RegistryStoreTest, TruncatedStoreDoesNotCrash) {
    for (int i = 0; i < 400; ++i)
        PutRaw(RootCurrentUser, "Key" + std::to_string(i), "V", TypeSz, std::string(200, 'q'));
    const std::string db = DatabasePath(RootCurrentUser);
    // Without the log, what is cut off below cannot be recovered from it.
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    // Halving the file keeps its beginning, so it can still pass for a database at first sight
    // while later pages are gone.
    std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2);
    CapturingErrorLog::Fresh();
    // Samples eleven keys, 0, 37, 74 and so on up to 370. Any status is accepted, since a key may
    // be lost or kept; the point is that each open returns.
    for (int i = 0; i < 400; i += 37) {
        Handle k = InvalidHandle;
        int32_t status = Open(RootCurrentUser, ("Key" + std::to_string(i)).c_str(), k);
        if (status == 0) CloseKey(k);
    }
    // Whatever was lost, the store takes writes again.
    PutRaw(RootCurrentUser, "After", "V", TypeSz, "fine");
    Handle k = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "After", k), 0);
    EXPECT_EQ(Get(k, "V"), "fine");
    CloseKey(k);
}

}  // namespace

namespace {

// A text value changed in one transaction: what the change sees is what is
// stored, and what it returns is stored (none leaves it as it is).
TEST_F(RegistryStoreTest, UpdateTextReadsAndWritesInOneStep) {
    std::vector<std::optional<std::string>> seen;
    // Records what it was given and returns that plus one "x". A missing value counts as empty, so
    // the first call gives "x" and the second, fed by the first, "xx".
    auto append = [&](const std::optional<std::string>& now) -> std::optional<std::string> {
        seen.push_back(now);
        return now.value_or("") + "x";
    };
    ASSERT_EQ(UpdateText(RootCurrentUser, "Software\\New\\Key", "List", append), StatusSuccess);
    ASSERT_EQ(UpdateText(RootCurrentUser, "software\\new\\key", "list", append), StatusSuccess);
    // Returning none is a success that writes nothing. This call has its own function, so seen
    // stays at two entries.
    EXPECT_EQ(UpdateText(RootCurrentUser, "Software\\New\\Key", "List",
                         [](const std::optional<std::string>&) { return std::nullopt; }),
              StatusSuccess);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::nullopt);
    // The text reaches the function without the closing zero, although the value is stored with
    // one, as the three bytes read back below show.
    EXPECT_EQ(seen[1], std::optional<std::string>("x"));
    Handle h = InvalidHandle;
    ASSERT_EQ(Open(RootCurrentUser, "Software\\New\\Key", h), StatusSuccess);
    EXPECT_EQ(Get(h, "List"), std::string("xx\0", 3)) << "a REG_SZ with its terminator";
    CloseKey(h);
    EXPECT_EQ(UpdateText(RootCurrentUser, "A\\\\B", "V", append), StatusBadPathname);
}

// The store's folders are its owner's alone, whatever the umask.
TEST_F(RegistryStoreTest, StoreFoldersAreMadeForTheOwnerAlone) {
    // Two levels are missing, so the folder in between is checked as well as the last one.
    const std::string store = folder + "/made/here";
    SetLocation(store);
    // A umask of zero removes no bits, so the 0700 found below must have been asked for by the
    // store. The mask belongs to the whole process and is put back right after the create.
    const mode_t before = ::umask(0);
    Handle h = Create(RootCurrentUser, "Software\\Modes");
    ::umask(before);
    CloseKey(h);
    for (const std::string& made : {folder + "/made", store}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
}

// A process without a free descriptor is told so, not "access denied".
TEST_F(RegistryStoreTest, NoDescriptorLeftIsToldAsTooManyOpenFiles) {
    // A location not used before, so the child has to open files and cannot get by with ones
    // already open.
    SetLocation(folder + "/fresh");
    // Descriptors are counted per process, so using them up in a child leaves the test run its
    // own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opens the same folder again and again until the limit is reached; the descriptors are
        // held on purpose until the child exits.
        for (int fd = ::open("/", O_RDONLY); fd >= 0; fd = ::open("/", O_RDONLY)) {
        }
        Handle h = InvalidHandle;
        const int32_t status =
            CreateKey(RootCurrentUser, "Software\\X", 0, nullptr, 0, 0x3F, nullptr, &h, nullptr);
        const bool told = status == StatusTooManyOpenFiles &&
                          StatusMessage(status).find("too many open files") != std::string::npos;
        // The result travels as the exit code, because a check that failed in the child would not
        // reach the parent. _exit also skips the exit handlers inherited from the test program.
        _exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A full disk is named with the store's folder, and a write that failed on
// it gives the room its log took back.
TEST_F(RegistryStoreTest, AFullDiskIsToldInWordsAndTheLogGivesItsRoomBack) {
    const std::string disk = folder + "/small";
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    if (::system(("mount -t tmpfs -o size=256k tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    SetLocation(disk);
    Handle h = Create(RootCurrentUser, "Software\\Full");
    // Stored before the disk fills, to show later that the failed import left earlier values
    // alone.
    ASSERT_EQ(Set(h, "Small", "kept"), StatusSuccess);
    // One import larger than the disk, as a settings file brings it.
    std::vector<TreeChange> changes;
    // Forty values of 16,000 bytes are 640,000 bytes, well above the 262,144 the disk holds, so
    // the import must run out of room partway.
    for (int i = 0; i < 40; ++i)
        changes.push_back({TreeChange::Kind::SetValue, "Software\\Full", "V" + std::to_string(i),
                           TypeSz, std::string(16000, 'x')});
    const int32_t status = ApplyTreeChanges(RootCurrentUser, changes);
    const std::string message = StatusMessage(status);
    struct stat wal {};
    // The log is measured while h is still open, since SQLite may delete it when the last
    // connection closes.
    const bool walThere = ::stat((disk + "/HKCU.db-wal").c_str(), &wal) == 0;
    const std::string kept = Get(h, "Small");
    CloseKey(h);
    // The store has to leave the small disk before the unmount, as open files there would keep it
    // busy. The checks come after it, so a failed one cannot leave the disk mounted.
    SetLocation(folder);
    ::system(("umount '" + disk + "'").c_str());
    EXPECT_EQ(status, StatusDiskFull);
    EXPECT_NE(message.find("the disk holding the settings store is full (" + disk + ")"),
              std::string::npos)
        << message;
    EXPECT_EQ(kept, "kept");
    // No log at all is fine too. One that remains must be under 65,536 bytes, a quarter of the
    // disk.
    if (walThere) {
        EXPECT_LT(wal.st_size, 64 * 1024) << "the write-ahead log was cut after its last commit";
    }
}

}  // namespace
