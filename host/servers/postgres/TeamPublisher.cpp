#include "host/servers/postgres/TeamPublisher.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "Failure.h"
#include "FileSystem.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamSchema.h"
#include "host/workspace/SymbolFile.h"
#include "host/workspace/WorkspaceLayout.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

struct LocalSymbol {
    std::string path;  // below the symbol root, "\" separated
    std::string file;
    std::string content;
    std::string sha256;
    double modified = 0;  // seconds since the epoch
};

struct LocalWorkspace {
    std::optional<std::string> templateCatalogue;
    std::map<std::string, std::string> templateFolders;
    std::optional<std::string> symbolCatalogue;
    std::set<std::string> folders;
    std::map<std::string, LocalSymbol> symbols;
    std::vector<std::string> broken;   // files that are not symbols
    std::vector<std::string> leftOut;  // files and names that cannot be published
};

[[noreturn]] void PublishFailure(const std::string& description) {
    Raise(FailureNumber::InvalidProcedureCall, kTeamSource, description);
}

std::optional<std::string> ReadFileIfAny(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    if (!fs::is_regular_file(path, ec)) PublishFailure("\"" + path.string() + "\" is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) PublishFailure("Cannot read \"" + path.string() + "\"");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) PublishFailure("Cannot read \"" + path.string() + "\"");
    return text;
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

LocalWorkspace ReadWorkspace(const std::string& folder, std::ostream& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) PublishFailure("No workspace folder \"" + folder + "\"");
    const fs::path root(folder);
    if (!fs::is_directory(root / "Symbols", ec))
        PublishFailure("\"" + folder + "\" is not a workspace folder: it has no Symbols folder");
    LocalWorkspace ws;
    ws.templateCatalogue = ReadFileIfAny(root / "templates.xml");
    ws.symbolCatalogue = ReadFileIfAny(root / "symbols.xml");
    if (fs::is_directory(root / "templates", ec)) {
        for (const auto& entry : fs::directory_iterator(root / "templates", ec)) {
            const std::string fileName = entry.path().filename().string();
            const auto name = DecodeTemplateFile(fileName);
            if (!name) {
                ws.leftOut.push_back("templates/" + fileName +
                                     ": not an encoded template name, never served");
                continue;
            }
            ws.templateFolders[*name] = ReadFileIfAny(entry.path()).value_or("");
        }
    }

    // The same walk the folder server's catalogue makes: *.sym files by the
    // panel's lookup, subfolders, each folder once.
    struct Pending {
        std::string disk, relative;
    };
    const std::string symbolRoot = (root / "Symbols").string();
    std::vector<Pending> pending{{symbolRoot, ""}};
    std::vector<FileSystem::FolderId> visited;
    size_t files = 0;
    while (!pending.empty()) {
        Pending current = std::move(pending.back());
        pending.pop_back();
        auto id = FileSystem::IdentityOf(current.disk);
        if (!id || std::find(visited.begin(), visited.end(), *id) != visited.end()) continue;
        visited.push_back(*id);
        if (!current.relative.empty()) ws.folders.insert(current.relative);

        std::vector<std::string> names;
        TrapSilently([&] {
            FileSystem::FileFinder finder;
            for (std::string name = finder.First(current.disk + "/*.sym"); !name.empty();
                 name = finder.Next())
                names.push_back(name);
        });
        for (const std::string& file : names) {
            const std::string relative =
                current.relative.empty() ? file : current.relative + "\\" + file;
            const std::string disk = current.disk + "/" + file;
            if (!Printable(file)) {
                ws.leftOut.push_back(relative + ": the name holds a \"\\\" or a control character");
                continue;
            }
            struct stat st {};
            if (::stat(disk.c_str(), &st) != 0) {
                ws.leftOut.push_back(relative + ": cannot be read");
                continue;
            }
            if (static_cast<uintmax_t>(st.st_size) > SymbolFile::kMaxFileBytes) {
                ws.broken.push_back(relative + ": larger than " +
                                    std::to_string(SymbolFile::kMaxFileBytes) + " bytes");
                ws.leftOut.push_back(relative + ": too large to publish");
                continue;
            }
            LocalSymbol symbol;
            symbol.path = relative;
            symbol.file = file;
            symbol.content = ReadFileIfAny(disk).value_or("");
            symbol.sha256 = Sha256(symbol.content);
            symbol.modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
            try {
                SymbolFile::Parse(symbol.content, relative);
            } catch (...) {
                ws.broken.push_back(relative + ": " + CaughtFailure().description);
            }
            ws.symbols.emplace(relative, std::move(symbol));
            if (++files % 2000 == 0) out << "read " << files << " symbol files\n" << std::flush;
        }

        std::vector<std::string> subfolders;
        TrapSilently([&] { subfolders = FileSystem::SubFolders(current.disk); });
        for (const std::string& sub : subfolders) {
            const std::string relative =
                current.relative.empty() ? sub : current.relative + "\\" + sub;
            if (!Printable(sub)) {
                ws.leftOut.push_back(relative +
                                     ": the folder name holds a \"\\\" or a control character");
                continue;
            }
            pending.push_back({current.disk + "/" + sub, relative});
        }
    }
    return ws;
}

