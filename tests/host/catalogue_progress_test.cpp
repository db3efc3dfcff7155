// The symbol catalogue's progress: the files are counted before they are
// read, so every report that counts tells files read of all the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/servers/folder/SymbolCatalogue.h"

namespace {

// Runs one build and returns the (done, known) pairs its progress callback was given, in call
// order; the build's own result is dropped. The callback's answer says whether to go on: with
// stopAfter 3, calls 1 and 2 return true and call 3 false; with 0 every call returns true.
std::vector<std::pair<size_t, size_t>> Reports(const std::string& root, size_t stopAfter = 0) {
    std::vector<std::pair<size_t, size_t>> told;
    symlib::CatalogueOptions options;
    options.progress = [&](size_t done, size_t known) {
        told.emplace_back(done, known);
        return stopAfter == 0 || told.size() < stopAfter;
    };
    symlib::BuildSymbolCatalogue(root, options);
    return told;
}

size_t SymbolFiles(const std::string& root) {
    size_t files = 0;
    // Counted from the disk without the catalogue's help, so the total under test has something
    // independent to match. The extension compare is case-sensitive.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files += entry.is_regular_file() && entry.path().extension() == ".sym";
    return files;
}

TEST(CatalogueProgress, CountsFirstThenTellsFilesReadOfAllTheFiles) {
    const std::string root = std::string(TEST_WORKSPACE) + "/Symbols";
    const size_t files = SymbolFiles(root);
    const auto told = Reports(root);
    ASSERT_FALSE(told.empty());
    // While counting: 0 of 0. Then the total, from the first report that counts.
    size_t first = 0;
    while (first < told.size() && told[first] == std::pair<size_t, size_t>{0, 0}) ++first;
    EXPECT_GT(first, 0u) << "the counting walk reports too";
    ASSERT_LT(first, told.size());
    size_t previous = 0;
    for (size_t i = first; i < told.size(); ++i) {
        EXPECT_EQ(told[i].second, files) << "report " << i;
        // The done count may repeat between reports but must not fall back.
        EXPECT_GE(told[i].first, previous);
        previous = told[i].first;
    }
    EXPECT_EQ(told.back(), (std::pair<size_t, size_t>{files, files}));
}

TEST(CatalogueProgress, StopsWhileCounting) {
    const std::string root = std::string(TEST_WORKSPACE) + "/Symbols";
    symlib::CatalogueOptions options;
    size_t calls = 0;
    // Call 1 returns true and call 2 false; a count of exactly 2 also shows that no call follows
    // the refusal.
    options.progress = [&](size_t, size_t) { return ++calls < 2; };
    EXPECT_FALSE(symlib::BuildSymbolCatalogue(root, options).has_value());
    EXPECT_EQ(calls, 2u);
}

}  // namespace
