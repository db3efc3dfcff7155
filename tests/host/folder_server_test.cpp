// The workspace server backed by a folder: answer files, template names that
// must stay inside the workspace, argument documents, the symbol catalogue
// built from disk (prepared ahead of the open, kept in the catalogue cache),
// and workspace events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Failure.h"
#include "HostTestSupport.h"
#include "RegistryTools.h"
#include "ScopedRegistry.h"
#include "XmlDocument.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/folder/SymbolCatalogue.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

using hosttest::TempFolder;
using hosttest::WriteFile;
using symlib::FolderDatabaseServer;
namespace fs = std::filesystem;

// A byte outside the kept set becomes a percent sign and two uppercase hex digits, so the two
// UTF-8 bytes C3 A9 give %C3%A9. The dot is encoded too, which leaves no ".." in a file name. The
// percent sign is itself encoded: the name "%2F" becomes "%252F" and cannot meet the "%2F" that
// "/" produces.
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

// Gives each test a fresh folder holding ws/Symbols and a server with no workspace open. Tests
// call OpenWorkspace themselves, so they can put files in place before or after the open.
// TemplateFolders and Run both execute the call before returning it; a Failure from Execute passes
// through to the test, and a returned call is one that ran.
class FolderServer : public ::testing::Test {
  protected:
    void SetUp() override {
        workspace = root.path() / "ws";
        fs::create_directories(workspace / "Symbols");
        server = FolderDatabaseServer::Create();
    }

    // Runs a method with the Template argument built the way the panel builds it.
    std::shared_ptr<DataServiceCall> TemplateFolders(const std::string& name) {
        // The order matters: service and method are named, BeginArguments starts the document, and
        // the attribute must be added while Template is still open. MisbuiltArgumentsAreRefused
        // shows what other orders do.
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

    // Runs a method that takes no arguments, so the argument document is given as empty text
    // instead of being built element by element.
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

// The workspace is opened before the answer files exist, and they are found once written, so an
// answer is looked up when a call runs and not when the workspace opens. A missing file still
// counts as success.
TEST_F(FolderServer, ServesAnswerFilesAsStoredAndMissingOnesEmpty) {
    server->OpenWorkspace(workspace.string());
    auto missing = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_EQ(missing->Status(), DataServiceStatusSucceeded);
    EXPECT_EQ(missing->ResultXml(), "");
    EXPECT_EQ(TemplateFolders("PFD")->ResultXml(), "");

    // The mixed line ends and loose blanks are there to show that the text comes back byte for
    // byte. A server that parsed and rewrote the document would lose them.
    const std::string catalogue =
        "<?xml version=\"1.0\"?>\r\n<T>\n  <Template Name=\"PFD\"/>  </T>\n";
    WriteFile(workspace / "templates.xml", catalogue);
    WriteFile(workspace / "templates" / "PFD.xml", "<F><SymbolLibrary/></F>");
    auto listed = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_EQ(listed->Status(), DataServiceStatusSucceeded);
    EXPECT_EQ(listed->ResultXml(), catalogue);
    EXPECT_EQ(TemplateFolders("PFD")->ResultXml(), "<F><SymbolLibrary/></F>");
    EXPECT_EQ(TemplateFolders("pfd")->ResultXml(), "") << "template names are exact";
}

// The first ResultXml hands the text over; asking again reads the same file
// again, and says so when it was changed in place since the call ran.
TEST_F(FolderServer, AnAnswerAskedForAgainIsTheSameTextOrAFailure) {
    const std::string stored = "<SymbolCatalogue><Symbol Path=\"A.sym\"/></SymbolCatalogue>";
    WriteFile(workspace / "symbols.xml", stored);
    server->OpenWorkspace(workspace.string());
    auto call = Run("DwgAppStockpile::ListSymbols");
    EXPECT_EQ(call->ResultXml(), stored);
    EXPECT_EQ(call->ResultXml(), stored);
    // Replaced by another file under the same name: the call's answer stays.
    WriteFile(workspace / "symbols.new", "<Other/>");
    // The rename puts a different file under the name, while the one the call read is not written
    // to. Reading again by name alone would give "<Other/>" here, so the call has to stay with the
    // file it first read.
    fs::rename(workspace / "symbols.new", workspace / "symbols.xml");
    EXPECT_EQ(call->ResultXml(), stored);

    auto edited = Run("DwgAppStockpile::ListSymbols");
    EXPECT_EQ(edited->ResultXml(), "<Other/>");
    // Lets the file system's clock move on, so that the coming write gets a time different from
    // the one the call saw. "<Other/>" and "<Edit!/>" are both 8 bytes long, so the size cannot
    // give the change away.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteFile(workspace / "symbols.xml", "<Edit!/>");  // the same file, written over
    try {
        // The answer was already handed over once, so this request has to go back to the file. It
        // must throw, because returning either the new text or an empty one would pass for the
        // call's own answer.
        edited->ResultXml();
        ADD_FAILURE() << "a changed answer file was handed out as the call's answer";
    } catch (const Failure& failure) {
        EXPECT_NE(failure.record().description.find("changed after the call read it"),
                  std::string::npos);
    }
    // A catalogue built from the folders is kept in memory.
    fs::remove(workspace / "symbols.xml");
    WriteFile(workspace / "Symbols" / "A.sym", hosttest::SymbolText("A", 1));
    // With symbols.xml gone the same method builds its answer from the Symbols folder. There is no
    // single file to read again, so the second ResultXml must repeat the text of the first.
    auto built = Run("DwgAppStockpile::ListSymbols");
    const std::string first = built->ResultXml();
    EXPECT_NE(first.find("Path=\"A.sym\""), std::string::npos);
    EXPECT_EQ(built->ResultXml(), first);
}

// Each name is tried against a file that really exists where a plain path would lead, so an empty
// answer means the name was not followed, not merely that nothing was there.
TEST_F(FolderServer, TemplateNamesNeverReachOutsideTheTemplatesFolder) {
    server->OpenWorkspace(workspace.string());
    // Files a name with separators or dots would reach if it were used as a path.
    WriteFile(root.path() / "secret.xml", "<outside/>");
    WriteFile(workspace / "secret.xml", "<workspace/>");
    WriteFile(workspace / "templates.xml", "<catalogue/>");
    WriteFile(workspace / "templates" / "a" / "b.xml", "<nested/>");
    // Seen from ws/templates, "../secret" would be ws/secret.xml, "../../secret" the file beside
    // ws, "../templates" the catalogue itself, and "a/b" the nested file written above.
    for (const char* name : {"../secret", "../../secret", "../templates", "a/b", "a\\b",
                             "../../etc/passwd", "/etc/passwd", "..", "."}) {
        EXPECT_EQ(TemplateFolders(name)->ResultXml(), "") << name;
    }
    // The encoded name is the one file a name can reach.
    WriteFile(workspace / "templates" / "a%2Fb.xml", "<encoded/>");
    // The slash is encoded, so "a/b" now finds the single file a%2Fb.xml directly in the templates
    // folder, while the nested a/b.xml is still not reached.
    EXPECT_EQ(TemplateFolders("a/b")->ResultXml(), "<encoded/>");
}

// The name has to survive two separate encodings: XML escaping inside the argument document, and
// percent encoding in the file name. The answer proves the second, and parsing the argument text
// proves the first.
TEST_F(FolderServer, ArgumentDocumentCarriesAnyTemplateNameIntact) {
    server->OpenWorkspace(workspace.string());
    const std::string name = "Q\"&<>'; rm -rf *";
    WriteFile(workspace / "templates" / (symlib::EncodeTemplateName(name) + ".xml"), "<odd/>");
    auto call = TemplateFolders(name);
    EXPECT_EQ(call->ResultXml(), "<odd/>");

    auto parsed = XmlDocument::Create();
    // The argument text is read through the folder server's own call type. A cast to a reference
    // throws std::bad_cast if the server ever hands out another type, so no null check is needed.
    auto& folderCall = dynamic_cast<symlib::FolderDataServiceCall&>(*call);
    ASSERT_TRUE(parsed->LoadXml(folderCall.ArgumentTextForServer()));
    EXPECT_EQ(parsed->DocumentElement().FirstChildElement("Template").AttributeText("Name"), name);
}

// SetArgumentText takes the place of the BeginArguments sequence. The server must read the Name
// from this text just as it does from a document built step by step, and the call works without
// SetOptions.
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

// The builder follows a strict state: BeginArguments first, attributes only inside an open
// element, and an end that names the element now open. Names must be valid XML names, and an
// attribute value cannot be an object.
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
    // A refused end must leave Template open, since the matching EndElement that follows has to
    // succeed. After that no element is open, and the same call is refused.
    EXPECT_THROW(call->EndElement("Other"), Failure);
    call->EndElement("Template");
    EXPECT_THROW(call->EndElement("Template"), Failure);

    // A Template without a Name: a clear failure, not an empty answer.
    server->OpenWorkspace(workspace.string());
    // The workspace is open by now, so the failure can only come from the missing attribute. The
    // description must mention Name, which tells it apart from the failure of a call without a
    // workspace.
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

// Three refusals that must not look like an empty answer: a method the server does not know, a
// service that is not its own, and a call object executed a second time.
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
        EXPECT_NE(failure.record().description.find("DwgAppDiagram::DropEverything"),
                  std::string::npos);
    }
    // The method was refused before anything ran, so the status keeps the value 0 and does not
    // report success.
    EXPECT_EQ(unknown->Status(), 0);

