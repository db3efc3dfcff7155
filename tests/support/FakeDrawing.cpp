/*
 * Implements the drawing fakes as a chain: FakeDrawings::Add makes a drawing, its sheets make
 * sheets, and a sheet's symbols make symbols. The steps write to the shared journal before they
 * consult the owner's failure switches, so a step that throws is still visible in the order a test
 * reads. Sheets, symbols and drawings hold the owner by reference, so the FakeDrawings must
 * outlive their use. The fake behaviour shares ownership of it instead.
 */
#include "FakeDrawing.h"

#include <sstream>

#include "ComponentTable.h"

namespace {
// Gives the journal a fixed spelling for optional arguments: an omitted one reads "Missing", and a
// bool reads "true" or "false" without depending on Variant::ToString.
std::string Describe(const Variant& value) {
    if (value.IsMissing()) return "Missing";
    if (value.IsEmpty()) return "Empty";
    if (auto b = std::get_if<bool>(&value.value())) return *b ? "true" : "false";
    return value.ToString();
}
}  // namespace

std::shared_ptr<HostSymbol> FakeSymbols::AddFromFile(int32_t kind, std::string& path, double x,
                                                     double y) {
    std::ostringstream line;
    // The stream's default format drops trailing zeros, so a call with kind 2, path a.sym, x 1.5
    // and y 0 is journalled as "AddFromFile(2,a.sym,1.5,0)".
    line << "AddFromFile(" << kind << "," << path << "," << x << "," << y << ")";
    m_journal->push_back(line.str());
    if (auto it = m_owner.failPlacing.find(path); it != m_owner.failPlacing.end())
        throw Failure(it->second);
    auto symbol = std::make_shared<FakeSymbol>();
    symbol->path = path;
    // The symbol's kind comes from the owner's map, not from the kind argument, which is only
    // journalled. A path that isn't listed keeps 0.
    if (auto it = m_owner.kinds.find(path); it != m_owner.kinds.end()) symbol->kind = it->second;
    return symbol;
}

std::shared_ptr<HostSheet> FakeSheets::Add(const std::string& name) {
    m_journal->push_back("Sheets.Add(" + name + ")");
    // Throwing before the sheet is built leaves added unchanged, so added holds only sheets that
    // were really handed out.
    if (m_owner.failSheetAdd) throw Failure(*m_owner.failSheetAdd);
    auto sheet = std::make_shared<FakeSheet>();
    sheet->name = name;
    sheet->symbols = std::make_shared<FakeSymbols>(m_journal, m_owner);
    added.push_back(sheet);
    return sheet;
}

// sheets is declared before m_journal and so is initialised first; it copies the journal pointer
// before the move empties the parameter. Swapping the two declarations would hand the sheets a
// null journal.
FakeDrawing::FakeDrawing(Journal journal, FakeDrawings& owner)
    : sheets(std::make_shared<FakeSheets>(journal, owner)),
      m_journal(std::move(journal)),
      m_owner(owner) {}

void FakeDrawing::Prepare() {
    m_journal->push_back("Prepare");
    if (m_owner.failPrepare) throw Failure(*m_owner.failPrepare);
}

void FakeDrawing::Close(bool saveChanges) {
    m_journal->push_back(std::string("Close(") + (saveChanges ? "true" : "false") + ")");
    if (m_owner.failClose) throw Failure(*m_owner.failClose);
    // Reached only when the close succeeds, so a drawing whose Close threw still counts as open in
    // OpenCount.
    closeCalls.push_back(saveChanges);
}

std::shared_ptr<HostDrawing> FakeDrawings::Add(const Variant& template_, const Variant& name,
                                               const Variant& visible) {
    // The arguments are kept as Variants as well as text, and before the failure switch, so a test
    // can inspect them even for an Add that throws.
    addArguments.push_back({template_, name, visible});
    journal->push_back("Drawings.Add(" + Describe(template_) + "," + Describe(name) + "," +
                       Describe(visible) + ")");
    if (failAdd) throw Failure(*failAdd);
    auto drawing = std::make_shared<FakeDrawing>(journal, *this);
    created.push_back(drawing);
    return drawing;
}

// A drawing closed twice is still one closed drawing, because only an empty closeCalls counts as
// open. With three created and one closed, the result is 2.
size_t FakeDrawings::OpenCount() const {
    size_t open = 0;
    for (const auto& drawing : created)
        if (drawing->closeCalls.empty()) ++open;
    return open;
}

FakeSymbolBehaviour::~FakeSymbolBehaviour() { m_journal->push_back("Behaviour released"); }

void FakeSymbolBehaviour::SetSymbol(std::shared_ptr<HostSymbol>& symbol) {
    // A null symbol, or one that is not a FakeSymbol, leaves m_symbol null; the journal then shows
    // "?" and BehaviourKind raises ObjectNotSet.
    m_symbol = std::dynamic_pointer_cast<FakeSymbol>(symbol);
    m_journal->push_back("SetSymbol(" + (m_symbol ? m_symbol->path : std::string("?")) + ")");
}

int32_t FakeSymbolBehaviour::BehaviourKind() {
    m_journal->push_back("BehaviourKind");
    if (!m_symbol) RaiseRuntime(FailureNumber::ObjectNotSet, "FakeSymbolBehaviour");
    if (auto it = m_owner->failKind.find(m_symbol->path); it != m_owner->failKind.end())
        throw Failure(it->second);
    return m_symbol->kind;
}

FakeSymbolBehaviourRegistration::FakeSymbolBehaviourRegistration(
    std::shared_ptr<FakeDrawings> drawings) {
    // The factory captures the counter's shared pointer rather than this, so the count stays valid
    // for as long as any copy of the factory exists.
    auto counter = m_created;
    ComponentTable::Register(CLSID_SymbolBehaviour, [drawings, counter] {
        ++*counter;
        drawings->journal->push_back("SymbolBehaviour created");
        return std::make_shared<FakeSymbolBehaviour>(drawings->journal, drawings);
    });
}

FakeSymbolBehaviourRegistration::~FakeSymbolBehaviourRegistration() {
    ComponentTable::Unregister(CLSID_SymbolBehaviour);
}
