// Listings over many documents whose ids do not follow their sequence: the changes feed and the all-docs
// bodies checked against a model of what was written, and the errors of a damaged feed in sequence order.
#include "test_ops_support.hpp"

#include "tables.hpp"

#include <tlvd/db.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace ops_test;

namespace {

struct Written {
    std::string rev;
    bool deleted = false;
};

// Documents written in shuffled id order, some updated and some deleted afterwards; the model keeps each
// document's last revision and the ids in the order of their last change.
class Feed : public AdapterTest {
protected:
    static constexpr int COUNT = 1300;  // more than one batch of lookups

    void SetUp() override {
        std::vector<int> numbers(COUNT);
        for (int i = 0; i < COUNT; ++i) numbers[i] = i;
        uint32_t state = 12345;
        for (int i = COUNT - 1; i > 0; --i) {
            state = state * 1103515245u + 12345u;
            std::swap(numbers[i], numbers[(state >> 8) % static_cast<uint32_t>(i + 1)]);
        }
        std::vector<Document> docs;
        for (int n : numbers) docs.push_back(doc(R"({"_id":")" + id(n) + R"(","n":)" + std::to_string(n) + "}"));
        record(write(std::move(docs)), false);
        // Updates then deletions, each in one request of its own.
        for (int step : {7, 11}) {
            std::vector<Document> changed;
            for (int n = 0; n < COUNT; n += step) {
                const std::string& rev = model_.at(id(n)).rev;
                changed.push_back(doc(R"({"_id":")" + id(n) + R"(","_rev":")" + rev + R"(","n":)" + std::to_string(n) +
                                      (step == 11 ? R"(,"_deleted":true})" : "}")));
            }
            record(write(std::move(changed)), step == 11);
        }
    }

    static std::string id(int n) { return "doc-" + std::to_string(n); }

    void record(const std::vector<DocResult>& results, bool deleted) {
        for (const auto& result : results) {
            ASSERT_TRUE(result.ok) << result.id;
            auto& entry = model_[result.id];
            entry.rev = *result.rev;
            entry.deleted = deleted;
            order_.erase(std::remove(order_.begin(), order_.end(), result.id), order_.end());
            order_.push_back(result.id);
        }
    }

    std::map<std::string, Written> model_;
    std::vector<std::string> order_;  // ids by their last change
};

TEST_F(Feed, ChangesAnswerEachDocumentsLastRevisionInSequenceOrder) {
    auto all = run(db().changes({}));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->results.size(), order_.size());
    std::vector<uint64_t> seqs;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const auto& row = all->results[i];
        ASSERT_EQ(row.id, order_[i]) << i;
        ASSERT_EQ(row.changes.size(), 1u);
        EXPECT_EQ(row.changes[0].rev, model_.at(row.id).rev) << row.id;
        EXPECT_EQ(row.deleted, model_.at(row.id).deleted) << row.id;
        seqs.push_back(row.seq.as_number());
    }
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));

    // Pages: from the middle (documents far apart in id order), across a batch, from the end, with bodies.
    struct Case {
        uint64_t since;
        std::optional<uint64_t> limit;
        bool descending;
    };
    for (const Case& c : {Case{seqs[order_.size() - 40], std::nullopt, false}, Case{0, 700, false},
                          Case{seqs[100], 600, false}, Case{0, 650, true}}) {
        SCOPED_TRACE(std::to_string(c.since) + " " + std::to_string(c.limit.value_or(0)) + " " +
                     std::to_string(c.descending));
        ChangesQuery query;
        query.since = Seq(c.since);
        query.limit = c.limit;
        query.descending = c.descending;
        query.include_docs = true;
        auto page = run(db().changes(query));
        ASSERT_TRUE(page);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (seqs[i] > c.since) expected.push_back(order_[i]);
        }
        if (c.descending) std::reverse(expected.begin(), expected.end());
        if (c.limit && expected.size() > *c.limit) expected.resize(*c.limit);
        std::vector<std::string> ids;
        for (const auto& row : page->results) {
            ids.push_back(row.id);
            const auto& written = model_.at(row.id);
            ASSERT_TRUE(row.doc) << row.id;
            EXPECT_EQ(row.doc->at("_rev").as_string(), written.rev) << row.id;
            if (!written.deleted) {
                EXPECT_EQ(row.doc->at("n").as_int64(), std::stoi(row.id.substr(4))) << row.id;
            }
        }
        EXPECT_EQ(ids, expected);
    }
}

