#include "host/tools/HeadlessPanel.h"

#include <stdlib.h>

#include <filesystem>

#include "RegistryStore.h"
#include "Widgets.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/app/SessionErrorLog.h"

namespace symlib::tools {
namespace {

constexpr float kTwipsPerPixel = 15;

// A folder of its own below the system's temporary folder, "" when none can be made.
std::string MakeTemporaryFolder() {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "symlib-check-XXXXXX").string();
    if (ec) pattern = "/tmp/symlib-check-XXXXXX";
    if (!::mkdtemp(pattern.data())) return "";
    return pattern;
}

// The file name of a list item's key (the text after the last "\").
std::string FileNameOf(const std::string& key) {
    const size_t cut = key.rfind('\\');
    return cut == std::string::npos ? key : key.substr(cut + 1);
}

// A file name up to its first ".sym", found without regard to case: the
// name the list shows outside instrument folders.
std::string PlainDisplayName(const std::string& file) {
    for (size_t i = 0; i + 4 <= file.size(); ++i) {
        if (file[i] != '.') continue;
        bool match = true;
        for (size_t j = 1; j < 4 && match; ++j)
            match = std::tolower(static_cast<unsigned char>(file[i + j])) == "sym"[j - 1];
        if (match) return file.substr(0, i);
    }
    return file;
}

}  // namespace

HeadlessPanel::HeadlessPanel(const std::string& workspace) : m_workspace(workspace) {
    m_previousStore = RegistryStore::DatabasePath(RegistryStore::RootCurrentUser);
    m_store = MakeTemporaryFolder();
    if (m_store.empty()) return;
    Session::Options options;
    options.store = m_store;
    options.log = std::make_shared<SessionErrorLog>(nullptr);
    options.workspace = workspace;
    options.site = std::make_shared<MemoryWidgetSite>();
    options.twipsPerPixel = kTwipsPerPixel;
    m_session = std::make_unique<Session>(std::move(options));
}

HeadlessPanel::~HeadlessPanel() {
    m_session.reset();
    if (m_store.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_store, ec);
    // The store's location goes back to where it pointed before.
    RegistryStore::ResetLocation();
    if (RegistryStore::DatabasePath(RegistryStore::RootCurrentUser) != m_previousStore)
        RegistryStore::SetLocation(std::filesystem::path(m_previousStore).parent_path().string());
}

std::vector<ErrorLogRecord> HeadlessPanel::TakeLog() {
    return m_session ? m_session->Log()->Take() : std::vector<ErrorLogRecord>{};
}

bool HeadlessPanel::Open() {
    if (!m_session || !m_session->Panel()) return false;
    TakeLog();
    try {
        m_session->Open();
    } catch (...) {
        // The panel's own handler reports what fails inside it; what the
        // server raises is recorded beside it.
        const FailureRecord failure = CaughtFailure();
        m_openLog = TakeLog();
        m_openLog.push_back({failure.source, failure.description, "", 0, failure.number, "Open"});
        return false;
    }
    m_openLog = TakeLog();
    m_current = "PFD";
    return true;
}

PanelClick HeadlessPanel::Click(const std::string& key) {
    ctlSymbolLibrary& panel = *m_session->Panel();
    DrawingApplication& host = *m_session->Host();
    // The host's folder and the list are cleared first, so that what the
    // click did is what they then hold.
    host.SetSymbolFolder("");
    panel.KLListView1().ClearItems();
    PanelClick click;
    try {
        panel.TreeView1().ClickNode(key);
    } catch (...) {
        return click;
    }
    click.folder = host.SymbolFolder();
    click.listed = !click.folder.empty();
    for (const auto& item : panel.KLListView1().Items()) {
        ++click.items;
        if (item->Text() != PlainDisplayName(FileNameOf(item->Key()))) ++click.renamed;
    }
    return click;
}

PanelTree HeadlessPanel::Tree(const std::string& templateName) {
    PanelTree tree;
    tree.templateName = templateName;
    if (!m_session || !m_session->Panel()) return tree;
    ctlSymbolLibrary& panel = *m_session->Panel();
    TakeLog();
    // The open shows "PFD"; any other template is shown as the host shows it.
    if (templateName != m_current) {
        panel.ResetTree(templateName);
        m_current = templateName;
    }
    std::vector<std::pair<std::string, std::string>> nodes;
    for (const auto& node : panel.TreeView1().Nodes()) {
        if (node->Key() == "ROOT") {
            tree.built = true;
            continue;
        }
        nodes.emplace_back(node->Key(), node->Text());
    }
    for (auto& [key, text] : nodes) tree.nodes.push_back({key, text, Click(key)});
    tree.log = TakeLog();
    return tree;
}

std::optional<std::string> HeadlessPanel::SymbolMap(const std::string& templateName,
                                                    const std::string& target,
                                                    const std::string& path) {
    if (!m_session || !m_session->Panel()) return std::nullopt;
    try {
        std::string answer = m_session->Panel()->GetSymbolMap(templateName, target, path, true);
        TakeLog();
        return answer;
    } catch (...) {
        TakeLog();
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> HeadlessPanel::CataloguePaths() const {
    if (!m_session || !m_session->Panel()) return std::nullopt;
    auto catalogue = m_session->Panel()->SymbolLibraryList();
    if (!catalogue) return std::nullopt;
    std::vector<std::string> paths;
    XmlNode root = catalogue->DocumentElement();
    if (!root) return paths;
    for (const XmlNode& symbol : root.ChildElements("Symbol"))
        if (auto path = symbol.Attribute("Path")) paths.push_back(*path);
    return paths;
}

std::string HeadlessPanel::SymbolRoot() const {
    return m_session ? m_session->SymbolRoot() : std::string();
}

}  // namespace symlib::tools
