// A value the Kitchen worker reads from some logical databases, kept with their stamp and read again only once
// the stamp moved. A value whose read failed somewhere is used once and not kept, so the next cycle reads again.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/store/db_name_index.hpp"

#include <dorvikdb/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

template <class T>
class StampedRead {
public:
    // `read()` answers the value and whether its every read was answered. The stamp is taken before it: a
    // document written during the read moves the stamp, and the next call reads again. The value is valid
    // until the next call.
    template <class Read>
    boost::asio::awaitable<std::expected<const T*, dorvikdb::DbError>> get(const WorkerContext& context,
                                                                           std::span<const std::string_view> names,
                                                                           Read read) {
        auto stamp = co_await store::db_name_stamp(context, names);
        if (!stamp) co_return std::unexpected(std::move(stamp.error()));
        if (kept_ && kept_->first == *stamp) co_return &kept_->second;
        auto value = co_await read();
        if (!value) co_return std::unexpected(std::move(value.error()));
        if (!value->second) {
            kept_.reset();
            once_ = std::move(value->first);
            co_return &once_;
        }
        kept_.emplace(std::move(*stamp), std::move(value->first));
        co_return &kept_->second;
    }

private:
    std::optional<std::pair<std::vector<uint64_t>, T>> kept_;
    T once_{};
};

}  // namespace tezgaro::primary_workers::kitchen
