/*
 * Reads and writes the application's settings as registry values, keeping no copy in memory, so a
 * getter sees what the registry holds at that moment. Most properties pass a subkey, value name
 * and default to the Read and Write helpers, which prepend the settings root and call the generic
 * QX accessors under HKEY_CURRENT_USER. Those hand over to RegistryTools, where a missing value is
 * an ordinary result that yields the default, while an exception is logged through ReportError and
 * yields 0, false or empty text. The login and broker properties use a separate versioned key and
 * look in the per-user hive before the machine-wide one.
 */
#include "Settings.h"

#include <dlfcn.h>

#include <filesystem>
#include <limits>

#include "Conversions.h"
#include "ErrorLog.h"
#include "FileSystem.h"
#include "RegistryTools.h"

using namespace RegistryTools;

namespace {

const char* const SettingsRoot = "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application";
// The subkeys begin with a backslash because KeyOf joins them to the root without adding a
// separator.
const char* const DocumentManager = "\\Environments\\Sketch\\DocumentManager";
const char* const Stockpile = "\\Environments\\Sketch\\Stockpile";
const char* const SymbolLibrary = "\\Environments\\Sketch\\Symbol Library";
const char* const kFollowOutsideLinksValue = "Follow Outside Links";
const char* const ModifyField = "\\Environments\\Sketch\\Forms\\ModifyField";
const char* const Transactions = "\\Environments\\Sketch\\Transactions";
const char* const Gapping = "\\Environments\\Sketch\\Gapping";

const char* const ModuleName = "Settings";
const char* const ProductVersion = "38.0";

std::string KeyOf(const char* subKey) { return std::string(SettingsRoot) + subKey; }

// The folder of the loaded library file that holds this code.
std::string OwnLibraryFolder() {
    // dladdr looks up the module containing this function's own address, so the result is the
    // folder of the library holding this code even when another program loaded it. If the lookup
    // fails the folder is empty, and SymbolLibrarySymbolsPath then builds its default from
    // "\Symbols" alone.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnLibraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // The loader may report a relative name, which is resolved against the current directory; if
    // that fails, the name is used as reported.
    auto file = std::filesystem::absolute(info.dli_fname, ec);
    if (ec) file = info.dli_fname;
    return file.parent_path().string();
}

// Stands in for a setter that has no effect: the call leaves a log entry with failure number 0 and
// the registry is not touched.
void NotImplemented(const char* procedure) {
    ErrorLogService::Log({"QXSettings", "Not Implemented", "", 0, 0, procedure, 48, 0, 0});
}

}  // namespace

// ---------------------------------------------------------------- generic accessors

bool Settings::SaveQXSettingLong(uint32_t hRoot, const std::string& sKeyPath,
                                 const std::string& sValueName, int32_t lValue) {
    try {
        // RegistryTools reports a refused write as a status, so that case returns false without a
        // log entry. Only an exception, such as running out of memory while copying the strings,
        // reaches the catch.
        return SetLongValue(hRoot, sKeyPath, sValueName, lValue) == ERROR_SUCCESS;
    } catch (...) {
        ReportError(ModuleName, "SaveQXSettingLong", CaughtFailure(), 0, 0);
        return false;
    }
}

bool Settings::SaveQXSettingString(uint32_t hRoot, const std::string& sKeyPath,
                                   const std::string& sValueName, const std::string& sValue) {
    try {
        return SetStringValue(hRoot, sKeyPath, sValueName, sValue) == ERROR_SUCCESS;
    } catch (...) {
        ReportError(ModuleName, "SaveQXSettingString", CaughtFailure(), 0, 0);
        return false;
    }
}

int32_t Settings::GetQXSettingLong(uint32_t hRoot, const std::string& sKeyPath,
                                   const std::string& sValueName, int32_t lDefault) {
    try {
        int32_t lValue = 0;
        // The default covers a missing value as well as one of another type or size. A stored 0 is
        // a successful read and is returned as 0, not replaced by the default.
        if (GetLongKeyValue(hRoot, sKeyPath, lValue, sValueName)) return lValue;
        return lDefault;
    } catch (...) {
        ReportError(ModuleName, "GetQXSettingLong", CaughtFailure(), 0, 0);
        return 0;
    }
}

