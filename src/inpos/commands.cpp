/*
 * Turns six front-end commands into single HTTP requests to the inPOS service and their replies
 * into JSON values. Each command takes its row of a constant call table, resolves its endpoint and
 * runs one shared exchange, which logs the request line, sends it and judges the status. The reply
 * is then decoded into a record and encoded again for the front end, except that login hands back
 * the token alone and delete ignores the body. The first failing step ends a command with its
 * CommandError, so a success line is logged after the last check.
 */
#include "inpos/commands.hpp"

#include "commands/replies.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/try.hpp"
#include "inpos/address.hpp"
#include "inpos/records.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <array>
#include <vector>

namespace tezgaro::inpos {

namespace asio = boost::asio;
using commands::CommandError;

namespace {

// The value of an enumerator is its row index in CALLS: get_orders is 2 and picks the third row. A
// new call therefore goes to the same position in both.
enum class Call { login, list_matches, get_orders, get_order_by_id, add_order, delete_order };

// What tells the six calls apart besides their arguments and records.
struct CallRow {
    Call call;
    std::string_view log_name;  // after "[inPOS] "
    std::string_view method;
    std::string_view path;
    std::string_view fallback;       // the error text of a failed reply without message or detail
    std::string_view parse_failure;  // before ": " and the reader's error
};

// The parse failure of delete_order is empty because that command drops the reply body and never
// comes to read_reply.
constexpr std::array<CallRow, 6> CALLS = {{
    {Call::login, "login", "POST", "/api/login", "inPOS login servisine ulaşılamadı.",
     "inPOS login yanıtı ayrıştırılamadı"},
    {Call::list_matches, "getMatches", "GET", "/api/getMatches", "inPOS eşleşmeler alınamadı.",
     "inPOS eşleşme yanıtı ayrıştırılamadı"},
    {Call::get_orders, "getOrders", "GET", "/api/getOrders", "inPOS getOrders isteği başarısız.",
     "inPOS getOrders yanıtı ayrıştırılamadı"},
    {Call::get_order_by_id, "getOrderById", "GET", "/api/getOrderById", "inPOS getOrderById isteği başarısız.",
     "inPOS getOrderById yanıtı ayrıştırılamadı"},
    {Call::add_order, "addOrder", "POST", "/api/addOrder", "inPOS addOrder isteği başarısız.",
     "inPOS addOrder yanıtı ayrıştırılamadı"},
    {Call::delete_order, "deleteOrder", "POST", "/api/deleteOrder", "inPOS deleteOrder isteği başarısız.", ""},
}};

// The row lives in a constant table, so the references that the coroutines hold across their
// suspensions stay valid.
constexpr const CallRow& row_of(Call call) { return CALLS[static_cast<size_t>(call)]; }
// Looks at the last row alone: a row inserted or left out before it shifts it and stops the build.
// The order among the earlier rows is for the editor to keep.
static_assert(row_of(Call::delete_order).call == Call::delete_order, "CALLS is in the order of Call");

// With the login row, "-> x" becomes "[inPOS] login -> x".
std::string tagged(const CallRow& row, std::string_view text) {
    return "[inPOS] " + std::string(row.log_name) + " " + std::string(text);
}

// What one call adds to its row. The request line is written by the command, which chooses the
// arguments that show in the log.
struct Exchange {
    std::string url;  // full
    std::string request_line;
    // Absent for login, which is the call that obtains it.
    std::optional<std::string> token;
    // Set by addOrder alone.
    std::optional<std::string> idempotency_key;
    std::optional<std::string> body;
};

// Logs the request, sends it and judges the status: the reply of a 2xx status, else inpos_http with its text.
asio::awaitable<std::expected<ServiceReply, CommandError>> exchange(const Options& options, const CallRow& row,
                                                                    Exchange call) {
    // Logged before the send, so a request that gets no reply still has its line.
    options.log.info(call.request_line);
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    InposRequest request{std::string(row.method), std::move(call.url), std::move(call.token),
                         std::move(call.idempotency_key), std::move(call.body)};
    auto reply = co_await inpos_request_json(options, std::move(request));
    // A failed transport keeps the code and text it came with; no failure line is added here.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Both ends belong to success: 200, 204 and 299 pass, 199 and 302 do not.
    if (reply->status < 200 || reply->status > 299) {
        // A 500 from getOrders without message or detail gives "inPOS getOrders isteği başarısız.
        // (HTTP 500)".
        std::string detail = inpos_error_message(reply->status, reply->text, row.fallback);
        // Must stay before the return, which moves the detail away.
        options.log.failure(tagged(row, "BAŞARISIZ: " + detail));
        co_return std::unexpected(CommandError{std::string(commands::error_code("inpos_http")), std::move(detail)});
    }
    co_return std::move(*reply);
}

// A 2xx reply can still fail here, when its body is not the JSON of T. The error text is then the
// row's parse failure, ": " and the reader's own message.
template <class T>
std::expected<T, CommandError> read_reply(const CallRow& row, std::string_view text) {
    auto record = common::json::decode<T>(text);
    if (!record) {
        return std::unexpected(CommandError{std::string(commands::error_code("inpos_response_invalid")),
                                            std::string(row.parse_failure) + ": " + record.error().text()});
    }
    return std::move(*record);
}

// A GET of the command's path with its query, read as the command's record.
template <class T>
asio::awaitable<std::expected<T, CommandError>> get_record(const Options& options, const CallRow& row,
                                                           const std::string& url, const std::string& query,
                                                           const std::string& token) {
    // The url, query and token are references into the calling command's frame, which stays
    // suspended in its co_await until this coroutine ends.
    CO_TRY_ASSIGN(endpoint, inpos_endpoint(url, row.path));
    // The query is appended as it is, so callers must have percent-encoded its values: "vkn=123"
    // gives "<endpoint>?vkn=123".
    const std::string full = endpoint + "?" + query;
    // The log line shows the whole URL with its query, but not the token. The members left out
    // here stay empty: a GET has neither idempotency key nor body.
    Exchange call{full, tagged(row, "-> " + full), token};
    CO_TRY_ASSIGN(reply, co_await exchange(options, row, std::move(call)));
    co_return read_reply<T>(row, reply.text);
}

// Members are written in the order they were given, so email comes before password.
std::string json_text(const boost::json::object& object) {
    return common::json::to_string(object, common::json::MemberOrder::as_stored);
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& texts) {
    // The comma goes before each text but the first, so one text has none and an empty list gives
    // "[]".
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        common::json::write_string(out, texts[i]);
    }
    return out + "]";
}

}  // namespace

