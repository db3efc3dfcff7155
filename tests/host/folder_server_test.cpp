// The workspace server backed by a folder: answer files, template names that
// must stay inside the workspace, argument documents, the symbol catalogue
// built from disk, and workspace events.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <functional>
#include <vector>

#include "Failure.h"

#include "FolderWorkspaceServer.h"
#include "HostTestSupport.h"
#include "XmlDocument.h"

namespace {

using hosttest::TempFolder;
using hosttest::WriteFile;
using symlib::FolderDatabaseServer;
namespace fs = std::filesystem;

TEST(TemplateNameEncoding, KeepsOnlyLettersDigitsDashAndUnderscore) {
    const struct {
        const char* name;
        const char* encoded;
    } cases[] = {
        {"PFD", "PFD"},
        {"Sim_2-b", "Sim_2-b"},
        {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"..", "%2E%2E"},
        {"P F;D", "P%20F%3BD"},
        {"%2F", "%252F"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(symlib::EncodeTemplateName(c.name), c.encoded) << c.name;
}

class FolderServer : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = root.path() / "ws";
        fs::create_directories(workspace / "Symbols");
        server = FolderDatabaseServer::Create();
    }

    // Runs a method with the Template argument built the way the panel builds it.
    std::shared_ptr<DataServiceCall> TemplateFolders(const std::string& name) {
        auto call = server->Context()->NewDataServiceCall();
        call->SetServiceName(symlib::kDataService);
        call->SetMethodName("DwgAppDiagram::GetDrawingTemplateFolders");
        call->SetOptions(0);
        call->BeginArguments();
        call->BeginElement("Template");
        call->AddAttribute("Name", name);
        call->EndElement("Template");
        call->Execute(0);
        return call;
    }

    std::shared_ptr<DataServiceCall> Run(const std::string& method) {
        auto call = server->Context()->NewDataServiceCall();
        call->SetServiceName(symlib::kDataService);
        call->SetMethodName(method);
        call->SetOptions(0);
        call->SetArgumentText("");
        call->Execute(0);
        return call;
    }

    TempFolder root;
    fs::path workspace;
    std::shared_ptr<FolderDatabaseServer> server;
};

TEST_F(FolderServer, ServesAnswerFilesAsStoredAndMissingOnesEmpty) {
    server->OpenWorkspace(workspace.string());
    auto missing = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_EQ(missing->Status(), DataServiceStatusSucceeded);
    EXPECT_EQ(missing->ResultXml(), "");
    EXPECT_EQ(TemplateFolders("PFD")->ResultXml(), "");

    const std::string catalogue = "<?xml version=\"1.0\"?>\r\n<T>\n  <Template Name=\"PFD\"/>  </T>\n";
    WriteFile(workspace / "templates.xml", catalogue);
    WriteFile(workspace / "templates" / "PFD.xml", "<F><SymbolLibrary/></F>");
    auto listed = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_EQ(listed->Status(), DataServiceStatusSucceeded);
    EXPECT_EQ(listed->ResultXml(), catalogue);
    EXPECT_EQ(TemplateFolders("PFD")->ResultXml(), "<F><SymbolLibrary/></F>");
    EXPECT_EQ(TemplateFolders("pfd")->ResultXml(), "") << "template names are exact";
}

TEST_F(FolderServer, TemplateNamesNeverReachOutsideTheTemplatesFolder) {
    server->OpenWorkspace(workspace.string());
    // Files a name with separators or dots would reach if it were used as a path.
    WriteFile(root.path() / "secret.xml", "<outside/>");
    WriteFile(workspace / "secret.xml", "<workspace/>");
    WriteFile(workspace / "templates.xml", "<catalogue/>");
    WriteFile(workspace / "templates" / "a" / "b.xml", "<nested/>");
    for (const char* name : {"../secret", "../../secret", "../templates", "a/b", "a\\b",
                             "../../etc/passwd", "/etc/passwd", "..", "."}) {
        EXPECT_EQ(TemplateFolders(name)->ResultXml(), "") << name;
    }
    // The encoded name is the one file a name can reach.
    WriteFile(workspace / "templates" / "a%2Fb.xml", "<encoded/>");
    EXPECT_EQ(TemplateFolders("a/b")->ResultXml(), "<encoded/>");
}

TEST_F(FolderServer, ArgumentDocumentCarriesAnyTemplateNameIntact) {
    server->OpenWorkspace(workspace.string());
    const std::string name = "Q\"&<>'; rm -rf *";
    WriteFile(workspace / "templates" / (symlib::EncodeTemplateName(name) + ".xml"), "<odd/>");
    auto call = TemplateFolders(name);
    EXPECT_EQ(call->ResultXml(), "<odd/>");

    auto parsed = XmlDocument::Create();
    auto& folderCall = dynamic_cast<symlib::FolderDataServiceCall&>(*call);
    ASSERT_TRUE(parsed->LoadXml(folderCall.ArgumentTextForServer()));
    EXPECT_EQ(parsed->DocumentElement().FirstChildElement("Template").AttributeText("Name"), name);
}

TEST_F(FolderServer, ArgumentTextMayBeGivenAsText) {
    server->OpenWorkspace(workspace.string());
    WriteFile(workspace / "templates" / "Sim.xml", "<sim/>");
    auto call = server->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppDiagram::GetDrawingTemplateFolders");
    call->SetArgumentText("<Template Name=\"Sim\"/>");
    call->Execute(0);
    EXPECT_EQ(call->ResultXml(), "<sim/>");
}

TEST_F(FolderServer, MisbuiltArgumentsAreRefused) {
    auto call = server->Context()->NewDataServiceCall();
    EXPECT_THROW(call->BeginElement("Template"), Failure) << "before BeginArguments";
    call->BeginArguments();
    EXPECT_THROW(call->AddAttribute("Name", "x"), Failure) << "outside an element";
    EXPECT_THROW(call->BeginElement("bad name"), Failure);
    EXPECT_THROW(call->BeginElement("<x>"), Failure);
    call->BeginElement("Template");
    EXPECT_THROW(call->AddAttribute("Na me", "x"), Failure);
    EXPECT_THROW(call->AddAttribute("Name", Variant(XmlDocument::Create())), Failure);
    EXPECT_THROW(call->EndElement("Other"), Failure);
    call->EndElement("Template");
    EXPECT_THROW(call->EndElement("Template"), Failure);

    // A Template without a Name: a clear failure, not an empty answer.
    server->OpenWorkspace(workspace.string());
    auto nameless = server->Context()->NewDataServiceCall();
    nameless->SetServiceName(symlib::kDataService);
    nameless->SetMethodName("DwgAppDiagram::GetDrawingTemplateFolders");
    nameless->BeginArguments();
    nameless->BeginElement("Template");
    nameless->EndElement("Template");
    try {
        nameless->Execute(0);
        FAIL() << "a nameless template was accepted";
    } catch (const Failure& failure) {
        EXPECT_NE(failure.record().description.find("Name"), std::string::npos);
        EXPECT_NE(nameless->Status(), DataServiceStatusSucceeded);
    }
}

TEST_F(FolderServer, RefusesUnknownMethodsServicesAndSecondRuns) {
    server->OpenWorkspace(workspace.string());
    auto unknown = server->Context()->NewDataServiceCall();
    unknown->SetServiceName(symlib::kDataService);
    unknown->SetMethodName("DwgAppDiagram::DropEverything");
    try {
        unknown->Execute(0);
        FAIL() << "an unknown method ran";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.record().source, symlib::kServerSource);
        EXPECT_NE(failure.record().description.find("DwgAppDiagram::DropEverything"), std::string::npos);
    }
    EXPECT_EQ(unknown->Status(), 0);