std::string Settings::GetQXSettingString(uint32_t hRoot, const std::string& sKeyPath,
                                         const std::string& sValueName,
                                         const std::string& sDefault) {
    try {
        std::string sValue;
        // A stored empty text counts as read, so it wins over the default. GetKeyValue accepts at
        // most 255 bytes including the terminator: a text of 254 characters is returned, one of
        // 255 gives the default. The stored text is trimmed, the default is not.
        if (GetKeyValue(hRoot, sKeyPath, sValue, sValueName)) return Conversions::Trim(sValue);
        return sDefault;
    } catch (...) {
        ReportError(ModuleName, "GetQXSettingString", CaughtFailure(), 0, 0);
        return {};
    }
}

// ---------------------------------------------------------------- shapes of the properties

int32_t Settings::ReadLong(const char* subKey, const char* valueName, int32_t lDefault,
                           const char* label) {
    try {
        // GetQXSettingLong catches and logs its own failures under its own name. The label
        // identifies the property when something fails outside that call's own try block, such as
        // building the key string.
        return GetQXSettingLong(HKEY_CURRENT_USER, KeyOf(subKey), valueName, lDefault);
    } catch (...) {
        ReportError(ModuleName, label, CaughtFailure(), 0, 0);
        return 0;
    }
}

void Settings::WriteLong(const char* subKey, const char* valueName, int32_t lNewValue,
                         const char* label) {
    try {
        // The result of the save is not passed on, so a caller that must know whether the value
        // was stored has to read it back.
        SaveQXSettingLong(HKEY_CURRENT_USER, KeyOf(subKey), valueName, lNewValue);
    } catch (...) {
        ReportError(ModuleName, label, CaughtFailure(), 0, 0);
    }
}

std::string Settings::ReadText(const char* subKey, const std::string& valueName,
                               const std::string& sDefault, const char* label) {
    try {
        return GetQXSettingString(HKEY_CURRENT_USER, KeyOf(subKey), valueName, sDefault);
    } catch (...) {
        ReportError(ModuleName, label, CaughtFailure(), 0, 0);
        return {};
    }
}

void Settings::WriteText(const char* subKey, const char* valueName, const std::string& sNewValue,
                         const char* label) {
    try {
        SaveQXSettingString(HKEY_CURRENT_USER, KeyOf(subKey), valueName, sNewValue);
    } catch (...) {
        ReportError(ModuleName, label, CaughtFailure(), 0, 0);
    }
}

bool Settings::ReadBool(const char* subKey, const char* valueName, const char* sDefault,
                        bool strict, const char* label) {
    try {
        std::string text =
            GetQXSettingString(HKEY_CURRENT_USER, KeyOf(subKey), valueName, sDefault);
        // Strict reading accepts the word "true" in any letter case and nothing else, so "1" or
        // "yes" gives false. The other mode leaves the decision to TextToBool, and text that makes
        // it raise is logged and read as false. The default takes the same route as stored text,
        // which is why it is passed as a word.
        if (strict) return Conversions::UpperAscii(text) == "TRUE";
        return Conversions::TextToBool(text);
    } catch (...) {
        ReportError(ModuleName, label, CaughtFailure(), 0, 0);
        return false;
    }
}

void Settings::WriteBool(const char* subKey, const char* valueName, bool bNewValue,
                         const char* label) {
    // Flags are stored as text, not as a REG_DWORD, because ReadBool reads text. "True" also
    // passes the strict comparison once it is upper-cased.
    WriteText(subKey, valueName, bNewValue ? "True" : "False", label);
}

// ---------------------------------------------------------------- document manager

void Settings::AddDocumentType(const std::string& strDocTypeID, const std::string& strDocTypeDesc,
                               const std::string& strDocTypeExtension) {
    try {
        int32_t count = DocumentTypesCount();
        // Adding 1 to the largest 32-bit value would overflow. Raising here goes to the catch
        // below before anything has been written.
        if (count == std::numeric_limits<int32_t>::max()) RaiseRuntime(FailureNumber::Overflow);
        // Entries are numbered from 1. With a count of 2, the new type is stored as
        // DocumentTypeID3, DocumentTypeDescription3 and DocumentTypeExtension3, and the count then
        // becomes 3.
        const std::string n = std::to_string(count + 1);
        const std::string key = KeyOf(DocumentManager);
        SaveQXSettingString(HKEY_CURRENT_USER, key, "DocumentTypeID" + n, strDocTypeID);
        SaveQXSettingString(HKEY_CURRENT_USER, key, "DocumentTypeDescription" + n, strDocTypeDesc);
        SaveQXSettingString(HKEY_CURRENT_USER, key, "DocumentTypeExtension" + n,
                            strDocTypeExtension);
        // The count is written after the three values, so a reader that walks from 1 to the count
        // does not reach the new entry before its values have been submitted.
        SaveQXSettingLong(HKEY_CURRENT_USER, key, "DocumentTypesCount", count + 1);
    } catch (...) {
        ReportError(ModuleName, "AddDocumentType", CaughtFailure(), 0, 0);
    }
}

