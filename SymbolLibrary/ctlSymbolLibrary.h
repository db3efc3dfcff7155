#pragma once
// The symbol library panel: a dockable control that shows the symbol folders
// of the current drawing template as a tree over a list of the symbol files
// of the selected folder, places a symbol in the active drawing when the user
// releases the mouse on it, answers the host's questions about drawing
// templates, and keeps its arrangement in the per-user settings.
//
// The container creates the control (constructor), shows it (UserControl_Show)
// and destroys it (UserControl_Terminate, or the destructor). The host binds
// it with SetApplicationObject and drives it through the public members; the
// workspace server's events arrive through the subscriber it holds. Public
// members that the host calls never let a failure escape unless said so: a
// member documented as "fails to the caller" raises a Failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Failure.h"
#include "FileSystem.h"
#include "HostApplication.h"
#include "SymbolBehaviour.h"
#include "Widgets.h"
#include "WorkspaceServer.h"
#include "XmlDocument.h"

class Settings;
class SymbolMapIndex;
class WorkspaceEvent;

class ctlSymbolLibrary {
  public:
    inline static const std::string kClassId = "{49ABAE01-17FB-41DF-A7CB-5857A7F0D516}";
    inline static const std::string kDispatchInterfaceId = "{DBE7570A-AD97-42C4-9D17-F5520BD7421D}";
    inline static const std::string kEventInterfaceId = "{9A8A7835-6603-4CF9-859B-9C71C79C75E9}";
    // The source of every failure the control reports itself.
    inline static const std::string kReportSource = "projSymbolLibrary.ctlSymbolLibrary";
    // The caption of the host's pane that holds the panel.
    inline static const std::string kPaneCaption = "Symbol Library";

    // Creates the control on a container site (the in-memory widgets when
    // none is given) and runs the creation sequence. A failure in creation is
    // reported with "UserControl_Initialize"; only a failure of the error log
    // itself reaches the caller.
    explicit ctlSymbolLibrary(std::shared_ptr<WidgetSite> site = nullptr);
    // Runs the teardown when the container has not done it.
    ~ctlSymbolLibrary();
    ctlSymbolLibrary(const ctlSymbolLibrary&) = delete;
    ctlSymbolLibrary& operator=(const ctlSymbolLibrary&) = delete;

    // ---- Container notifications -------------------------------------

    // Each time the container shows the control: enables the tree's tooltips.
    // Fails to the caller when the tree's style cannot be written.
    void UserControl_Show();
    // Saves the panel state, releases the template data, ends the
    // subscription and drops the host's objects. Runs once; never throws.
    void UserControl_Terminate();
    bool IsTerminated() const { return m_bTerminated; }

    // ---- Public interface ---------------------------------------------

    // Stores the pane's visibility in the settings; nothing without a host.
    // Fails to the caller when the host has no "Symbol Library" pane.
    void SaveVisibility();
    // Sets the pane's visibility from the settings; nothing without a host.
    // Fails to the caller when the host has no "Symbol Library" pane.
    void RestoreVisibility();

    // The host application object, or none.
    std::shared_ptr<HostApplication> ApplicationObject();
    // Binds the control to a host (none unbinds): takes the database server
    // from the host's "Dbserver" and subscribes to its workspace events.
    // Failures are reported with "Set ApplicationObject"; the host is kept.
    void SetApplicationObject(std::shared_ptr<HostApplication> objNewValue);

    // The symbol catalogue document of the open workspace (the same object,
    // not a copy), or none.
    std::shared_ptr<XmlDocument> SymbolLibraryList() const { return m_oSymbolCatalogue; }
    // The drawing template catalogue (the same object, not a copy), or none.
    std::shared_ptr<XmlDocument> DrawingTemplates() const { return m_oTemplateDoc; }
    // The template names joined by ";" in catalogue order; "" for none.
    std::string DrawingTemplateList() const;

    // Takes the size x by y screen pixels and lays the parts out; nothing for
    // a size of 0 or less. Failures are reported, never raised.
    void ResizeLayout(int32_t x, int32_t y);
    // Shows the folders of template DialogType; nothing for "" or the
    // template already shown. Never raises, never reports.
    void ResetTree(const std::string& DialogType);
    // Rebuilds the tree from the current template folders and lists the
    // root folder. Never raises, never reports.
    void ReloadFolders();