    auto otherService = server->Context()->NewDataServiceCall();
    otherService->SetServiceName("Other.Service");
    otherService->SetMethodName("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(otherService->Execute(0), Failure);

    auto once = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(once->Execute(0), Failure);
}

TEST_F(FolderServer, CallsWithoutAnOpenWorkspaceFail) {
    auto call = server->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppStockpile::ListSymbols");
    EXPECT_THROW(call->Execute(0), Failure);
    EXPECT_EQ(server->CurrentWorkspace(), nullptr);
    EXPECT_THROW(server->OpenWorkspace((root.path() / "nowhere").string()), Failure);
    EXPECT_EQ(server->CurrentWorkspace(), nullptr);
}

TEST_F(FolderServer, AnswerThatIsAFolderIsAFailureNotAnEmptyAnswer) {
    server->OpenWorkspace(workspace.string());
    fs::create_directories(workspace / "templates.xml");
    auto call = server->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(call->Execute(0), Failure);
}

TEST_F(FolderServer, SymbolRootIsTheAbsoluteSymbolsFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(root.path());
    server->OpenWorkspace("ws/");
    fs::current_path(previous);
    ASSERT_NE(server->CurrentWorkspace(), nullptr);
    EXPECT_EQ(server->CurrentWorkspace()->SymbolRootFolder(), (workspace / "Symbols").string());
}

TEST_F(FolderServer, StoredSymbolCatalogueWinsOverTheFolders) {
    WriteFile(workspace / "symbols.xml", "<Stored/>");
    WriteFile(workspace / "Symbols" / "A.sym", hosttest::SymbolText("A", 1));
    server->OpenWorkspace(workspace.string());
    auto call = Run("DwgAppStockpile::ListSymbols");
    EXPECT_EQ(call->Status(), DataServiceStatusSucceeded);
    EXPECT_EQ(call->ResultXml(), "<Stored/>");
}

// The catalogue's symbols as (Path, BehaviourKind or Error) pairs.
std::vector<std::pair<std::string, std::string>> CatalogueEntries(const std::string& xml) {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->LoadXml(xml)) << xml;
    std::vector<std::pair<std::string, std::string>> entries;
    if (!doc->DocumentElement()) return entries;
    for (const XmlNode& symbol : doc->DocumentElement().ChildElements("Symbol")) {
        entries.emplace_back(symbol.AttributeText("Path"),
                             symbol.Attribute("BehaviourKind").value_or("error"));
    }
    return entries;
}