    // The method named here is one the server does serve, which leaves the service name as the
    // reason for the refusal.
    auto otherService = server->Context()->NewDataServiceCall();
    otherService->SetServiceName("Other.Service");
    otherService->SetMethodName("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(otherService->Execute(0), Failure);

    // A call object is good for one Execute. The first run succeeds with an empty answer, as
    // templates.xml does not exist, so the second throws because it is a second run. A caller that
    // wants a fresh answer needs a new call.
    auto once = Run("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(once->Execute(0), Failure);
}

// A call can be made and filled in without a workspace; it is Execute that needs one. Opening a
// folder that does not exist throws and leaves CurrentWorkspace null, so a failed open does not
// leave a half-open workspace behind.
TEST_F(FolderServer, CallsWithoutAnOpenWorkspaceFail) {
    auto call = server->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppStockpile::ListSymbols");
    EXPECT_THROW(call->Execute(0), Failure);
    EXPECT_EQ(server->CurrentWorkspace(), nullptr);
    EXPECT_THROW(server->OpenWorkspace((root.path() / "nowhere").string()), Failure);
    EXPECT_EQ(server->CurrentWorkspace(), nullptr);
}

// Something does exist under the answer's name, so this is not the case of a missing file, which
// succeeds with an empty text. The caller must be able to tell "nothing stored" from "could not be
// read".
TEST_F(FolderServer, AnswerThatIsAFolderIsAFailureNotAnEmptyAnswer) {
    server->OpenWorkspace(workspace.string());
    fs::create_directories(workspace / "templates.xml");
    auto call = server->Context()->NewDataServiceCall();
    call->SetServiceName(symlib::kDataService);
    call->SetMethodName("DwgAppDiagram::ListDrawingTemplates");
    EXPECT_THROW(call->Execute(0), Failure);
}

// The relative "ws/" means ws only while the process stands in root. The old folder is restored
// before the path is compared, so the server must have made it absolute during the open, and the
// trailing slash must not show in the result.
TEST_F(FolderServer, SymbolRootIsTheAbsoluteSymbolsFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(root.path());
    server->OpenWorkspace("ws/");
    fs::current_path(previous);
    ASSERT_NE(server->CurrentWorkspace(), nullptr);
    EXPECT_EQ(server->CurrentWorkspace()->SymbolRootFolder(), (workspace / "Symbols").string());
}

// The stored text has no Symbol elements, though the folder holds A.sym. Getting it back unchanged
// shows that the file is served alone, neither merged with the folders nor checked against them.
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
    // A symbol that could not be read carries an Error attribute in place of BehaviourKind, so its
    // pair ends in "error". The order of the catalogue is kept, and the tests compare against it.
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->LoadXml(xml)) << xml;
    std::vector<std::pair<std::string, std::string>> entries;
    // The fatal ASSERT macros work only in functions returning void, so a text that does not parse
    // is reported by the EXPECT above and ends here as an empty list.
    if (!doc->DocumentElement()) return entries;
    for (const XmlNode& symbol : doc->DocumentElement().ChildElements("Symbol")) {
        entries.emplace_back(symbol.AttributeText("Path"),
                             symbol.Attribute("BehaviourKind").value_or("error"));
    }
    return entries;
}

// Pins the rules of the walk: a folder's own files come before those of its subfolders, both by
// name; paths use backslashes whatever the host uses; and the extension counts in either case. A
// broken symbol keeps its place as an error, while notes.txt and a folder named Folder.sym give no
// entry.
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

