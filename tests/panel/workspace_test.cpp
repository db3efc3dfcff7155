// Workspace open and close: the whole road from the server's event to the
// tree and the list.
#include <gtest/gtest.h>

#include "PanelFixture.h"

namespace {

using Strings = std::vector<std::string>;

// The disk has one symbol in the root folder and one in Pumps, while Pumps\Sub is empty. The
// server offers two templates with different folder libraries, so a tree built from the wrong one
// shows up in the node keys.
struct WorkspaceFixture : PanelFixture {
    WorkspaceFixture() {
        disk.MakeFile("Symbols/Top.sym");
        disk.MakeFile("Symbols/Pumps/P.sym");
        disk.MakeDir("Symbols/Pumps/Sub");
        AnswerTemplates({"PFD", "Sim"});
        // The star covers the subfolders as well: with this one leaf both Pumps and Pumps\Sub
        // appear in the PFD tree.
        server->AnswerFolders("PFD", Library(Leaf("Pumps", "Pumps\\*")));
        server->AnswerFolders("Sim", Library(Leaf("SimOnly", "SimOnly")));
    }
};

TEST(WorkspaceOpen, CallsTheServerInOrderAndShowsThePfdTree) {
    WorkspaceFixture f;
    f.Open();
    Strings methods;
    for (auto& c : f.server->calls) methods.push_back(c->call.methodName);
    // Order counts here, not just presence: the symbol catalogue comes first, then the template
    // names, then two folder requests for the two templates answered.
    EXPECT_EQ(methods,
              (Strings{"DwgAppStockpile::ListSymbols", "DwgAppDiagram::ListDrawingTemplates",
                       "DwgAppDiagram::GetDrawingTemplateFolders",
                       "DwgAppDiagram::GetDrawingTemplateFolders"}));
    EXPECT_EQ(f.server->calls[0]->call.serviceName, "QXDBPFDSvcs.Main");
    EXPECT_EQ(f.server->calls[0]->call.options, 0);
    EXPECT_EQ(f.server->calls[0]->call.executeFlag, 0);
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\Sub"}));
    EXPECT_EQ(f.Tree().Node("ROOT")->Text(), "PFD");
    // The list shows the files of the root folder alone; P.sym lies in Pumps and must not appear.
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")});
    EXPECT_TRUE(f.Log().empty());
}

TEST(WorkspaceOpen, OpenCloseOpenGivesTheSameTreeAndListFromFreshCatalogues) {
    WorkspaceFixture f;
    f.Open();
    Strings keys = f.NodeKeys(), texts = f.NodeTexts(), items = f.ItemKeys(), names = f.ItemTexts();
    auto firstCatalogue = f.ctl->SymbolLibraryList();
    auto firstTemplates = f.ctl->DrawingTemplates();

    // Leaving the tree on Sim gives the later open something to undo. Without this switch, a
    // reopen that merely kept the last dialog type would pass too.
    f.ctl->ResetTree("Sim");
    f.Close();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.List().ItemCount(), 0u);
    // The closed workspace's documents are still handed out.
    EXPECT_EQ(f.ctl->SymbolLibraryList(), firstCatalogue);
    EXPECT_EQ(f.ctl->DrawingTemplates(), firstTemplates);

    f.Open();
    EXPECT_EQ(f.NodeKeys(), keys);
    EXPECT_EQ(f.NodeTexts(), texts);  // "PFD" again, though the tree showed Sim before
    EXPECT_EQ(f.ItemKeys(), items);
    EXPECT_EQ(f.ItemTexts(), names);
    EXPECT_EQ(f.server->CallCount("DwgAppStockpile::ListSymbols"), 2u);
    EXPECT_EQ(f.server->CallCount("DwgAppDiagram::ListDrawingTemplates"), 2u);
    // The first open's documents outlive the close, so only a comparison of the objects themselves
    // shows that the second open replaced them.
    EXPECT_NE(f.ctl->SymbolLibraryList(), firstCatalogue);
    EXPECT_NE(f.ctl->DrawingTemplates(), firstTemplates);
    // Template folders are fetched anew as well: Sim (at the switch and the
    // open) and PFD at each open.
    EXPECT_EQ(f.server->CallCount("DwgAppDiagram::GetDrawingTemplateFolders"), 4u);
    // m_sDialogType is "PFD" again: switching to PFD changes nothing.
    f.List().AddItem("marker", "marker");
    // The marker exists only in the list, not on disk, so refilling the list would lose it. Its
    // survival shows that this call returned without reloading.
    f.ctl->ResetTree("PFD");
    EXPECT_NE(f.List().FindItem("marker"), nullptr);
    EXPECT_TRUE(f.Log().empty());
}

