// The command table against the bridge's table as the front end knows it, and the name match.
#include "commands/table/command_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace tezgaro::commands;

// Name | arguments in reading order | kind, one line per command, in table order.
constexpr std::array<std::string_view, COMMAND_COUNT> BRIDGE_TABLE = {
    "get_platform | none | inline",
    "dev_console | level: text; message: text | inline",
    "dev_console_enabled | none | sync",
    "open_external_url | url: text | inline",
    "get_terminal_secret | none | sync",
    "take_pending_account_handoff | none | sync",
    "band_gateway_connection | none | sync",
    "configure_primary_cloud | config: CloudControlConfig, optional | async, blocking",
    "trigger_primary_cloud_check | none | async, blocking",
    "trigger_primary_cloud_heartbeat | none | async, blocking",
    "set_remote_sync | target: RemoteSyncTarget, optional | async, blocking",
    "set_telemetry_relay | target: TelemetryRelayTarget, optional | async, blocking",
    "start_primary_service | options: StartPrimaryOptions | async, blocking",
    "stop_services | startId: u64, optional | async, blocking",
    "update_lan_hub | generation: u64; deviceId: text; platformDeviceId: text, optional | sync",
    "discover_primary_service | none | async, blocking",
    "discover_primary_candidates | timeoutSecs: u64, optional; timeoutMs: u64, optional | async, blocking",
    "discover_active_sync_target | timeoutSecs: u64, optional | async, blocking",
    "discover_satellite_peers | timeoutSecs: u64, optional | async, blocking",
    "advertise_satellite_presence | terminalId: text | async, blocking",
    "stop_satellite_presence | none | async, blocking",
    "get_secure_storage_key | none | inline",
    "lan_firewall_status | none | async, blocking",
    "allow_lan_firewall | none | async, blocking",
    "caller_id_start | none | sync",
    "caller_id_status | none | inline",
    "network_status | none | async, blocking",
    "get_local_ip | none | async, blocking",
    "reset_app_data | quarantine: flag, optional | async, blocking",
    "printer_discover | timeoutMs: u64, optional | async, blocking",
    "printer_send | payload: PrinterSendPayload | async, blocking",
    "printer_status | ip: text; port: port | async, blocking",
    "printer_allowlist_set | hosts: list of text | sync",
    "inpos_login | url: text; email: text; password: text | async",
    "inpos_list_matches | url: text; token: text; vkn: text | async",
    "inpos_add_order | url: text; token: text; body: InposAddOrderRequest; idempotencyKey: text | async",
    "inpos_delete_order | url: text; token: text; orderId: text | async",
    "inpos_get_order_by_id | url: text; token: text; orderId: text | async",
    "inpos_get_orders | url: text; token: text; csn: text, optional; status: text, optional; no: i64, optional; "
    "matchId: text, optional; pageNumber: i64, optional; pageSize: i64, optional | async",
    "calendar_list_reservations | calendarId: text; serviceAccount: GoogleServiceAccountInput; timeMin: text; "
    "timeMax: text | async",
    "mobile_update_check | none | async",
    "mobile_update_download | none | async",
    "mobile_update_install | none | async",
    "mobile_update_can_install | none | inline",
    "mobile_update_open_install_settings | none | inline",
};

// Writes a row in the form of BRIDGE_TABLE, so one text comparison covers name, argument order,
// types, optional marks and kind. The row of printer_status becomes "printer_status | ip: text;
// port: port | async, blocking". The separator goes before each argument but the first, and an
// empty list is written as "none".
std::string describe(const CommandRow& row) {
    std::string args;
    for (const auto& spec : row.arguments) {
        if (!args.empty()) args += "; ";
        args += std::string(spec.key) + ": " + std::string(spec.type) + (spec.optional ? ", optional" : "");
    }
    return std::string(row.name) + " | " + (args.empty() ? "none" : args) + " | " + std::string(kind_text(row.kind));
}

// Rows are compared by position and not looked up by name, because the index is the command's id:
// two swapped rows fail even when both are right in themselves. A command added to the table needs
// its line in BRIDGE_TABLE at the same index.
TEST(CommandTable, RowsMatchTheBridgeTable) {
    const auto rows = command_rows();
    for (size_t i = 0; i < COMMAND_COUNT; ++i) {
        EXPECT_EQ(describe(rows[i]), BRIDGE_TABLE[i]) << "row " << i;
        // The description shows a type only by its text, so a row without a reader would pass the
        // comparison above; the pointer is checked separately.
        for (const auto& spec : rows[i].arguments) EXPECT_NE(spec.read, nullptr) << rows[i].name << " " << spec.key;
    }
}

TEST(CommandTable, OnlyFourCommandsHaveAFailureFormOfTheirOwn) {
    // The lookup is dereferenced unchecked, so the name must be one from the table.
    const auto form_of = [](std::string_view name) { return command_rows()[*find_command(name)].form; };
    EXPECT_EQ(form_of("lan_firewall_status"), ReplyForm::resolves_ok);
    EXPECT_EQ(form_of("network_status"), ReplyForm::resolves_unknown);
    EXPECT_EQ(form_of("allow_lan_firewall"), ReplyForm::code_only_task);
    EXPECT_EQ(form_of("mobile_update_install"), ReplyForm::code_only);
    // The four rows above are known not to be standard, so a count of 45 - 4 = 41 standard rows
    // leaves no place for a fifth exception. A new row with its own form must be added to the
    // checks and to the 4.
    size_t standard = 0;
    for (const auto& row : command_rows()) standard += row.form == ReplyForm::standard ? 1 : 0;
    EXPECT_EQ(standard, COMMAND_COUNT - 4);
}

// Each name must lead back to its own index, which also proves the names unique: with a duplicate,
// one of the two rows would get the other's index.
TEST(CommandLookup, NamesMatchOnlyByteForByte) {
    const auto rows = command_rows();
    for (size_t i = 0; i < COMMAND_COUNT; ++i) {
        EXPECT_EQ(find_command(rows[i].name), i) << rows[i].name;
        const std::string name(rows[i].name);
        // One byte too many and one too few catch a lookup that compares only a common prefix. The
        // shortened form is a fair miss because no name in the table equals another one without
        // its last letter.
        EXPECT_EQ(find_command(name + " "), std::nullopt) << name;
        EXPECT_EQ(find_command(name.substr(0, name.size() - 1)), std::nullopt) << name;
        std::string upper = name;
        // Works because the names start with a lower-case ASCII letter: 'g' - 'a' + 'A' is 'G'.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(find_command(upper), std::nullopt) << name;
    }
    // Near misses in length and case. "a_ten_char" is one byte shorter than the shortest names,
    // dev_console and inpos_login with 11, and the one ending in "settings_" is one byte longer
    // than the longest name. The explicit length 13 keeps the zero byte after the 12 letters of
    // get_platform; without it the view would end at the zero and be the real name.
    for (const std::string_view unknown : std::initializer_list<std::string_view>{
             "", "get_platfor", "get_platformx", "Get_platform", "GET_PLATFORM", "a_ten_char",
             std::string_view("get_platform\0", 13), "mobile_update_open_install_settings_",
             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
        EXPECT_EQ(find_command(unknown), std::nullopt) << unknown;
    }
}

}  // namespace