std::string order_query(const OrderFilter& filter) {
    // The names are views of string literals and need no copy; the values are owned, as to_string
    // makes temporaries.
    std::vector<std::pair<std::string_view, std::string>> pairs;
    // Presence decides, not content: a csn that is given but empty is sent as "csn=".
    if (filter.csn) pairs.emplace_back("csn", *filter.csn);
    if (filter.status) pairs.emplace_back("status", *filter.status);
    if (filter.no) pairs.emplace_back("no", std::to_string(*filter.no));
    if (filter.matchId) pairs.emplace_back("matchId", *filter.matchId);
    // The page members are sent even without a filter, giving "pageNumber=1&pageSize=50". A given
    // value goes out unchecked, zero and negatives included.
    pairs.emplace_back("pageNumber", std::to_string(filter.pageNumber.value_or(1)));
    pairs.emplace_back("pageSize", std::to_string(filter.pageSize.value_or(50)));
    std::string query;
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query += '&';
        // With no 7 and matchId "a/b" the query is "no=7&matchId=a%2Fb&pageNumber=1&pageSize=50".
        query += std::string(name) + "=" + percent_encode(value);
    }
    return query;
}

// The texts are taken by value because the coroutine outlives the caller's expression; the options
// are a reference and must live until it ends.
asio::awaitable<CommandResult> inpos_login(const Options& options, std::string url, std::string email,
                                           std::string password) {
    const CallRow& row = row_of(Call::login);
    CO_TRY_ASSIGN(endpoint, inpos_endpoint(url, row.path));
    const std::string body = json_text({{"email", email}, {"password", password}});
    // The line names the email and leaves the password out; it is in the body only.
    Exchange call{endpoint, tagged(row, "-> " + endpoint + " (email: " + email + ")"), std::nullopt, std::nullopt,
                  body};
    CO_TRY_ASSIGN(reply, co_await exchange(options, row, std::move(call)));
    CO_TRY_ASSIGN(login, read_reply<InposLoginResponse>(row, reply.text));
    // A 2xx reply that decodes but carries neither token name is still a failed login.
    auto token = login_token(login);
    if (!token) {
        co_return std::unexpected(
            CommandError{std::string(commands::error_code(TokenMissing::CODE)), std::string(TokenMissing::DETAIL)});
    }
    options.log.info(tagged(row, "BAŞARILI (HTTP " + std::to_string(reply.status) + ")"));
    co_return boost::json::value(std::move(*token));
}

asio::awaitable<CommandResult> inpos_list_matches(const Options& options, std::string url, std::string token,
                                                  std::string vkn) {
    const CallRow& row = row_of(Call::list_matches);
    const std::string query = "vkn=" + percent_encode(vkn);
    CO_TRY_ASSIGN(matches, co_await get_record<std::vector<InposMatch>>(options, row, url, query, token));
    // An empty list is a success too, logged with 0.
    options.log.info(tagged(row, "BAŞARILI (" + std::to_string(matches.size()) + " eşleşme)"));
    co_return common::json::encode_value(matches);
}

asio::awaitable<CommandResult> inpos_get_orders(const Options& options, std::string url, std::string token,
                                                OrderFilter filter) {
    const CallRow& row = row_of(Call::get_orders);
    const std::string query = order_query(filter);
    CO_TRY_ASSIGN(page, co_await get_record<InposPaginatedOrders>(options, row, url, query, token));
    // A first page of 50 out of 120 orders logs "sayfa 1/3, 50 öğe, toplam 120". The item count is
    // taken from the list received, the other numbers from the service.
    options.log.info(tagged(row,
                            fmt::format("BAŞARILI (sayfa {}/{}, {} öğe, toplam {})", page.currentPage, page.totalPages,
                                        page.items.size(), page.totalCount)));
    co_return common::json::encode_value(page);
}

