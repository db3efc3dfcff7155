#include "host/servers/postgres/TeamPublisher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "Failure.h"
#include "FileSystem.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamPublishRecord.h"
#include "host/servers/postgres/TeamPublishStamps.h"
#include "host/servers/postgres/TeamPublisherStats.h"
#include "host/servers/postgres/TeamSchema.h"
#include "host/workspace/SvgSanitizer.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

using LocalSymbol = ContentSymbol;
using LocalWorkspace = WorkspaceContent;

[[noreturn]] void PublishFailure(const std::string& description) {
    Raise(FailureNumber::InvalidProcedureCall, kTeamSource, description);
}

std::optional<std::string> ReadFileIfAny(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    if (!fs::is_regular_file(path, ec)) PublishFailure("\"" + path.string() + "\" is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) PublishFailure("Cannot read \"" + path.string() + "\"");
    // Copied by the stream's buffer in large pieces, not a character at a time.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) PublishFailure("Cannot read \"" + path.string() + "\"");
    return std::move(text).str();
}

// The template name a file in templates/ stands for; none when the file
// name is not one the folder server would ever look up.
std::optional<std::string> DecodeTemplateFile(const std::string& fileName) {
    if (fileName.size() < 5 || fileName.compare(fileName.size() - 4, 4, ".xml") != 0)
        return std::nullopt;
    const std::string stem = fileName.substr(0, fileName.size() - 4);
    std::string name;
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '%' && i + 2 < stem.size()) {
            const std::string hex = stem.substr(i + 1, 2);
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return std::nullopt;
            name += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            name += stem[i];
        }
    }
    if (name.empty() || EncodeTemplateName(name) != stem) return std::nullopt;
    return name;
}

bool Printable(const std::string& name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\'; });
}

// Whether path, with every link on its way followed, stays inside the
// workspace folder root (itself resolved).
bool StaysInside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const auto [rootEnd, pathAt] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return rootEnd == root.end();
}

// A link that leads out of the workspace folder, or a file that is not a
// regular one (a device, a pipe), is never read: it is listed in
// ws.outside, and the publish is refused whatever --allow-broken says.
bool Readable(const fs::path& root, const fs::path& path, const std::string& shown,
              LocalWorkspace& ws, bool* isLink = nullptr) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (isLink) *isLink = fs::is_symlink(status);
    if (fs::is_symlink(status) && !StaysInside(root, path)) {
        ws.outside.push_back(shown + ": a link to a place outside the workspace folder");
        return false;
    }
    const auto target = fs::status(path, ec);
    if (fs::exists(target) && !fs::is_regular_file(target) && !fs::is_directory(target)) {
        ws.outside.push_back(shown + ": not a regular file");
        return false;
    }
    return true;
}

std::optional<std::string> ReadDocument(const fs::path& root, const fs::path& path,
                                        const std::string& shown, LocalWorkspace& ws) {
    if (!Readable(root, path, shown, ws)) return std::nullopt;
    return ReadFileIfAny(path);
}

// The documents of a workspace folder: the catalogues and templates/*.xml.
void ReadDocuments(const fs::path& root, LocalWorkspace& ws) {
    std::error_code ec;
    ws.templateCatalogue = ReadDocument(root, root / "templates.xml", "templates.xml", ws);
    ws.symbolCatalogue = ReadDocument(root, root / "symbols.xml", "symbols.xml", ws);
    if (!Readable(root, root / "templates", "templates", ws) ||
        !fs::is_directory(root / "templates", ec))
        return;
    for (const auto& entry : fs::directory_iterator(root / "templates", ec)) {
        const std::string fileName = entry.path().filename().string();
        const auto name = DecodeTemplateFile(fileName);
        if (!name) {
            ws.leftOut.push_back("templates/" + fileName +
                                 ": not an encoded template name, never served");
            continue;
        }
        if (!Readable(root, entry.path(), "templates/" + fileName, ws)) continue;
        ws.templateFolders[*name] = ReadFileIfAny(entry.path()).value_or("");
    }
}

// A folder of the walk: on disk, and below the symbol root ("\" separated);
// while it is read, open.
struct WalkFolder {
    std::string disk, relative;
    FileSystem::Folder open{};
};

// The workspace folder, resolved (no link may lead out of it), and the
// stamps of its files from the last publish.
struct WalkRoot {
    fs::path root;
    PublishStamps* stamps = nullptr;
    std::vector<std::string>* readNow = nullptr;  // the *.sym files not taken by their stamps
    // What else of the folder's shape the check's rules see beside the
    // folders and the names: links walked and folders that cannot be listed.
    std::vector<std::string>* shape = nullptr;
};

// The status of a *.sym file of the walk (disk its path; listed, its status
// as the walk took it, links not followed, or nullptr when it could not be
// taken), links followed; false (with a line in ws saying why) when it is
// not to be read.
bool SymbolStatus(const WalkRoot& walk, const struct stat* listed, const std::string& disk,
                  const std::string& relative, struct stat& st, LocalWorkspace& ws) {
    if (!listed) {
        ws.leftOut.push_back(relative + ": cannot be read");
        return false;
    }
    st = *listed;
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISLNK(st.st_mode) && walk.shape) walk.shape->push_back("link " + relative);
    if (!S_ISLNK(st.st_mode)) {
        ws.outside.push_back(relative + ": not a regular file");
        return false;
    }
    if (!Readable(walk.root, disk, relative, ws)) return false;
    if (::stat(disk.c_str(), &st) != 0) {
        ws.leftOut.push_back(relative + ": cannot be read");
        return false;
    }
    return true;
}

