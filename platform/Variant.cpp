#include "Variant.h"

#include <cmath>
#include <sstream>

#include "Conversions.h"
#include "Failure.h"

void Variant::ThrowTypeMismatch() { RaiseRuntime(FailureNumber::TypeMismatch); }

namespace {
// Merges the lambdas into one callable, so overload resolution picks the handler for the held
// type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

double Variant::ToDouble() const {
    return std::visit(
        Overload{[](std::monostate) { return 0.0; },
                 [](Missing) -> double { RaiseRuntime(FailureNumber::TypeMismatch); },
                 [](Null) -> double { RaiseRuntime(FailureNumber::InvalidUseOfNull); },
                 [](bool b) { return b ? -1.0 : 0.0; },
                 [](int16_t i) { return static_cast<double>(i); },
                 [](int32_t i) { return static_cast<double>(i); },
                 [](float f) { return static_cast<double>(f); }, [](double d) { return d; },
                 [](const std::string& s) -> double {
                     auto n = Conversions::ParseNumber(s);
                     if (!n) RaiseRuntime(FailureNumber::TypeMismatch);
                     return *n;
                 },
                 [](const std::shared_ptr<AutomationObject>&) -> double {
                     RaiseRuntime(FailureNumber::TypeMismatch);
                 }},
        m_value);
}

int32_t Variant::ToLong() const { return Conversions::ToLong(ToDouble()); }

bool Variant::ToBool() const {
    if (auto* b = std::get_if<bool>(&m_value)) return *b;
    if (auto* s = std::get_if<std::string>(&m_value)) return Conversions::TextToBool(*s);
    return ToDouble() != 0.0;
}

std::string Variant::ToString() const {
    return std::visit(
        Overload{[](std::monostate) { return std::string(); },
                 [](Missing) -> std::string { RaiseRuntime(FailureNumber::TypeMismatch); },
                 [](Null) -> std::string { RaiseRuntime(FailureNumber::InvalidUseOfNull); },
                 [](bool b) { return std::string(b ? "True" : "False"); },
                 [](int16_t i) { return std::to_string(i); },
                 [](int32_t i) { return std::to_string(i); },
                 [](float f) {
                     std::ostringstream out;
                     out << f;
                     return out.str();
                 },
                 [](double d) {
                     std::ostringstream out;
                     // Fifteen digits hide binary rounding: 0.1 + 0.2 prints as 0.3, where 17
                     // digits would show 0.30000000000000004.
                     out.precision(15);
                     out << d;
                     return out.str();
                 },
                 [](const std::string& s) { return s; },
                 [](const std::shared_ptr<AutomationObject>&) -> std::string {
                     RaiseRuntime(FailureNumber::TypeMismatch);
                 }},
        m_value);
}

std::shared_ptr<AutomationObject> Variant::ToObject() const {
    if (IsEmpty()) return nullptr;
    // A held null pointer comes back as nullptr just like Empty, so As returns none for both.
    if (auto* o = std::get_if<std::shared_ptr<AutomationObject>>(&m_value)) return *o;
    RaiseRuntime(FailureNumber::TypeMismatch);
}