asio::awaitable<CommandResult> inpos_get_order_by_id(const Options& options, std::string url, std::string token,
                                                     std::string order_id) {
    const CallRow& row = row_of(Call::get_order_by_id);
    const std::string query = "id=" + percent_encode(order_id);
    CO_TRY_ASSIGN(order, co_await get_record<InposOrderDetail>(options, row, url, query, token));
    // Both members are required by the record, so they are there once decoding has succeeded.
    options.log.info(tagged(row, "BAŞARILI — orderId=" + order.id + ", status=" + order.status));
    co_return common::json::encode_value(order);
}

asio::awaitable<CommandResult> inpos_add_order(const Options& options, std::string url, std::string token,
                                               InposAddOrderRequest body, std::string idempotency_key) {
    const CallRow& row = row_of(Call::add_order);
    CO_TRY_ASSIGN(endpoint, inpos_endpoint(url, row.path));
    const std::string line =
        tagged(row,
               fmt::format("-> {} (idempotencyKey: {}, matchId: {}, csn: {}, tutar: {}, kalem: {})", endpoint,
                           idempotency_key, body.matchId, quoted_list(body.csn), body.totalAmount, body.items.size()));
    // The key is passed on as the caller gave it; none is made here, so a repeated call must bring
    // its own.
    Exchange call{endpoint, line, token, idempotency_key, common::json::encode(body)};
    CO_TRY_ASSIGN(reply, co_await exchange(options, row, std::move(call)));
    // An error here follows a 2xx status, so it does not mean that the service refused the order.
    CO_TRY_ASSIGN(order, read_reply<InposOrderDetail>(row, reply.text));
    options.log.info(tagged(row, "BAŞARILI — orderId=" + order.id + ", status=" + order.status));
    co_return common::json::encode_value(order);
}

asio::awaitable<CommandResult> inpos_delete_order(const Options& options, std::string url, std::string token,
                                                  std::string order_id) {
    const CallRow& row = row_of(Call::delete_order);
    CO_TRY_ASSIGN(endpoint, inpos_endpoint(url, row.path));
    const std::string line = tagged(row, "-> " + endpoint + " (orderId: " + order_id + ")");
    const std::string body = json_text({{"id", order_id}});
    Exchange call{endpoint, line, token, std::nullopt, body};
    // Only the status counts; the reply's text is dropped, so an empty body is fine.
    CO_TRY(co_await exchange(options, row, std::move(call)));
    options.log.info(tagged(row, "BAŞARILI (orderId: " + order_id + ")"));
    // Null is the success value, as there is no record to hand back.
    co_return boost::json::value(nullptr);
}

void attach_inpos_bodies(commands::CommandBodies& bodies, std::shared_ptr<const Options> options) {
    using commands::CommandCall;
    using std::optional;
    using std::string;
    // Each body holds its own share of the options, since the command coroutines take them by
    // reference.
    bodies.attach_async("inpos_login", [options](CommandCall call) {
        return inpos_login(*options, call.args.get<string>(0), call.args.get<string>(1), call.args.get<string>(2));
    });
    bodies.attach_async("inpos_list_matches", [options](CommandCall call) {
        return inpos_list_matches(*options, call.args.get<string>(0), call.args.get<string>(1),
                                  call.args.get<string>(2));
    });
    bodies.attach_async("inpos_get_orders", [options](CommandCall call) {
        // The positions must follow the field order of OrderFilter: 2 is csn, 4 is no, 7 is
        // pageSize. Several fields share a type, so the compiler would accept a swap.
        OrderFilter filter{call.args.get<optional<string>>(2),  call.args.get<optional<string>>(3),
                           call.args.get<optional<int64_t>>(4), call.args.get<optional<string>>(5),
                           call.args.get<optional<int64_t>>(6), call.args.get<optional<int64_t>>(7)};
        return inpos_get_orders(*options, call.args.get<string>(0), call.args.get<string>(1), std::move(filter));
    });
    bodies.attach_async("inpos_get_order_by_id", [options](CommandCall call) {
        return inpos_get_order_by_id(*options, call.args.get<string>(0), call.args.get<string>(1),
                                     call.args.get<string>(2));
    });
    bodies.attach_async("inpos_add_order", [options](CommandCall call) {
        // The order is read into its record here, before the command starts; the key follows it at
        // position 3.
        return inpos_add_order(*options, call.args.get<string>(0), call.args.get<string>(1),
                               call.args.get<InposAddOrderRequest>(2), call.args.get<string>(3));
    });
    bodies.attach_async("inpos_delete_order", [options](CommandCall call) {
        return inpos_delete_order(*options, call.args.get<string>(0), call.args.get<string>(1),
                                  call.args.get<string>(2));
    });
}

}  // namespace tezgaro::inpos
