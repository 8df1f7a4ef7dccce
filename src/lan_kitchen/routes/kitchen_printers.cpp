/*
 * Answers a display's request for the printer names in the newest "Printers" settings.
 * kitchen_printers checks the device token first and only then lets load_printer_names read the
 * store, so a refused request costs no settings read.
 */
#include "lan_kitchen/routes/kitchen_printers_private.hpp"

#include "lan_kitchen/routes/kitchen_reply_private.hpp"
#include "lan_kitchen/routes/kitchen_routes.hpp"
#include "lan_kitchen/routes/ticket_feed_private.hpp"
#include "primary_workers/kitchen/name_fields.hpp"
#include "primary_workers/store/settings.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace tezgaro::lan_kitchen {

boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>> load_printer_names(
    const dorvikdb::Database& database) {
    CO_TRY_ASSIGN(doc, co_await primary_workers::store::latest_settings_doc(database, "Printers"));
    const auto* settings = doc ? doc->if_object() : nullptr;
    const auto* value = settings != nullptr ? settings->if_contains("value") : nullptr;
    // Missing settings, or a value that is no array, mean no printers rather than an error; only a
    // failed read is passed on as one.
    if (value == nullptr || !value->is_array()) co_return std::vector<std::string>{};
    co_return primary_workers::kitchen::printer_names(value->get_array());
}

// The state and request are references used across suspensions, so both must live until the reply
// is ready.
boost::asio::awaitable<dorvikdb::server::Reply> kitchen_printers(const KitchenState& state,
                                                                 const dorvikdb::server::Request& request) {
    auto device = authenticate_kitchen_device(state, request.headers);
    if (!device) co_return std::move(device.error());
    const auto names = co_await load_printer_names(state.store);
    if (!names) co_return kitchen_data_unavailable(names.error());
    co_return kitchen_json_reply(200,
                                 boost::json::object{{"printers", boost::json::array(names->begin(), names->end())}});
}

}  // namespace tezgaro::lan_kitchen
