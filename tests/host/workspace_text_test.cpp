// The workspace room's text helpers: trimming with a named blank set, the
// UTF-8 check, and reading a file whole up to a limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/workspace/Text.h"

namespace {

namespace text = symlib::text;
using Kind = text::ReadFailure::Kind;

TEST(WorkspaceText, TrimTakesOnlyTheNamedBlanks) {
    const struct {
        const char* text;
        const char* blanks;
        const char* trimmed;
    } cases[] = {
        {"  a b  ", " ", "a b"},
        {"\t a \t", " \t", "a"},
        {"\r\n a \r\n", " \t", "\r\n a \r\n"},  // line ends are not blanks here
        {"\r\n a \r\n", " \t\r\n", "a"},
        {"   ", " ", ""},
        {"", " \t", ""},
        {"x", " ", "x"},
        {" \tx\t ", "\t", " \tx\t "},  // the outer spaces stop the trim
        {"--a-b--", "-", "a-b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::Trim(c.text, c.blanks), c.trimmed)
            << "\"" << c.text << "\" by \"" << c.blanks << "\"";
}

TEST(WorkspaceText, Utf8IsCheckedSequenceBySequence) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
        {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
        {"\xC0\xAF", false},          // overlong "/"
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong in three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong in four bytes
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xED\xBF\xBF", false},      // U+DFFF, a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},  // no such lead byte
        {"\x80", false},              // a stray continuation byte
        {"a\xC3", false},             // cut short at the end
        {"\xE2\x82", false},          // cut short
        {"\xC3(", false},             // no continuation
        {"\xFF", false},
        {std::string("a\0b", 3), true},  // NUL is a character
    };
    for (const auto& c : cases) EXPECT_EQ(text::IsUtf8(c.bytes), c.valid) << c.bytes.size();
}

TEST(WorkspaceText, DecodeMovesPastASequenceOrOneByte) {
    const std::string bytes = "\xE2\x82\xAC\x80z";
    size_t at = 0;
    EXPECT_EQ(text::DecodeUtf8(bytes, at), 0x20ACu);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(text::DecodeUtf8(bytes, at), std::nullopt);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(text::DecodeUtf8(bytes, at), static_cast<uint32_t>('z'));
    EXPECT_EQ(at, 5u);
}

class WorkspaceTextFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("workspace_text_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(WorkspaceTextFile, ReadsUpToTheLimitAndRefusesMore) {
    const struct {
        std::string bytes;
        uint64_t limit;
        bool read;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"abcd", 3, false},
        {std::string(10000, 'x'), 10000, true},
        {std::string(10001, 'x'), 10000, false},
    };
    for (const auto& c : cases) {
        const std::string path = Write("file", c.bytes);
        text::ReadFailure failure;
        auto got = text::ReadFileBounded(path, c.limit, &failure);
        ASSERT_EQ(got.has_value(), c.read) << c.bytes.size() << " bytes, limit " << c.limit;
        if (c.read) {
            EXPECT_EQ(*got, c.bytes);
        } else {
            EXPECT_EQ(failure.kind, Kind::TooLarge);
            EXPECT_EQ(failure.Describe(),
                      "it is larger than " + std::to_string(c.limit) + " bytes");
        }
    }
}

TEST_F(WorkspaceTextFile, MissingFilesAndFoldersAreToldApart) {
    text::ReadFailure failure;
    EXPECT_FALSE(text::ReadFileBounded((m_dir / "none").string(), 100, &failure));
    EXPECT_EQ(failure.kind, Kind::Missing);
    EXPECT_EQ(failure.number, ENOENT);
    EXPECT_EQ(failure.Describe(), "there is no such file");

    EXPECT_FALSE(text::ReadFileBounded((m_dir / "none" / "deeper").string(), 100, &failure));
    EXPECT_EQ(failure.kind, Kind::Missing);

    EXPECT_FALSE(text::ReadFileBounded(m_dir.string(), 100, &failure));
    EXPECT_EQ(failure.kind, Kind::Folder);
    EXPECT_EQ(failure.Describe(), "it is a folder, not a file");

    // Without a failure to fill, a refusal is only none.
    EXPECT_FALSE(text::ReadFileBounded((m_dir / "none").string(), 100));
}

}  // namespace