// Reads a symbol's bytes and checks them with the host's reader and the
// SVG sanitizer; a file that reads well and whose drawing is clean is
// stamped for the next publish, which then neither reads nor inspects it.
void ReadSymbolBytes(const WalkRoot& walk, const std::string& disk, const struct stat& st,
                     LocalSymbol& symbol, LocalWorkspace& ws) {
    symbol.content = ReadFileIfAny(disk).value_or("");
    symbol.size = symbol.content.size();
    symbol.sha256 = Sha256(symbol.content);
    try {
        SymbolFile::Parse(symbol.content, symbol.path);
    } catch (...) {
        ws.broken.push_back(symbol.path + ": " + CaughtFailure().description);
        return;
    }
    const std::vector<svg::Finding> found = svg::InspectText(symbol.content);
    if (found.empty()) {
        if (walk.stamps && static_cast<size_t>(st.st_size) == symbol.size)
            walk.stamps->Add(symbol.path, st, symbol.sha256);
        return;
    }
    std::vector<std::string>& lines = ws.unsafe[symbol.path];
    for (const svg::Finding& finding : found) lines.push_back(finding.Text());
}

// Reads one *.sym file of the walk into ws: a symbol (true), or a line
// saying why it is left out. A file whose stamps are those of the last
// publish is taken by its recorded SHA-256 and read only when written.
bool ReadSymbolFile(const WalkRoot& walk, const WalkFolder& folder, const std::string& file,
                    const struct stat* listed, LocalWorkspace& ws) {
    const std::string relative = folder.relative.empty() ? file : folder.relative + "\\" + file;
    const std::string disk = folder.disk + "/" + file;
    if (!Printable(file)) {
        ws.leftOut.push_back(relative + ": the name holds a \"\\\" or a control character");
        return false;
    }
    struct stat st {};
    std::string_view stamped;
    const bool known = SymbolStatus(walk, listed, disk, relative, st, ws);
    if (known && walk.stamps) stamped = walk.stamps->Match(relative, st);
    if (stamped.empty() && walk.readNow) walk.readNow->push_back(relative);
    if (!known) return false;
    if (static_cast<uintmax_t>(st.st_size) > SymbolFile::kMaxFileBytes) {
        ws.broken.push_back(relative + ": larger than " +
                            std::to_string(SymbolFile::kMaxFileBytes) + " bytes");
        ws.leftOut.push_back(relative + ": too large to publish");
        return false;
    }
    LocalSymbol symbol;
    symbol.path = relative;
    symbol.file = file;
    symbol.modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    if (!stamped.empty()) {
        symbol.sha256 = stamped;
        symbol.size = static_cast<size_t>(st.st_size);
        symbol.disk = disk;
    } else {
        ReadSymbolBytes(walk, disk, st, symbol, ws);
    }
    ws.symbols.Add(std::move(symbol));
    return true;
}

// A folder of the walk, listed: the names and status of its *.sym files,
// its subfolders that may be published, and the lines those gave, told
// after those of its files.
struct ListedFolder {
    WalkFolder folder;
    bool opened = false;
    std::optional<FileSystem::FolderId> id;
    FolderStats files;
    std::vector<WalkFolder> subfolders;
    std::vector<std::string> leftOut, outside, shape;
};

