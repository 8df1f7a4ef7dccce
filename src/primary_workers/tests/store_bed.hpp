// The store's tests on the workers' test bed: a worker context whose database (the store fake) records, in order,
// the adapter calls the store makes, and can rewrite a changes reply the way another peer's store might answer.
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
    std::shared_ptr<tezgaro::testing::FakeStore> recorder = std::make_shared<tezgaro::testing::FakeStore>(bed.adapter);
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
