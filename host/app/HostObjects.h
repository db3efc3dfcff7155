#pragma once
// The reference drawing application: its application object, panes,
// drawings with sheets and symbol collections, and its command runner. It
// keeps a record of the calls the panel makes on it, so that a face (the
// console, a test) can show what the panel asked of its host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostApplication.h"
#include "SymbolBehaviour.h"
#include "Variant.h"
#include "WorkspaceServer.h"
#include "host/workspace/SymbolFile.h"

namespace symlib {

// One call the panel made on the host: the member and what it was given.
struct HostCall {
    std::string call;
    std::vector<std::pair<std::string, Variant>> fields;
    bool operator==(const HostCall&) const = default;
};

// The calls made on the host, in order.
class HostCallLog {
  public:
    void Add(std::string call, std::vector<std::pair<std::string, Variant>> fields = {});
    const std::vector<HostCall>& Calls() const { return m_calls; }
    // The calls made since the last Take, in order; the log is emptied.
    std::vector<HostCall> Take();

  private:
    std::vector<HostCall> m_calls;
};

// The host's record of its "Symbol Library" pane: what the panel and the user
// did to it.
class HostSymbolLibraryPane : public HostPane {
  public:
    explicit HostSymbolLibraryPane(std::shared_ptr<HostCallLog> log) : m_log(std::move(log)) {}
    bool Visible() override { return m_visible; }
    // Recorded as "Pane.Visible".
    void SetVisible(bool visible) override;
    double Width() override { return m_width; }

    // Host knobs: what the user does to the pane, not recorded.
    void SetVisibleByUser(bool visible) { m_visible = visible; }
    void SetWidth(double width) { m_width = width; }

  private:
    std::shared_ptr<HostCallLog> m_log;
    bool m_visible = true;
    double m_width = 240;
};

// The host's panes: only "Symbol Library", while the host has it.
class PaneCollection : public HostPanes {
  public:
    explicit PaneCollection(std::shared_ptr<HostSymbolLibraryPane> pane)
        : m_pane(std::move(pane)) {}
    // The pane of that caption (exact text), or none.
    std::shared_ptr<HostPane> Item(const std::string& caption) override;
    // Takes the pane away (none) or gives it back.
    void SetSymbolLibraryPane(std::shared_ptr<HostSymbolLibraryPane> pane) {
        m_pane = std::move(pane);
    }
    std::shared_ptr<HostSymbolLibraryPane> SymbolLibrary() const { return m_pane; }

  private:
    std::shared_ptr<HostSymbolLibraryPane> m_pane;
};

// A symbol placed in a sheet: the symbol file as read, and where it lies.
// How a placed symbol is turned: rotated clockwise by a multiple of 90
// degrees after being mirrored (left to right, top to bottom) about its centre.
struct SymbolOrientation {
    int rotation = 0;  // 0, 90, 180 or 270
    bool mirrorX = false;
    bool mirrorY = false;
    bool operator==(const SymbolOrientation&) const = default;
};

class PlacedSymbol : public HostSymbol {
  public:
    PlacedSymbol(SymbolFile::Definition definition, double x, double y)
        : m_definition(std::move(definition)), m_x(x), m_y(y) {}
    const SymbolFile::Definition& Definition() const { return m_definition; }
    double X() const { return m_x; }
    double Y() const { return m_y; }
    const SymbolOrientation& Orientation() const { return m_orientation; }
    // The rotation is taken modulo 360 and rounded down to a multiple of 90.
    void SetOrientation(SymbolOrientation orientation);

  private:
    SymbolFile::Definition m_definition;
    double m_x, m_y;
    SymbolOrientation m_orientation;
};

class SymbolCollection : public HostSymbols {
  public:
    SymbolCollection(std::string drawing, std::shared_ptr<HostCallLog> log)
        : m_drawing(std::move(drawing)), m_log(std::move(log)) {}
    // Reads the symbol file and places it; recorded as "Symbols.AddFromFile".
    // A file that is missing or is not a symbol raises the reader's failure
    // (SymbolFile::Read) and places nothing.
    std::shared_ptr<HostSymbol> AddFromFile(int32_t kind, std::string& path, double x,
                                            double y) override;
    const std::vector<std::shared_ptr<PlacedSymbol>>& Symbols() const { return m_symbols; }
    // Takes symbol off the sheet; its place in the placing order, or none
    // when the sheet does not hold it.
    std::optional<size_t> Remove(const PlacedSymbol& symbol);
    // Puts a symbol taken off back at index (at the end when beyond it).
    void Restore(std::shared_ptr<PlacedSymbol> symbol, size_t index);