// Whether the subfolder sub of a listed folder may be walked: a folder that
// is no link, told by one status taken beside the listing, or else a link
// that stays inside the workspace folder (Readable).
bool WalkableSubfolder(const WalkRoot& walk, ListedFolder& listed, const std::string& sub,
                       const std::string& relative, LocalWorkspace& lines) {
    struct stat st {};
    if (::fstatat(listed.folder.open.Descriptor(), sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return true;
    bool link = false;
    if (!Readable(walk.root, listed.folder.disk + "/" + sub, relative, lines, &link)) return false;
    if (link) listed.shape.push_back("folder link " + relative);
    return true;
}

// The subfolders of a listed folder that may be published.
void ListSubfolders(const WalkRoot& walk, ListedFolder& listed) {
    const WalkFolder& folder = listed.folder;
    std::vector<std::string> subfolders;
    TrapSilently([&] { subfolders = folder.open.SubFolders(); });
    LocalWorkspace lines;
    for (const std::string& sub : subfolders) {
        const std::string relative = folder.relative.empty() ? sub : folder.relative + "\\" + sub;
        if (!Printable(sub)) {
            lines.leftOut.push_back(relative +
                                    ": the folder name holds a \"\\\" or a control character");
            continue;
        }
        if (!WalkableSubfolder(walk, listed, sub, relative, lines)) continue;
        listed.subfolders.push_back({folder.disk + "/" + sub, relative});
    }
    listed.leftOut = std::move(lines.leftOut);
    listed.outside = std::move(lines.outside);
}

// Lists a folder of the walk, by whichever thread takes it first: each
// folder is opened once, and its identity, its files and its subfolders
// are read through the one descriptor, which closes once the status of its
// files is taken. One that cannot be opened is a folder with nothing to
// list.
std::unique_ptr<ListedFolder> ToList(const WalkRoot& walk, WalkFolder folder) {
    auto listed = std::make_unique<ListedFolder>();
    listed->folder = std::move(folder);
    ListedFolder* at = listed.get();
    listed->files.list = [at, &walk] {
        WalkFolder& current = at->folder;
        at->opened = TrapSilently([&] { current.open = FileSystem::Folder::Open(current.disk); });
        at->id = at->opened ? current.open.Identity() : FileSystem::IdentityOf(current.disk);
        if (!at->id) return;
        TrapSilently([&] { at->files.names = current.open.Files("*.sym"); });
        ListSubfolders(walk, *at);
        at->files.folderFd = current.open.Descriptor();
    };
    listed->files.finish = [at] { at->folder.open.Close(); };
    return listed;
}

using VisitedFolders = std::unordered_set<FileSystem::FolderId, FileSystem::FolderIdHash>;

// Reads the files of a listed folder whose status is taken, then tells
// the lines of its subfolders; files counts the symbols read so far. False,
// with nothing read, when the folder was walked already (or has no
// identity).
bool ReadListed(const WalkRoot& walk, ListedFolder& listed, VisitedFolders& visited, size_t& files,
                LocalWorkspace& ws, std::ostream& out) {
    if (!listed.opened && walk.shape) walk.shape->push_back("unlistable " + listed.folder.relative);
    if (!listed.id || !visited.insert(*listed.id).second) return false;
    if (!listed.folder.relative.empty()) ws.folders.insert(listed.folder.relative);
    if (walk.shape) walk.shape->insert(walk.shape->end(), listed.shape.begin(), listed.shape.end());
    const FolderStats& stats = listed.files;
    for (size_t i = 0; i < stats.names.size(); ++i)
        if (ReadSymbolFile(walk, listed.folder, stats.names[i],
                           stats.ok[i] ? &stats.stats[i] : nullptr, ws) &&
            ++files % 2000 == 0)
            out << "read " << files << " symbol files\n" << std::flush;
    ws.leftOut.insert(ws.leftOut.end(), listed.leftOut.begin(), listed.leftOut.end());
    ws.outside.insert(ws.outside.end(), listed.outside.begin(), listed.outside.end());
    return true;
}

// The same walk the folder server's catalogue makes: *.sym files by the
// panel's lookup, subfolders, each folder once, depth first. Each folder
// is listed and the status of its files taken by a few threads as soon as
// the folder above it is read, the last handed over first; the walk reads
// each in the order of a walk of one thread, so what it tells is in the
// same order.
void WalkSymbols(const WalkRoot& walk, const std::string& symbolRoot, LocalWorkspace& ws,
                 std::ostream& out) {
    std::vector<std::unique_ptr<ListedFolder>> pending;
    VisitedFolders visited;
    size_t files = 0;
    // Made after the folders it takes, so that it stops before they go.
    StatPool pool(StatPool::Threads());
    pending.push_back(ToList(walk, {symbolRoot, ""}));
    pool.Submit(pending.back()->files);
    while (!pending.empty()) {
        const std::unique_ptr<ListedFolder> next = std::move(pending.back());
        pending.pop_back();
        pool.Wait(next->files);
        if (!ReadListed(walk, *next, visited, files, ws, out)) continue;
        for (WalkFolder& sub : next->subfolders) {
            pending.push_back(ToList(walk, std::move(sub)));
            pool.Submit(pending.back()->files);
        }
    }
}

LocalWorkspace ReadWorkspace(const std::string& folder, PublishStamps& stamps,
                             std::vector<std::string>& readNow, std::vector<std::string>& shape,
                             std::ostream& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) PublishFailure("No workspace folder \"" + folder + "\"");
    const fs::path root(folder);
    if (!fs::is_directory(root / "Symbols", ec))
        PublishFailure("\"" + folder + "\" is not a workspace folder: it has no Symbols folder");
    LocalWorkspace ws;
    const WalkRoot walk{fs::canonical(root, ec), &stamps, &readNow, &shape};
    if (ec) PublishFailure("Cannot resolve the workspace folder \"" + folder + "\"");
    ReadDocuments(walk.root, ws);
    if (!Readable(walk.root, root / "Symbols", "Symbols", ws)) return ws;
    WalkSymbols(walk, (root / "Symbols").string(), ws, out);
    return ws;
}

std::string DefaultName(const std::string& folder) {
    fs::path path = fs::absolute(fs::path(folder)).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

// The name a publish goes under: given, or the folder's; raises when it may not be one.
std::string WorkspaceName(const PublishOptions& options) {
    const std::string name = options.name.empty() ? DefaultName(options.folder) : options.name;
    if (name.empty()) PublishFailure("The workspace needs a name (--name)");
    if (name.size() > 200) PublishFailure("A workspace name may have at most 200 bytes");
    if (!Printable(name) || name.find('/') != std::string::npos)
        PublishFailure("A workspace name may not hold \"/\", \"\\\" or control characters");
    return name;
}

// The sanitizer's findings in the drawings of the symbols to publish, one
// line each ("PATH: line 4: <script> removed"); they refuse the publish
// unless broken files are allowed. The walk inspected every file it read;
// a file it took by its stamps was found clean under the same rules.
void RefuseUnsafeDrawings(const LocalWorkspace& ws, const PublishOptions& options,
                          std::ostream& out) {
    for (const auto& [path, findings] : ws.unsafe)
        for (const std::string& finding : findings)
            out << "not allowed: " << path << ": " << finding << '\n';
    if (!ws.unsafe.empty() && !options.allowBroken)
        PublishFailure(std::to_string(ws.unsafe.size()) + " symbol(s) in " + options.folder +
                       " hold what the SVG sanitizer removes (scripts, animation, external "
                       "references, foreign content, ...); nothing was published. Run symlib "
                       "check, or publish them as they are with --allow-broken.");
}

// One piece of a digest: its length, then its bytes.
void Piece(std::string& text, const std::string& piece) {
    text += std::to_string(piece.size());
    text += ':';
    text += piece;
}

// The SHA-256 of what the check's rules over the whole workspace read, as
// the walk met it: the documents, the names of the files under templates/,
// the folders, the names of the symbol files (never their bytes), the
// links walked and the folders that could not be listed.
std::string LayoutDigest(const LocalWorkspace& ws, std::vector<std::string> shape) {
    std::string text;
    for (const auto* document : {&ws.templateCatalogue, &ws.symbolCatalogue})
        Piece(text, *document ? "+" + **document : "-");
    for (const auto& [name, document] : ws.templateFolders) {
        Piece(text, name);
        Piece(text, document);
    }
    for (const auto* lines : {&ws.leftOut, &ws.outside})
        for (const std::string& line : *lines) Piece(text, line);
    text += "|folders";
    for (const std::string& folder : ws.folders) Piece(text, folder);
    text += "|symbols";
    for (const ContentSymbol& symbol : ws.symbols) Piece(text, symbol.path);
    std::sort(shape.begin(), shape.end());
    text += "|shape";
    for (const std::string& line : shape) Piece(text, line);
    return Sha256(text);
}

// The check of what was read now, when the publish has one; the files it
// found something in are noted with their stamps.
void CheckReadNow(const PublishOptions& options, PublishStamps& stamps, const PublishRead& read) {
    if (!options.check) return;
    stamps.Note(options.check(read));
}

// The workspace folder read (stamps: those of the last publish from it,
// updated; readNow: the symbol files not taken by their stamps; walked set
// once every file was met), checked and told; raises, before anything is
// written, when it holds broken symbols and they are not allowed.
LocalWorkspace ReadPublishable(const PublishOptions& options, PublishStamps& stamps,
                               const std::string& rulesRecord, std::vector<std::string>& readNow,
                               bool& walked, PublishReport& report, std::ostream& out) {
    std::vector<std::string> shape;
    LocalWorkspace ws = ReadWorkspace(options.folder, stamps, readNow, shape, out);
    walked = true;
    if (options.check)
        CheckReadNow(
            options, stamps,
            {readNow, stamps.NotedUnchanged(), LayoutDigest(ws, std::move(shape)), rulesRecord});
    report.problems = ws.leftOut;
    if (!ws.outside.empty()) {
        for (const auto& line : ws.outside) out << "refused: " << line << '\n';
        PublishFailure(std::to_string(ws.outside.size()) + " file(s) in " + options.folder +
                       " lead out of the workspace folder or are no regular files; nothing was "
                       "published. A publish reads only regular files inside the workspace.");
    }
    if (!ws.broken.empty()) {
        for (const auto& line : ws.broken) out << "not a symbol: " << line << '\n';
        if (!options.allowBroken)
            PublishFailure(std::to_string(ws.broken.size()) + " file(s) in " + options.folder +
                           " are not symbols; nothing was published. Fix them, or publish them as "
                           "they are with --allow-broken.");
    }
    RefuseUnsafeDrawings(ws, options, out);
    for (const auto& line : ws.leftOut) out << "left out: " << line << '\n';
    return ws;
}

// What the log says of the publishes after a revision: "revision R by U at
// T (a added, c changed, r removed)", oldest first.
std::string PublishesSince(PgConnection& connection, const std::string& workspaceId, int64_t base) {
    PgResult rows = connection.Exec(
        "SELECT revision, published_by, to_char(published_at, 'YYYY-MM-DD HH24:MI:SS TZ'), "
        "added, changed, removed FROM symlib.publishes WHERE workspace_id = $1 AND revision > $2 "
        "ORDER BY revision",
        {PgParam::Text(workspaceId), PgParam::Text(std::to_string(base))},
        "Reading the publishes since the folder's base");
    std::string text;
    for (int r = 0; r < rows.Rows(); ++r)
        text += std::string(r ? "; " : "") + "revision " + rows.Text(r, 0) + " by " +
                rows.Text(r, 1) + " at " + rows.Text(r, 2) + " (" + rows.Text(r, 3) + " added, " +
                rows.Text(r, 4) + " changed, " + rows.Text(r, 5) + " removed)";
    return text.empty() ? "no publish is recorded since" : text;
}

// One publish inside its transaction: the stored workspace compared with
// the local one, and the differences written (unless a dry run). What a
// publish replaces or removes is kept, stamped with the revision that
// replaced it, so that every kept revision can be read back.
class Publication {
  public:
    Publication(PgConnection& connection, const LocalWorkspace& ws, PublishReport& report,
                const PublishRun& run)
        : m_connection(connection), m_ws(ws), m_report(report), m_run(run), m_write(run.write) {}

    void Run() {
        FindWorkspace();
        PublishCatalogues();
        if (!m_isNew) ReadStored();
        PublishTemplates();
        PublishFolders();
        PublishSymbols();
        RemoveSymbols();
    }

    // Stamps the new revision, logs the publish and notifies the listeners
    // when anything changed; false when nothing was to be written. Raises,
    // before anything is committed, when the workspace moved on since the base.
    bool Record() {
        const bool changes =
            !m_report.added.empty() || !m_report.changed.empty() || !m_report.removed.empty();
        m_report.revision = m_revision;
        m_report.workspaceId = m_id.empty() ? 0 : std::stoll(m_id);
        if (changes) CheckBase();
        if (!m_write || !changes) return false;
        PgResult bumped = m_connection.Exec(
            "UPDATE symlib.workspaces SET revision = $2, published_at = now() WHERE id = $1 "
            "RETURNING revision",
            {WorkspaceId(), NextRevision()}, "Recording the publish");
        m_report.revision = bumped.Integer(0, 0);
        LogPublish();
        // Delivered to the listeners when the transaction commits, never before.
        m_connection.Exec("SELECT pg_notify($1, $2)",
                          {PgParam::Text(WorkspaceChannel(std::stoll(m_id))),
                           PgParam::Text(std::to_string(m_report.revision))},
                          "Notifying the workspace's listeners");
        return true;
    }

  private:
    PgParam WorkspaceId() const { return PgParam::Text(m_id); }
    // Every row this publish writes or removes is stamped with the revision
    // it makes, so that a copy at an older revision asks only for those.
    PgParam NextRevision() const { return PgParam::Text(std::to_string(m_revision + 1)); }

    // The workspace moved on since the content's base: refused, naming the
    // publishes since, unless forced. A folder without a base of its own is
    // based on the revision where the workspace's recorded history begins.
    void CheckBase() {
        if (m_isNew || m_run.force) return;
        const int64_t base = m_run.base.value_or(m_recordedFrom);
        if (base == m_revision) return;
        const std::string what = "The workspace \"" + m_report.workspace + "\" is at revision " +
                                 std::to_string(m_revision) + ", and this folder is based on " +
                                 std::to_string(base);
        if (base > m_revision)
            PublishFailure(what +
                           ", which the server does not have (was it restored or re-made?); "
                           "nothing was published. Publish with --force to replace it.");
        PublishFailure(what + ": " + PublishesSince(m_connection, m_id, base) +
                       ". Nothing was published, so that those changes are not undone: bring "
                       "them into the folder and publish with --base " +
                       std::to_string(m_revision) + ", or replace them with --force.");
    }

    // The rights are checked here to say in words what the server's row
    // policies would refuse anyway.
    void CheckRight(bool exists, bool allowed) {
        if (allowed) return;
        if (exists)
            PublishFailure("You (" + m_sessionUser + ") may not publish the workspace \"" +
                           m_report.workspace +
                           "\": nobody gave you the right. An administrator gives it with "
                           "symlib team grant publish " +
                           m_report.workspace + " ROLE.");
        PublishFailure("You (" + m_sessionUser + ") may not create the workspace \"" +
                       m_report.workspace +
                       "\": only administrators of the team library (members of symlib_admin) "
                       "create workspaces.");
    }

    // The stored workspace, locked for the transaction; added when there is none.
    void FindWorkspace() {
        const PgParam name = PgParam::Text(m_report.workspace);
        PgResult right = m_connection.Exec(
            "SELECT session_user, (SELECT symlib.may_publish(id) FROM symlib.workspaces WHERE "
            "name = $1), pg_has_role('symlib_admin', 'MEMBER')",
            {name}, "Reading the publish right");
        m_sessionUser = right.Text(0, 0);
        CheckRight(!right.IsNull(0, 1),
                   right.IsNull(0, 1) ? right.Value(0, 2) == "t" : right.Value(0, 1) == "t");
        PgResult found = m_connection.Exec(
            "SELECT id, template_catalogue, symbol_catalogue, revision, recorded_from FROM "
            "symlib.workspaces WHERE name = $1 FOR UPDATE",
            {name}, "Reading the workspace");
        m_isNew = found.Rows() == 0;
        if (!m_isNew) {
            m_id = found.Text(0, 0);
            if (!found.IsNull(0, 1)) m_storedTemplates = found.Text(0, 1);
            if (!found.IsNull(0, 2)) m_storedCatalogue = found.Text(0, 2);
            m_revision = found.Integer(0, 3);
            m_recordedFrom = found.Integer(0, 4);
            return;
        }
        if (m_write) {
            PgResult created =
                m_connection.Exec("INSERT INTO symlib.workspaces (name) VALUES ($1) RETURNING id",
                                  {name}, "Adding the workspace");
            m_id = created.Text(0, 0);
        }
        m_report.added.push_back("workspace " + m_report.workspace);
    }

    // One line of the log: who, when, the counts, and the catalogues the
    // revision holds.
    void LogPublish() {
        int64_t bytes = 0;
        for (const LocalSymbol& symbol : m_ws.symbols)
            bytes +=
                static_cast<int64_t>(symbol.disk.empty() ? symbol.content.size() : symbol.size);
        auto count = [](size_t n) { return PgParam::Text(std::to_string(n)); };
        auto optional = [](const std::optional<std::string>& text) {
            return text ? PgParam::Text(*text) : PgParam::Null();
        };
        m_connection.Exec(
            "INSERT INTO symlib.publishes (workspace_id, revision, added, changed, removed, "
            "symbols, bytes, based_on, forced, rollback_of, template_catalogue, symbol_catalogue) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
            {WorkspaceId(), PgParam::Text(std::to_string(m_report.revision)),
             count(m_report.added.size()), count(m_report.changed.size()),
             count(m_report.removed.size()), count(m_ws.symbols.size()),
             PgParam::Text(std::to_string(bytes)),
             m_isNew ? PgParam::Null()
                     : PgParam::Text(std::to_string(m_run.base.value_or(m_recordedFrom))),
             PgParam::Text(m_run.force ? "true" : "false"),
             m_run.rollbackOf ? PgParam::Text(std::to_string(*m_run.rollbackOf)) : PgParam::Null(),
             optional(m_ws.templateCatalogue), optional(m_ws.symbolCatalogue)},
            "Logging the publish");
    }

    // Reports a document that differs; true when it does.
    bool DocumentChange(const std::optional<std::string>& stored,
                        const std::optional<std::string>& local, const std::string& what) {
        if (stored == local) return false;
        if (!stored)
            m_report.added.push_back(what);
        else if (!local)
            m_report.removed.push_back(what);
        else
            m_report.changed.push_back(what);
        return true;
    }

    void PublishCatalogues() {
        const bool templatesChanged =
            DocumentChange(m_storedTemplates, m_ws.templateCatalogue, "template catalogue");
        const bool catalogueChanged =
            DocumentChange(m_storedCatalogue, m_ws.symbolCatalogue, "symbol catalogue");
        if (!m_write || !(templatesChanged || catalogueChanged || m_isNew)) return;
        m_connection.Exec(
            "UPDATE symlib.workspaces SET template_catalogue = $2, symbol_catalogue = $3 WHERE id "
            "= $1",
            {WorkspaceId(),
             m_ws.templateCatalogue ? PgParam::Text(*m_ws.templateCatalogue) : PgParam::Null(),
             m_ws.symbolCatalogue ? PgParam::Text(*m_ws.symbolCatalogue) : PgParam::Null()},
            "Writing the catalogues");
    }

    void ReadStored() {
        PgResult rows = m_connection.Exec(
            "SELECT template_name, document FROM symlib.template_folders WHERE workspace_id = $1",
            {WorkspaceId()}, "Reading the template folders");
        for (int r = 0; r < rows.Rows(); ++r) m_storedFolders[rows.Text(r, 0)] = rows.Text(r, 1);
        PgResult folders =
            m_connection.Exec("SELECT path FROM symlib.folders WHERE workspace_id = $1",
                              {WorkspaceId()}, "Reading the folders");
        for (int r = 0; r < folders.Rows(); ++r) m_storedTreeFolders.insert(folders.Text(r, 0));
        if (m_run.knownStored && m_run.knownStored(std::stoll(m_id), m_revision, m_storedSymbols))
            return m_storedSymbols.Index();
        m_storedRows.emplace(
            m_connection.Exec("SELECT path, sha256 FROM symlib.symbols WHERE workspace_id = $1",
                              {WorkspaceId()}, "Reading the symbols", true));
        const PgResult& symbols = *m_storedRows;
        m_storedSymbols.rows.reserve(static_cast<size_t>(symbols.Rows()));
        for (int r = 0; r < symbols.Rows(); ++r)
            m_storedSymbols.rows.emplace_back(symbols.Value(r, 0), symbols.Value(r, 1));
        m_storedSymbols.Index();
    }

    // Keeps the stored document of a template or folder that this publish
    // replaces or removes.
    void KeepDocument(const char* kind, const std::string& name) {
        const std::string source =
            std::string(kind) == "template"
                ? "SELECT workspace_id, 'template', template_name, document, revision, $3 FROM "
                  "symlib.template_folders WHERE workspace_id = $1 AND template_name = $2"
                : "SELECT workspace_id, 'folder', path, NULL, revision, $3 FROM symlib.folders "
                  "WHERE workspace_id = $1 AND path = $2";
        m_connection.Exec(
            "INSERT INTO symlib.replaced_documents (workspace_id, kind, name, "
            "document, revision, replaced_in) " +
                source,
            {WorkspaceId(), PgParam::Text(name), NextRevision()},
            "Keeping what the publish replaces");
    }

    void PublishTemplates() {
        for (const auto& [templateName, document] : m_ws.templateFolders) {
            auto stored = m_storedFolders.find(templateName);
            if (stored != m_storedFolders.end() && stored->second == document) continue;
            (stored == m_storedFolders.end() ? m_report.added : m_report.changed)
                .push_back("template " + templateName);
            if (!m_write) continue;
            if (stored != m_storedFolders.end()) KeepDocument("template", templateName);
            m_connection.ExecPrepared(
                "put_template",
                "INSERT INTO symlib.template_folders (workspace_id, template_name, document, "
                "revision) VALUES ($1, $2, $3, $4) ON CONFLICT (workspace_id, template_name) "
                "DO UPDATE SET document = EXCLUDED.document, revision = EXCLUDED.revision",
                {WorkspaceId(), PgParam::Text(templateName), PgParam::Text(document),
                 NextRevision()},
                "Writing a template");
        }
        for (const auto& [templateName, document] : m_storedFolders) {
            if (m_ws.templateFolders.count(templateName)) continue;
            m_report.removed.push_back("template " + templateName);
            if (!m_write) continue;
            KeepDocument("template", templateName);
            m_connection.Exec(
                "DELETE FROM symlib.template_folders WHERE workspace_id = $1 AND "
                "template_name = $2",
                {WorkspaceId(), PgParam::Text(templateName)}, "Removing a template");
        }
    }

    void PublishFolders() {
        std::vector<std::vector<PgParam>> added;
        for (const auto& folder : m_ws.folders) {
            if (m_storedTreeFolders.count(folder)) continue;
            m_report.added.push_back("folder " + folder);
            if (m_write) added.push_back({WorkspaceId(), PgParam::Text(folder), NextRevision()});
        }
        m_connection.ExecBatch(
            "put_folder",
            "INSERT INTO symlib.folders (workspace_id, path, revision) VALUES ($1, $2, $3)", added,
            "Adding the folders");
        for (const auto& folder : m_storedTreeFolders) {
            if (m_ws.folders.count(folder)) continue;
            m_report.removed.push_back("folder " + folder);
            if (!m_write) continue;
            KeepDocument("folder", folder);
            m_connection.Exec("DELETE FROM symlib.folders WHERE workspace_id = $1 AND path = $2",
                              {WorkspaceId(), PgParam::Text(folder)}, "Removing a folder");
        }
    }

    // The bytes of a symbol to be written: read now when the walk took it by
    // its stamps. Raises when they are no longer those the walk recorded.
    static std::string ContentOf(const LocalSymbol& symbol) {
        if (symbol.disk.empty()) return symbol.content;
        std::optional<std::string> bytes;
        TrapSilently([&] { bytes = ReadFileIfAny(symbol.disk); });
        if (!bytes || Sha256(*bytes) != symbol.sha256)
            PublishFailure("\"" + symbol.path +
                           "\" changed while it was being published; nothing was published. "
                           "Publish again.");
        return std::move(*bytes);
    }

    // The symbols that are new or whose SHA-256 differs, told in path
    // order; the rows they replace are kept first.
    void PublishSymbols() {
        std::vector<std::vector<PgParam>> puts, kept;
        const size_t firstAdded = m_report.added.size(), firstChanged = m_report.changed.size();
        for (const LocalSymbol& symbol : m_ws.symbols) {
            const std::string& path = symbol.path;
            const std::string_view* stored = m_storedSymbols.Find(path);
            if (stored) ++m_storedKept;
            if (stored && *stored == symbol.sha256) continue;
            (!stored ? m_report.added : m_report.changed).push_back("symbol " + path);
            if (!m_write) continue;
            if (stored) kept.push_back({WorkspaceId(), PgParam::Text(path), NextRevision()});
            puts.push_back({WorkspaceId(), PgParam::Text(path), PgParam::Text(symbol.file),
                            PgParam::Bytes(ContentOf(symbol)), PgParam::Bytes(symbol.sha256),
                            PgParam::Text(std::to_string(symbol.disk.empty() ? symbol.content.size()
                                                                             : symbol.size)),
                            PgParam::Text(std::to_string(symbol.modified)), NextRevision()});
        }
        m_connection.ExecBatch(
            "keep_symbol",
            "INSERT INTO symlib.replaced_symbols (workspace_id, path, file_name, content, sha256, "
            "size, modified, revision, replaced_in) SELECT workspace_id, path, file_name, "
            "content, sha256, size, modified, revision, $3 FROM symlib.symbols WHERE "
            "workspace_id = $1 AND path = $2",
            kept, "Keeping the symbols the publish replaces");
        m_connection.ExecBatch(
            "put_symbol",
            "INSERT INTO symlib.symbols (workspace_id, path, file_name, content, sha256, size, "
            "modified, revision) "
            "VALUES ($1, $2, $3, $4, $5, $6, to_timestamp($7), $8) ON CONFLICT (workspace_id, "
            "path) DO UPDATE SET "
            "file_name = EXCLUDED.file_name, content = EXCLUDED.content, sha256 = EXCLUDED.sha256, "
            "size = EXCLUDED.size, modified = EXCLUDED.modified, revision = EXCLUDED.revision",
            puts, "Writing the symbols");
        SortFrom(m_report.added, firstAdded);
        SortFrom(m_report.changed, firstChanged);
    }

    static void SortFrom(std::vector<std::string>& lines, size_t first) {
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    }

    // The stored symbols the content no longer has: kept in the history, and
    // each removal recorded for the copies that follow the history.
    void RemoveSymbols() {
        // Every stored symbol is still in the folder: nothing to look for.
        if (m_storedKept == m_storedSymbols.rows.size()) return;
        std::vector<std::vector<PgParam>> drops;
        const size_t first = m_report.removed.size();
        for (const auto& [path, sha] : m_storedSymbols.rows) {
            if (m_ws.symbols.Find(path)) continue;
            m_report.removed.push_back("symbol " + std::string(path));
            if (m_write)
                drops.push_back({WorkspaceId(), PgParam::Text(std::string(path)), NextRevision()});
        }
        // Told in path order, as every other list of the report.
        SortFrom(m_report.removed, first);
        m_connection.ExecBatch(
            "drop_symbol",
            "WITH gone AS (DELETE FROM symlib.symbols WHERE workspace_id = $1 AND path = $2 "
            "RETURNING *), kept AS (INSERT INTO symlib.replaced_symbols (workspace_id, path, "
            "file_name, content, sha256, size, modified, revision, replaced_in) SELECT "
            "workspace_id, path, file_name, content, sha256, size, modified, revision, $3 FROM "
            "gone) INSERT INTO symlib.removed_symbols (workspace_id, path, revision) VALUES ($1, "
            "$2, $3) ON CONFLICT (workspace_id, path) DO UPDATE SET revision = EXCLUDED.revision",
            drops, "Removing the symbols");
    }

    PgConnection& m_connection;
    const LocalWorkspace& m_ws;
    PublishReport& m_report;
    const PublishRun m_run;
    const bool m_write;

    std::string m_id;  // "" for a new workspace in a dry run
    std::string m_sessionUser;
    bool m_isNew = false;
    int64_t m_revision = 0;
    int64_t m_recordedFrom = 0;
    std::optional<std::string> m_storedTemplates, m_storedCatalogue;
    std::map<std::string, std::string> m_storedFolders;  // template name -> document
    std::set<std::string> m_storedTreeFolders;
    // The stored symbols, path -> SHA-256, viewing the rows read or what
    // the run's knownStored gave.
    std::optional<PgResult> m_storedRows;
    StoredHashes m_storedSymbols;
    size_t m_storedKept = 0;  // stored symbols the folder still has
};

// The report's lines and summary, written to out at once.
void PrintReport(const PublishReport& report, const PublishOptions& options,
                 const std::string& server, std::ostream& out) {
    std::string text;
    for (const auto& [word, lines] :
         {std::pair{"added ", &report.added}, std::pair{"changed ", &report.changed},
          std::pair{"removed ", &report.removed}})
        for (const std::string& line : *lines) ((text += word) += line) += '\n';
    const std::string counts = std::to_string(report.added.size()) + " added, " +
                               std::to_string(report.changed.size()) + " changed, " +
                               std::to_string(report.removed.size()) + " removed";
    const std::string workspace = "\"" + report.workspace + "\"";
    if (options.dryRun)
        text += "dry run: " + workspace + " on " + server + " would have " + counts +
                "; nothing was written\n";
    else if (report.written)
        text += "published " + workspace + " to " + server + " as revision " +
                std::to_string(report.revision) + ": " + counts + '\n';
    else
        text += workspace + " on " + server + " is up to date; nothing was written\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void StoredHashes::Index() {
    m_index.Build(rows.size(), [this](size_t i) { return rows[i].first; });
}

const std::string_view* StoredHashes::Find(std::string_view path) const {
    const size_t at = m_index.Find(path, [this](size_t i) { return rows[i].first; });
    return at == PathIndex::kNone ? nullptr : &rows[at].second;
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

void PublishContent(PgConnection& connection, const WorkspaceContent& content,
                    const PublishRun& run, PublishReport& report) {
    PgTransaction transaction(connection);
    Publication publication(connection, content, report, run);
    publication.Run();
    if (publication.Record()) {
        transaction.Commit();
        report.written = true;
    }
}

namespace {

// What a publish whose process ends next leaves to the system: reachable
// from here until the process ends, never freed.
std::vector<std::shared_ptr<const void>>& LeftToTheSystem() {
    static auto* const left = new std::vector<std::shared_ptr<const void>>();
    return *left;
}

}  // namespace

PublishReport Publish(const PublishOptions& options, std::ostream& out) {
    PublishReport report;
    report.workspace = WorkspaceName(options);
    const PublishRecord record(options.conninfo, report.workspace, options.folder);
    auto stamps =
        std::make_shared<PublishStamps>(record.Path().empty() ? "" : record.Path() + ".files");
    std::vector<std::string> readNow;
    bool walked = false;
    try {
        const auto ws = std::make_shared<const LocalWorkspace>(
            ReadPublishable(options, *stamps, record.Path().empty() ? "" : record.Path() + ".rules",
                            readNow, walked, report, out));
        if (options.endsProcess) LeftToTheSystem().insert(LeftToTheSystem().end(), {ws, stamps});
        PgConnection connection(options.conninfo);
        EnsureSchema(connection, SchemaAccess::Publisher);
        PublishRun run;
        run.base = options.base ? options.base : record.Base(connection);
        run.force = options.force;
        run.write = !options.dryRun;
        run.knownStored = [&stamps](int64_t id, int64_t revision, StoredHashes& stored) {
            return stamps->StoredSymbols(id, revision, stored);
        };
        if (ws->symbols.size() >= 2000 && run.write)
            out << "comparing " << ws->symbols.size() << " symbols\n" << std::flush;
        PublishContent(connection, *ws, run, report);
        if (run.write) record.Save(report.workspaceId, report.revision);
        // After a write or a run that found nothing to write, the server
        // holds what the folder held.
        std::optional<PublishStamps::Published> published;
        if (run.write) published = {report.workspaceId, report.revision, &ws->symbols, &readNow};
        stamps->Save(published);
        PrintReport(report, options, connection.Description(), out);
    } catch (...) {
        // The stamps of a folder read whole are kept, whatever refused it.
        if (walked) stamps->Save();
        throw;
    }
    return report;
}

}  // namespace symlib::team
