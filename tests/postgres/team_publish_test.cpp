// Publishing workspace folders to the team library, and serving them: the
// console answers match the folder server's for the same workspace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "TeamTestSupport.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamPublisher.h"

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

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A publish as a user whose state folder (where the stamps of the folder's
// files are kept) lies in home.
teamtest::CommandRun PublishAs(const std::filesystem::path& home, const std::string& ws,
                               const std::string& name,
                               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{SYMLIB_BINARY,    "publish", ws,  "--server",
                                  Server().Admin(), "--name",  name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return teamtest::RunCommand(argv, {"XDG_STATE_HOME=" + (home / "state").string()});
}

std::string StoredContent(const std::string& workspace, const std::string& path) {
    PgConnection admin(Server().Admin());
    PgResult rows = admin.Exec(
        "SELECT content FROM symlib.symbols s JOIN symlib.workspaces w ON w.id = s.workspace_id "
        "WHERE w.name = $1 AND s.path = $2",
        {PgParam::Text(workspace), PgParam::Text(path)}, "", true);
    return rows.Rows() == 0 ? "" : std::string(rows.Value(0, 0));
}

TEST(TeamPublish, FilesWithUnchangedStampsAreTakenFromTheLastPublishAndStillSeenWhenChanged) {
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string name = teamtest::UniqueName("stamps");
    const auto pump = temp.path() / "ws/Symbols/Pumps/Centrifugal.sym";
    // Files changed in the second before a publish read them are never stamped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto first = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(first.exitCode, 0) << first.err;

    // Other bytes of the same size with the old modification time: the
    // change time differs, so the file is read again.
    struct stat before {};
    ASSERT_EQ(::stat(pump.c_str(), &before), 0);
    std::string bytes = ReadBytes(pump);
    const auto at = bytes.find("Centrifugal");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'K';
    WriteFile(pump, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, pump.c_str(), times, 0), 0);
    auto second = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Has(second.out, "changed symbol Pumps\\Centrifugal.sym")) << second.out;
    EXPECT_TRUE(Has(second.out, "1 added, 1 changed, 0 removed") ||
                Has(second.out, "0 added, 1 changed, 0 removed"))
        << second.out;
    EXPECT_EQ(StoredContent(name, "Pumps\\Centrifugal.sym"), bytes);

    // Another folder replaces a symbol; this folder's stamped (unread) file
    // is read when the forced publish writes it back.
    const std::string other = (temp.path() / "other").string();
    teamtest::CopyFolder(ws, other);
    const std::string original = ReadBytes(temp.path() / "ws/Symbols/Vessels/Sphere.sym");
    WriteFile(temp.path() / "other/Symbols/Vessels/Sphere.sym", SymbolText("Sphere, other", 1));
    ASSERT_EQ(PublishAs(temp.path() / "o", other, name, {"--force"}).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(PublishAs(temp.path(), ws, name).exitCode, 1);  // moved on since
    auto back = PublishAs(temp.path(), ws, name, {"--force"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(Has(back.out, "changed symbol Vessels\\Sphere.sym")) << back.out;
    EXPECT_EQ(StoredContent(name, "Vessels\\Sphere.sym"), original);

    // Stamps that cannot be read are not used: every file is read.
    for (const auto& entry :
         std::filesystem::directory_iterator(temp.path() / "state/QX380SymbolLibrary/publish"))
        if (entry.path().extension() == ".files") WriteFile(entry.path(), "garbage\n");
    auto garbled = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(garbled.exitCode, 0) << garbled.err;
    EXPECT_TRUE(Has(garbled.out, "is up to date; nothing was written")) << garbled.out;
}

// The stamps file of the one folder published from home.
std::filesystem::path StampsFile(const std::filesystem::path& home) {
    for (const auto& entry :
         std::filesystem::directory_iterator(home / "state/QX380SymbolLibrary/publish"))
        if (entry.path().extension() == ".files") return entry.path();
    return {};
}

// The stamps record: the form's name (20 bytes), its version and the
// sanitizer's rules version (4 bytes each, least significant first), the
// files, and a SHA-256 of all before it, which Resealed makes again.
constexpr size_t kRulesAt = 24;
std::string Resealed(std::string record) {
    record.resize(record.size() - 32);
    return record + Sha256(record);
}

// The stamps record with the recorded SHA-256 of file (its 32 bytes follow
// its path) made zero, resealed.
std::string WithZeroHash(std::string record, const std::string& file) {
    const size_t at = record.find(file);
    if (at == std::string::npos) return "";
    record.replace(at + file.size(), 32, std::string(32, '\0'));
    return Resealed(record);
}

// One line of the earlier text form for file, whose SHA-256 is given as zero.
std::string TextLine(const std::filesystem::path& disk, const std::string& file) {
    struct stat st {};
    if (::stat(disk.c_str(), &st) != 0) return "";
    std::ostringstream line;
    line << std::string(64, '0') << ' ' << st.st_dev << ' ' << st.st_ino << ' ' << st.st_size << ' '
         << st.st_mtim.tv_sec << ' ' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << ' '
         << st.st_ctim.tv_nsec << ' ' << file << '\n';
    return line.str();
}

TEST(TeamPublish, AFileTakenByItsStampsIsNeitherReadNorInspectedUnderTheSameSanitizerRules) {
    TempFolder temp;
    const std::string ws = (temp.path() / "ws").string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::string name = teamtest::UniqueName("inspected");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(PublishAs(temp.path(), ws, name).exitCode, 0);
    // A dry run keeps the stamps without what the server holds, so the
    // stored hashes are listed from the server, not taken from the stamps.
    ASSERT_EQ(PublishAs(temp.path(), ws, name, {"--dry-run"}).exitCode, 0);
    const std::filesystem::path stamps = StampsFile(temp.path());
    ASSERT_FALSE(stamps.empty());
    const std::string saved = ReadBytes(stamps);
    ASSERT_EQ(saved.compare(0, 20, std::string("qx380-publish-files\0", 20)), 0);
    uint32_t rules = 0;
    for (size_t i = 0; i < 4; ++i)
        rules |= static_cast<uint32_t>(static_cast<unsigned char>(saved[kRulesAt + i])) << (8 * i);
    const std::string pump = "Pumps\\Centrifugal.sym";
    // The recorded SHA-256 of one file is made wrong: a publish that trusts
    // the stamps sees the file as changed, one that reads it sees nothing.
    const std::string wrong = WithZeroHash(saved, pump);
    ASSERT_FALSE(wrong.empty());
    std::string damaged = wrong;
    damaged[damaged.size() - 40] ^= 1;
    std::string otherRules = wrong;
    otherRules[kRulesAt] = static_cast<char>(otherRules[kRulesAt] + 1);
    const std::string text = "qx380-publish-files 2 sanitizer " + std::to_string(rules) + "\n" +
                             TextLine(temp.path() / "ws/Symbols/Pumps/Centrifugal.sym", pump) +
                             "end\n";
    const struct {
        const char* what;
        std::string record, expected;
    } cases[] = {
        {"trusted", wrong, "would have 0 added, 1 changed, 0 removed"},
        {"other sanitizer rules", Resealed(otherRules), "would have 0 added, 0 changed, 0 removed"},
        {"damaged (digest not made again)", damaged, "would have 0 added, 0 changed, 0 removed"},
        {"cut short", wrong.substr(0, wrong.size() / 2),
         "would have 0 added, 0 changed, 0 removed"},
        {"an earlier text form", "qx380-publish-files 1\n" + text.substr(text.find('\n') + 1),
         "would have 0 added, 0 changed, 0 removed"},
        {"the text form, read once", text, "would have 0 added, 1 changed, 0 removed"},
    };
    for (const auto& c : cases) {
        WriteFile(stamps, c.record);
        auto dry = PublishAs(temp.path(), ws, name, {"--dry-run"});
        ASSERT_EQ(dry.exitCode, 0) << c.what << "\n" << dry.err;
        EXPECT_TRUE(Has(dry.out, c.expected)) << c.what << "\n" << dry.out;
    }
    // The text form was replaced by the binary one, which keeps its stamps.
    EXPECT_EQ(ReadBytes(stamps).compare(0, 20, std::string("qx380-publish-files\0", 20)), 0);
    auto again = PublishAs(temp.path(), ws, name, {"--dry-run"});
    EXPECT_TRUE(Has(again.out, "would have 0 added, 1 changed, 0 removed")) << again.out;
}

// A symbol the check warns of (its drawing has no viewBox): told whenever
// the publish reads it, never when its stamps vouch for it.
std::string WarnedSymbol(const std::string& name) {
    return "<Symbol Name=\"" + name +
           "\" BehaviourKind=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 4 "
           "H8\"/></svg></Symbol>";
}

// The journal: its name (22 bytes), its version and the sanitizer's rules
// version (4 bytes each), then the digest of the record it extends.
constexpr size_t kJournalRecordAt = 30;

TEST(TeamPublish, AFewChangedFilesAreStampedInAJournalBesideTheRecordThatIsUsedOnlyWhole) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    const auto warned = temp.path() / "ws/Symbols/Warned.sym";
    WriteFile(warned, WarnedSymbol("Warned"));
    for (int i = 0; i < 9; ++i)
        WriteFile(temp.path() / "ws/Symbols" / ("Good" + std::to_string(i) + ".sym"),
                  SymbolText("Good " + std::to_string(i), 1));
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("journal");
    const std::string told = "check: Symbols/Warned.sym: warning: the drawing has no viewBox";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(PublishAs(temp.path(), ws, name).exitCode, 0);
    const std::filesystem::path stamps = StampsFile(temp.path());
    ASSERT_FALSE(stamps.empty());
    const std::string record = ReadBytes(stamps);
    const std::filesystem::path journalFile = stamps.string() + ".journal";

    // One file changed: read and published; its new stamps go to the
    // journal, and the record is not written again.
    WriteFile(warned, WarnedSymbol("Warned, changed"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto changed = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_TRUE(Has(changed.out, "0 added, 1 changed, 0 removed")) << changed.out;
    EXPECT_TRUE(Has(changed.out, told)) << changed.out;
    EXPECT_EQ(ReadBytes(stamps), record);
    const std::string journal = ReadBytes(journalFile);
    ASSERT_FALSE(journal.empty());

    // With the record as it was, the journal vouches for the changed file
    // only when it reads whole and extends that record.
    std::string damaged = journal;
    damaged[kJournalRecordAt + 40] ^= 1;
    std::string otherRecord = journal;
    otherRecord[kJournalRecordAt] ^= 1;
    const struct {
        const char* what;
        std::string journal;
        bool read;
    } cases[] = {
        {"whole", journal, false},
        {"damaged (digest not made again)", damaged, true},
        {"cut short", journal.substr(0, journal.size() - 1), true},
        {"of another record", Resealed(otherRecord), true},
    };
    for (const auto& c : cases) {
        WriteFile(stamps, record);
        WriteFile(journalFile, c.journal);
        auto again = PublishAs(temp.path(), ws, name);
        ASSERT_EQ(again.exitCode, 0) << c.what << "\n" << again.err;
        EXPECT_TRUE(Has(again.out, "is up to date; nothing was written")) << c.what << again.out;
        EXPECT_EQ(Has(again.out, told), c.read) << c.what << "\n" << again.out;
    }

    // More changed files than a share of the record: the record is written
    // whole again, with them, and the journal goes.
    WriteFile(stamps, record);
    WriteFile(journalFile, journal);
    for (int i = 0; i < 3; ++i)
        WriteFile(temp.path() / "ws/Symbols" / ("Good" + std::to_string(i) + ".sym"),
                  SymbolText("Good, changed " + std::to_string(i), 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto many = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_TRUE(Has(many.out, "0 added, 3 changed, 0 removed")) << many.out;
    EXPECT_NE(ReadBytes(stamps), record);
    EXPECT_FALSE(std::filesystem::exists(journalFile));
    auto after = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_FALSE(Has(after.out, told)) << after.out;
    EXPECT_TRUE(Has(after.out, "is up to date; nothing was written")) << after.out;
}

TEST(TeamPublish, ADrawingFoundUnsafeIsInspectedAgainByEveryPublishAndAChangedOneIsInspected) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    WriteFile(temp.path() / "ws/Symbols/Good.sym", SymbolText("Good", 1));
    const std::string scripted =
        "<Symbol Name=\"Scripted\" BehaviourKind=\"1\">\n<svg "
        "xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\">\n"
        "<script>alert(1)</script><path d=\"M0 0 L8 8\"/></svg></Symbol>";
    WriteFile(temp.path() / "ws/Symbols/Scripted.sym", scripted);
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("reinspected");
    // Old enough to be stamped, were they stamped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(PublishAs(temp.path(), ws, name, {"--allow-broken"}).exitCode, 0);

    auto again = PublishAs(temp.path(), ws, name);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(Has(again.out, "not allowed: Scripted.sym: line 3: <script> removed")) << again.out;

    // A clean file, stamped by the last publish, given a script.
    WriteFile(temp.path() / "ws/Symbols/Scripted.sym", SymbolText("Scripted", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(PublishAs(temp.path(), ws, name).exitCode, 0);
    std::string good = scripted;
    good.replace(good.find("Scripted"), 8, "Good");
    WriteFile(temp.path() / "ws/Symbols/Good.sym", good);
    auto changed = PublishAs(temp.path(), ws, name);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(Has(changed.out, "not allowed: Good.sym: line 3: <script> removed")) << changed.out;
    EXPECT_FALSE(Has(changed.out, "not allowed: Scripted.sym")) << changed.out;
}

TEST(TeamPublish, TheCheckReadsTheChangedFilesAndSaysOnceThatUnchangedOnesHadFindings) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    WriteFile(temp.path() / "ws/Symbols/Good.sym", SymbolText("Good", 1));
    WriteFile(temp.path() / "ws/Symbols/Warned.sym",
              "<Symbol Name=\"Warned\" BehaviourKind=\"1\"><svg "
              "xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 4 H8\"/></svg></Symbol>");
    const std::string ws = (temp.path() / "ws").string();
    const std::string name = teamtest::UniqueName("checked");
    const std::string warned = "check: Symbols/Warned.sym: warning: the drawing has no viewBox";
    const std::string earlier = "check: 1 symbol file unchanged since an earlier publish had";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto first = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Has(first.out, warned)) << first.out;
    EXPECT_FALSE(Has(first.out, earlier)) << first.out;

    // Nothing changed: the file is not read again, its finding is not told
    // again, and one line says there was one; the rules over the whole
    // workspace still run.
    auto again = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_FALSE(Has(again.out, "Symbols/Warned.sym")) << again.out;
    EXPECT_TRUE(Has(again.out, earlier)) << again.out;
    EXPECT_TRUE(Has(again.out, "check: templates.xml:1: warning:")) << again.out;
    EXPECT_TRUE(Has(again.out, "is up to date; nothing was written")) << again.out;

    // A stamped file broken since is read, checked and refused.
    WriteFile(temp.path() / "ws/Symbols/Good.sym", "<Symbol Name=\"Good\"");
    auto broken = PublishAs(temp.path(), ws, name);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(Has(broken.out, "check: Symbols/Good.sym:1: error:")) << broken.out;
    EXPECT_TRUE(Has(broken.out, "[not-a-symbol]")) << broken.out;
    EXPECT_TRUE(Has(broken.out, "not a symbol: Good.sym")) << broken.out;
    EXPECT_TRUE(Has(broken.out, earlier)) << broken.out;

    // Fixed, the file with findings changed as well: told again, as a check
    // of the whole folder tells it, and no earlier findings are left.
    WriteFile(temp.path() / "ws/Symbols/Good.sym", SymbolText("Good", 1));
    WriteFile(temp.path() / "ws/Symbols/Warned.sym", SymbolText("Warned", 1));
    auto fixed = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_FALSE(Has(fixed.out, "Symbols/")) << fixed.out;
    EXPECT_FALSE(Has(fixed.out, "unchanged since an earlier publish")) << fixed.out;
}

// Replaces the first "was" in the file at path by "now".
void Edit(const std::filesystem::path& path, const std::string& was, const std::string& now) {
    std::string text = ReadBytes(path);
    const size_t at = text.find(was);
    ASSERT_NE(at, std::string::npos) << path << ": " << was;
    WriteFile(path, text.replace(at, was.size(), now));
}

TEST(TeamPublish, TheWorkspaceRulesFindingsAreKeptWhileTheirDocumentsAndNamesStayTheSame) {
    TempFolder temp;
    const std::filesystem::path root = temp.path() / "ws";
    const std::string ws = root.string();
    teamtest::CopyFolder(TEST_WORKSPACE, ws);
    const std::filesystem::path pfd = root / "templates/PFD.xml";
    Edit(pfd, "Sim\\Unit-Ops\\Heater.sym", "Sim\\Unit-Ops\\Heaters.sym");
    const std::string name = teamtest::UniqueName("rules");
    const std::string missing =
        "warning: the replacement symbol \"Sim\\Unit-Ops\\Heaters.sym\" is not on disk";
    auto first = PublishAs(temp.path(), ws, name);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(Has(first.out, missing)) << first.out;

    // What the last publish kept is told while what the rules read is the
    // same: a kept finding made different here shows that it was taken.
    std::filesystem::path kept;
    for (const auto& entry :
         std::filesystem::directory_iterator(temp.path() / "state/QX380SymbolLibrary/publish"))
        if (entry.path().extension() == ".rules") kept = entry.path();
    ASSERT_FALSE(kept.empty());
    Edit(kept, "is not on disk", "is NOT on disk");
    const std::string keptLine =
        "warning: the replacement symbol \"Sim\\Unit-Ops\\Heaters.sym\" is NOT on disk";

    int version = 0;
    const std::filesystem::path heaters = root / "Symbols/Sim/Unit-Ops/Heaters.sym";
    const struct {
        const char* what;
        std::function<void()> change;
        std::string told, notTold;
    } steps[] = {
        {"a symbol's bytes changed",
         [&] {
             WriteFile(root / "Symbols/Pumps/Centrifugal.sym",
                       SymbolText("Centrifugal " + std::to_string(++version), 1));
         },
         keptLine, missing},
        {"the missing replacement added", [&] { WriteFile(heaters, SymbolText("Heaters", 1)); }, "",
         "Heaters.sym\" is"},
        {"the replacement removed again", [&] { std::filesystem::remove(heaters); }, missing,
         keptLine},
        {"nothing changed", [] {}, missing, keptLine},
        {"the folder document changed", [&] { Edit(pfd, "Path=\"Vessels\"", "Path=\"Vessel\""); },
         "warning: the folder entry \"Vessels\" names the folder \"Vessel\", which is not on disk",
         keptLine},
        {"the template catalogue changed",
         [&] { Edit(root / "templates.xml", "<Template ", "<Template Extra=\"1\" "); }, missing,
         keptLine},
    };
    for (const auto& step : steps) {
        step.change();
        auto run = PublishAs(temp.path(), ws, name);
        ASSERT_EQ(run.exitCode, 0) << step.what << "\n" << run.err;
        if (!step.told.empty()) {
            EXPECT_TRUE(Has(run.out, step.told)) << step.what << "\n" << run.out;
        }
        EXPECT_FALSE(Has(run.out, step.notTold)) << step.what << "\n" << run.out;
    }
}

TEST(TeamPublish,
     StoredHashesAreTakenFromTheStampsOnlyWhileTheWorkspaceIsTheSameAtTheSameRevision) {
    // Another folder publishes the same name in between: a publish since,
    // or the workspace deleted and made again at the revision the stamps
    // name. Either way this folder's forced publish must see what differs.
    for (const bool remade : {false, true}) {
        TempFolder temp;
        WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
        WriteFile(temp.path() / "ws/Symbols/Pump.sym", SymbolText("Pump", 1));
        const std::string ws = (temp.path() / "ws").string();
        const std::string name = teamtest::UniqueName(remade ? "remade" : "since");
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        ASSERT_EQ(PublishAs(temp.path(), ws, name).exitCode, 0);
        ASSERT_EQ(Revision(name), 1);

        const std::string other = (temp.path() / "other").string();
        teamtest::CopyFolder(ws, other);
        WriteFile(temp.path() / "other/Symbols/Pump.sym", SymbolText("Pump, other", 1));
        if (remade) {
            PgConnection admin(Server().Admin());
            admin.Exec("DELETE FROM symlib.workspaces WHERE name = $1", {PgParam::Text(name)});
        }
        ASSERT_EQ(PublishAs(temp.path() / "o", other, name, {"--force"}).exitCode, 0);
        ASSERT_EQ(Revision(name), remade ? 1 : 2);

        auto back = PublishAs(temp.path(), ws, name, {"--force"});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_TRUE(Has(back.out, "changed symbol Pump.sym")) << remade << "\n" << back.out;
        EXPECT_EQ(StoredContent(name, "Pump.sym"), SymbolText("Pump", 1)) << remade;
    }
}

// The folder the publish record and stamps go in is made for the user
// alone; another user can neither list it nor read the record. A folder
// above it that was there keeps its mode.
TEST(TeamPublish, TheStateFolderIsMadeForTheUserAloneAndFoldersAboveKeepTheirMode) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    WriteFile(temp.path() / "ws/Symbols/Pump.sym", SymbolText("Pump", 1));
    const auto above = temp.path() / "state/QX380SymbolLibrary";
    std::filesystem::create_directories(above);
    for (const auto& folder : {temp.path(), temp.path() / "state", above})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string kept = before ? before : "";
    ::setenv("XDG_STATE_HOME", (temp.path() / "state").c_str(), 1);
    PublishOptions options;
    options.folder = (temp.path() / "ws").string();
    options.conninfo = Server().Admin();
    options.name = teamtest::UniqueName("private");
    std::ostringstream out;
    const auto published = [&] {
        try {
            Publish(options, out);
            return true;
        } catch (...) {
            return false;
        }
    }();
    if (before)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    ASSERT_TRUE(published) << out.str();

    const auto folder = above / "publish";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(above.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::string record;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (!entry.path().has_extension()) record = entry.path().string();
    ASSERT_FALSE(record.empty());
    const std::vector<std::string> nobody{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                          "--clear-groups", "--"};
    const struct {
        std::vector<std::string> command;
        bool allowed;
    } cases[] = {
        {{"ls", above.string()}, true},
        {{"ls", folder.string()}, false},
        {{"cat", record}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = nobody;
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const auto run = teamtest::RunCommand(argv);
        EXPECT_EQ(run.exitCode == 0, c.allowed) << c.command[1] << "\n" << run.err;
    }
}

// The walk takes the files' status in a few threads, many folders ahead:
// what it tells of each folder stays together and in the order of a walk
// of one folder at a time (its files, then its subfolders).
TEST(TeamPublish, WhatTheWalkTellsOfEachFolderStaysTogetherInTheOrderOfItsFilesThenSubfolders) {
    TempFolder temp;
    WriteFile(temp.path() / "ws/templates.xml", "<Templates/>");
    const int folders = 80;
    for (int i = 0; i < folders; ++i) {
        const auto folder = temp.path() / "ws/Symbols" / ("F" + std::to_string(100 + i));
        WriteFile(folder / "Pump.sym", SymbolText("Pump", 1));
        WriteFile(folder / "bad\tname.sym", SymbolText("Bad", 1));
        std::filesystem::create_directories(folder / "bad\tsub");
    }
    PublishOptions options;
    options.folder = (temp.path() / "ws").string();
    options.conninfo = Server().Admin();
    options.name = teamtest::UniqueName("order");
    options.dryRun = true;
    std::ostringstream out;
    const PublishReport report = Publish(options, out);
    ASSERT_EQ(report.problems.size(), 2u * folders) << out.str();
    std::set<std::string> seen;
    for (size_t i = 0; i < report.problems.size(); i += 2) {
        const std::string& file = report.problems[i];
        const std::string folder = file.substr(0, 4);
        EXPECT_EQ(file, folder + "\\bad\tname.sym: the name holds a \"\\\" or a control character");
        EXPECT_EQ(report.problems[i + 1],
                  folder + "\\bad\tsub: the folder name holds a \"\\\" or a control character");
        EXPECT_TRUE(seen.insert(folder).second) << folder;
    }
    // The workspace, the template catalogue, the folders and their symbols.
    EXPECT_EQ(report.added.size(), 2u + 2u * folders);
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
