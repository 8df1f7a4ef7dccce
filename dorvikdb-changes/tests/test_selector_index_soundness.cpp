// The selector index may leave a selector open, but it must never rule out a document the full matcher takes:
// such a row would vanish from filtered feeds and filtered replication without a trace. Seeded random cases
// over the value kinds that trip fast paths: arrays, non-ASCII texts, numbers against string bounds, absent
// members, dotted names, nested $and/$or/$not.
#include "dorvikdb/changes/selector_index.hpp"

#include <dorvikdb/query/match.hpp>

#include <common/json.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

namespace dorvikdb::changes {
namespace {

namespace json = boost::json;

// Draws seeded random documents and selectors, runs each pair through the full matcher and the
// index, and fails when the index rules out a pair the matcher takes. Each drawn entry is also put
// alone into a cleared index, so the packed form can be held to the verdict on the bare entry. A
// table of fixed pairs then pins exact verdicts for the fast paths. The last test drives the
// packed entries through many overwrites beside two plain maps and compares what both hold at the
// end. The random cases come from one generator, so the order of draws is part of the test data.
constexpr int CASES = 20'000;

// Every draw moves the one generator on, so adding, removing or reordering a draw changes all
// cases after it. The seed repeats a run with the same standard library only, since the standard
// leaves the mapping done by uniform_int_distribution to the implementation.
class Cases {
public:
    explicit Cases(uint32_t seed) : random_(seed) {}

    // "_deleted" must stay last: the first test hands the index all names but the last and expects
    // the whole list back from fields(). "_id", "note" and "meta" are left out on purpose of this
    // list though selectors name them, so some conditions ask for members that are not indexed.
    const std::vector<std::string> fields{"db_name", "eventType", "occurredAt", "tags", "meta.kind", "_deleted"};

    json::value text() {
        static const char* const TEXTS[] = {
            "order", "payment", "a", "b", "", "Z", "ç", "çay", "2026-01-01T10:00:00.000Z", "2026-01-02T00:00:00.000Z",
            "checks"};
        return json::value(pick(TEXTS));
    }

    json::value value(int depth = 0) {
        // Below the top only cases 0 to 5 can come up, all of them scalars, so arrays and objects
        // nest one level and the recursion ends. Texts take three of the nine top-level outcomes
        // and three of the six nested ones.
        switch (below(depth > 0 ? 6 : 9)) {
            case 0:
            case 1:
            case 2:
                return text();
            case 3:
                // Gives -1 to 3, so a negative number and zero are both among the values.
                return json::value(static_cast<int64_t>(below(5)) - 1);
            case 4:
                return below(2) ? json::value(true) : json::value(nullptr);
            case 5:
                return json::value(1.5);
            case 6:
            case 7: {
                json::array items;
                // Zero to two items; the empty array is a wanted case.
                for (int n = below(3); n > 0; --n) items.push_back(value(depth + 1));
                return items;
            }
            default:
                // The "kind" member gives the path meta.kind something to find when this object
                // becomes the value of "meta".
                return json::object{{"kind", text()}, {"b", value(depth + 1)}};
        }
    }

    // A document and the change row the index would see for it.
    std::pair<json::value, SelectorIndexEntry> document(uint64_t seq) {
        static const char* const IDS[] = {"x", "check-event:1", "b"};
        json::object doc;
        doc["_id"] = pick(IDS);
        static const char* const NAMES[] = {"db_name", "eventType", "occurredAt", "tags", "meta.kind", "meta", "note"};
        for (const char* name : NAMES) {
            // Each name is missing in about three of ten documents. "meta.kind" is set here as one
            // literal member name, so a document can hold it, a "meta" object with a "kind"
            // inside, both or neither.
            if (below(10) < 7) doc[name] = value();
        }
        const bool deleted = below(10) == 0;
        if (deleted) doc["_deleted"] = true;
        // The id is copied out before the object is moved into the body on the next line; read
        // afterwards it would be gone.
        const std::string id(doc["_id"].as_string());
        json::value body = std::move(doc);
        // The row gets its own copy of the body, so the return below can move the body out and
        // still build the entry from the row.
        ChangeRow row{Seq(seq), id, {{"1-a"}}, deleted, body, std::nullopt};
        return {std::move(body), SelectorIndex::entry_for_row(fields, row)};
    }