  private:
    std::string m_drawing;
    std::shared_ptr<HostCallLog> m_log;
    std::vector<std::shared_ptr<PlacedSymbol>> m_symbols;
};

class Sheet : public HostSheet {
  public:
    Sheet(std::string name, std::string drawing, std::shared_ptr<HostCallLog> log);
    const std::string& Name() const { return m_name; }
    std::shared_ptr<HostSymbols> Symbols() override { return m_symbols; }
    const std::shared_ptr<SymbolCollection>& SymbolsOfSheet() const { return m_symbols; }

  private:
    std::string m_name;
    std::shared_ptr<SymbolCollection> m_symbols;
};

class SheetCollection : public HostSheets {
  public:
    SheetCollection(std::string drawing, std::shared_ptr<HostCallLog> log)
        : m_drawing(std::move(drawing)), m_log(std::move(log)) {}
    // Adds a sheet; 5 for an empty name, 35602 for a name already used.
    std::shared_ptr<HostSheet> Add(const std::string& name) override;
    const std::vector<std::shared_ptr<Sheet>>& Sheets() const { return m_sheets; }

  private:
    std::string m_drawing;
    std::shared_ptr<HostCallLog> m_log;
    std::vector<std::shared_ptr<Sheet>> m_sheets;
};

class DrawingCollection;

class Drawing : public HostDrawing {
  public:
    Drawing(std::string name, bool visible, DrawingCollection* owner,
            std::shared_ptr<HostCallLog> log);
    const std::string& Name() const { return m_name; }
    bool IsVisible() const { return m_visible; }
    bool IsPrepared() const { return m_prepared; }
    bool IsClosed() const { return m_closed; }

    void Prepare() override { m_prepared = true; }
    // 5 once the drawing is closed.
    std::shared_ptr<HostSheets> Sheets() override;
    const std::shared_ptr<SheetCollection>& SheetsOfDrawing() const { return m_sheets; }
    // Disposes of the drawing: it leaves the host's drawings (and stops being
    // the active one). Recorded as "Drawing.Close"; 5 when already closed.
    void Close(bool saveChanges) override;

  private:
    friend class DrawingCollection;
    std::string m_name;
    bool m_visible;
    bool m_prepared = false;
    bool m_closed = false;
    DrawingCollection* m_owner;
    std::shared_ptr<HostCallLog> m_log;
    std::shared_ptr<SheetCollection> m_sheets;
};

class DrawingCollection : public HostDrawings {
  public:
    explicit DrawingCollection(std::shared_ptr<HostCallLog> log) : m_log(std::move(log)) {}
    ~DrawingCollection() override;
    // A new drawing, named by the second argument when it is text, else
    // "DrawingN"; the third says whether the user sees it (missing: true).
    // Recorded as "Drawings.Add".
    std::shared_ptr<HostDrawing> Add(const Variant& template_, const Variant& name,
                                     const Variant& visible) override;
    // A new drawing made by the host itself (not recorded), with one sheet.
    std::shared_ptr<Drawing> NewUserDrawing();
    const std::vector<std::shared_ptr<Drawing>>& Open() const { return m_drawings; }

    // The active drawing, or none.
    std::shared_ptr<Drawing> Active() const { return m_active; }
    void SetActive(std::shared_ptr<Drawing> drawing) { m_active = std::move(drawing); }

  private:
    friend class Drawing;
    std::shared_ptr<Drawing> Create(std::string name, bool visible);
    void Remove(Drawing& drawing);
    std::shared_ptr<HostCallLog> m_log;
    std::vector<std::shared_ptr<Drawing>> m_drawings;
    std::shared_ptr<Drawing> m_active;
    int32_t m_counter = 0;
};

// The host's environment: "Dbserver" (any letter case) is the workspace's
// database server; any other name raises 438.
class ApplicationEnvironment : public HostEnvironment {
  public:
    Variant Property(const std::string& name) override;
    void SetDatabaseServer(std::shared_ptr<DatabaseServer> server) { m_server = std::move(server); }

