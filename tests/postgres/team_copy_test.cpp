// The local copy a team can trust: it knows the server it came from, every
// wait for the server or for another symlib has a bound, an update is shown
// all at once or not at all, and a newer server still shows the copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "Failure.h"
#include "TeamTestSupport.h"
#include "host/app/SessionErrorLog.h"
#include "host/servers/postgres/PgConnection.h"
#include "host/servers/postgres/TeamLibrarySource.h"
#include "host/servers/postgres/TeamMirror.h"
#include "host/servers/postgres/TeamSchema.h"

namespace {

using namespace symlib::team;
using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
using teamtest::PrivateServer;
using teamtest::Publish;
using teamtest::Server;
namespace fs = std::filesystem;

// The error log of the test, and sources of a workspace with copies of their own.
class TeamCopy : public ::testing::Test {
  protected:
    // The tests edit and republish the workspace, so each works on its own copy under m_temp and
    // TEST_WORKSPACE stays as it is. The log is installed first, so nothing the setup records is
    // lost.
    void SetUp() override {
        symlib::SessionErrorLog::Install(m_log);
        teamtest::CopyFolder(TEST_WORKSPACE, m_ws);
    }
    // Each call makes a new source. Two calls with the same copy name therefore act as two opens
    // of one folder, and what the second knows about the first comes from disk. A lockWait of zero
    // keeps the defaults of Options.
    std::shared_ptr<TeamLibrarySource> Source(const std::string& conninfo, const std::string& copy,
                                              std::chrono::milliseconds lockWait = {}) {
        TeamLibrarySource::Options options;
        options.conninfo = conninfo;
        options.workspace = m_name;
        // A plain name such as "copy" lands in the test's temporary folder, while an absolute path
        // is taken as it is, which lets a test put the copy on a disk of its own. The name must
        // not be empty, because front() is read.
        options.mirror = copy.front() == '/' ? copy : (m_temp.path() / copy).string();
        // Both waits are shortened together, so the bound holds whether or not a complete copy
        // exists already.
        if (lockWait.count()) options.lockWait = options.firstCopyWait = lockWait;
        return TeamLibrarySource::Create(options);
    }
    // The records logged since the last call, one a line.
    std::string Records() {
        std::string text;
        for (const auto& record : m_log->Take()) text += record.description + "\n";
        return text;
    }
    // Runs body on a thread and waits at most a minute for it: a wait without
    // a bound fails the test instead of hanging it.
    template <typename Body>
    static bool Bounded(Body body) {
        // The async policy is needed: a deferred task would not start by itself, and wait_for
        // would report it as deferred instead of ready.
        auto done = std::async(std::launch::async, body);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within a minute";
            // The body uses the caller's locals by reference, so they have to stay alive until it
            // has ended.
            done.wait();
            return false;
        }
        // get() rethrows in the calling thread what the body threw. Tests that expect a failure
        // therefore catch it inside the body.
        done.get();
        return true;
    }
    // Gives paths relative to Symbols, such as "Pumps/Gear.sym", so two folders can be compared as
    // sets. Folders are left out, and a link to a folder is neither listed nor entered, so an
    // empty folder or such a link has to be looked for separately. A missing Symbols folder
    // throws.
    std::set<std::string> SymbolsOf(const std::string& folder) {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder + "/Symbols"))
            if (!entry.is_directory())
                files.insert(fs::relative(entry.path(), folder + "/Symbols").string());
        return files;
    }

    // Declared before m_ws, whose initializer already needs the path.
    TempFolder m_temp;
    std::shared_ptr<symlib::SessionErrorLog> m_log =
        std::make_shared<symlib::SessionErrorLog>(nullptr);
    const std::string m_ws = (m_temp.path() / "ws").string();
    // Publishes and opens share this one name; a source finds the workspace of its test by it.
    const std::string m_name = teamtest::UniqueName("copy");
};

