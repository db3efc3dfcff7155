// The symbol-map key table: whole keys found, a key present once, and the
// entries kept as the table grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SymbolMapIndex.h"

namespace {

// The document comes from the member initializer, so it exists before the constructor body creates
// map from it. Entry appends a new element on each call, also for a path already used, so a test
// can offer the same key twice with two nodes.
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

// A key is the first argument of Add directly followed by the path, with nothing between them:
// "(PFD)(Sim)" and "Pumps\Pump.sym" are found as "(PFD)(Sim)Pumps\Pump.sym".
TEST(SymbolMapIndex, FindsWholeKeysOnly) {
    MapDocument d;
    SymbolMapIndex index;
    const XmlNode pump = d.Entry("Pumps\\Pump.sym");
    // The star is plain text to the index. With this entry keyed, "Pumps\pump.sym" must still find
    // nothing, so a caller that wants star entries to match has to look up the star key itself.
    const XmlNode any = d.Entry("Pumps\\*");
    ASSERT_TRUE(index.Add("(PFD)(Sim)", "Pumps\\Pump.sym", pump));
    ASSERT_TRUE(index.Add("(PFD)(Sim)", "Pumps\\*", any));
    struct Case {
        const char* key;
        // Null means the key must be absent. The pointers refer to the local nodes above, which
        // stay in place for the whole test.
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
            // A missing key ends the test here, so the comparison below runs only on a node that
            // was found.
            ASSERT_FALSE(found.IsNull()) << c.key;
            EXPECT_TRUE(found == *c.expected) << c.key;
        }
    }
    // A lookup must also work before anything was added or reserved, and answer with a null node.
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
    // An empty first part is accepted as input and refused only because the joined text is already
    // present.
    EXPECT_FALSE(index.Add("", "(A)(B)C", d.Entry("(A)(B)C")));
    EXPECT_TRUE(index.Add("(A)(B)", "D", d.Entry("D")));
    // Three refused calls leave no trace in the count: the two keys are "(A)(B)C" and "(A)(B)D".
    EXPECT_EQ(index.Size(), 2u);
    ASSERT_FALSE(index.Find("(A)(B)C").IsNull());
    EXPECT_TRUE(index.Find("(A)(B)C") == first);
    ASSERT_FALSE(index.Find("(A)(B)D").IsNull());
}

TEST(SymbolMapIndex, KeepsEveryEntryAsItGrows) {
    MapDocument d;
    // Zero makes the table grow from nothing, 10 makes it outgrow what was reserved, and 5000
    // reserves exactly the number of entries added.
    for (const size_t reserved : {size_t{0}, size_t{10}, size_t{5000}}) {
        // Each round starts with an empty index. The document is shared, so it gathers the
        // elements of all rounds, but the same paths are not refused as repeats.
        SymbolMapIndex index;
        index.Reserve(reserved);
        const size_t n = 5000;
        std::vector<XmlNode> entries;
        for (size_t i = 0; i < n; ++i) {
            // The running number keeps each path unique while the groups share a prefix: i = 9
            // gives "Group2\Sym9".
            const std::string path = "Group" + std::to_string(i % 7) + "\\Sym" + std::to_string(i);
            entries.push_back(d.Entry(path));
            ASSERT_TRUE(index.Add("(PFD)(Sim)", path, entries.back())) << path;
        }
        // Looking up starts after the last Add, so entries placed early are checked once the table
        // has reached its full size.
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
    // These two batches are filled by position, so a case inserted before them in the table shifts
    // the indexes 5 and 6 used here.
    for (int i = 0; i < 300; ++i) cases[5].batch.push_back("S" + std::to_string(i));
    cases[6].batch = cases[5].batch;
    // S170 is already entry 170, so this repeat is entry 300 counted from 0: 300 keys are taken
    // before the stop.
    cases[6].batch.push_back("S170");
    for (const Case& c : cases) {
        // SIZE_MAX keeps the batch in one pass, while 0 asks for threads even for the smallest
        // batch.
        for (const size_t threadedFrom : {SIZE_MAX, size_t{0}}) {
            // The batch has a document of its own because AddMaps is given the whole map element.
            // Entries for the existing keys would otherwise be children of that map and be keyed
            // again.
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
            // The expected result is counted by adding until the first refusal. For A, B, A, C the
            // third entry is refused, so added stays 2 and C is never tried. The size check has to
            // come first, as it guards both indexes.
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
                // Keys after the stop are compared too. In the batch A, B, A, C neither index may
                // hold C, so both lookups give a null node and those must compare equal.
                EXPECT_TRUE(batched.Find("(T)(P)" + key) == one.Find("(T)(P)" + key))
                    << c.what << " " << key;
            }
        }
    }
}

}  // namespace

