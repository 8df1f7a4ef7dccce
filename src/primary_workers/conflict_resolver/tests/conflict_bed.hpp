// The ConflictResolver's test bed: alldata in memory, conflicts planted as replication brings them, and a store
// whose bulk writes can answer with the faults of each write-result row.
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

// What one bulk write answers for the document at a position.
struct Fault {
    std::optional<dorvikdb::DbErrorKind> refuse;  // not written, this error instead
    std::string reason;
    bool no_rev = false;  // written, but the result carries no revision
};

struct BulkPlan {
    std::map<size_t, Fault> at;
    std::optional<size_t> keep;  // the reply cut to this many results (every document still written)
};

class FaultAdapter final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    std::deque<BulkPlan> plans;     // one per bulk write, in order; none left: written as they are
    std::set<std::string> failing_reads;  // ids whose reads fail with an I/O error
    size_t bulk_writes = 0;

    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view id, dorvikdb::GetOptions options) override {
        if (failing_reads.contains(std::string(id))) co_return std::unexpected(dorvikdb::DbError::io("disk gone"));
        co_return co_await inner->get(id, std::move(options));
    }

    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                   dorvikdb::BulkDocsOptions options) override {
        ++bulk_writes;
        if (plans.empty() || !options.new_edits) co_return co_await inner->bulk_docs(std::move(docs), options);
        auto plan = std::move(plans.front());
        plans.pop_front();
        std::vector<dorvikdb::Document> sent;
        for (size_t i = 0; i < docs.size(); ++i)
            if (!plan.at.contains(i) || !plan.at[i].refuse) sent.push_back(docs[i]);
        auto written = co_await inner->bulk_docs(std::move(sent), options);
        if (!written) co_return written;
        std::vector<dorvikdb::DocResult> out;
        size_t next = 0;
        for (size_t i = 0; i < docs.size(); ++i) {
            const auto f = plan.at.find(i);
            if (f != plan.at.end() && f->second.refuse) {
                out.push_back(dorvikdb::DocResult::failure(docs[i].id, *f->second.refuse, f->second.reason));
                continue;
            }
            out.push_back((*written)[next++]);
            if (f != plan.at.end() && f->second.no_rev) out.back().rev.reset();
        }
        if (plan.keep && out.size() > *plan.keep) out.resize(*plan.keep);
        co_return out;
    }
};

struct ConflictBed {
    tezgaro::testing::Alldata bed;
    std::shared_ptr<FaultAdapter> faults = std::make_shared<FaultAdapter>(bed.adapter);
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