TEST_F(TeamCopy, ACopyOfARecreatedServerIsComparedInFullAndServesOnlyTheNewServersSymbols) {
    PrivateServer server;
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name).exitCode, 0);
    auto source = Source(server.Conninfo() + " user=reader", "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    // A first copy logs nothing, so the records read further down come from the recreated server
    // alone.
    EXPECT_EQ(Records(), "");

    // A new server at the same place, published up to the same revision with
    // other content: host, port, database, workspace number and revision all
    // come back the same.
    server.Recreate();
    // One file goes and one changes its content. With the revision unchanged, a copy that went by
    // the number alone would keep both old files.
    fs::remove(m_ws + "/Symbols/Pumps/Gear.sym");
    WriteFile(m_ws + "/Symbols/Pumps/Centrifugal.sym", SymbolText("Centrifugal, other", 1));
    // The folder's base is the old server's revision: the new one is published over with --force.
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name, {"--force"}).exitCode, 0);

    // A new source on the same folder: it has to notice the other server from what the copy keeps
    // on disk.
    auto again = Source(server.Conninfo() + " user=reader", "copy");
    ASSERT_TRUE(again->Prepare(nullptr));
    EXPECT_FALSE(again->ReadOnly());
    EXPECT_FALSE(fs::exists(again->Folder() + "/Symbols/Pumps/Gear.sym"));
    std::ifstream in(again->Folder() + "/Symbols/Pumps/Centrifugal.sym", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              SymbolText("Centrifugal, other", 1));
    const std::string records = Records();
    EXPECT_NE(records.find("compared in full"), std::string::npos) << records;
    EXPECT_NE(records.find("not the one the local copy was made from"), std::string::npos)
        << records;

    // The next open trusts the copy again and says nothing.
    ASSERT_TRUE(Source(server.Conninfo() + " user=reader", "copy")->Prepare(nullptr));
    // This also shows that the full compare stored the new server's identity; otherwise the same
    // records would come at each open.
    EXPECT_EQ(Records(), "");
}

TEST_F(TeamCopy, AFrozenServerGivesABoundedAnswerAndTheCopyIsShownReadOnly) {
    PrivateServer server;
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name).exitCode, 0);
    ASSERT_TRUE(Source(server.Conninfo() + " user=reader", "copy")->Prepare(nullptr));
    // Drops what the setup logged, so the records checked at the end belong to the open on the
    // frozen server.
    Records();

    // Connected before the server froze: the sync's statements give up.
    PgConnection connected(server.Conninfo() + " user=reader");
    // Two seconds is far below the minute Bounded allows, so a pass means that this timeout ended
    // the wait.
    connected.SetAnswerTimeout(std::chrono::seconds(2));
    // The id is read before the freeze because this query needs an answer.
    const int64_t id =
        connected.Exec("SELECT id FROM symlib.workspaces WHERE name = $1", {PgParam::Text(m_name)})
            .Integer(0, 0);
    server.Freeze();
    std::string failure;
    ASSERT_TRUE(Bounded([&] {
        try {
            // The sync goes to another folder, so the complete copy in "copy" stays untouched for
            // the second half of the test.
            TeamMirror((m_temp.path() / "other").string()).Sync(connected, id);
        } catch (...) {
            failure = CaughtFailure().description;
        }
    }));
    EXPECT_NE(failure.find("got no answer"), std::string::npos) << failure;
    // A connection that ran into the timeout counts as lost: a late answer could otherwise be
    // taken for that of a later statement.
    EXPECT_FALSE(connected.Ok());

    // An open while it is frozen: the connect gives up (5 s by default) and
    // the complete copy is shown read-only.
    auto source = Source(server.Conninfo() + " user=reader", "copy");
    ASSERT_TRUE(Bounded([&] { EXPECT_TRUE(source->Prepare(nullptr)); }));
    EXPECT_TRUE(source->ReadOnly());
    const std::string records = Records();
    EXPECT_NE(records.find("is shown read-only"), std::string::npos) << records;
    server.Thaw();
}

