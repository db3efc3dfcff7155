// The symbol list: the symbol files of one folder, with their display names.
#include <algorithm>
#include <cctype>

#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibrary_p.h"
#include "modSymbolLibrary.h"

namespace {

// The file name up to the first ".sym", found without regard to case. Every
// name the "*.sym" lookup returns holds one; a name without it is kept whole.
std::string SymbolDisplayName(const std::string& name) {
    static const std::string extension = ".sym";
    // ASCII letters fold, as the lookup's own match does; the locale plays no part.
    auto at = std::search(
        name.begin(), name.end(), extension.begin(), extension.end(), [](char a, char b) {
            auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            return fold(a) == fold(b);
        });
    return std::string(name.begin(), at);
}

}  // namespace

void ctlSymbolLibrary::DisplaySymbols(const std::shared_ptr<TreeNode>& node) {
    try {
        const std::string key = Ref(node).Key();
        // The root node has no folder of its own.
        if (key == "ROOT") return;
        const std::string relative = SymbolLibraryDetail::RelativePathOfKey(key);
        // A path that leads outside the symbol root (the tree build told of
        // it) is treated as a folder that is not on disk.
        if (!FileSystem::StaysInside(relative)) return;
        const std::string path = m_sSymbolRoot + "\\" + relative;
        // A folder that is not on disk leaves the list and the host untouched.
        if (!modSymbolLibrary::IsDirectory(path)) return;
        Ref(m_oApplicationObject).SetSymbolFolder(path);
        UpdateList(path, "*.sym", *m_KLListView1);
    } catch (...) {
        ReportError("DisplaySymbols", CaughtFailure(), 0, 0);
    }
}

void ctlSymbolLibrary::UpdateList(const std::string& folder, const std::string& pattern,
                                  ListView& items) {
    try {
        // The instrument test is exact: other letter case is no instrument folder.
        const bool instrument = FileSystem::WildcardMatch(folder, "*\\PPID\\Instruments*");
        FileSystem::FileFinder finder;
        // A lookup that fails already here leaves the previous items in place.
        std::string name = finder.First(folder + "\\" + pattern);
        items.ClearItems();
        // The items go into the list in one batch, in the lookup's order.
        const size_t count = name.empty() ? 0 : finder.Remaining() + 1;
        items.AddItems(count, [&]() -> ListView::ItemFields {
            std::string display = SymbolDisplayName(name);
            if (instrument) display = InstrumentDisplayName(display);
            std::string full;
            full.reserve(folder.size() + 1 + name.size());
            full.append(folder).append(1, '\\').append(name);
            name = finder.Next();
            return {std::move(full), std::move(display)};
        });
    } catch (...) {
        ReportError("UpdateList", CaughtFailure(), 0, 0);
    }
}

std::string ctlSymbolLibrary::InstrumentDisplayName(const std::string& name) {
    if (!FileSystem::WildcardMatch(name, "Loop-*")) return name;

    // Positions 6, 7 and 8 (from 1) give where the instrument is mounted:
    // central, local and field, each either plain or with alarm ("A"); "X"
    // means not there. A position past the end counts as not "X".
    auto at = [&](size_t position) -> char {
        return position <= name.size() ? name[position - 1] : '\0';
    };
    const char central = at(6), local = at(7), field = at(8);
    const int present = (central != 'X') + (local != 'X') + (field != 'X');
    const bool single = present == 1;

    auto part = [single](char c, char plain, const std::string& place) -> std::string {
        if (c == plain) return single ? place + " Mounted" : place + " ";
        if (c == 'A') return single ? place + " Mounted With Alarm" : place + "(A) ";
        return {};
    };
    return part(central, 'C', "Central") + part(local, 'L', "Local") + part(field, 'F', "Field");
}
