// A test tool: one replication pass from one server database to another over HTTP, with checkpoints, for the
// interop tests that read its result with another client.
//
//   replicate_once SOURCE_URL TARGET_URL
//
// Prints the pass's counts as one JSON line and exits 0 when the pass saw no error, 1 otherwise.
#include <dorvikdb/adapter_http/http_adapter.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <common/http_client.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace dorvikdb;

struct PassOutcome {
    ReplicationEvent::Progress progress;
    std::vector<std::string> errors;
};

// Runs until the first pass has caught up, then stops the replication and drains its events. The poll interval
// paces the target check that follows a pass.
boost::asio::awaitable<PassOutcome> one_pass(ReplicationHandle handle) {
    PassOutcome outcome;
    bool stopping = false;
    while (auto event = co_await handle.events.recv()) {
        if (auto* progress = std::get_if<ReplicationEvent::Progress>(&event->value)) outcome.progress = *progress;
        if (auto* error = std::get_if<ReplicationEvent::Error>(&event->value)) outcome.errors.push_back(error->text);
        const bool ends_pass = std::holds_alternative<ReplicationEvent::Paused>(event->value) ||
            std::holds_alternative<ReplicationEvent::Error>(event->value);
        if (ends_pass && !stopping) {
            stopping = true;
            handle.token.cancel();
        }
    }
    co_return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: replicate_once SOURCE_URL TARGET_URL\n");
        return 2;
    }
    boost::asio::io_context io;
    auto client = common::http::Client::create(io.get_executor());
    if (!client) {
        fmt::print(stderr, "[replicate_once] {}\n", client.error().message);
        return 1;
    }
    ReplicationOptions options{.poll_interval = std::chrono::milliseconds(100), .use_checkpoints = true};
    ReplicationHandle handle = replication::start(io.get_executor(), http_adapter_new(argv[1], *client),
                                                  http_adapter_new(argv[2], *client), std::move(options));
    // The client's connections outlive the pass, so the loop is stopped when the pass has ended.
    std::optional<PassOutcome> ended;
    boost::asio::co_spawn(io, one_pass(std::move(handle)), [&](std::exception_ptr failure, PassOutcome outcome) {
        if (!failure) ended = std::move(outcome);
        io.stop();
    });
    io.run();
    if (!ended) {
        fmt::print(stderr, "[replicate_once] the pass ended without an outcome\n");
        return 1;
    }
    const PassOutcome& outcome = *ended;
    for (const auto& error : outcome.errors) fmt::print(stderr, "[replicate_once] {}\n", error);
    fmt::print("{{\"docs_read\":{},\"docs_written\":{},\"doc_write_failures\":{},\"errors\":{}}}\n",
               outcome.progress.docs_read, outcome.progress.docs_written, outcome.progress.doc_write_failures,
               outcome.errors.size());
    return outcome.errors.empty() ? 0 : 1;
}
