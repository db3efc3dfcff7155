/*
 * Answers late-bound calls from a table of members: names become dispatch ids, an id with call
 * flags becomes one member and kind of call, and Variant arguments become plain values.
 * DispatchInvoke runs Select before the member's code, which can read its arguments through the
 * Argument functions. These throw DispatchArgumentError, which keeps a bad argument apart from a
 * failure of the member itself; the latter reaches the caller's ExcepInfo through Fail.
 */
#include "Dispatch.h"

#include <cstring>

namespace {

// Folds only the ASCII letters a to z, whatever the locale; other bytes must match exactly.
// Lengths are explicit, so a NUL inside a std::string counts like any other byte.
bool EqualNoCase(const char* a, size_t na, const char* b, size_t nb) {
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return EqualNoCase(a.data(), a.size(), b.data(), b.size());
}

// Runs a Variant conversion and maps its runtime failure to the result code
// the automation runtime gives a parameter that does not convert.
template <class Convert>
auto Converted(const std::vector<Variant>& args, size_t i, Convert&& convert) {
    const auto index = static_cast<uint32_t>(i);
    // An index past the end throws std::out_of_range outside the try below, so DispatchInvoke
    // reports it as an exception with number 9, not as an argument error.
    const Variant& v = args.at(i);
    if (v.IsMissing()) throw DispatchArgumentError{DISP_E_PARAMNOTOPTIONAL, index};
    try {
        return convert(v);
    } catch (const Failure& f) {
        // Number 6 keeps its own code; a Failure with any other number counts as a type mismatch.
        // Exceptions of other types pass through.
        throw DispatchArgumentError{
            f.number() == FailureNumber::Overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH, index};
    }
}

}  // namespace

bool SameId(const char* a, const char* b) {
    // A null id equals nothing, not even another null, and must be turned away before strlen reads
    // it.
    if (!a || !b) return false;
    return EqualNoCase(a, std::strlen(a), b, std::strlen(b));
}

bool SameId(const std::string& a, const std::string& b) { return EqualNoCase(a, b); }

// The number's range decides the result code: 13 gives 0x800A000D, a negative number is taken as
// it is, and 0 or 70000 gives E_FAIL.
ExcepInfo ExcepInfoOf(const FailureRecord& record) {
    ExcepInfo info;
    info.number = record.number;
    info.source = record.source;
    info.description = record.description;
    info.helpFile = record.helpFile;
    info.helpContext = record.helpContext;
    // Runtime numbers travel as FACILITY_CONTROL codes; a number that is a
    // result code already stays as it is.
    if (record.number < 0)
        info.scode = record.number;
    else if (record.number > 0 && record.number <= 0xFFFF)
        info.scode = QX_MAKE_HRESULT(0x800A0000u | static_cast<uint32_t>(record.number));
    else
        info.scode = E_FAIL;
    return info;
}

FailureRecord FailureRecordOf(const ExcepInfo& info) {
    FailureRecord record;
    // Exception information with only a result code still yields a number: the code itself, which
    // ExcepInfoOf hands back unchanged when it is negative.
    record.number = info.number != 0 ? info.number : info.scode;
    record.source = info.source;
    record.description = info.description;
    record.helpFile = info.helpFile;
    record.helpContext = info.helpContext;
    return record;
}

// The pointer leads into members, so it holds only while that vector is unchanged. Among duplicate
// ids the first wins.
const DispatchMember* DispatchInterface::Find(DISPID dispid) const {
    for (const auto& m : members)
        if (m.dispid == dispid) return &m;
    return nullptr;
}

const DispatchMember* DispatchInterface::Find(const std::string& name) const {
    for (const auto& m : members)
        if (EqualNoCase(m.name, name)) return &m;
    return nullptr;
}

std::string ArgumentText(const std::vector<Variant>& args, size_t i) {
    return Converted(args, i, [](const Variant& v) { return v.ToString(); });
}

bool ArgumentBool(const std::vector<Variant>& args, size_t i) {
    return Converted(args, i, [](const Variant& v) { return v.ToBool(); });
}

int32_t ArgumentLong(const std::vector<Variant>& args, size_t i) {
    return Converted(args, i, [](const Variant& v) { return v.ToLong(); });
}

HRESULT DispatchIdsOfNames(const DispatchInterface& table, const std::vector<std::string>& names,
                           std::vector<DISPID>& dispids) {
    // Filled before the checks, so that each early return leaves DISPID_UNKNOWN in every slot.
    dispids.assign(names.size(), DISPID_UNKNOWN);
    if (names.empty()) return E_INVALIDARG;
    const DispatchMember* member = table.Find(names[0]);
    if (!member) return DISP_E_UNKNOWNNAME;
    dispids[0] = member->dispid;
    HRESULT hr = S_OK;
    // A parameter's id is its position, as type libraries number them.
    for (size_t n = 1; n < names.size(); ++n) {
        bool found = false;
        for (size_t p = 0; p < member->params.size() && !found; ++p) {
            if (EqualNoCase(member->params[p], names[n])) {
                dispids[n] = static_cast<DISPID>(p);
                found = true;
            }
        }
        if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

namespace DispatchDetail {

HRESULT Select(const DispatchInterface& table, DISPID dispid, uint16_t flags, size_t argCount,
               const DispatchMember*& member, uint16_t& kind) {
    constexpr uint16_t known =
        DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    if (flags & ~known) return E_INVALIDARG;
    member = table.Find(dispid);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    // Flags 3 on a member that has only PROPERTYGET leave 2, a property read. Flags 0 leave
    // nothing and end in DISP_E_MEMBERNOTFOUND.
    const uint16_t asked = flags & member->kinds;
    // A caller that cannot tell a method from a property read asks for both.
    if (asked & DISPATCH_METHOD)
        kind = DISPATCH_METHOD;
    else if (asked & DISPATCH_PROPERTYGET)
        kind = DISPATCH_PROPERTYGET;
    else if (asked & DISPATCH_PROPERTYPUTREF)
        kind = DISPATCH_PROPERTYPUTREF;
    else if (asked & DISPATCH_PROPERTYPUT)
        kind = DISPATCH_PROPERTYPUT;
    else
        return DISP_E_MEMBERNOTFOUND;
    // An assignment takes one value whatever params lists; a method or property read needs exactly
    // one argument per parameter name.
    const size_t expected = (kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF)
                                ? 1
                                : member->params.size();
    if (argCount != expected) return DISP_E_BADPARAMCOUNT;
    return S_OK;
}

void Fail(ExcepInfo* excepinfo, const FailureRecord& record) {
    if (excepinfo) *excepinfo = ExcepInfoOf(record);
}

}  // namespace DispatchDetail
