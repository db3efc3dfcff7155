// The drawing application's objects: command texts, placing symbol files,
// the drawings the panel creates and disposes of, and SymbolBehaviour.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "ComponentTable.h"
#include "HostTestSupport.h"
#include "host/app/HostCommand.h"
#include "host/app/HostObjects.h"
#include "host/app/SessionErrorLog.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/workspace/SymbolFile.h"

namespace {

namespace SymbolFile = symlib::SymbolFile;

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;
namespace fs = std::filesystem;
namespace HostCommand = symlib::HostCommand;

// These tests drive the host side of the drawing application from command text down to symbol
// files on disk. Command strings are parsed first, then run against a live host, where a placed
// symbol shows up on the active drawing and the call shows up in the host's call log. Further
// tests feed the symbol reader good, broken, oversized and very deeply nested files, and check
// that converted paths stay below the symbol root. Refusals are mostly checked as a thrown Failure
// with its number and text, while path conversion reports through the installed error log instead.
TEST(HostCommandParse, TakesEverythingAfterTheFirstQuoteLiterally) {
    const struct {
        std::string text;
        HostCommand::Kind kind;
        std::string path;
    } cases[] = {
        {"QX380DragDrop.PlaceSymbol\"/ws/Symbols\\Pumps\\A.sym", HostCommand::Kind::PlaceSymbol,
         "/ws/Symbols\\Pumps\\A.sym"},
        {"QX380Connector.ctlCreateConnector\"/ws/Line.sym", HostCommand::Kind::CreateConnector,
         "/ws/Line.sym"},
        {"QX380DragDrop.PlaceSymbol\"/ws/my \"odd\" name.sym\"", HostCommand::Kind::PlaceSymbol,
         "/ws/my \"odd\" name.sym\""},
        {"QX380DragDrop.PlaceSymbol\"/ws/a.sym; rm -rf / #", HostCommand::Kind::PlaceSymbol,
         "/ws/a.sym; rm -rf / #"},
        {"QX380DragDrop.PlaceSymbol\"$(touch x)`id`|&>", HostCommand::Kind::PlaceSymbol,
         "$(touch x)`id`|&>"},
        {"QX380DragDrop.PlaceSymbol\" leading blank", HostCommand::Kind::PlaceSymbol,
         " leading blank"},
    };
    for (const auto& c : cases) {
        const HostCommand::Parsed parsed = HostCommand::Parse(c.text);
        EXPECT_EQ(parsed.kind, c.kind) << c.text;
        EXPECT_EQ(parsed.path, c.path) << c.text;
    }
}

// A command must match exactly up to the first quote and have something after it. The list covers
// an unknown verb, other letter case, a leading blank, a blank where the quote belongs, empty
// text, no quote at all, and a quote with nothing behind it.
TEST(HostCommandParse, RefusesUnknownCommandsAndMissingPaths) {
    for (const std::string text :
         {"QX380DragDrop.Delete\"/ws/a.sym", "qx380dragdrop.placesymbol\"/ws/a.sym",
          " QX380DragDrop.PlaceSymbol\"/ws/a.sym", "QX380DragDrop.PlaceSymbol /ws/a.sym", "",
          "QX380DragDrop.PlaceSymbol", "QX380Connector.ctlCreateConnector\""}) {
        try {
            HostCommand::Parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), FailureNumber::InvalidProcedureCall) << text;
            EXPECT_EQ(failure.record().source, HostCommand::kSource);
            EXPECT_FALSE(failure.record().description.empty());
        }
    }
}

// Each test gets its own temporary folder and a fresh host. The host is declared after the folder,
// so the fixture lets go of it first, while the folder still exists.
class HostApplicationTest : public ::testing::Test {
  protected:
    TempFolder folder;
    std::shared_ptr<symlib::DrawingApplication> host =
        std::make_shared<symlib::DrawingApplication>();

    // Reads the first sheet of whichever drawing is active. It checks neither for a missing active
    // drawing nor for an empty sheet list, so call it only while the host has both.
    std::vector<std::shared_ptr<symlib::PlacedSymbol>> PlacedInActive() {
        auto active = host->DrawingsOfHost()->Active();
        return active->SheetsOfDrawing()->Sheets().front()->SymbolsOfSheet()->Symbols();
    }
};

