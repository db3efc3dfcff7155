#pragma once
// The drawing application's registry settings as typed properties.
//
// Every setting lives under the per-user root
// "Software\Corvanta\Applications\MorvoTelux380PFD.Application" followed by
// its sub-key, except the machine-wide login and broker settings. The class
// holds no data: every read and write goes straight to the store, so two
// Settings objects always agree, and a change made by another process is seen
// by the next read. Missing values read as the property's default; a write the
// store refuses is silent. Conversion failures are logged with the property's
// procedure label and give 0, false or an empty text.

#include <cstdint>
#include <string>

#include "Failure.h"

class Settings {
  public:
    Settings() = default;

    // Appends a document type: its id, description and extension under the
    // next index (DocumentTypesCount + 1), then the new count.
    void AddDocumentType(const std::string& strDocTypeID, const std::string& strDocTypeDesc,
                         const std::string& strDocTypeExtension);
    // Number of document types added; 0 when missing.
    int32_t DocumentTypesCount();
    // "True" in any letter case reads true; anything else false. Default true.
    bool AllowAllDocumentTypes();
    void SetAllowAllDocumentTypes(bool bNewValue);
    bool AllowAllDocumentStatii();
    void SetAllowAllDocumentStatii(bool bNewValue);
    // The document type texts of one index; "0", "" and "" when missing.
    std::string DocumentTypeID(int16_t intIndex);
    std::string DocumentTypeDescription(int16_t intIndex);
    std::string DocumentTypeExtension(int16_t intIndex);

    int32_t RefreshRate();  // default 0
    void SetRefreshRate(int32_t lNewValue);

    int32_t SymbolLibraryWidth();  // default 170
    void SetSymbolLibraryWidth(int32_t lNewValue);
    // Splitter position; 0 when missing (the panel takes 0 or less as none).
    int32_t SymbolLibrarySeparatorTop();
    void SetSymbolLibrarySeparatorTop(int32_t lNewValue);
    // The stored symbols path when it names an existing plain file or a
    // folder written with a trailing separator that holds one; otherwise the
    // library's own folder followed by "\Symbols".
    std::string SymbolLibrarySymbolsPath();
    void SetSymbolLibrarySymbolsPath(const std::string& sNewValue);
    // Stored as "True"/"False"; true/false in any case or a number reads;
    // other text is logged and reads false. Default true.
    bool SymbolLibraryVisible();
    void SetSymbolLibraryVisible(bool bNewValue);
    // Caption of the selected folder; "Columns" when missing.
    std::string SymbolLibraryDefaultLibrary();
    void SetSymbolLibraryDefaultLibrary(const std::string& sNewValue);
    // "Follow Outside Links": whether the folder walks also go through
    // folder links whose target lies outside the symbol root. Strict rule
    // (true only for "True" in any letter case); default false.
    bool SymbolLibraryFollowOutsideLinks();
    void SetSymbolLibraryFollowOutsideLinks(bool bNewValue);

    bool StockpileVisible();  // default true
    void SetStockpileVisible(bool bNewValue);
    int32_t StockpileHeight();  // default 150
    void SetStockpileHeight(int32_t lNewValue);
    bool GapBarVisible();  // default true
    void SetGapBarVisible(bool bNewValue);

    // A number stored as text, rounded half to even; 10000 when missing;
    // text that is no 32-bit number is logged and gives 0.
    int32_t TransactionTimeOut();

    // Machine-wide: read from the per-user copy of the machine-wide key when
    // that key exists, else from the machine-wide key itself; "" when missing.
    // Written to the per-user copy only.
    std::string LastLoginUserName();
    void SetLastLoginUserName(const std::string& sNewValue);
    // Machine-wide; "" when missing. Writing is not supported: it stores
    // nothing and logs "Not Implemented".
    std::string DefaultBrokerHost();
    void SetDefaultBrokerHost(const std::string& sNewValue);
    // Machine-wide number as text; -1 when missing or not numeric. A numeric
    // text outside the 32-bit range raises overflow (6) to the caller.
    int32_t DefaultBrokerPort();
    void SetDefaultBrokerPort(int32_t lNewValue);

    int32_t ModifyFieldFormLastTab();  // default 0
    void SetModifyFieldFormLastTab(int32_t lNewValue);
    bool ModifyFieldFormExpanded();  // default false
    void SetModifyFieldFormExpanded(bool bNewValue);

  private:
    std::string MachineSettingsKey();
    void ReportError(const std::string& sModuleName, const std::string& sProcedure,
                     const FailureRecord& failure, int32_t lExtra1, int32_t lExtra2);
    bool PathExists(const std::string& sPath);
    bool SaveQXSettingLong(uint32_t hRoot, const std::string& sKeyPath,
                           const std::string& sValueName, int32_t lValue);
    bool SaveQXSettingString(uint32_t hRoot, const std::string& sKeyPath,
                             const std::string& sValueName, const std::string& sValue);
    int32_t GetQXSettingLong(uint32_t hRoot, const std::string& sKeyPath,
                             const std::string& sValueName, int32_t lDefault);
    std::string GetQXSettingString(uint32_t hRoot, const std::string& sKeyPath,
                                   const std::string& sValueName, const std::string& sDefault);

    // Shapes shared by the properties: a trapped read or write of one setting.
    int32_t ReadLong(const char* subKey, const char* valueName, int32_t lDefault,
                     const char* label);
    void WriteLong(const char* subKey, const char* valueName, int32_t lNewValue, const char* label);
    std::string ReadText(const char* subKey, const std::string& valueName,
                         const std::string& sDefault, const char* label);
    void WriteText(const char* subKey, const char* valueName, const std::string& sNewValue,
                   const char* label);
    bool ReadBool(const char* subKey, const char* valueName, const char* sDefault, bool strict,
                  const char* label);
    void WriteBool(const char* subKey, const char* valueName, bool bNewValue, const char* label);
};