// Both links lead back to Symbols, "up" through a target relative to the folder that holds it and
// "root" through an absolute one. A walk that did not recognise a folder it had already entered
// would list One.sym again and again; exactly two entries may come out.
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
    // Must stop the test on another count, because the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "A\\One.sym");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The ten last characters compared below are the length of "Bottom.sym".
    EXPECT_EQ(entries[1].first.rfind("Deep\\d\\d\\", 0), 0u);
    EXPECT_EQ(entries[1].first.substr(entries[1].first.size() - 10), "Bottom.sym");
}

// The text the catalogue had when it was built as a document: the direct
// writer must give it byte for byte (escapes, order, errors, descriptions).
TEST_F(FolderServer, CatalogueTextIsTheDocumentModelsText) {
    const fs::path symbols = workspace / "Symbols";
    // Builds one symbol file; the last parameter goes in after the drawing and carries
    // descriptions or connection points. The name is inserted as it stands, so callers must pass
    // it already escaped for an XML attribute.
    auto sym = [](const std::string& name, int kind, const std::string& after = {}) {
        return "<?xml version=\"1.0\"?>\n<Symbol Name=\"" + name + "\" BehaviourKind=\"" +
               std::to_string(kind) +
               "\"><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle "
               "cx=\"5\" "
               "cy=\"5\" r=\"4\"/></svg>" +
               after + "</Symbol>\n";
    };
    WriteFile(symbols / "Pumps" / "A&B <x> \"q\".sym",
              sym("Amp &amp; &lt;Co&gt; &quot;q&quot; it&apos;s", 1));
    // The description holds nothing but white space, and the expected entry has no Description
    // attribute at all, rather than an empty one.
    WriteFile(symbols / "Pumps" / "Ctl.sym",
              sym("Tab&#9;New&#10;Line", 2, "<Description> \n </Description>"));
    // The literal is split before "code" because a hex escape takes in as many hex digits as
    // follow, and the "c" would become part of the last byte. The first byte of the name, C3, is
    // greater than "t", so this file is listed after the one starting with "tab".
    WriteFile(symbols / "Valves" / "\xC3\x9Cn\xC3\xAF.SYM", sym("\xC3\x9Cn\xC3\xAF"
                                                                "code",
                                                                3));
    // This text is 16 characters long, and the offset 15 in the expected message is the index of
    // the last of them.
    WriteFile(symbols / "Pumps" / "Broken.sym", "<Symbol Name=\"x\"");
    // The entry must show the cause inside the file: the Y of the connection point is not a
    // number. By contrast, the point in Root.sym has no Y at all, and that symbol is still listed
    // normally.
    WriteFile(symbols / "Pumps" / "BadPoint.sym",
              "<Symbol Name=\"x\" BehaviourKind=\"+4\"><svg/><ConnectionPoint X=\"1\" "
              "Y=\"z\"/></Symbol>");
    WriteFile(symbols / "Pumps" / "Sub" / "Other.sym", "<NotSymbol/>");
    // The description comes from the first Description element and from its direct text alone.
    // "First " and "part" are joined across the comment, the word inside the b element is dropped,
    // and the second element is ignored, which gives "First part". The tab in the file name tests
    // escaping in the Path and File attributes.
    WriteFile(symbols / "Valves" / "tab\tname.sym",
              sym("T", 1,
                  "<Description>First <!-- note --><b>bold</b>part</Description>"
                  "<Description>Second</Description>"));
    // White space is trimmed at both ends but kept inside, and a CDATA section counts as text. The
    // result is "Root & <base>", a line feed, a tab and "level", which the catalogue writes with
    // &#10; and &#09;.
    WriteFile(symbols / "Root.sym",
              sym("Root", 4,
                  "<ConnectionPoint X=\"1\"/>"
                  "<Description>\n  Root &amp; <![CDATA[<base>]]>\n\tlevel  </Description>"));
    // ROOT stands for the temporary folder's path, known only at run time. In attribute values the
    // ampersand, the less-than sign, the double quote, tabs and line feeds are escaped, while ">"
    // and the apostrophe are written as they are.
    std::string expected =
        "<SymbolCatalogue Root=\"ROOT\">"
        "<Symbol Path=\"Root.sym\" File=\"Root.sym\" Name=\"Root\" BehaviourKind=\"4\" "
        "Description=\"Root &amp; &lt;base>&#10;&#09;level\"/>"
        "<Symbol Path=\"Pumps\\A&amp;B &lt;x> &quot;q&quot;.sym\" File=\"A&amp;B &lt;x> "
        "&quot;q&quot;.sym\" "
        "Name=\"Amp &amp; &lt;Co> &quot;q&quot; it's\" BehaviourKind=\"1\"/>"
        "<Symbol Path=\"Pumps\\BadPoint.sym\" File=\"BadPoint.sym\" "
        "Error=\"&quot;ROOT/Pumps/BadPoint.sym&quot; "
        "is not a symbol file: connection point Y &quot;z&quot; is not a number\"/>"
        "<Symbol Path=\"Pumps\\Broken.sym\" File=\"Broken.sym\" "
        "Error=\"&quot;ROOT/Pumps/Broken.sym&quot; is not "
        "a symbol file: the XML does not parse (Error parsing start element tag at offset 15)\"/>"
        "<Symbol Path=\"Pumps\\Ctl.sym\" File=\"Ctl.sym\" Name=\"Tab&#09;New&#10;Line\" "
        "BehaviourKind=\"2\"/>"
        "<Symbol Path=\"Pumps\\Sub\\Other.sym\" File=\"Other.sym\" "
        "Error=\"&quot;ROOT/Pumps/Sub/Other.sym&quot; "
        "is not a symbol file: the root element is &lt;NotSymbol>, not &lt;Symbol>\"/>"
        "<Symbol Path=\"Valves\\tab&#09;name.sym\" File=\"tab&#09;name.sym\" Name=\"T\" "
        "BehaviourKind=\"1\" "
        "Description=\"First part\"/>"
        "<Symbol Path=\"Valves\\\xC3\x9Cn\xC3\xAF.SYM\" File=\"\xC3\x9Cn\xC3\xAF.SYM\" "
        "Name=\"\xC3\x9Cn\xC3\xAF"
        "code\" BehaviourKind=\"3\"/></SymbolCatalogue>";
    const std::string root = symbols.string();
    // The search goes on after the inserted path, not inside it. If the path itself held the four
    // letters ROOT, starting again at the same position would replace it without end.
    for (size_t at = expected.find("ROOT"); at != std::string::npos;
         at = expected.find("ROOT", at + root.size()))
        expected.replace(at, 4, root);
    EXPECT_EQ(symlib::BuildSymbolCatalogue(root), expected);
    // Placing the symbol reads the description the catalogue shows.
    EXPECT_EQ(SymbolFile::Read(root + "/Root.sym").description, "Root & <base>\n\tlevel");
    // A symbol folder that does not exist gives a catalogue with no entries, still naming its
    // root, and not a failure.
    EXPECT_EQ(symlib::BuildSymbolCatalogue((root + "/Nowhere")),
              "<SymbolCatalogue Root=\"" + root + "/Nowhere\"/>");
}