    json::value selector(int depth = 0) {
        json::object out;
        // One to three rounds, but a name drawn twice overwrites its earlier condition, so the
        // selector may end up with fewer members.
        for (int n = 1 + below(3); n > 0; --n) {
            // From depth 2 on only field conditions can be drawn, which ends the recursion. Above
            // that, seven of ten draws are fields, two are $and or $or, and one is $not or $nor.
            const int kind = depth < 2 ? below(10) : below(7);
            if (kind < 7) {
                static const char* const NAMES[] = {"db_name",     "eventType", "occurredAt", "tags", "meta.kind",
                                                    "meta\\.kind", "_deleted",  "_id",        "note", "meta"};
                // The right side of an assignment is evaluated first, so the condition is drawn
                // before the name it is stored under.
                out[pick(NAMES)] = condition();
            } else if (kind < 9) {
                json::array items;
                for (int k = below(3); k > 0; --k) items.push_back(selector(depth + 1));
                // One operand in eight is the number 5 instead of an array, and the array itself
                // may be empty. The items are drawn either way, so the malformed case uses up the
                // same draws for them.
                out[below(2) ? "$and" : "$or"] = below(8) == 0 ? json::value(5) : json::value(items);
            } else {
                // Both operators get both shapes, a bare selector and an array of one, so the
                // index also meets operands of an unexpected form.
                out[below(2) ? "$not" : "$nor"] = below(2) ? selector(depth + 1) : json::array{selector(depth + 1)};
            }
        }
        return out;
    }

