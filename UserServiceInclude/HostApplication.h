#pragma once
// The host drawing application as the panel sees it. Every member is bound
// by its dispatch id in the host's type library; the ids are kept beside the
// members. Any member may raise a Failure, which goes to the caller's trap.

#include <cstdint>
#include <memory>
#include <string>

#include "Variant.h"

class HostDrawing;
class HostDrawings;
class HostPanes;
class HostPane;
class HostSheets;
class HostSheet;
class HostSymbols;
class HostSymbol;

inline constexpr const char* IID_HostApplication = "{AB7A1700-22C5-11D0-9DB1-08003642D202}";
inline constexpr const char* IID_HostPanes = "{C4EECE50-D787-11D0-9E22-080036F1C402}";
inline constexpr const char* IID_HostPane = "{C4EECE53-D787-11D0-9E22-080036F1C402}";
inline constexpr const char* IID_HostDrawing = "{AA290B20-22A7-11D0-9DB1-08003642D202}";
inline constexpr const char* IID_HostDrawings = "{93B0AE63-26C1-11D0-9DB5-08003642D202}";
inline constexpr const char* IID_HostSheets = "{E246DC00-1568-11D0-9DA6-08003642D202}";
inline constexpr const char* IID_HostSheet = "{D19EB101-0FD8-11D0-9DA3-08003642D202}";
inline constexpr const char* IID_HostSymbols = "{77BAB3CF-C118-11CE-A0C6-080036C91102}";
inline constexpr const char* IID_HostSymbol = "{77BAB3C5-C118-11CE-A0C6-080036C91102}";

// An object whose properties are looked up by name at run time.
class HostEnvironment : public AutomationObject {
  public:
    // The property of that name; raises 438 when there is none.
    virtual Variant Property(const std::string& name) = 0;
};

class HostApplication : public AutomationObject {
  public:
    static constexpr int32_t kDispidWindowWidth = 4;
    static constexpr int32_t kDispidSymbolFolder = 32;
    static constexpr int32_t kDispidDisplayState = 36;
    static constexpr int32_t kDispidActiveDrawing = 38;
    static constexpr int32_t kDispidEnvironment = 41;
    static constexpr int32_t kDispidDrawings = 43;
    static constexpr int32_t kDispidPanes = 77;
    static constexpr int32_t kDispidRunCommand = 88;

    // Upper limit for the pane width, in the unit of the pane width.
    virtual double WindowWidth() = 0;
    // Told the full path of the folder the panel lists.
    virtual void SetSymbolFolder(const std::string& folder) = 0;
    // 1 means the panel must not lay itself out.
    virtual int32_t DisplayState() = 0;
    // The active drawing, or none.
    virtual std::shared_ptr<HostDrawing> ActiveDrawing() = 0;
    // The environment; its "Dbserver" property is the workspace's database server.
    virtual std::shared_ptr<HostEnvironment> Environment() = 0;
    virtual std::shared_ptr<HostDrawings> Drawings() = 0;
    // Never none while the host lives.
    virtual std::shared_ptr<HostPanes> Panes() = 0;
    // Runs one command text.
    virtual void RunCommand(const std::string& command) = 0;
};

class HostPanes : public AutomationObject {
  public:
    static constexpr int32_t kDispidItem = 0;
    // The pane of that caption, or none.
    virtual std::shared_ptr<HostPane> Item(const std::string& caption) = 0;
};

class HostPane : public AutomationObject {
  public:
    static constexpr int32_t kDispidVisible = 5;
    static constexpr int32_t kDispidWidth = 9;
    virtual bool Visible() = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual double Width() = 0;
};

class HostDrawings : public AutomationObject {
  public:
    static constexpr int32_t kDispidAdd = 4;
    // Creates a new drawing. The panel passes the first two arguments
    // omitted (Missing) and false as the third (not shown to the user).
    virtual std::shared_ptr<HostDrawing> Add(const Variant& template_, const Variant& name,
                                             const Variant& visible) = 0;
};

class HostDrawing : public AutomationObject {
  public:
    static constexpr int32_t kDispidPrepare = 42;
    static constexpr int32_t kDispidSheets = 17;
    static constexpr int32_t kDispidClose = 38;
    // Readies a new drawing for content; called without arguments.
    virtual void Prepare() = 0;
    virtual std::shared_ptr<HostSheets> Sheets() = 0;
    // Disposes of the drawing; the panel passes false (do not save).
    virtual void Close(bool saveChanges) = 0;
};

class HostSheets : public AutomationObject {
  public:
    static constexpr int32_t kDispidAdd = 5;
    // Adds a sheet of that name.
    virtual std::shared_ptr<HostSheet> Add(const std::string& name) = 0;
};

class HostSheet : public AutomationObject {
  public:
    static constexpr int32_t kDispidSymbols = 32;
    virtual std::shared_ptr<HostSymbols> Symbols() = 0;
};

class HostSymbols : public AutomationObject {
  public:
    static constexpr int32_t kDispidAddFromFile = 0x60010009;
    // Places the symbol file at (x, y); the panel passes kind 1.
    virtual std::shared_ptr<HostSymbol> AddFromFile(int32_t kind, std::string& path, double x,
                                                    double y) = 0;
};

// A symbol placed in a sheet.
class HostSymbol : public AutomationObject {};