// A backslash is an ordinary character in a POSIX file name but the separator in catalogue paths.
// The file "Sub\Other.sym" in Pumps would get the very path of Other.sym in Pumps/Sub, and a
// reader could not tell which one was meant. Files below a folder with such a name are left out
// for the same reason.
TEST_F(FolderServer, NamesHoldingABackslashAreLeftOutOfTheCatalogue) {
    const fs::path symbols = workspace / "Symbols";
    WriteFile(symbols / "Pumps" / "Sub" / "Other.sym", hosttest::SymbolText("Other", 3));
    WriteFile(symbols / "Pumps" / "Sub\\Other.sym", hosttest::SymbolText("Backslashed", 1));
    WriteFile(symbols / "Pumps" / "Dir\\With" / "Inside.sym", hosttest::SymbolText("Inside", 1));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Pumps\\Sub\\Other.sym", "3"}};
    EXPECT_EQ(CatalogueEntries(symlib::BuildSymbolCatalogue(symbols.string())), expected);
}

// Removes a chain deeper than the path length allows, one level at a time.
void RemoveChain(const fs::path& top, const char* name) {
    // Each round moves the second level out to "next", deletes the emptied first level with
    // whatever side folder it holds, and moves "next" back under the old name. A chain of 1500
    // becomes one of 1499, and the paths spelled here stay at most two levels below top.
    while (fs::exists(top / name)) {
        std::error_code ec;
        // The innermost level has nothing to move out. It is deleted, "next" does not exist, and
        // the loop ends.
        if (fs::exists(top / name / name)) fs::rename(top / name / name, top / "next", ec);
        fs::remove_all(top / name, ec);
        if (fs::exists(top / "next")) fs::rename(top / "next", top / name, ec);
    }
}

TEST_F(FolderServer, CatalogueWalkIsNotLimitedByThePathLength) {
    // 1,500 levels of "dd" make a path longer than PATH_MAX; folders with a
    // second subfolder deep down make the walk come back up through them.
    const fs::path deep = workspace / "Symbols" / "Deep";
    fs::create_directories(deep);
    const std::string symbol = hosttest::SymbolText("S", 1);
    // Writes a symbol file relative to an open folder, since its full path would be too long to
    // pass to open. A failed ASSERT inside returns from the lambda only, and the test itself runs
    // on.
    auto put = [&](int folder, const char* name) {
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, symbol.data(), symbol.size()), static_cast<ssize_t>(symbol.size()));
        ::close(fd);
    };
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Goes down one level at a time, holding only the descriptor of the current folder and closing
    // it once the next is open. The "zz" folders are made beside the "dd" of levels 100 and 1400,
    // so the walk still has work there after it has been to the bottom.
    for (int level = 1; level <= 1500; ++level) {
        ASSERT_EQ(::mkdirat(fd, "dd", 0755), 0);
        if (level == 100 || level == 1400) {
            ASSERT_EQ(::mkdirat(fd, "zz", 0755), 0);
            const int side = ::openat(fd, "zz", O_RDONLY | O_DIRECTORY);
            put(side, level == 100 ? "Side100.sym" : "Side1400.sym");
            ::close(side);
        }
        const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    put(fd, "Bottom.sym");
    ::close(fd);
    WriteFile(workspace / "Symbols" / "Zed.sym", symbol);

    const auto entries =
        CatalogueEntries(symlib::BuildSymbolCatalogue((workspace / "Symbols").string()));
    // The chain is taken down before the results are checked, because a failed ASSERT_EQ below
    // would return from the test and leave it on disk.
    RemoveChain(deep, "dd");
    std::vector<std::string> files;
    for (const auto& [path, kind] : entries) {
        EXPECT_EQ(kind, "1") << path.substr(path.size() - 20);
        files.push_back(path.substr(path.rfind('\\') + 1));
    }
    // Depth first: the bottom of the chain, then the side folders on the way back up.
    EXPECT_EQ(files,
              (std::vector<std::string>{"Zed.sym", "Bottom.sym", "Side1400.sym", "Side100.sym"}));
    ASSERT_EQ(entries.size(), 4u);
    // The parts are "Deep", 1500 times a backslash and "dd", one more backslash and "Bottom.sym":
    // 4 + 4500 + 1 + 10 = 4515 characters. A path cut off on the way would be shorter.
    EXPECT_EQ(entries[1].first.size(), std::string("Deep").size() + 1500 * 3 + 1 + 10);
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here. A server that opened these as ordinary files would hang the test instead of failing it.
TEST_F(FolderServer, FifosAndOtherNonFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((workspace / "templates.xml").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((workspace / "Symbols" / "Pipe.sym").c_str(), 0644), 0);
    fs::create_directories(workspace / "templates");
    ASSERT_EQ(::mkfifo((workspace / "templates" / "PFD.xml").c_str(), 0644), 0);
    WriteFile(workspace / "Symbols" / "Real.sym", hosttest::SymbolText("Real", 1));
    server->OpenWorkspace(workspace.string());
    // Three ways to a file are tried: the template catalogue, a template's folders and a single
    // symbol. They must give the same error number and wording, so callers can treat them alike.
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { Run("DwgAppDiagram::ListDrawingTemplates"); }, [&] { TemplateFolders("PFD"); },
             [&] { SymbolFile::Read((workspace / "Symbols" / "Pipe.sym").string()); }}) {
        try {
            call();
            ADD_FAILURE() << "a FIFO was read";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), FailureNumber::PathFileAccessError);
            EXPECT_NE(failure.record().description.find("is not a file"), std::string::npos)
                << failure.record().description;
        }
    }
    // The catalogue leaves the FIFO out, as the listing does, and reads the rest.
    ASSERT_EQ(::mkfifo((workspace / "symbols.xml").c_str(), 0644), 0);
    // A symbols.xml that exists but is not a file is a failure. The server must not pass over it
    // and build from the folders, as it does once the FIFO is removed below.
    EXPECT_THROW(Run("DwgAppStockpile::ListSymbols"), Failure);
    fs::remove(workspace / "symbols.xml");
    const std::vector<std::pair<std::string, std::string>> expected = {{"Real.sym", "1"}};
    // Pipe.sym has the right extension but gives no entry, not even an error entry, unlike a file
    // that fails to parse.
    EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()), expected);
}

