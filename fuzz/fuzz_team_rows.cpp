// The team library's local copy against hostile input: the paths of the
// server's rows and the copy's manifest. The input is two parts (a line
// "====" between them): each line of the first is a row's path, which is
// either refused or names a place inside the copy (a symbol's a .sym file);
// the second is a manifest file, which is either refused or, written again
// by the program, reads back to the same manifest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "host/servers/postgres/TeamMirror.h"

namespace {

namespace fs = std::filesystem;

bool EndsInSym(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".sym";
}

// A disk path given for a row stays below the copy's symbol root, part by part.
void CheckInside(const std::string& row, const std::string& disk, bool symbol) {
    const fs::path root("/copy/Symbols");
    if (disk.empty() || disk.front() == '/' || disk.find('\0') != std::string::npos)
        fuzzing::Fail("the row \"" + row + "\" was given the disk path \"" + disk + "\"");
    const fs::path joined = (root / disk).lexically_normal();
    const auto [rootEnd, at] =
        std::mismatch(root.begin(), root.end(), joined.begin(), joined.end());
    if (rootEnd != root.end() || at == joined.end())
        fuzzing::Fail("the row \"" + row + "\" leads outside the copy: " + joined.string());
    for (const auto& part : fs::path(disk))
        if (part == ".." || part == "." || part.empty())
            fuzzing::Fail("the row \"" + row + "\" has the part \"" + part.string() + "\"");
    if (symbol && !EndsInSym(disk))
        fuzzing::Fail("the symbol row \"" + row + "\" names no .sym file: " + disk);
}

void CheckRows(std::string_view rows) {
    while (!rows.empty()) {
        const size_t end = rows.find('\n');
        const std::string row(rows.substr(0, end));
        rows.remove_prefix(end == std::string_view::npos ? rows.size() : end + 1);
        for (bool symbol : {true, false}) {
            std::string reason;
            const auto disk = symlib::team::SafeRelativePath(row, symbol, &reason);
            if (!disk && reason.empty()) fuzzing::Fail("a row was refused without a reason");
            if (disk) CheckInside(row, *disk, symbol);
        }
    }
}

void CheckManifest(std::string_view text) {
    const auto written = symlib::team::CanonicalManifestText(std::string(text));
    if (!written) return;
    const auto again = symlib::team::CanonicalManifestText(*written);
    if (!again) fuzzing::Fail("a manifest the program wrote is refused when read back");
    if (*again != *written) fuzzing::Fail("a manifest does not read back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts =
        fuzzing::Parts(std::string_view(reinterpret_cast<const char*>(data), size), 2);
    CheckRows(parts[0]);
    if (parts.size() > 1) CheckManifest(parts[1]);
    return 0;
}
