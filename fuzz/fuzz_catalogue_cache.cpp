// The catalogue cache reader: whatever the cache file holds, a cached build
// of a small symbol folder gives exactly the catalogue an uncached build
// gives. The input is the cache file after its first two lines (version and
// root), which the target writes itself so that the rest is reached.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "host/servers/folder/SymbolCatalogue.h"

namespace {

const std::string& SymbolRoot() {
    static const std::string root = [] {
        const std::filesystem::path folder = fuzzing::ScratchFolder() / "Symbols";
        std::filesystem::create_directories(folder / "Pumps");
        const char* symbol =
            "<Symbol Name=\"P\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\"/>"
            "</Symbol>";
        for (const char* name : {"Pumps/Pump.sym", "Pumps/Gear.sym", "Lone.sym"})
            std::ofstream(folder / name) << symbol;
        std::ofstream(folder / "Pumps/Broken.sym") << "not a symbol";
        return std::filesystem::canonical(folder).string();
    }();
    return root;
}

std::optional<std::string> Build(bool useCache) {
    symlib::CatalogueOptions options;
    options.useCache = useCache;
    std::vector<std::string> records;
    options.records = &records;
    return symlib::BuildSymbolCatalogue(SymbolRoot(), options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::optional<std::string> uncached = Build(false);
    const std::string file = symlib::CatalogueCacheFile(SymbolRoot());
    if (file.empty()) fuzzing::Fail("the symbol folder has no cache file");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "QX380SymbolLibrary symbol catalogue cache 2\nroot " << SymbolRoot().size() << ':'
            << SymbolRoot() << '\n';
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (Build(true) != uncached) fuzzing::Fail("a cached build differs from an uncached one");
    return 0;
}
