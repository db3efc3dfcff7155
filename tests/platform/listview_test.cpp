// The in-memory list view: items by key, duplicate keys, clearing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Failure.h"
#include "Widgets.h"

namespace {

class CountingObserver : public ListViewObserver {
  public:
    void ItemAdded(ListItem&) override { ++added; }
    void ItemsCleared() override { ++cleared; }
    void ItemSelectionChanged(ListItem&) override { ++selections; }
    int added = 0, cleared = 0, selections = 0;
};

std::string KeyOf(int i) { return "/ws/Symbols\\Bulk\\Sym" + std::to_string(i) + ".sym"; }

int32_t AddFailure(ListView& list, const std::string& key) {
    try {
        list.AddItem(key, "again");
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

// Long lists and short ones in turn: every key finds its own item, a key
// used once is refused (and the list left as it was), empty keys are not
// keys, and cleared items belong to no list.
TEST(ListView, KeysFindTheirItemsAcrossLongAndShortLists) {
    ListView list("KLListView1");
    CountingObserver observer;
    list.SetListObserver(&observer);
    for (int count : {5000, 3, 0, 20000, 1, 700}) {
        SCOPED_TRACE(count);
        list.ClearItems();
        for (int i = 0; i < count; ++i) list.AddItem(KeyOf(i), "Sym" + std::to_string(i));
        list.AddItem("", "no key");
        list.AddItem("", "no key either");
        ASSERT_EQ(list.ItemCount(), static_cast<size_t>(count) + 2);
        for (int i = 0; i < count; ++i) {
            auto item = list.FindItem(KeyOf(i));
            ASSERT_TRUE(item) << i;
            EXPECT_EQ(item->Text(), "Sym" + std::to_string(i));
            EXPECT_EQ(item->Index(), static_cast<size_t>(i) + 1);
        }
        EXPECT_FALSE(list.FindItem(KeyOf(count)));
        EXPECT_FALSE(list.FindItem(""));
        if (count > 0) {
            EXPECT_EQ(AddFailure(list, KeyOf(count / 2)), FailureNumber::KeyNotUnique);
            EXPECT_EQ(list.ItemCount(), static_cast<size_t>(count) + 2);
            EXPECT_EQ(list.FindItem(KeyOf(count / 2))->Text(), "Sym" + std::to_string(count / 2));
        }
    }
    // Keys compare exactly: another letter case is another key.
    list.ClearItems();
    list.AddItem("A\\Pump.sym", "Pump");
    list.AddItem("A\\pump.sym", "pump");
    EXPECT_EQ(list.FindItem("A\\pump.sym")->Text(), "pump");

    auto held = list.FindItem("A\\Pump.sym");
    const int selectionsBefore = observer.selections;
    held->SetSelected(true);
    EXPECT_EQ(observer.selections, selectionsBefore + 1);
    list.ClearItems();
    held->SetSelected(false);  // no longer the list's: nothing is told
    EXPECT_EQ(observer.selections, selectionsBefore + 1);
    EXPECT_FALSE(list.FindItem("A\\Pump.sym"));
    list.AddItem("A\\Pump.sym", "back");
    EXPECT_EQ(list.FindItem("A\\Pump.sym")->Text(), "back");
    EXPECT_EQ(observer.cleared, 8);
}

// A batch goes in as the same adds one by one would: in its order, after
// the items already there, each told to the observer and found by its key;
// the first used key (in the list or earlier in the batch) is refused with
// the items before it kept.
TEST(ListView, BatchesAddAsSingleAddsWould) {
    struct Case {
        int before;       // items added one by one first
        int batch;        // items in the batch
        int repeatedAt;   // position in the batch holding a used key, or -1
        int repeatedKey;  // the key it repeats
    } cases[] = {
        {0, 0, -1, 0},    {0, 1, -1, 0},    {3, 5000, -1, 0},   {20000, 30000, -1, 0},
        {10, 100, 50, 4}, {0, 100, 70, 69}, {0, 3000, 2999, 0}, {5, 10, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << "+" << c.batch << " @" << c.repeatedAt);
        ListView list("KLListView1");
        CountingObserver observer;
        list.SetListObserver(&observer);
        for (int i = 0; i < c.before; ++i) list.AddItem(KeyOf(i), "Sym" + std::to_string(i));
        std::vector<ListView::ItemFields> batch;
        for (int i = c.before; i < c.before + c.batch; ++i)
            batch.push_back({i - c.before == c.repeatedAt ? KeyOf(c.repeatedKey) : KeyOf(i),
                             "Sym" + std::to_string(i)});
        batch.push_back({"", "no key"});
        int32_t failure = 0;
        try {
            list.AddItems(std::move(batch));
        } catch (const Failure& f) {
            failure = f.number();
        }
        const int kept = c.repeatedAt < 0 ? c.before + c.batch : c.before + c.repeatedAt;
        EXPECT_EQ(failure, c.repeatedAt < 0 ? 0 : FailureNumber::KeyNotUnique);
        const size_t count = static_cast<size_t>(kept) + (c.repeatedAt < 0 ? 1 : 0);
        ASSERT_EQ(list.ItemCount(), count);
        EXPECT_EQ(observer.added, static_cast<int>(count));
        for (int i = 0; i < kept; ++i) {
            const auto item = list.FindItem(KeyOf(i));
            ASSERT_TRUE(item) << i;
            EXPECT_EQ(item->Text(), "Sym" + std::to_string(i));
            EXPECT_EQ(item->Index(), static_cast<size_t>(i) + 1);
            EXPECT_EQ(list.Items()[static_cast<size_t>(i)], item);
        }
        EXPECT_FALSE(list.FindItem(KeyOf(kept)));
        if (c.repeatedAt < 0) {
            EXPECT_EQ(list.Items().back()->Text(), "no key");
        }
        // The list takes single adds after a batch as before it.
        list.AddItem(KeyOf(-1), "after");
        EXPECT_EQ(list.FindItem(KeyOf(-1))->Index(), count + 1);
        EXPECT_EQ(AddFailure(list, KeyOf(0)), kept > 0 ? FailureNumber::KeyNotUnique : 0);
    }
}

// Items are made in shared blocks: one a caller holds keeps its key and
// text through clears, new lists and the list's own end, and a duplicate
// key refused mid-list leaves the next item its slot.
TEST(ListView, HeldItemsOutliveClearsAndTheList) {
    std::vector<std::shared_ptr<ListItem>> held;
    {
        ListView list("KLListView1");
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3000; ++i) {
                auto item =
                    list.AddItem(KeyOf(i), "R" + std::to_string(round) + "-" + std::to_string(i));
                if (i % 997 == 0) held.push_back(item);
            }
            EXPECT_EQ(AddFailure(list, KeyOf(5)), FailureNumber::KeyNotUnique);
            list.AddItem(KeyOf(3000), "after the refusal");
            EXPECT_EQ(list.FindItem(KeyOf(3000))->Index(), 3001u);
            list.ClearItems();
        }
        list.AddItem(KeyOf(1), "last");
        held.push_back(list.FindItem(KeyOf(1)));
    }
    ASSERT_EQ(held.size(), 13u);
    for (size_t h = 0; h + 1 < held.size(); ++h) {
        const int round = static_cast<int>(h / 4), i = static_cast<int>(h % 4) * 997;
        EXPECT_EQ(held[h]->Key(), KeyOf(i));
        EXPECT_EQ(held[h]->Text(), "R" + std::to_string(round) + "-" + std::to_string(i));
        held[h]->SetSelected(true);  // belongs to no list: nothing to tell
    }
    EXPECT_EQ(held.back()->Text(), "last");
    held.back()->SetSelected(true);  // its list is gone: nothing to tell
}

// A release on an item by key selects that item alone and raises one
// left-button release; an unknown key changes nothing and raises none.
TEST(ListView, ReleaseOnItemSelectsItAloneAndRaisesALeftRelease) {
    ListView list("KLListView1");
    for (int i = 0; i < 4; ++i) list.AddItem(KeyOf(i), "Sym" + std::to_string(i));
    list.Items()[0]->SetSelected(true);
    list.Items()[3]->SetSelected(true);
    std::vector<int16_t> buttons;
    std::vector<std::string> selectedAtRelease;
    list.mouseUp = [&](int16_t button, int16_t, float, float) {
        buttons.push_back(button);
        for (const auto& item : list.Items())
            if (item->Selected()) selectedAtRelease.push_back(item->Key());
    };
    EXPECT_TRUE(list.ReleaseOnItem(KeyOf(2)));
    EXPECT_EQ(buttons, std::vector<int16_t>{1});
    EXPECT_EQ(selectedAtRelease, std::vector<std::string>{KeyOf(2)});

    EXPECT_FALSE(list.ReleaseOnItem(KeyOf(9)));
    EXPECT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(list.Items()[2]->Selected());
}

}  // namespace
