// The Settings class over a real store: defaults, representations, the two
// boolean rules, numbers as text, document types, paths and machine-wide keys.

#include "Settings.h"

#include <fstream>

#include "CapturingErrorLog.h"
#include "RegistryTools.h"
#include "TempRegistry.h"

namespace {

using namespace RegistryTools;

// The paths are spelled out here, so a changed path inside Settings makes the tests fail instead
// of moving along with it. Root must stay above the keys built from it, because these strings are
// initialized in the order of their definition.
const std::string Root = "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application";
const std::string SymbolLibraryKey = Root + "\\Environments\\Sketch\\Symbol Library";
const std::string DocumentManagerKey = Root + "\\Environments\\Sketch\\DocumentManager";
const std::string TransactionsKey = Root + "\\Environments\\Sketch\\Transactions";
// Used under both roots: the machine's own key, and the user's copy of it that the login and
// broker tests set up.
const std::string MachineKey = "SOFTWARE\\Vantorik\\Orvessa\\38.0";

class SettingsTest : public TempRegistry {
  protected:
    // The log is shared through a single access point, so each test starts a new one; records left
    // by an earlier test would spoil the counts.
    void SetUp() override {
        TempRegistry::SetUp();
        CapturingErrorLog::Fresh();
    }
    // Asks for the instance on every call instead of keeping a reference, so it follows a later
    // Fresh.
    static std::vector<ErrorLogRecord>& Log() { return CapturingErrorLog::Instance().records; }
    // A failed ASSERT leaves the function it stands in, which must return void. Here it ends
    // PutText, while the calling test runs on, already marked as failed.
    static void PutText(HKEY root, const std::string& key, const std::string& name,
                        const std::string& text) {
        ASSERT_EQ(SetStringValue(root, key, name, text), 0);
    }
    // gtest builds a new fixture for each test, and this object with it, before SetUp runs.
    Settings settings;
};

TEST_F(SettingsTest, EmptyStoreGivesEveryDefaultAndLogsNothing) {
    EXPECT_TRUE(settings.SymbolLibraryVisible());
    EXPECT_EQ(settings.SymbolLibraryWidth(), 170);
    EXPECT_EQ(settings.SymbolLibrarySeparatorTop(), 0);
    EXPECT_EQ(settings.SymbolLibraryDefaultLibrary(), "Columns");
    EXPECT_EQ(settings.StockpileHeight(), 150);
    EXPECT_TRUE(settings.StockpileVisible());
    EXPECT_TRUE(settings.GapBarVisible());
    EXPECT_EQ(settings.TransactionTimeOut(), 10000);
    EXPECT_FALSE(settings.ModifyFieldFormExpanded());
    EXPECT_EQ(settings.ModifyFieldFormLastTab(), 0);
    EXPECT_EQ(settings.RefreshRate(), 0);
    // -1 stands for no port, unlike the 0 that other missing numbers give.
    EXPECT_EQ(settings.DefaultBrokerPort(), -1);
    EXPECT_EQ(settings.LastLoginUserName(), "");
    EXPECT_EQ(settings.DefaultBrokerHost(), "");
    EXPECT_TRUE(settings.AllowAllDocumentTypes());
    EXPECT_TRUE(settings.AllowAllDocumentStatii());
    EXPECT_EQ(settings.DocumentTypesCount(), 0);
    // The ID of a type that is not stored is the text "0", while its description is empty.
    EXPECT_EQ(settings.DocumentTypeID(1), "0");
    EXPECT_EQ(settings.DocumentTypeDescription(1), "");
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, WritesLandUnderTheirKeysAndTwoObjectsAgree) {
    // Created before the writes, so the values it returns below must come from the store and not
    // from a copy taken at construction.
    Settings other;
    settings.SetSymbolLibraryVisible(false);
    settings.SetSymbolLibraryWidth(233);
    settings.SetSymbolLibrarySeparatorTop(1875);
    settings.SetSymbolLibraryDefaultLibrary("Pumps");
    // A negative height is neither refused nor clamped; it reads back as -4.
    settings.SetStockpileHeight(-4);
    settings.SetGapBarVisible(false);
    settings.SetModifyFieldFormExpanded(true);
    settings.SetModifyFieldFormLastTab(3);
    settings.SetRefreshRate(15);

    std::string text;
    // Booleans are kept as the text "True" or "False", while the separator position below is a
    // REG_DWORD, the one type GetLongKeyValue accepts.
    ASSERT_TRUE(GetKeyValue(HKEY_CURRENT_USER, SymbolLibraryKey, text, "visible"));
    EXPECT_EQ(text, "False");
    int32_t n = 0;
    ASSERT_TRUE(GetLongKeyValue(HKEY_CURRENT_USER, SymbolLibraryKey, n, "Separator Top"));
    EXPECT_EQ(n, 1875);
    ASSERT_TRUE(GetKeyValue(HKEY_CURRENT_USER, SymbolLibraryKey, text, "Default Library"));
    EXPECT_EQ(text, "Pumps");

    EXPECT_FALSE(other.SymbolLibraryVisible());
    EXPECT_EQ(other.SymbolLibraryWidth(), 233);
    EXPECT_EQ(other.SymbolLibrarySeparatorTop(), 1875);
    EXPECT_EQ(other.SymbolLibraryDefaultLibrary(), "Pumps");
    EXPECT_EQ(other.StockpileHeight(), -4);
    EXPECT_FALSE(other.GapBarVisible());
    EXPECT_TRUE(other.StockpileVisible());  // another key's "Visible"
    EXPECT_TRUE(other.ModifyFieldFormExpanded());
    EXPECT_EQ(other.ModifyFieldFormLastTab(), 3);
    EXPECT_EQ(other.RefreshRate(), 15);
    EXPECT_EQ(Log().size(), 0u);
}

// One stored text read through two getters that follow different rules. Where generalFails is set,
// the general getter returns false, not the default true it gives for a missing value.
struct BoolCase {
    std::string stored;
    bool general;  // SymbolLibraryVisible
    bool generalFails;
    bool strict;  // AllowAllDocumentTypes
};

TEST_F(SettingsTest, BooleanGeneralAndStrictRules) {
    // The general rule ignores case and outer blanks and takes a number as true unless it is zero,
    // so "2.5" is true; other text is an error. The strict rule accepts just the word true, again
    // ignoring case and blanks, so even "1" is false.
    const BoolCase cases[] = {
        {"True", true, false, true},   {"FALSE", false, false, false},
        {"0", false, false, false},    {" true ", true, false, true},
        {"tRuE", true, false, true},   {"1", true, false, false},
        {"-1", true, false, false},    {"2.5", true, false, false},
        {"maybe", false, true, false}, {"", false, true, false},
        {"yes", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stored '" + c.stored + "'");
        // A new log per case, so that the record of one bad text is not counted in the next.
        auto& log = CapturingErrorLog::Fresh();
        PutText(HKEY_CURRENT_USER, SymbolLibraryKey, "visible", c.stored);
        PutText(HKEY_CURRENT_USER, DocumentManagerKey, "AllowAllDocumentTypes", c.stored);
        EXPECT_EQ(settings.SymbolLibraryVisible(), c.general);
        EXPECT_EQ(settings.AllowAllDocumentTypes(), c.strict);
        if (c.generalFails) {
            // Both getters have run by now. The single record names the general one, so the strict
            // getter turns bad text into false without logging.
            ASSERT_EQ(log.records.size(), 1u);
            const auto& r = log.records[0];
            EXPECT_EQ(r, (ErrorLogRecord{"projOpenDocument.Settings", "Type mismatch", "", 0, 13,
                                         "Get SymbolLibraryVisible", 48, 0, 0}));
        } else {
            EXPECT_EQ(log.records.size(), 0u);
        }
    }
}

TEST_F(SettingsTest, NumberAsTextRoundsHalfToEvenAndReportsBadText) {
    struct {
        std::string stored;
        int32_t value;
        int32_t failure;  // 0 when none
    } cases[] = {
        {"2.5", 2, 0},   {"3.5", 4, 0},        {" 42 ", 42, 0},
        {"-1.5", -2, 0}, {"1e3", 1000, 0},     {"abc", 0, 13},
        {"", 0, 13},     {"3000000000", 0, 6}, {"2147483647", 2147483647, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stored '" + c.stored + "'");
        auto& log = CapturingErrorLog::Fresh();
        PutText(HKEY_CURRENT_USER, TransactionsKey, "Timeout", c.stored);
        EXPECT_EQ(settings.TransactionTimeOut(), c.value);
        if (c.failure) {
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].number, c.failure);
            EXPECT_EQ(log.records[0].procedure, "Get TransactionTimeOut");
        } else {
            EXPECT_EQ(log.records.size(), 0u);
        }
    }
}

TEST_F(SettingsTest, DocumentTypesAreNumberedFromOne) {
    // Each call raises the count and uses the new count as the suffix of the value names, so the
    // second type's extension lies in "DocumentTypeExtension2".
    settings.AddDocumentType("PFD", "Process flow", "pfd");
    settings.AddDocumentType("SIM", "Simulation", "sim");
    settings.AddDocumentType(" X ", "", "x");
    EXPECT_EQ(settings.DocumentTypesCount(), 3);
    EXPECT_EQ(settings.DocumentTypeID(1), "PFD");
    EXPECT_EQ(settings.DocumentTypeDescription(2), "Simulation");
    EXPECT_EQ(settings.DocumentTypeExtension(3), "x");
    EXPECT_EQ(settings.DocumentTypeID(3), "X");  // texts read back trimmed
    // A number past the count is answered like a missing type and logs nothing.
    EXPECT_EQ(settings.DocumentTypeID(4), "0");
    std::string text;
    EXPECT_TRUE(GetKeyValue(HKEY_CURRENT_USER, DocumentManagerKey, text, "DocumentTypeExtension2"));
    EXPECT_EQ(text, "sim");
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, DocumentTypeCountOverflowIsReportedAndWritesNothing) {
    // The count is already the largest 32-bit number, so there is no next number to give out.
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, DocumentManagerKey, "DocumentTypesCount", 2147483647),
              0);
    settings.AddDocumentType("A", "B", "C");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].procedure, "AddDocumentType");
    EXPECT_EQ(Log()[0].number, 6);
    // The count is unchanged, so the failure came before anything was stored.
    EXPECT_EQ(settings.DocumentTypesCount(), 2147483647);
    std::string text;
    // The name a count wrapped round to the negative end would have produced.
    EXPECT_FALSE(
        GetKeyValue(HKEY_CURRENT_USER, DocumentManagerKey, text, "DocumentTypeID-2147483648"));
}