namespace {

// Maps big enough to be keyed on threads: what they key, and where they
// stop, is what the one pass keys and where it stops, also when the entries
// of the first failure and of later ones fall in different parts of the
// table.
TEST(SymbolMapIndex, ThreadedKeyingAnswersAsTheOnePass) {
    constexpr size_t kEntries = 40000;  // in each of two maps
    // The number at the end makes each path unique, and the group only varies the start:
    // pathOf(14) is "G1\S14".
    auto pathOf = [](size_t i) { return "G" + std::to_string(i % 13) + "\\S" + std::to_string(i); };
    struct Case {
        const char* what;
        // The index counts through both maps, so 40000 is the first entry of the second map. The
        // order of this list has no effect on the result: with repeats at 70000, 20001, 45000 and
        // 20002, keying stops at 20001.
        std::vector<std::pair<size_t, std::string>> paths;  // entries given another Path
        std::vector<size_t> pathless;                       // entries without Path
        std::vector<std::string> before;                    // keyed by an earlier call
        // This equals the index of the entry that stops the keying. With {kEntries + 5000,
        // pathOf(7)} entry 45000 repeats the path of entry 7, so 45000 entries are keyed. Keys
        // from the earlier calls are not counted.
        size_t keyed;
        SymbolMapIndex::Stop stop;
    } cases[] = {
        {"every entry", {}, {}, {"G0\\Other"}, 2 * kEntries, SymbolMapIndex::Stop::None},
        {"key twice in one map",
         {{30000, pathOf(100)}},
         {},
         {},
         30000,
         SymbolMapIndex::Stop::KeyPresent},
        {"key of the first map in the second",
         {{kEntries + 5000, pathOf(7)}},
         {},
         {},
         kEntries + 5000,
         SymbolMapIndex::Stop::KeyPresent},
        {"key of an earlier call",
         {},
         {},
         {pathOf(50000)},
         50000,
         SymbolMapIndex::Stop::KeyPresent},
        {"the first of several repeats",
         {{70000, pathOf(1)}, {20001, pathOf(2)}, {45000, pathOf(3)}, {20002, pathOf(4)}},
         {},
         {},
         20001,
         SymbolMapIndex::Stop::KeyPresent},
        {"entry without Path", {}, {45000}, {}, 45000, SymbolMapIndex::Stop::MissingPath},
        {"repeat before an entry without Path",
         {{33000, pathOf(9)}},
         {60000},
         {},
         33000,
         SymbolMapIndex::Stop::KeyPresent},
        {"entry without Path before a repeat",
         {{60000, pathOf(9)}},
         {33000},
         {},
         33000,
         SymbolMapIndex::Stop::MissingPath},
        {"the very first entry repeated",
         {{1, pathOf(0)}},
         {},
         {},
         1,
         SymbolMapIndex::Stop::KeyPresent},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths(2 * kEntries);
        for (size_t i = 0; i < paths.size(); ++i) paths[i] = pathOf(i);
        for (const auto& [at, path] : c.paths) paths[at] = path;
        std::string xml = "<R>";
        for (size_t i = 0; i < paths.size(); ++i) {
            // Index 0 opens the first map and index 40000 closes it and opens the second. The last
            // closing tag is added after the loop.
            if (i % kEntries == 0) xml += i ? "</SymbolMap><SymbolMap>" : "<SymbolMap>";
            const bool pathless =
                std::find(c.pathless.begin(), c.pathless.end(), i) != c.pathless.end();
            xml += pathless ? "<Map>" : "<Map Path=\"" + paths[i] + "\">";
            // The child has a Path as well. An entry without its own Path must stop the keying and
            // not take this one instead.
            xml += "<Symbol Path=\"R" + std::to_string(i) + "\"/></Map>";
        }
        xml += "</SymbolMap></R>";
        const std::shared_ptr<XmlDocument> doc = XmlDocument::Create();
        ASSERT_TRUE(doc->LoadXml(xml));
        const std::vector<XmlNode> maps = doc->DocumentElement().ChildElements();
        MapDocument earlier;

        SymbolMapIndex onePass, threaded;
        for (const std::string& path : c.before) {
            // Both indexes get the same node, so their answers for this key can be compared
            // directly.
            const XmlNode entry = earlier.Entry(path);
            ASSERT_TRUE(onePass.Add("(T)(S)", path, entry));
            ASSERT_TRUE(threaded.Add("(T)(S)", path, entry));
        }
        // Both maps use the same first part, so a path of the first map collides with an equal
        // path in the second.
        const std::vector<SymbolMapIndex::Map> keyed = {{"(T)(S)", maps[0]}, {"(T)(S)", maps[1]}};
        const SymbolMapIndex::Outcome one = onePass.AddMaps(keyed, SIZE_MAX);
        const SymbolMapIndex::Outcome split = threaded.AddMaps(keyed);
        // Each outcome is held against the table as well as its contents against the other index,
        // so a mistake both ways share still shows.
        EXPECT_EQ(one.keyed, c.keyed) << c.what;
        EXPECT_EQ(one.stop, c.stop) << c.what;
        EXPECT_EQ(split.keyed, c.keyed) << c.what;
        EXPECT_EQ(split.stop, c.stop) << c.what;
        EXPECT_EQ(threaded.Size(), onePass.Size()) << c.what;

        // Every key as the one pass has it: the entries keyed, and none after
        // the stop (the ones before the failure keep their first entry).
        std::vector<XmlNode> entries = maps[0].ChildElements();
        // Appending the second map's entries after the first's keeps entries[i] in step with
        // paths[i].
        for (const XmlNode& entry : maps[1].ChildElements()) entries.push_back(entry);
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string key = "(T)(S)" + paths[i];
            const XmlNode expected = onePass.Find(key);
            ASSERT_TRUE(threaded.Find(key) == expected) << c.what << " " << key;
            if (i < c.keyed) {
                ASSERT_FALSE(expected.IsNull()) << c.what << " " << key;
            }
            // A null result can't be demanded here, because a repeated key still finds its first
            // entry: paths[30000] equal to pathOf(100) finds entry 100. The check is that the
            // later entry was not the one stored.
            if (i >= c.keyed) {
                ASSERT_FALSE(expected == entries[i]) << c.what << ": keyed after the stop " << key;
            }
        }
        for (const std::string& path : c.before)
            EXPECT_FALSE(threaded.Find("(T)(S)" + path).IsNull()) << c.what << " " << path;

        // The threaded table takes further keys as the one pass does.
        const XmlNode more = earlier.Entry("More");
        EXPECT_EQ(threaded.Add("(T)(S)", "More", more), onePass.Add("(T)(S)", "More", more));
        EXPECT_TRUE(threaded.Find("(T)(S)More") == more) << c.what;
    }
}

}  // namespace
