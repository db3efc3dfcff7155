/*
 * Builds synthetic workspaces on disk for the benchmarks: symbol folders, symbol files, an
 * optional symbol catalogue and the template documents. A WorkspaceShape fixes the whole content,
 * and its Name serves as folder name and as part of the stamp that marks a finished workspace.
 * MakeWorkspace first computes the description it returns, then reuses the folder if the stamp
 * matches or rebuilds it under a lock. Paths inside the documents use backslashes and are
 * converted by DiskPath before they touch the disk.
 */
#include "WorkspaceGenerator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxbench {
namespace fs = std::filesystem;

namespace {

// Raised whenever the layout changes, so that older workspaces are rebuilt.
constexpr const char* kLayoutVersion = "layout-1";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty text, which matches no stamp.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without drawings a symbol file is left empty: with symbols.xml no measured
// operation reads a symbol file's contents, and empty files keep the largest
// workspace to inodes instead of a data block each.
void TouchFile(const std::string& path, const std::string& text = {}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // An empty text needs no write, and a short write counts as failure. The result is kept so
    // that the descriptor is closed before the exception leaves.
    const bool written =
        text.empty() || ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

// A symbol as the sample's are: declaration, Symbol with Name and kind, an
// svg drawing of a few shapes, a description and two connection points.
std::string SymbolDrawing(int j) {
    const std::string n = std::to_string(j);
    // The radius runs from 12 to 20 and then repeats: symbol 10 gets 12 + 1 = 13. As a multiple of
    // five it also gets kind 3, the connector; the catalogue in MakeWorkspace must use the same
    // rule.
    const std::string r = std::to_string(12 + j % 9);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Symbol Name=\"Sym" + n +
           "\" BehaviourKind=\"" + (j % 5 == 0 ? "3" : "1") +
           "\">\n  <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" "
           "height=\"64\">\n"
           "    <g fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\">\n"
           "      <circle cx=\"32\" cy=\"32\" r=\"" +
           r +
           "\"/>\n"
           "      <path d=\"M32 12 H60\"/>\n"
           "      <path d=\"M20 48 L14 60 H50 L44 48\"/>\n"
           "    </g>\n  </svg>\n"
           "  <Description>Generated symbol " +
           n +
           ", tangential discharge.</Description>\n"
           "  <ConnectionPoint Name=\"Suction\" X=\"12\" Y=\"32\"/>\n"
           "  <ConnectionPoint Name=\"Discharge\" X=\"60\" Y=\"12\"/>\n</Symbol>\n";
}

std::string DiskPath(const std::string& relative) {
    std::string out = relative;
    // For example, "Group0\D4" becomes "Group0/D4".
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The file name of symbol j; every seventh has an upper-case extension, as
// the lookup matches it without regard to case.
std::string SymbolFileName(int j) {
    // Symbols 3, 10 and 17 end in ".SYM". Disk files and catalogue entries both take their names
    // from here, so they agree on a case-sensitive file system.
    return "Sym" + std::to_string(j) + (j % 7 == 3 ? ".SYM" : ".sym");
}

// An exclusive lock on a file beside the workspace for as long as it lives.
class GenerationLock {
  public:
    explicit GenerationLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // Waits until another holder lets go. The destructor does not run when a constructor
        // throws, so the failure path closes the descriptor itself.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0) return;
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("cannot lock " + path);
    }
    // Closing the descriptor releases the lock. The lock file stays behind; if it were deleted, a
    // waiting program and a newcomer could each lock a different file.
    ~GenerationLock() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    GenerationLock(const GenerationLock&) = delete;
    GenerationLock& operator=(const GenerationLock&) = delete;

  private:
    int m_fd;
};

}  // namespace

WorkspaceShape WorkspaceShape::Of(int folders, int symbols) {
    WorkspaceShape shape;
    shape.folders = folders;
    shape.symbols = symbols;
    return shape;
}

// Takes symbols first and folders second, the reverse of Of. Drawings go with the missing
// catalogue because the symbol files are then the only source of names and kinds.
WorkspaceShape WorkspaceShape::BuiltFromDrawings(int symbols, int folders) {
    WorkspaceShape shape = Of(folders, symbols);
    shape.catalogueFile = false;
    shape.drawings = true;
    return shape;
}

std::string WorkspaceShape::Name() const {
    // Every field that changes the generated files must appear here. Two shapes with equal names
    // share one folder, one stamp and one entry in CachedWorkspace, so a field left out would hand
    // back the wrong workspace.
    std::string name = "ws-f" + std::to_string(folders) + "-s" + std::to_string(symbols) + "-t" +
                       std::to_string(templates) + "-top" + std::to_string(topFolders) + "-fan" +
                       std::to_string(fanOut) + "-map" + std::to_string(mapEvery);
    for (int n : bulk) name += "-b" + std::to_string(n);
    if (!catalogueFile) name += "-nocat";
    if (drawings) name += "-svg";
    return name;
}

std::string WorkspaceCache() {
    if (const char* dir = std::getenv("QX_BENCH_DIR"); dir && *dir) return dir;
    // Lies outside the folder of a single run, so later runs find the workspaces again.
    return (fs::temp_directory_path() / "qx-bench-workspaces").string();
}

Workspace MakeWorkspace(const std::string& parent, const WorkspaceShape& shape) {
    // The code below reads relative[0] and relative[k] for each top folder and divides by
    // topFolders and fanOut. PFD and Sim are always written, hence at least two templates.
    if (shape.folders < shape.topFolders || shape.topFolders < 1 || shape.fanOut < 1 ||
        shape.templates < 2)
        throw std::invalid_argument("workspace shape out of range: " + shape.Name());

    Workspace ws;
    ws.folder = (fs::path(parent) / shape.Name()).string();
    ws.symbolRoot = ws.folder + "/Symbols";

    // Folder i: the top folders first, then breadth first below them.
    std::vector<std::string> relative(shape.folders);
    for (int i = 0; i < shape.folders; ++i) {
        if (i < shape.topFolders) {
            relative[i] = "Group" + std::to_string(i);
        } else {
            // With 2 top folders and a fan of 2, folders 2 and 3 go under folder 0, and 4 and 5
            // under folder 1. Folder 6 goes under (6 - 2) / 2 = 2 and becomes "Group0\D2\D6". The
            // parent index is always smaller than i, so its path is already filled in.
            const int parentIndex = (i - shape.topFolders) / shape.fanOut;
            relative[i] = relative[parentIndex] + "\\D" + std::to_string(i);
        }
    }
    // Symbol j lies in folder j % (F + 1); the last slot is the root itself.
    auto symbolRelative = [&](int j) {
        // With 4 folders, symbol 4 falls in slot 4 and lies in the root as "Sym4.sym"; symbol 5
        // starts again at slot 0 as "Group0\Sym5.sym".
        const int slot = j % (shape.folders + 1);
        const std::string file = SymbolFileName(j);
        return slot == shape.folders ? file : relative[slot] + "\\" + file;
    };

    for (int k = 0; k < shape.topFolders; ++k) ws.allSubfolderEntries.push_back(relative[k]);
    ws.templateNames = {"PFD", "Sim"};
    for (int t = 2; t < shape.templates; ++t) {
        const std::string n = std::to_string(t);
        std::string name = "T";
        // Pads the number to four digits: 2 gives "T0002", while 12345 stays "T12345". The size is
        // compared first because the unsigned subtraction would wrap for longer numbers.
        name.append(n.size() < 4 ? 4 - n.size() : 0, '0');
        name += n;
        ws.templateNames.push_back(std::move(name));
    }
    // Spreads the samples over all folders: 1000 folders give a step of 15 and 67 samples. The
    // lower bound of 1 keeps the loop moving when there are fewer than 64.
    for (int i = 0; i < shape.folders; i += std::max(1, shape.folders / 64))
        ws.sampleFolders.push_back(relative[i]);
    // Steps by a multiple of mapEvery, so each sample has its own Map entry in PFD.xml and
    // Sim.xml. With 10000 symbols and mapEvery 10 the step is 10 * 15 = 150, and the limit of 64
    // stops at symbol 9450.
    for (int j = 0; j < shape.symbols && ws.sampleMapPaths.size() < 64;
         j += shape.mapEvery * std::max(1, shape.symbols / shape.mapEvery / 64))
        ws.sampleMapPaths.push_back(symbolRelative(j));

    const fs::path stamp = fs::path(ws.folder) / ".stamp";
    const std::string stampText = std::string(kLayoutVersion) + " " + shape.Name();
    // The stamp is written last, so a match means a complete workspace of this layout and needs no
    // lock.
    if (fs::exists(stamp) && ReadText(stamp) == stampText) return ws;

    // Several benchmark programs may ask for one shape at once: one makes it
    // while the others wait on the lock, then find its stamp.
    fs::create_directories(parent);
    // The lock file lies beside the folder, not in it, because remove_all below would otherwise
    // delete it while it is held.
    const GenerationLock lock(ws.folder + ".lock");
    if (fs::exists(stamp) && ReadText(stamp) == stampText) return ws;

    // Clears what an interrupted run or an older layout left, so no stale file mixes with the new
    // ones.
    fs::remove_all(ws.folder);
    fs::create_directories(ws.symbolRoot);
    fs::create_directories(fs::path(ws.folder) / "templates");

    // create_directory makes one level only. That suffices because relative lists each parent
    // before its children.
    for (const std::string& r : relative) fs::create_directory(ws.symbolRoot + "/" + DiskPath(r));
    // Numbering starts at 0 in each bulk folder, and these files get no entry in symbols.xml.
    for (int n : shape.bulk) {
        const std::string bulk = ws.symbolRoot + "/Bulk" + std::to_string(n);
        fs::create_directory(bulk);
        for (int j = 0; j < n; ++j)
            TouchFile(bulk + "/" + SymbolFileName(j),
                      shape.drawings ? SymbolDrawing(j) : std::string());
    }

    std::string catalogue;
    // 96 bytes a symbol is only an estimate to save reallocations; longer entries still fit.
    catalogue.reserve(static_cast<size_t>(shape.symbols) * 96);
    catalogue += "<SymbolCatalogue Root=\"" + ws.symbolRoot + "\">\n";
    for (int j = 0; j < shape.symbols; ++j) {
        const std::string rel = symbolRelative(j);
        TouchFile(ws.symbolRoot + "/" + DiskPath(rel),
                  shape.drawings ? SymbolDrawing(j) : std::string());
        catalogue += "  <Symbol Path=\"" + rel + "\" File=\"" + SymbolFileName(j) +
                     "\" Name=\"Sym" + std::to_string(j) + "\" BehaviourKind=\"" +
                     (j % 5 == 0 ? "3" : "1") + "\"/>\n";
    }
    catalogue += "</SymbolCatalogue>\n";
    if (shape.catalogueFile) WriteText(fs::path(ws.folder) / "symbols.xml", catalogue);

    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DrawingTemplates>\n";
    list += "  <Template Name=\"PFD\" BasedOn=\"PFD\" ConversionTargets=\"Sim\"/>\n";
    list += "  <Template Name=\"Sim\" BasedOn=\"Sim\" ConversionTargets=\"PFD\"/>\n";
    for (size_t t = 2; t < ws.templateNames.size(); ++t)
        list += "  <Template Name=\"" + ws.templateNames[t] +
                "\" BasedOn=\"PFD\" ConversionTargets=\"PFD;Sim\"/>\n";
    list += "</DrawingTemplates>\n";
    WriteText(fs::path(ws.folder) / "templates.xml", list);

    // PFD and Sim list every top folder with "\*" (Sim in the other order),
    // the bulk folders as plain leaves, a hidden folder and a branch, and map
    // every mapEvery-th symbol to the other template.
    auto library = [&](bool reversed) {
        std::string xml = "  <SymbolLibrary>\n";
        for (int k = 0; k < shape.topFolders; ++k) {
            // With three top folders the reversed order is 2, 1, 0.
            const int top = reversed ? shape.topFolders - 1 - k : k;
            xml += "    <Folder Name=\"" + relative[top] + "\" Path=\"" + relative[top] +
                   "\\*\" State=\"Shown\"/>\n";
        }
        for (int n : shape.bulk) {
            const std::string b = "Bulk" + std::to_string(n);
            xml += "    <Folder Name=\"" + b + "\" Path=\"" + b + "\" State=\"Shown\"/>\n";
        }
        // No folder of this name is created on disk; the entry only gives the documents a hidden
        // one.
        xml += "    <Folder Name=\"Obsolete\" Path=\"Obsolete\" State=\"Hidden\"/>\n";
        // The branch has no Path of its own. Its leaf names the first top folder without "\*", so
        // that folder appears twice in the library.
        xml += "    <Folder Name=\"Favourites\" State=\"Shown\">\n";
        xml += "      <Folder Name=\"First\" Path=\"" + relative[0] + "\" State=\"Shown\"/>\n";
        xml += "    </Folder>\n";
        return xml + "  </SymbolLibrary>\n";
    };
    auto maps = [&](const std::string& target) {
        std::string xml = "  <SymbolMap Target=\"" + target + "\">\n";
        // Each top folder gets a wildcard entry ahead of the exact ones, so a mapped symbol below
        // a top folder is covered by both kinds.
        for (int k = 0; k < shape.topFolders; ++k)
            xml += "    <Map Path=\"" + relative[k] + "\\*\"><Symbol Path=\"" + target +
                   "\\Generic.sym\"/></Map>\n";
        // Each exact entry has two replacements: with target Sim, symbol 20 maps to "Sim\S20.sym"
        // and "Sim\T20.sym". Those targets are text only; no such files are made.
        for (int j = 0; j < shape.symbols; j += shape.mapEvery)
            xml += "    <Map Path=\"" + symbolRelative(j) + "\"><Symbol Path=\"" + target + "\\S" +
                   std::to_string(j) + ".sym\"/><Symbol Path=\"" + target + "\\T" +
                   std::to_string(j) + ".sym\"/></Map>\n";
        return xml + "  </SymbolMap>\n";
    };
    WriteText(fs::path(ws.folder) / "templates" / "PFD.xml",
              "<TemplateFolders Name=\"PFD\">\n" + library(false) + maps("Sim") +
                  "  <Annotation Package=\"PFDPackage\"/>\n</TemplateFolders>\n");
    WriteText(fs::path(ws.folder) / "templates" / "Sim.xml",
              "<TemplateFolders Name=\"Sim\">\n" + library(true) + maps("PFD") +
                  "  <Annotation Package=\"SimPackage\"/>\n</TemplateFolders>\n");

    // The other templates: one top folder each and a short map.
    for (size_t t = 2; t < ws.templateNames.size(); ++t) {
        const std::string& name = ws.templateNames[t];
        // Goes round the top folders: with three of them, template 4 gets 4 % 3 = 1, "Group1".
        const std::string& top = relative[t % shape.topFolders];
        std::string xml = "<TemplateFolders Name=\"" + name + "\">\n  <SymbolLibrary>\n";
        xml += "    <Folder Name=\"" + top + "\" Path=\"" + top + "\\*\" State=\"Shown\"/>\n";
        xml +=
            "    <Folder Name=\"Obsolete\" Path=\"Obsolete\" State=\"Hidden\"/>\n  "
            "</SymbolLibrary>\n";
        xml += "  <SymbolMap Target=\"PFD\">\n";
        // Maps M0.sym to M4.sym onto P0.sym to P4.sym. Generated symbol files are named Sym and a
        // number, so these paths match none of them.
        for (int m = 0; m < 5; ++m)
            xml += "    <Map Path=\"" + top + "\\M" + std::to_string(m) +
                   ".sym\"><Symbol Path=\"P" + std::to_string(m) + ".sym\"/></Map>\n";
        xml +=
            "  </SymbolMap>\n  <Annotation Package=\"" + name + "Package\"/>\n</TemplateFolders>\n";
        WriteText(fs::path(ws.folder) / "templates" / (name + ".xml"), xml);
    }

    // Must remain the last write: a run that fails earlier leaves no stamp, and the next one
    // rebuilds the folder.
    WriteText(stamp, stampText);
    return ws;
}

}  // namespace qxbench