TEST_F(HostApplicationTest, StartsWithAVisiblePaneAndAnActiveDrawing) {
    EXPECT_EQ(host->DisplayState(), 0);
    ASSERT_NE(host->ActiveDrawing(), nullptr);
    auto pane = host->Panes()->Item("Symbol Library");
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->Visible());
    // Pane names are matched with their letter case, and an unknown name gives null instead of a
    // Failure.
    EXPECT_EQ(host->Panes()->Item("symbol library"), nullptr);
    EXPECT_TRUE(host->CallLog()->Calls().empty()) << "the host's own start is not a panel call";
}

TEST_F(HostApplicationTest, RunCommandPlacesAPathWithShellCharactersLiterally) {
    const fs::path odd = folder.path() / "a \"b\"; touch pwned; $(id).sym";
    WriteFile(odd, SymbolText("Odd", 1));
    // No closing quote is added: the parser takes everything after the first quote as the path, so
    // a closing one would become part of the file name.
    host->RunCommand("QX380DragDrop.PlaceSymbol\"" + odd.string());
    // ASSERT, not EXPECT, because the next lines index element 0.
    ASSERT_EQ(PlacedInActive().size(), 1u);
    EXPECT_EQ(PlacedInActive()[0]->Definition().path, odd.string());
    EXPECT_EQ(PlacedInActive()[0]->Definition().name, "Odd");
    // A shell would split the name at the semicolon and run touch, leaving a file named pwned.
    // Both the working directory and the symbol's folder are checked for it.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(folder.path() / "pwned"));
    ASSERT_FALSE(host->CallLog()->Calls().empty());
    EXPECT_EQ(host->CallLog()->Calls()[0].call, "RunCommand");
}

TEST_F(HostApplicationTest, RunCommandFailuresSayWhatWentWrong) {
    // A path that does not exist is looked up as it stands, never run.
    try {
        host->RunCommand("QX380DragDrop.PlaceSymbol\"/nowhere/x.sym; touch pwned");
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), FailureNumber::FileNotFound);
        // The message must carry the whole path, tail included, which shows that nothing was cut
        // off at the semicolon.
        EXPECT_NE(failure.record().description.find("/nowhere/x.sym; touch pwned"),
                  std::string::npos);
    }
    EXPECT_THROW(host->RunCommand("format c:"), Failure);
    const fs::path notSymbol = folder.path() / "readme.sym";
    // Well-formed XML with the wrong root element, so it is the content that is refused and not
    // the path.
    WriteFile(notSymbol, "<html/>");
    try {
        host->RunCommand("QX380Connector.ctlCreateConnector\"" + notSymbol.string());
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), SymbolFile::NotASymbol);
        EXPECT_NE(failure.record().description.find("not a symbol file"), std::string::npos);
    }
    // None of the failed commands may leave a symbol behind. This check stands before the active
    // drawing is switched off because the helper needs one.
    EXPECT_TRUE(PlacedInActive().empty());

    host->SetHasActiveDrawing(false);
    // The file is valid, so the missing active drawing is the only reason left for the command to
    // fail.
    WriteFile(folder.path() / "ok.sym", SymbolText("Ok", 1));
    try {
        host->RunCommand("QX380DragDrop.PlaceSymbol\"" + (folder.path() / "ok.sym").string());
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_NE(failure.record().description.find("No drawing is active"), std::string::npos);
    }
}

