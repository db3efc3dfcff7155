#pragma once
// What the benchmark programs share: the registry and error log of a run, a
// panel bound to the reference host and the folder workspace server, and the
// raw baselines the panel's figures are set beside: reading the same folders
// and parsing the same documents with nothing of ours in between.

#include <memory>
#include <string>
#include <vector>

#include "WorkspaceGenerator.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/servers/folder/FolderWorkspaceServer.h"

namespace qxbench {

// Points the registry store at a folder of the run's own and keeps the error
// log out of the user's files. Call once before the first panel is made.
void InitRun();
// The main of every benchmark program: InitRun, then the benchmarks asked for
// on the command line.
int RunBenchmarks(int argc, char** argv);
// The folder InitRun gave the registry store.
const std::string& RunRegistryFolder();

// Whether the largest sizes were asked for (QX_BENCH_LARGE set and not "0").
bool LargeSizes();
// Whether the million-symbol sizes were asked for (QX_BENCH_HUGE set and not
// "0"); they come on top of the large ones.
bool HugeSizes();

// The workspace of shape in the cache, generated on first use.
const Workspace& CachedWorkspace(const WorkspaceShape& shape);

// A panel in the reference host, bound to a folder workspace server that has
// the workspace open (the panel has seen one open event).
struct PanelSession {
    explicit PanelSession(const Workspace& workspace);
    ~PanelSession();
    // The open event again: the whole workspace-open sequence of the panel.
    void Open();
    // The key of the first tree node with that text; "" when there is none.
    std::string NodeKeyOfText(const std::string& text) const;

    const Workspace& ws;
    std::shared_ptr<symlib::FolderDatabaseServer> server;
    std::shared_ptr<symlib::DrawingApplication> app;
    std::unique_ptr<ctlSymbolLibrary> ctl;
};

// ---- Raw baselines ------------------------------------------------------------

// The whole file as text, read once at its size ("" when it cannot be read).
std::string RawReadFile(const std::string& path);
// Parses text where it lies (pugixml's in-place parse, default options plus
// white-space text nodes when keepWhiteSpace), as the panel parses server
// answers; the number of elements below the document element's first level,
// so the parse cannot be optimised away.
size_t RawParse(std::string text, bool keepWhiteSpace);
// Every folder below folder (not folder itself), walked depth first with
// opendir/readdir; the number found.
size_t RawWalk(const std::string& folder);
// The plain files of folder whose names match pattern without regard to
// case (fnmatch with FNM_CASEFOLD), hidden files left out, sorted as the
// lookup hands them out; the number found.
size_t RawList(const std::string& folder, const char* pattern);
// What building a catalogue from the files cannot avoid: root and every
// folder below it listed once (names sorted), each *.sym file opened
// relative to its folder, fstat and read once at its size; the bytes read.
size_t RawReadSymbols(const std::string& root);
// What checking a kept catalogue cannot avoid: the same walk, one fstatat
// per *.sym file relative to its folder.
size_t RawStatSymbols(const std::string& root);
// What a workspace open cannot avoid: read and parse in place the symbol
// catalogue (white space kept), the template catalogue and the PFD and Sim
// folder documents, all held until the end as the panel holds its
// catalogues; walk the folders below PFD's "\*" entries, list the root.
size_t RawWorkspaceOpen(const Workspace& ws);
// The same without the symbol catalogue.
size_t RawWorkspaceOpenWithoutCatalogue(const Workspace& ws);

}  // namespace qxbench
