// The registry primitives over a real store: the writers' probe rules and the
// readers' size and type rules.

#include "RegistryTools.h"

#include <fstream>

#include "TempRegistry.h"

namespace {

using namespace RegistryTools;

const char* const Key = "Software\\Test\\Tools";

// Raw goes through RegistryStore itself, so a writer's exact bytes are checked without relying on
// the readers of RegistryTools, which have size and type rules of their own.
class RegistryToolsTest : public TempRegistry {
  protected:
    // Type and bytes of a stored value; type 0 when it is missing.
    static std::pair<uint32_t, std::string> Raw(const std::string& key, const std::string& name) {
        RegistryStore::Handle h = RegistryStore::InvalidHandle;
        if (RegistryStore::OpenKey(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != 0) return {};
        // Larger than any value these tests read back through it; the longest is 300 bytes. size
        // goes in as the capacity and comes out as the stored length.
        unsigned char buf[1024];
        uint32_t size = sizeof buf, type = 0;
        int32_t status = RegistryStore::QueryValue(h, name.c_str(), nullptr, &type, buf, &size);
        // Closed before the status is looked at, so a missing value does not leave the handle
        // open.
        RegistryStore::CloseKey(h);
        if (status != 0) return {};
        // The explicit length keeps NUL bytes, the terminator among them, in the result.
        return {type, std::string(reinterpret_cast<char*>(buf), size)};
    }
};

TEST_F(RegistryToolsTest, WritersCreateEveryLevelAndStoreExactBytes) {
    // None of the four levels exists yet. -2 is 0xFFFFFFFE, stored lowest byte first as FE FF FF
    // FF.
    EXPECT_EQ(SetLongValue(HKEY_CURRENT_USER, "A\\B\\C\\D", "N", -2), 0);
    EXPECT_EQ(Raw("A\\B\\C\\D", "N"),
              std::make_pair(REG_DWORD, std::string("\xFE\xFF\xFF\xFF", 4)));
    // The terminator is part of the stored data: three characters take 4 bytes, and an empty text
    // still takes 1.
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, "X\\Y", "S", "abc"), 0);
    EXPECT_EQ(Raw("X\\Y", "S"), std::make_pair(REG_SZ, std::string("abc\0", 4)));
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, "X\\Y", "Empty", ""), 0);
    EXPECT_EQ(Raw("X\\Y", "Empty"), std::make_pair(REG_SZ, std::string(1, '\0')));
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, "X\\Y", "Utf8", "Größe µm"), 0);
    std::string text;
    // Key and value were written as "X\Y" and "Utf8"; finding them in another case shows that
    // lookup ignores case.
    ASSERT_TRUE(GetKeyValue(HKEY_CURRENT_USER, "x\\y", text, "utf8"));
    EXPECT_EQ(text, "Größe µm");
}

struct ExistingValue {
    const char* what;
    uint32_t type;
    std::string bytes;
    // Either 0 or the refusal status; it also selects which bytes the test expects afterwards.
    // SetStringValue needs no such column, since it replaces the old value in every case.
    int32_t longResult;  // SetLongValue over it
};

TEST_F(RegistryToolsTest, WritersOverAnExistingValue) {
    // For SetLongValue the size of the old data decides, not its type: up to 4 bytes are replaced,
    // 5 or more are refused. "abc" with its terminator just fits, "abcd" does not.
    const ExistingValue cases[] = {
        {"text of three characters (4 bytes)", REG_SZ, std::string("abc\0", 4), 0},
        {"text of four characters (5 bytes)", REG_SZ, std::string("abcd\0", 5), ERROR_MORE_DATA},
        {"binary of 2 bytes", 3, "\x01\x02", 0},
        {"zero bytes", 3, "", 0},
        {"binary of 300 bytes", 3, std::string(300, 'b'), ERROR_MORE_DATA},
        {"a REG_DWORD", REG_DWORD, std::string("\x01\0\0\0", 4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutRaw(HKEY_CURRENT_USER, Key, "L", c.type, c.bytes);
        EXPECT_EQ(SetLongValue(HKEY_CURRENT_USER, Key, "L", 7), c.longResult);
        if (c.longResult == 0)
            EXPECT_EQ(Raw(Key, "L"), std::make_pair(REG_DWORD, std::string("\x07\0\0\0", 4)));
        else
            EXPECT_EQ(Raw(Key, "L"), std::make_pair(c.type, c.bytes));  // left in place

        // A second value name gives the string writer the original bytes, not what SetLongValue
        // made of them.
        PutRaw(HKEY_CURRENT_USER, Key, "S", c.type, c.bytes);
        EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, "S", "new"), 0);
        EXPECT_EQ(Raw(Key, "S"), std::make_pair(REG_SZ, std::string("new\0", 4)));
    }
}

