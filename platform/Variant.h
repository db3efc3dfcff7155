#pragma once
// An automation value: the argument "of any type" that outside interfaces pass.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// Base of every object that can travel inside a Variant or be created by class id.
class AutomationObject {
  public:
    virtual ~AutomationObject() = default;
};

// Marks an argument left out of a call (a missing optional parameter).
struct Missing {
    bool operator==(const Missing&) const = default;
};
// The Null value (an absent XML attribute, a database null).
struct Null {
    bool operator==(const Null&) const = default;
};

class Variant {
  public:
    using Value = std::variant<std::monostate, Missing, Null, bool, int16_t, int32_t, float, double,
                               std::string, std::shared_ptr<AutomationObject>>;

    Variant() = default;
    Variant(Missing m) : m_value(m) {}
    Variant(Null n) : m_value(n) {}
    Variant(bool b) : m_value(b) {}
    Variant(int16_t i) : m_value(i) {}
    Variant(int32_t i) : m_value(i) {}
    Variant(float f) : m_value(f) {}
    Variant(double d) : m_value(d) {}
    Variant(std::string s) : m_value(std::move(s)) {}
    Variant(const char* s) : m_value(std::string(s)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<AutomationObject, T>>>
    Variant(std::shared_ptr<T> object)
        : m_value(std::static_pointer_cast<AutomationObject>(std::move(object))) {}

    const Value& value() const { return m_value; }
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(m_value); }
    bool IsMissing() const { return std::holds_alternative<Missing>(m_value); }
    bool IsNull() const { return std::holds_alternative<Null>(m_value); }
    bool IsObject() const {
        return std::holds_alternative<std::shared_ptr<AutomationObject>>(m_value);
    }

    // Conversions in the manner of the automation runtime: numbers round half
    // to even and raise 6 out of range, text converts (13 when it is no
    // number), Null raises 94; an object raises 13.
    bool ToBool() const;
    int32_t ToLong() const;
    double ToDouble() const;
    std::string ToString() const;
    // The object held, or none for Empty; 13 for any other value.
    std::shared_ptr<AutomationObject> ToObject() const;

    // The object held, taken as T; 13 when it is not a T, none for an Empty value.
    template <class T>
    std::shared_ptr<T> As() const {
        auto object = ToObject();
        if (!object) return nullptr;
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) ThrowTypeMismatch();
        return typed;
    }

    bool operator==(const Variant& other) const { return m_value == other.m_value; }

  private:
    [[noreturn]] static void ThrowTypeMismatch();
    Value m_value;
};