TEST_F(FolderServer, AnswersLargerThanTheLimitAreRefusedUnread) {
    // Sparse: the size is there, the disk space is not.
    for (const char* name : {"templates.xml", "symbols.xml"}) {
        const fs::path file = workspace / name;
        WriteFile(file, "");
        // One byte over the limit of 256 * 1024 * 1024 = 268435456, which is the 268435457 the
        // message must show. The size has to be checked before reading, or a quarter of a gigabyte
        // would be loaded first.
        fs::resize_file(file, symlib::kMaxAnswerBytes + 1);
    }
    server->OpenWorkspace(workspace.string());
    for (const char* method :
         {"DwgAppDiagram::ListDrawingTemplates", "DwgAppStockpile::ListSymbols"}) {
        try {
            Run(method);
            ADD_FAILURE() << method << " read an oversized answer";
        } catch (const Failure& failure) {
            // The message has to tell the user which file it is, how large it is and what the
            // limit is, so it is searched for the workspace path and for both sizes.
            const std::string& description = failure.record().description;
            EXPECT_NE(description.find(workspace.string()), std::string::npos) << description;
            EXPECT_NE(description.find("268435457 bytes"), std::string::npos) << description;
            EXPECT_NE(description.find("256 MiB"), std::string::npos) << description;
        }
    }
    fs::resize_file(workspace / "templates.xml", symlib::kMaxAnswerBytes);
    WriteFile(workspace / "templates.xml", "<T/>");
    // The refusal is not remembered. A new call looks at the file as it is now and reads the few
    // bytes it holds.
    EXPECT_EQ(Run("DwgAppDiagram::ListDrawingTemplates")->ResultXml(), "<T/>");
}

TEST_F(FolderServer, ATemplateCatalogueThatDoesNotParseIsAFailureSayingWhere) {
    server->OpenWorkspace(workspace.string());
    // Lines and columns count from 1. In the first text the third line has 7 characters, so the
    // fault at its end is column 8. In the second the closing ">" is the 26th character, but it
    // would be 28 if the two accented letters, two bytes each, were counted as bytes. The last
    // three have no place to name, only a reason.
    const struct {
        const char* text;
        const char* where;  // what the description holds after "templates.xml does not parse ("
    } cases[] = {
        {"<T>\n  <Template Name=\"PFD\">\n  <oops\n", "line 3, column 8: "},
        {"<T><Template Name=\"\xC3\xA9\xC3\xA9\" x/></T>",
         "line 1, column 26: "},  // characters, not bytes
        {"<T/><U/>", "more than one document element"},
        {"<T/>text", "text outside the document element"},
        {"<!-- only a comment -->", "no document element"},
    };
    for (const auto& c : cases) {
        WriteFile(workspace / "templates.xml", c.text);
        try {
            Run("DwgAppDiagram::ListDrawingTemplates");
            ADD_FAILURE() << c.text;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.record().source, symlib::kServerSource);
            // A prefix test again: the description must begin with the bare file name and then
            // give the place, so nothing may be put in front of it.
            EXPECT_EQ(failure.record().description.rfind(
                          std::string("templates.xml does not parse (") + c.where, 0),
                      0u)
                << failure.record().description;
        }
    }
    // A missing or empty file is an empty answer, as before.
    WriteFile(workspace / "templates.xml", "");
    EXPECT_EQ(Run("DwgAppDiagram::ListDrawingTemplates")->ResultXml(), "");
}

// ---- Catalogue prepared ahead of the open ------------------------------------------------

TEST_F(FolderServer, APreparedCatalogueServesTheNextOpenOnce) {
    // Puts 200 files into each of three folders, so the preparation has several folders to cross
    // and enough files to report progress on.
    for (int i = 0; i < 600; ++i)
        WriteFile(workspace / "Symbols" / ("F" + std::to_string(i % 3)) /
                      ("S" + std::to_string(i) + ".sym"),
                  hosttest::SymbolText("S", 1));
    std::vector<std::pair<size_t, size_t>> reports;
    // The callback runs during the preparation and returns true to let it go on. The reports are
    // read only after join, so the vector needs no lock.
    std::thread worker([&] {
        EXPECT_TRUE(server->PrepareWorkspace(workspace.string(), [&](size_t done, size_t known) {
            reports.emplace_back(done, known);
            return true;
        }));
    });
    worker.join();
    ASSERT_FALSE(reports.empty());
    // The last report must be the complete one, 600 of 600, or a progress display would stop short
    // of its end. The loop below checks that no report claims more files done than are known.
    EXPECT_EQ(reports.back(), std::make_pair(size_t{600}, size_t{600}));
    for (const auto& [done, known] : reports) EXPECT_LE(done, known);

    // What the open serves is what was prepared: a file removed since is still in it.
    fs::remove(workspace / "Symbols" / "F0" / "S0.sym");
    server->OpenWorkspace(workspace.string());
    // S0.sym is already deleted, so 600 can come only from the prepared text and 599 only from a
    // new walk. The first call uses the preparation up; keeping it longer would hide later changes
    // from the user.
    EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()).size(), 600u);
    EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()).size(), 599u)
        << "a later call builds afresh";

    // Opening another folder drops what was prepared for this one.
    EXPECT_TRUE(server->PrepareWorkspace(workspace.string()));
    fs::create_directories(root.path() / "other" / "Symbols");
    // This open matches a different folder, so the text prepared for the first one is thrown away.
    // S1.sym is deleted afterwards: 598 shows a fresh walk, where a surviving preparation would
    // still give 599.
    server->OpenWorkspace((root.path() / "other").string());
    fs::remove(workspace / "Symbols" / "F1" / "S1.sym");
    server->OpenWorkspace(workspace.string());
    EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()).size(), 598u);
}

