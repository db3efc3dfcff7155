// A symbol file's header read from the file gives what the header of the
// same text gives: the same fields, or the same failure in the same words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "host/workspace/SymbolFile.h"

namespace {

using namespace symlib;

// The header's fields, or the failure's number and description.
std::string Outcome(const std::function<SymbolFile::Header()>& read) {
    try {
        const SymbolFile::Header header = read();
        return "name=" + header.name + " kind=" + std::to_string(header.behaviourKind) +
               " description=" + header.description;
    } catch (const Failure& failure) {
        return "failure " + std::to_string(failure.number()) + ": " + failure.record().description;
    }
}

std::string SampleText() {
    std::ifstream in(SAMPLE_WORKSPACE "/Symbols/Columns/Tray-Column.sym", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SymbolHeaderRead, FromTheFileAsFromItsText) {
    using namespace std::string_literals;
    const std::string sample = SampleText();
    ASSERT_FALSE(sample.empty());
    std::vector<std::string> texts = {
        "<Symbol Name=\"A\" BehaviourKind=\"1\"><svg/></Symbol><",
        "<Symbol Name=\"A\" BehaviourKind=\"1\"><svg/></Symbol>  \r\n",
        "<Symbol Name=\"A\" BehaviourKind=\"1\"><svg/></Symbol>x",
        "\xEF\xBB\xBF<Symbol Name=\"A\" BehaviourKind=\"1\"><svg/></Symbol>",
        "<Symbol Name=\"A\0B\" BehaviourKind=\"1\"><svg/></Symbol>"s,
        "<Symbol Name=\"A\" BehaviourKind=\"1\"><svg/><Description><![CDATA[ c ]]>"
        " t </Description></Symbol>",
    };
    // Every length the sample can be cut short at, and the whole of it.
    for (size_t length = 0; length <= sample.size(); ++length)
        texts.push_back(sample.substr(0, length));
    TempFolder folder;
    const int at = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (const std::string& text : texts) {
        {
            std::ofstream out(folder.Path("s.sym"), std::ios::binary | std::ios::trunc);
            out << text;
        }
        const std::string path = "/ws/s.sym";
        EXPECT_EQ(Outcome([&] { return SymbolFile::ReadHeaderAt(at, "s.sym", path); }),
                  Outcome([&] { return SymbolFile::ParseHeader(text, path); }))
            << text;
    }
    EXPECT_EQ(Outcome([&] { return SymbolFile::ReadHeaderAt(at, "s.sym", "x"); }).rfind("name=", 0),
              0u);
    ::close(at);
}

}  // namespace
