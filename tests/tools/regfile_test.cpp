// Settings files of the registry editor: round trips through the store in
// both formats, a file written as that editor writes it read back through
// Settings, and bad files that change nothing.
#include "host/tools/RegFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ProgramRun.h"
#include "RegistryStore.h"
#include "ScopedRegistry.h"
#include "Settings.h"
#include "TempFolder.h"
#include "host/tools/RegTree.h"

namespace {

using RegistryStore::TreeChange;
using RegistryStore::TreeKey;
using symlib::tools::FormatRegFile;
using symlib::tools::ParseRegFile;
using symlib::tools::RegFormat;
using symlib::tools::RegTree;

// The path has no root name in front; store calls take RootCurrentUser beside it, and settings
// file text puts HKEY_CURRENT_USER and a backslash before it.
const std::string kRoot = "Software\\Corvanta\\Applications\\MorvoTelux380PFD.Application";

// Takes ints so that a test can write 0x80 to 0xff without a narrowing error, and builds a
// std::string because zero bytes inside the data must count.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// Text as the store keeps it: UTF-8 and one NUL.
std::string Sz(const std::string& text) { return text + '\0'; }

// Uses EXPECT since gtest's ASSERT macros cannot stand in a function that returns a value. When
// the read fails the test is marked failed but runs on with whatever keys holds.
std::vector<TreeKey> Tree(const std::string& path = kRoot) {
    std::vector<TreeKey> keys;
    EXPECT_EQ(RegistryStore::ReadTree(RegistryStore::RootCurrentUser, path, keys), 0);
    return keys;
}

// Turns a tree into one text so that two trees compare with a single EXPECT_EQ and a mismatch can
// be read. Path and name spelling, type, data bytes and the order of keys and values all count in
// that comparison.
std::string Dump(const std::vector<TreeKey>& keys) {
    std::ostringstream out;
    for (const auto& key : keys) {
        out << "[" << key.path << "]\n";
        for (const auto& v : key.values) {
            out << "  " << v.name << " type " << v.type << " :";
            // The loop variable must be unsigned: a signed 0xff would print as ffffffff instead of
            // ff. std::dec puts the stream back, so the type of the next value prints in decimal,
            // 0x20 as 32.
            for (unsigned char c : v.data) out << ' ' << std::hex << int(c) << std::dec;
            out << '\n';
        }
    }
    return out.str();
}

// Every kind of value, under names that need escaping or are not ASCII.
std::vector<TreeChange> EveryKind() {
    // Two keys, so that the round trip also covers quotes, brackets and non-ASCII letters in a key
    // name and not only in value names.
    const std::string key = kRoot + "\\Environments\\Sketch\\Symbol Library";
    const std::string other = kRoot + "\\Ünïcode \"key\" [1]";
    auto set = [](const std::string& path, const std::string& name, uint32_t type,
                  const std::string& data) {
        return TreeChange{TreeChange::Kind::SetValue, path, name, type, data};
    };
    // The empty name is the default value of its key. Width is little-endian, so fa 00 00 80 is
    // 0x800000fa, with the top bit set. The type 7 text needs its explicit length of 7 (a, NUL, b,
    // two bytes of ü, NUL, NUL), or it would end at the first NUL. The last entry makes a key
    // without values, which no SetValue could stand for.
    return {
        set(key, "", 1, Sz("default")),
        set(key, "quote \" and back\\slash", 1, Sz("C:\\Symbols\\\"x\"")),
        set(key, "日本語", 1, Sz("Ventile Süd 😀")),
        set(key, "multi line", 1, Sz("one\r\ntwo")),
        set(key, "no terminator", 1, "abc"),
        set(key, "Width", 4, Bytes({0xfa, 0x00, 0x00, 0x80})),
        set(key, "binary", 3, std::string(200, '\x5a') + Bytes({0, 1, 0xff})),
        set(key, "empty binary", 3, ""),
        set(key, "expand", 2, Sz("%HOME%\\Ü")),
        set(key, "multi", 7, std::string("a\0bü\0\0", 7)),
        set(key, "qword", 11, Bytes({1, 2, 3, 4, 5, 6, 7, 8})),
        set(key, "none", 0, ""),
        set(key, "odd type", 0x20, Bytes({9, 8})),
        set(other, "x", 1, Sz("y")),
        {TreeChange::Kind::CreateKey, kRoot + "\\Empty key", "", 0, ""},
    };
}

// Runs store, text, parsed changes and store again, so a loss in either FormatRegFile or
// ParseRegFile shows up as a difference between the two dumps.
TEST(RegFile, ExportThenImportGivesTheSameStoreInBothFormats) {
    for (RegFormat format : {RegFormat::Version5, RegFormat::Regedit4}) {
        ScopedRegistry registry;
        ASSERT_EQ(RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser, EveryKind()), 0);
        // The reference is read back from the store rather than taken from EveryKind, so it has
        // the order in which the store lists keys and values.
        const auto before = Tree();
        const std::string file = FormatRegFile(RegistryStore::RootCurrentUser, before, format);
        // The first four bytes are the mark ff fe and then W as 57 00, the first letter of the
        // header line in UTF-16LE.
        if (format == RegFormat::Version5) {
            EXPECT_EQ(file.substr(0, 4), Bytes({0xff, 0xfe, 'W', 0}))
                << "UTF-16LE with its byte-order mark";
        } else {
            // This format is 8-bit text with no mark, so the header starts at byte 0 and takes ten
            // bytes with its CR and LF.
            EXPECT_EQ(file.substr(0, 10), "REGEDIT4\r\n");
        }

        // The whole subtree has to go before the import; otherwise values left from the first fill
        // would hide anything the file failed to carry.
        ASSERT_EQ(
            RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser,
                                            {{TreeChange::Kind::DeleteKey, kRoot, "", 0, ""}}),
            0);
        // Reading problems[0] in the message is fine although the list is expected to be empty:
        // gtest evaluates the streamed part only when the assertion fails.
        auto parsed = ParseRegFile(file);
        ASSERT_TRUE(parsed.problems.empty())
            << parsed.problems[0].line << ": " << parsed.problems[0].message;
        // The root comes from the file's own key lines, so the import also proves that the
        // exported root name was understood.
        ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);
        EXPECT_EQ(Dump(Tree()), Dump(before));
    }
}

