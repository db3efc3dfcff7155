#pragma once
// The process-wide table of outside classes, created by class id.
//
// The platform registers the default error log, a host registers its
// SymbolBehaviour, tests register fakes. An unregistered class raises 429.

#include <functional>
#include <memory>
#include <string>

#include "Failure.h"
#include "Variant.h"

namespace ComponentTable {

using Factory = std::function<std::shared_ptr<AutomationObject>()>;

// Registers (or replaces) the factory of a class id. Class ids compare
// without regard to case, as registry keys do.
void Register(const std::string& classId, Factory factory);

// Removes a class; later creations raise 429.
void Unregister(const std::string& classId);

// True when a factory is registered for the class id.
bool IsRegistered(const std::string& classId);

// Creates an object of the class; raises 429 when the class is not registered
// or its factory gives none.
std::shared_ptr<AutomationObject> Create(const std::string& classId);

// Creates an object and takes it as T; raises 13 when it does not implement T.
template <class T>
std::shared_ptr<T> CreateAs(const std::string& classId) {
    auto typed = std::dynamic_pointer_cast<T>(Create(classId));
    if (!typed) RaiseRuntime(FailureNumber::TypeMismatch);
    return typed;
}

}  // namespace ComponentTable
