/*
 * Remembers, in a small text file per user, which workspace number and revision a folder was last
 * published as, and finds the revision the next publish starts from. The constructor settles the
 * file's path once from the server, the workspace name and the folder; Base and Save both work
 * from that path. Base asks the server for the workspace's current number and accepts only a stamp
 * that carries it, trying the record first and the folder's .mirror manifest second. Without a
 * state folder the path stays empty: Save then does nothing and Base has only the manifest.
 */
#include "host/servers/postgres/TeamPublishRecord.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamPublisher.h"
#include "host/workspace/FolderReader.h"

namespace symlib::team {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "qx380-publish 1";

// A variable that is unset, empty or a relative path is passed over, so the result is absolute or
// "".
std::string StateFolder() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/QX380SymbolLibrary/publish";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state/QX380SymbolLibrary/publish";
    return "";
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Unsigned, as a negative char would index before the digits; 0xe3 gives "e3".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The "workspace N" and "revision N" lines of a record or a copy's manifest.
struct Stamp {
    int64_t workspace = -1, revision = -1;
};

Stamp ReadStamp(const std::string& path, const std::string& header) {
    Stamp stamp;
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened ends here too, with both numbers still -1, which Base takes as
    // no stamp.
    if (!std::getline(in, line) || line != header) return stamp;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
        std::istringstream words(line);
        std::string key;
        int64_t value = -1;
        // Skips lines without a number, such as the record's "folder /..." line.
        if (!(words >> key >> value)) continue;
        if (key == "workspace") stamp.workspace = value;
        if (key == "revision") stamp.revision = value;
    }
    return stamp;
}

}  // namespace

PublishRecord::PublishRecord(const std::string& conninfo, const std::string& workspace,
                             const std::string& folder)
    : m_workspace(workspace) {
    std::error_code ec;
    // Different spellings of one folder, through "..", or a symlink, lead to the same record.
    m_folder = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
    const std::string state = StateFolder();
    if (!state.empty())
        m_path = state + "/" +
                 Hex(Sha256(ServerId(conninfo) + "\n" + workspace + "\n" + m_folder)).substr(0, 32);
}

std::optional<int64_t> PublishRecord::Base(PgConnection& connection) const {
    PgResult found = connection.Exec("SELECT id FROM symlib.workspaces WHERE name = $1",
                                     {PgParam::Text(m_workspace)}, "Reading the workspace");
    if (found.Rows() == 0) return std::nullopt;
    const int64_t id = found.Integer(0, 0);
    if (!m_path.empty()) {
        const Stamp recorded = ReadStamp(m_path, kHeader);
        // A workspace made anew under the old name has another number, so the old revision is not
        // taken for it.
        if (recorded.workspace == id && recorded.revision >= 0) return recorded.revision;
    }
    const Stamp copy = ReadStamp(m_folder + "/.mirror", "qx380-mirror 1");
    if (copy.workspace == id && copy.revision >= 0) return copy.revision;
    return std::nullopt;
}

void PublishRecord::Save(int64_t workspaceId, int64_t revision) const {
    if (m_path.empty() || workspaceId <= 0) return;
    std::error_code ec;
    // The folder and those above it that are missing are made for the user
    // alone; folders already there keep their mode.
    if (!MakePrivateFolders(fs::path(m_path).parent_path().string(), ec)) return;
    // Written beside the record and renamed over it, so that the old record stays in place until
    // then.
    const std::string temporary = m_path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << kHeader << "\nworkspace " << workspaceId << "\nrevision " << revision << "\nfolder "
            << m_folder << '\n';
        if (!out) return;
    }
    fs::rename(temporary, m_path, ec);
}

}  // namespace symlib::team