    // The path below the symbol root of the folder selected in the tree, as
    // its node key carries it ("Pumps\Gear"; "" for a branch without a
    // Path); empty when no node or the root node is selected. With the
    // caption the panel stores as "Default Library", it lets a face find the
    // same folder again after a restart, not a namesake.
    std::optional<std::string> SelectedFolderPath() const;
    // Selects a remembered folder the way the panel does when a template
    // comes back: the first node with that path (among several, the first
    // that also has that caption), or, when no node has the path any more or
    // no path is given, the first node with that caption. Expands it and its
    // ancestors, marks it selected and lists it as a click does (the host is
    // told the folder). False, changing nothing, when no node matches. Never
    // raises; a failure in listing is reported as for a click.
    bool SelectRememberedFolder(const std::optional<std::string>& path, const std::string& caption);

    // Whether sDialogType names a template of the catalogue (exact case);
    // makes its folders current, fetching them first when needed. Fails to
    // the caller on a server failure or a broken catalogue.
    bool CheckDrawingTemplate(const std::string& sDialogType);
    // Whether the folder (relative to the symbol root) belongs to the
    // template, by its own path or a "\*" entry above it. Never fails.
    bool IsFolderInTemplate(const std::string& sFolderName, const std::string& sTemplateName) const;
    // Checks every template of the catalogue in order. Fails to the caller.
    void LoadDrawingTemplates();

    // The ConversionTargets text of the template, "" for an unknown name;
    // checks every target. Fails to the caller.
    std::string GetTemplateConversionTargets(const std::string& sTemplateName);
    // The replacement symbol path(s) of sPath in sTarget, joined by ";"
    // (only the first when bSingle); "" when no map entry. Fails to the caller.
    std::string GetSymbolMap(const std::string& sTemplate, const std::string& sTarget,
                             const std::string& sPath, bool bSingle);
    // Whether sTarget is among the template's conversion targets; sets
    // bSimConversion to true when it is and the template is based on "Sim".
    // Never fails: false on any failure.
    bool IsDiagramConversion(const std::string& sTemplate, const std::string& sTarget,
                             bool& bSimConversion);
    // The template's BasedOn; "PFD" for an unknown name or on failure.
    std::string TemplateBasedOn(const std::string& sTemplate);
    // The Package of the template's first Annotation; "" when none or on failure.
    std::string GetTemplatePackage(const std::string& sTemplate);

    // The display name of an instrument symbol ("Loop-CXX" gives
    // "Central Mounted"); other names unchanged.
    static std::string InstrumentDisplayName(const std::string& name);

    // ---- Constituent controls (for the container and its back end) ------

    ControlSurface& Surface() const { return *m_surface; }
    TreeView& TreeView1() const { return *m_TreeView1; }
    ImageWidget& imgSeparator() const { return *m_imgSeparator; }
    PictureBox& Picture1() const { return *m_Picture1; }
    ListView& KLListView1() const { return *m_KLListView1; }
    ImageList& ImageList1() const { return *m_ImageList1; }
    // The control's own collection of constituent controls.
    std::vector<Widget*> Controls() const;

  private:
    // Lifecycle and binding
    void UserControl_Initialize();
    void CreateConstituentControls(WidgetSite& site);
    void WireWidgetEvents();

    // Error reporting
    void ReportError(const std::string& procedure, const FailureRecord& failure, int32_t extra1,
                     int32_t extra2);

    // Layout, splitter and visibility
    Settings& SettingsObject();
    void LayoutControls();
    int32_t GetMyWidth();
    void GetSettings();
    void SaveSettings();
    void TreeView1_DragOver(Widget* source, float x, float y, int16_t state);
    void TreeView1_DragDrop(Widget* source, float x, float y);
    void KLListView1_DragOver(Widget* source, float x, float y, int16_t state);
    void KLListView1_DragDrop(Widget* source, float x, float y);

    // Workspace open and close
    void m_oWorkSpaceEvents_OnWorkSpaceOpen();
    void m_oWorkSpaceEvents_OnWorkSpaceClose();

