// Grouping, sending and joining of a `_bulk_docs` batch that mixes business-day events with other documents.
#include "backend/router/bulk_split.hpp"

#include "backend/router/bulk_result_order.hpp"
#include "backend/router/write_gate.hpp"
#include "lan_hub/hub_error.hpp"

#include <common/json.hpp>
#include <common/json_arena.hpp>
#include <dorvikdb/document.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/state.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <utility>

namespace tezgaro::backend {

namespace {

namespace json = boost::json;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;
using lan_hub::HubError;

struct Batch {
    json::array docs;
    std::optional<bool> new_edits;  // none: the client sent no "new_edits"
};

std::optional<Batch> batch_of(BulkBody body) {
    if (!body.value || !body.value->is_object()) return std::nullopt;
    json::object& object = body.value->get_object();
    json::value* docs = object.if_contains("docs");
    if (docs == nullptr || !docs->is_array()) return std::nullopt;
    Batch batch;
    if (const json::value* new_edits = object.if_contains("new_edits")) {
        if (!new_edits->is_bool()) return std::nullopt;
        batch.new_edits = new_edits->get_bool();
    }
    batch.docs = std::move(docs->get_array());
    return batch;
}

// A "_revisions" the server can turn into a revision: a plain non-negative integer start and a first id.
bool has_usable_revisions(const json::object& doc) {
    const json::value* revisions = doc.if_contains("_revisions");
    if (revisions == nullptr || !revisions->is_object()) return false;
    const json::value* start = revisions->get_object().if_contains("start");
    // The reader keeps integers written without fraction or exponent as integers; anything else is a double.
    const bool start_ok = start != nullptr && (start->is_uint64() || (start->is_int64() && start->get_int64() >= 0));
    const json::value* ids = revisions->get_object().if_contains("ids");
    return start_ok && ids != nullptr && ids->is_array() && !ids->get_array().empty() &&
        ids->get_array().front().is_string();
}

const json::value* json_member(const json::value& value, std::string_view name) {
    return value.is_object() ? value.get_object().if_contains(name) : nullptr;
}

std::optional<std::string> string_of(const json::value& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const json::value* member = object.get_object().if_contains(name);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return std::string(member->get_string());
}

// The client's request with a new, whole body: no framing header of the client's body may travel with it.
Request sub_request(const Request& client, std::string body) {
    Request request;
    request.method = client.method;
    request.path = client.path;
    request.query = client.query;
    request.authority_host = client.authority_host;
    for (const auto& [name, value] : client.headers.fields()) {
        using dorvikdb::server::iequals;
        if (iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "expect")) continue;
        request.headers.add(name, value);
    }
    request.headers.set("content-length", std::to_string(body.size()));
    request.body = std::move(body);
    return request;
}

// The documents keep the members in the order the client sent them; the server reads them into its own form.
std::string sub_batch_body(const pos_guard::WriteGroup& group, std::optional<bool> new_edits) {
    std::string body = R"({"docs":[)";
    for (const auto& entry : group) {
        if (&entry != &group.front()) body += ',';
        common::json::write(body, entry.second, common::json::MemberOrder::as_stored);
    }
    body += ']';
    if (new_edits) body += *new_edits ? R"(,"new_edits":true)" : R"(,"new_edits":false)";
    body += '}';
    return body;
}

// The same sub-batch as a value read from that text: the route takes it rather than reading the text again.
json::value sub_batch_value(pos_guard::WriteGroup group, std::optional<bool> new_edits) {
    json::array docs;
    docs.reserve(group.size());
    for (auto& entry : group) docs.push_back(std::move(entry.second));
    json::object body;
    body.emplace("docs", std::move(docs));
    if (new_edits) body.emplace("new_edits", *new_edits);
    return body;
}

// The reply's body up to the gate's limit; none when it is longer or its stream fails.
boost::asio::awaitable<std::optional<std::string>> read_reply_body(Reply& reply) {
    if (!reply.stream) {
        if (reply.body.size() > GATE_BODY_LIMIT) co_return std::nullopt;
        co_return std::move(reply.body);
    }
    std::string body;
    while (auto piece = co_await reply.stream->next()) {
        if (body.size() + piece->size() > GATE_BODY_LIMIT) co_return std::nullopt;
        body += *piece;
    }
    co_return body;
}

// The rows joined so far, by the position of their documents in the client's batch.
class Join {
public:
    Join(bool new_edits, size_t batch_size) : new_edits_(new_edits) {
        if (new_edits_) slots_.resize(batch_size);
    }

    // What the rows of a sub-batch's reply are matched by: its documents' positions and, for replicated
    // writes, their ids and revisions; taken before the documents go to the server.
    std::vector<DocKey> keys_of(const pos_guard::WriteGroup& group) const {
        std::vector<DocKey> keys;
        keys.reserve(group.size());
        for (const auto& [position, doc] : group) {
            if (new_edits_) {
                keys.push_back({std::nullopt, std::nullopt, position, true});
            } else {
                keys.push_back({string_of(doc, "_id"), string_of(doc, "_rev"), position, true});
            }
        }
        return keys;
    }