// A key that cannot be created answers the store's own status, not the
// invalid handle of a probe through no key.
TEST_F(RegistryToolsTest, WritersOnAStoreThatRefusesWritesAnswerTheStoresStatus) {
    // A plain file stands where a folder would be needed, so nothing can be created below it.
    std::ofstream(folder + "/plain") << "x";
    RegistryStore::SetLocation(folder + "/plain/sub");
    EXPECT_EQ(SetLongValue(HKEY_CURRENT_USER, Key, "L", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, "S", "x"), ERROR_ACCESS_DENIED);
    int32_t n = 0;
    EXPECT_FALSE(GetLongKeyValue(HKEY_CURRENT_USER, Key, n, "L"));
    // The location is still the unusable one, yet an unknown root is answered with the handle
    // error instead of the access error.
    EXPECT_EQ(SetLongValue(0x12345678u, Key, "L", 1), ERROR_INVALID_HANDLE);  // no such root
}

// The store takes C strings: a NUL would cut the name and address another
// key or value, so such names are refused whole and nothing is written.
TEST_F(RegistryToolsTest, NamesHoldingNulAreRefused) {
    // The lengths 6 and 11 are needed: built from the bare literal, the string would end at the
    // NUL and the test would use ordinary names.
    const std::string key = std::string(Key) + std::string("\0Other", 6);
    const std::string name = std::string("Name\0Hidden", 11);
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, key, "N", "v"), 87);
    EXPECT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, name, "v"), 87);
    EXPECT_EQ(SetLongValue(HKEY_CURRENT_USER, Key, name, 1), 87);
    // Cut at the NUL, the refused writes would have landed in exactly these two values; type 0
    // shows that neither exists.
    EXPECT_EQ(Raw(Key, "Name").first, 0u);
    EXPECT_EQ(Raw(Key, "N").first, 0u);

    // The values must exist under the shortened names, or the failed reads below would prove
    // nothing.
    ASSERT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, "Name", "stored"), 0);
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, Key, "Count", 7), 0);
    std::string text;
    int32_t n = 0;
    EXPECT_FALSE(GetKeyValue(HKEY_CURRENT_USER, Key, text, name));
    EXPECT_FALSE(GetKeyValue(HKEY_CURRENT_USER, key, text, "Name"));
    EXPECT_FALSE(GetLongKeyValue(HKEY_CURRENT_USER, Key, n, std::string("Count\0x", 7)));
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, key, 0, KEY_READ), INVALID_KEY);
    HKEY open = OpenKey(HKEY_CURRENT_USER, Key, 0, KEY_READ);
    ASSERT_NE(open, INVALID_KEY);
    // The handle is good, as the next read shows, so this refusal comes from the name.
    EXPECT_FALSE(QueryLongValue(open, std::string("Count\0x", 7), n));
    EXPECT_TRUE(QueryLongValue(open, "Count", n));
    CloseKey(open);
    // NULs inside the data are data.
    ASSERT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, "Data", std::string("a\0b", 3)), 0);
    // Three bytes of data and the added terminator make 4.
    EXPECT_EQ(Raw(Key, "Data").second, std::string("a\0b\0", 4));
}

// One stored value, read both as text and as a number. The expected text and number are compared
// only when the matching flag says that the read succeeds.
struct QueryCase {
    const char* what;
    bool present;
    uint32_t type;
    std::string bytes;
    bool textRead;
    std::string text;
    bool longRead;
    int32_t number;
};