int32_t Settings::DocumentTypesCount() {
    // With no stored count the answer is 0, which makes 1 the number of the first type added.
    return ReadLong(DocumentManager, "DocumentTypesCount", 0, "DocumentTypesCount");
}

bool Settings::AllowAllDocumentTypes() {
    // Read strictly with a default of true: an absent value allows every type, but a stored text
    // other than "true" turns the setting off.
    return ReadBool(DocumentManager, "AllowAllDocumentTypes", "True", true,
                    "Get AllowAllDocumentTypes");
}
void Settings::SetAllowAllDocumentTypes(bool bNewValue) {
    WriteBool(DocumentManager, "AllowAllDocumentTypes", bNewValue, "Let AllowAllDocumentTypes");
}

bool Settings::AllowAllDocumentStatii() {
    return ReadBool(DocumentManager, "AllowAllDocumentStatii", "True", true,
                    "Get AllowAllDocumentStatii");
}
void Settings::SetAllowAllDocumentStatii(bool bNewValue) {
    WriteBool(DocumentManager, "AllowAllDocumentStatii", bNewValue, "Let AllowAllDocumentStatii");
}

std::string Settings::DocumentTypeID(int16_t intIndex) {
    // The index counts from 1, matching AddDocumentType. An entry without an ID reads as "0",
    // while a missing description or extension reads as empty text.
    return ReadText(DocumentManager, "DocumentTypeID" + std::to_string(intIndex), "0",
                    "Get DocumentTypeID");
}
std::string Settings::DocumentTypeDescription(int16_t intIndex) {
    return ReadText(DocumentManager, "DocumentTypeDescription" + std::to_string(intIndex), "",
                    "Get DocumentTypeDescription");
}
std::string Settings::DocumentTypeExtension(int16_t intIndex) {
    return ReadText(DocumentManager, "DocumentTypeExtension" + std::to_string(intIndex), "",
                    "Get DocumentTypeExtension");
}

// ---------------------------------------------------------------- stockpile, gap bar

int32_t Settings::RefreshRate() { return ReadLong(Stockpile, "RefreshRate", 0, "Get RefreshRate"); }
void Settings::SetRefreshRate(int32_t lNewValue) {
    WriteLong(Stockpile, "RefreshRate", lNewValue, "Let RefreshRate");
}

bool Settings::StockpileVisible() {
    // Unlike the AllowAll flags, this one is read through TextToBool, so it is not limited to the
    // word "true".
    return ReadBool(Stockpile, "Visible", "true", false, "Get StockpileVisible");
}
void Settings::SetStockpileVisible(bool bNewValue) {
    WriteBool(Stockpile, "Visible", bNewValue, "Let StockpileVisible");
}

int32_t Settings::StockpileHeight() {
    return ReadLong(Stockpile, "Height", 150, "Get StockpileHeight");
}
void Settings::SetStockpileHeight(int32_t lNewValue) {
    WriteLong(Stockpile, "Height", lNewValue, "Let StockpileHeight");
}

bool Settings::GapBarVisible() {
    return ReadBool(Gapping, "Visible", "true", false, "Get GapBarVisible");
}
void Settings::SetGapBarVisible(bool bNewValue) {
    WriteBool(Gapping, "Visible", bNewValue, "Let GapBarVisible");
}

int32_t Settings::TransactionTimeOut() {
    // The timeout is kept as text, so it cannot go through ReadLong, which accepts only a
    // REG_DWORD. A missing value gives 10000, but text whose conversion raises, for example by
    // overflowing, is logged and gives 0.
    try {
        std::string text =
            GetQXSettingString(HKEY_CURRENT_USER, KeyOf(Transactions), "Timeout", "10000");
        return Conversions::TextToLong(text);
    } catch (...) {
        ReportError(ModuleName, "Get TransactionTimeOut", CaughtFailure(), 0, 0);
        return 0;
    }
}

// ---------------------------------------------------------------- symbol library

