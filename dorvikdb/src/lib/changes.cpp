#include "dorvikdb/facade/database.hpp"

namespace dorvikdb {

DbResult<ChangesBatch> Database::changes(AdapterChangesOptions options) const {
    return adapter_->changes(std::move(options));
}

changes::ChangeStream Database::changes_stream(boost::asio::any_io_executor executor, changes::ChangesOptions options,
                                               common::async::Clock clock) const {
    return changes::start_stream(std::move(executor), adapter_, std::move(options), std::move(clock));
}

}  // namespace dorvikdb