TEST_F(RegistryToolsTest, ReadersTakeOnlyWhatFits) {
    // With its terminator this takes 255 bytes, the most the text reader accepts; one more
    // character makes 256 and the read fails.
    const std::string t254(254, 'x');
    // The text reader ignores the type and drops the last byte, whatever it is: "abc" without a
    // terminator gives "ab". The number reader wants REG_DWORD and exactly 4 bytes, so "abc\0"
    // under that type gives 0x00636261, with 'a' (0x61) lowest.
    const QueryCase cases[] = {
        {"text of 254 characters: exactly the buffer", true, REG_SZ, t254 + '\0', true, t254, false,
         0},
        {"text of 255 characters: one byte short", true, REG_SZ, t254 + "y" + '\0', false, "",
         false, 0},
        {"text without terminator", true, REG_SZ, "abc", true, "ab", false, 0},
        {"zero-size value", true, REG_SZ, "", false, "", false, 0},
        {"empty text", true, REG_SZ, std::string(1, '\0'), true, "", false, 0},
        {"missing value", false, 0, "", false, "", false, 0},
        {"REG_DWORD read as text", true, REG_DWORD, std::string("abc\0", 4), true, "abc", true,
         0x00636261},
        {"REG_DWORD with high bytes", true, REG_DWORD, "\xFF\xFF\xFF\xFF", true, "\xFF\xFF\xFF",
         true, -1},
        {"text of three characters as number", true, REG_SZ, std::string("170\0", 4), true, "170",
         false, 0},
        {"binary of 4 bytes as number", true, 3, std::string("\x01\0\0\0", 4), true,
         std::string("\x01\0\0", 3), false, 0},
        {"REG_DWORD of 8 bytes", true, REG_DWORD, std::string(8, '\x01'), true,
         std::string(7, '\x01'), false, 0},
        {"invalid UTF-8 comes back as stored", true, REG_SZ, "\xC3\x28\xFF", true, "\xC3\x28",
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the value of the previous case would still be there for the missing one.
        RegistryStore::DeleteKey(HKEY_CURRENT_USER, Key);
        // For the missing value the key is still created, with another value in it, so the read
        // fails on the value and not on the key.
        if (c.present)
            PutRaw(HKEY_CURRENT_USER, Key, "V", c.type, c.bytes);
        else
            PutRaw(HKEY_CURRENT_USER, Key, "Other", REG_SZ, std::string("x\0", 2));
        std::string text = "unchanged";
        EXPECT_EQ(GetKeyValue(HKEY_CURRENT_USER, Key, text, "V"), c.textRead);
        if (c.textRead) {
            EXPECT_EQ(text, c.text);
        }
        int32_t number = 0;
        EXPECT_EQ(GetLongKeyValue(HKEY_CURRENT_USER, Key, number, "V"), c.longRead);
        if (c.longRead) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST_F(RegistryToolsTest, MissingKeysAndInvalidHandles) {
    std::string text;
    int32_t number = 0;
    EXPECT_FALSE(GetKeyValue(HKEY_CURRENT_USER, "No\\Such\\Key", text, "V"));
    EXPECT_FALSE(GetLongKeyValue(HKEY_CURRENT_USER, "No\\Such\\Key", number, "V"));
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, "No\\Such\\Key", 0, KEY_READ), INVALID_KEY);
    EXPECT_FALSE(QueryLongValue(INVALID_KEY, "V", number));
    // The reads above went to the user root; they must not bring a database for the machine root
    // into being.
    EXPECT_FALSE(std::filesystem::exists(RegistryStore::DatabasePath(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegistryToolsTest, OpenKeyHandleServesReadsUntilClosed) {
    ASSERT_EQ(SetStringValue(HKEY_CURRENT_USER, Key, "User", "bob"), 0);
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, Key, "N", 42), 0);
    HKEY key = OpenKey(HKEY_CURRENT_USER, Key, 0, KEY_READ);
    ASSERT_NE(key, INVALID_KEY);
    std::string text;
    // An open handle can stand in for the root, with an empty key name meaning the opened key
    // itself.
    EXPECT_TRUE(GetKeyValue(key, "", text, "User"));
    EXPECT_EQ(text, "bob");
    int32_t number = 0;
    EXPECT_TRUE(QueryLongValue(key, "n", number));
    EXPECT_EQ(number, 42);
    CloseKey(key);
    // The values are still stored; the reads fail because the handle was closed.
    EXPECT_FALSE(GetKeyValue(key, "", text, "User"));
    EXPECT_FALSE(QueryLongValue(key, "N", number));
    CloseKey(key);  // a second close is harmless
}

}  // namespace
