// The API's pieces apart from the router: the request records and their body reader, the allowed origins, the
// token layer, the handlers and the waiter calls. Tested without a socket.
#pragma once

#include "band/api.hpp"
#include "band/texts.hpp"

#include "common/async/watch.hpp"
#include "common/record.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace band::api {

using dorvikdb::server::Headers;
using dorvikdb::server::Reply;

// ---- Texts ----

enum class ApiText : std::size_t {
    not_json,
    shape_prefix,
    syntax_prefix,
    unknown_band,
    bad_kind,
    bad_uuid,
    bad_hex,
    empty_table,
    no_band_connected,
    call_cancelled,
    notify_sending,
    notify_failed,
    repeated_call,
    waiter_call,
};

struct ApiTextEntry {
    ApiText id;
    std::string_view text;
};

inline constexpr std::array API_TEXTS{
    ApiTextEntry{ApiText::not_json, "Expected request with `Content-Type: application/json`"},
    ApiTextEntry{ApiText::shape_prefix, "Failed to deserialize the JSON body into the target type"},
    ApiTextEntry{ApiText::syntax_prefix, "Failed to parse the request body as JSON"},
    ApiTextEntry{ApiText::unknown_band, "bilinmeyen band id: "},
    ApiTextEntry{ApiText::bad_kind, "kind: sms | email | missed | call"},
    ApiTextEntry{ApiText::bad_uuid, "uuid: 4 haneli hex"},
    ApiTextEntry{ApiText::bad_hex, "hex geçersiz"},
    ApiTextEntry{ApiText::empty_table, "table boş olamaz"},
    ApiTextEntry{ApiText::no_band_connected, "bağlı band yok"},
    ApiTextEntry{ApiText::call_cancelled, "çağrı iptal oldu"},
    ApiTextEntry{ApiText::notify_sending, "bildirim gönderiliyor"},
    ApiTextEntry{ApiText::notify_failed, "bildirim başarısız"},
    ApiTextEntry{ApiText::repeated_call, "yinelenen çağrı: ilkinin sonucu bekleniyor"},
    ApiTextEntry{ApiText::waiter_call, "garson çağrısı"},
};

static_assert(ids_in_order(API_TEXTS), "API_TEXTS must list every ApiText in declaration order");

constexpr std::string_view text(ApiText id) { return API_TEXTS[static_cast<std::size_t>(id)].text; }

inline constexpr std::string_view TARGET_API = "band_core::api";

// ---- Request records ----

using common::json::Form;
using common::json::Overlong;

struct NotifyRequest {
    std::string id;
    std::string message;
    std::optional<std::string> kind;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = NotifyRequest;
        return common::json::record<R>("NotifyRequest", required("id", &R::id), required("message", &R::message),
                                       defaulted("kind", &R::kind))
            .with(Form::object_or_array)
            .with(Overlong::trailing_characters);
    }
};

struct CallRequest {
    std::optional<std::string> id;
    std::string table;
    std::optional<std::uint64_t> timeout_sec;
    std::optional<std::string> call_id;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CallRequest;
        return common::json::record<R>("CallRequest", defaulted("id", &R::id), required("table", &R::table),
                                       defaulted("timeout_sec", &R::timeout_sec), defaulted("call_id", &R::call_id))
            .with(Form::object_or_array)
            .with(Overlong::trailing_characters);
    }
};

struct DismissRequest {
    std::string id;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<DismissRequest>("DismissRequest", required("id", &DismissRequest::id))
            .with(Form::object_or_array)
            .with(Overlong::trailing_characters);
    }
};

struct RawRequest {
    std::string id;
    std::string uuid;
    std::string hex;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = RawRequest;
        return common::json::record<R>("RawRequest", required("id", &R::id), required("uuid", &R::uuid),
                                       required("hex", &R::hex))
            .with(Form::object_or_array)
            .with(Overlong::trailing_characters);
    }
};

// The reply of /notify, /dismiss and /debug/raw.
struct ActionReply {
    bool ok = false;
    std::optional<std::string> error;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<ActionReply>("ActionReply", required("ok", &ActionReply::ok),
                                                 defaulted("error", &ActionReply::error));
    }
};

// ---- Bodies ----

inline constexpr std::size_t BODY_LIMIT = 2 * 1024 * 1024;

struct BodyRejection {
    std::uint16_t status = 400;
    std::string text;
    friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};