TEST(RegFile, AFileAsTheRegistryEditorWritesItIsReadBackThroughSettings) {
    ScopedRegistry registry;
    // What the import replaces: a value and a key the file deletes.
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(
                  RegistryStore::RootCurrentUser,
                  {{TreeChange::Kind::SetValue, kRoot + "\\Environments\\Sketch\\Symbol Library",
                    "Obsolete", 1, Sz("x")},
                   {TreeChange::Kind::CreateKey, kRoot + "\\Environments\\Sketch\\Old Forms\\Deep",
                    "", 0, ""}}),
              0);
    // Binary mode keeps the CR bytes and the zero halves of the UTF-16 units as they are on disk.
    std::ifstream in(TOOLS_DATA "/panel-settings.reg", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This and the next check are about the data file itself: they fail if its encoding or line
    // ends were converted, before the parser is blamed for it.
    ASSERT_EQ(bytes.substr(0, 2), Bytes({0xff, 0xfe}));
    ASSERT_NE(bytes.find(Bytes({'\r', 0, '\n', 0})), std::string::npos) << "CRLF line ends";

    auto parsed = ParseRegFile(bytes);
    ASSERT_TRUE(parsed.problems.empty())
        << parsed.problems[0].line << ": " << parsed.problems[0].message;
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);

    // Built after the changes are applied, so the values below can only be read from a store that
    // already holds the import.
    Settings settings;
    EXPECT_EQ(settings.SymbolLibraryWidth(), 250);
    EXPECT_EQ(settings.SymbolLibrarySeparatorTop(), 3000);
    EXPECT_FALSE(settings.SymbolLibraryVisible());
    EXPECT_EQ(settings.SymbolLibraryDefaultLibrary(), "Ventile \"Süd\"");
    EXPECT_EQ(settings.StockpileHeight(), 200);

    // Reads from the parent of both deleted items, so one dump can show that the key Old Forms,
    // with Deep below it, and the value Obsolete are gone.
    std::vector<TreeKey> keys = Tree(kRoot + "\\Environments\\Sketch");
    std::string dump = Dump(keys);
    EXPECT_EQ(dump.find("Old Forms"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Obsolete"), std::string::npos) << dump;
    for (const auto& key : keys) {
        for (const auto& v : key.values) {
            // The continued lines of UTF-16 text arrive as the store's UTF-8.
            if (v.name == "Symbols Path") {
                // The variable stays as text: the import stores %USERPROFILE% unexpanded, with one
                // NUL at the end.
                EXPECT_EQ(v.data, Sz("%USERPROFILE%\\Symbole\\Übersicht"));
            }
            if (v.name == "Columns") {
                // The length of 13 is 4 + 1 for Name, 6 + 1 for Status and one more NUL that
                // closes the list.
                EXPECT_EQ(v.data, std::string("Name\0Status\0\0", 13));
            }
        }
    }
}

TEST(RegFile, EveryBadLineIsReportedWithItsNumberAndNothingIsChanged) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"  // 1
        "\r\n"                                      // 2
        "\"early\"=\"before any key\"\r\n"          // 3
        "[HKEY_CURRENT_USER\\Software\\Good]\r\n"   // 4
        "\"ok\"=\"fine\"\r\n"                       // 5
        "\"a\"=dword:123456789\r\n"                 // 6
        "\"b\"=hex:01,zz\r\n"                       // 7
        "\"c\"=\"no end\r\n"                        // 8
        "\"d\"=hex(2):41\r\n"                       // 9: odd UTF-16
        "junk\r\n"                                  // 10
        "[HKEY_CLASSES_ROOT\\x]\r\n"                // 11
        "[HKEY_LOCAL_MACHINE\\Software]\r\n"        // 12: a second root
        "[HKEY_CURRENT_USER\\Software\\\\Bad]\r\n"  // 13: an empty level
        "\"e\"=hex:01,\\\r\n"                       // 14, continued
        "  02,,03\r\n";                             // 15
    auto parsed = ParseRegFile(text);
    std::vector<int> lines;
    for (const auto& p : parsed.problems) {
        lines.push_back(p.line);
        EXPECT_FALSE(p.message.empty());
    }
    EXPECT_EQ(lines, (std::vector<int>{3, 6, 7, 8, 9, 10, 11, 12, 13}));
    // One problem is enough to empty the change list, so a caller that applied it anyway would
    // still change nothing.
    EXPECT_TRUE(parsed.changes.empty());

    // Line 14 was only left out because its key (line 13) is bad; under a good key it is reported.
    auto alone =
        ParseRegFile("REGEDIT4\n[HKCU\\Software]\n\"e\"=hex:01,\\\n  02,,03\n\"f\"=word:1\n");
    ASSERT_EQ(alone.problems.size(), 2u);
    EXPECT_EQ(alone.problems[0].line, 3);
    EXPECT_EQ(alone.problems[1].line, 5);

    for (const char* notRegistry :
         {"", "[HKCU\\x]\r\n", "Windows Registry Editor Version 4.00\r\n"}) {
        auto p = ParseRegFile(notRegistry);
        ASSERT_EQ(p.problems.size(), 1u) << notRegistry;
        EXPECT_EQ(p.problems[0].line, 1);
    }
}

