// The wristband gateway as the band bridge reaches it: where it is (found anew at every call, from the
// environment or from the connection the running gateway publishes), the call it is sent, and how a call fails.
#pragma once

#include <band/api.hpp>
#include <common/http_client.hpp>
#include <common/record.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::commands {
struct BandState;
}

namespace tezgaro::primary_workers::band_bridge {

// The gateway may hold a call for its whole ring time; past this the call counts as failed and is sent again.
inline constexpr std::chrono::seconds CALL_TIMEOUT{35};

struct BandGatewayEndpoint {
    std::string base_url;  // without a trailing "/"
    std::optional<std::string> token;
    friend bool operator==(const BandGatewayEndpoint&, const BandGatewayEndpoint&) = default;
};

// `url`, `token` and `api_token` are TEZGARO_BAND_URL, TEZGARO_BAND_TOKEN and BAND_API_TOKEN. A url that is not
// blank wins, and the state is then not read; otherwise the running gateway's connection, copied under its lock.
std::optional<BandGatewayEndpoint> resolve_band_gateway(const std::optional<std::string>& url,
                                                        const std::optional<std::string>& token,
                                                        const std::optional<std::string>& api_token,
                                                        const commands::BandState* band_state);

struct CallRequest {
    std::string table;
    std::string call_id;
    std::optional<uint64_t> timeout_sec;  // left out when none: the gateway's own ring time applies

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CallRequest;
        return common::json::record<R>("CallRequest", required("table", &R::table), required("call_id", &R::call_id),
                                       optional("timeout_sec", &R::timeout_sec).omit_when_empty());
    }
    std::string serialize() const { return common::json::encode(*this); }
};

class BandGatewayError {
public:
    enum class Kind : uint8_t { Request, Http, Parse };

    static BandGatewayError request(std::string client_error);
    static BandGatewayError http(uint16_t status, std::string body);
    static BandGatewayError parse(std::string reader_error);

    Kind kind() const { return kind_; }
    uint16_t status() const { return status_; }
    // The display text the bridge logs.
    std::string text() const;

private:
    BandGatewayError(Kind kind, uint16_t status, std::string detail)
        : kind_(kind), status_(status), detail_(std::move(detail)) {}
    Kind kind_;
    uint16_t status_ = 0;
    std::string detail_;
};

// Nothing: no gateway is configured and nothing was sent.
using BandCallReply = std::expected<std::optional<band::BandCallResult>, BandGatewayError>;

class BandGatewayPort {
public:
    virtual ~BandGatewayPort() = default;
    virtual boost::asio::awaitable<BandCallReply> call(CallRequest request) = 0;
};

// The reply body of a failed status as text, by the reply's charset (UTF-8 when it names none or an unknown
// one); a byte-order mark at the start overrides the charset.
std::string reply_body_text(const common::http::Response& response);

struct BandGatewayClientOptions {
    band::Environment environment = band::process_environment();
    std::chrono::milliseconds timeout = CALL_TIMEOUT;
};

class BandGatewayClient final : public BandGatewayPort {
public:
    // A client that cannot be built answers every call with its error: it never falls back to one without limit.
    BandGatewayClient(boost::asio::any_io_executor executor, std::shared_ptr<const commands::BandState> band_state,
                      BandGatewayClientOptions options = {});

    boost::asio::awaitable<BandCallReply> call(CallRequest request) override;

private:
    std::optional<BandGatewayEndpoint> endpoint() const;

    common::http::Result<common::http::ClientPtr> http_;
    std::shared_ptr<const commands::BandState> band_state_;
    BandGatewayClientOptions options_;
};

}  // namespace tezgaro::primary_workers::band_bridge
