#pragma once
// The outside component that tells what kind of symbol a placed symbol is.

#include <cstdint>
#include <memory>

#include "HostApplication.h"

inline constexpr const char* CLSID_SymbolBehaviour = "{8506BDF1-B399-43D3-A273-6DFF1354C37F}";
inline constexpr const char* IID_SymbolBehaviour = "{16151208-5A0F-4B0A-8927-A6DA7F05BD85}";

class SymbolBehaviour : public AutomationObject {
  public:
    // The kind number of a connector.
    static constexpr int32_t KindConnector = 3;
    // Takes the placed symbol whose behaviour is asked for.
    virtual void SetSymbol(std::shared_ptr<HostSymbol>& symbol) = 0;
    // The symbol's kind; 3 for a connector.
    virtual int32_t BehaviourKind() = 0;
};