TEST_F(HostApplicationTest, ScratchDrawingsAreRecordedAndLeaveWhenClosed) {
    const fs::path line = folder.path() / "Line.sym";
    WriteFile(line, SymbolText("Line", 3));
    auto scratch = host->Drawings()->Add(Missing{}, Missing{}, false);
    scratch->Prepare();
    auto sheet = scratch->Sheets()->Add("tmp");
    std::string path = line.string();
    auto symbol = sheet->Symbols()->AddFromFile(1, path, 0.0, 0.0);
    // Two drawings are open: the one the host started with and the scratch drawing.
    EXPECT_EQ(host->DrawingsOfHost()->Open().size(), 2u);
    scratch->Close(false);
    EXPECT_EQ(host->DrawingsOfHost()->Open().size(), 1u);
    // Closing twice is refused, yet the attempt is still logged, which is why Drawing.Close
    // appears twice in the list below.
    EXPECT_THROW(scratch->Close(false), Failure);
    EXPECT_NE(host->ActiveDrawing(), nullptr) << "closing a scratch drawing keeps the active one";

    std::vector<std::string> calls;
    for (const auto& call : host->CallLog()->Take()) calls.push_back(call.call);
    // Only these calls leave an entry, in the order they were made; Prepare and adding a sheet do
    // not.
    EXPECT_EQ(calls, (std::vector<std::string>{"Drawings.Add", "Symbols.AddFromFile",
                                               "Drawing.Close", "Drawing.Close"}));
    EXPECT_THROW(scratch->Sheets(), Failure);

    auto behaviour = std::make_shared<symlib::HostSymbolBehaviour>();
    behaviour->SetSymbol(symbol);
    EXPECT_EQ(behaviour->BehaviourKind(), 3) << "the kind outlives the scratch drawing";
}

// A second sheet of the same name is refused within one drawing, and so is an empty name.
TEST_F(HostApplicationTest, SheetNamesAreUniquePerDrawing) {
    auto drawing = host->Drawings()->Add(Missing{}, Missing{}, false);
    drawing->Sheets()->Add("tmp");
    EXPECT_THROW(drawing->Sheets()->Add("tmp"), Failure);
    EXPECT_THROW(drawing->Sheets()->Add(""), Failure);
}

TEST(HostEnvironmentTest, HandsOutTheDatabaseServerByName) {
    auto server = symlib::FolderDatabaseServer::Create();
    symlib::DrawingApplication host(server);
    // Compares pointers, so the environment must hand back the very server the host was built
    // with.
    EXPECT_EQ(host.Environment()->Property("Dbserver").As<DatabaseServer>(), server);
    // Property names ignore letter case, unlike the pane names above.
    EXPECT_EQ(host.Environment()->Property("DBSERVER").As<DatabaseServer>(), server);
    EXPECT_THROW(host.Environment()->Property("Printer"), Failure);
}

TEST(HostSymbolBehaviourTest, RegisteredUnderItsClassAndReadsThePlacedKind) {
    // Registration has to come before the next line, which creates the object by its class id.
    symlib::RegisterSymbolBehaviour();
    auto behaviour = ComponentTable::CreateAs<SymbolBehaviour>(CLSID_SymbolBehaviour);
    EXPECT_THROW(behaviour->BehaviourKind(), Failure) << "no symbol set yet";
    std::shared_ptr<HostSymbol> none;
    EXPECT_THROW(behaviour->SetSymbol(none), Failure);
    // A bare HostSymbol is not a PlacedSymbol, and SetSymbol refuses it just as it refuses null.
    std::shared_ptr<HostSymbol> foreign = std::make_shared<HostSymbol>();
    EXPECT_THROW(behaviour->SetSymbol(foreign), Failure);

    SymbolFile::Definition connector;
    connector.behaviourKind = SymbolFile::KindConnector;
    std::shared_ptr<HostSymbol> placed = std::make_shared<symlib::PlacedSymbol>(connector, 0, 0);
    behaviour->SetSymbol(placed);
    // The kind was set from the symbol file's constant and is compared with the interface's own,
    // so the two must keep the same value. The refused SetSymbol calls before must not spoil the
    // later good one.
    EXPECT_EQ(behaviour->BehaviourKind(), SymbolBehaviour::KindConnector);
}

// ---- Symbol files -------------------------------------------------------------

TEST(SymbolFileRead, ReadsNameKindDrawingAndConnectionPoints) {
    TempFolder folder;
    // The text packs several cases into one file: an escaped ampersand in the name, blanks around
    // the kind and the description, and an unknown Extra element that must not stop the read.
    WriteFile(folder.path() / "Pumps" / "P.sym",
              "<?xml version=\"1.0\"?>\n<Symbol Name=\"Pump &amp; Motor\" BehaviourKind=\" 3 \">"
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"2\"/></svg>"
              "<Description> Two words </Description>"
              "<ConnectionPoint Name=\"In\" X=\"0\" Y=\"12.5\"/><Extra/></Symbol>");
    // The panel composes paths with "\"; the reader takes both separators.
    const auto symbol = SymbolFile::Read(folder.str() + "\\Pumps\\P.sym");
    EXPECT_EQ(symbol.name, "Pump & Motor");
    EXPECT_EQ(symbol.behaviourKind, 3);
    // rfind with start position 0 can only match at the very beginning, so this says that the kept
    // text starts with the svg element.
    EXPECT_EQ(symbol.svg.rfind("<svg", 0), 0u);
    EXPECT_EQ(symbol.description, "Two words");
    ASSERT_EQ(symbol.connectionPoints.size(), 1u);
    EXPECT_EQ(symbol.connectionPoints[0].name, "In");
    EXPECT_DOUBLE_EQ(symbol.connectionPoints[0].y, 12.5);
}

