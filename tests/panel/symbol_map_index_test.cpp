// The symbol-map key table: whole keys found, a key present once, and the
// entries kept as the table grows.
#include <gtest/gtest.h>

#include <string>

#include "SymbolMapIndex.h"

namespace {

struct MapDocument {
    std::shared_ptr<XmlDocument> doc = XmlDocument::Create();
    XmlNode map;
    MapDocument() { map = doc->CreateDocumentElement("SymbolMap"); }
    XmlNode Entry(const std::string& path) {
        XmlNode entry = map.AppendElement("Symbol");
        entry.SetAttribute("Path", path);
        return entry;
    }
};

TEST(SymbolMapIndex, FindsWholeKeysOnly) {
    MapDocument d;
    SymbolMapIndex index;
    const XmlNode pump = d.Entry("Pumps\\Pump.sym");
    const XmlNode any = d.Entry("Pumps\\*");
    ASSERT_TRUE(index.Add("(PFD)(Sim)", "Pumps\\Pump.sym", pump));
    ASSERT_TRUE(index.Add("(PFD)(Sim)", "Pumps\\*", any));
    struct Case {
        const char* key;
        const XmlNode* expected;
    } cases[] = {
        {"(PFD)(Sim)Pumps\\Pump.sym", &pump},   {"(PFD)(Sim)Pumps\\*", &any},
        {"(PFD)(Sim)Pumps\\pump.sym", nullptr},  // the case counts
        {"(PFD)(Sim)Pumps\\Pump.sy", nullptr},  {"(PFD)(Sim)", nullptr},
        {"(Sim)(PFD)Pumps\\Pump.sym", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const XmlNode* found = index.Find(c.key);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.key;
        } else {
            ASSERT_NE(found, nullptr) << c.key;
            EXPECT_TRUE(*found == *c.expected) << c.key;
        }
    }
    EXPECT_EQ(SymbolMapIndex().Find("(PFD)(Sim)Pumps\\*"), nullptr);
}

TEST(SymbolMapIndex, AKeyIsTakenOnceAsItsWholeText) {
    MapDocument d;
    SymbolMapIndex index;
    const XmlNode first = d.Entry("C");
    ASSERT_TRUE(index.Add("(A)(B)", "C", first));
    // The same text split another way is the same key; the first entry stays.
    EXPECT_FALSE(index.Add("(A)(B)", "C", d.Entry("C")));
    EXPECT_FALSE(index.Add("(A)", "(B)C", d.Entry("(B)C")));
    EXPECT_FALSE(index.Add("", "(A)(B)C", d.Entry("(A)(B)C")));
    EXPECT_TRUE(index.Add("(A)(B)", "D", d.Entry("D")));
    EXPECT_EQ(index.Size(), 2u);
    ASSERT_NE(index.Find("(A)(B)C"), nullptr);
    EXPECT_TRUE(*index.Find("(A)(B)C") == first);
    ASSERT_NE(index.Find("(A)(B)D"), nullptr);
}

TEST(SymbolMapIndex, KeepsEveryEntryAsItGrows) {
    MapDocument d;
    for (const size_t reserved : {size_t{0}, size_t{10}, size_t{5000}}) {
        SymbolMapIndex index;
        index.Reserve(reserved);
        const size_t n = 5000;
        std::vector<XmlNode> entries;
        for (size_t i = 0; i < n; ++i) {
            const std::string path = "Group" + std::to_string(i % 7) + "\\Sym" + std::to_string(i);
            entries.push_back(d.Entry(path));
            ASSERT_TRUE(index.Add("(PFD)(Sim)", path, entries.back())) << path;
        }
        for (size_t i = 0; i < n; ++i) {
            const std::string key =
                "(PFD)(Sim)Group" + std::to_string(i % 7) + "\\Sym" + std::to_string(i);
            const XmlNode* found = index.Find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_TRUE(*found == entries[i]) << key;
        }
    }
}

}  // namespace

namespace {

// Keys given in batches land as they do one by one: the same count keyed,
// the same entries found, the first of a repeated key kept.
TEST(SymbolMapIndex, BatchesKeyAsOneByOne) {
    MapDocument d;
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        std::vector<std::string> batch;
    } cases[] = {
        {"empty batch", {}, {}},
        {"fresh keys", {"A"}, {"B", "C", "D"}},
        {"repeated inside the batch", {}, {"A", "B", "A", "C"}},
        {"present before the batch", {"B"}, {"A", "B", "C"}},
        {"repeat at the very start", {"A"}, {"A", "B"}},
        {"longer than one fetch", {}, {}},
        {"repeat past one fetch", {}, {}},
    };
    for (int i = 0; i < 300; ++i) cases[5].batch.push_back("S" + std::to_string(i));
    cases[6].batch = cases[5].batch;
    cases[6].batch.push_back("S170");
    for (const Case& c : cases) {
        SymbolMapIndex one, batched;
        for (const std::string& key : c.existing) {
            const XmlNode entry = d.Entry(key);
            ASSERT_TRUE(one.Add("(T)(P)", key, entry));
            ASSERT_TRUE(batched.Add("(T)(P)", key, entry));
        }
        std::vector<std::string_view> paths(c.batch.begin(), c.batch.end());
        std::vector<XmlNode> entries;
        for (const std::string& key : c.batch) entries.push_back(d.Entry(key));
        size_t added = 0;
        while (added < entries.size() && one.Add("(T)(P)", paths[added], entries[added])) ++added;
        EXPECT_EQ(batched.AddBatch("(T)(P)", paths.data(), entries.data(), paths.size()), added)
            << c.what;
        EXPECT_EQ(batched.Size(), one.Size()) << c.what;
        for (const std::string& key : c.batch) {
            const XmlNode* expected = one.Find("(T)(P)" + key);
            const XmlNode* found = batched.Find("(T)(P)" + key);
            ASSERT_EQ(found == nullptr, expected == nullptr) << c.what << " " << key;
            if (found) {
                EXPECT_TRUE(*found == *expected) << c.what << " " << key;
            }
        }
    }
}

}  // namespace
