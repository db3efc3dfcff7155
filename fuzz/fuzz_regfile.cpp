// The settings file parser: whatever parses without a problem round-trips.
// The changes a file makes are applied to an empty tree in memory; that
// tree written in each format the file can be written in, and read again,
// must make the same tree, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/tools/RegFile.h"
#include "host/tools/RegTree.h"

namespace {

using symlib::tools::RegFormat;
using symlib::tools::RegTree;

bool Same(const std::vector<RegistryStore::TreeKey>& a,
          const std::vector<RegistryStore::TreeKey>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) return false;
        for (size_t j = 0; j < a[i].values.size(); ++j) {
            const auto& x = a[i].values[j];
            const auto& y = b[i].values[j];
            if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
        }
    }
    return true;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_regfile: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const symlib::tools::RegChanges parsed = symlib::tools::ParseRegFile(bytes);
    if (!parsed.problems.empty()) {
        if (!parsed.changes.empty()) Fail("changes beside problems", parsed.problems[0].message);
        return 0;
    }
    if (parsed.lines.size() != parsed.changes.size()) Fail("lines", "not one per change");
    RegTree tree;
    tree.Apply(parsed.changes);
    const auto keys = tree.Keys();
    for (RegFormat format : {RegFormat::Version5, RegFormat::Regedit4}) {
        if (!symlib::tools::Unwritable(keys, format).empty()) continue;
        const std::string file = symlib::tools::FormatRegFile(parsed.root, keys, format);
        const symlib::tools::RegChanges again = symlib::tools::ParseRegFile(file);
        if (!again.problems.empty())
            Fail("what was written does not parse", again.problems[0].message);
        if (again.root != parsed.root) Fail("root", "another root read back");
        RegTree back;
        back.Apply(again.changes);
        if (!Same(back.Keys(), keys))
            Fail("round trip", format == RegFormat::Version5 ? "5.00" : "REGEDIT4");
    }
    return 0;
}