TEST(WorkspaceOpen, ReopenForgetsTheRememberedFolders) {
    WorkspaceFixture f;
    f.Open();
    // The click gives the PFD tree a selected folder that a later switch back could restore.
    f.Tree().ClickNode("101:Pumps");
    f.ctl->ResetTree("Sim");
    f.Open();
    // The open has put the dialog type back to PFD, and a reset to the current type does nothing.
    // The detour through Sim makes the next call a real switch, the point where a remembered Pumps
    // would be selected again.
    f.ctl->ResetTree("Sim");
    f.ctl->ResetTree("PFD");
    EXPECT_EQ(f.Tree().SelectedItem(), nullptr);
}

TEST(WorkspaceOpen, WithoutPfdTemplateTheTreeStaysEmpty) {
    WorkspaceFixture f;
    // This replaces the answer set by the constructor. The tree needs PFD among the names, but the
    // list is filled from the disk and still shows Top.sym.
    f.AnswerTemplates({"Sim"});
    f.Open();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")});
    EXPECT_TRUE(f.Log().empty());
}

TEST(WorkspaceOpen, ServerFailureIsLoggedWithItsOwnSourceAndEndsTheSequence) {
    WorkspaceFixture f;
    f.server->Answer(
        "DwgAppDiagram::ListDrawingTemplates",
        {3, "", FailureRecord{-2147220991, "QXDBPFDSvcs", "server down", "help.chm", 7}});
    f.Open();
    ASSERT_EQ(f.Log().size(), 1u);
    // The log keeps the server's own source, text and number -2147220991, while the help file and
    // its context 7 do not appear in the record.
    EXPECT_EQ(f.Log()[0],
              (ErrorLogRecord{"QXDBPFDSvcs", "server down", "", 0, -2147220991,
                              "ctlSymbolLibrary::m_oWorkSpaceEvents_OnWorkSpaceOpen", 48, 0, 0}));
    // The symbol catalogue was loaded before the failure; nothing after it ran.
    EXPECT_NE(f.ctl->SymbolLibraryList(), nullptr);
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.List().ItemCount(), 0u);
    EXPECT_EQ(f.server->CallCount("DwgAppDiagram::GetDrawingTemplateFolders"), 0u);
}

// The catalogue is the first call of the sequence, so a failure there leaves both documents null
// and no template request is made.
TEST(WorkspaceOpen, SymbolCatalogueCallFailureEndsTheOpenBeforeTheTemplates) {
    WorkspaceFixture f;
    f.server->Answer("DwgAppStockpile::ListSymbols",
                     {3, "", FailureRecord{440, "QXDBPFDSvcs", "no catalogue", "", 0}});
    f.Open();
    ASSERT_EQ(f.Log().size(), 1u);
    EXPECT_EQ(f.Log()[0].source, "QXDBPFDSvcs");
    EXPECT_EQ(f.ctl->SymbolLibraryList(), nullptr);
    EXPECT_EQ(f.ctl->DrawingTemplates(), nullptr);
    EXPECT_EQ(f.server->CallCount("DwgAppDiagram::ListDrawingTemplates"), 0u);
}

TEST(WorkspaceOpen, OpenAfterAFailedOpenStartsClean) {
    WorkspaceFixture f;
    // A successful open comes first so that the failing one has an old tree, templates and folder
    // keys to clear away.
    f.Open();
    f.server->Answer("DwgAppDiagram::ListDrawingTemplates",
                     {3, "", FailureRecord{440, "QXDBPFDSvcs", "down", "", 0}});
    f.Open();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.ctl->DrawingTemplates(), nullptr);
    EXPECT_FALSE(f.ctl->IsFolderInTemplate("Pumps", "PFD"));  // the keys were dropped
    // The failing answer stays in force until it is replaced, so the third open needs this line to
    // succeed.
    f.AnswerTemplates({"PFD", "Sim"});
    f.Open();
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\Sub"}));
    EXPECT_TRUE(f.ctl->IsFolderInTemplate("Pumps\\Sub", "PFD"));
}

TEST(WorkspaceClose, OnlyEmptiesTreeAndList) {
    WorkspaceFixture f;
    f.Open();
    f.Close();
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
    EXPECT_EQ(f.List().ItemCount(), 0u);
    // Root folder, dialog type and folder element stay: a reload rebuilds.
    f.ctl->ReloadFolders();
    // The numbers in the keys start at 101 again after a rebuild; they do not run on from the
    // nodes that were cleared.
    EXPECT_EQ(f.NodeKeys(), (Strings{"ROOT", "101:Pumps", "102:Pumps\\Sub"}));
    EXPECT_EQ(f.ItemKeys(), Strings{f.Full("Top.sym")});
    EXPECT_TRUE(f.Log().empty());
}

TEST(WorkspaceOpen, EventsReachOnlyABoundControl) {
    WorkspaceFixture f;
    // With no application object set, the open event must cause neither a server call nor a tree
    // node.
    f.ctl->SetApplicationObject(nullptr);
    f.Open();
    EXPECT_EQ(f.server->calls.size(), 0u);
    EXPECT_EQ(f.Tree().NodeCount(), 0u);
}

}  // namespace