TEST(RegFile, DeletionsAndTheDefaultValue) {
    ScopedRegistry registry;
    // These data strings go in without a NUL, which is why y shows as the single byte 79 in the
    // dump below.
    ASSERT_EQ(
        RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser,
                                        {{TreeChange::Kind::SetValue, "A\\B", "gone", 1, "x"},
                                         {TreeChange::Kind::SetValue, "A\\B", "kept", 1, "y"},
                                         {TreeChange::Kind::CreateKey, "A\\C\\D", "", 0, ""}}),
        0);
    // The key is written a\b here but must find A\B, since key names match without regard to case.
    // Deleting a key that does not exist is not an error, neither in the parser nor in the store.
    auto parsed = ParseRegFile(
        "REGEDIT4\n; a "
        "comment\n[-HKEY_CURRENT_USER\\A\\C]\n[HKEY_CURRENT_USER\\a\\b]\n\"gone\"=-\n@="
        "\"default\"\n"
        "[-HKEY_CURRENT_USER\\A\\Never There]\n");
    ASSERT_TRUE(parsed.problems.empty());
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);
    // The default value has an empty name, which leaves three spaces before its type. Its text
    // came through the parser and so ends in NUL. A\B keeps the spelling it was created with, and
    // D went together with C.
    EXPECT_EQ(Dump(Tree("A")),
              "[A]\n[A\\B]\n   type 1 : 64 65 66 61 75 6c 74 0\n  kept type 1 : 79\n");
}

