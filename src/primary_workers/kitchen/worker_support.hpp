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
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// The register's local time of a slip or receipt.
using LocalTime = std::function<std::tm()>;
// The local time of a wall clock, by the C library's time zone.
LocalTime local_time_of(const WallClock& clock);

// A settings entry read as a record: absent when the entry or its value is missing, else the record or why it
// did not read. A store that did not answer is the caller's error: a read that failed is no setting at all.
template <typename Record>
struct SettingEntry {
    bool present = false;
    std::expected<Record, ReadFault> read{std::unexpect, "no settings entry"};
};

template <typename Read>
store::StoreResult<SettingEntry<typename std::invoke_result_t<Read, const boost::json::value&>::value_type>>
read_setting_entry(const WorkerContext& context, std::string key, Read read) {
    using Entry = SettingEntry<typename std::invoke_result_t<Read, const boost::json::value&>::value_type>;
    auto value = co_await store::settings_value(context, std::move(key));
    if (!value) co_return std::unexpected(std::move(value.error()));
    Entry entry;
    if (*value) {
        entry.present = true;
        entry.read = read(**value);
    }
    co_return entry;
}

// Log lines about the settings, each text once per run of the worker: a broken entry is read every cycle.
class LoggedOnce {
public:
    void warn(std::string_view tag, std::string text);

private:
    std::set<std::string, std::less<>> seen_;
};

// "host:port" of every saved printer whose address reads, in order: the targets a send may use besides the list.
std::vector<std::string> printer_targets(const std::vector<SavedPrinter>& printers);

}  // namespace tezgaro::primary_workers::kitchen