TEST_F(FolderServer, ACancelledPreparationKeepsNothing) {
    for (int i = 0; i < 600; ++i)
        WriteFile(workspace / "Symbols" / ("S" + std::to_string(i) + ".sym"),
                  hosttest::SymbolText("S", 1));
    size_t lastDone = 0;
    // Returning false from the callback stops the build. It goes on while fewer than 256 files are
    // done, so the stop must come well before 600, and PrepareWorkspace answers false to say that
    // nothing is ready.
    EXPECT_FALSE(server->PrepareWorkspace(workspace.string(), [&](size_t done, size_t) {
        lastDone = done;
        return done < 256;
    }));
    EXPECT_LT(lastDone, 600u) << "the build stopped early";
    fs::remove(workspace / "Symbols" / "S0.sym");
    server->OpenWorkspace(workspace.string());
    // S0.sym was deleted after the cancelled build, so 599 means the open started afresh. A kept
    // partial result would give fewer entries, and a kept full one 600.
    EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()).size(), 599u);

    // With a stored catalogue nothing is built, and the file is served as before.
    WriteFile(workspace / "symbols.xml", "<Stored/>");
    bool called = false;
    // PrepareWorkspace still answers true, since the open can be served from the stored file. The
    // lambda notes that it was called and returns true in one expression; the flag staying false
    // shows that no symbols were counted.
    EXPECT_TRUE(server->PrepareWorkspace(workspace.string(),
                                         [&](size_t, size_t) { return called = true; }));
    EXPECT_FALSE(called);
    server->OpenWorkspace(workspace.string());
    EXPECT_EQ(Run("DwgAppStockpile::ListSymbols")->ResultXml(), "<Stored/>");
}

// The worker prepares the same workspace five times while this thread runs calls against it. The
// files do not change, so 300 entries is right whether a call is served from a preparation or from
// its own walk; another number would mean one thread saw the other's unfinished work.
TEST_F(FolderServer, PreparingOnAWorkerWhileTheServerIsUsedIsSafe) {
    for (int i = 0; i < 300; ++i)
        WriteFile(workspace / "Symbols" / ("S" + std::to_string(i) + ".sym"),
                  hosttest::SymbolText("S", 1));
    WriteFile(workspace / "templates.xml", "<T/>");
    server->OpenWorkspace(workspace.string());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < 5; ++round) server->PrepareWorkspace(workspace.string());
        done = true;
    });
    // Keep to EXPECT in this loop. An ASSERT would return from the test before join, and
    // destroying a thread that is still joinable ends the whole process.
    while (!done) {
        EXPECT_EQ(Run("DwgAppDiagram::ListDrawingTemplates")->ResultXml(), "<T/>");
        EXPECT_EQ(CatalogueEntries(Run("DwgAppStockpile::ListSymbols")->ResultXml()).size(), 300u);
    }
    worker.join();
}

// ---- Catalogue cache ------------------------------------------------------------------------

class CatalogueCache : public FolderServer {
  protected:
    // Builds through the cache, then moves the stamp of the cache just written, so the next build
    // may rely on it. BuildSymbolCatalogue with options gives an optional, and having no catalogue
    // is turned into an empty text, which no comparison here expects.
    std::string Cached() {
        symlib::CatalogueOptions options;
        options.useCache = true;
        std::string text = symlib::BuildSymbolCatalogue(symbols().string(), options).value_or("");
        TrustEverything();
        return text;
    }
    // The reference answer: the overload without options, which the cached text must match byte
    // for byte.
    std::string Uncached() { return symlib::BuildSymbolCatalogue(symbols().string()); }
    fs::path symbols() const { return workspace / "Symbols"; }
    std::string CacheFile() { return symlib::CatalogueCacheFile(symbols().string()); }

    // Files written a moment ago are not trusted from the cache (they may
    // change again within one tick of the file system's clock); move the
    // cache's own time far ahead so that every later build trusts what the
    // file identities and times say, and the change checks alone are tested.
    void TrustEverything() {
        std::ifstream in(CacheFile(), std::ios::binary);
        if (!in) return;  // none was written
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The search text is 7 characters long with its line feed, so the number starts at at + 7
        // and runs to the next line feed. It is replaced by a value just below the largest signed
        // 64-bit number, about 9.22e18, so it still fits such a type. An ASSERT that fails here
        // leaves this method only, not the test.
        const size_t at = text.find("\nstamp ");
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.find('\n', at + 1);
        text.replace(at + 7, end - at - 7, "9000000000000000000");
        WriteFile(CacheFile(), text);
    }
};

TEST_F(CatalogueCache, GivesTheUncachedAnswerOverEveryKindOfChange) {
    WriteFile(symbols() / "Pumps" / "Pump.sym", hosttest::SymbolText("Pump", 1, "Main pump"));
    WriteFile(symbols() / "Pumps" / "Gear.sym", hosttest::SymbolText("Gear", 2));
    WriteFile(symbols() / "Valves" / "Gate.sym", hosttest::SymbolText("Gate", 1));
    WriteFile(symbols() / "Broken.sym", "<Symbol");
    // The cache has to lie below XDG_CACHE_HOME, which must be set for the test run: its value is
    // used as a C string without a check for null.
    ASSERT_TRUE(CacheFile().rfind(::getenv("XDG_CACHE_HOME"), 0) == 0) << CacheFile();
    EXPECT_EQ(Cached(), Uncached());

    // The changes run in this order and build on each other. Gear.sym, removed in the second, is
    // written again for "description added", and the folder renames come last because the earlier
    // steps use the old names. A new change must fit the tree as the ones before it leave it.
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"file added",
         [&] { WriteFile(symbols() / "Valves" / "Ball.sym", hosttest::SymbolText("Ball", 1)); }},
        {"file removed", [&] { fs::remove(symbols() / "Pumps" / "Gear.sym"); }},
        {"file renamed",
         [&] {
             fs::rename(symbols() / "Valves" / "Gate.sym", symbols() / "Valves" / "Globe.sym");
         }},
        {"edited in place, size and times kept",
         [&] {
             // The hardest change to notice: the new text has the same length and the old
             // modification time is put back. What still differs is the file's change time, which
             // the system sets itself and utimensat cannot restore. A cache that compared size and
             // modification time alone would go on serving "Pump".
             const fs::path pump = symbols() / "Pumps" / "Pump.sym";
             struct stat before {};
             ASSERT_EQ(::stat(pump.c_str(), &before), 0);
             std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's tick
             WriteFile(pump, hosttest::SymbolText("Pomp", 1, "Main pomp"));  // same length
             const timespec times[2] = {before.st_atim, before.st_mtim};     // as touch -r does
             ASSERT_EQ(::utimensat(AT_FDCWD, pump.c_str(), times, 0), 0);
             struct stat after {};
             ASSERT_EQ(::stat(pump.c_str(), &after), 0);
             ASSERT_EQ(after.st_size, before.st_size);
             ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         }},
        {"broken file mended",
         [&] { WriteFile(symbols() / "Broken.sym", hosttest::SymbolText("Mended", 4)); }},
        {"description added",
         [&] {
             WriteFile(symbols() / "Pumps" / "Gear.sym",
                       hosttest::SymbolText("Gear", 2, "Rotary gear pump"));
         }},
        {"folder renamed", [&] { fs::rename(symbols() / "Pumps", symbols() / "Pumpen"); }},
        {"folder removed", [&] { fs::remove_all(symbols() / "Valves"); }},
    };
    for (const auto& c : changes) {
        c.make();
        // The reference is taken after the change and compared twice. The first cached build
        // starts from a cache that is out of date, the second from the one the first has just
        // written, so an error in either reading or rewriting shows.
        const std::string uncached = Uncached();
        EXPECT_EQ(Cached(), uncached) << c.change;
        EXPECT_EQ(Cached(), uncached) << c.change << ", from the rewritten cache";
    }
    // The loop only shows that the two builds agree. These checks make sure that the changes
    // really reached the catalogue and that both are not wrong in the same way.
    EXPECT_NE(Uncached().find("Name=\"Pomp\" BehaviourKind=\"1\" Description=\"Main pomp\""),
              std::string::npos);
    EXPECT_NE(Uncached().find("Description=\"Rotary gear pump\""), std::string::npos);
    EXPECT_NE(Uncached().find("Name=\"Mended\""), std::string::npos);
}

