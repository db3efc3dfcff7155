#pragma once
// Recording fakes of the host's drawing objects (drawing collection, drawing,
// sheets, sheet, symbol collection) and of the SymbolBehaviour component.
//
// Every call lands in one journal shared by all the fakes of a FakeDrawings,
// so that tests can read the order of the steps. The symbol collection tells
// the kind of each symbol file from FakeDrawings::kinds; the fake behaviour
// answers that kind.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "HostApplication.h"
#include "SymbolBehaviour.h"

class FakeDrawings;

using Journal = std::shared_ptr<std::vector<std::string>>;

class FakeSymbol : public HostSymbol {
  public:
    std::string path;
    int32_t kind = 0;
};

class FakeSymbols : public HostSymbols {
  public:
    FakeSymbols(Journal journal, const FakeDrawings& owner)
        : m_journal(std::move(journal)), m_owner(owner) {}
    std::shared_ptr<HostSymbol> AddFromFile(int32_t kind, std::string& path, double x,
                                            double y) override;

  private:
    Journal m_journal;
    const FakeDrawings& m_owner;
};

class FakeSheet : public HostSheet {
  public:
    std::shared_ptr<HostSymbols> Symbols() override { return symbols; }
    std::string name;
    std::shared_ptr<HostSymbols> symbols;
};

class FakeSheets : public HostSheets {
  public:
    FakeSheets(Journal journal, const FakeDrawings& owner)
        : m_journal(std::move(journal)), m_owner(owner) {}
    std::shared_ptr<HostSheet> Add(const std::string& name) override;
    std::vector<std::shared_ptr<FakeSheet>> added;

  private:
    Journal m_journal;
    const FakeDrawings& m_owner;
};

class FakeDrawing : public HostDrawing {
  public:
    FakeDrawing(Journal journal, FakeDrawings& owner);
    void Prepare() override;
    std::shared_ptr<HostSheets> Sheets() override { return sheets; }
    void Close(bool saveChanges) override;

    std::shared_ptr<FakeSheets> sheets;
    std::vector<bool> closeCalls;  // the argument of every Close

  private:
    Journal m_journal;
    FakeDrawings& m_owner;
};

// The host's drawing collection. Owns the failure switches of the whole family.
class FakeDrawings : public HostDrawings, public std::enable_shared_from_this<FakeDrawings> {
  public:
    std::shared_ptr<HostDrawing> Add(const Variant& template_, const Variant& name,
                                     const Variant& visible) override;

    // Drawings that are created and not yet closed.
    size_t OpenCount() const;

    Journal journal = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<FakeDrawing>> created;
    std::vector<std::vector<Variant>> addArguments;
    std::map<std::string, int32_t> kinds;  // kind of a symbol file; 0 when not listed

    // Failure switches: the step named raises the failure when set.
    std::optional<FailureRecord> failAdd, failPrepare, failSheetAdd, failClose;
    std::map<std::string, FailureRecord> failPlacing;  // AddFromFile of that path
    std::map<std::string, FailureRecord> failKind;     // BehaviourKind of that path
};

// The SymbolBehaviour component: answers the kind of the symbol it was given.
class FakeSymbolBehaviour : public SymbolBehaviour {
  public:
    FakeSymbolBehaviour(Journal journal, std::shared_ptr<FakeDrawings> owner)
        : m_journal(std::move(journal)), m_owner(std::move(owner)) {}
    ~FakeSymbolBehaviour() override;
    void SetSymbol(std::shared_ptr<HostSymbol>& symbol) override;
    int32_t BehaviourKind() override;

  private:
    Journal m_journal;
    std::shared_ptr<FakeDrawings> m_owner;
    std::shared_ptr<FakeSymbol> m_symbol;
};

// Registers FakeSymbolBehaviour under CLSID_SymbolBehaviour for its lifetime;
// the class is unregistered afterwards.
class FakeSymbolBehaviourRegistration {
  public:
    explicit FakeSymbolBehaviourRegistration(std::shared_ptr<FakeDrawings> drawings);
    ~FakeSymbolBehaviourRegistration();
    FakeSymbolBehaviourRegistration(const FakeSymbolBehaviourRegistration&) = delete;
    FakeSymbolBehaviourRegistration& operator=(const FakeSymbolBehaviourRegistration&) = delete;
    size_t created() const { return *m_created; }

  private:
    std::shared_ptr<size_t> m_created = std::make_shared<size_t>(0);
};