TEST(RegFile, ABadChangeAnywhereLeavesTheStoreAsItWas) {
    ScopedRegistry registry;
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser,
                                              {{TreeChange::Kind::SetValue, "K", "v", 1, "old"}}),
              0);
    // The bad path comes last, with an empty level between its two backslashes. The overwrite and
    // the key deletion before it are valid, so a store that applied changes one by one would
    // already have lost the old value.
    const std::vector<TreeChange> changes = {
        {TreeChange::Kind::SetValue, "K", "v", 1, "new"},
        {TreeChange::Kind::DeleteKey, "K", "", 0, ""},
        {TreeChange::Kind::SetValue, "K\\\\Bad", "v", 1, "x"},
    };
    EXPECT_EQ(RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser, changes),
              RegistryStore::StatusBadPathname);
    // 6f 6c 64 is the old text, so neither of the two valid changes took effect.
    EXPECT_EQ(Dump(Tree("K")), "[K]\n  v type 1 : 6f 6c 64\n");
}

// A 5.00 file as the registry editor writes it: UTF-16LE after its mark.
std::string Utf16File(const std::u16string& text) {
    // Each unit goes out low byte first, ü as fc 00. Units are not checked for pairing, which lets
    // the tests below write lone surrogates.
    std::string out = Bytes({0xff, 0xfe});
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Keeps the order in which the parser reported the problems, so comparing with a list checks order
// and count as well.
std::vector<int> ProblemLines(const symlib::tools::RegChanges& parsed) {
    std::vector<int> lines;
    for (const auto& p : parsed.problems) lines.push_back(p.line);
    return lines;
}

TEST(RegFile, TextThatIsNotUtf16AndNamesHoldingNulAreBadLines) {
    const std::u16string head =
        u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n";
    // One input per row: what names it in a failure message, file is the raw bytes, and lines
    // holds the line numbers that must be reported.
    struct Case {
        const char* what;
        std::string file;
        std::vector<int> lines;
    } cases[] = {
        {"an odd byte count", Utf16File(head + u"\"a\"=\"b\"\r\n") + "A", {4}},
        {"a lone high surrogate", Utf16File(head + u"\"a\"=\"x\xD800y\"\r\n"), {3}},
        {"a lone low surrogate in a name", Utf16File(head + u"\r\n\"\xDC01\"=\"y\"\r\n"), {4}},
        {"a lone surrogate in hex(2) text", Utf16File(head + u"\"a\"=hex(2):00,d8,41,00\r\n"), {3}},
        {"NUL in a value name",
         Utf16File(head + u"\"a" + std::u16string(1, u'\0') + u"b\"=\"c\"\r\n"),
         {3}},
        {"NUL in a key name",
         Utf16File(head + u"[HKEY_CURRENT_USER\\A" + std::u16string(1, u'\0') + u"B]\r\n"),
         {3}},
        {"NUL in a REGEDIT4 value name",
         std::string("REGEDIT4\n[HKCU\\K]\n\"a\0b\"=\"c\"\n", 27),
         {3}},
        {"a key of 513 levels",
         "REGEDIT4\n[HKCU" +
             [] {
                 std::string path;
                 for (int i = 0; i < 513; ++i) path += "\\k";
                 return path;
             }() +
             "]\n\"v\"=\"x\"\n",
         {2}},
    };
    // The cases share one check: exactly the expected lines are reported, and no change survives,
    // not even the valid key from the head.
    for (const Case& c : cases) {
        const auto parsed = ParseRegFile(c.file);
        EXPECT_EQ(ProblemLines(parsed), c.lines) << c.what;
        EXPECT_TRUE(parsed.changes.empty()) << c.what;
    }
    // A pair of surrogates is one character.
    const auto pair = ParseRegFile(Utf16File(head + u"\"a\"=\"\xD83D\xDE00\"\r\n"));
    ASSERT_TRUE(pair.problems.empty());
    // D83D DE00 combine to U+1F600, which is f0 9f 98 80 in UTF-8. The value is the last change
    // because the key line before it makes a change of its own.
    EXPECT_EQ(pair.changes.back().data, Sz("\xF0\x9F\x98\x80"));
}

TEST(RegFile, KeysOutsideTheGivenKeyAreNamedByLine) {
    // The scope holds the root, the path below it and the name that is shown to the user in
    // problem messages.
    const symlib::tools::RegScope scope{RegistryStore::RootCurrentUser, "Software\\Corvanta",
                                        "HKCU\\Software\\Corvanta"};
    const auto parsed = ParseRegFile(
        "REGEDIT4\n[HKCU\\Software\\corvanta\\A]\n\"x\"=\"1\"\n[HKCU\\Software\\Other]\n\"y\"="
        "\"2\"\n"
        "[HKCU\\Software\\CorvantaX]\n[-HKCU\\Software]\n[HKCU\\SOFTWARE\\Corvanta]\n",
        scope);
    EXPECT_EQ(ProblemLines(parsed), (std::vector<int>{4, 6, 7}));
    for (const auto& p : parsed.problems)
        EXPECT_NE(p.message.find("not at or below HKCU\\Software\\Corvanta"), std::string::npos)
            << p.message;
}

TEST(RegFile, Regedit4TextThatIsNotUtf8ComesBackByteForByte) {
    // Latin-1 names and text, and hex(2)/hex(7) text in the same 8-bit code.
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\S\xfc"
        "d]\r\n\"e\"=hex(2):25,dc,00\r\n\"m\"=hex(7):61,dc,00,00\r\n\"V\xe4l\"=\"x\xe9\"\r\n\r\n";
    ScopedRegistry registry;
    auto parsed = ParseRegFile(file);
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems[0].message;
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);
    // The literal is split because a hex escape takes every hex digit that follows; in one piece,
    // the d would be read as part of the escape.
    const auto keys = Tree(
        "S\xfc"
        "d");
    // The comparison is exact, so the input above is already laid out as FormatRegFile writes it,
    // with the same value order, blank lines and CRLF ends.
    EXPECT_EQ(FormatRegFile(RegistryStore::RootCurrentUser, keys, RegFormat::Regedit4), file);
    // The 8-bit format can carry any of these bytes. In the 5.00 form the key name and all three
    // values are affected, since each holds a byte that is not valid UTF-8, which makes four
    // entries.
    EXPECT_TRUE(symlib::tools::Unwritable(keys, RegFormat::Regedit4).empty());
    // UTF-16 cannot say it: the 5.00 form names each thing it cannot hold.
    EXPECT_EQ(symlib::tools::Unwritable(keys, RegFormat::Version5).size(), 4u);
}

