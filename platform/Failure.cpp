/*
 * Throws failures and turns caught exceptions back into failure records. The Raise functions throw
 * a Failure, with RuntimeDescription giving the text for RaiseRuntime, while FailureOf sorts a
 * stored exception by type and CaughtFailure applies it to the one being handled.
 */
#include "Failure.h"

#include <new>
#include <stdexcept>
#include <utility>

Failure::Failure(FailureRecord record) : m_record(std::move(record)) {}

// Leaves the help file empty and the help context 0; the other constructor takes a record that
// carries them.
Failure::Failure(int32_t number, std::string source, std::string description)
    : m_record{number, std::move(source), std::move(description), {}, 0} {}

// Has a case for each constant in FailureNumber; one added there without a case here gets the
// general text.
std::string RuntimeDescription(int32_t number) {
    switch (number) {
        case 5:
            return "Invalid procedure call or argument";
        case 6:
            return "Overflow";
        case 7:
            return "Out of memory";
        case 9:
            return "Subscript out of range";
        case 13:
            return "Type mismatch";
        case 53:
            return "File not found";
        case 75:
            return "Path/File access error";
        case 76:
            return "Path not found";
        case 91:
            return "Object variable or With block variable not set";
        case 94:
            return "Invalid use of Null";
        case 380:
            return "Invalid property value";
        case 429:
            return "ActiveX component can't create object";
        case 438:
            return "Object doesn't support this property or method";
        case 440:
            return "Automation error";
        case 35601:
            return "Element not found";
        case 35602:
            return "Key is not unique in collection";
        default:
            return "Application-defined or object-defined error";
    }
}

void RaiseRuntime(int32_t number, const std::string& source) {
    throw Failure(number, source, RuntimeDescription(number));
}

void Raise(int32_t number, const std::string& source, const std::string& description) {
    throw Failure(number, source, description);
}

// The error must hold an exception, as rethrowing a null pointer is undefined. Rethrowing lets the
// handlers pick by type, and the first match wins: were std::exception caught first, a Failure
// with number 13 would come out as 440.
FailureRecord FailureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.record();
    } catch (const std::bad_alloc&) {
        return {FailureNumber::OutOfMemory, "QX380SymbolLibrary", RuntimeDescription(7), {}, 0};
    } catch (const std::out_of_range& e) {
        return {FailureNumber::SubscriptOutOfRange, "QX380SymbolLibrary", e.what(), {}, 0};
    } catch (const std::exception& e) {
        return {FailureNumber::AutomationError, "QX380SymbolLibrary", e.what(), {}, 0};
    } catch (...) {
        // A thrown value not derived from std::exception, such as an int, has no message to take
        // over.
        return {
            FailureNumber::AutomationError, "QX380SymbolLibrary", RuntimeDescription(440), {}, 0};
    }
}

FailureRecord CaughtFailure() { return FailureOf(std::current_exception()); }