int32_t Settings::SymbolLibraryWidth() {
    return ReadLong(SymbolLibrary, "Width", 170, "Get SymbolLibraryWidth");
}
void Settings::SetSymbolLibraryWidth(int32_t lNewValue) {
    WriteLong(SymbolLibrary, "Width", lNewValue, "Let SymbolLibraryWidth");
}

int32_t Settings::SymbolLibrarySeparatorTop() {
    return ReadLong(SymbolLibrary, "Separator Top", 0, "Get SymbolLibrarySeparatorTop");
}
void Settings::SetSymbolLibrarySeparatorTop(int32_t lNewValue) {
    WriteLong(SymbolLibrary, "Separator Top", lNewValue, "Let SymbolLibrarySeparatorTop");
}

std::string Settings::SymbolLibrarySymbolsPath() {
    try {
        // The default is worked out on every call because it serves twice: for a missing value and
        // for a stored path that is blank or no longer found. The default itself is returned
        // without checking that it exists.
        const std::string sDefault = OwnLibraryFolder() + "\\Symbols";
        std::string path =
            GetQXSettingString(HKEY_CURRENT_USER, KeyOf(SymbolLibrary), "Symbols Path", sDefault);
        if (path.empty() || !PathExists(path)) return sDefault;
        return path;
    } catch (...) {
        ReportError(ModuleName, "Get SymbolLibrarySymbolsPath", CaughtFailure(), 0, 0);
        return {};
    }
}
void Settings::SetSymbolLibrarySymbolsPath(const std::string& sNewValue) {
    // The path is stored unchecked; the getter tests it on each read, so a folder that is absent
    // now takes effect once it exists.
    WriteText(SymbolLibrary, "Symbols Path", sNewValue, "Let SymbolLibrarySymbolsPath");
}

bool Settings::SymbolLibraryVisible() {
    return ReadBool(SymbolLibrary, "visible", "true", false, "Get SymbolLibraryVisible");
}
void Settings::SetSymbolLibraryVisible(bool bNewValue) {
    WriteBool(SymbolLibrary, "visible", bNewValue, "Let SymbolLibraryVisible");
}

bool Settings::SymbolLibraryFollowOutsideLinks() {
    // Strict with a default of false, so following is on only when the stored text is the word
    // "true".
    return ReadBool(SymbolLibrary, kFollowOutsideLinksValue, "False", true,
                    "Get SymbolLibraryFollowOutsideLinks");
}
void Settings::SetSymbolLibraryFollowOutsideLinks(bool bNewValue) {
    WriteBool(SymbolLibrary, kFollowOutsideLinksValue, bNewValue,
              "Let SymbolLibraryFollowOutsideLinks");
}

std::string Settings::SymbolLibraryDefaultLibrary() {
    return ReadText(SymbolLibrary, "Default Library", "Columns", "Get SymbolLibraryDefaultLibrary");
}
void Settings::SetSymbolLibraryDefaultLibrary(const std::string& sNewValue) {
    WriteText(SymbolLibrary, "Default Library", sNewValue, "Let SymbolLibraryDefaultLibrary");
}

// ---------------------------------------------------------------- modify-field form

int32_t Settings::ModifyFieldFormLastTab() {
    return ReadLong(ModifyField, "LastTab", 0, "Get ModifyFieldFormLastTab");
}
void Settings::SetModifyFieldFormLastTab(int32_t lNewValue) {
    WriteLong(ModifyField, "LastTab", lNewValue, "Let ModifyFieldLastTab");
}

bool Settings::ModifyFieldFormExpanded() {
    return ReadBool(ModifyField, "Expanded", "False", false, "Get ModifyFieldFormExpanded");
}
void Settings::SetModifyFieldFormExpanded(bool bNewValue) {
    WriteBool(ModifyField, "Expanded", bNewValue, "Let ModifyFieldExpanded");
}

// ---------------------------------------------------------------- machine-wide settings

std::string Settings::MachineSettingsKey() {
    // The same path is used under both hives. The version is its last level, so changing
    // ProductVersion makes the login and broker properties read and write a different key.
    return std::string("SOFTWARE\\Vantorik\\Orvessa") + "\\" + ProductVersion;
}

