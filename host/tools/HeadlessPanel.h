#pragma once
// The panel run headless for symlib check: a session over the workspace
// folder with in-memory widgets, as the console face runs it. The checker
// opens the workspace, shows each template's tree, clicks every node and
// reads what the panel built, listed and logged, so that what it reports
// about trees and lists is what the panel does, not a prediction of it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ErrorLog.h"

namespace symlib {
class Session;
}

namespace symlib::tools {

// What one click on a tree node did.
struct PanelClick {
    bool listed = false;  // the host was told a folder and the list was filled
    std::string folder;   // the folder the host was told, as the panel spells it
    size_t items = 0;     // symbols the list then showed
    size_t renamed = 0;   // of those, shown under another name than their file's
};

struct PanelNode {
    std::string key;
    std::string text;
    PanelClick click;
};

// One template's tree as the panel built it, every node clicked once.
struct PanelTree {
    std::string templateName;
    bool built = false;               // it has a root node
    std::vector<PanelNode> nodes;     // in the order added, the root left out
    std::vector<ErrorLogRecord> log;  // recorded while it was built and clicked
};

class HeadlessPanel {
  public:
    // A session over the workspace with its own registry store in a
    // temporary folder (the user's settings are never read or written) and
    // an error log kept in memory only.
    explicit HeadlessPanel(const std::string& workspace);
    // Tears the session down and removes the temporary store.
    ~HeadlessPanel();
    HeadlessPanel(const HeadlessPanel&) = delete;
    HeadlessPanel& operator=(const HeadlessPanel&) = delete;

    // Opens the workspace as the server's open event does; what the open
    // logged is in OpenLog. False when the session could not be made.
    bool Open();
    const std::vector<ErrorLogRecord>& OpenLog() const { return m_openLog; }

    // The tree of a template: the one shown when it is the template shown
    // (the open shows "PFD"), else the one ResetTree builds; every node is
    // clicked.
    PanelTree Tree(const std::string& templateName);

    // The panel's answer to GetSymbolMap for one symbol; none when it fails.
    std::optional<std::string> SymbolMap(const std::string& templateName, const std::string& target,
                                         const std::string& path);

    // The Path of every Symbol of the catalogue the panel holds; none when
    // it holds no catalogue.
    std::optional<std::vector<std::string>> CataloguePaths() const;

    // The panel's symbol root folder ("" before the open).
    std::string SymbolRoot() const;

  private:
    PanelClick Click(const std::string& key);
    std::vector<ErrorLogRecord> TakeLog();

    std::string m_workspace;
    std::string m_store;
    std::string m_previousStore;
    std::unique_ptr<Session> m_session;
    std::vector<ErrorLogRecord> m_openLog;
    std::string m_current;  // the template the tree shows
};

}  // namespace symlib::tools