TEST(RegFile, ADeepKeyImportsAndReadsBackAndADeeperOneIsRefused) {
    ScopedRegistry registry;
    std::string path = "Deep";
    // The path starts with one level, so counting from 1 ends at exactly MaxKeyDepth levels, the
    // deepest key allowed.
    for (size_t i = 1; i < RegistryStore::MaxKeyDepth; ++i) path += "\\level " + std::to_string(i);
    auto parsed = ParseRegFile("REGEDIT4\n[HKCU\\" + path + "]\n\"v\"=\"bottom\"\n");
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems[0].message;
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);
    RegistryStore::Handle key = RegistryStore::InvalidHandle;
    ASSERT_EQ(RegistryStore::OpenKey(RegistryStore::RootCurrentUser, path.c_str(), 0, 1, &key), 0);
    EXPECT_EQ(RegistryStore::ReadText(key, "v"), "bottom");
    // The ASSERT on OpenKey above leaves the test on failure, so the handle closed here is one
    // that was really opened.
    RegistryStore::CloseKey(key);
    // Creating the deep key creates each parent as well, so the tree holds one entry per level,
    // Deep included.
    EXPECT_EQ(Tree("Deep").size(), RegistryStore::MaxKeyDepth);

    // One level more is a bad line, and the store refuses it too.
    EXPECT_EQ(
        RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser,
                                        {{TreeChange::Kind::CreateKey, path + "\\x", "", 0, ""}}),
        RegistryStore::StatusBadPathname);
    // A path far beyond the limit must end as an ordinary problem on its line too, without
    // exhausting the stack or stopping the test.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "\\k";
    parsed = ParseRegFile("REGEDIT4\n[HKCU" + deep + "]\n\"v\"=\"x\"\n");
    EXPECT_EQ(ProblemLines(parsed), std::vector<int>{2});
}