TEST(SymbolFileRead, TextThatIsNotASymbolFailsClearly) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    // Each reason is a piece of the expected message. 99999999999 is all digits but lies above
    // 2147483647, the largest 32-bit value, so it is refused like "3x". An empty reason marks the
    // case where either outcome is accepted.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "does not parse"},
        {"just text", "does not parse"},
        {"<Symbol Name=\"A\" BehaviourKind=\"1\">" + svg, "does not parse"},
        {"<svg/>", "not <Symbol>"},
        {"<Symbol BehaviourKind=\"1\">" + svg + "</Symbol>", "no Name"},
        {"<Symbol Name=\"A\">" + svg + "</Symbol>", "no BehaviourKind"},
        {"<Symbol Name=\"A\" BehaviourKind=\"\">" + svg + "</Symbol>", "not a whole number"},
        {"<Symbol Name=\"A\" BehaviourKind=\"3x\">" + svg + "</Symbol>", "not a whole number"},
        {"<Symbol Name=\"A\" BehaviourKind=\"99999999999\">" + svg + "</Symbol>",
         "not a whole number"},
        {"<Symbol Name=\"A\" BehaviourKind=\"1\"/>", "no <svg>"},
        {"<Symbol Name=\"A\" BehaviourKind=\"1\">" + svg + "<ConnectionPoint X=\"left\"/></Symbol>",
         "not a number"},
        {"<!DOCTYPE Symbol [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<Symbol Name=\"&e;\" BehaviourKind=\"1\">" +
             svg + "</Symbol>",
         ""},
    };
    for (const auto& c : cases) {
        try {
            const auto symbol = SymbolFile::Parse(c.text, "/ws/x.sym");
            // An external entity is never resolved: the name cannot carry the file.
            EXPECT_TRUE(c.reason.empty()) << "accepted: " << c.text;
            // Entries in /etc/passwd normally include one starting with "root:", so finding it in
            // the name would mean the entity had been read from disk.
            EXPECT_EQ(symbol.name.find("root:"), std::string::npos);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), SymbolFile::NotASymbol) << c.text;
            EXPECT_NE(failure.record().description.find("/ws/x.sym"), std::string::npos);
            // Searching for an empty reason finds it at position 0, so the entity case passes here
            // whatever the message says.
            EXPECT_NE(failure.record().description.find(c.reason), std::string::npos)
                << c.text << " gave " << failure.record().description;
        }
    }
}

TEST(SymbolFileRead, PathsThatAreNoSymbolFileFailWithTheirNumber) {
    TempFolder folder;
    fs::create_directories(folder.path() / "Folder.sym");
    const std::string big(SymbolFile::kMaxFileBytes + 10, ' ');
    WriteFile(folder.path() / "Big.sym", big);
    // The path with a null byte is given its length, 12, made of 6 characters, the null and 5
    // more. Without the length the string would end at "/tmp/a". A folder with the right extension
    // gets its own number, different from that of a missing file.
    const struct {
        std::string path;
        int32_t number;
    } cases[] = {
        {(folder.path() / "Missing.sym").string(), FailureNumber::FileNotFound},
        {"", FailureNumber::FileNotFound},
        {std::string("/tmp/a\0b.sym", 12), FailureNumber::FileNotFound},
        {(folder.path() / "Folder.sym").string(), FailureNumber::PathFileAccessError},
        {(folder.path() / "Big.sym").string(), SymbolFile::NotASymbol},
    };
    for (const auto& c : cases) {
        try {
            SymbolFile::Read(c.path);
            ADD_FAILURE() << "read: " << c.path;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), c.number) << c.path;
            EXPECT_EQ(failure.record().source, SymbolFile::kSource);
        }
    }
}

