// The command table: one row per command, in the order the front end's bridge lists them.
#include "commands/table/command_table.hpp"

#include "backend/remote/remote_sync_target.hpp"
#include "calendar/service_account.hpp"
#include "commands/start_primary_options.hpp"
#include "inpos/add_order.hpp"
#include "lan_telemetry/relay_target.hpp"
#include "primary_workers/cloud/control_config.hpp"
#include "printer/send_payload.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tezgaro::commands {

namespace {

using std::string;
using text_list = std::vector<std::string>;
using K = CommandKind;

// The position in each of these lists is the index a body passes to CommandArguments::get: for
// dev_console, level is 0 and message is 1. get also needs the exact type, T or, for an optional
// argument, std::optional<T>. Swapping two entries of different types ends in type_mismatch, but
// swapping two of the same type, as here, hands the body the wrong text unnoticed.
constexpr ArgumentSpec dev_console_args[] = {required_argument<string>("level"), required_argument<string>("message")};
constexpr ArgumentSpec open_external_url_args[] = {required_argument<string>("url")};
constexpr ArgumentSpec configure_primary_cloud_args[] = {
    optional_argument<primary_workers::cloud::CloudControlConfig>("config")};
constexpr ArgumentSpec set_remote_sync_args[] = {optional_argument<backend::RemoteSyncTarget>("target")};
constexpr ArgumentSpec set_telemetry_relay_args[] = {optional_argument<lan_telemetry::TelemetryRelayTarget>("target")};
constexpr ArgumentSpec start_primary_service_args[] = {required_argument<StartPrimaryOptions>("options")};
constexpr ArgumentSpec stop_services_args[] = {optional_argument<uint64_t>("startId")};
constexpr ArgumentSpec update_lan_hub_args[] = {required_argument<uint64_t>("generation"),
                                                required_argument<string>("deviceId"),
                                                optional_argument<string>("platformDeviceId")};
// Both are optional uint64_t, so the index alone tells them apart: 0 is timeoutSecs, 1 is
// timeoutMs.
constexpr ArgumentSpec discover_primary_candidates_args[] = {optional_argument<uint64_t>("timeoutSecs"),
                                                             optional_argument<uint64_t>("timeoutMs")};
// Shared by discover_active_sync_target and discover_satellite_peers: a change here reaches both
// rows.
constexpr ArgumentSpec timeout_secs_args[] = {optional_argument<uint64_t>("timeoutSecs")};
constexpr ArgumentSpec advertise_satellite_presence_args[] = {required_argument<string>("terminalId")};
// Read as std::optional<bool>: testing the optional itself tells whether quarantine was given, not
// whether it is true.
constexpr ArgumentSpec reset_app_data_args[] = {optional_argument<bool>("quarantine")};
constexpr ArgumentSpec printer_discover_args[] = {optional_argument<uint64_t>("timeoutMs")};
constexpr ArgumentSpec printer_send_args[] = {required_argument<printer::PrinterSendPayload>("payload")};
// The port has to be fetched as uint16_t: std::any_cast does no integer conversion, so asking for
// a wider type ends in type_mismatch.
constexpr ArgumentSpec printer_status_args[] = {required_argument<string>("ip"), required_argument<uint16_t>("port")};
constexpr ArgumentSpec printer_allowlist_set_args[] = {required_argument<text_list>("hosts")};
constexpr ArgumentSpec inpos_login_args[] = {required_argument<string>("url"), required_argument<string>("email"),
                                             required_argument<string>("password")};
constexpr ArgumentSpec inpos_list_matches_args[] = {
    required_argument<string>("url"), required_argument<string>("token"), required_argument<string>("vkn")};
constexpr ArgumentSpec inpos_add_order_args[] = {required_argument<string>("url"), required_argument<string>("token"),
                                                 required_argument<inpos::InposAddOrderRequest>("body"),
                                                 required_argument<string>("idempotencyKey")};
// Shared by inpos_delete_order and inpos_get_order_by_id.
constexpr ArgumentSpec inpos_order_id_args[] = {required_argument<string>("url"), required_argument<string>("token"),
                                                required_argument<string>("orderId")};
// Indices run left to right, then down, from 0 to 7: no is 4, matchId is 5 and pageSize is 7.
constexpr ArgumentSpec inpos_get_orders_args[] = {
    required_argument<string>("url"),         required_argument<string>("token"),
    optional_argument<string>("csn"),         optional_argument<string>("status"),
    optional_argument<int64_t>("no"),         optional_argument<string>("matchId"),
    optional_argument<int64_t>("pageNumber"), optional_argument<int64_t>("pageSize")};
// A key file's whole text passed as this argument would be quoted by the reader's refusal, private key and all: a
// string is refused by its type alone.
std::expected<std::any, std::string> read_service_account(const CommandPayload& payload, ArgumentName name) {
    using Account = calendar::GoogleServiceAccountInput;
    TRY_ASSIGN(value, detail::find_argument(payload, name));
    // This test has to come before the ordinary reader, whose refusal is the one that would quote
    // the text. The refusal here names the type and never touches the string's content. A null
    // pointer, or a value of another type, goes on to the ordinary reader.
    if (value != nullptr && value->is_string()) {
        return std::unexpected(argument_refusal(
            name, "invalid type: string, expected struct " + std::string(detail::argument_type_name<Account>())));
    }
    return detail::read_required_any<Account>(payload, name);
}
// Filled in by hand instead of through required_argument so that read points at
// read_service_account. Replacing it with the ordinary helper would bring back the refusal that
// quotes the key file.
constexpr ArgumentSpec service_account_argument = {
    .key = "serviceAccount",
    .type = detail::argument_type_name<calendar::GoogleServiceAccountInput>(),
    .read = &read_service_account};
constexpr ArgumentSpec calendar_list_reservations_args[] = {
    required_argument<string>("calendarId"), service_account_argument, required_argument<string>("timeMin"),
    required_argument<string>("timeMax")};

// A row's position is its number everywhere: find_command returns it, and CommandBodies keeps its
// bodies in arrays indexed by it. The kind decides how a body is attached: a K::async row takes it
// through attach_async, a row of another kind through attach. A row that names no form keeps the
// default of CommandRow.
constexpr std::array<CommandRow, COMMAND_COUNT> ROWS = {{
    {.name = "get_platform", .result = "\"windows\"", .kind = K::inline_call},
    {.name = "dev_console", .arguments = dev_console_args, .result = "null", .kind = K::inline_call},
    {.name = "dev_console_enabled", .result = "false", .kind = K::sync},
    {.name = "open_external_url", .arguments = open_external_url_args, .result = "null", .kind = K::inline_call},
    {.name = "get_terminal_secret", .result = "text", .kind = K::sync},
    {.name = "take_pending_account_handoff", .result = "text or null", .kind = K::sync},
    {.name = "band_gateway_connection", .result = "BandGatewayConnection or null", .kind = K::sync},
    {.name = "configure_primary_cloud",
     .arguments = configure_primary_cloud_args,
     .result = "null",
     .kind = K::async_blocking},
    {.name = "trigger_primary_cloud_check", .result = "null", .kind = K::async_blocking},
    {.name = "trigger_primary_cloud_heartbeat", .result = "null", .kind = K::async_blocking},
    {.name = "set_remote_sync", .arguments = set_remote_sync_args, .result = "null", .kind = K::async_blocking},
    {.name = "set_telemetry_relay", .arguments = set_telemetry_relay_args, .result = "null", .kind = K::async_blocking},
    {.name = "start_primary_service",
     .arguments = start_primary_service_args,
     .result = "PrimaryServiceInfo",
     .kind = K::async_blocking},
    {.name = "stop_services", .arguments = stop_services_args, .result = "null", .kind = K::async_blocking},
    {.name = "update_lan_hub", .arguments = update_lan_hub_args, .result = "null", .kind = K::sync},
    {.name = "discover_primary_service", .result = "PrimaryServiceInfo", .kind = K::async_blocking},
    {.name = "discover_primary_candidates",
     .arguments = discover_primary_candidates_args,
     .result = "list of PrimaryServiceInfo",
     .kind = K::async_blocking},
    {.name = "discover_active_sync_target",
     .arguments = timeout_secs_args,
     .result = "PrimaryServiceInfo",
     .kind = K::async_blocking},
    {.name = "discover_satellite_peers",
     .arguments = timeout_secs_args,
     .result = "list of text",
     .kind = K::async_blocking},
    {.name = "advertise_satellite_presence",
     .arguments = advertise_satellite_presence_args,
     .result = "null",
     .kind = K::async_blocking},
    {.name = "stop_satellite_presence", .result = "null", .kind = K::async_blocking},
    {.name = "get_secure_storage_key", .result = "text", .kind = K::inline_call},
    {.name = "lan_firewall_status", .result = "text", .kind = K::async_blocking, .form = ReplyForm::resolves_ok},
    {.name = "allow_lan_firewall", .result = "text", .kind = K::async_blocking, .form = ReplyForm::code_only_task},
    {.name = "caller_id_start", .result = "caller-ID status", .kind = K::sync},
    {.name = "caller_id_status", .result = "caller-ID status", .kind = K::inline_call},
    {.name = "network_status", .result = "text", .kind = K::async_blocking, .form = ReplyForm::resolves_unknown},
    {.name = "get_local_ip", .result = "text", .kind = K::async_blocking},
    {.name = "reset_app_data", .arguments = reset_app_data_args, .result = "reset outcome", .kind = K::async_blocking},
    {.name = "printer_discover",
     .arguments = printer_discover_args,
     .result = "list of discovered printers",
     .kind = K::async_blocking},
    {.name = "printer_send", .arguments = printer_send_args, .result = "null", .kind = K::async_blocking},
    {.name = "printer_status", .arguments = printer_status_args, .result = "true or false", .kind = K::async_blocking},
    {.name = "printer_allowlist_set",
     .arguments = printer_allowlist_set_args,
     .result = "number of entries",
     .kind = K::sync},
    {.name = "inpos_login", .arguments = inpos_login_args, .result = "token text", .kind = K::async},
    {.name = "inpos_list_matches", .arguments = inpos_list_matches_args, .result = "reply record", .kind = K::async},
    {.name = "inpos_add_order", .arguments = inpos_add_order_args, .result = "reply record", .kind = K::async},
    {.name = "inpos_delete_order", .arguments = inpos_order_id_args, .result = "reply record", .kind = K::async},
    {.name = "inpos_get_order_by_id", .arguments = inpos_order_id_args, .result = "reply record", .kind = K::async},
    {.name = "inpos_get_orders", .arguments = inpos_get_orders_args, .result = "reply record", .kind = K::async},
    {.name = "calendar_list_reservations",
     .arguments = calendar_list_reservations_args,
     .result = "list of reservations",
     .kind = K::async},
    {.name = "mobile_update_check", .result = "always fails", .kind = K::async},
    {.name = "mobile_update_download", .result = "always fails", .kind = K::async},
    {.name = "mobile_update_install", .result = "always fails", .kind = K::async, .form = ReplyForm::code_only},
    {.name = "mobile_update_can_install", .result = "always fails", .kind = K::inline_call},
    {.name = "mobile_update_open_install_settings", .result = "always fails", .kind = K::inline_call},
}};

// Row indices grouped by name length: the rows of length n are order[start[n]] up to order[start[n + 1]]. Each
// row also keeps its name's first and last eight bytes as numbers: two comparisons settle nearly every candidate,
// and only names longer than 16 bytes compare their middle too.
struct LengthIndex {
    // Row numbers, sorted by name length and in table order within one length. A uint8_t holds
    // them up to 255.
    std::array<uint8_t, COMMAND_COUNT> order{};
    // One entry more than there are lengths from 0 to LONGEST_NAME, so that start[n + 1] also
    // exists for the longest names.
    std::array<uint8_t, LONGEST_NAME + 2> start{};
    // head and tail are indexed by row number, not by position in order.
    std::array<uint64_t, COMMAND_COUNT> head{};
    std::array<uint64_t, COMMAND_COUNT> tail{};
};

static_assert(std::endian::native == std::endian::little, "the name words are built in little-endian order");

// The eight bytes at `p` as a little-endian number; in constant evaluation as std::memcpy would load them.
constexpr uint64_t word_at(const char* p) {
    // std::memcpy cannot run in constant evaluation, so the table's words are built by shifting
    // while a caller's name is loaded at run time. Both ways must give the same number, or no
    // lookup would match.
    if (std::is_constant_evaluated()) {
        uint64_t w = 0;
        // Going from byte 7 down leaves p[0] in the lowest byte: "dev_cons" becomes
        // 0x736e6f635f766564, with 'd' (0x64) last. The cast keeps a negative char from filling
        // the upper bits with ones.
        for (int i = 7; i >= 0; --i) w = (w << 8) | static_cast<uint8_t>(p[i]);
        return w;
    }
    // A copy, because p may have any alignment: the tail word of an 11-byte name starts at offset
    // 3.
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Makes one pass over the rows for each length, all at build time. The two 11-byte names,
// dev_console (row 1) and inpos_login (row 33), come first: start[11] is 0, order begins 1, 33,
// and start[12] is 2.
constexpr LengthIndex make_length_index() {
    LengthIndex index;
    size_t next = 0;
    for (size_t length = 0; length <= LONGEST_NAME; ++length) {
        index.start[length] = static_cast<uint8_t>(next);
        for (size_t row = 0; row < COMMAND_COUNT; ++row) {
            if (ROWS[row].name.size() == length) index.order[next++] = static_cast<uint8_t>(row);
        }
    }
    index.start[LONGEST_NAME + 1] = static_cast<uint8_t>(next);
    for (size_t row = 0; row < COMMAND_COUNT; ++row) {
        const std::string_view name = ROWS[row].name;
        index.head[row] = word_at(name.data());
        // Under 16 bytes the two words overlap: dev_console gives "dev_cons" and "_console", which
        // together cover all 11 bytes. A name under 8 bytes would be read out of bounds, which
        // constant evaluation rejects, so the build would stop.
        index.tail[row] = word_at(name.data() + name.size() - 8);
    }
    return index;
}

constexpr LengthIndex BY_LENGTH = make_length_index();
// A name longer than LONGEST_NAME falls into no group, so the final count would stay below
// COMMAND_COUNT. Raise the constant when adding such a name.
static_assert(BY_LENGTH.start[LONGEST_NAME + 1] == COMMAND_COUNT, "every name is 35 bytes or shorter");
// start[SHORTEST_NAME] counts the names shorter than that bound. find_command turns such lengths
// away, so a row counted here could never be found.
static_assert(BY_LENGTH.start[SHORTEST_NAME] == 0, "every name is 11 bytes or longer");

}  // namespace

std::span<const CommandRow, COMMAND_COUNT> command_rows() { return ROWS; }

std::optional<size_t> find_command(std::string_view name) {
    const size_t length = name.size();
    // The bounds do two jobs: they keep length and length + 1 inside start, and they guarantee the
    // eight bytes that each word_at below reads. This has to stay ahead of both loads, since a
    // string_view may be empty or end without a terminator.
    if (length < SHORTEST_NAME || length > LONGEST_NAME) return std::nullopt;
    const uint64_t head = word_at(name.data());
    const uint64_t tail = word_at(name.data() + length - 8);
    // A length that no command has gives equal bounds, so the loop does not run.
    for (size_t i = BY_LENGTH.start[length]; i < BY_LENGTH.start[length + 1]; ++i) {
        const size_t row = BY_LENGTH.order[i];
        if (BY_LENGTH.head[row] != head || BY_LENGTH.tail[row] != tail) continue;
        // Up to 16 bytes the two words have already compared the whole name. Beyond that, the
        // bytes between them remain: one at offset 8 for a 17-byte name, 19 from offset 8 for a
        // 35-byte one.
        if (length <= 16 || std::memcmp(ROWS[row].name.data() + 8, name.data() + 8, length - 16) == 0) return row;
    }
    return std::nullopt;
}

// Pairs the rows with the finder whose results index them; the two have to change together.
CommandTable command_table() { return CommandTable{.rows = ROWS, .find = &find_command}; }

}  // namespace tezgaro::commands