TEST_F(SettingsTest, WidthOverLongTextIsNotStoredAndSilent) {
    // With its terminator "wide" is longer than the 4 bytes SetLongValue will replace, so the text
    // stays. The getter finds no REG_DWORD there and falls back to 170.
    PutText(HKEY_CURRENT_USER, SymbolLibraryKey, "Width", "wide");  // 5 bytes
    settings.SetSymbolLibraryWidth(300);
    EXPECT_EQ(settings.SymbolLibraryWidth(), 170);
    PutText(HKEY_CURRENT_USER, SymbolLibraryKey, "Width", "abc");  // 4 bytes: replaced
    settings.SetSymbolLibraryWidth(300);
    EXPECT_EQ(settings.SymbolLibraryWidth(), 300);
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, RefusedWritesAreSilent) {
    // A file in place of a folder makes every write below fail. The setters drop the status, and
    // the getters answer with their defaults as on an empty store.
    std::ofstream(folder + "/plain") << "x";
    RegistryStore::SetLocation(folder + "/plain/sub");
    settings.SetSymbolLibraryWidth(5);
    settings.SetSymbolLibraryVisible(false);
    settings.AddDocumentType("A", "B", "C");
    settings.SetLastLoginUserName("bob");
    EXPECT_EQ(settings.SymbolLibraryWidth(), 170);
    EXPECT_TRUE(settings.SymbolLibraryVisible());
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, SymbolsPathCountsOnlyWhenItFindsAPlainFile) {
    const std::string defaultPath = settings.SymbolLibrarySymbolsPath();
    // Guards the subtraction below: with a shorter path it would wrap round and substr would
    // throw.
    ASSERT_GE(defaultPath.size(), 8u);
    EXPECT_EQ(defaultPath.substr(defaultPath.size() - 8), "\\Symbols");
    // Without "\Symbols" the default path is the folder that holds the settings library, so it
    // follows the place where the library is installed.
    const std::string libFolder = defaultPath.substr(0, defaultPath.size() - 8);
    EXPECT_TRUE(std::filesystem::exists(libFolder + "/libQXSettings.so")) << libFolder;

    const std::string lib = folder + "/lib";
    // Pumps gets a file beside its subfolder, Empty a subfolder alone; this shows that a folder
    // inside does not count as a find.
    std::filesystem::create_directories(lib + "/Pumps/Sub");
    std::ofstream(lib + "/Pumps/pump.sym") << "x";
    std::filesystem::create_directories(lib + "/Empty/Sub");
    // A trailing separator of either kind means "look inside"; without one the path names the
    // folder itself, which is no plain file. Patterns ignore case, so "*.SYM" finds pump.sym.
    struct {
        std::string stored;
        bool counts;
    } cases[] = {
        {lib + "/Pumps", false},  // a folder without a trailing separator
        {lib + "/Pumps\\", true},        {lib + "\\Pumps/", true},
        {lib + "/Pumps/pump.sym", true},                             // a plain file
        {lib + "/Pumps/*.SYM", true},                                // a pattern
        {lib + "/Pumps/*.txt", false},   {lib + "/Empty\\", false},  // only a folder inside
        {lib + "/Missing\\", false},     {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        settings.SetSymbolLibrarySymbolsPath(c.stored);
        // A path that counts comes back exactly as stored, mixed separators included; otherwise
        // the default takes its place.
        EXPECT_EQ(settings.SymbolLibrarySymbolsPath(), c.counts ? c.stored : defaultPath);
    }
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, LastLoginUserNamePrefersTheUsersCopyOfTheMachineKey) {
    PutText(HKEY_LOCAL_MACHINE, MachineKey, "User", "machine");
    EXPECT_EQ(settings.LastLoginUserName(), "machine");
    // An unrelated value is enough to create the user's copy of the key. The choice is made by
    // key, not by value: once the copy exists, the machine's name is no longer consulted.
    ASSERT_EQ(SetLongValue(HKEY_CURRENT_USER, MachineKey, "Other", 1), 0);
    EXPECT_EQ(settings.LastLoginUserName(), "");  // the copy exists, without "User"
    settings.SetLastLoginUserName("  bob ");
    EXPECT_EQ(settings.LastLoginUserName(), "  bob ");  // read without trimming
    std::string text;
    ASSERT_TRUE(GetKeyValue(HKEY_LOCAL_MACHINE, MachineKey, text, "User"));
    EXPECT_EQ(text, "machine");  // never written
}

TEST_F(SettingsTest, BrokerSettingsFallBackToTheMachineKey) {
    PutText(HKEY_LOCAL_MACHINE, MachineKey, "BrokerHost", "hub");
    PutText(HKEY_LOCAL_MACHINE, MachineKey, "BrokerPort", "8080");
    EXPECT_EQ(settings.DefaultBrokerHost(), "hub");
    EXPECT_EQ(settings.DefaultBrokerPort(), 8080);
    // Unlike the user name, the broker settings fall back value by value. "eighty" is no number,
    // so the port still comes from the machine key, and nothing is logged.
    PutText(HKEY_CURRENT_USER, MachineKey, "BrokerPort", "eighty");
    EXPECT_EQ(settings.DefaultBrokerPort(), 8080);
    EXPECT_EQ(settings.DefaultBrokerHost(), "hub");  // the copy has no host
    // The port is read without its blanks and rounded, 12.5 to the even 12, while the host keeps
    // its blanks.
    PutText(HKEY_CURRENT_USER, MachineKey, "BrokerPort", " 12.5 ");
    PutText(HKEY_CURRENT_USER, MachineKey, "BrokerHost", " mine ");
    EXPECT_EQ(settings.DefaultBrokerPort(), 12);
    EXPECT_EQ(settings.DefaultBrokerHost(), " mine ");
    // A number too large for 32 bits is treated differently from bad text: there is no fallback
    // and no log record, and the Failure reaches the caller, who must be ready to catch it.
    PutText(HKEY_CURRENT_USER, MachineKey, "BrokerPort", "99999999999");
    try {
        settings.DefaultBrokerPort();
        // Reached only if the getter returns normally.
        ADD_FAILURE() << "an out-of-range port reaches the caller";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), 6);
    }
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(SettingsTest, BrokerWritersStoreNothingAndLogNotImplemented) {
    settings.SetDefaultBrokerHost("elsewhere");
    settings.SetDefaultBrokerPort(99);
    ASSERT_EQ(Log().size(), 2u);
    // These records carry number 0 and the source "QXSettings", not the
    // "projOpenDocument.Settings" of a failed conversion.
    EXPECT_EQ(Log()[0], (ErrorLogRecord{"QXSettings", "Not Implemented", "", 0, 0,
                                        "Property Let DefaultBrokerHost", 48, 0, 0}));
    EXPECT_EQ(Log()[1].procedure, "Property Let DefaultBrokerPort");
    EXPECT_EQ(settings.DefaultBrokerHost(), "");
    EXPECT_EQ(settings.DefaultBrokerPort(), -1);
    // Not even an empty key was created. An existing copy would also hide the machine's user name
    // from LastLoginUserName.
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, MachineKey, 0, KEY_READ), INVALID_KEY);
}

}  // namespace
