// Publishing workspace folders to the team library, and serving them: the
// console answers match the folder server's for the same workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TeamTestSupport.h"
#include "host/servers/postgres/PgConnection.h"

namespace {

using namespace symlib::team;
using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::Json;
using teamtest::Publish;
using teamtest::Server;

int64_t Revision(const std::string& workspace) {
    PgConnection admin(Server().Admin());
    PgResult rows = admin.Exec("SELECT revision FROM symlib.workspaces WHERE name = $1",
                               {PgParam::Text(workspace)});
    return rows.Rows() == 0 ? -1 : rows.Integer(0, 0);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(TeamPublish, WritesOnlyWhatChangedAndReportsIt) {
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string name = teamtest::UniqueName("changes");

    auto first = Publish(ws, Server().Admin(), name);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Has(first.out, "added symbol Pumps\\Centrifugal.sym")) << first.out;
    EXPECT_TRUE(Has(first.out, "added template PFD")) << first.out;
    EXPECT_TRUE(Has(first.out, "added template catalogue")) << first.out;
    EXPECT_TRUE(Has(first.out, "added folder Pumps\\Displacement")) << first.out;
    EXPECT_EQ(Revision(name), 1);

    auto again = Publish(ws, Server().Admin(), name);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Has(again.out, "is up to date; nothing was written")) << again.out;
    EXPECT_EQ(Revision(name), 1);

    WriteFile(temp.path() / "ws/Symbols/Pumps/Centrifugal.sym",
              SymbolText("Centrifugal pump, new", 1));
    std::filesystem::remove(temp.path() / "ws/Symbols/Vessels/Sphere.sym");
    WriteFile(temp.path() / "ws/Symbols/Vessels/Silo.sym", SymbolText("Silo", 1));
    WriteFile(temp.path() / "ws/templates/PFD.xml", "<Template Name=\"PFD\"/>");

    auto dry = Publish(ws, Server().Admin(), name, {"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(Has(dry.out, "would have 1 added, 2 changed, 1 removed; nothing was written"))
        << dry.out;
    EXPECT_EQ(Revision(name), 1);

    auto second = Publish(ws, Server().Admin(), name);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    for (const char* line :
         {"added symbol Vessels\\Silo.sym", "changed symbol Pumps\\Centrifugal.sym",
          "changed template PFD", "removed symbol Vessels\\Sphere.sym",
          "as revision 2: 1 added, 2 changed, 1 removed"})
        EXPECT_TRUE(Has(second.out, line)) << line << "\n" << second.out;
    EXPECT_EQ(Revision(name), 2);
}

TEST(TeamPublish, AFileThatIsNotASymbolRefusesThePublishUnlessAllowed) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    WriteFile(temp.path() / "ws/Symbols/Good.sym", SymbolText("Good", 1));
    WriteFile(temp.path() / "ws/Symbols/Bad.sym", "<Symbol Name=\"Bad\"");
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("broken");

    auto refused = Publish(ws, Server().Admin(), name);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Has(refused.out, "not a symbol: Bad.sym")) << refused.out;
    EXPECT_TRUE(Has(refused.err, "nothing was published")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "--allow-broken")) << refused.err;
    EXPECT_EQ(Revision(name), -1);

    auto allowed = Publish(ws, Server().Admin(), name, {"--allow-broken"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_TRUE(Has(allowed.out, "added symbol Bad.sym")) << allowed.out;
    EXPECT_EQ(Revision(name), 1);

    auto notAWorkspace = Publish((temp.path() / "ws/Symbols").string(), Server().Admin(), name);
    EXPECT_EQ(notAWorkspace.exitCode, 1);
    EXPECT_TRUE(Has(notAWorkspace.err, "has no Symbols folder")) << notAWorkspace.err;
}

TEST(TeamPublish, ADrawingTheSanitizerWouldChangeRefusesThePublishUnlessAllowed) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    WriteFile(temp.path() / "ws/Symbols/Good.sym", SymbolText("Good", 1));
    WriteFile(temp.path() / "ws/Symbols/Scripted.sym",
              "<Symbol Name=\"Scripted\" BehaviourKind=\"1\">\n<svg "
              "xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\">\n"
              "<script>alert(1)</script><path d=\"M0 0 L8 8\"/></svg></Symbol>");
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("unsafe");

    auto refused = Publish(ws, Server().Admin(), name);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Has(refused.out, "not allowed: Scripted.sym: line 3: <script> removed"))
        << refused.out;
    EXPECT_TRUE(Has(refused.out, "check: ")) << "the check's findings are told: " << refused.out;
    EXPECT_TRUE(Has(refused.err, "nothing was published")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "--allow-broken")) << refused.err;
    EXPECT_EQ(Revision(name), -1);

    auto allowed = Publish(ws, Server().Admin(), name, {"--allow-broken"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_TRUE(Has(allowed.out, "added symbol Scripted.sym")) << allowed.out;
    EXPECT_EQ(Revision(name), 1);
}

// The answers of one script, with the places of the workspace on disk made
// the same so that only what the servers answered is compared.
std::vector<std::string> Answers(const teamtest::CommandRun& run, const std::string& root) {
    std::vector<std::string> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        Json answer = Json::parse(line, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << line;
        if (answer.value("cmd", "") == "open") answer.erase("result");
        std::string text = answer.dump();
        for (const std::string& from :
             {root, Json(root).dump().substr(1, Json(root).dump().size() - 2)}) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, from.size(), "ROOT");
        }
        answers.push_back(text);
    }
    return answers;
}

