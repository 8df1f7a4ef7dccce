// Page layouts, readers, in-place editors and checksums on plain byte buffers.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <random>
#include <string>

#include "tree_store/btree_base.hpp"

namespace tlvd {
namespace btree_pages_test {

using Entry = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> u64_bytes(uint64_t v) {
    std::vector<uint8_t> b(8);
    write_u64(b, 0, v);
    return b;
}

// A fresh leaf of these entries in a zeroed buffer of the given size.
std::vector<uint8_t> build_leaf(const std::vector<Entry>& entries, Width kw, Width vw, size_t page = 4096) {
    std::vector<uint8_t> buf(page, 0);
    // The values start behind the last key, so the writer needs the total key size before the
    // first append.
    size_t key_bytes = 0;
    for (const auto& e : entries) key_bytes += e.first.size();
    LeafPageWriter w(buf, kw, vw, entries.size(), key_bytes);
    for (const auto& e : entries) w.append(e.first, e.second);
    w.finish();
    return buf;
}

size_t used(const std::vector<uint8_t>& page, Width kw, Width vw) { return LeafReader(page, kw, vw).total_length(); }

// For comparing pages: bytes beyond the used length may be left over from an edit and mean
// nothing.
std::vector<uint8_t> used_part(const std::vector<uint8_t>& page, Width kw, Width vw) {
    return {page.begin(), page.begin() + static_cast<ptrdiff_t>(used(page, kw, vw))};
}

TEST(PageLayoutTest, LeafWithVariableKeysAndValues) {
    const auto page = build_leaf({{bytes_of("ab"), bytes_of("xyz")}, {bytes_of("c"), {}}}, {}, {}, 64);
    // Byte 0 is the page type and bytes 2 and 3 the count. Then come the key ends 22 and 23 and
    // the value ends 26 and 26, all measured from the start of the page. Keys begin at 4 + 2 x 8 =
    // 20, and the repeated 26 is the empty second value.
    const std::vector<uint8_t> expected{1, 0, 2, 0,    0x16, 0, 0, 0,   0x17, 0,   0,   0,   0x1A,
                                        0, 0, 0, 0x1A, 0,    0, 0, 'a', 'b',  'c', 'x', 'y', 'z'};
    EXPECT_EQ(used_part(page, {}, {}), expected);
    LeafReader r(page, {}, {});
    EXPECT_EQ(r.total_length(), 26u);
    auto second = r.entry(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(as_text(second->first), "c");
    EXPECT_TRUE(second->second.empty());
    // The upper index is exclusive: entries 0 and 1 hold 3 key bytes and 3 value bytes.
    EXPECT_EQ(r.pairs_length(0, 2), 6u);
    EXPECT_EQ(r.keys_length(0, 2), 3u);
}

TEST(PageLayoutTest, LeafWithU64KeysAndVariableValues) {
    const auto page = build_leaf({{u64_bytes(5), bytes_of("hi")}}, 8, {}, 64);
    // Fixed-width keys store no ends. The key starts at 4 + 4 = 8, right behind the single value
    // end, and the value ends at 16 + 2 = 18, or 0x12.
    const std::vector<uint8_t> expected{1, 0, 1, 0, 0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
    EXPECT_EQ(used_part(page, 8, {}), expected);
}

TEST(PageLayoutTest, BranchWithVariableKeys) {
    std::vector<uint8_t> page(128, 0);
    const PageNumber p0(0, 1, 0), p1(0, 2, 0);
    const Checksum c0{11, 12}, c1{21, 22};
    BranchPageWriter w(page, {}, 1);
    // A branch with n keys has n + 1 children, so the first child is written alone and each key
    // then brings the child to its right.
    w.write_first_child(p0, c0);
    w.write_key(as_bytes("m"), p1, c1, 0);
    w.finish();
    EXPECT_EQ(page[PAGE_TYPE_OFFSET], BRANCH);
    EXPECT_EQ(read_u16(page, ENTRY_COUNT_OFFSET), 1);
    EXPECT_EQ(read_checksum(page, branch_checksum_offset(0)), c0);
    EXPECT_EQ(read_checksum(page, branch_checksum_offset(1)), c1);
    // All checksums come before the page numbers, so the place of a child depends on the key count
    // while that of a checksum does not.
    EXPECT_EQ(read_u64(page, branch_child_offset(1, 0)), p0.to_u64());
    EXPECT_EQ(read_u64(page, branch_child_offset(1, 1)), p1.to_u64());
    // Keys begin at 8 + 2 x 16 + 2 x 8 + 4 = 60, so the one-byte key ends at 61, or 0x3D.
    EXPECT_EQ(read_u32(page, branch_key_end_offset(1, 0)), 0x3Du);
    EXPECT_EQ(page[branch_keys_offset(1, std::nullopt)], 'm');
    BranchReader r(page, {});
    EXPECT_EQ(r.total_length(), 61u);
    EXPECT_EQ(r.child_page(1), p1);
    EXPECT_EQ(r.child_checksum(0), c0);
    // One past the last child or key gives nullopt and does not read on into the bytes that
    // follow.
    EXPECT_FALSE(r.child_page(2).has_value());
    EXPECT_FALSE(r.key(1).has_value());
}

TEST(PageLayoutTest, BranchWithU64Keys) {
    std::vector<uint8_t> page(128, 0);
    BranchPageWriter w(page, 8, 2);
    w.write_first_child(PageNumber(0, 1, 0), Checksum{});
    w.write_key(u64_bytes(10), PageNumber(0, 2, 0), Checksum{}, 0);
    w.write_key(u64_bytes(20), PageNumber(0, 3, 0), Checksum{}, 1);
    w.finish();
    BranchReader r(page, 8);
    // 8 + 3 x (16 + 8) + 2 x 8 = 96: there are no key ends, and the keys start at byte 80.
    EXPECT_EQ(r.total_length(), 96u);
    EXPECT_EQ(read_u64(*r.key(0), 0), 10u);
    EXPECT_EQ(page[branch_keys_offset(2, 8)], 10);
    EXPECT_EQ(page[branch_keys_offset(2, 8) + 8], 20);
}

TEST(PageLayoutTest, UnitValuesLeaveTheValueAreaEmpty) {
    const auto page = build_leaf({{bytes_of("a"), {}}, {bytes_of("bc"), {}}}, {}, 0, 64);
    LeafReader r(page, {}, 0);
    EXPECT_EQ(r.total_length(), r.keys_end());
    // Width 0 is a fixed width, so there are no value ends either: the header, two key ends of 4
    // bytes and three key bytes make 15.
    EXPECT_EQ(r.total_length(), 4u + 8 + 3);
}

// Three entries per leaf of every width combination; a damaged end offset makes exactly the
// entries that read it unreadable, and the others still read back as written.
TEST(PageLayoutTest, EntryRangesReadEveryWidthAndRefuseDamagedOffsets) {
    const auto key_of = [](Width kw, size_t i) { return kw ? u64_bytes(i) : std::vector<uint8_t>(i + 1, 'k'); };
    const auto value_of = [](Width vw, size_t i) {
        // The middle value is empty, so equal neighbouring ends occur in the variable layouts and
        // have to be accepted.
        return vw ? u64_bytes(100 + i) : std::vector<uint8_t>(i == 1 ? 0 : i + 2, 'v');
    };
    const std::pair<Width, Width> widths[] = {{{}, {}}, {8, {}}, {{}, 8}, {8, 8}};
    for (const auto& [kw, vw] : widths) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < 3; ++i) entries.emplace_back(key_of(kw, i), value_of(vw, i));
        const auto page = build_leaf(entries, kw, vw, 128);
        const LeafReader r(page, kw, vw);
        for (size_t i = 0; i < 3; ++i) {
            const auto e = r.entry(i);
            ASSERT_TRUE(e) << i;
            EXPECT_EQ(std::vector<uint8_t>(e->first.begin(), e->first.end()), entries[i].first) << i;
            EXPECT_EQ(std::vector<uint8_t>(e->second.begin(), e->second.end()), entries[i].second) << i;
        }
        // Index 3 is one past the last entry.
        EXPECT_FALSE(r.entry_ranges(3));
    }

    struct Case {
        const char* name;
        Width kw, vw;
        size_t at;  // where the damage is written
        uint32_t value;
        std::array<bool, 3> readable;
    };
    // An entry starts where the one before it ends, so a bad end hurts its own entry and the next.
    // The first value starts at the last key end. With fixed-width values that end places the
    // whole value area, so damage there takes all three entries.
    const Case cases[] = {
        {"key end beyond the page", {}, {}, leaf_key_end_offset(1), 0xFFFF, {true, false, false}},
        {"key ends decreasing", {}, {}, leaf_key_end_offset(1), 0, {true, false, true}},
        {"value end beyond the page", {}, {}, leaf_value_end_offset(3, {}, 1), 0xFFFF, {true, false, false}},
        {"last key end beyond the page, fixed values", {}, 8, leaf_key_end_offset(2), 0xFFFF, {false, false, false}},
        {"count whose offsets leave the page", {}, {}, ENTRY_COUNT_OFFSET, 200, {false, false, false}},
        {"count whose fixed entries leave the page", 8, 8, ENTRY_COUNT_OFFSET, 200, {false, false, false}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < 3; ++i) entries.emplace_back(key_of(c.kw, i), value_of(c.vw, i));
        auto page = build_leaf(entries, c.kw, c.vw, 128);
        // The count is a 16-bit field while the ends are 32-bit; a wider write would spill into
        // the first end.
        if (c.at == ENTRY_COUNT_OFFSET) {
            write_u16(page, c.at, static_cast<uint16_t>(c.value));
        } else {
            write_u32(page, c.at, c.value);
        }
        const LeafReader r(page, c.kw, c.vw);
        for (size_t i = 0; i < 3; ++i) {
            const auto e = r.entry(i);
            ASSERT_EQ(e.has_value(), c.readable[i]) << c.name << ", entry " << i;
        }
        // The first entry's own offsets are never the damaged ones.
        if (c.readable[0]) {
            EXPECT_EQ(as_text(r.entry(0)->first), as_text(entries[0].first)) << c.name;
        }
    }
}

// A damaged count whose end offsets run past the page for the later entries only: each entry reads as the layout
// places it where its four ends lie inside the page and in order, and is refused otherwise, never read past the
// page's end (a page of random bytes, every count and entry).
TEST(PageLayoutTest, EntryRangesOfAnOverlongCountStayInsideThePage) {
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> page(64);
        // End words both inside and past the page.
        for (size_t at = LEAF_HEADER_SIZE; at + 4 <= page.size(); at += 4)
            write_u32(page, at, static_cast<uint32_t>(random() % 72));
        // The two arrays of ends take 4 + 8 x count bytes. From count 8 on that is 68 or more, so
        // later entries lose their value end, and from count 15 on no value end is left inside the
        // page.
        for (uint16_t count = 1; count < 20; ++count) {
            write_u16(page, ENTRY_COUNT_OFFSET, count);
            const LeafReader r(page, {}, {});
            for (size_t i = 0; i < count; ++i) {
                const size_t value_ends = LEAF_HEADER_SIZE + 4 * size_t{count};
                std::optional<EntryRanges> expected;
                // The entry's own value end is the furthest word it reads, so if that lies inside
                // the page the other ends do too.
                if (value_ends + 4 * (i + 1) <= page.size()) {
                    const auto word = [&](size_t at) -> size_t { return read_u32(page, at); };
                    // The first key has no end before it and starts behind both arrays. For a
                    // large count that start is itself past the page, and the comparison with the
                    // key end then refuses the entry.
                    const size_t ks = i == 0 ? value_ends + 4 * size_t{count} : word(LEAF_HEADER_SIZE + 4 * (i - 1));
                    const size_t ke = word(LEAF_HEADER_SIZE + 4 * i);
                    // The first value starts where the last key ends.
                    const size_t vs = i == 0 ? word(LEAF_HEADER_SIZE + 4 * (count - 1)) : word(value_ends + 4 * (i - 1));
                    const size_t ve = word(value_ends + 4 * i);
                    if (ks <= ke && ke <= page.size() && vs <= ve && ve <= page.size())
                        expected = EntryRanges{ks, ke, vs, ve};
                }
                const auto got = r.entry_ranges(i);
                ASSERT_EQ(got.has_value(), expected.has_value()) << "count " << count << ", entry " << i;
                if (!got) continue;
                EXPECT_EQ(got->key_start, expected->key_start);
                EXPECT_EQ(got->key_end, expected->key_end);
                EXPECT_EQ(got->value_start, expected->value_start);
                EXPECT_EQ(got->value_end, expected->value_end);
            }
        }
    }
}

TEST(PageSearchTest, ChildForKeyFollowsTheLeftSeparatorRule) {
    std::vector<uint8_t> page(256, 0);
    BranchPageWriter w(page, {}, 2);
    w.write_first_child(PageNumber(0, 10, 0), Checksum{});
    w.write_key(as_bytes("b"), PageNumber(0, 11, 0), Checksum{}, 0);
    w.write_key(as_bytes("d"), PageNumber(0, 12, 0), Checksum{}, 1);
    w.finish();
    BranchReader r(page, {});
    // A key equal to a separator goes to the child on its left: "b" to child 0 and "d" to child 1.
    // Inserting and reading must agree on this, or an entry stored under one child would be looked
    // up under another.
    const std::pair<const char*, size_t> cases[] = {{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}, {"e", 2}};
    for (auto [key, child] : cases) {
        auto [idx, pn] = r.child_for_key(as_bytes(key), str_key_compare);
        // The children were numbered from 10, so the page index confirms that the position and the
        // page belong together.
        EXPECT_EQ(idx, child) << key;
        EXPECT_EQ(pn.page_index, 10 + child) << key;
    }

    std::vector<uint8_t> unit_page(512, 0);
    BranchPageWriter u(unit_page, 0, 5);
    u.write_first_child(PageNumber(0, 0, 0), Checksum{});
    for (size_t i = 0; i < 5; ++i) u.write_key({}, PageNumber(0, uint32_t(i + 1), 0), Checksum{}, i);
    u.finish();
    // All five keys are equal, so the answer shows which one the search meets first: the middle
    // one, index 2, with the child to its left.
    EXPECT_EQ(BranchReader(unit_page, 0).child_for_key({}, unit_key_compare).first, 2u);
}

TEST(PageSearchTest, LeafPositionFindsOrPlaces) {
    const auto page = build_leaf({{bytes_of("b"), {}}, {bytes_of("d"), {}}}, {}, {});
    LeafReader r(page, {}, {});
    // The flag tells whether the key is present. If it is not, the index is where it would be
    // inserted, so 2, the entry count, means an append.
    EXPECT_EQ(r.position(as_bytes("a"), str_key_compare), (std::pair<size_t, bool>{0, false}));
    EXPECT_EQ(r.position(as_bytes("b"), str_key_compare), (std::pair<size_t, bool>{0, true}));
    EXPECT_EQ(r.position(as_bytes("c"), str_key_compare), (std::pair<size_t, bool>{1, false}));
    EXPECT_EQ(r.position(as_bytes("e"), str_key_compare), (std::pair<size_t, bool>{2, false}));
}

TEST(PageChecksumTest, CoversExactlyTheUsedBytes) {
    auto page = build_leaf({{bytes_of("ab"), bytes_of("xyz")}, {bytes_of("c"), {}}}, {}, {}, 64);
    const PageNumber pn(0, 17, 0);
    auto sum = leaf_checksum(page, pn, {}, {});
    ASSERT_TRUE(sum);
    const size_t length = used(page, {}, {});
    ASSERT_EQ(length, 26u);
    // The expected sum is computed straight from the library with seed 0 over the 26 used bytes,
    // the low half first.
    const XXH128_hash_t h = XXH3_128bits_withSeed(page.data(), length, 0);
    EXPECT_EQ(*sum, (Checksum{h.low64, h.high64}));
    // Byte 40 lies beyond the used part and must not affect the sum.
    page[length + 14] ^= 0xFF;
    EXPECT_EQ(*leaf_checksum(page, pn, {}, {}), *sum);
    // The spare header byte lies inside the used part, so it is covered although it carries
    // nothing.
    page[UNUSED_HEADER_BYTE_OFFSET] = 7;
    EXPECT_NE(*leaf_checksum(page, pn, {}, {}), *sum);
}

TEST(PageChecksumTest, MalformedPagesGiveTheCorruptionTexts) {
    const PageNumber pn(0, 17, 0);
    std::vector<uint8_t> leaf(4096, 0);
    leaf[PAGE_TYPE_OFFSET] = LEAF;
    auto r = leaf_checksum(leaf, pn, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "DB corrupted: Leaf page r0.17/0 corrupted. Number of pairs is zero");

    // Its last offset would lie far beyond 4096 bytes. The text names the last index, 65535 - 1.
    write_u16(leaf, ENTRY_COUNT_OFFSET, 65535);
    r = leaf_checksum(leaf, pn, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Leaf page r0.17/0 corrupted. Couldn't find offset for pair 65534");

    auto small = build_leaf({{bytes_of("k"), bytes_of("v")}}, {}, {}, 64);
    // The end offset can be read but points past the 64-byte page, which is a different error from
    // an offset that cannot be found.
    write_u32(small, leaf_value_end_offset(1, std::nullopt, 0), 100);
    r = leaf_checksum(small, pn, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Leaf page r0.17/0 corrupted. Last offset 100 beyond end of data 64");

    // Fixed widths cannot miss an offset; they can still overrun.
    std::vector<uint8_t> fixed(64, 0);
    fixed[PAGE_TYPE_OFFSET] = LEAF;
    // 4 + 100 x (8 + 8) = 1604.
    write_u16(fixed, ENTRY_COUNT_OFFSET, 100);
    r = leaf_checksum(fixed, pn, 8, 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Leaf page r0.17/0 corrupted. Last offset 1604 beyond end of data 64");

    std::vector<uint8_t> branch(64, 0);
    branch[PAGE_TYPE_OFFSET] = BRANCH;
    auto b = branch_checksum(branch, pn, {});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "Branch page r0.17/0 corrupted. Number of keys is zero");
    // Four children take 8 + 4 x 24 = 104 bytes, so the key ends already start outside the 64-byte
    // page.
    write_u16(branch, ENTRY_COUNT_OFFSET, 3);
    b = branch_checksum(branch, pn, {});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "Branch page r0.17/0 corrupted. Can't find offset for key 2");
    // The same bytes read with 8-byte keys have no ends to look up, so only the total can be
    // wrong: 104 + 3 x 8 = 128.
    b = branch_checksum(branch, pn, 8);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "Branch page r0.17/0 corrupted. Last offset 128 beyond end of data 64");
}

// In-place edits must leave exactly the bytes a fresh build of the new entry list gives.
struct WidthCase {
    const char* name;
    Width kw, vw;
};
const WidthCase WIDTHS[] = {
    {"var/var", {}, {}}, {"u64/var", 8, {}}, {"var/fixed4", {}, 4}, {"fixed8/fixed4", 8, 4}, {"var/unit", {}, 0}};

std::vector<uint8_t> make_bytes(std::mt19937& rng, Width w, size_t max_len) {
    // max_len is inclusive and counts only for variable widths; a fixed width sets the exact
    // length, and width 0 gives no bytes.
    const size_t len = w ? *w : rng() % (max_len + 1);
    std::vector<uint8_t> b(len);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

std::vector<Entry> make_entries(std::mt19937& rng, size_t n, Width kw, Width vw) {
    std::vector<Entry> e;
    for (size_t i = 0; i < n; ++i) {
        // Fixed keys are the even numbers 2, 4, 6 and so on, and text keys repeat one letter from
        // "b" upwards. The list is therefore sorted and has room for a new key before, between and
        // after its entries.
        auto key = kw ? u64_bytes(i * 2 + 2) : bytes_of(std::string(1 + rng() % 3, char('b' + i)));
        e.emplace_back(std::move(key), make_bytes(rng, vw, 12));
    }
    return e;
}

TEST(LeafEditorTest, InsertOverwriteAndRemoveMatchAFreshBuild) {
    // A fixed seed makes the same entries on each run.
    std::mt19937 rng(7);
    for (const auto& wc : WIDTHS) {
        for (size_t n = 1; n <= 4; ++n) {
            const auto entries = make_entries(rng, n, wc.kw, wc.vw);
            // Runs to n inclusive, since a new entry may also go behind the last one.
            for (size_t i = 0; i <= n; ++i) {
                // Insertion of a new entry at i.
                auto list = entries;
                // A key sorting between entries i-1 and i.
                Entry fresh{u64_bytes(i * 2 + 1), make_bytes(rng, wc.vw, 9)};
                if (!wc.kw) {
                    fresh.first = i == 0 ? bytes_of("a") : entries[i - 1].first;
                    // '~' sorts after the letters used here, so "cc~" falls behind "cc" and before
                    // "d". For fixed keys the odd number 2i + 1 does the same job.
                    if (i > 0) fresh.first.push_back('~');
                }
                list.insert(list.begin() + static_cast<ptrdiff_t>(i), fresh);
                // Each edit below starts from its own fresh page, so a mismatch points to a single
                // operation.
                auto page = build_leaf(entries, wc.kw, wc.vw);
                // insert() does not ask for space by itself here, so the fit is checked first. A
                // 4096-byte page has ample room for these few entries.
                ASSERT_TRUE(LeafEditor::fits_in_place(page, 0, i, false, wc.kw, wc.vw, fresh.first, fresh.second));
                LeafEditor(page, wc.kw, wc.vw).insert(i, false, fresh.first, fresh.second);
                EXPECT_EQ(used_part(page, wc.kw, wc.vw), used_part(build_leaf(list, wc.kw, wc.vw), wc.kw, wc.vw))
                    << wc.name << " insert n=" << n << " i=" << i;
                if (i == n) continue;
                // Overwrite of entry i, growing and shrinking.
                for (size_t len : {size_t{0}, size_t{17}}) {
                    // For variable values the length is passed as a fixed width, which makes it
                    // exact and not random. Fixed layouts keep their own width, so both rounds
                    // then change only the content.
                    auto value = make_bytes(rng, wc.vw ? wc.vw : Width(uint32_t(len)), 0);
                    auto expected = entries;
                    expected[i].second = value;
                    auto page2 = build_leaf(entries, wc.kw, wc.vw);
                    LeafEditor(page2, wc.kw, wc.vw).insert(i, true, entries[i].first, value);
                    EXPECT_EQ(used_part(page2, wc.kw, wc.vw),
                              used_part(build_leaf(expected, wc.kw, wc.vw), wc.kw, wc.vw))
                        << wc.name << " overwrite n=" << n << " i=" << i;
                }
                // Removal of entry i.
                if (n < 2) continue;
                auto rest = entries;
                rest.erase(rest.begin() + static_cast<ptrdiff_t>(i));
                auto page3 = build_leaf(entries, wc.kw, wc.vw);
                LeafEditor(page3, wc.kw, wc.vw).remove(i);
                EXPECT_EQ(used_part(page3, wc.kw, wc.vw), used_part(build_leaf(rest, wc.kw, wc.vw), wc.kw, wc.vw))
                    << wc.name << " remove n=" << n << " i=" << i;
            }
        }
    }
}

TEST(LeafEditorTest, FitsInPlaceRules) {
    const auto entries = std::vector<Entry>{{bytes_of("a"), bytes_of("1234")}, {bytes_of("c"), bytes_of("5")}};
    // Page of 40 bytes: used 4 + 16 + 7 = 27, free 13.
    const auto page = build_leaf(entries, {}, {}, 40);
    struct Case {
        uint8_t order;
        size_t index;
        bool overwrite;
        std::string_view key, value;
        bool fits;
    };
    // A new entry costs its key and value bytes plus 8 for two ends. An overwrite costs only the
    // growth of the value: 14 bytes over 1 is 13 and fits, 15 over 1 is 14 and does not.
    const Case cases[] = {
        {0, 1, false, "b", "1234", true},           // 5 bytes + two offset slots = 13 = free
        {0, 1, false, "b", "12345", false},         // one byte more
        {1, 1, false, "b", "", false},              // higher order: only appends in place
        {1, 2, false, "d", "1234", true},           // an append is judged by free space
        {0, 0, true, "a", "", true},                // shrinking always fits
        {1, 1, true, "c", "12345678901234", true},  // grows by 13
        {1, 1, true, "c", "123456789012345", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            LeafEditor::fits_in_place(page, c.order, c.index, c.overwrite, {}, {}, as_bytes(c.key), as_bytes(c.value)),
            c.fits)
            << c.key << "/" << c.value << " order " << int(c.order);
}

TEST(LeafEditorTest, FixedWidthRemovalWritesNoOffsets) {
    std::vector<Entry> entries{
        {u64_bytes(1), u64_bytes(10)}, {u64_bytes(2), u64_bytes(20)}, {u64_bytes(3), u64_bytes(30)}};
    auto page = build_leaf(entries, 8, 8, 64);
    // The value area starts behind the keys, so with one key fewer it moves from byte 28 to byte
    // 20. Value 10 shifts down by 8 bytes and value 30 by 16, while key 3 closes the gap of 8.
    LeafEditor(page, 8, 8).remove(1);
    LeafReader r(page, 8, 8);
    ASSERT_EQ(r.num_pairs(), 2u);
    EXPECT_EQ(read_u64(r.key(1), 0), 3u);
    EXPECT_EQ(read_u64(r.entry(1)->second, 0), 30u);
    // Two entries of 16 bytes behind the 4-byte header, with no ends to correct.
    EXPECT_EQ(r.total_length(), 4u + 32);
}

}  // namespace btree_pages_test
}  // namespace tlvd