TEST_F(Feed, AllDocsGiveEachLiveDocumentItsOwnBody) {
    for (const AllDocsOptions& options :
         {AllDocsOptions{.include_docs = true}, AllDocsOptions{.descending = true, .include_docs = true}}) {
        const bool descending = options.descending;
        auto listing = run(db().all_docs(options));
        ASSERT_TRUE(listing);
        std::vector<std::string> expected;
        for (const auto& [id, written] : model_) {
            if (!written.deleted) expected.push_back(id);
        }
        if (descending) std::reverse(expected.begin(), expected.end());
        std::vector<std::string> ids;
        for (const auto& row : listing->rows) {
            ids.push_back(row.key);
            ASSERT_TRUE(row.doc) << row.key;
            EXPECT_EQ(row.doc->at("_rev").as_string(), model_.at(row.key).rev) << row.key;
            EXPECT_EQ(row.doc->at("n").as_int64(), std::stoi(row.key.substr(4))) << row.key;
        }
        EXPECT_EQ(ids, expected) << "descending=" << descending;
    }
}

// The live documents' bodies lie beyond the many bodies of a run of deleted documents.
TEST_F(AdapterTest, AllDocsBodiesFollowARunOfDeletedDocuments) {
    const auto name = [](int n) { return std::string(n < 10 ? "d0" : "d") + std::to_string(n); };
    std::vector<std::string> live;
    for (int n = 0; n < 30; ++n) {
        const std::string rev = put(R"({"_id":")" + name(n) + R"(","n":)" + std::to_string(n) + "}");
        if (n < 5 || n >= 25) {
            live.push_back(name(n));
            continue;
        }
        ASSERT_TRUE(write({doc(R"({"_id":")" + name(n) + R"(","_rev":")" + rev + R"(","_deleted":true})")})[0].ok);
    }
    for (const AllDocsOptions& options :
         {AllDocsOptions{.include_docs = true}, AllDocsOptions{.descending = true, .include_docs = true}}) {
        auto listing = run(db().all_docs(options));
        ASSERT_TRUE(listing);
        std::vector<std::string> ids;
        for (const auto& row : listing->rows) {
            ids.push_back(row.key);
            ASSERT_TRUE(row.doc) << row.key;
            EXPECT_EQ(row.doc->at("n").as_int64(), std::stoi(row.key.substr(1))) << row.key;
        }
        std::vector<std::string> expected = live;
        if (options.descending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
    }
}

// Two damaged records: the one met first in sequence order is the one reported.
// Writes over the closed store's records: document records by id, change records by sequence.
void damage(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& docs,
            const std::vector<std::pair<uint64_t, std::string>>& changes = {}) {
    auto store = tlvd::KvDatabase::create(file);
    ASSERT_TRUE(store) << store.error().to_string();
    auto txn = store->begin_write();
    ASSERT_TRUE(txn);
    {
        auto doc_table = txn->open_table_str(DOCS_TABLE);
        ASSERT_TRUE(doc_table);
        for (const auto& [id, value] : docs) ASSERT_TRUE(doc_table->insert(tlvd::Key(id), std::string_view(value)));
        auto change_table = txn->open_table_seq(CHANGES_TABLE);
        ASSERT_TRUE(change_table);
        for (const auto& [seq, value] : changes)
            ASSERT_TRUE(change_table->insert(tlvd::Key(seq), std::string_view(value)));
    }
    ASSERT_TRUE(txn->commit());
}

TEST_F(AdapterTest, AFeedWithTwoDamagedRecordsReportsTheEarlierOne) {
    put(R"({"_id":"a"})");  // seq 1
    put(R"({"_id":"b"})");  // seq 2
    close();
    damage(file(), {{"a", R"({"revs":5,"seq":1})"}}, {{2, "not json"}});
    auto feed = run(db().changes({}));
    ASSERT_FALSE(feed);
    EXPECT_TRUE(feed.error().message().starts_with("database error: corrupt document record: "))
        << feed.error().message();
}

// Rows are read in id order, but a feed over two damaged records still reports the one earlier in the feed.
TEST_F(AdapterTest, AFeedReadInIdOrderReportsTheDamageEarlierInTheFeed) {
    put(R"({"_id":"b"})");  // seq 1
    put(R"({"_id":"a"})");  // seq 2
    close();
    damage(file(), {{"a", R"({"revs":5,"seq":2})"}, {"b", "not json"}});
    ChangesQuery only_b;
    only_b.doc_ids = std::vector<std::string>{"b"};
    auto expected = run(db().changes(only_b));
    ASSERT_FALSE(expected);
    for (const bool include_docs : {false, true}) {
        ChangesQuery query;
        query.include_docs = include_docs;
        auto feed = run(db().changes(query));
        ASSERT_FALSE(feed);
        EXPECT_EQ(feed.error().message(), expected.error().message());
    }
}

}  // namespace