std::string Settings::LastLoginUserName() {
    // Once the per-user copy of the key exists, the machine-wide one is not
    // consulted, even when the copy has no "User" value.
    HKEY key = OpenKey(HKEY_CURRENT_USER, MachineSettingsKey(), 0, KEY_READ);
    if (key == INVALID_KEY) key = OpenKey(HKEY_LOCAL_MACHINE, MachineSettingsKey(), 0, KEY_READ);
    if (key == INVALID_KEY) return {};
    std::string text;
    // The opened handle serves as the root and the empty path adds no level, so the value is read
    // from the opened key itself. The text comes back untrimmed, unlike that of
    // GetQXSettingString.
    if (!GetKeyValue(key, "", text, "User")) text.clear();
    CloseKey(key);
    return text;
}

void Settings::SetLastLoginUserName(const std::string& sNewValue) {
    try {
        // The write goes to the per-user hive alone and creates the key if needed. From then on
        // LastLoginUserName no longer looks at the machine-wide key.
        SaveQXSettingString(HKEY_CURRENT_USER, MachineSettingsKey(), "User", sNewValue);
    } catch (...) {
        ReportError(ModuleName, "Let LastLoginUserName", CaughtFailure(), 0, 0);
    }
}

// The fallback here goes by value, not by key as in LastLoginUserName: if the per-user key holds
// only "User", the host still comes from the machine-wide key. A per-user host stored as empty
// text counts as read and ends the search.
std::string Settings::DefaultBrokerHost() {
    std::string text;
    HKEY key = OpenKey(HKEY_CURRENT_USER, MachineSettingsKey(), 0, KEY_READ);
    if (key != INVALID_KEY) {
        bool read = GetKeyValue(key, "", text, "BrokerHost");
        // The handle is closed before the result is examined, so both the early return and the
        // fallback leave no key open.
        CloseKey(key);
        if (read) return text;
    }
    key = OpenKey(HKEY_LOCAL_MACHINE, MachineSettingsKey(), 0, KEY_READ);
    if (key == INVALID_KEY) return {};
    if (!GetKeyValue(key, "", text, "BrokerHost")) text.clear();
    CloseKey(key);
    return text;
}

void Settings::SetDefaultBrokerHost(const std::string& sNewValue) {
    NotImplemented("Property Let DefaultBrokerHost");
}

int32_t Settings::DefaultBrokerPort() {
    // The handle is closed before the text is converted, so that an overflow
    // raised to the caller leaves no key open.
    std::string text;
    HKEY key = OpenKey(HKEY_CURRENT_USER, MachineSettingsKey(), 0, KEY_READ);
    if (key != INVALID_KEY) {
        bool read = GetKeyValue(key, "", text, "BrokerPort");
        CloseKey(key);
        // A per-user port must be both present and numeric to win. If it is "abc" and the
        // machine-wide text is "5000", the result is 5000; when neither qualifies, the result is
        // -1. There is no catch here, so callers must expect a failed conversion to reach them.
        if (read && Conversions::IsNumeric(text)) return Conversions::TextToLong(text);
    }
    key = OpenKey(HKEY_LOCAL_MACHINE, MachineSettingsKey(), 0, KEY_READ);
    if (key == INVALID_KEY) return -1;
    bool read = GetKeyValue(key, "", text, "BrokerPort");
    CloseKey(key);
    if (read && Conversions::IsNumeric(text)) return Conversions::TextToLong(text);
    return -1;
}

void Settings::SetDefaultBrokerPort(int32_t lNewValue) {
    NotImplemented("Property Let DefaultBrokerPort");
}

// ---------------------------------------------------------------- private operations

void Settings::ReportError(const std::string& sModuleName, const std::string& sProcedure,
                           const FailureRecord& failure, int32_t lExtra1, int32_t lExtra2) {
    // The order of the fields matters: the help context comes before the failure number, and the
    // procedure follows both. A module name of "Settings" is logged as
    // "projOpenDocument.Settings".
    ErrorLogService::Log({"projOpenDocument." + sModuleName, failure.description, failure.helpFile,
                          failure.helpContext, failure.number, sProcedure, 48, lExtra1, lExtra2});
}

bool Settings::PathExists(const std::string& sPath) {
    try {
        // A path that ends in a separator lists the folder's files, as a
        // directory listing of "folder\" does.
        std::string pattern = sPath;
        // "C:\Symbols\" is searched as "C:\Symbols\*", so the answer then depends on finding an
        // entry inside the folder. Without the trailing separator the search is for the folder's
        // own name.
        if (!pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/')) pattern += '*';
        FileSystem::FileFinder finder;
        return !finder.First(pattern).empty();
    } catch (...) {
        // A failed search counts as not found and is not logged, so SymbolLibrarySymbolsPath
        // quietly falls back to its default.
        return false;
    }
}