TEST(TeamServe, TheSampleServedFromTheServerAnswersAsTheFolderServerDoes) {
    const std::string name = teamtest::UniqueName("sample");
    ASSERT_EQ(Publish(TEST_WORKSPACE, Server().Admin(), name).exitCode, 0);

    std::ifstream demo(DEMO_SCRIPT);
    std::string script((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
    script.erase(script.rfind("quit"));
    script +=
        "call SymbolLibraryList\ncall DrawingTemplates\ncall GetTemplateConversionTargets PFD\n"
        "call TemplateBasedOn Sim\ncall IsFolderInTemplate Pumps PFD\nreset-tree PFD\nclick "
        "102:Pumps\\Displacement\n"
        "state\nclose\nopen\nstate\nquit\n";

    TempFolder temp;
    const std::vector<std::string> env{"XDG_CACHE_HOME=" + (temp.path() / "cache").string(),
                                       "XDG_STATE_HOME=" + (temp.path() / "state").string()};
    auto folder = teamtest::RunCommand(
        {SYMLIB_BINARY, "run", "--store", (temp.path() / "store1").string(), TEST_WORKSPACE}, env,
        script);
    auto team =
        teamtest::RunCommand({SYMLIB_BINARY, "run", "--store", (temp.path() / "store2").string(),
                              "--server", Server().As("reader"), "--workspace", name},
                             env, script);
    ASSERT_EQ(folder.exitCode, 0) << folder.err;
    ASSERT_EQ(team.exitCode, 0) << team.err;

    const std::string folderRoot = std::filesystem::canonical(TEST_WORKSPACE).string();
    const std::string mirrorRoot =
        Json::parse(team.out.substr(0, team.out.find('\n')))["result"]["symbolRoot"];
    ASSERT_TRUE(Has(mirrorRoot, (temp.path() / "cache/QX380SymbolLibrary/mirror/").string()))
        << mirrorRoot;
    const auto expected = Answers(folder, folderRoot);
    const auto served =
        Answers(team, mirrorRoot.substr(0, mirrorRoot.size() - std::string("/Symbols").size()));
    ASSERT_EQ(served.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(served[i], expected[i]) << "answer " << i;
    // The script did reach the symbols (a pump was placed).
    EXPECT_TRUE(Has(folder.out, "Centrifugal")) << folder.out;
}

}  // namespace