    json::value condition() {
        // A quarter of the conditions have no operator object drawn around them: three in four of
        // those are a text, the rest any value, arrays and objects included.
        if (below(4) == 0) return below(4) ? text() : value();
        json::object ops;
        for (int n = 1 + below(2); n > 0; --n) {
            // "$in" is listed twice to be drawn twice as often, two times in 13. "kind" is no
            // operator: it puts a plain member name where operators are expected, alone or beside
            // one.
            static const char* const OPERATORS[] = {"$eq",  "$in", "$in",  "$exists", "$gt",   "$gte", "$lt",
                                                    "$lte", "$ne", "$nin", "$type",   "$size", "kind"};
            const std::string op = pick(OPERATORS);
            if (op == "$in" || op == "$nin") {
                json::array options;
                for (int k = below(3); k > 0; --k) options.push_back(below(6) ? text() : value());
                ops[op] = options;
            } else if (op == "$exists") {
                // One operand in six is a text where a boolean belongs.
                ops[op] = below(6) ? json::value(below(2) == 1) : text();
            } else if (op == "$type") {
                ops[op] = below(2) ? "string" : "array";
            } else if (op == "$size") {
                ops[op] = static_cast<int64_t>(below(3));
            } else {
                ops[op] = below(4) ? text() : value();
            }
        }
        return ops;
    }

private:
    // Gives 0 to n - 1. n must be at least 1, as the distribution needs a lower bound that is not
    // above the upper one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    template <std::size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }
    std::mt19937 random_;
};

TEST(SelectorIndexSoundness, NeverRulesOutADocumentTheFullMatcherTakes) {
    Cases cases(20261217);
    // Built without the trailing "_deleted", which the index is expected to add itself; the
    // assertion below makes sure that entries built from cases.fields line up with the index's own
    // members.
    SelectorIndex index(std::vector<std::string>(cases.fields.begin(), cases.fields.end() - 1));
    ASSERT_EQ(index.fields(), cases.fields);
    int decided_no = 0;
    int decided_yes = 0;
    for (int n = 0; n < CASES; ++n) {
        // Sequences start at 1, so the `entry.seq - 1` further down gives 0 for the first case and
        // does not wrap.
        auto [doc, entry] = cases.document(static_cast<uint64_t>(n) + 1);
        const json::value selector = cases.selector();
        const bool matches = selector_json_matches(doc, selector);
        const EntryMatch verdict = SelectorIndex::entry_matches(cases.fields, entry, selector);
        if (matches) {
            // One-sided on purpose: an undecided verdict passes, since the full matcher then has
            // the last word.
            ASSERT_NE(verdict, EntryMatch::no) << "case " << n << "\n document " << common::json::to_string(doc)
                                               << "\n selector " << common::json::to_string(selector);
        }
        decided_no += verdict == EntryMatch::no ? 1 : 0;
        decided_yes += verdict == EntryMatch::yes ? 1 : 0;

        // The index holds the entry packed: it must give the members back byte for byte and rule out exactly
        // what the entry itself rules out.
        index.clear();
        // The index was just cleared, so this is its only entry, and whether entries_after gives
        // anything back depends on this one document.
        index.state.entries.put(entry);
        const auto packed = index.state.entries.at_seq(entry.seq);
        ASSERT_TRUE(packed);
        ASSERT_EQ(common::json::to_string(json::value(packed->as_object(cases.fields))),
                  common::json::to_string(json::value(entry.as_object(cases.fields))))
            << "case " << n;
        const bool candidate = !index.entries_after(entry.seq - 1, selector).entries.empty();
        // Yes and undecided both count as a candidate; only a no may leave the entry out.
        ASSERT_EQ(candidate, verdict != EntryMatch::no)
            << "case " << n << "\n document " << common::json::to_string(doc) << "\n selector "
            << common::json::to_string(selector);
    }
    // The index must still decide a good share by itself, or the property says nothing.
    EXPECT_GT(decided_no, CASES / 10);
    // With 20,000 cases, more than 2,000 must be ruled out and more than 400 taken outright.
    EXPECT_GT(decided_yes, CASES / 50);
}

TEST(SelectorIndexSoundness, FastPathsAgreeWithTheFullMatcherOnArraysAndRanges) {
    const std::vector<std::string> fields{"tags", "occurredAt", "_deleted"};
    struct Case {
        const char* doc;
        const char* selector;
        EntryMatch verdict;
    } cases[] = {
        // Mango's $in takes an array field when any element is listed.
        {R"({"_id":"d","tags":["x","vip"]})", R"({"tags":{"$in":["vip"]}})", EntryMatch::yes},
        {R"({"_id":"d","tags":["x"]})", R"({"tags":{"$in":["vip"]}})", EntryMatch::no},
        {R"({"_id":"d","tags":"vip"})", R"({"tags":{"$in":["vip","y"]}})", EntryMatch::yes},
        {R"({"_id":"d","tags":3})", R"({"tags":{"$in":["vip"]}})", EntryMatch::no},
        {R"({"_id":"d"})", R"({"tags":{"$in":["vip"]}})", EntryMatch::no},
        {R"({"_id":"d","occurredAt":"2026-01-01"})", R"({"occurredAt":{"$gte":"2026-01-01","$lt":"2026-01-02"}})",
         EntryMatch::yes},
        {R"({"_id":"d","occurredAt":"2026-01-02"})", R"({"occurredAt":{"$gte":"2026-01-01","$lt":"2026-01-02"}})",
         EntryMatch::no},
        // Numbers sort before texts: only the full matcher decides these.
        {R"({"_id":"d","occurredAt":5})", R"({"occurredAt":{"$lt":"a"}})", EntryMatch::yes},
        {R"({"_id":"d","occurredAt":"b"})", R"({"occurredAt":{"$gt":5}})", EntryMatch::yes},
        {R"({"_id":"d","occurredAt":"çay"})", R"({"occurredAt":{"$gt":"z"}})", EntryMatch::yes},
        {R"({"_id":"d","tags":null})", R"({"tags":{"$exists":true}})", EntryMatch::yes},
        {R"({"_id":"d","_deleted":true})", R"({"_deleted":true})", EntryMatch::yes},
    };
    // Each pair is judged twice, by the index and by the full matcher, so a wrong expectation in
    // the table shows up as well.
    for (const auto& c : cases) {
        const auto doc = common::json::parse(c.doc).value();
        const auto selector = common::json::parse(c.selector).value();
        // Goes by the member's presence, not its value; the one table document that has it holds
        // true.
        const bool deleted = doc.as_object().contains("_deleted");
        ChangeRow row{Seq(1), "d", {{"1-a"}}, deleted, doc, std::nullopt};
        const auto entry = SelectorIndex::entry_for_row(fields, row);
        EXPECT_EQ(SelectorIndex::entry_matches(fields, entry, selector), c.verdict) << c.doc << " " << c.selector;
        // Any verdict but yes expects the matcher to refuse. A new pair that matches but is left
        // undecided by the index would need this line changed.
        EXPECT_EQ(selector_json_matches(doc, selector), c.verdict == EntryMatch::yes) << c.doc << " " << c.selector;
    }
}

// Documents written again and again leave dead slots that are packed away; what the packed entries answer must
// stay what a plain map of each document's latest change answers, whatever the order of the puts.
TEST(SelectorIndexPackedEntries, FollowEachDocumentsLatestChangeThroughRepacking) {
    const std::vector<std::string> fields{"db_name", "occurredAt", "_deleted"};
    std::mt19937 random(97);
    PackedEntries packed;
    // The model is two maps that must stay each other's inverse: sequence to entry, and id to the
    // one sequence its document holds.
    std::map<std::uint64_t, SelectorIndexEntry> by_seq;
    std::map<std::string, std::uint64_t> seq_of_id;
    std::uint64_t seq = 0;
    for (int n = 0; n < 30'000; ++n) {
        // Now and then a sequence below the last, as a feed read again from further back gives.
        const bool back = random() % 500 == 0 && seq > 10;
        // A step back lands zero to nine below the last sequence and leaves `seq` as it is: at 500
        // it gives 491 to 500. That sequence may be held by another document, by the same one, or
        // by none.
        const std::uint64_t at = back ? seq - random() % 10 : ++seq;
        // 700 ids over 30,000 puts mean about 43 writes per document, so nearly all entries put
        // are dead by the end.
        const std::string id = fmt::format("check-event:{}", random() % 700);
        json::object doc;
        doc["db_name"] = random() % 2 ? "check_events" : "orders";
        doc["occurredAt"] = fmt::format("2026-0{}-1{}T12:00:0{}.000Z", 1 + random() % 9, random() % 10, random() % 10);
        // About one in seven times is a number, so the packed form has to keep both kinds in the
        // same member.
        if (random() % 7 == 0) doc["occurredAt"] = static_cast<std::int64_t>(random() % 100);
        const bool deleted = random() % 20 == 0;
        const auto entry = SelectorIndex::entry_for_row(
            fields, ChangeRow{Seq(at), id, {{"1-a"}}, deleted, json::value(doc), std::nullopt});
        packed.put(entry);
        // A put on a sequence already held replaces its entry. The replaced document must lose its
        // id mapping too, or its next write would erase whatever entry stands there by then. The
        // id is read before the entry holding it is erased.
        if (const auto same = by_seq.find(at); same != by_seq.end()) {
            seq_of_id.erase(same->second.id);
            by_seq.erase(same);
        }
        // The latest put wins, not the highest sequence: a document held at 500 and put again at
        // 497 is then held at 497 alone.
        if (const auto before = seq_of_id.find(id); before != seq_of_id.end()) by_seq.erase(before->second);
        by_seq.insert_or_assign(at, entry);
        seq_of_id.insert_or_assign(id, at);
    }
    ASSERT_EQ(packed.size(), by_seq.size());
    std::vector<std::pair<std::uint64_t, std::string>> listed;
    // Sequences start at 1, so 0 lists everything. The listing is compared in order, which
    // requires ascending sequences even after puts that stepped back.
    packed.each_after(0, [&](const PackedEntries::Ref& ref) { listed.emplace_back(ref.seq(), ref.entry_id()); });
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (const auto& [at, entry] : by_seq) expected.emplace_back(at, entry.id);
    EXPECT_EQ(listed, expected);
    for (const auto& [id, at] : seq_of_id) {
        EXPECT_EQ(packed.seq_of(id), at) << id;
        const auto held = packed.at_seq(at);
        ASSERT_TRUE(held) << at;
        EXPECT_EQ(json::value(held->as_object(fields)), json::value(by_seq.at(at).as_object(fields))) << at;
    }
    // Written ids end in a number from 0 to 699, so this one was not put.
    EXPECT_FALSE(packed.seq_of("check-event:none"));
}

}  // namespace
}  // namespace dorvikdb::changes
