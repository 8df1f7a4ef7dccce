// Test support for replication: a forwarding adapter whose answers a test can replace, a comparison of whole
// revision trees, document helpers and an event recorder.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/replication/replication.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>
#include <dorvikdb/testing/store.hpp>

#include <common/async/clock.hpp>
#include <common/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb::testing {

// Forwards to a real adapter. A hook that is set answers in the adapter's place (or changes its answer).
class ScriptedAdapter final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    std::optional<std::string> id_override;
    std::optional<DbError> fail_id;
    bool hide_subscribe = false;
    int fail_changes = 0;  // the next n changes reads fail
    std::vector<ChangesQuery> queries;
    std::function<void()> before_changes;
    std::function<void(std::vector<DocResult>&)> rewrite_bulk_docs;
    // A result for a document answers for it; the document is not handed on.
    std::function<std::optional<DocResult>(const Document&)> refuse;
    std::function<void(BulkGetResponse&)> rewrite_bulk_get;
    std::function<std::optional<DbError>(std::string_view, const boost::json::value&)> put_local_hook;
    std::vector<std::pair<std::string, boost::json::value>> put_locals;
    int get_local_calls = 0;
    std::function<std::expected<WaitOutcome, DbError>()> wait_hook;
    // Set: a wait for changes lasts its whole timeout on this clock, as a remote source's long poll does.
    std::optional<common::async::Clock> long_poll_clock;
    int id_calls = 0;
    int bulk_docs_calls = 0;

    DbResult<std::string> id() override;
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override;
    DbResult<ChangesResponse> changes(ChangesQuery query) override;
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override;
    DbResult<boost::json::value> get_local(std::string_view name) override {
        ++get_local_calls;
        return inner->get_local(name);
    }
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override;
    std::optional<ChangeReceiver> subscribe() override {
        if (hide_subscribe) return std::nullopt;
        return inner->subscribe();
    }
    DbResult<WaitOutcome> wait_for_change(Seq since, std::chrono::nanoseconds timeout) override;
};

inline std::shared_ptr<ScriptedAdapter> scripted(AdapterPtr inner = memory_adapter()) {
    return std::make_shared<ScriptedAdapter>(std::move(inner));
}

// Every leaf revision of every document as bulk-get hands it out (history, body, deletion, attachment data),
// in canonical JSON: two databases whose snapshots are equal hold the same revision trees.
std::map<std::string, std::map<std::string, std::string>> tree_snapshot(Adapter& adapter);

// The same hash in every position gives a valid 32-digit revision id.
std::string rev_id(uint64_t pos, char digit);

// Stores a revision as a replicated edit: `history` newest first, each entry one hash digit.
void put_replicated(Adapter& adapter, const std::string& id, uint64_t pos, const std::string& history,
                    boost::json::object body = {}, bool deleted = false);
// Writes a new edit and answers its revision.
std::string put_doc(Adapter& adapter, const std::string& id, boost::json::object body,
                    std::optional<std::string> rev = {}, bool deleted = false);

// A database with a live document, a conflicted one, a deleted one and one with an attachment.
void fill_mixed(Adapter& adapter);

// Event kinds in order, for comparisons at a glance: "Active", "Progress 2/2/0/0", "CaughtUp 4", ...
std::string describe(const ReplicationEvent& event);

// Runs the io_context in virtual time until `done` holds or nothing is left to run.
void run_until(boost::asio::io_context& io, const common::async::Clock& clock, const std::function<bool()>& done);

// Reads events into `out` until the stream ends.
boost::asio::awaitable<void> record_events(common::async::Receiver<ReplicationEvent>& events,
                                           std::vector<ReplicationEvent>& out, bool& ended);

}  // namespace dorvikdb::testing
