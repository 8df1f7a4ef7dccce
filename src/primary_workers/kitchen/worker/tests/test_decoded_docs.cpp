// The Kitchen worker's decoded stored documents: each cached document is decoded once, in the snapshot's order,
// and one that does not decode stays out without being tried again.
#include "primary_workers/kitchen/worker/decoded_docs.hpp"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::kitchen {
namespace {

using boost::json::value;

int decodes = 0;

// The document's "n", when it has one.
std::optional<int> decode_n(const value& doc) {
    ++decodes;
    const auto* n = doc.as_object().if_contains("n");
    if (n == nullptr || !n->is_int64()) return std::nullopt;
    return static_cast<int>(n->get_int64());
}

CheckEventDoc doc_with(std::optional<int> n) {
    boost::json::object body;
    if (n) body["n"] = *n;
    return std::make_shared<const value>(std::move(body));
}

CheckEventsSnapshot snapshot_of(std::vector<CheckEventDoc> docs) {
    return std::make_shared<const CheckEventSnapshot>(std::move(docs));
}

std::vector<int> records(std::span<const int> span) { return {span.begin(), span.end()}; }

TEST(DecodedDocs, OnlyDocumentsNewToTheSnapshotAreDecodedAndTheOrderIsTheSnapshots) {
    decodes = 0;
    DecodedDocs<int> decoded(decode_n);
    const auto one = doc_with(1);
    const auto unreadable = doc_with(std::nullopt);
    const auto three = doc_with(3);
    const auto first = snapshot_of({one, unreadable, three});
    EXPECT_EQ(records(decoded.refresh(first)), (std::vector<int>{1, 3}));
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(records(decoded.refresh(first)), (std::vector<int>{1, 3}));
    EXPECT_EQ(decodes, 3);  // the same snapshot: nothing decoded

    // A document replaced (a new one in its place), one added before the others, one dropped.
    const auto two = doc_with(2);
    const auto zero = doc_with(0);
    EXPECT_EQ(records(decoded.refresh(snapshot_of({zero, two, unreadable, three}))), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(decodes, 5);
    EXPECT_EQ(records(decoded.refresh(snapshot_of({three, one}))), (std::vector<int>{3, 1}));
    EXPECT_EQ(decodes, 6);  // `one` left in the previous snapshot: decoded again
}

TEST(DecodedDocs, TellWhetherOnlyNewDocumentsCameInAndWhichRecordsTheyAre) {
    DecodedDocs<int> decoded(decode_n);
    const auto one = doc_with(1);
    const auto three = doc_with(3);
    const auto first = snapshot_of({one, three});
    decoded.refresh(first);
    struct Case {
        const char* name;
        CheckEventsSnapshot snapshot;
        bool only_added;
        std::vector<size_t> added;
    };
    const auto two = doc_with(2);
    const Case cases[] = {
        {"the same snapshot", first, true, {}},
        {"one added between, one unreadable at the end",
         snapshot_of({one, two, three, doc_with(std::nullopt)}),
         true,
         {1}},
        {"one replaced in place", snapshot_of({one, two, doc_with(3)}), false, {2}},
        {"one dropped", snapshot_of({two}), false, {}},
    };
    for (const auto& c : cases) {
        decoded.refresh(c.snapshot);
        EXPECT_EQ(decoded.only_added(), c.only_added) << c.name;
        EXPECT_EQ(std::vector<size_t>(decoded.added().begin(), decoded.added().end()), c.added) << c.name;
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers::kitchen
