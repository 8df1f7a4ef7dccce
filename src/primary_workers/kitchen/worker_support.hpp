// What the Kitchen and Receipt workers share: the register's local time of a printed text, a settings entry
// read as a record, and the printers' further allowed targets.
#pragma once

#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/printer_settings.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/store/settings.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <ctime>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// The register's local time of a slip or receipt.
using LocalTime = std::function<std::tm()>;
// The local time of a wall clock, by the C library's time zone.
LocalTime local_time_of(const WallClock& clock);

// A settings entry read as a record, and whether the store answered: a caller that keeps what it read must not
// keep the fault of a failed read, which a missing entry would give as well.
template <typename Result>
struct SettingRead {
    Result record;
    bool answered;
};

// The settings entry `key` read as `read` reads it; a fault when the entry is missing, unreadable or of another
// shape (the workers treat all of these alike and log none of them).
template <typename Read>
boost::asio::awaitable<SettingRead<std::invoke_result_t<Read, const boost::json::value&>>> read_setting_answered(
    const WorkerContext& context, std::string key, Read read) {
    using Result = std::invoke_result_t<Read, const boost::json::value&>;
    auto value = co_await store::settings_value(context, std::move(key));
    const bool answered = value.has_value();
    if (!value || !*value)
        co_return SettingRead<Result>{Result(std::unexpected(ReadFault("no readable settings entry"))), answered};
    co_return SettingRead<Result>{read(**value), answered};
}

template <typename Read>
boost::asio::awaitable<std::invoke_result_t<Read, const boost::json::value&>> read_setting(const WorkerContext& context,
                                                                                           std::string key, Read read) {
    auto got = co_await read_setting_answered(context, std::move(key), std::move(read));
    co_return std::move(got.record);
}

// "host:port" of every saved printer whose address reads, in order: the targets a send may use besides the list.
std::vector<std::string> printer_targets(const std::vector<SavedPrinter>& printers);

}  // namespace tezgaro::primary_workers::kitchen
