/*
 * Opens a store file read-only, runs the adapter's asynchronous info call to its end and prints
 * the result as a JSON object on standard output, while errors go to standard error.
 */
#include "subcommands_storage.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include <common/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include <filesystem>

namespace dorvikdb::tool {

namespace {

// Bridges the coroutine to a plain call: co_spawn only queues it, and io.run() then drives it on
// this thread until no work is left. The lambda holds `result` and `adapter` by reference, which
// works because run() blocks in this frame. The dereference relies on info() having completed.
std::expected<DbInfo, DbError> read_info(Adapter& adapter) {
    boost::asio::io_context io;
    std::optional<std::expected<DbInfo, DbError>> result;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result = co_await adapter.info(); }, boost::asio::detached);
    io.run();
    return std::move(*result);
}

}  // namespace

// The database is named after the file's stem, so a path data/alldata.tlvd is opened as alldata.
int run_info(std::span<const std::string_view> args) {
    const auto path = path_argument("info", args);
    if (!path) return EXIT_USAGE;
    // Asking about a file never changes it: a missing or empty one is refused, not made a database.
    auto adapter = TlvdAdapter::open_read_only(
        std::filesystem::path(*path), std::filesystem::path(*path).stem().string(), OpenOptions{.inline_bodies = true});
    if (!adapter) {
        fmt::print(stderr, "dorvikdb info: {}\n", adapter.error().message());
        return EXIT_REFUSED;
    }
    auto info = read_info(*adapter);
    if (!info) {
        fmt::print(stderr, "dorvikdb info: {}\n", info.error().message());
        return EXIT_REFUSED;
    }
    boost::json::object out;
    out["db_name"] = info->db_name;
    out["doc_count"] = info->doc_count;
    out["doc_del_count"] = info->doc_del_count;
    out["update_seq"] = info->update_seq.to_json();
    out["purge_seq"] = info->purge_seq.to_json();
    fmt::print("{}\n", common::json::to_string(boost::json::value(std::move(out))));
    return 0;
}

}  // namespace dorvikdb::tool
