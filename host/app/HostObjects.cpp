/*
 * Keeps drawings, sheets and placed symbols in memory as the host application, and records calls
 * made on them in one shared call log. The main path is RunCommand: it parses the command text,
 * takes the active drawing, makes sure it has a sheet, places the symbol read from the file and
 * then tells the placement feed. Drawings are shared objects that point back to their collection,
 * so closing one also takes it out of the collection and, if it was active, leaves no active
 * drawing.
 */
#include "host/app/HostObjects.h"

#include <algorithm>

#include "ComponentTable.h"
#include "ErrorLog.h"
#include "Failure.h"
#include "FileSystem.h"
#include "host/app/HostCommand.h"

namespace symlib {
namespace {
constexpr const char* kHostSource = "symlib";

// Folds ASCII letters only. The sizes are compared first because std::equal, given no end for b,
// would read past a shorter one.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}
}  // namespace

// ---- Converting a drawing ------------------------------------------------------

std::string ConvertedSymbolPath(const std::string& root, const std::string& mapped,
                                const std::string& current) {
    // No mapping means the symbol stays as it is.
    if (mapped.empty()) return current;
    // The parts are joined with one backslash, so root comes without a trailing one: "S:\Lib" and
    // "Valves\Gate.sym" give "S:\Lib\Valves\Gate.sym".
    if (FileSystem::StaysInside(mapped)) return root + "\\" + mapped;
    // A path leading outside the root is logged, not raised, so the caller carries on with the
    // current symbol.
    ErrorLogRecord record;
    record.source = kHostSource;
    record.description = "The symbol map of \"" + current + "\" names \"" + mapped +
                         "\", which lies outside the symbol root; the symbol is kept";
    record.number = FailureNumber::PathFileAccessError;
    record.procedure = "Convert drawing";
    ErrorLogService::Log(record);
    return current;
}

// ---- Call log -------------------------------------------------------------

void HostCallLog::Add(std::string call, std::vector<std::pair<std::string, Variant>> fields) {
    m_calls.push_back({std::move(call), std::move(fields)});
}

// Swapping leaves the log empty, so each call is handed out once, in the order it was added.
std::vector<HostCall> HostCallLog::Take() {
    std::vector<HostCall> taken;
    taken.swap(m_calls);
    return taken;
}

// ---- Panes ------------------------------------------------------------------

void HostSymbolLibraryPane::SetVisible(bool visible) {
    m_log->Add("Pane.Visible", {{"value", visible}});
    m_visible = visible;
}

// The caption is compared in exact case; an unknown one gives null, not a failure.
std::shared_ptr<HostPane> PaneCollection::Item(const std::string& caption) {
    if (caption == "Symbol Library") return m_pane;
    return nullptr;
}

// ---- Drawings, sheets, symbols ------------------------------------------------

std::shared_ptr<HostSymbol> SymbolCollection::AddFromFile(int32_t kind, std::string& path, double x,
                                                          double y) {
    // Logged before the file is read, so a failed read still shows the attempt. The symbol joins
    // the list only once Read has returned.
    m_log->Add("Symbols.AddFromFile", {{"drawing", m_drawing}, {"path", path}});
    auto symbol = std::make_shared<PlacedSymbol>(SymbolFile::Read(path), x, y);
    m_symbols.push_back(symbol);
    return symbol;
}

// Finds the symbol by address, not by equal content. The index returned is the one Restore takes
// to put it back in place. The list's reference is gone afterwards, so a caller who wants the
// symbol back must hold its own.
std::optional<size_t> SymbolCollection::Remove(const PlacedSymbol& symbol) {
    for (size_t i = 0; i < m_symbols.size(); ++i)
        if (m_symbols[i].get() == &symbol) {
            m_symbols.erase(m_symbols.begin() + static_cast<std::ptrdiff_t>(i));
            return i;
        }
    return std::nullopt;
}

void SymbolCollection::Restore(std::shared_ptr<PlacedSymbol> symbol, size_t index) {
    if (!symbol) return;
    // The list may have shrunk since the removal: index 5 in a list of two becomes 2, which
    // appends.
    index = std::min(index, m_symbols.size());
    m_symbols.insert(m_symbols.begin() + static_cast<std::ptrdiff_t>(index), std::move(symbol));
}

void PlacedSymbol::SetOrientation(SymbolOrientation orientation) {
    // Brings any angle into 0 to 359, then down to a quarter turn. Adding 360 is needed because %
    // keeps the sign: -90 becomes 270, 450 becomes 90, and 100 is cut to 90.
    orientation.rotation = ((orientation.rotation % 360 + 360) % 360) / 90 * 90;
    m_orientation = orientation;
}

Sheet::Sheet(std::string name, std::string drawing, std::shared_ptr<HostCallLog> log)
    : m_name(std::move(name)),
      m_symbols(std::make_shared<SymbolCollection>(std::move(drawing), std::move(log))) {}

std::shared_ptr<HostSheet> SheetCollection::Add(const std::string& name) {
    if (name.empty())
        Raise(FailureNumber::InvalidProcedureCall, kHostSource, "A sheet needs a name");
    // Names differing only in case count as different. The check runs before the sheet is made, so
    // a refused name leaves the drawing unchanged.
    for (const auto& sheet : m_sheets) {
        if (sheet->Name() == name)
            Raise(FailureNumber::KeyNotUnique, kHostSource,
                  "The drawing " + m_drawing + " already has a sheet named \"" + name + "\"");
    }
    auto sheet = std::make_shared<Sheet>(name, m_drawing, m_log);
    m_sheets.push_back(sheet);
    return sheet;
}

Drawing::Drawing(std::string name, bool visible, DrawingCollection* owner,
                 std::shared_ptr<HostCallLog> log)
    : m_name(std::move(name)),
      m_visible(visible),
      m_owner(owner),
      m_log(std::move(log)),
      m_sheets(std::make_shared<SheetCollection>(m_name, m_log)) {}

std::shared_ptr<HostSheets> Drawing::Sheets() {
    if (m_closed)
        Raise(FailureNumber::InvalidProcedureCall, kHostSource,
              "The drawing " + m_name + " is closed");
    return m_sheets;
}

void Drawing::Close(bool saveChanges) {
    // Logged ahead of the check, so a refused second close appears in the log too.
    m_log->Add("Drawing.Close", {{"drawing", m_name}, {"save", saveChanges}});
    if (m_closed)
        Raise(FailureNumber::InvalidProcedureCall, kHostSource,
              "The drawing " + m_name + " is already closed");
    m_closed = true;
    // Must stay last: removal may release the last reference to this drawing, after which no
    // member may be touched. The owner is null once the collection is gone.
    if (m_owner) m_owner->Remove(*this);
}

// Drawings may outlive the collection through references held elsewhere; clearing their back
// pointer lets a later Close skip the removal.
DrawingCollection::~DrawingCollection() {
    for (const auto& drawing : m_drawings) drawing->m_owner = nullptr;
}

std::shared_ptr<Drawing> DrawingCollection::Create(std::string name, bool visible) {
    auto drawing = std::make_shared<Drawing>(std::move(name), visible, this, m_log);
    m_drawings.push_back(drawing);
    return drawing;
}

// The new drawing joins the collection without becoming the active one, and it gets no sheet here.
std::shared_ptr<HostDrawing> DrawingCollection::Add(const Variant& template_, const Variant& name,
                                                    const Variant& visible) {
    std::string drawingName;
    if (std::holds_alternative<std::string>(name.value()))
        drawingName = std::get<std::string>(name.value());
    // A name that is absent, empty or not a string is replaced by a numbered one. The counter is
    // shared with NewUserDrawing and moves only when a name is made up.
    if (drawingName.empty()) drawingName = "Drawing" + std::to_string(++m_counter);
    // A missing or empty argument means visible.
    const bool shown = visible.IsMissing() || visible.IsEmpty() ? true : visible.ToBool();
    m_log->Add("Drawings.Add", {{"drawing", drawingName}, {"visible", shown}});
    return Create(drawingName, shown);
}

std::shared_ptr<Drawing> DrawingCollection::NewUserDrawing() {
    auto drawing = Create("Drawing" + std::to_string(++m_counter), true);
    drawing->Prepare();
    drawing->m_sheets->Add("Sheet1");
    return drawing;
}

// The active reference has to go too, or RunCommand would go on placing symbols in a closed
// drawing.
void DrawingCollection::Remove(Drawing& drawing) {
    if (m_active.get() == &drawing) m_active.reset();
    std::erase_if(m_drawings, [&](const auto& d) { return d.get() == &drawing; });
}

// ---- Environment and application ------------------------------------------------

Variant ApplicationEnvironment::Property(const std::string& name) {
    if (EqualsIgnoringCase(name, "Dbserver")) return Variant(m_server);
    Raise(FailureNumber::NotSupported, kHostSource,
          "The host's environment has no property \"" + name + "\"");
}

// m_log must be declared ahead of m_drawings and m_panes in the class, because members are
// initialised in declaration order and both are given it. The application starts with an active
// drawing, so a command can run at once.
DrawingApplication::DrawingApplication(std::shared_ptr<DatabaseServer> server)
    : m_drawings(std::make_shared<DrawingCollection>(m_log)),
      m_panes(std::make_shared<PaneCollection>(std::make_shared<HostSymbolLibraryPane>(m_log))) {
    m_environment->SetDatabaseServer(std::move(server));
    m_drawings->SetActive(m_drawings->NewUserDrawing());
}

void DrawingApplication::SetDatabaseServer(std::shared_ptr<DatabaseServer> server) {
    m_environment->SetDatabaseServer(std::move(server));
}

void DrawingApplication::SetSymbolFolder(const std::string& folder) {
    m_log->Add("SymbolFolder", {{"value", folder}});
    m_symbolFolder = folder;
}

void DrawingApplication::RunCommand(const std::string& command) {
    m_log->Add("RunCommand", {{"value", command}});
    // The text is parsed before the drawing is looked up, so a malformed command is reported as
    // such even when no drawing is active.
    const HostCommand::Parsed parsed = HostCommand::Parse(command);
    auto drawing = m_drawings->Active();
    if (!drawing)
        Raise(FailureNumber::ObjectNotSet, HostCommand::kSource,
              "No drawing is active to run " + parsed.name + " in");
    auto& sheets = Ref(drawing->SheetsOfDrawing());
    // A drawing made through DrawingCollection::Add may still have no sheet; the symbol goes on
    // the first one.
    if (sheets.Sheets().empty()) sheets.Add("Sheet1");
    // AddFromFile takes its path by non-const reference, so it gets a copy and the feed below is
    // told the path as parsed. A failed placement raises before the feed is reached.
    std::string path = parsed.path;
    sheets.Sheets().front()->Symbols()->AddFromFile(1, path, 0.0, 0.0);
    SymbolPlaced(parsed.path);
}

void DrawingApplication::SymbolPlaced(const std::string& fullPath) {
    if (m_placementFeed) m_placementFeed(fullPath);
}

// Deactivating leaves the drawing in the collection. Activating again makes a new drawing instead
// of returning to the old one, and does nothing if one is already active.
void DrawingApplication::SetHasActiveDrawing(bool active) {
    if (!active) {
        m_drawings->SetActive(nullptr);
    } else if (!m_drawings->Active()) {
        m_drawings->SetActive(m_drawings->NewUserDrawing());
    }
}

// A pane already present is kept; after a removal a new one is made, so the old pane's visibility
// is not carried over.
void DrawingApplication::SetPanePresent(bool present) {
    if (!present) {
        m_panes->SetSymbolLibraryPane(nullptr);
    } else if (!m_panes->SymbolLibrary()) {
        m_panes->SetSymbolLibraryPane(std::make_shared<HostSymbolLibraryPane>(m_log));
    }
}

// ---- SymbolBehaviour ---------------------------------------------------------------

void HostSymbolBehaviour::SetSymbol(std::shared_ptr<HostSymbol>& symbol) {
    if (!symbol)
        Raise(FailureNumber::ObjectNotSet, "symlib.SymbolBehaviour",
              "SetSymbol was given no symbol");
    // BehaviourKind needs the definition that PlacedSymbol carries. m_symbol is assigned after
    // both checks, so a refused symbol leaves the earlier one set.
    auto placed = std::dynamic_pointer_cast<PlacedSymbol>(symbol);
    if (!placed)
        Raise(FailureNumber::TypeMismatch, "symlib.SymbolBehaviour",
              "SetSymbol was given a symbol this host did not place");
    m_symbol = std::move(placed);
}

// SetSymbol has to succeed first; asking earlier raises.
int32_t HostSymbolBehaviour::BehaviourKind() {
    if (!m_symbol)
        Raise(FailureNumber::ObjectNotSet, "symlib.SymbolBehaviour",
              "BehaviourKind was asked before a symbol was set");
    return m_symbol->Definition().behaviourKind;
}

// Must run before a component is asked for by this class id. The factory makes a new object each
// time, so callers do not share a symbol.
void RegisterSymbolBehaviour() {
    ComponentTable::Register(CLSID_SymbolBehaviour,
                             [] { return std::make_shared<HostSymbolBehaviour>(); });
}

}  // namespace symlib