// A reopen takes the connection the stopped listener leaves: one the server
// closed meanwhile is replaced, one to a frozen server is given up as a
// connect would be.
TEST_F(TeamCopy, AReopenOnTheListenersConnectionSurvivesItsLossAndIsBoundedWhenFrozen) {
    PrivateServer server;
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name).exitCode, 0);
    auto source = Source(server.Conninfo() + " user=reader", "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    // Attaching starts the listener whose connection the next Prepare takes over.
    source->Attach();

    // The session's own connection is closed by the server (a role may end its own backends).
    PgConnection(server.Conninfo() + " user=reader")
        .Exec(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'reader' AND "
            "pid <> pg_backend_pid()");
    // A new symbol is published after the connection was lost. Finding it in the copy proves that
    // Prepare reached the server and did not just show the old copy.
    WriteFile(m_ws + "/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name).exitCode, 0);
    ASSERT_TRUE(source->Prepare(nullptr));
    EXPECT_FALSE(source->ReadOnly());
    EXPECT_TRUE(fs::exists(source->Folder() + "/Symbols/Pumps/Booster.sym"));
    // Prepare has used up the listener's connection, so the source is attached again: the freeze
    // below must hit a connection that is already open.
    source->Attach();
    source->Poll();
    Records();

    server.Freeze();
    ASSERT_TRUE(Bounded([&] { EXPECT_TRUE(source->Prepare(nullptr)); }));
    EXPECT_TRUE(source->ReadOnly());
    const std::string records = Records();
    EXPECT_NE(records.find("is shown read-only"), std::string::npos) << records;
    server.Thaw();
    source->Detach();
}

// A symlib that holds the copy's lock and does nothing more.
class FrozenLockHolder {
  public:
    // Returns once the child holds the lock: the child locks, writes one byte and stops itself,
    // and the parent blocks in read() until that byte comes. Without this handshake a test could
    // open the copy before the lock is taken. If the pipe cannot be made, there is no child and no
    // lock.
    explicit FrozenLockHolder(const std::string& lock) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The file is opened after the fork, because a flock belongs to the open file. Opened
            // before, it would be shared with the parent and outlive the child. A stopped process
            // keeps its lock.
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
            ::flock(fd, LOCK_EX);
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            ::raise(SIGSTOP);
            ::pause();
            ::_exit(0);
        }
        char byte;
        [[maybe_unused]] auto n = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~FrozenLockHolder() { Kill(); }
    // SIGKILL also ends a stopped process, and its death releases the lock. After waitpid the
    // child is gone, so the caller can count on the lock being free.
    void Kill() {
        // The guard matters: kill() with -1 signals every process it may reach, and with 0 the
        // caller's own process group. It also makes the destructor harmless after an explicit
        // Kill.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
};

TEST_F(TeamCopy, AFrozenLockHolderGivesABoundedAnswerAndTheCopyCatchesUpAfterIt) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    const std::string reader = Server().As("reader");
    ASSERT_TRUE(Source(reader, "copy")->Prepare(nullptr));
    // Puts the server one revision ahead of the copy, so there is an update that the held lock
    // keeps back.
    WriteFile(m_ws + "/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);

    // The lock file lies beside the copy's folder and is named after it: "copy" is locked through
    // "copy.lock".
    FrozenLockHolder holder((m_temp.path() / "copy.lock").string());
    auto source = Source(reader, "copy", std::chrono::seconds(1));
    ASSERT_TRUE(Bounded([&] { EXPECT_TRUE(source->Prepare(nullptr)); }));
    EXPECT_TRUE(source->ReadOnly());
    // The missing symbol shows that the earlier revision is on display, not a half-made update.
    EXPECT_FALSE(fs::exists(source->Folder() + "/Symbols/Pumps/Booster.sym"));
    std::string records = Records();
    EXPECT_NE(records.find("Another symlib is updating the local copy of \"" + m_name +
                           "\"; showing the last complete copy"),
              std::string::npos)
        << records;

    // Without a complete copy there is nothing to show: the open says so.
    std::string failure;
    // The holder lives inside the body, so its child is killed on the way out, also when Prepare
    // throws.
    ASSERT_TRUE(Bounded([&] {
        FrozenLockHolder other((m_temp.path() / "fresh.lock").string());
        try {
            Source(reader, "fresh", std::chrono::seconds(1))->Prepare(nullptr);
        } catch (...) {
            failure = CaughtFailure().description;
        }
    }));
    EXPECT_NE(failure.find("try again once it is done"), std::string::npos) << failure;

    // Once the holder is gone, the attached source brings the copy up to date.
    source->Attach();
    // Killed only after Attach, so the update has to arrive through Poll and not through another
    // Prepare.
    holder.Kill();
    std::optional<symlib::LibraryUpdate> update;
    // Up to 500 rounds of 20 ms, about ten seconds, ending at the first update delivered.
    for (int i = 0; i < 500 && !update; ++i) {
        update = source->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(update) << "the copy never caught up";
    // Updates name symbols relative to Symbols with backslashes: Pumps/Booster.sym on disk is
    // reported as "Pumps\Booster.sym".
    EXPECT_EQ(update->added, std::vector<std::string>{"Pumps\\Booster.sym"});
    EXPECT_FALSE(source->ReadOnly());
    records = Records();
    EXPECT_NE(records.find("is up to date again"), std::string::npos) << records;
    source->Detach();
}

// A small tmpfs of its own, unmounted afterwards.
class SmallDisk {
  public:
    // Mounting needs privileges, so a failure is only remembered here and the test asks Mounted()
    // before it relies on the size limit.
    SmallDisk(const fs::path& where, const std::string& size) : m_where(where) {
        fs::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        // A lazy unmount succeeds even while a file on the disk is still open. It runs before the
        // fixture removes m_temp, which holds the mount point.
        if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

  private:
    fs::path m_where;
    bool m_mounted = false;
};

TEST_F(TeamCopy, AFullDiskShowsNoPartOfAnUpdateAndLeavesNoPartOfAFirstCopy) {
    // The sizes pick the case. The first copy fits into 400k (409,600 bytes), but 45 symbols with
    // 16,000 bytes of filler each add at least 720,000. In 40k not even the first copy fits.
    SmallDisk disk(m_temp.path() / "disk", "400k");
    SmallDisk tiny(m_temp.path() / "tiny", "40k");
    ASSERT_TRUE(disk.Mounted() && tiny.Mounted())
        << "mounting a tmpfs needs root (CI runs as root)";
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    auto source = Source(Server().As("reader"), (m_temp.path() / "disk/copy").string());
    ASSERT_TRUE(source->Prepare(nullptr));
    // Taken while the copy is at revision 1; the failed update must leave exactly this set.
    const auto before = SymbolsOf(source->Folder());
    source->Attach();

    // 45 new symbols of 16 KB each do not fit.
    for (int i = 0; i < 45; ++i)
        WriteFile(m_ws + "/Symbols/Pumps/New-" + std::to_string(i) + ".sym",
                  SymbolText("New " + std::to_string(i), 1, std::string(16000, 'x')));
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    std::string records;
    // Polls until the failure is logged, for about ten seconds at most. Records() empties the log,
    // so the text is collected over the rounds.
    for (int i = 0; i < 500 && records.find("failed") == std::string::npos; ++i) {
        EXPECT_FALSE(source->Poll()) << "an update was delivered";
        records += Records();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(records.find("No space left on device"), std::string::npos) << records;
    EXPECT_EQ(SymbolsOf(source->Folder()), before);
    EXPECT_FALSE(fs::exists(source->Folder() + "/.staging"));
    // Info() can be empty, so this has to stop the test before the next line dereferences it. The
    // server is at revision 2 by now; the copy must still call itself revision 1.
    ASSERT_TRUE(TeamMirror(source->Folder()).Info());
    EXPECT_EQ(TeamMirror(source->Folder()).Info()->revision, 1);
    source->Detach();

    // A first copy that does not fit is removed.
    auto first = Source(Server().As("reader"), (m_temp.path() / "tiny/copy").string());
    EXPECT_THROW(first->Prepare(nullptr), Failure);
    EXPECT_FALSE(fs::exists(first->Folder()));
}

TEST_F(TeamCopy, FilesDroppedIntoTheCopyAreRemovedAtTheNextSync) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    auto source = Source(Server().As("reader"), "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    const auto before = SymbolsOf(source->Folder());
    const std::string copy = source->Folder();
    // The strays cover a known folder, a new folder, the templates, the root of the copy and a
    // link that leads out of it.
    WriteFile(copy + "/Symbols/Pumps/Stray.sym", SymbolText("Stray", 1));
    WriteFile(copy + "/Symbols/Stray folder/Inside.sym", SymbolText("Inside", 1));
    WriteFile(copy + "/templates/Stray.xml", "<Template/>");
    WriteFile(copy + "/notes.txt", "left here");
    fs::create_symlink("/etc", copy + "/Symbols/Pumps/link");

    ASSERT_TRUE(Source(Server().As("reader"), "copy")->Prepare(nullptr));
    EXPECT_EQ(SymbolsOf(copy), before);
    for (const char* gone : {"/templates/Stray.xml", "/notes.txt", "/Symbols/Stray folder"})
        EXPECT_FALSE(fs::exists(copy + gone)) << gone;
    // The clean-up may remove the link itself but must not follow it and delete what it points to.
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(TeamCopy, AFolderOfACompleteCopySwappedForALinkIsFetchedAgain) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    auto source = Source(Server().As("reader"), "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    const auto before = SymbolsOf(source->Folder());
    const std::string copy = source->Folder();
    // The same files, times kept, behind a link where the folder was.
    const std::string outside = (m_temp.path() / "outside").string();
    const fs::path pumps = fs::path(outside) / "Symbols/Pumps";
    fs::create_directories(pumps.parent_path());
    fs::copy(copy + "/Symbols/Pumps", pumps,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // fs::copy gives the files new times. With the old ones put back, names, sizes and times all
    // match the copy, so only the link itself gives the swap away.
    for (const auto& entry : fs::recursive_directory_iterator(copy + "/Symbols/Pumps"))
        if (entry.is_regular_file())
            fs::last_write_time(pumps / fs::relative(entry.path(), copy + "/Symbols/Pumps"),
                                entry.last_write_time());
    const auto outsideBefore = SymbolsOf(outside);
    fs::remove_all(copy + "/Symbols/Pumps");
    fs::create_symlink(pumps, copy + "/Symbols/Pumps");

    ASSERT_TRUE(Source(Server().As("reader"), "copy")->Prepare(nullptr));
    EXPECT_FALSE(fs::is_symlink(copy + "/Symbols/Pumps"));
    EXPECT_EQ(SymbolsOf(copy), before);
    // The link has to be replaced by a real folder: fetching or deleting through it would change
    // the files outside.
    EXPECT_EQ(SymbolsOf(outside), outsideBefore);
}

TEST_F(TeamCopy, FilesDroppedIntoTheCopyBetweenTwoOpensOfOneSessionAreRemoved) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    auto source = Source(Server().As("reader"), "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    const auto before = SymbolsOf(source->Folder());
    const std::string copy = source->Folder();
    // Opens of the same session, once the copy's folders have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The same source is prepared repeatedly, so whatever it remembers from earlier opens is
    // tested too. These two opens find nothing to remove.
    ASSERT_TRUE(source->Prepare(nullptr));
    ASSERT_TRUE(source->Prepare(nullptr));
    // Adding a file changes the time of its own folder but not of the folders above. A stray in
    // Pumps/Displacement leaves Pumps and Symbols looking untouched, so each depth gets an entry
    // of its own.
    const struct {
        const char* path;
        bool folder;
    } dropped[] = {
        // Into a folder without subfolders whose parent is unchanged.
        {"/Symbols/Pumps/Displacement/Stray.sym", false},
        {"/Symbols/Valves/Stray.sym", false},
        {"/Symbols/Pumps/Stray.sym", false},
        {"/Symbols/Stray.sym", false},
        {"/Symbols/Pumps/Stray folder/Inside.sym", false},
        {"/Symbols/Pumps/Empty folder", true},
    };
    // One item at a time, each gone before the next is dropped, so a failure names the place that
    // was missed. The empty folder shows only in the exists check, as SymbolsOf lists no folders.
    for (const auto& item : dropped) {
        if (item.folder)
            fs::create_directories(copy + item.path);
        else
            WriteFile(copy + item.path, SymbolText("Stray", 1));
        ASSERT_TRUE(source->Prepare(nullptr));
        EXPECT_FALSE(fs::exists(copy + item.path)) << item.path;
        EXPECT_EQ(SymbolsOf(copy), before) << item.path;
    }
}

TEST_F(TeamCopy, AFirstCopyOverWhatABrokenOffOneLeftHoldsOnlyTheServersFiles) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    // A copy made into an empty place serves as the reference for the one made over the leftovers.
    ASSERT_TRUE(Source(Server().As("reader"), "clean")->Prepare(nullptr));
    const auto expected = SymbolsOf((m_temp.path() / "clean").string());
    // With nothing expected, the comparisons below would pass without checking anything.
    ASSERT_FALSE(expected.empty());

    // No manifest: staged files, a stray symbol and a link where a folder goes.
    const std::string copy = (m_temp.path() / "copy").string();
    const std::string outside = (m_temp.path() / "outside").string();
    WriteFile(outside + "/Kept.sym", SymbolText("Kept", 1));
    WriteFile(copy + "/.staging/0", SymbolText("Staged", 1));
    WriteFile(copy + "/Symbols/Stray.sym", SymbolText("Stray", 1));
    // The server's Pumps files belong where this link stands; written through it, they would land
    // in "outside".
    fs::create_symlink(outside, copy + "/Symbols/Pumps");

    auto source = Source(Server().As("reader"), "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    EXPECT_EQ(SymbolsOf(copy), expected);
    EXPECT_FALSE(fs::is_symlink(copy + "/Symbols/Pumps"));
    EXPECT_FALSE(fs::exists(copy + "/.staging"));
    // Exactly Kept.sym: nothing was deleted through the link and nothing was written through it.
    EXPECT_EQ(std::set<std::string>{"Kept.sym"}, [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside))
            names.insert(entry.path().filename().string());
        return names;
    }());
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Names alone would not show a file with wrong content, so each is compared byte for byte with
    // the published workspace.
    for (const auto& file : expected)
        EXPECT_EQ(bytes(copy + "/Symbols/" + file), bytes(m_ws + "/Symbols/" + file)) << file;
}

TEST_F(TeamCopy, ANewerSchemaShowsTheCompleteCopyReadOnlyAndSaysToUpdate) {
    PrivateServer server;
    ASSERT_EQ(Publish(m_ws, server.Publisher(), m_name).exitCode, 0);
    ASSERT_TRUE(Source(server.Conninfo() + " user=reader", "copy")->Prepare(nullptr));
    {
        PgConnection publisher(server.Publisher());
        // One above the latest version this build knows is enough to make the schema count as
        // newer; the tables themselves stay the same.
        publisher.Exec("INSERT INTO symlib.schema_version (version) VALUES ($1)",
                       {PgParam::Text(std::to_string(LatestSchemaVersion() + 1))});
    }
    auto source = Source(server.Conninfo() + " user=reader", "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    // Attached before the checks, so that read-only must also hold once the source is attached,
    // and the records cover both steps.
    source->Attach();
    EXPECT_TRUE(source->ReadOnly());
    EXPECT_TRUE(fs::exists(source->Folder() + "/Symbols/Pumps/Gear.sym"));
    const std::string records = Records();
    EXPECT_NE(records.find("newer than this symlib knows"), std::string::npos) << records;
    EXPECT_NE(records.find("Update symlib"), std::string::npos) << records;
    EXPECT_NE(records.find("is shown read-only"), std::string::npos) << records;
    source->Detach();

    // Without a copy the open fails and says the same.
    std::string failure;
    try {
        Source(server.Conninfo() + " user=reader", "none")->Prepare(nullptr);
    } catch (...) {
        failure = CaughtFailure().description;
    }
    EXPECT_NE(failure.find("newer than this symlib knows"), std::string::npos) << failure;
}

TEST_F(TeamCopy, AnIncompleteCopyOpenedOfflineSaysItWillBeCompleted) {
    // What a session killed during its first sync leaves: staged files, no manifest.
    const std::string copy = (m_temp.path() / "copy").string();
    WriteFile(copy + "/.staging/0", SymbolText("Staged", 1));
    // libpq takes a host that starts with a slash as the folder of a Unix socket. This one does
    // not exist, so the connect fails at once and without any network.
    const std::string away = "host=" + (m_temp.path() / "nowhere").string() + " dbname=symlib";
    std::string failure;
    try {
        Source(away, "copy")->Prepare(nullptr);
    } catch (...) {
        failure = CaughtFailure().description;
    }
    EXPECT_NE(failure.find("is incomplete"), std::string::npos) << failure;
    EXPECT_NE(failure.find("will be completed when the server can be reached"), std::string::npos)
        << failure;
    // A broken-off copy must not be reported like a missing one.
    EXPECT_EQ(failure.find("There is no local copy"), std::string::npos) << failure;
}

TEST_F(TeamCopy, SeveralPublishesInOneDeliveryGiveNetLists) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    auto source = Source(Server().As("reader"), "copy");
    ASSERT_TRUE(source->Prepare(nullptr));
    // Atomic because the wake-up may come from another thread than the one that reads the count
    // here. It is set before Attach, so the first one is not missed.
    std::atomic<int> wakeups{0};
    source->SetWakeup([&] { ++wakeups; });
    source->Attach();

    WriteFile(m_ws + "/Symbols/Pumps/Booster.sym", SymbolText("Booster", 1));
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    // Waits for the first publish to be noticed before the second is made; otherwise both could be
    // fetched as one step and there would be nothing to merge.
    for (int i = 0; i < 500 && wakeups < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Booster.sym is added by the first publish and removed by this one, so it must appear in
    // neither list. The empty folder and the template add kinds of change that touch no symbol.
    fs::remove(m_ws + "/Symbols/Pumps/Booster.sym");
    WriteFile(m_ws + "/Symbols/Pumps/Gear.sym", SymbolText("Gear, revised", 1));
    fs::create_directories(m_ws + "/Symbols/Compressors");
    {
        std::ofstream pfd(m_ws + "/templates/PFD.xml", std::ios::app);
        pfd << "<!-- revised -->\n";
    }
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);

    // Both publishes are queued (one wake-up each) before the first poll.
    for (int i = 0; i < 500 && wakeups < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(wakeups.load(), 2);
    auto update = source->Poll();
    ASSERT_TRUE(update);
    // The first publish made revision 1 and the two after it 2 and 3; one poll jumps straight to
    // the last.
    EXPECT_EQ(update->revision, 3);
    EXPECT_EQ(update->added, std::vector<std::string>{});
    EXPECT_EQ(update->changed, std::vector<std::string>{"Pumps\\Gear.sym"});
    EXPECT_EQ(update->removed, std::vector<std::string>{});
    EXPECT_EQ(update->addedFolders, std::vector<std::string>{"Compressors"});
    EXPECT_EQ(update->changedTemplates, std::vector<std::string>{"PFD"});
    EXPECT_FALSE(source->Poll());
    // The source outlives the counter, which is declared after it, so it is detached while the
    // callback can still reach it.
    source->Detach();
}

TEST_F(TeamCopy, PrepareReportsTheFilesOfTheSync) {
    ASSERT_EQ(Publish(m_ws, Server().Admin(), m_name).exitCode, 0);
    std::vector<std::pair<size_t, size_t>> seen;
    ASSERT_TRUE(Source(Server().As("reader"), "copy")->Prepare([&](size_t done, size_t known) {
        seen.emplace_back(done, known);
        return true;
    }));
    const size_t symbols = SymbolsOf((m_temp.path() / "copy").string()).size();
    // The report with all symbols done has to occur somewhere, not necessarily last, so the list
    // is searched.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair{symbols, symbols}), seen.end());
    // The known total may still grow during the sync, but the count done must not run ahead of it
    // in any report.
    for (const auto& [done, known] : seen) EXPECT_LE(done, known);
}

}  // namespace
