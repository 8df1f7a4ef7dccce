// The store's tests on the workers' test bed: a worker context whose database records, in order, the adapter
// calls the store makes, and can rewrite a changes reply the way another peer's store might answer.
#pragma once

#include "primary_workers/mod.hpp"
#include "testing/workers_testing.hpp"

#include <common/json.hpp>
#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <boost/json/value.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::testing {

class RecordingAdapter final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    std::vector<std::string> calls() const {
        std::lock_guard lk(m_);
        return calls_;
    }
    void clear() {
        std::lock_guard lk(m_);
        calls_.clear();
    }
    size_t count(std::string_view op) const {
        std::lock_guard lk(m_);
        return static_cast<size_t>(std::ranges::count(calls_, op));
    }

    std::vector<dorvikdb::AllDocsOptions> listings;
    std::vector<dorvikdb::Seq> changes_since;
    std::function<void(dorvikdb::ChangesResponse&)> edit_changes;

    dorvikdb::DbResult<dorvikdb::DbInfo> info() override {
        note("info");
        return inner->info();
    }
    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view id, dorvikdb::GetOptions options) override {
        note("get");
        return inner->get(id, std::move(options));
    }
    dorvikdb::DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override {
        note("all_docs");
        listings.push_back(options);
        return inner->all_docs(std::move(options));
    }
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                   dorvikdb::BulkDocsOptions options) override {
        note("bulk_docs");
        return inner->bulk_docs(std::move(docs), options);
    }
    dorvikdb::DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override {
        note("changes");
        changes_since.push_back(query.since);
        auto reply = co_await inner->changes(std::move(query));
        if (reply && edit_changes) edit_changes(*reply);
        co_return reply;
    }
    dorvikdb::DbResult<void> put_local(std::string_view name, boost::json::value doc) override {
        note("put_local");
        return inner->put_local(name, std::move(doc));
    }

private:
    void note(std::string op) {
        std::lock_guard lk(m_);
        calls_.push_back(std::move(op));
    }
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

// Notes the ids of every write call's documents, one list per call, as the facade hands them to validation.
class BatchRecorder final : public dorvikdb::Validator {
public:
    std::string name() const override { return "batch-recorder"; }
    dorvikdb::DbResult<void> prepare(std::vector<dorvikdb::Document>& docs) override {
        std::vector<std::string> ids;
        for (const auto& d : docs) ids.push_back(d.id);
        batches.push_back(std::move(ids));
        co_return std::expected<void, dorvikdb::DbError>{};
    }
    dorvikdb::DbResult<void> validate(const dorvikdb::Document&, const std::optional<dorvikdb::Document>&,
                                      dorvikdb::ValidationRequest&) override {
        co_return std::expected<void, dorvikdb::DbError>{};
    }

    std::vector<std::vector<std::string>> batches;
};

// `alldata` as the register writes it (bed.database) and as the store reads it (context.database, recorded).
struct StoreBed {
    tezgaro::testing::Alldata bed;
    std::shared_ptr<RecordingAdapter> recorder = std::make_shared<RecordingAdapter>(bed.adapter);
    WorkerContext context =
        WorkerContext::make(open_guarded_store(recorder, "T1"), "T1", std::nullopt, "primary-native", bed.runtime());
    // Writes go through the register's own handle, so one guard sees every write.
    std::shared_ptr<BatchRecorder> batches = std::make_shared<BatchRecorder>();
    WorkerContext writer =
        WorkerContext::make(bed.database.with_validator(batches), "T1", std::nullopt, "primary-native", bed.runtime());

    template <typename T>
    T run(boost::asio::awaitable<T> aw) {
        return common::testing::run(std::move(aw));
    }
};

// `text` parsed; a test failure and null when it is no JSON.
inline boost::json::value parse(std::string_view text) {
    auto v = common::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : boost::json::value();
}

// Writes documents through the register's handle by id, each update on the revision written last.
struct RevisedWrites {
    StoreBed& s;
    std::map<std::string, std::string, std::less<>> revs;

    // `members` is the body's text without the braces, `_id` and `_rev`.
    void put(std::string_view id, std::string_view members) {
        const auto rev = revs.find(id);
        const std::string rev_member = rev == revs.end() ? "" : fmt::format(R"("_rev":"{}",)", rev->second);
        const auto written = s.bed.write(fmt::format(R"({{"_id":"{}",{}{}}})", id, rev_member, members));
        revs.insert_or_assign(std::string(id), *written.rev);
    }
    void remove(std::string_view id) {
        const auto it = revs.find(id);
        ASSERT_NE(it, revs.end()) << id;
        ASSERT_TRUE(s.run(s.bed.database.remove(id, it->second)));
        revs.erase(it);
    }
};

// The documents' `_id`s in order.
inline std::vector<std::string> ids_of(const std::vector<boost::json::value>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.emplace_back(d.at("_id").as_string());
    return out;
}

}  // namespace tezgaro::primary_workers::testing
