#pragma once
// Synthetic workspaces for the benchmarks, in the layout the folder workspace
// server serves:
//
//   WORKSPACE/Symbols/Group0 .. Group<top-1>     the top folders, listed by every
//                                                template as "Group<k>\*" entries
//   WORKSPACE/Symbols/Group<k>/D<i>/D<j>/...      the other folders, fanOut per folder,
//                                                filled breadth first
//   WORKSPACE/Symbols/Bulk<N>                     one folder per bulk size, N symbols
//   WORKSPACE/symbols.xml                         the symbol catalogue of every file (unless
//                                                catalogueFile is off: then the server
//                                                builds it from the files, as for the sample)
//   WORKSPACE/templates.xml                       PFD, Sim, then T0002 .. T<T-1>
//   WORKSPACE/templates/<name>.xml                folders and symbol maps per template
//
// The same shape always gives the same files: names, order and contents come
// from the indices alone. A workspace whose stamp file matches its shape is
// kept and reused; any other content of the folder is replaced.

#include <string>
#include <vector>

namespace qxbench {

struct WorkspaceShape {
    int folders = 200;      // F: disk folders below Symbols, top folders included
    int symbols = 2000;     // S: symbol files spread over those folders and the root
    int templates = 2;      // T: PFD, Sim and T-2 more templates
    int topFolders = 4;     // folders directly below Symbols, each a "\*" entry
    int fanOut = 10;        // subfolders per folder
    int mapEvery = 10;      // one symbol map entry (PFD to Sim, Sim to PFD) per that many symbols
    std::vector<int> bulk;  // extra folders Bulk<N> holding N symbols each (not counted in S)
    bool catalogueFile = true;  // write symbols.xml
    bool drawings = false;      // symbol files hold a real symbol with its svg drawing, as the
                                // sample's do (about 600 bytes); otherwise they are empty

    // A name that tells the shape apart, usable as a folder name.
    std::string Name() const;

    // F folders and S symbols, everything else as by default.
    static WorkspaceShape Of(int folders, int symbols);
    // S symbols in F folders (2,000 unless given) without symbols.xml, each
    // file holding a real drawing: the sample's case, where the server builds
    // the catalogue.
    static WorkspaceShape BuiltFromDrawings(int symbols, int folders = 2000);
};

struct Workspace {
    std::string folder;                            // the workspace folder
    std::string symbolRoot;                        // folder + "/Symbols"
    std::vector<std::string> allSubfolderEntries;  // relative paths listed as "\*" by PFD
    std::vector<std::string> templateNames;        // in catalogue order
    std::vector<std::string> sampleFolders;        // relative paths of a spread of folders
    std::vector<std::string> sampleMapPaths;       // symbol paths that PFD maps to Sim
};

// Makes (or reuses) the workspace of shape below parent and describes it.
Workspace MakeWorkspace(const std::string& parent, const WorkspaceShape& shape);

// Where the benchmarks keep their workspaces: $QX_BENCH_DIR, else
// <temp>/qx-bench-workspaces.
std::string WorkspaceCache();

}  // namespace qxbench
