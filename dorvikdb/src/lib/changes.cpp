/*
 * Serves one-off changes reads and live streams from the inner adapter.
 */
#include "dorvikdb/facade/database.hpp"

#include <dorvikdb/query/selector_changes.hpp>

namespace dorvikdb {

DbResult<ChangesBatch> Database::changes(AdapterChangesOptions options) const {
    // Held by the frame: selector_changes gets a plain reference, and the handle may be gone
    // before the read finishes.
    const auto adapter = adapter_;
    co_return co_await selector_changes(*adapter, std::move(options));
}

changes::ChangeStream Database::changes_stream(boost::asio::any_io_executor executor, changes::ChangesOptions options,
                                               common::async::Clock clock) const {
    return changes::start_stream(std::move(executor), adapter_, std::move(options), std::move(clock));
}

}  // namespace dorvikdb
