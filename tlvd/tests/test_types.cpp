/*
 * Pins down the stored form of table definitions and the rules applied to keys, values and insert
 * sizes. Definitions are built in memory, turned into bytes and parsed back, and the result must
 * equal the start; damaged records come from altering a good one. The mismatch tests skip the
 * bytes and change fields of a definition before handing it to the check functions. Expected
 * bytes, widths and messages are written out as literals, so a change of format or wording fails
 * here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "table_definition_format.hpp"
#include "tree_store/table_tree.hpp"
#include "tree_store/table_tree_base.hpp"
#include "types.hpp"

namespace tlvd {
namespace types_test {

// Builds the eight-byte form in which u64 keys and values are stored, for the comparison and
// decoding tests below.
std::vector<uint8_t> u64_bytes(uint64_t v) {
    std::vector<uint8_t> b(8);
    write_u64(b, 0, v);
    return b;
}

TEST(TableDefinitionTest, StrBytesTableWithoutRootHasTheDocumentedLayout) {
    const auto def = TableDefinition::make(TableType::Normal, std::nullopt, 0, types::str(), types::bytes());
    const auto bytes = def.to_bytes();
    // The 75 bytes are a fixed part of 64 and 11 bytes of names: one classification byte plus
    // "&str" makes 5, one plus "&[u8]" makes 6.
    ASSERT_EQ(bytes.size(), 75u);
    EXPECT_EQ(bytes[DEF_KIND_OFFSET], 3);
    // Text and byte slices have no fixed width and the table has no root, so all three presence
    // flags are 0.
    EXPECT_EQ(bytes[DEF_HAS_ROOT_OFFSET], 0);
    EXPECT_EQ(bytes[DEF_HAS_KEY_WIDTH_OFFSET], 0);
    EXPECT_EQ(bytes[DEF_HAS_VALUE_WIDTH_OFFSET], 0);
    EXPECT_EQ(read_u32(bytes, DEF_KEY_ALIGNMENT_OFFSET), 1u);
    EXPECT_EQ(read_u32(bytes, DEF_VALUE_ALIGNMENT_OFFSET), 1u);
    // The stored length counts the classification byte too: 1 + 4 for "&str". The value's name
    // starts right after those 5 bytes.
    EXPECT_EQ(read_u32(bytes, DEF_KEY_NAME_LENGTH_OFFSET), 5u);
    const std::vector<uint8_t> tail(bytes.begin() + DEF_FIXED_PART, bytes.end());
    const std::vector<uint8_t> expected{1, '&', 's', 't', 'r', 1, '&', '[', 'u', '8', ']'};
    EXPECT_EQ(tail, expected);
    auto back = TableDefinition::from_bytes(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, def);
}

TEST(TableDefinitionTest, RoundTripsRootWidthsAndUserDefinedNames) {
    TreeRoot root{PageNumber(3, 5, 2), Checksum{0x1122334455667788, 0x99}, 42};
    auto def = TableDefinition::make(TableType::Multimap, root, 42, types::u64(), types::bytes());
    // The last letter takes two bytes in UTF-8, so this name has 7 characters but 8 bytes; a
    // length counted in characters would break the round trip.
    def.value_type = TypeName::user_defined("rekor ğ");
    // A width of 0 is not the same as no width. The presence flag has to keep the two apart for
    // the comparison at the end to hold.
    def.fixed_value_size = 0;
    const auto bytes = def.to_bytes();
    EXPECT_EQ(bytes[DEF_HAS_KEY_WIDTH_OFFSET], 1);
    // The width is a four-byte integer with the lowest byte first, so 8 is stored as 8, 0, 0, 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + DEF_KEY_WIDTH_OFFSET, bytes.begin() + DEF_HAS_VALUE_WIDTH_OFFSET),
              (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(bytes[DEF_FIXED_PART], 1);      // built-in "u64", K = 4
    EXPECT_EQ(bytes[DEF_FIXED_PART + 4], 2);  // user-defined value type name follows
    auto back = TableDefinition::from_bytes(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, def);
    EXPECT_EQ(back->value_type_name().classification, TypeClassification::UserDefined);
}

TEST(TableDefinitionTest, MalformedRecordsAreCorruptionNotCrashes) {
    auto good = TableDefinition::make(TableType::Normal, std::nullopt, 0, types::str(), types::bytes()).to_bytes();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Apart from the empty one, each case starts from the same valid 75-byte record and gets one
    // defect. The short one stops at 40 bytes, inside the 64-byte fixed part.
    std::vector<Case> cases{{"empty", {}},
                            {"older kind 1", good},
                            {"older kind 2", good},
                            {"unknown kind", good},
                            {"short", {good.begin(), good.begin() + 40}},
                            {"key name overruns", good},
                            {"bad classification", good}};
    // The indexes below follow the order of the list above; inserting a case in the middle would
    // put the defects into the wrong records.
    cases[1].bytes[DEF_KIND_OFFSET] = DEF_OLDER_KIND_NORMAL;
    cases[2].bytes[DEF_KIND_OFFSET] = DEF_OLDER_KIND_MULTIMAP;
    cases[3].bytes[DEF_KIND_OFFSET] = 9;
    // Only 11 bytes follow the fixed part, so a key name of 1000 bytes would run past the end of
    // the record.
    write_u32(cases[5].bytes, DEF_KEY_NAME_LENGTH_OFFSET, 1000);
    cases[6].bytes[DEF_FIXED_PART + TYPE_NAME_CLASSIFICATION_OFFSET] = 7;
    for (const auto& c : cases) {
        auto r = TableDefinition::from_bytes(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Corrupted) << c.name;
    }
}

// check compares the table kind alone; check_typed also compares alignments, widths and type names
// with those of the requested types.
TEST(TableDefinitionTest, ChecksReportKindTypeAndWidthMismatches) {
    const auto normal = TableDefinition::make(TableType::Normal, std::nullopt, 0, types::str(), types::bytes());
    auto multimap = normal;
    multimap.table_type = TableType::Multimap;

    auto r = TableDefinition::check(multimap, TableType::Normal, "docs");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "docs is a multimap table");
    r = TableDefinition::check(normal, TableType::Multimap, "docs");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "docs is not a multimap table");

    // Same text, other classification: a different type.
    auto user_named = normal;
    user_named.key_type = TypeName::user_defined("&str");
    r = TableDefinition::check_typed(user_named, TableType::Normal, "docs", types::str(), types::bytes());
    ASSERT_FALSE(r);
    // The message prints names without their classification, so here it shows the very types the
    // caller asked for although the check failed.
    EXPECT_EQ(r.error().to_string(), "docs is of type Table<&str, &[u8]>");

    // Alignment is checked before any name.
    auto aligned = user_named;
    // This copy still has the user-defined key name, so two things are wrong at once; the error
    // shows which is looked at first.
    aligned.key_alignment = 2;
    r = TableDefinition::check_typed(aligned, TableType::Normal, "docs", types::str(), types::bytes());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TableError::Kind::DefinitionMismatch);
    EXPECT_EQ(r.error().to_string(),
              "Current definition of &str does not match stored definition (width=None, alignment=2)");

    auto wide = TableDefinition::make(TableType::Normal, std::nullopt, 0, types::u64(), types::bytes());
    // The key name still matches u64, so the stored width of 4 instead of 8 is the only
    // difference.
    wide.fixed_key_size = 4;
    r = TableDefinition::check_typed(wide, TableType::Normal, "seq", types::u64(), types::bytes());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Current definition of u64 does not match stored definition (width=Some(4), alignment=1)");

    EXPECT_TRUE(TableDefinition::check_typed(normal, TableType::Normal, "docs", types::str(), types::bytes()));
}

TEST(TableDefinitionTest, SystemTablesPassTheirOwnChecksOnly) {
    const auto page_list = SystemTableDefinition::new_page_list_table(std::nullopt, 0);
    // The key is a pair of eight-byte numbers, a transaction id and a page of the list, hence 16.
    EXPECT_EQ(page_list.fixed_key_size, 16u);
    EXPECT_FALSE(page_list.fixed_value_size.has_value());
    EXPECT_TRUE(SystemTableDefinition::check_page_list(page_list, "data_pages_unreachable"));
    EXPECT_FALSE(SystemTableDefinition::check_savepoint_ids(page_list, "persistent_savepoints"));
    const auto next = SystemTableDefinition::new_next_savepoint_table(std::nullopt, 0);
    // The unit key has a known width of zero, so the field holds 0 and not nullopt.
    EXPECT_EQ(next.fixed_key_size, 0u);
    EXPECT_EQ(next.fixed_value_size, 8u);
    EXPECT_TRUE(SystemTableDefinition::check_next_savepoint_id(next, "next_savepoint_id"));
    const auto alloc = SystemTableDefinition::new_allocator_state_table(std::nullopt, 0);
    EXPECT_EQ(alloc.key_type.name, "tlvd::AllocatorStateKey");
    EXPECT_TRUE(SystemTableDefinition::check_allocator_state(alloc, "allocator_state"));
    EXPECT_TRUE(SystemTableDefinition::check_savepoint_ids(SystemTableDefinition::new_savepoints_table(std::nullopt, 0),
                                                           "persistent_savepoints"));
}

TEST(KeyOrderTest, TextAndIntegerAndSystemKeys) {
    // When one key is a prefix of the other, the shorter one sorts first.
    EXPECT_TRUE(str_key_compare(as_bytes("a"), as_bytes("ab")) < 0);
    EXPECT_TRUE(str_key_compare(as_bytes("ab"), as_bytes("b")) < 0);
    EXPECT_TRUE(str_key_compare(as_bytes(""), as_bytes("")) == 0);
    // With the lowest byte first, 256 is stored as 0, 1, ... and 255 as 255, 0, ..., so comparing
    // raw bytes would put 256 before 255.
    EXPECT_TRUE(u64_key_compare(u64_bytes(256), u64_bytes(255)) > 0);  // numeric, not byte-wise
    EXPECT_TRUE(unit_key_compare({}, {}) == 0);

    // The first byte gives the kind of key and decides first. After a 0 comes a four-byte region
    // number, lowest byte first: 1, 0, 0, 0 is 1 and 0, 1, 0, 0 is 256, which a raw byte
    // comparison would order the other way round.
    const std::vector<uint8_t> region1{0, 1, 0, 0, 0}, region256{0, 0, 1, 0, 0}, tracker{1}, txn{2};
    EXPECT_TRUE(allocator_state_key_compare(region1, region256) < 0);
    EXPECT_TRUE(allocator_state_key_compare(region256, tracker) < 0);
    EXPECT_TRUE(allocator_state_key_compare(tracker, txn) < 0);

    // The transaction id decides first, so (1, 9) comes before (2, 0); the second number counts
    // only when the ids are equal.
    EXPECT_TRUE(transaction_id_with_pagination_compare(page_list_key(1, 9), page_list_key(2, 0)) < 0);
    EXPECT_TRUE(transaction_id_with_pagination_compare(page_list_key(1, 9), page_list_key(1, 10)) < 0);
}

TEST(ValueDecodingTest, U64NeedsEightBytesAndTextNeedsUtf8) {
    EXPECT_EQ(decode_u64(u64_bytes(7)), 7u);
    EXPECT_FALSE(decode_u64(std::vector<uint8_t>(7)).has_value());
    EXPECT_EQ(decode_str(as_bytes("çay")), "çay");
    // In order: a lead byte with nothing after it, an overlong form of zero, an encoded surrogate,
    // and a byte that never occurs in UTF-8.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0xC3}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}, {0xFF}})
        EXPECT_FALSE(decode_str(bad).has_value());
}

TEST(InsertLimitsTest, ValueThenKeyThenSum) {
    constexpr uint64_t GiB3 = 3221225472;
    struct Case {
        // The check takes lengths alone, so sizes of several GiB can be tried without allocating
        // any data.
        uint64_t key, value;
        std::optional<uint64_t> reported;
    };
    // Two limits apply: 3221225472 bytes for a key or value alone and 4026531840 for both
    // together. In the third case 805306369 + 3221225472 gives 4026531841, one byte too many.
    const Case cases[] = {
        {0, GiB3, std::nullopt},                                   // exactly the limit
        {0, GiB3 + 1, GiB3 + 1},                                   // one byte over: the value's length
        {805306369, GiB3, 4026531841},                             // both fit alone, not together: the sum
        {805306368, GiB3, std::nullopt},                           // exactly 3.75 GiB together
        {GiB3 + 5, GiB3 + 1, GiB3 + 1},                            // the value is checked first
        {GiB3 + 5, 10, GiB3 + 5},        {8, GiB3, std::nullopt},  // a u64 key only ever fails on its value
    };
    for (const auto& c : cases) {
        auto r = check_insert_limits(c.key, c.value);
        ASSERT_EQ(r.has_value(), !c.reported.has_value()) << c.key << "+" << c.value;
        if (!r) {
            EXPECT_EQ(r.error().kind(), StorageError::Kind::ValueTooLarge);
            EXPECT_EQ(r.error().length(), *c.reported);
        }
    }
    EXPECT_EQ(check_insert_limits(0, GiB3 + 1).error().to_string(),
              "The value (length=3221225473) being inserted exceeds the maximum of 3GiB");
}

}  // namespace types_test
}  // namespace tlvd
