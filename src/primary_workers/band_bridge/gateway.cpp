/*
 * Sends a waiter call to the wristband gateway as a JSON POST and sorts what comes back into a
 * decoded result, an empty reply or one of three kinds of error. The endpoint is worked out anew
 * for each call, from the configured environment or else from the connection published in the band
 * state, so a changed connection takes effect with the next call. A body is converted to readable
 * text only when the status reports failure; a successful one goes straight to the JSON decoder.
 */
#include "primary_workers/band_bridge/gateway.hpp"

#include "commands/states.hpp"

#include <common/text.hpp>

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tezgaro::primary_workers::band_bridge {

namespace {

using Kind = BandGatewayError::Kind;

// The texts' beginnings, in the order of `Kind`.
constexpr std::array<std::string_view, 3> ERROR_PREFIXES = {
    "bileklik isteği başarısız: ",
    "bileklik gateway HTTP ",
    "bileklik yanıtı ayrıştırılamadı: ",
};
// Tied to the last enumerator, because `text()` indexes the table by kind without a bounds check.
static_assert(ERROR_PREFIXES.size() == static_cast<size_t>(Kind::Parse) + 1);
constexpr std::string_view UNKNOWN_STATUS = "<unknown status code>";

std::string client_error_text(const common::http::Error& error) {
    std::string text = error.message;
    // Flattens the chain of causes into one line, as in "send failed: connection reset".
    for (const auto& cause : error.causes) text += ": " + cause;
    return text;
}

std::string without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

// Treats blank text like absent text and returns the rest trimmed, so callers need a single test
// for "not set".
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = common::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

struct Bom {
    std::string_view bytes;
    const char* charset;
};
// No mark is the beginning of another, so the order of the entries does not affect which one
// matches.
constexpr std::array<Bom, 3> BOMS = {{{"\xEF\xBB\xBF", "UTF-8"}, {"\xFF\xFE", "UTF-16LE"}, {"\xFE\xFF", "UTF-16BE"}}};

common::http::Request call_request(const BandGatewayEndpoint& target, const CallRequest& request,
                                   std::chrono::milliseconds timeout) {
    common::http::Request out;
    out.method = "POST";
    // Relies on `base_url` having lost its trailing slashes in `resolve_band_gateway`; otherwise
    // the path would start with two.
    out.url = target.base_url + "/call";
    out.headers.push_back({"Content-Type", "application/json"});
    if (target.token) out.headers.push_back({"x-band-token", *target.token});
    out.body = request.serialize();
    out.timeout = timeout;
    return out;
}

}  // namespace

BandGatewayError BandGatewayError::request(std::string client_error) {
    // The status is 0 for this kind and for `Parse`; `text()` prints it only for `Http`.
    return BandGatewayError(Kind::Request, 0, std::move(client_error));
}
BandGatewayError BandGatewayError::http(uint16_t status, std::string body) {
    return BandGatewayError(Kind::Http, status, std::move(body));
}
BandGatewayError BandGatewayError::parse(std::string reader_error) {
    return BandGatewayError(Kind::Parse, 0, std::move(reader_error));
}

std::string BandGatewayError::text() const {
    std::string out(ERROR_PREFIXES[static_cast<size_t>(kind_)]);
    // Status 404 with the body "x" reads "bileklik gateway HTTP 404 Not Found: x"; a status
    // without a known phrase gets the placeholder in its stead.
    if (kind_ == Kind::Http) {
        out += fmt::format("{} {}: ", status_, common::reason_phrase(status_).value_or(UNKNOWN_STATUS));
    }
    out += detail_;
    return out;
}

std::optional<BandGatewayEndpoint> resolve_band_gateway(const std::optional<std::string>& url,
                                                        const std::optional<std::string>& token,
                                                        const std::optional<std::string>& api_token,
                                                        const commands::BandState* band_state) {
    // A given URL settles the matter: the band state is not consulted, and the published token is
    // never paired with this address. The first token wins if it is not blank, then the second;
    // with neither, the request carries no token header.
    if (auto given = non_blank(url)) {
        auto chosen = non_blank(token);
        if (!chosen) chosen = non_blank(api_token);
        return BandGatewayEndpoint{without_trailing_slashes(*given), std::move(chosen)};
    }
    if (!band_state || !band_state->connection) return std::nullopt;
    const auto published = band_state->connection->get();
    if (!published) return std::nullopt;
    std::string base = without_trailing_slashes(common::trim(published->url));
    if (base.empty()) return std::nullopt;
    return BandGatewayEndpoint{std::move(base), non_blank(published->token)};
}

std::string reply_body_text(const common::http::Response& response) {
    std::string_view body = response.body;
    std::string charset = common::declared_charset(response.header("Content-Type").value_or(""));
    for (const auto& bom : BOMS) {
        if (body.starts_with(bom.bytes)) {
            body.remove_prefix(bom.bytes.size());
            // A byte order mark outranks the charset declared in the header, and is itself cut
            // from the text.
            charset = bom.charset;
            break;
        }
    }
    const bool utf8 = charset.empty() || common::equal_ignoring_ascii_case(charset, "utf-8") ||
        common::equal_ignoring_ascii_case(charset, "utf8");
    if (!utf8) {
        // A conversion that fails falls through to the lossy reading below, so the error still
        // shows something of the body.
        if (auto converted = common::convert_to_utf8(body, charset)) return std::move(*converted);
    }
    return common::lossy_utf8(body);
}

BandGatewayClient::BandGatewayClient(boost::asio::any_io_executor executor,
                                     std::shared_ptr<const commands::BandState> band_state,
                                     BandGatewayClientOptions options)
    : http_(common::http::Client::create(std::move(executor))),
      band_state_(std::move(band_state)),
      options_(std::move(options)) {}

std::optional<BandGatewayEndpoint> BandGatewayClient::endpoint() const {
    // Text that is not valid UTF-8 counts as unset.
    const auto read = [this](std::string_view name) -> std::optional<std::string> {
        // Variables are read only through the function in the options; without one, each counts as
        // unset.
        auto v = options_.environment ? options_.environment(name) : std::nullopt;
        if (v && !common::is_valid_utf8(*v)) return std::nullopt;
        return v;
    };
    const auto url = read("TEZGARO_BAND_URL");
    // The tokens are read only once the URL is known to be set, and the null state keeps the
    // published connection out of this branch. A blank URL leads to the band state alone, whatever
    // tokens are set.
    if (non_blank(url)) return resolve_band_gateway(url, read("TEZGARO_BAND_TOKEN"), read("BAND_API_TOKEN"), nullptr);
    return resolve_band_gateway(std::nullopt, std::nullopt, std::nullopt, band_state_.get());
}

boost::asio::awaitable<BandCallReply> BandGatewayClient::call(CallRequest request) {
    auto target = endpoint();
    // An empty optional is a success without a result, which `on_gateway_result` takes as a closed
    // call and not as a gateway error.
    if (!target) co_return std::optional<band::BandCallResult>();
    // The constructor keeps a failed client creation in `http_`, and each call with an endpoint
    // reports it here as a request error.
    if (!http_) co_return std::unexpected(BandGatewayError::request(client_error_text(http_.error())));
    common::http::Request out = call_request(*target, request, options_.timeout);
    auto reply = co_await (*http_)->async_send(std::move(out));
    if (!reply) {
        // A reply whose head arrived but whose body could not be read is a decode failure on success.
        const auto& got = reply.error().received;
        if (got && got->status >= 200 && got->status <= 299)
            co_return std::unexpected(BandGatewayError::parse(client_error_text(reply.error())));
        // The status arrived but the body did not, so the error carries an empty text.
        if (got) co_return std::unexpected(BandGatewayError::http(got->status, ""));
        co_return std::unexpected(BandGatewayError::request(client_error_text(reply.error())));
    }
    if (reply->status < 200 || reply->status > 299)
        co_return std::unexpected(BandGatewayError::http(reply->status, reply_body_text(*reply)));
    auto result = common::json::decode<band::BandCallResult>(reply->body);
    if (!result) co_return std::unexpected(BandGatewayError::parse(result.error().text_with_path()));
    co_return std::optional<band::BandCallResult>(std::move(*result));
}

}  // namespace tezgaro::primary_workers::band_bridge
