#pragma once
// The symbol catalogue of a symbol root folder, built from its *.sym files:
//
//   <SymbolCatalogue Root="ROOT">
//     <Symbol Path="Pumps\Pump.sym" File="Pump.sym" Name="Pump" BehaviourKind="1"
//             Description="Centrifugal pump"/>
//     <Symbol Path="Pumps\Broken.sym" File="Broken.sym" Error="why it cannot be read"/>
//   </SymbolCatalogue>
//
// Description is the text of the file's Description child, given only when
// it is not empty. The files are listed in the order of the symbol folder
// walk (host/workspace/SymbolWalk.h): depth first, files before subfolders,
// names in byte order, each folder once; names holding "\" are left out.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/workspace/SymbolWalk.h"

namespace symlib {

// Progress of a catalogue build: symbol files done and symbol files in all.
// The files are counted first (a walk that only lists the folders), told as
// 0 of 0 after each folder; then the reading walk tells done of the count
// after each folder and every few hundred files. Called on the building
// thread; return false to stop the build.
using CatalogueProgress = std::function<bool(size_t done, size_t known)>;

struct CatalogueOptions {
    // None: no reports, the build runs to its end.
    CatalogueProgress progress;
    // Keep each file's result in the user's catalogue cache and reuse it for
    // files whose identity, size and times are unchanged.
    bool useCache = false;
    // How far the walk goes; none: the bounds the user chose
    // (WalkBounds::OfUserSettings).
    std::optional<WalkBounds> bounds;
    // Receives one text for each kind of thing the build left out (folder
    // links outside the root, the walk's bound, files and folders that could
    // not be opened for want of descriptors). When none is given, the build
    // writes them to the error log itself, so it must then run on the thread
    // that owns the log.
    std::vector<std::string>* records = nullptr;
    // Threads that open and read the symbol files while the building thread
    // walks the folders; 0: every file read on the building thread. The
    // catalogue, the cache and the records are the same either way; only
    // what a lack of descriptors leaves unread may differ, as readers hold
    // a few descriptors more.
    size_t readers = kDefaultReaders;
    static constexpr size_t kDefaultReaders = 4;
};

// The catalogue text of the folder symbolRoot (an absolute path); none when
// progress asked to stop. A root that cannot be opened gives an empty
// catalogue. Symbol files that cannot be read get an Error entry. Never
// raises for the contents of the folder; a cache that cannot be read or
// written is rebuilt or left alone without a word.
std::optional<std::string> BuildSymbolCatalogue(const std::string& symbolRoot,
                                                const CatalogueOptions& options);

// Writes the records of a catalogue build (CatalogueOptions::records) to the
// error log, one each; on the thread that owns the log.
void LogCatalogueRecords(const std::vector<std::string>& records);

// Where catalogue caches are kept: $XDG_CACHE_HOME/QX380SymbolLibrary/catalogue
// ($HOME/.cache when XDG_CACHE_HOME is unset or not absolute); "" when neither
// is known.
std::string CatalogueCacheFolder();
// The cache file of a symbol root folder (named by a hash of its real path,
// which the file also holds); "" when the folder has no real path.
std::string CatalogueCacheFile(const std::string& symbolRoot);

}  // namespace symlib
