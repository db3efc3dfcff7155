/*
 * Keeps one map from upper-cased class id to factory, shared by the whole process. Each function
 * takes the table's mutex before touching the map and folds the id the same way, so a class is
 * found in whatever case it was registered.
 */
#include "ComponentTable.h"

#include <mutex>
#include <unordered_map>

#include "Conversions.h"

namespace ComponentTable {
namespace {
struct Table {
    std::mutex mutex;  // hosts may register from another thread before the UI starts
    std::unordered_map<std::string, Factory> factories;
};
// Built on first use, so it is ready even for registrations made during static initialisation.
Table& TheTable() {
    static Table table;
    return table;
}
}  // namespace

void Register(const std::string& classId, Factory factory) {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.factories[Conversions::UpperAscii(classId)] = std::move(factory);
}

void Unregister(const std::string& classId) {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.factories.erase(Conversions::UpperAscii(classId));
}

bool IsRegistered(const std::string& classId) {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    return t.factories.count(Conversions::UpperAscii(classId)) != 0;
}

// The factory is copied under the lock and called after its release, because a factory that used
// this table would otherwise lock the same mutex twice.
std::shared_ptr<AutomationObject> Create(const std::string& classId) {
    Factory factory;
    {
        auto& t = TheTable();
        std::lock_guard lock(t.mutex);
        auto it = t.factories.find(Conversions::UpperAscii(classId));
        if (it != t.factories.end()) factory = it->second;
    }
    if (!factory) RaiseRuntime(FailureNumber::CannotCreateComponent);
    auto object = factory();
    if (!object) RaiseRuntime(FailureNumber::CannotCreateComponent);
    return object;
}

}  // namespace ComponentTable