// application/json or any */*+json subtype of application, parameters allowed; printable ASCII and tabs only.
bool is_json_content_type(const Headers& headers);
// The 415, or nothing when the content type is JSON.
std::optional<BodyRejection> content_type_rejection(const Headers& headers);
// 422 for JSON of the wrong shape, 400 for text that is not one JSON value; the member's path first.
BodyRejection rejection_of(const common::json::ReadError& error);

template <class T>
std::expected<T, BodyRejection> read_json_body(const Headers& headers, std::string_view body) {
    if (auto refused = content_type_rejection(headers)) return std::unexpected(std::move(*refused));
    auto read = common::json::decode<T>(body);
    if (!read) return std::unexpected(rejection_of(read.error()));
    return std::move(*read);
}

// ---- Origins ----

inline constexpr std::array<std::string_view, 2> DEVELOPMENT_ORIGINS{"http://localhost:1420", "http://localhost:5173"};

// The shell's origins, the development ones, then BAND_ALLOWED_ORIGINS split at commas and trimmed; empty
// pieces, pieces that cannot be header values and "*" (no exact origin) are dropped.
std::vector<std::string> allowed_origins(const std::vector<std::string>& shell_origins, const Environment& env);

// ---- Token ----

// What the layer demands, fixed when the router is built. `None` is for embedding tests only: no product path
// builds it.
struct TokenSetting {
    enum class Mode { none, blank, token };
    Mode mode = Mode::blank;
    std::string token;

    static TokenSetting none() { return {Mode::none, {}}; }
    // Trimmed; empty after trimming refuses everything.
    static TokenSetting of(std::string_view configured);
};

// The token a request presents: a usable x-band-token first, else a Bearer Authorization.
std::optional<std::string_view> band_token_from_request(const Headers& headers);
// Whether the request may pass; the comparison runs over the whole length whatever differs first.
bool require_band_token(const TokenSetting& setting, const Headers& headers);

// ---- Handlers ----

std::string reply_text(const ActionReply& reply);
Reply json_ok(std::string body);

std::optional<std::uint8_t> alert_category(const std::optional<std::string>& kind);
// An optional "+", then hex digits of either case (leading zeros allowed) up to FFFF.
std::optional<std::uint16_t> parse_short_uuid(std::string_view text);

boost::asio::awaitable<ActionReply> post_notify(const GatewayState& state, NotifyRequest request);
boost::asio::awaitable<ActionReply> post_dismiss(const GatewayState& state, DismissRequest request);
boost::asio::awaitable<ActionReply> post_debug_raw(const GatewayState& state, RawRequest request);
std::string get_status(const GatewayState& state);
std::string get_events(const GatewayState& state, std::string_view id);

// ---- Waiter calls ----

inline constexpr std::size_t TABLE_LABEL_LENGTH = 12;
inline constexpr std::uint64_t DEFAULT_CALL_SECONDS = 20;
inline constexpr std::uint64_t MIN_CALL_SECONDS = 5;
inline constexpr std::uint64_t MAX_CALL_SECONDS = 60;
inline constexpr auto CALL_KEPT = std::chrono::seconds(300);

// The table trimmed of Unicode white space and cut to its first 12 code points.
std::string table_label(std::string_view table);
std::uint64_t call_seconds(std::optional<std::uint64_t> requested);

using CallSender = common::async::WatchSender<std::optional<BandCallResult>>;
using CallReceiver = common::async::WatchReceiver<std::optional<BandCallResult>>;
using JoinOrRegister = std::variant<CallReceiver, CallSender>;

// The calls by call_id; an entry stays until a registration or join finds it 300 s old.
class CallRegistryImpl {
public:
    explicit CallRegistryImpl(common::async::Clock clock) : clock_(clock) {}
    JoinOrRegister join_or_register_call(const std::string& call_id);
    std::size_t size() const;

private:
    struct Entry {
        common::async::Clock::time_point registered;
        CallReceiver reply;
    };
    void prune_calls();

    common::async::Clock clock_;
    mutable std::mutex m_;                             // a leaf: held for the prune, the lookup and the insertion only
    std::map<std::string, Entry, std::less<>> calls_;  // guarded by m_
};

boost::asio::awaitable<BandCallResult> run_waiter_call(const SessionMap& sessions, CallRequest request);
// The registry's part, then the call; runs on until its reply is published even when its caller stops waiting.
boost::asio::awaitable<BandCallResult> post_call(GatewayState state, CallRequest request);

}  // namespace band::api

namespace band {
// The public name of the registry.
class CallRegistry : public api::CallRegistryImpl {
public:
    using CallRegistryImpl::CallRegistryImpl;
};
}  // namespace band