    // Symbol catalogue and folder tree
    void LoadSymbols();
    void BuildFolderTree(const std::string& caption);
    void AddFolderElements(const XmlNode& element, const std::string& parentKey, int32_t& counter);
    void AddDiskFolders(const std::string& relativePath, const std::string& parentKey,
                        int32_t& counter);
    void SaveTemplateFolder(const std::string& sTemplate);
    void RestoreTemplateFolder(const std::string& sTemplate);
    std::shared_ptr<TreeNode> FindRememberedFolder(const std::optional<std::string>& path,
                                                   const std::string& text) const;
    void SelectFolderNode(const std::shared_ptr<TreeNode>& node);
    void ExpandToNode(const std::shared_ptr<TreeNode>& node);
    void TreeView1_NodeClick(const std::shared_ptr<TreeNode>& node);

    // Symbol list
    void DisplaySymbols(const std::shared_ptr<TreeNode>& node);
    void UpdateList(const std::string& folder, const std::string& pattern, ListView& items);

    // Symbol activation and placement
    void KLListView1_MouseUp(int16_t button, int16_t shift, float x, float y);
    std::shared_ptr<SymbolBehaviour> GetSymbolBehaviour(const std::string& path);

    // Drawing template catalogue
    void ListDrawingTemplates();
    void GetDrawingTemplateFolders(XmlNode templateElement, const std::string& name);
    // Merges a folder answer's elements below the Template; nothing when it does not parse.
    void MergeFolderAnswer(XmlNode templateElement, std::string&& answer);
    void AddFolderKeys(const std::string& name, const std::vector<XmlNode>& elements);
    void AddSymbolMaps(const std::string& name, const std::vector<XmlNode>& maps);
    // The first Template child of the catalogue's document element whose
    // Name equals name, or the null node; fails when there is no catalogue.
    XmlNode TemplateElement(const std::string& name) const;

    // ---- Constituent controls -----------------------------------------
    std::shared_ptr<ControlSurface> m_surface;
    std::shared_ptr<TreeView> m_TreeView1;
    std::shared_ptr<ImageWidget> m_imgSeparator;
    std::shared_ptr<PictureBox> m_Picture1;
    std::shared_ptr<ListView> m_KLListView1;
    std::shared_ptr<ImageList> m_ImageList1;
    std::shared_ptr<MenuPresenter> m_menuPresenter;

    // ---- Private members ------------------------------------------------
    std::shared_ptr<HostApplication> m_oApplicationObject;
    std::shared_ptr<DatabaseServer> m_oDatabaseServer;
    std::shared_ptr<ServerContext> m_oServerContext;
    std::shared_ptr<WorkspaceEvent> m_oWorkSpaceEvents;
    std::shared_ptr<Settings> m_oSettings;

    std::string m_sSymbolRoot;
    std::string m_sDialogType;
    std::shared_ptr<XmlDocument> m_oSymbolCatalogue;

    std::shared_ptr<XmlDocument> m_oTemplateDoc;
    XmlNode m_oTemplateFolders;
    std::shared_ptr<std::unordered_set<std::string>> m_oTemplateFolderKeys;
    // The symbol-map entries of the fetched templates (SymbolMapIndex.h).
    std::shared_ptr<SymbolMapIndex> m_oSymbolMaps;
    int32_t m_lTemplateCount = 0;
    std::vector<std::string> m_sTemplateNames;
    std::vector<std::string> m_sTemplateLastFolder;
    // Beside each entry of m_sTemplateLastFolder, written with it: the path
    // of that node (none for the root), so that the folder comes back by its
    // path first and by its text only when no node has the path any more.
    std::vector<std::optional<std::string>> m_templateLastFolderPath;
    // Lookups that keep a check of every template from walking all templates:
    // the first index of each name in m_sTemplateNames (rebuilt whenever the
    // names are), and the first Template element of each Name in the
    // catalogue, valid only while the catalogue's generation is the one it
    // was built at (the host may change the document it gets).
    std::unordered_map<std::string, size_t> m_templateNameIndex;
    mutable std::unordered_map<std::string, XmlNode> m_templateElementIndex;
    mutable uint64_t m_templateElementIndexGeneration = 0;

    // What one tree build has met so far (the disk folders it showed, the
    // folder paths that lead outside the symbol root); held only while
    // BuildFolderTree runs.
    struct TreeBuild;
    std::shared_ptr<TreeBuild> m_treeBuild;

    bool m_bTerminated = false;
};
