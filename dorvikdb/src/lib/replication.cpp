/*
 * Starts a replication by passing on adapters, not handles: the source's inner one and the
 * target's for its caller.
 */
#include "dorvikdb/facade/database.hpp"

namespace dorvikdb {

ReplicationHandle Database::start_replication(boost::asio::any_io_executor executor, const Database& target,
                                              ReplicationOptions options) const {
    return replication::start(std::move(executor), adapter_, target.adapter_for_user(), std::move(options));
}

}  // namespace dorvikdb