TEST(RegFile, AValueContinuedOverAMillionLinesImports) {
    ScopedRegistry registry;
    std::string file =
        "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Long]\r\n\"v\"=hex:00,\\\r\n";
    for (int i = 1; i < 1000000; ++i) file += "  0a,\\\r\n";
    file += "  ff\r\n\"after\"=dword:00000001\r\n";
    auto parsed = ParseRegFile(file);
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems[0].message;
    ASSERT_EQ(parsed.changes.size(), 3u);
    EXPECT_EQ(parsed.lines, (std::vector<int>{2, 3, 1000004}));
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(parsed.root, parsed.changes), 0);
    const auto keys = Tree("Long");
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].values.size(), 2u);
    // Index 1 because the store lists the value named after ahead of v, although the file sets it
    // later.
    const std::string& data = keys[0].values[1].data;
    // One byte 00, 999999 bytes 0a and one ff make 1000001; the checks below sample the start, the
    // middle and the end.
    ASSERT_EQ(data.size(), 1000001u);
    EXPECT_EQ(data.front(), '\0');
    EXPECT_EQ(data[500000], '\x0a');
    EXPECT_EQ(data.back(), '\xff');
}

// RegTree has to follow the store's rules on its own, as both get the same change list and must
// end up equal, including the spelling of names.
TEST(RegFile, TheTreeInMemoryChangesAsTheStoreDoes) {
    ScopedRegistry registry;
    std::vector<TreeChange> changes = EveryKind();
    // The key and the value already exist in another case, so this must overwrite Width and not
    // add a second entry.
    changes.push_back({TreeChange::Kind::SetValue, kRoot + "\\ENVIRONMENTS\\sketch\\symbol library",
                       "WIDTH", 4, Bytes({1, 0, 0, 0})});
    changes.push_back({TreeChange::Kind::DeleteValue,
                       kRoot + "\\environments\\Sketch\\Symbol Library", "BINARY", 0, ""});
    changes.push_back({TreeChange::Kind::CreateKey, kRoot + "\\Empty key\\below", "", 0, ""});
    changes.push_back({TreeChange::Kind::CreateKey, kRoot + "\\Empty key 2", "", 0, ""});
    // Takes the key below it along but must leave Empty key 2, which merely begins with the same
    // text.
    changes.push_back({TreeChange::Kind::DeleteKey, kRoot + "\\EMPTY KEY", "", 0, ""});
    ASSERT_EQ(RegistryStore::ApplyTreeChanges(RegistryStore::RootCurrentUser, changes), 0);
    std::vector<TreeKey> stored;
    // The empty path reads everything under the root, so a key that landed outside kRoot would
    // show as well.
    ASSERT_EQ(RegistryStore::ReadTree(RegistryStore::RootCurrentUser, "", stored), 0);
    RegTree tree;
    tree.Apply(changes);
    EXPECT_EQ(Dump(tree.Keys()), Dump(stored));
    EXPECT_TRUE(RegTree(stored).DifferenceTo(tree, "HKEY_CURRENT_USER").lines.empty());
}