std::string DefaultName(const std::string& folder) {
    fs::path path = fs::absolute(fs::path(folder)).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

}  // namespace

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

PublishReport Publish(const PublishOptions& options, std::ostream& out) {
    PublishReport report;
    report.workspace = options.name.empty() ? DefaultName(options.folder) : options.name;
    if (report.workspace.empty()) PublishFailure("The workspace needs a name (--name)");
    if (report.workspace.size() > 200)
        PublishFailure("A workspace name may have at most 200 bytes");
    if (!Printable(report.workspace) || report.workspace.find('/') != std::string::npos)
        PublishFailure("A workspace name may not hold \"/\", \"\\\" or control characters");

    LocalWorkspace ws = ReadWorkspace(options.folder, out);
    report.problems = ws.leftOut;
    if (!ws.broken.empty()) {
        for (const auto& line : ws.broken) out << "not a symbol: " << line << '\n';
        if (!options.allowBroken)
            PublishFailure(std::to_string(ws.broken.size()) + " file(s) in " + options.folder +
                           " are not symbols; nothing was published. Fix them, or publish them as "
                           "they are with --allow-broken.");
    }
    for (const auto& line : ws.leftOut) out << "left out: " << line << '\n';

    PgConnection connection(options.conninfo);
    EnsureSchema(connection, SchemaAccess::Publisher);

    PgTransaction transaction(connection);
    const PgParam name = PgParam::Text(report.workspace);
    PgResult found = connection.Exec(
        "SELECT id, template_catalogue, symbol_catalogue, revision FROM symlib.workspaces "
        "WHERE name = $1 FOR UPDATE",
        {name}, "Reading the workspace");
    std::string id;
    std::optional<std::string> storedTemplates, storedCatalogue;
    int64_t revision = 0;
    const bool isNew = found.Rows() == 0;
    if (isNew) {
        if (!options.dryRun) {
            PgResult created =
                connection.Exec("INSERT INTO symlib.workspaces (name) VALUES ($1) RETURNING id",
                                {name}, "Adding the workspace");
            id = created.Text(0, 0);
        }
        report.added.push_back("workspace " + report.workspace);
    } else {
        id = found.Text(0, 0);
        if (!found.IsNull(0, 1)) storedTemplates = found.Text(0, 1);
        if (!found.IsNull(0, 2)) storedCatalogue = found.Text(0, 2);
        revision = found.Integer(0, 3);
    }
    const PgParam wsId = PgParam::Text(id);
    // Every row this publish writes or removes is stamped with the revision
    // it makes, so that a copy at an older revision asks only for those.
    const PgParam nextRevision = PgParam::Text(std::to_string(revision + 1));

    auto documentChange = [&](const std::optional<std::string>& stored,
                              const std::optional<std::string>& local, const std::string& what) {
        if (stored == local) return false;
        if (!stored)
            report.added.push_back(what);
        else if (!local)
            report.removed.push_back(what);
        else
            report.changed.push_back(what);
        return true;
    };
    const bool templatesChanged =
        documentChange(storedTemplates, ws.templateCatalogue, "template catalogue");
    const bool catalogueChanged =
        documentChange(storedCatalogue, ws.symbolCatalogue, "symbol catalogue");
    if (!options.dryRun && (templatesChanged || catalogueChanged || isNew)) {
        connection.Exec(
            "UPDATE symlib.workspaces SET template_catalogue = $2, symbol_catalogue = $3 WHERE id "
            "= $1",
            {wsId, ws.templateCatalogue ? PgParam::Text(*ws.templateCatalogue) : PgParam::Null(),
             ws.symbolCatalogue ? PgParam::Text(*ws.symbolCatalogue) : PgParam::Null()},
            "Writing the catalogues");
    }

    std::map<std::string, std::string> storedFolders;  // template name -> document
    std::set<std::string> storedTreeFolders;
    std::map<std::string, std::string> storedSymbols;  // path -> sha256
    if (!isNew) {
        PgResult rows = connection.Exec(
            "SELECT template_name, document FROM symlib.template_folders WHERE workspace_id = $1",
            {wsId}, "Reading the template folders");
        for (int r = 0; r < rows.Rows(); ++r) storedFolders[rows.Text(r, 0)] = rows.Text(r, 1);
        PgResult folders =
            connection.Exec("SELECT path FROM symlib.folders WHERE workspace_id = $1", {wsId},
                            "Reading the folders");
        for (int r = 0; r < folders.Rows(); ++r) storedTreeFolders.insert(folders.Text(r, 0));
        PgResult symbols =
            connection.Exec("SELECT path, sha256 FROM symlib.symbols WHERE workspace_id = $1",
                            {wsId}, "Reading the symbols", true);
        for (int r = 0; r < symbols.Rows(); ++r)
            storedSymbols[symbols.Text(r, 0)] = symbols.Text(r, 1);
    }

    const bool write = !options.dryRun;
    for (const auto& [templateName, document] : ws.templateFolders) {
        auto stored = storedFolders.find(templateName);
        if (stored != storedFolders.end() && stored->second == document) continue;
        (stored == storedFolders.end() ? report.added : report.changed)
            .push_back("template " + templateName);
        if (write)
            connection.ExecPrepared(
                "put_template",
                "INSERT INTO symlib.template_folders (workspace_id, template_name, document) "
                "VALUES ($1, $2, $3) ON CONFLICT (workspace_id, template_name) "
                "DO UPDATE SET document = EXCLUDED.document",
                {wsId, PgParam::Text(templateName), PgParam::Text(document)}, "Writing a template");
    }
    for (const auto& [templateName, document] : storedFolders) {
        if (ws.templateFolders.count(templateName)) continue;
        report.removed.push_back("template " + templateName);
        if (write)
            connection.Exec(
                "DELETE FROM symlib.template_folders WHERE workspace_id = $1 AND template_name = "
                "$2",
                {wsId, PgParam::Text(templateName)}, "Removing a template");
    }
    std::vector<std::vector<PgParam>> newFolders;
    for (const auto& folder : ws.folders) {
        if (storedTreeFolders.count(folder)) continue;
        report.added.push_back("folder " + folder);
        if (write) newFolders.push_back({wsId, PgParam::Text(folder)});
    }
    connection.ExecBatch("put_folder",
                         "INSERT INTO symlib.folders (workspace_id, path) VALUES ($1, $2)",
                         newFolders, "Adding the folders");
    for (const auto& folder : storedTreeFolders) {
        if (ws.folders.count(folder)) continue;
        report.removed.push_back("folder " + folder);
        if (write)
            connection.Exec("DELETE FROM symlib.folders WHERE workspace_id = $1 AND path = $2",
                            {wsId, PgParam::Text(folder)}, "Removing a folder");
    }
    std::vector<std::vector<PgParam>> puts;
    for (const auto& [path, symbol] : ws.symbols) {
        auto stored = storedSymbols.find(path);
        if (stored != storedSymbols.end() && stored->second == symbol.sha256) continue;
        (stored == storedSymbols.end() ? report.added : report.changed).push_back("symbol " + path);
        if (!write) continue;
        puts.push_back({wsId, PgParam::Text(path), PgParam::Text(symbol.file),
                        PgParam::Bytes(symbol.content), PgParam::Bytes(symbol.sha256),
                        PgParam::Text(std::to_string(symbol.content.size())),
                        PgParam::Text(std::to_string(symbol.modified)), nextRevision});
    }
    if (puts.size() >= 2000) out << "writing " << puts.size() << " symbols\n" << std::flush;
    connection.ExecBatch(
        "put_symbol",
        "INSERT INTO symlib.symbols (workspace_id, path, file_name, content, sha256, size, "
        "modified, revision) "
        "VALUES ($1, $2, $3, $4, $5, $6, to_timestamp($7), $8) ON CONFLICT (workspace_id, path) DO "
        "UPDATE SET "
        "file_name = EXCLUDED.file_name, content = EXCLUDED.content, sha256 = EXCLUDED.sha256, "
        "size = EXCLUDED.size, modified = EXCLUDED.modified, revision = EXCLUDED.revision",
        puts, "Writing the symbols");
    std::vector<std::vector<PgParam>> drops;
    for (const auto& [path, sha] : storedSymbols) {
        if (ws.symbols.count(path)) continue;
        report.removed.push_back("symbol " + path);
        if (write) drops.push_back({wsId, PgParam::Text(path), nextRevision});
    }
    connection.ExecBatch(
        "drop_symbol",
        "WITH gone AS (DELETE FROM symlib.symbols WHERE workspace_id = $1 AND path = $2) "
        "INSERT INTO symlib.removed_symbols (workspace_id, path, revision) VALUES ($1, $2, $3) "
        "ON CONFLICT (workspace_id, path) DO UPDATE SET revision = EXCLUDED.revision",
        drops, "Removing the symbols");

    const bool changes =
        !report.added.empty() || !report.changed.empty() || !report.removed.empty();
    report.revision = revision;
    if (write && changes) {
        PgResult bumped = connection.Exec(
            "UPDATE symlib.workspaces SET revision = $2, published_at = now() WHERE id = $1 "
            "RETURNING revision",
            {wsId, nextRevision}, "Recording the publish");
        report.revision = bumped.Integer(0, 0);
        // Delivered to the listeners when the transaction commits, never before.
        connection.Exec("SELECT pg_notify($1, $2)",
                        {PgParam::Text(WorkspaceChannel(std::stoll(id))),
                         PgParam::Text(std::to_string(report.revision))},
                        "Notifying the workspace's listeners");
        transaction.Commit();
        report.written = true;
    }

    for (const auto& line : report.added) out << "added " << line << '\n';
    for (const auto& line : report.changed) out << "changed " << line << '\n';
    for (const auto& line : report.removed) out << "removed " << line << '\n';
    const std::string counts = std::to_string(report.added.size()) + " added, " +
                               std::to_string(report.changed.size()) + " changed, " +
                               std::to_string(report.removed.size()) + " removed";
    if (options.dryRun)
        out << "dry run: \"" << report.workspace << "\" on " << connection.Description()
            << " would have " << counts << "; nothing was written\n";
    else if (report.written)
        out << "published \"" << report.workspace << "\" to " << connection.Description()
            << " as revision " << report.revision << ": " << counts << '\n';
    else
        out << "\"" << report.workspace << "\" on " << connection.Description()
            << " is up to date; nothing was written\n";
    return report;
}

}  // namespace symlib::team
