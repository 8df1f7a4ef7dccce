// The ConflictResolver's test bed: alldata in memory, conflicts planted as replication brings them, and a store
// whose bulk writes can answer with the faults of each write-result row (the store fake's plans).
#pragma once

#include "primary_workers/conflict_resolver/conflict_resolver.hpp"
#include "testing/workers_testing.hpp"

#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::conflict_resolver::testing {

using Fault = tezgaro::testing::BulkFault;
using tezgaro::testing::BulkPlan;

struct ConflictBed {
    tezgaro::testing::Alldata bed;
    std::shared_ptr<tezgaro::testing::FakeStore> faults = std::make_shared<tezgaro::testing::FakeStore>(bed.adapter);
    ConflictResolver worker{
        WorkerContext::make(open_guarded_store(faults, "T1"), "T1", std::nullopt, "primary-native", bed.runtime())};

    template <typename T>
    T run(boost::asio::awaitable<T> aw) {
        return common::testing::run(std::move(aw));
    }

    // Writes revisions as replication does: each with its own `_rev` and `_revisions`.
    void plant(const std::vector<std::string>& docs) {
        std::vector<dorvikdb::Document> parsed;
        for (const auto& d : docs) {
            auto doc = dorvikdb::Document::from_json(boost::json::parse(d));
            ASSERT_TRUE(doc) << d;
            parsed.push_back(std::move(*doc));
        }
        auto r = run(bed.adapter->bulk_docs(std::move(parsed), {.new_edits = false}));
        ASSERT_TRUE(r);
    }

    // A document of `members` (no braces) at 1-o, with two children 2-a and 2-b of the members given.
    void plant_pair(std::string_view id, std::string_view base, std::string_view a, std::string_view b) {
        const auto rev = [&](std::string_view revs, std::string_view gen_rev, std::string_view members) {
            return "{\"_id\":\"" + std::string(id) + "\",\"_rev\":\"" + std::string(gen_rev) +
                   "\",\"_revisions\":" + std::string(revs) + "," + std::string(members) + "}";
        };
        plant({rev(R"({"start":1,"ids":["o"]})", "1-o", base)});
        plant({rev(R"({"start":2,"ids":["a","o"]})", "2-a", a), rev(R"({"start":2,"ids":["b","o"]})", "2-b", b)});
    }

    dorvikdb::Document read(std::string_view id) {
        auto d = run(bed.database.get_with(id, {.conflicts = true}));
        EXPECT_TRUE(d) << id;
        return d ? std::move(*d) : dorvikdb::Document{};
    }
    size_t conflicts(std::string_view id) {
        const auto d = read(id);
        const auto* c = d.body.as_object().if_contains("_conflicts");
        return c ? c->as_array().size() : 0;
    }
};

}  // namespace tezgaro::primary_workers::conflict_resolver::testing
