// The terminal registry's selections, case by case.
#include "lan_terminals/selections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::lan_terminals;

// Sixty-four lower-case hex digits, the form a stored hash must have. The tests below change one
// character or the length of it to get near misses.
const std::string HASH(64, 'a');

// The name and the app version stay at their defaults, as the selections by device and by pairing
// time do not depend on them.
TerminalRecord with_device(std::optional<std::string> device_id, int64_t paired_at = 1) {
    return {.keyHash = HASH, .lastSeen = 1, .pairedAt = paired_at, .deviceId = std::move(device_id)};
}

using Ids = std::vector<std::string>;

// Device ids compare byte for byte, so D1 is another device than d1. A terminal without a device
// id is not the same as one whose device id is empty: t5 is found by an empty string, t4 is not.
TEST(TerminalSelections, TerminalsByDevice) {
    const Terminals terminals{{"t3", with_device("d1")},
                              {"t1", with_device("d1")},
                              {"t2", with_device("D1")},
                              {"t4", with_device(std::nullopt)},
                              {"t5", with_device("")}};
    EXPECT_EQ(terminal_ids_with_device(terminals, "d1"), (Ids{"t1", "t3"}));
    EXPECT_EQ(terminal_ids_with_device(terminals, ""), (Ids{"t5"}));
    EXPECT_EQ(terminal_ids_with_device(terminals, "d9"), Ids{});
    // The complement of the selection above: t4 has no device id, so no list can cover it. With an
    // empty list every terminal is outside, and even a list holding the empty string still leaves
    // t4 out.
    EXPECT_EQ(terminal_ids_outside_devices(terminals, {"d1"}), (Ids{"t2", "t4", "t5"}));
    EXPECT_EQ(terminal_ids_outside_devices(terminals, {}), (Ids{"t1", "t2", "t3", "t4", "t5"}));
    EXPECT_EQ(terminal_ids_outside_devices(terminals, {"d1", "D1", ""}), (Ids{"t4"}));
}

// An entry stays when its token hash is 64 lower-case hex digits and its device id is not blank.
// Blank includes Unicode spaces such as U+2028 and U+3000. The id is tested for blankness but not
// trimmed, so " d " is kept with its spaces.
TEST(TerminalSelections, RegisteredEntryRules) {
    std::string upper = HASH;
    upper[10] = 'A';
    const struct {
        std::string device_id, token_hash;
        bool kept;
    } cases[] = {
        {"d", HASH, true},
        {"d", std::string(64, 'F'), false},
        {"d", upper, false},
        {"d", std::string(63, 'a'), false},
        {"d", std::string(65, 'a'), false},
        {"d", std::string(63, 'a') + "g", false},
        {"   ", HASH, false},
        {"\u2028\u3000", HASH, false},
        {"", HASH, false},
        {" d ", HASH, true},
    };
    std::vector<RegisteredSatellite> entries;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        entries.push_back({c.device_id, "n", c.token_hash});
        if (c.kept) expected.push_back(c.device_id);
    }
    // The list is filtered in place and the survivors keep their order, which the comparison below
    // relies on: d first, then " d ".
    keep_valid_registered_entries(entries);
    std::vector<std::string> kept;
    for (const auto& entry : entries) kept.push_back(entry.deviceId);
    EXPECT_EQ(kept, expected);

    // Hashes like x and y would fail the check above, but the removals look at device ids alone.
    // Both entries of a go, not just the first, which leaves b and c.
    std::vector<RegisteredSatellite> list{{"a", "1", "x"}, {"b", "2", "y"}, {"a", "3", "z"}, {"c", "4", "w"}};
    remove_registered_by_id(list, "a");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "2");
    // An id that is not in the list, such as q, is simply ignored.
    remove_registered_in_ids(list, {"c", "q"});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceId, "b");
}

// The result is a sequence of pairs, not a map, so both entries with hash t are still there, at
// positions 0 and 2. Which of them wins is decided by whoever fills a map from it, and that
// depends on this order.
TEST(TerminalSelections, IndexByTokenHashKeepsListOrder) {
    const auto pairs = index_registered_by_device_token({{"a", "1", "t"}, {"b", "2", "s"}, {"c", "3", "t"}});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, "t");
    EXPECT_EQ(pairs[1].first, "s");
    EXPECT_EQ(pairs[2].second.deviceId, "c") << "the later entry comes later, so a map filled in order keeps it";
}

