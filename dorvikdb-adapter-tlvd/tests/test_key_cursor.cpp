// Lookups in key order walk one range forward: a key asked for again, one behind the walk, one absent or one
// far on must each answer what a lookup from the root answers, or a reply's row would lose its document.
#include "key_cursor.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dorvikdb;

std::string key_of(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "id-%06d", i);
    return text;
}

TEST(KeyCursor, AnswersEveryLookupAsTheTableDoesWhereverTheKeyLiesFromTheWalk) {
    auto file = std::make_shared<tlvd::testing::MemFile>();
    auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(file), true,
                                                  tlvd::KvDatabaseBuilder());
    ASSERT_TRUE(db.has_value());
    {
        // Every third key, with values long enough that the tree has branches above its leaves.
        auto wtx = db->begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_str("docs");
            ASSERT_TRUE(t.has_value());
            for (int i = 0; i < 30000; i += 3)
                ASSERT_TRUE(t->insert(key_of(i), "v" + key_of(i) + std::string(150, 'x')));
        }
        ASSERT_TRUE(wtx->commit().has_value());
    }
    auto rtx = db->begin_read();
    ASSERT_TRUE(rtx.has_value());
    auto table = rtx->open_table_str("docs");
    ASSERT_TRUE(table.has_value());
    struct Case {
        const char* what;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"neighbours held and absent", {0, 1, 3, 6, 7, 9, 12}},
        {"a key asked for twice, then one behind the walk", {300, 300, 303, 150, 306}},
        {"far jumps, each past many leaves", {3, 3000, 9000, 9003, 21000, 29997}},
        {"a run of far keys, then near ones", {30, 600, 1200, 1800, 2400, 2403, 2406, 2409}},
        // A far key makes the lookups after it search at once: a key found just before must still be found.
        {"after a far key, the same key again, then one behind", {3, 9000, 9000, 4500, 9003, 9002, 9006}},
        {"past the last key, then one before it", {29997, 30003, 45000, 15000}},
    };
    for (const Case& c : cases) {
        KeyCursor cursor(*table, {});
        for (const int i : c.keys) {
            const std::string key = key_of(i);
            auto found = cursor.find(key);
            ASSERT_TRUE(found.has_value()) << c.what;
            auto direct = table->get(key);
            ASSERT_TRUE(direct.has_value());
            ASSERT_EQ(found->has_value(), direct->has_value()) << c.what << " " << key;
            if (*found) {
                EXPECT_EQ((*found)->value_str(), (*direct)->value_str()) << c.what << " " << key;
            }
        }
    }
}

}  // namespace