// The command: exit status, one-line failures, nothing written on failure.
TEST(SettingsProgram, ImportAndExportThroughTheCommandLine) {
    TempFolder folder("qx-settings");
    const std::string store = folder.Path("store");
    const std::string good = folder.MakeFile(
        "good.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\" + kRoot +
                        "\\Environments\\Sketch\\Symbol Library]\r\n\"Width\"=dword:00000064\r\n");
    const std::string bad =
        folder.MakeFile("bad.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\" + kRoot +
                                       "]\r\n\"Width\"=dword:1\r\n\"x\"=dword:\r\n\"y\"=oops\r\n");
    auto run = toolstest::RunSymlib({"settings", "import", "--store", store, good});
    EXPECT_EQ(run.exitCode, 0) << run.err;

    run = toolstest::RunSymlib({"settings", "import", "--store", store, bad});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = toolstest::Lines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    // rfind with position 0 tests for a prefix: each problem line starts with the file path and
    // line number, and the summary comes last.
    EXPECT_EQ(lines[0].rfind(bad + ":4: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(bad + ":5: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "symlib settings import: nothing was imported: 2 problems in " + bad);

    const std::string out = folder.Path("out.reg");
    run = toolstest::RunSymlib({"settings", "export", "--store", store, out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(out, std::ios::binary);
    const std::string exported((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    auto parsed = ParseRegFile(exported);
    ASSERT_TRUE(parsed.problems.empty());
    // The bad file's Width (1) never reached the store.
    bool width = false;
    // width starts as false and turns true only for the bytes 64 00 00 00, so a missing Width
    // fails the test just as a wrong one does.
    for (const auto& c : parsed.changes)
        if (c.name == "Width") width = c.data == Bytes({0x64, 0, 0, 0});
    EXPECT_TRUE(width) << "the good file's Width stays";

    // Status 2 is for a command line that cannot be accepted, such as a missing file name or an
    // unsupported root. Status 1 is for a proper command that fails while running, such as a
    // missing key or file, or an import outside the given key.
    struct Failing {
        std::vector<std::string> args;
        int exitCode;
    } failing[] = {
        {{"settings"}, 2},
        {{"settings", "copy", "x.reg"}, 2},
        {{"settings", "export", "--store", store}, 2},
        {{"settings", "export", "--store", store, out, "HKEY_USERS\\x"}, 2},
        {{"settings", "export", "--store", store, out, "HKCU\\No\\Such\\Key"}, 1},
        {{"settings", "export", "--store", store, folder.Path("no/folder/out.reg")}, 1},
        {{"settings", "import", "--store", store, folder.Path("missing.reg")}, 1},
        {{"settings", "import", "--store", store, good, "HKCU\\Software\\Other"}, 1},
    };
    for (const auto& f : failing) {
        run = toolstest::RunSymlib(f.args);
        EXPECT_EQ(run.exitCode, f.exitCode) << f.args.back() << run.err;
        const auto errLines = toolstest::Lines(run.err);
        ASSERT_FALSE(errLines.empty());
        // A failure stays short: at most one detail line, then a last line that starts with the
        // command's name.
        EXPECT_LE(errLines.size(), 2u) << run.err;
        EXPECT_EQ(errLines.back().rfind("symlib settings", 0), 0u) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("no/folder/out.reg")));
}

TEST(SettingsProgram, ADryRunPrintsWhatWouldChangeAndChangesNothing) {
    TempFolder folder("qx-settings-dry");
    const std::string store = folder.Path("store");
    const std::string before =
        folder.MakeFile("before.reg",
                        "REGEDIT4\r\n[HKEY_CURRENT_USER\\A\\Old]\r\n\"z\"=dword:00000001\r\n"
                        "[HKEY_CURRENT_USER\\A]\r\n\"w\"=dword:00000032\r\n\"gone\"=hex:01\r\n");
    // Covers each kind of change: a key deleted and one made, a value set, overwritten and
    // deleted, and the deletion of a value that does not exist. The names a and W differ in case
    // from what is stored.
    const std::string change = folder.MakeFile(
        "change.reg",
        "REGEDIT4\r\n[-HKEY_CURRENT_USER\\A\\Old]\r\n[HKEY_CURRENT_USER\\A\\New]\r\n"
        "\"n\"=\"x\"\r\n[HKEY_CURRENT_USER\\a]\r\n\"W\"=dword:00000064\r\n"
        "\"gone\"=-\r\n\"same\"=-\r\n");
    ASSERT_EQ(toolstest::RunSymlib({"settings", "import", "--store", store, before}).exitCode, 0);
    const std::string exported = folder.Path("before-export.reg");
    ASSERT_EQ(
        toolstest::RunSymlib({"settings", "export", "--store", store, exported, "HKCU"}).exitCode,
        0);

    auto run = toolstest::RunSymlib({"settings", "import", "--dry-run", "--store", store, change});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Lines follow the order of the tree, not of the file, and an overwritten value shows as a
    // removal and an addition under its stored name w. The two values set are w and n. The one
    // value deleted is gone: z is listed with its key but not counted, and same never existed, so
    // it leaves no trace.
    EXPECT_EQ(toolstest::Lines(run.out),
              (std::vector<std::string>{
                  "  [HKEY_CURRENT_USER\\A]",
                  "- \"gone\"=hex:01",
                  "- \"w\"=dword:00000032",
                  "+ \"w\"=dword:00000064",
                  "+ [HKEY_CURRENT_USER\\A\\New]",
                  "+ \"n\"=\"x\"",
                  "- [HKEY_CURRENT_USER\\A\\Old]",
                  "- \"z\"=dword:00000001",
                  "dry run: 1 keys made, 1 deleted, 2 values set, 1 deleted in HKEY_CURRENT_USER; "
                  "nothing was imported from " +
                      change,
              }));
    const std::string again = folder.Path("after-export.reg");
    ASSERT_EQ(
        toolstest::RunSymlib({"settings", "export", "--store", store, again, "HKCU"}).exitCode, 0);
    // Reads whole files as bytes, so the two exports are compared exactly.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(again), read(exported)) << "the dry run changed the store";
    // Only import takes --dry-run; with export it is a command line error.
    EXPECT_EQ(
        toolstest::RunSymlib({"settings", "export", "--dry-run", "--store", store, again}).exitCode,
        2);

    // Every line outside the given key is named.
    run = toolstest::RunSymlib({"settings", "import", "--store", store, change, "HKCU\\A\\New"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = toolstest::Lines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind(change + ":2: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(change + ":5: ", 0), 0u) << lines[1];
}

}  // namespace