// An id must have 1 to 128 characters, taken from ASCII letters, digits and a few marks such as -
// . : and _. A space, a slash or a UTF-8 letter drops the terminal, as does a key hash that is not
// a lower-case digest.
TEST(TerminalSelections, RetainValidTerminals) {
    std::string upper = HASH;
    upper[0] = 'A';
    const struct {
        std::string id, key_hash;
        bool kept;
    } cases[] = {
        {std::string(128, 'x'), HASH, true},
        {std::string(129, 'x'), HASH, false},
        {"", HASH, false},
        {"a b", HASH, false},
        {"a/b", HASH, false},
        {"kasa-\xc3\xa7", HASH, false},
        {"Az09-.:_", HASH, true},
        {"upper", upper, false},
        {"short", std::string(63, 'a'), false},
    };
    Terminals terminals;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        terminals[c.id] = {.keyHash = c.key_hash, .lastSeen = 5, .pairedAt = 9, .name = "n"};
        if (c.kept) expected.push_back(c.id);
    }
    // The terminals come back in byte order of their ids, not in table order: Az09-.:_ precedes
    // the run of x, although the table lists it later.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> kept;
    for (const auto& [id, record] : retain_valid_terminals(std::move(terminals))) kept.push_back(id);
    EXPECT_EQ(kept, expected);

    // Records that pass are also completed. The first has no pairedAt and a name of white space,
    // so both are replaced; the second has both set and must come through unchanged.
    const auto normalised =
        retain_valid_terminals({{"t1", {.keyHash = HASH, .lastSeen = 5, .name = " \t"}},
                                {"t2", {.keyHash = HASH, .lastSeen = 5, .pairedAt = 3, .name = "x"}}});
    ASSERT_EQ(normalised.size(), 2u);
    EXPECT_EQ(normalised.at("t1").pairedAt, 5) << "a zero pairedAt takes lastSeen";
    EXPECT_EQ(normalised.at("t1").name, "t1") << "a blank name takes the id";
    EXPECT_EQ(normalised.at("t2").pairedAt, 3);
    EXPECT_EQ(normalised.at("t2").name, "x");
}

// The check looks at every digit without branching on it: a byte slipping through at any place (a byte above
// 0x7f read as a negative char, the last digit never looked at) would let a damaged digest be kept.
TEST(LowerHexDigest, OnlyDigitsAndLowerCaseAToFPassAtEveryPlace) {
    // Holds each of the sixteen digits four times, so the unchanged text already shows that all of
    // them are accepted.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(is_lower_hex_digest(digest));
    for (const size_t place : {size_t{0}, size_t{31}, size_t{63}}) {
        // The counter is an int because a one-byte counter could never reach 256 and the loop
        // would not end.
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            std::string text = digest;
            text[place] = c;
            // Bytes from 0x80 up are negative where char is signed and above f where it is not;
            // either way they fall outside both ranges, so the expectation holds on both kinds of
            // platform.
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            EXPECT_EQ(is_lower_hex_digest(text), hex) << "byte " << byte << " at " << place;
        }
    }
    EXPECT_FALSE(is_lower_hex_digest(digest.substr(1)));
    EXPECT_FALSE(is_lower_hex_digest(digest + "0"));
    EXPECT_FALSE(is_lower_hex_digest(""));
}

// Pairing time decides first, so b with time 1 leads. The three with time 2 follow in byte order
// of their ids, which puts the capital B before a and c.
TEST(TerminalSelections, ListingByPairingTimeThenId) {
    std::vector<std::pair<std::string, TerminalRecord>> pairs{
        {"c", with_device({}, 2)}, {"b", with_device({}, 1)}, {"a", with_device({}, 2)}, {"B", with_device({}, 2)}};
    sort_pairs_by_time_then_text(pairs);
    Ids order;
    for (const auto& [id, record] : pairs) order.push_back(id);
    EXPECT_EQ(order, (Ids{"b", "B", "a", "c"}));
}

}  // namespace
