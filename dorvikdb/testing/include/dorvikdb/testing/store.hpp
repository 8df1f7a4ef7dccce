// Test support for the facade and the feeds: a real store adapter on an in-memory file, a wrapper that injects
// storage failures and counts reads, and helpers that drive coroutines.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <common/testing/coroutines.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvikdb::testing {

// A store adapter on an in-memory file; operation bodies run inline so virtual-time tests stay deterministic.
std::shared_ptr<TlvdAdapter> memory_adapter();

inline boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Forwards to a real adapter; changes reads and id reads can be made to fail, subscribe can be hidden (as a
// remote store has none), and the id can be replaced (as if the database was created again).
class FaultyAdapter final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    std::atomic<int> changes_calls{0};
    std::atomic<int> fail_changes{0};         // the next n changes reads fail
    std::atomic<int> fail_changes_after{-1};  // >= 0: reads after this many successful ones fail
    std::atomic<bool> hide_subscribe{false};
    std::atomic<bool> fail_info{false};
    std::optional<std::string> id_override;
    std::vector<ChangesQuery> queries;     // every changes query, in order
    std::function<void()> before_changes;  // runs before each changes read is forwarded

    DbResult<DbInfo> info() override;
    DbResult<std::string> id() override;
    DbResult<ChangesResponse> changes(ChangesQuery query) override;
    std::optional<ChangeReceiver> subscribe() override {
        if (hide_subscribe) return std::nullopt;
        return inner->subscribe();
    }
};

using common::testing::run;

// Writes {"n": i} documents "d000".. as new edits; answers their results.
std::vector<DocResult> write_docs(Adapter& adapter, int count, int first = 0);

}  // namespace dorvikdb::testing
