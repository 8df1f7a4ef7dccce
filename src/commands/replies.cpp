/*
 * Turns the outcome of a command into one call of its responder, shaped by the command's row in
 * REPLY_FORMS. A PendingReply takes over the responder; finish, task_failed and refuse all end in
 * send, which empties it before calling it, so the first of them answers and later ones do
 * nothing. The two table lookups abort the process on a form or code the tables lack.
 */
#include "commands/replies.hpp"

#include <boost/json/object.hpp>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tezgaro::commands {

const ReplyFormRow& reply_form(ReplyForm form) {
    for (const auto& row : REPLY_FORMS) {
        if (row.form == form) return row;
    }
    std::fprintf(stderr, "reply form %d is not in the reply table\n", static_cast<int>(form));
    std::abort();
}

// Returns the table's own view, which outlives the caller's text.
std::string_view error_code(std::string_view code) {
    for (const auto& row : ERROR_CODES) {
        if (row.code == code) return row.code;
    }
    std::fprintf(stderr, "error code %.*s is not in the code table\n", static_cast<int>(code.size()), code.data());
    std::abort();
}

std::string worker_failure_detail(std::string_view command, std::string_view failure) {
    std::string detail(command);
    detail.append(" worker hatası: ");
    detail.append(failure);
    return detail;
}

PendingReply::PendingReply(Responder responder, std::string_view command, ReplyForm form)
    : responder_(std::move(responder)), command_(command), form_(form) {}

// Moving a std::function may leave its source non-empty, so it is exchanged for nullptr: otherwise
// the moved-from reply's destructor could answer a call that the new owner still holds.
PendingReply::PendingReply(PendingReply&& other) noexcept
    : responder_(std::exchange(other.responder_, nullptr)), command_(other.command_), form_(other.form_) {}

PendingReply::~PendingReply() {
    // A drop follows the form's failure row too: under resolves_ok it resolves with "ok" instead
    // of rejecting.
    if (responder_) task_failed(TASK_CANCELLED);
}

void PendingReply::finish(CommandResult result) {
    if (result) {
        send(true, std::move(*result));
        return;
    }
    if (reply_form(form_).error_has_detail) {
        send(false, std::move(result.error()).to_json());
        return;
    }
    boost::json::object code_only;
    code_only.emplace("code", std::move(result.error().code));
    send(false, std::move(code_only));
}

void PendingReply::task_failed(std::string_view failure) {
    const ReplyFormRow& row = reply_form(form_);
    switch (row.on_task_failure) {
        case TaskFailureReply::resolve_text:
            send(true, boost::json::string(row.failure_value));
            return;
        case TaskFailureReply::reject_code: {
            boost::json::object code_only;
            code_only.emplace("code", row.failure_value);
            send(false, std::move(code_only));
            return;
        }
        case TaskFailureReply::worker_error:
            send(false,
                 CommandError{std::string(row.failure_value), worker_failure_detail(command_, failure)}.to_json());
            return;
    }
}

void PendingReply::refuse(std::string text) { send(false, boost::json::string(text)); }

void PendingReply::send(bool resolved, boost::json::value value) {
    if (!responder_) return;
    Responder responder = std::exchange(responder_, nullptr);
    responder(resolved, std::move(value));
}

}  // namespace tezgaro::commands