  private:
    std::shared_ptr<DatabaseServer> m_server;
};

class DrawingApplication : public HostApplication {
  public:
    // A host with a visible "Symbol Library" pane, one active drawing and
    // display state 0, bound to server (none: no database server).
    explicit DrawingApplication(std::shared_ptr<DatabaseServer> server = nullptr);

    double WindowWidth() override { return m_windowWidth; }
    // Recorded as "SymbolFolder".
    void SetSymbolFolder(const std::string& folder) override;
    int32_t DisplayState() override { return m_displayState; }
    std::shared_ptr<HostDrawing> ActiveDrawing() override { return m_drawings->Active(); }
    std::shared_ptr<HostEnvironment> Environment() override { return m_environment; }
    std::shared_ptr<HostDrawings> Drawings() override { return m_drawings; }
    std::shared_ptr<HostPanes> Panes() override { return m_panes; }
    // Recorded as "RunCommand", then run: the two placement commands read
    // the symbol file and place it in the first sheet of the active drawing.
    // An unknown command, a drawing-less host and a file that is not a
    // symbol raise a failure with a description that says so.
    void RunCommand(const std::string& command) override;
    // Reports that the symbol file at fullPath reached the drawing to the
    // placement feed (the session keeps the recent symbols from it).
    // RunCommand reports every placement it made; a host that places later
    // (on the user's click) reports when it does.
    void SymbolPlaced(const std::string& fullPath);
    // Where SymbolPlaced reports; none by default.
    void SetPlacementFeed(std::function<void(const std::string& fullPath)> feed) {
        m_placementFeed = std::move(feed);
    }

    // The last folder the panel named, "" before the first.
    const std::string& SymbolFolder() const { return m_symbolFolder; }
    const std::shared_ptr<HostCallLog>& CallLog() const { return m_log; }
    const std::shared_ptr<DrawingCollection>& DrawingsOfHost() const { return m_drawings; }
    const std::shared_ptr<PaneCollection>& PanesOfHost() const { return m_panes; }

    // Host knobs.
    void SetWindowWidth(double width) { m_windowWidth = width; }
    void SetDisplayState(int32_t state) { m_displayState = state; }
    // yes: the active drawing stays or a new one is opened; no: none is active.
    void SetHasActiveDrawing(bool active);
    // present: the pane exists (created visible when it was absent).
    void SetPanePresent(bool present);
    void SetDatabaseServer(std::shared_ptr<DatabaseServer> server);

  private:
    std::shared_ptr<HostCallLog> m_log = std::make_shared<HostCallLog>();
    std::shared_ptr<ApplicationEnvironment> m_environment =
        std::make_shared<ApplicationEnvironment>();
    std::shared_ptr<DrawingCollection> m_drawings;
    std::shared_ptr<PaneCollection> m_panes;
    double m_windowWidth = 1280;
    int32_t m_displayState = 0;
    std::string m_symbolFolder;
    std::function<void(const std::string&)> m_placementFeed;
};

// The file a symbol becomes when its drawing is converted to another
// template: mapped (the panel's symbol-map answer, relative to the symbol
// root) joined to root with "\\", as the panel composes paths. current when
// there is no map (mapped empty), and also when mapped is absolute or climbs
// out of the root ("..\\..\\etc\\passwd"): such an answer is refused with
// one error-log record naming the symbol and the answer, and the symbol
// stays as it is.
std::string ConvertedSymbolPath(const std::string& root, const std::string& mapped,
                                const std::string& current);

// The host's SymbolBehaviour: tells the kind of a symbol placed by this host.
class HostSymbolBehaviour : public SymbolBehaviour {
  public:
    // Takes the placed symbol; 91 for none, 13 for a symbol of another host.
    void SetSymbol(std::shared_ptr<HostSymbol>& symbol) override;
    // The BehaviourKind of the symbol's file; 91 before SetSymbol.
    int32_t BehaviourKind() override;

  private:
    std::shared_ptr<PlacedSymbol> m_symbol;
};

// Registers HostSymbolBehaviour in the component table under CLSID_SymbolBehaviour.
void RegisterSymbolBehaviour();

}  // namespace symlib
