#pragma once
// The failure record and the one exception type that carries it.
//
// Outside components raise a Failure; an error trap catches it (and any other
// exception, mapped to a runtime number) and reports what it caught.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// What an error trap sees of a caught failure.
struct FailureRecord {
    int32_t number = 0;
    std::string source;
    std::string description;
    std::string helpFile;
    int32_t helpContext = 0;
};

// Runtime failure numbers the panel and its substitutes raise.
namespace FailureNumber {
inline constexpr int32_t InvalidProcedureCall = 5;
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t OutOfMemory = 7;
inline constexpr int32_t SubscriptOutOfRange = 9;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t FileNotFound = 53;
inline constexpr int32_t PathFileAccessError = 75;
inline constexpr int32_t PathNotFound = 76;
inline constexpr int32_t ObjectNotSet = 91;
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t InvalidPropertyValue = 380;
inline constexpr int32_t CannotCreateComponent = 429;
inline constexpr int32_t NotSupported = 438;
inline constexpr int32_t AutomationError = 440;
inline constexpr int32_t ElementNotFound = 35601;
inline constexpr int32_t KeyNotUnique = 35602;
}  // namespace FailureNumber

// The exception every component raises; it carries a full failure record.
class Failure : public std::exception {
  public:
    explicit Failure(FailureRecord record);
    Failure(int32_t number, std::string source, std::string description);

    const FailureRecord& record() const noexcept { return m_record; }
    int32_t number() const noexcept { return m_record.number; }
    const char* what() const noexcept override { return m_record.description.c_str(); }

  private:
    FailureRecord m_record;
};

// Raises a runtime failure with the classic description of its number
// ("Object variable or With block variable not set" for 91, ...).
[[noreturn]] void RaiseRuntime(int32_t number, const std::string& source = "QX380SymbolLibrary");

// Raises a failure with the given number, source and description.
[[noreturn]] void Raise(int32_t number, const std::string& source, const std::string& description);

// The classic description of a runtime failure number; "Application-defined or
// object-defined error" for numbers it does not know.
std::string RuntimeDescription(int32_t number);

// Inside a catch block: the record of the exception being handled. A Failure
// gives its own record; std::bad_alloc gives 7, std::out_of_range 9, any other
// exception 440 with its message.
FailureRecord CaughtFailure();

// The record of a stored exception, mapped as CaughtFailure does.
FailureRecord FailureOf(const std::exception_ptr& error);

// Dereferences an object reference; calling through none raises 91, as any
// call on an unset object variable does.
template <class T>
T& Ref(const std::shared_ptr<T>& object) {
    if (!object) RaiseRuntime(FailureNumber::ObjectNotSet);
    return *object;
}

// Runs body and swallows any failure it raises: the "end silently" trap style.
// Returns true when body ran to its end.
template <class Body>
bool TrapSilently(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}