// A symbol nested deeper than the system takes in one path is read like any
// other: the reader opens it piece by piece.
TEST(SymbolFileRead, ReadsASymbolBelowThePathLengthLimit) {
    TempFolder folder;
    const std::string level(40, 'd');
    // With a PATH_MAX of 4096, as on Linux, this gives 4096 / 40 + 10 = 112 levels. Each adds 41
    // characters with its separator, 4592 in all, so the path passes the limit even before the
    // file name.
    const int levels = PATH_MAX / static_cast<int>(level.size()) + 10;
    // The tree is built through directory handles, each step naming just one level, because a
    // system call given the full path would fail for its length.
    int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string path = folder.path().string();
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        // The next level is opened relative to the current handle, so that handle may be closed
        // only afterwards.
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        // The full path is only collected as text here, with the panel's backslash, for the reader
        // to split.
        path += "\\" + level;
    }
    const std::string text = SymbolText("Deep", 3);
    const int file = ::openat(fd, "Deep.sym", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
    ::close(fd);
    // Guards the test itself: with a shorter path the read below would prove nothing about the
    // limit.
    ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));

    const SymbolFile::Definition symbol = SymbolFile::Read(path + "\\Deep.sym");
    EXPECT_EQ(symbol.name, "Deep");
    EXPECT_EQ(symbol.behaviourKind, 3);

    // Taken apart from the top, one level at a time, so that no path used
    // here is longer than the limit.
    const fs::path top = folder.path() / level;
    const fs::path moved = folder.path() / "next";
    // Each round moves the child of top aside, removes top, which is then an empty folder, and
    // puts the child in its place. After one round per level the last folder goes, together with
    // Deep.sym.
    for (int i = 0; i < levels; ++i) {
        std::error_code ec;
        if (fs::exists(top / level)) fs::rename(top / level, moved, ec);
        fs::remove_all(top, ec);
        if (fs::exists(moved)) fs::rename(moved, top, ec);
    }
}

// A symbol-map answer becomes a file below the symbol root; one that is
// absolute or climbs out of the root is refused with a record, and the
// symbol stays as it is.
TEST(ConvertedSymbolPath, KeepsEveryAnswerInsideTheSymbolRoot) {
    struct Case {
        const char* mapped;
        const char* expected;  // null: the symbol stays
        bool recorded;
    };
    const std::string root = "/ws/Symbols";
    const std::string current = root + "\\Pumps\\Gear.sym";
    // What counts is the depth while walking the answer. "Pumps/../Valves/Ball.sym" goes down one
    // and back up to the root, so it is kept, dots and all. "Pumps\..\..\Ball.sym" climbs one
    // above the root and is refused. An empty answer means no change and is not recorded.
    const Case cases[] = {
        {"Valves\\Ball.sym", "/ws/Symbols\\Valves\\Ball.sym", false},
        {"Pumps/../Valves/Ball.sym", "/ws/Symbols\\Pumps/../Valves/Ball.sym", false},
        {"", nullptr, false},
        {"..\\..\\..\\etc\\passwd", nullptr, true},
        {"../Other/Ball.sym", nullptr, true},
        {"Pumps\\..\\..\\Ball.sym", nullptr, true},
        {"/etc/passwd", nullptr, true},
        {"\\etc\\passwd", nullptr, true},
    };
    auto log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    // ConvertedSymbolPath takes no log as an argument; its refusals arrive in the installed one,
    // so this must come before the loop.
    symlib::SessionErrorLog::Install(log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapped);
        EXPECT_EQ(symlib::ConvertedSymbolPath(root, c.mapped, current),
                  c.expected ? std::string(c.expected) : current);
        // Take has to empty the log as well, or records from earlier refusals would add up and
        // break the count for later cases.
        const auto records = log->Take();
        ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
        if (!c.recorded) continue;
        EXPECT_EQ(records[0].number, 75);
        EXPECT_EQ(records[0].procedure, "Convert drawing");
        // The record names both the symbol that stays and the answer that was refused, so a user
        // can find the faulty mapping.
        EXPECT_NE(records[0].description.find(current), std::string::npos);
        EXPECT_NE(records[0].description.find(c.mapped), std::string::npos);
    }
}

}  // namespace
