// What the front end receives for each outcome of a known command, and the error codes of every family.
#pragma once

#include "commands/command_error.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tezgaro::commands {

// What a body answers: the value the call resolves with, or the error it rejects with.
using CommandResult = std::expected<boost::json::value, CommandError>;

// The shell's reply channel of one call: resolve (true) or reject (false) with a JSON value. Called at most
// once, from any thread.
using Responder = std::function<void(bool resolved, boost::json::value value)>;

// How a command's failures reach the front end.
enum class ReplyForm {
    standard,          // an error as {"code","detail"}; a failed task as command_worker
    code_only,         // an error as {"code"} alone; a failed task as command_worker
    code_only_task,    // an error as {"code"} alone; a failed task as {"code":"task_failed"}
    resolves_ok,       // a failed task resolves with "ok"
    resolves_unknown,  // a failed task resolves with "unknown"
};

enum class TaskFailureReply { worker_error, reject_code, resolve_text };

struct ReplyFormRow {
    ReplyForm form;
    bool error_has_detail;  // a CommandError rejects with its detail too
    TaskFailureReply on_task_failure;
    std::string_view failure_value;  // the code rejected, or the text resolved, on a failed task
};

inline constexpr std::array<ReplyFormRow, 5> REPLY_FORMS = {{
    {ReplyForm::standard, true, TaskFailureReply::worker_error, "command_worker"},
    {ReplyForm::code_only, false, TaskFailureReply::worker_error, "command_worker"},
    {ReplyForm::code_only_task, false, TaskFailureReply::reject_code, "task_failed"},
    {ReplyForm::resolves_ok, true, TaskFailureReply::resolve_text, "ok"},
    {ReplyForm::resolves_unknown, true, TaskFailureReply::resolve_text, "unknown"},
}};

const ReplyFormRow& reply_form(ReplyForm form);

// The codes bodies reject with, by family. A body uses only the codes of its own family. The front end reads the
// same codes from tests/golden/native_error_codes.json, which both sides' tests hold their table to: a code added
// here goes there too, with the category the front end files it under.
struct ErrorCodeRow {
    std::string_view family;
    std::string_view code;
};

inline constexpr std::array<ErrorCodeRow, 46> ERROR_CODES = {{
    {"frame", "command_worker"},
    {"frame", "not_built"},
    {"links", "external_url_blocked"},
    {"links", "external_url_failed"},
    {"lan", "lan_server"},
    {"lan", "lan_server_not_running"},
    {"lan", "app_data"},
    {"lan", "lan_tenant_check"},
    {"lan", "lan_mdns"},
    {"lan", "lan_primary_not_found"},
    {"lan", "lan_sync_target_not_found"},
    {"secure_key", "secure_key_data_dir"},
    {"secure_key", "secure_key_file"},
    {"secure_key", "secure_key_random"},
    {"secure_key", "secure_key_keyring"},
    {"firewall", "task_failed"},
    {"firewall", "exe_unknown"},
    {"firewall", "powershell_unavailable"},
    {"firewall", "denied"},
    {"printer", "printer_not_allowed"},
    {"printer", "printer_invalid_address"},
    {"printer", "printer_unreachable"},
    {"printer", "printer_connection_lost"},
    {"printer", "printer_failed"},
    {"printer", "printer_discovery_failed"},
    {"inpos", "inpos_url_rejected"},
    {"inpos", "inpos_token_missing"},
    {"inpos", "inpos_client"},
    {"inpos", "inpos_unreachable"},
    {"inpos", "inpos_response_read"},
    {"inpos", "inpos_http"},
    {"inpos", "inpos_response_invalid"},
    {"calendar", "calendar_token"},
    {"calendar", "calendar_events"},
    {"calendar", "calendar_token_uri_rejected"},
    {"calendar", "calendar_client"},
    {"calendar", "calendar_assertion"},
    {"mobile_update", "mobile_update_unsupported"},
    {"mobile_update", "install_unsupported"},
    {"mobile_update", "mobile_update_state"},
    {"mobile_update", "mobile_update_http_client"},
    {"mobile_update", "mobile_update_manifest"},
    {"mobile_update", "mobile_update_download"},
    {"mobile_update", "mobile_update_storage"},
    {"mobile_update", "mobile_update_installer"},
    {"network", "local_ip"},
}};

// The code's text; fatal for a code that is not in the table (a typo would otherwise reach the front end).
std::string_view error_code(std::string_view code);

// Detail of a failed or cancelled blocking task: NAME + " worker hatası: " + the failure's text.
std::string worker_failure_detail(std::string_view command, std::string_view failure);
inline constexpr std::string_view TASK_CANCELLED = "görev iptal edildi";

// The reply of one known call. It answers exactly once: a reply dropped unanswered (its task never ran, the
// runtime stopped) answers as a cancelled task.
class PendingReply {
public:
    PendingReply(Responder responder, std::string_view command, ReplyForm form);
    PendingReply(PendingReply&& other) noexcept;
    PendingReply& operator=(PendingReply&&) = delete;
    PendingReply(const PendingReply&) = delete;
    ~PendingReply();

    void finish(CommandResult result);
    // The body ended abnormally (`failure` is the exception's text) or never ran (TASK_CANCELLED).
    void task_failed(std::string_view failure);
    // An argument refusal: a plain text, not an object.
    void refuse(std::string text);

private:
    void send(bool resolved, boost::json::value value);

    Responder responder_;  // empty once answered
    std::string_view command_;
    ReplyForm form_;
};

}  // namespace tezgaro::commands