    // The reply of a failure, or none when the rows were taken.
    std::optional<Reply> take(std::vector<DocKey> keys, json::array rows) {
        if (new_edits_) {
            if (rows.size() != keys.size()) return lan_hub::hub_error_reply(HubError::SubBatchLengthMismatch);
            for (size_t i = 0; i < rows.size(); ++i) slots_[keys[i].position] = std::move(rows[i]);
            return std::nullopt;
        }
        if (rows.size() > keys.size()) {
            return lan_hub::hub_error_reply(HubError::SubBatchReplicationLengthMismatch);
        }
        for (auto& row : rows) joined_.emplace_back(match_reply_row(keys, row), std::move(row));
        return std::nullopt;
    }

    // The rows are the server's own, written as it wrote them.
    Reply reply() {
        std::string text = "[";
        auto append = [&text](const json::value& row) {
            if (text.size() > 1) text += ',';
            common::json::write(text, row, common::json::MemberOrder::as_stored);
        };
        if (new_edits_) {
            // Every document was in exactly one sub-batch whose reply had a row for each.
            for (const auto& slot : slots_) append(*slot);
        } else {
            sort_rows_by_u64(joined_);
            for (const auto& entry : joined_) append(entry.second);
        }
        text += ']';
        return dorvikdb::server::json_text_reply(201, std::move(text));
    }

private:
    bool new_edits_;
    std::vector<std::optional<json::value>> slots_;
    std::vector<std::pair<uint64_t, json::value>> joined_;
};

boost::asio::awaitable<bool> client_gone() {
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace

BulkBody read_bulk_body(std::string_view body) {
    common::json::ReadOptions options;
    // As deep as a stored document may be, inside the body object and its array.
    options.max_depth = dorvikdb::MAX_DOC_DEPTH + 2;
    // The batch is built, cut up and dropped together.
    options.storage = common::json::make_arena();
    auto value = common::json::parse(body, options);
    if (!value) return {};
    return {std::move(*value)};
}

bool holds_business_day_event(const json::value* body) {
    if (body == nullptr) return true;
    if (const json::value* docs = json_member(*body, "docs"); docs != nullptr && docs->is_array()) {
        return std::ranges::any_of(docs->get_array(),
                                   [](const json::value& doc) { return pos_guard::is_business_day_event(doc); });
    }
    return pos_guard::is_business_day_event(*body);
}

bool holds_business_day_event(const BulkBody& body) {
    return holds_business_day_event(body.value ? &*body.value : nullptr);
}

bool batch_is_splittable(const json::array& docs, bool new_edits) {
    for (const json::value& entry : docs) {
        // The copy goes where the batch lives (an arena when the batch was read into one).
        auto doc = dorvikdb::Document::from_json(json::value(entry, entry.storage()));
        if (!doc || !dorvikdb::Document::check_user_json(*doc)) return false;
        if (!new_edits && !entry.get_object().contains("_rev") && !has_usable_revisions(entry.get_object())) {
            return false;
        }
    }
    return true;
}

uint64_t match_reply_row(std::vector<DocKey>& keys, const json::value& row) {
    const std::optional<std::string> id = string_of(row, "id");
    const std::optional<std::string> rev = string_of(row, "rev");
    auto take = [&](auto&& fits) -> std::optional<uint64_t> {
        for (DocKey& key : keys) {
            if (key.free && key.id == id && fits(key)) {
                key.free = false;
                return key.position;
            }
        }
        return std::nullopt;
    };
    if (rev) {
        if (auto position = take([&](const DocKey& key) { return key.rev == rev; })) return *position;
    }
    return take([](const DocKey&) { return true; }).value_or(UNMATCHED_POSITION);
}

boost::asio::awaitable<std::optional<Reply>> split_bulk_docs(const Request& request, BulkBody body,
                                                             const SubBatchSender& send) {
    auto batch = batch_of(std::move(body));
    if (!batch) co_return std::nullopt;
    const bool new_edits = batch->new_edits.value_or(true);
    if (!batch_is_splittable(batch->docs, new_edits)) co_return std::nullopt;
    const size_t batch_size = batch->docs.size();
    std::vector<json::value> docs(std::make_move_iterator(batch->docs.begin()),
                                  std::make_move_iterator(batch->docs.end()));
    std::vector<pos_guard::WriteGroup> groups = pos_guard::collect_day_transitions(std::move(docs));
    if (groups.size() < 2) co_return std::nullopt;

    Join join(new_edits, batch_size);
    for (pos_guard::WriteGroup& group : groups) {
        // Nobody reads this reply; what matters is that nothing more is written for a client that went away.
        if (co_await client_gone()) co_return Reply{.status = 500};
        std::string text = sub_batch_body(group, batch->new_edits);
        std::vector<DocKey> keys = join.keys_of(group);
        Reply reply =
            co_await send(sub_request(request, std::move(text)), sub_batch_value(std::move(group), batch->new_edits));
        if (reply.status < 200 || reply.status > 299) co_return reply;
        auto body = co_await read_reply_body(reply);
        if (!body) co_return Reply{.status = 500};
        auto rows = common::json::parse(*body, {.storage = common::json::make_arena()});
        if (!rows || !rows->is_array()) co_return lan_hub::hub_error_reply(HubError::InvalidSubBatchResponse);
        if (auto failure = join.take(std::move(keys), std::move(rows->get_array()))) co_return std::move(*failure);
    }
    co_return join.reply();
}

}  // namespace tezgaro::backend
