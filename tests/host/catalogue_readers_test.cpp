// The symbol catalogue read on reading threads gives what the building
// thread alone gives: the same text, the same records, and a cache that a
// later build reads back to the same answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/servers/folder/SymbolCatalogue.h"

namespace {

namespace fs = std::filesystem;
using hosttest::SymbolText;
using hosttest::WriteFile;

// Folders of a few files and one of many (more than one piece of reading),
// files that do not read as symbols, links to files and folders inside,
// outside and nowhere, a FIFO, names that need escaping.
void MakeTree(const fs::path& symbols, const fs::path& outside) {
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < folder % 7; ++file)
            WriteFile(
                symbols / ("F" + std::to_string(folder)) / ("S" + std::to_string(file) + ".sym"),
                SymbolText("S" + std::to_string(folder) + "&" + std::to_string(file), file % 4,
                           file % 2 ? "Described <here>" : ""));
    for (int file = 0; file < 700; ++file)
        WriteFile(symbols / "Many" / ("M" + std::to_string(file) + ".sym"),
                  file % 97 ? SymbolText("M" + std::to_string(file), 1) : "<Symbol Name=");
    WriteFile(symbols / "Odd" / "NoDrawing.sym", "<Symbol Name=\"N\" BehaviourKind=\"1\"/>");
    WriteFile(symbols / "Odd" / "Other.sym", "<Other/>");
    WriteFile(outside / "Far" / "Far.sym", SymbolText("Far", 2));
    fs::create_directory_symlink(outside / "Far", symbols / "Odd" / "Away");
    fs::create_directory_symlink(symbols / "Many", symbols / "Odd" / "Again");
    fs::create_symlink(symbols / "F1" / "S0.sym", symbols / "Odd" / "Linked.sym");
    fs::create_symlink(symbols / "Gone.sym", symbols / "Odd" / "Dangling.sym");
    ASSERT_EQ(::mkfifo((symbols / "Odd" / "Pipe.sym").c_str(), 0600), 0);
}

struct Built {
    std::string text;
    std::vector<std::string> records;
};

Built Build(const fs::path& symbols, size_t readers, bool useCache) {
    Built built;
    symlib::CatalogueOptions options;
    options.readers = readers;
    options.useCache = useCache;
    options.records = &built.records;
    options.bounds = symlib::WalkBounds();
    built.text = symlib::BuildSymbolCatalogue(symbols.string(), options).value_or("");
    return built;
}

TEST(CatalogueReaders, GiveTheCatalogueAndRecordsOfTheBuildingThreadAlone) {
    hosttest::TempFolder temp, outside;
    const fs::path symbols = temp.path() / "Symbols";
    MakeTree(symbols, outside.path());
    const Built alone = Build(symbols, 0, false);
    ASSERT_NE(alone.text.find("Many\\M699.sym"), std::string::npos) << alone.text;
    ASSERT_FALSE(alone.records.empty()) << "the link outside is recorded";
    for (const size_t readers : {1u, 4u, 9u}) {
        const Built threaded = Build(symbols, readers, false);
        EXPECT_EQ(threaded.text, alone.text) << readers << " readers";
        EXPECT_EQ(threaded.records, alone.records) << readers << " readers";
    }
    // A cache written by readers is read back, by readers or not, to the same
    // answer, and so is one written by the building thread alone.
    for (const auto& [writer, reader] :
         std::vector<std::pair<size_t, size_t>>{{4, 4}, {4, 0}, {0, 4}}) {
        std::filesystem::remove(symlib::CatalogueCacheFile(symbols.string()));
        EXPECT_EQ(Build(symbols, writer, true).text, alone.text) << writer << " writes";
        EXPECT_EQ(Build(symbols, reader, true).text, alone.text) << reader << " reads";
    }
}

// A build stopped while the readers still read keeps nothing and leaves
// them no work: the next build gives the whole catalogue.
TEST(CatalogueReaders, AStopWhileReadingLeavesNothingBehind) {
    hosttest::TempFolder temp, outside;
    const fs::path symbols = temp.path() / "Symbols";
    MakeTree(symbols, outside.path());
    symlib::CatalogueOptions options;
    options.readers = 4;
    options.progress = [](size_t done, size_t known) { return known == 0 || done < 300; };
    EXPECT_FALSE(symlib::BuildSymbolCatalogue(symbols.string(), options).has_value());
    EXPECT_EQ(Build(symbols, 4, false).text, Build(symbols, 0, false).text);
}

}  // namespace
