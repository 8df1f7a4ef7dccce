#include "common/packed_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

Entries listed(const common::PackedTextMap<int>& map) {
    Entries out;
    map.for_each([&](std::string_view key, int value) { out.emplace_back(key, value); });
    return out;
}

// Adds, changes, erases and adds back keys in any order, across many merges of the recent entries and with keys
// that are prefixes of one another, and answers as a tree of the same entries would after every step.
TEST(PackedTextMap, AnswersAsATreeOfTheSameEntriesThroughItsMerges) {
    std::mt19937 random(7);
    common::PackedTextMap<int> packed;
    std::map<std::string, int, std::less<>> tree;
    const auto key_of = [](int n) { return n % 3 == 0 ? "k" + std::to_string(n) : "k" + std::to_string(n) + "x"; };
    // First in order (the way a kept list is read), then at random.
    for (int n = 0; n < 500; ++n) {
        const std::string key = "a" + std::to_string(100000 + n);
        packed.insert(key, n);
        tree.emplace(key, n);
    }
    for (int step = 0; step < 20000; ++step) {
        const std::string key = key_of(static_cast<int>(random() % 3000));
        const int value = static_cast<int>(random() % 1000);
        switch (random() % 4) {
            case 0:
                EXPECT_EQ(packed.insert(key, value), tree.emplace(key, value).second) << key;
                break;
            case 1:
                EXPECT_EQ(packed.insert_or_assign(key, value), tree.insert_or_assign(key, value).second) << key;
                break;
            case 2:
                EXPECT_EQ(packed.erase(key), tree.erase(key) == 1) << key;
                break;
            default:
                if (step % 1000 == 0) packed.pack();
                break;
        }
        const auto found = tree.find(key);
        const int* held = packed.find(key);
        if (found == tree.end()) {
            ASSERT_EQ(held, nullptr) << key << " at step " << step;
        } else {
            ASSERT_NE(held, nullptr) << key << " at step " << step;
            EXPECT_EQ(*held, found->second) << key;
        }
        ASSERT_EQ(packed.size(), tree.size()) << "at step " << step;
    }
    EXPECT_EQ(listed(packed), Entries(tree.begin(), tree.end()));
    packed.pack();
    EXPECT_EQ(listed(packed), Entries(tree.begin(), tree.end()));
    EXPECT_FALSE(packed.contains("k"));
    EXPECT_FALSE(packed.contains(""));
}

TEST(PackedTextSet, ListsItsTextsInByteOrder) {
    common::PackedTextSet set;
    for (const char* text : {"b", "a", "ab", "", "b"}) set.insert(text);
    EXPECT_EQ(set.list(), (std::vector<std::string>{"", "a", "ab", "b"}));
    EXPECT_TRUE(set.erase("a"));
    EXPECT_FALSE(set.erase("a"));
    EXPECT_TRUE(set.insert("a"));
    EXPECT_EQ(set.size(), 4u);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains("b"));
}

// A sorted list front coded is taken back whole as the set it came from; a damaged or unsorted one leaves the set
// empty for the caller to read entry by entry.
TEST(PackedTextSet, TakesAFrontCodedListWholeAndRefusesADamagedOne) {
    std::vector<std::string> texts = {"", "a", "ab", "abc", "abd", "b", "b:1", "b:10", "ç\"ş", "z"};
    for (int n = 0; n < 300; ++n)
        texts.push_back("check-d" + std::to_string(1000 + n) + "-c00" + std::to_string(n % 7));
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::string list;
    std::string_view previous;
    for (const auto& text : texts) {
        common::append_front_coded(list, previous, text);
        previous = text;
    }
    common::PackedTextSet set;
    ASSERT_TRUE(set.take_front_coded(list));
    EXPECT_EQ(set.list(), texts);
    EXPECT_TRUE(set.contains("check-d1003-c003"));
    EXPECT_FALSE(set.contains("check-d1003-c00"));
    EXPECT_TRUE(set.insert("check-d1003-c00"));  // and it goes on as any set
    EXPECT_TRUE(set.erase("abc"));
    EXPECT_EQ(set.size(), texts.size());
    EXPECT_FALSE(set.take_front_coded(list)) << "only an empty set takes a list";

    const std::string refused[] = {
        "0:1:b0:1:a",  // out of order
        "0:1:a0:1:a",  // twice
        "0:1:a2:1:b",  // shares more than the text before holds
        "0:1:a1:",     // cut short
        "0:3:ab",      // longer than the rest
        "x:1:a",
        "0:1:a:",
        "0:1234567890123456789:a",  // a length no text has
    };
    for (const auto& text : refused) {
        common::PackedTextSet other;
        EXPECT_FALSE(other.take_front_coded(text)) << text;
        EXPECT_TRUE(other.empty()) << text;
    }
}

}  // namespace