TEST_F(CatalogueCache, AnUnchangedFileIsNotReadAgain) {
    WriteFile(symbols() / "Pump.sym", hosttest::SymbolText("Pump", 1, "Main pump"));
    EXPECT_NE(Cached().find("Name=\"Pump\" BehaviourKind=\"1\" Description=\"Main pump\""),
              std::string::npos);
    // The cached result is what is served: a name and description changed
    // in the cache show.
    std::ifstream in(CacheFile(), std::ios::binary);
    std::string cache((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Texts in the cache are stored with their length in bytes in front: "Pump" is 4 and "Main
    // pump" is 9. The replacements have the same lengths, so the cache stays well formed and is
    // accepted.
    const std::string line = "4:Pump 9:Main pump\n";
    const size_t at = cache.find(line);
    ASSERT_NE(at, std::string::npos) << cache;
    cache.replace(at, line.size(), "4:Pimp 9:Main pimp\n");
    WriteFile(CacheFile(), cache);
    // The symbol file still says Pump, so Pimp can come only from the cache. If the file had been
    // read again, the old name would be back.
    EXPECT_NE(Cached().find("Name=\"Pimp\" BehaviourKind=\"1\" Description=\"Main pimp\""),
              std::string::npos);
}

// Starts from a cache that would be accepted and damages it in one way at a time. The answer must
// equal the uncached one each time, so a damaged cache costs a rebuild but does not fail the call
// or show in the catalogue.
TEST_F(CatalogueCache, ACacheThatCannotBeTrustedIsRebuilt) {
    WriteFile(symbols() / "Pump.sym", hosttest::SymbolText("Pump", 1, "Main pump"));
    WriteFile(symbols() / "Sub" / "Gate.sym", hosttest::SymbolText("Gate", 1));
    const std::string expected = Uncached();
    Cached();
    std::ifstream in(CacheFile(), std::ios::binary);
    // Taken after Cached() has moved the stamp, so this text on its own would be trusted. Whatever
    // is rejected below is rejected for the damage alone.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Works on a copy of the good text. If the text to replace is not there, the test fails, since
    // an undamaged cache would otherwise pass for a handled one.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The cache names its folder by the canonical path, with links resolved, so the search text
    // must be built from the same form.
    const std::string root = fs::canonical(symbols()).string();
    // The same files as the version before descriptions wrote them.
    std::string older = replaced("cache 2\n", "cache 1\n");
    // Version 1 has no description field. Pump.sym has one of 9 bytes and Gate.sym an empty one,
    // written "0:", so one field is cut from each of the two entries.
    for (const std::string description : {" 9:Main pump\n", " 0:\n"}) {
        const size_t at = older.find(description);
        ASSERT_NE(at, std::string::npos) << older;
        older.replace(at, description.size(), "\n");
    }
    // The random bytes are given with their length, 11, because the text starts with a zero byte
    // and would otherwise end there. The lengths of 999 and the count of 3 claim more than the
    // file holds, so a reader must check them against what is left before using them.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"random bytes", std::string("\x00\xff garbage\n", 11)},
        {"empty", ""},
        {"the version before descriptions", older},
        {"a later version", replaced("cache 2\n", "cache 3\n")},
        {"another folder", replaced(std::to_string(root.size()) + ":" + root, "4:/etc")},
        {"cut short", good.substr(0, good.size() - 10)},
        {"a name longer than the file", replaced("4:Pump", "999:Pump")},
        {"a description longer than the file", replaced("9:Main pump", "999:Main pump")},
        {"a count beyond the entries", replaced("count 2", "count 3")},
        {"trailing bytes", good + "x"},
    };
    // Each round ends with a rebuilt, valid cache, which the next one overwrites with its own
    // damage, so the order of the cases does not matter.
    for (const auto& c : cases) {
        WriteFile(CacheFile(), c.text);
        EXPECT_EQ(Cached(), expected) << c.what;
    }
    // A cache folder that cannot be written leaves the answer alone.
    fs::remove_all(fs::path(CacheFile()).parent_path());
    // With a plain file in the place of the cache folder, neither the folder nor the cache can be
    // created. TrustEverything then finds no cache to open and returns. The file is removed at the
    // end so that the folder can be made again.
    WriteFile(fs::path(CacheFile()).parent_path(), "a file where the folder should be");
    EXPECT_EQ(Cached(), expected);
    fs::remove(fs::path(CacheFile()).parent_path());
}

// A subscriber that records the events it is given.
class Recorder : public IQXEventSubscriber {
  public:
    // The event is recorded before the callback runs, so it is in the list even when the callback
    // throws or unsubscribes. The tests below count on that.
    void OnEvent(int32_t& lEventType, Variant&) override {
        events.push_back(lEventType);
        if (onEvent) onEvent();
    }
    std::vector<int32_t> events;
    std::function<void()> onEvent;
};

// The recorded numbers show 3 for an open and 2 for a close. Each subscription has a cookie of its
// own, and -1 is not a valid one.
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
    // Opening a workspace while one is open gives 2 and then 3, which makes the sequence 3, 2, 3,
    // 2, 3. The first subscriber stays at its first two events because its cookie has been ended.
    EXPECT_EQ(second->events, (std::vector<int32_t>{3, 2, 3, 2, 3}));
    EXPECT_THROW(source->Unsubscribe(cookie1), Failure) << "a cookie ends once";
}

