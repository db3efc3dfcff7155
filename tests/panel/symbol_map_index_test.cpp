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
        const XmlNode found = index.Find(c.key);
        if (!c.expected) {
            EXPECT_TRUE(found.IsNull()) << c.key;
        } else {
            ASSERT_FALSE(found.IsNull()) << c.key;
            EXPECT_TRUE(found == *c.expected) << c.key;
        }
    }
    EXPECT_TRUE(SymbolMapIndex().Find("(PFD)(Sim)Pumps\\*").IsNull());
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
    ASSERT_FALSE(index.Find("(A)(B)C").IsNull());
    EXPECT_TRUE(index.Find("(A)(B)C") == first);
    ASSERT_FALSE(index.Find("(A)(B)D").IsNull());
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
            const XmlNode found = index.Find(key);
            ASSERT_FALSE(found.IsNull()) << key;
            EXPECT_TRUE(found == entries[i]) << key;
        }
    }
}

}  // namespace

namespace {

// Keys given as a map's entries land as they do one by one, in one pass and
// on threads: the same count keyed, the same entries found, the first of a
// repeated key kept.
TEST(SymbolMapIndex, MapsKeyAsOneByOne) {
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
        for (const size_t threadedFrom : {SIZE_MAX, size_t{0}}) {
            MapDocument d, batch;
            SymbolMapIndex one, batched;
            for (const std::string& key : c.existing) {
                const XmlNode entry = d.Entry(key);
                ASSERT_TRUE(one.Add("(T)(P)", key, entry));
                ASSERT_TRUE(batched.Add("(T)(P)", key, entry));
            }
            std::vector<XmlNode> entries;
            for (const std::string& key : c.batch) entries.push_back(batch.Entry(key));
            size_t added = 0;
            while (added < entries.size() && one.Add("(T)(P)", c.batch[added], entries[added]))
                ++added;
            const SymbolMapIndex::Outcome outcome =
                batched.AddMaps({{"(T)(P)", batch.map}}, threadedFrom);
            EXPECT_EQ(outcome.keyed, added) << c.what;
            EXPECT_EQ(outcome.stop, added == entries.size() ? SymbolMapIndex::Stop::None
                                                            : SymbolMapIndex::Stop::KeyPresent)
                << c.what;
            EXPECT_EQ(batched.Size(), one.Size()) << c.what;
            for (const std::string& key : c.batch) {
                EXPECT_TRUE(batched.Find("(T)(P)" + key) == one.Find("(T)(P)" + key))
                    << c.what << " " << key;
            }
        }
    }
}

}  // namespace