TEST_F(FolderServer, BuildsTheSymbolCatalogueFromTheFolders) {
    const fs::path symbols = workspace / "Symbols";
    WriteFile(symbols / "Root.sym", hosttest::SymbolText("Root", 4));
    WriteFile(symbols / "Pumps" / "Pump.SYM", hosttest::SymbolText("Pump", 1));
    WriteFile(symbols / "Pumps" / "Displacement" / "Line.sym", hosttest::SymbolText("Line", 3));
    WriteFile(symbols / "Pumps" / "Broken.sym", "<Symbol");
    WriteFile(symbols / "Pumps" / "notes.txt", "not a symbol");
    fs::create_directories(symbols / "Pumps" / "Folder.sym");
    server->OpenWorkspace(workspace.string());

    auto call = Run("DwgAppStockpile::ListSymbols");
    EXPECT_EQ(call->Status(), DataServiceStatusSucceeded);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Root.sym", "4"},
        {"Pumps\\Broken.sym", "error"},
        {"Pumps\\Pump.SYM", "1"},
        {"Pumps\\Displacement\\Line.sym", "3"},
    };
    EXPECT_EQ(CatalogueEntries(call->ResultXml()), expected);
}

TEST_F(FolderServer, CatalogueWalkSurvivesLinkLoopsAndDeepFolders) {
    const fs::path symbols = workspace / "Symbols";
    WriteFile(symbols / "A" / "One.sym", hosttest::SymbolText("One", 1));
    fs::create_directory_symlink("..", symbols / "A" / "up");
    fs::create_directory_symlink(symbols, symbols / "A" / "root");
    fs::path deep = symbols / "Deep";
    for (int i = 0; i < 400; ++i) deep /= "d";
    WriteFile(deep / "Bottom.sym", hosttest::SymbolText("Bottom", 1));
    server->OpenWorkspace(workspace.string());

    const auto entries = CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "A\\One.sym");
    EXPECT_EQ(entries[1].first.rfind("Deep\\d\\d\\", 0), 0u);
    EXPECT_EQ(entries[1].first.substr(entries[1].first.size() - 10), "Bottom.sym");
}

// A subscriber that records the events it is given.
class Recorder : public IQXEventSubscriber {
public:
    void OnEvent(int32_t& lEventType, Variant&) override {
        events.push_back(lEventType);
        if (onEvent) onEvent();
    }
    std::vector<int32_t> events;
    std::function<void()> onEvent;
};

TEST_F(FolderServer, EventsReachEverySubscriberUntilItUnsubscribes) {
    auto source = server->Events();
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    int32_t cookie1 = source->Subscribe(first);
    int32_t cookie2 = source->Subscribe(second);
    EXPECT_NE(cookie1, -1);
    EXPECT_NE(cookie2, -1);
    EXPECT_NE(cookie1, cookie2);

    server->OpenWorkspace(workspace.string());
    server->CloseWorkspace();
    EXPECT_EQ(first->events, (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(second->events, (std::vector<int32_t>{3, 2}));

    source->Unsubscribe(cookie1);
    server->OpenWorkspace(workspace.string());
    server->OpenWorkspace(workspace.string());  // the open one is closed first
    EXPECT_EQ(first->events, (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(second->events, (std::vector<int32_t>{3, 2, 3, 2, 3}));
    EXPECT_THROW(source->Unsubscribe(cookie1), Failure) << "a cookie ends once";
}

TEST_F(FolderServer, AFailingSubscriberDoesNotKeepTheEventFromOthers) {
    auto source = server->Events();
    auto failing = std::make_shared<Recorder>();
    failing->onEvent = [] { throw Failure(440, "subscriber", "refused"); };
    auto other = std::make_shared<Recorder>();
    int32_t failingCookie = source->Subscribe(failing);
    source->Subscribe(other);
    EXPECT_THROW(server->FireEvent(3), Failure);
    EXPECT_EQ(other->events, (std::vector<int32_t>{3}));

    // A subscriber may end its subscription inside its own event.
    failing->onEvent = [&] { source->Unsubscribe(failingCookie); };
    server->FireEvent(1);
    server->FireEvent(1);
    EXPECT_EQ(failing->events, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(other->events, (std::vector<int32_t>{3, 1, 1}));
}

}  // namespace
