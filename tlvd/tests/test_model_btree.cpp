// Random inserts, removes and range reads checked against std::map, with the tree's structure and
// checksums checked as it grows and shrinks; the run ends with an empty tree and no page in use.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "test_btree_fixture.hpp"

namespace tlvd::test {
namespace model_btree_test {

using Model = std::map<std::string, std::string>;

// One run of the test. The seed starts the single generator behind keys, values and choice of
// operation, so a failing run can be repeated.
struct ModelRun {
    uint32_t page_size;
    uint32_t seed;
};

class BtreeModelTest : public ::testing::TestWithParam<ModelRun> {};

// 100,000 operations over 8,000 keys hit each key about 12 times on average, so overwrites and
// removals of present keys are common. The full structure check runs 100 times per run.
constexpr size_t OPS = 100'000;
constexpr size_t CHECK_EVERY = 1'000;
constexpr uint32_t KEY_SPACE = 8'000;
constexpr size_t MAX_READ = 64;

// The x characters vary the key length without making two keys equal, since the digits end at the
// first x: 12 gives "12" and twelve x's, 13 gives plain "13". Order is by bytes, not by number.
std::string key_of(uint32_t i) { return std::to_string(i) + std::string(i % 13, 'x'); }

std::string value_of(std::mt19937& rng, uint32_t page_size) {
    const uint32_t pick = rng() % 100;
    // 70% of values have 0 to 40 bytes, 25% have 40 to 300, and the rest start at 300 and can
    // exceed a page: up to 1067 bytes with 512-byte pages and 6443 with 4096-byte pages.
    const size_t len = pick < 70 ? rng() % 41 : pick < 95 ? 40 + rng() % 261 : 300 + rng() % (page_size * 3 / 2);
    std::string v(len, '\0');
    for (auto& c : v) c = static_cast<char>('a' + rng() % 26);
    return v;
}

RangeBound bound_of(std::mt19937& rng, const std::string& key) {
    return rng() % 2 ? RangeBound::included(as_bytes(key)) : RangeBound::excluded(as_bytes(key));
}

bool above_start(const RangeBound& b, const std::string& k) {
    if (b.kind == RangeBound::Kind::Unbounded) return true;
    const std::string s(b.key.begin(), b.key.end());
    return b.kind == RangeBound::Kind::Included ? k >= s : k > s;
}
bool below_end(const RangeBound& b, const std::string& k) {
    if (b.kind == RangeBound::Kind::Unbounded) return true;
    const std::string e(b.key.begin(), b.key.end());
    return b.kind == RangeBound::Kind::Included ? k <= e : k < e;
}

// What reading `steps` entries with this pattern (true: front) must return.
std::vector<std::string> expected_reads(const Model& m, const RangeBound& lo, const RangeBound& hi,
                                        const std::vector<bool>& pattern, size_t steps) {
    // Gathers at most 2 * steps + 1 keys from the front, 129 for 64 steps. If the range ends
    // sooner, `front` holds all of it and `back` is its reverse. Otherwise the two ends cannot
    // meet within `steps` reads, and `back` is gathered separately from the upper end.
    std::vector<std::string> front, back;
    auto it =
        lo.kind == RangeBound::Kind::Unbounded ? m.begin() : m.lower_bound(std::string(lo.key.begin(), lo.key.end()));
    for (; it != m.end() && front.size() <= 2 * steps; ++it) {
        // lower_bound can land on a key equal to an excluded start, which has to be skipped and
        // not end the loop.
        if (!above_start(lo, it->first)) continue;
        if (!below_end(hi, it->first)) break;
        front.push_back(it->first);
    }
    const bool whole = front.size() <= 2 * steps;
    if (whole) {
        back.assign(front.rbegin(), front.rend());
    } else {
        // upper_bound makes the reverse walk begin at the last key not above the end; below_end
        // then drops that key if the end is excluded. The start needs no check here, because the
        // range is known to hold at least the 129 keys this loop can take.
        auto rit = hi.kind == RangeBound::Kind::Unbounded
            ? m.rbegin()
            : std::make_reverse_iterator(m.upper_bound(std::string(hi.key.begin(), hi.key.end())));
        for (; rit != m.rend() && back.size() <= 2 * steps; ++rit)
            if (below_end(hi, rit->first)) back.push_back(rit->first);
    }
    std::vector<std::string> out;
    size_t f = 0, b = 0;
    for (size_t i = 0; i < steps; ++i) {
        // Keys taken from both ends count together, so reading stops where the ends meet and no
        // key is expected twice.
        if (whole && f + b >= front.size()) break;
        const bool from_front = pattern[i % pattern.size()];
        out.push_back(from_front ? front[f++] : back[b++]);
    }
    return out;
}

TEST_P(BtreeModelTest, MatchesStdMap) {
    const auto [page_size, seed] = GetParam();
    TreeFixture f(page_size);
    // Taken before the first insert, as the page count the emptied tree must come back to.
    const size_t baseline = f.allocated_pages();
    std::mt19937 rng(seed);
    Model model;

    for (size_t op = 1; op <= OPS; ++op) {
        // The draw splits the work into 45% inserts, 35% removes, 10% lookups and 10% range reads.
        const uint32_t pick = rng() % 100;
        const std::string key = key_of(rng() % KEY_SPACE);
        if (pick < 45) {
            const std::string value = value_of(rng, page_size);
            auto r = f.insert(key, value);
            ASSERT_TRUE(r) << r.error().to_string();
            // The model still holds the state from before the insert, so it tells whether the tree
            // should return a replaced value and which one. It may be updated only after these
            // checks.
            auto old = model.find(key);
            ASSERT_EQ(r->has_value(), old != model.end()) << key;
            if (*r) {
                ASSERT_EQ(text((*r)->value_bytes()), old->second);
            }
            model[key] = value;
        } else if (pick < 80) {
            auto r = f.tree().remove(as_bytes(key));
            ASSERT_TRUE(r) << r.error().to_string();
            auto old = model.find(key);
            ASSERT_EQ(r->has_value(), old != model.end()) << key;
            if (*r) {
                ASSERT_EQ(text((*r)->value_bytes()), old->second);
                model.erase(old);
            }
        } else if (pick < 90) {
            auto g = f.tree().get(as_bytes(key));
            ASSERT_TRUE(g);
            auto it = model.find(key);
            ASSERT_EQ(g->has_value(), it != model.end()) << key;
            if (*g) {
                ASSERT_EQ(text((*g)->value_bytes()), it->second);
            }
        } else {
            // A prefix range (keys from "12" up to "13"), sometimes open on one side.
            std::string end = key;
            // A key ending in a digit gives a real prefix range: "13" to "14" also takes in keys
            // from 130 on, and "39" ends at "3:", as ':' follows '9' in ASCII. A key ending in x
            // gives an end in y with at most that one key between, so short and empty ranges are
            // covered too.
            end.back() = static_cast<char>(end.back() + 1);
            RangeBound lo = rng() % 10 == 0 ? RangeBound::unbounded() : bound_of(rng, key);
            RangeBound hi = rng() % 10 == 0 ? RangeBound::unbounded() : bound_of(rng, end);
            // Front only, back only, alternating, and one from the back followed by two from the
            // front.
            static const std::vector<std::vector<bool>> patterns{{true}, {false}, {true, false}, {false, true, true}};
            const auto& pattern = patterns[rng() % patterns.size()];
            auto it = f.tree().range(lo, hi);
            ASSERT_TRUE(it);
            std::vector<std::string> got;
            for (size_t i = 0; i < MAX_READ; ++i) {
                auto e = pattern[i % pattern.size()] ? it->next() : it->next_back();
                ASSERT_TRUE(e);
                if (!*e) break;
                got.push_back(text((*e)->key()));
                const auto m = model.find(got.back());
                ASSERT_NE(m, model.end());
                ASSERT_EQ(text((*e)->value()), m->second);
            }
            // Comparing the whole sequence also catches skipped keys, wrong order and a range that
            // ended too early, which the lookups in the loop cannot see.
            ASSERT_EQ(got, expected_reads(model, lo, hi, pattern, MAX_READ)) << "range at op " << op;
        }

        if (op % CHECK_EVERY == 0) {
            const auto entries = f.check_structure();
            // Equal sizes must be asserted first, since the loop below advances the model iterator
            // once per tree entry without testing for its end.
            ASSERT_EQ(entries.size(), model.size()) << "op " << op;
            auto m = model.begin();
            for (const auto& [k, v] : entries) {
                ASSERT_EQ(std::string(k.begin(), k.end()), m->first);
                ASSERT_EQ(std::string(v.begin(), v.end()), m->second);
                ++m;
            }
            f.commit();
            auto ok = f.untyped().verify();
            ASSERT_TRUE(ok && *ok) << "checksums at op " << op;
        }
    }

    // The keys are copied out and shuffled so that the tree shrinks at scattered places and not
    // from one edge.
    std::vector<std::string> rest;
    for (const auto& [k, v] : model) rest.push_back(k);
    std::shuffle(rest.begin(), rest.end(), rng);
    for (size_t i = 0; i < rest.size(); ++i) {
        f.del(rest[i]);
        if (i % 500 == 0) f.commit();
    }
    // An emptied tree must have no root at all, not a root page without entries.
    EXPECT_FALSE(f.tree().root().has_value());
    // Deletions since the last multiple of 500 are not committed yet, so this commit has to come
    // before the page count.
    f.commit();
    EXPECT_EQ(f.allocated_pages(), baseline);
}

INSTANTIATE_TEST_SUITE_P(PageSizesAndSeeds, BtreeModelTest,
                         ::testing::Values(ModelRun{512, 1}, ModelRun{512, 2}, ModelRun{512, 3}, ModelRun{4096, 1},
                                           ModelRun{4096, 2}, ModelRun{4096, 3}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // and they must be unique: the first is page512_seed1.
                             return "page" + std::to_string(info.param.page_size) + "_seed" +
                                 std::to_string(info.param.seed);
                         });

}  // namespace model_btree_test
}  // namespace tlvd::test
