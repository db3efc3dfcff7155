#pragma once
// A control bound to a fake host whose database server answers from strings,
// with a symbol root folder on disk: the pieces the browsing tests share.

#include <memory>
#include <string>
#include <vector>

#include "CapturingErrorLog.h"
#include "FakeHost.h"
#include "FakeServer.h"
#include "TempFolder.h"
#include "ctlSymbolLibrary.h"

struct PanelFixture {
    TempFolder disk;
    // The symbol root as the server hands it out: a disk path without a
    // trailing separator; the panel adds relative parts with "\".
    std::string root = disk.MakeDir("Symbols");
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<ctlSymbolLibrary> ctl;

    PanelFixture() {
        CapturingErrorLog::Fresh();
        host->environment->dbserver = Variant(server);
        server->workspace->symbolRoot = root;
        AnswerSymbols("<Symbols/>");
        ctl = std::make_unique<ctlSymbolLibrary>();
        ctl->SetApplicationObject(host);
    }

    // A template catalogue with Template elements of these names.
    static std::string Catalogue(const std::vector<std::string>& names) {
        std::string xml = "<DrawingTemplates>";
        for (auto& n : names) xml += "<Template Name=\"" + n + "\"/>";
        return xml + "</DrawingTemplates>";
    }
    // A folder answer whose SymbolLibrary holds the given folder elements.
    static std::string Library(const std::string& folders, const std::string& extra = "") {
        return "<TemplateFolders><SymbolLibrary>" + folders + "</SymbolLibrary>" + extra +
               "</TemplateFolders>";
    }
    // A shown folder element without children.
    static std::string Leaf(const std::string& name, const std::string& path) {
        return "<Folder Name=\"" + name + "\" State=\"Shown\" Path=\"" + path + "\"/>";
    }

    void AnswerTemplates(const std::vector<std::string>& names) {
        server->Answer("DwgAppDiagram::ListDrawingTemplates",
                       ServiceAnswer{3, Catalogue(names), {}});
    }
    void AnswerSymbols(const std::string& xml, int32_t status = 3) {
        server->Answer("DwgAppStockpile::ListSymbols", ServiceAnswer{status, xml, {}});
    }
    // The workspace server opens (3) or closes (2) the workspace.
    void Open() { server->eventSource->Fire(WorkspaceEventCode::Open); }
    void Close() { server->eventSource->Fire(WorkspaceEventCode::Close); }

    // A disk path of the symbol root below it, written with "/".
    std::string OnDisk(const std::string& relative) const { return root + "/" + relative; }
    // The full path the panel composes: root, "\" and the relative path.
    std::string Full(const std::string& relative) const { return root + "\\" + relative; }

    TreeView& Tree() const { return ctl->TreeView1(); }
    ListView& List() const { return ctl->KLListView1(); }

    std::vector<std::string> NodeKeys() const {
        std::vector<std::string> keys;
        for (auto& n : Tree().Nodes()) keys.push_back(n->Key());
        return keys;
    }
    std::vector<std::string> NodeTexts() const {
        std::vector<std::string> texts;
        for (auto& n : Tree().Nodes()) texts.push_back(n->Text());
        return texts;
    }
    std::vector<std::string> ItemKeys() const {
        std::vector<std::string> keys;
        for (auto& i : List().Items()) keys.push_back(i->Key());
        return keys;
    }
    std::vector<std::string> ItemTexts() const {
        std::vector<std::string> texts;
        for (auto& i : List().Items()) texts.push_back(i->Text());
        return texts;
    }
    const std::vector<ErrorLogRecord>& Log() const { return CapturingErrorLog::Instance().records; }
};