TEST_F(FolderServer, AFailingSubscriberDoesNotKeepTheEventFromOthers) {
    auto source = server->Events();
    auto failing = std::make_shared<Recorder>();
    // This one subscribes first, so if delivery stopped at the first exception, the other
    // subscriber would get nothing.
    failing->onEvent = [] { throw Failure(440, "subscriber", "refused"); };
    auto other = std::make_shared<Recorder>();
    int32_t failingCookie = source->Subscribe(failing);
    source->Subscribe(other);
    // The failure is not swallowed either: FireEvent still throws it, yet the other subscriber has
    // received the event.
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

// Folder links whose target lies outside the symbol root are not walked:
// nothing below them is catalogued, and one record names the first and
// counts the rest. /proc is never walked, even when the user allows links
// outside.
class CatalogueLinks : public FolderServer {
  protected:
    hosttest::TempFolder outside;
    fs::path symbols;

    void SetUp() override {
        // Must come first, because the base method sets the workspace that the paths below are
        // built from.
        FolderServer::SetUp();
        symbols = workspace / "Symbols";
        WriteFile(symbols / "Pumps" / "Pump.sym", hosttest::SymbolText("Pump", 1));
        WriteFile(outside.path() / "Far" / "Far.sym", hosttest::SymbolText("Far", 1));
        fs::create_directories(symbols / "Obsolete");
        fs::create_directory_symlink(outside.path() / "Far", symbols / "Obsolete" / "Away");
        fs::create_directory_symlink("/proc", symbols / "Obsolete" / "System");
        // Obsolete sorts before Pumps, so the walk reaches the Pumps folder through this link
        // first. A folder is walked once, and its symbol is therefore listed under Obsolete\Inside
        // and not under Pumps.
        fs::create_directory_symlink(symbols / "Pumps", symbols / "Obsolete" / "Inside");
    }
    // Returns the catalogue together with the records the walk made. The options point at a local
    // vector, which is filled before the build returns and then copied out.
    std::pair<std::string, std::vector<std::string>> Build(symlib::WalkBounds bounds) {
        symlib::CatalogueOptions options;
        options.bounds = bounds;
        std::vector<std::string> records;
        options.records = &records;
        std::string text = symlib::BuildSymbolCatalogue(symbols.string(), options).value_or("");
        return {text, records};
    }
};

TEST_F(CatalogueLinks, LinksOutsideTheRootAreNotWalkedAndOneRecordTellsThem) {
    const auto [text, records] = Build({});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Obsolete\\Inside\\Pump.sym", "1"}};
    EXPECT_EQ(CatalogueEntries(text), expected) << "a link inside the root is walked";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("\"Obsolete\\Away\""), std::string::npos) << records[0];
    // Away comes before System by name and is the one named; System is the one more that is
    // counted. Many such links thus give a single record instead of a flood.
    EXPECT_NE(records[0].find("1 more folder link(s)"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("Follow Outside Links"), std::string::npos) << records[0];
}

// Allowing outside links lets Far.sym in through Away, but System leads to /proc and stays out. It
// is now the first and only link refused, so the record names it.
TEST_F(CatalogueLinks, TheUserMayAllowLinksOutsideButNeverIntoTheSystemFolders) {
    symlib::WalkBounds bounds;
    bounds.followOutsideLinks = true;
    const auto [text, records] = Build(bounds);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Obsolete\\Away\\Far.sym", "1"}, {"Obsolete\\Inside\\Pump.sym", "1"}};
    EXPECT_EQ(CatalogueEntries(text), expected);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("\"Obsolete\\System\""), std::string::npos) << records[0];
}

TEST_F(CatalogueLinks, TheRegistryValueOfThePanelsSettingsAllowsLinksOutside) {
    ScopedRegistry registry;
    EXPECT_FALSE(symlib::WalkBounds::OfUserSettings().followOutsideLinks) << "off by default";
    const std::string key =
        "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application\\Environments\\Sketch\\"
        "Symbol Library";
    // Only the word "true" turns the setting on, in upper or lower case and with blanks around it
    // ignored. Values such as "1" or "yes" leave it off, so an unclear value does not widen the
    // walk. The setting is read again in each round, as the value changes between them.
    for (const auto& [text, follows] : std::vector<std::pair<std::string, bool>>{
             {"True", true}, {" TRUE ", true}, {"1", false}, {"False", false}, {"yes", false}}) {
        ASSERT_EQ(RegistryTools::SetStringValue(RegistryTools::HKEY_CURRENT_USER, key,
                                                "Follow Outside Links", text),
                  0);
        EXPECT_EQ(symlib::WalkBounds::OfUserSettings().followOutsideLinks, follows) << text;
    }
}

// The root holds two entries, Obsolete and Pumps, which use up the bound of 2 before either folder
// is entered. The catalogue is therefore empty but still a valid document, and the record tells
// the user why.
TEST_F(CatalogueLinks, AWalkStopsAtItsBoundOnEntriesWithARecord) {
    symlib::WalkBounds bounds;
    bounds.mostEntries = 2;
    const auto [text, records] = Build(bounds);
    EXPECT_TRUE(CatalogueEntries(text).empty()) << text;
    ASSERT_EQ(records.size(), 1u) << "nothing below the first two folders is looked at";
    EXPECT_NE(records[0].find("stopped after 2 entries"), std::string::npos) << records[0];
}

// Under a limit of descriptors a folder and a symbol file that cannot be
// opened are named, with the cause, in the records.
TEST_F(CatalogueLinks, FilesAndFoldersThatFindNoDescriptorAreRecorded) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own for its checks;
    // with the table exhausted they misfire. The ordinary suites run this.
    GTEST_SKIP() << "the sanitizers' runtime cannot check with no descriptor left";
#endif
    WriteFile(symbols / "Valves" / "Deep" / "Valve.sym", hosttest::SymbolText("Valve", 1));
    // The descriptors are used up in a child process, so the test program itself keeps its own and
    // can go on reporting. The child gives its result through its exit code, as its memory is not
    // shared with the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every descriptor above the lowest free ones is taken; the walk's
        // root and one folder below it still open.
        std::vector<int> taken;
        // Opens descriptors until the system refuses, whatever the limit is, and then gives three
        // back. That lets the walk start but run out on its way down to Valves/Deep.
        for (int fd = ::open("/", O_RDONLY); fd >= 0; fd = ::open("/", O_RDONLY))
            taken.push_back(fd);
        for (int i = 0; i < 3 && !taken.empty(); ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        const auto [text, records] = Build({});
        bool named = false;
        for (const std::string& record : records)
            named = named || record.find("too many open files") != std::string::npos;
        // Leaves without running destructors or exit handlers, which belong to the parent: the
        // child must neither clean up the parent's test folders nor print a test report of its
        // own.
        _exit(named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed did not exit normally, so its status is checked for that first; the
    // exit code means something only then.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
