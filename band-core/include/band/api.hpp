// The gateway's HTTP API as the start builds it: the shared state of the handlers, the router on the server
// frame (CORS outermost, the token check on the head, the JSON bodies, the routes), the token and the reply
// of a waiter call, which the band bridge reads.
#pragma once

#include "band/session_handle.hpp"

#include "common/async/clock.hpp"
#include "common/random.hpp"
#include "common/record.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace dorvikdb::server {
class HttpServer;
}

namespace band {

// The reply of POST /call: all four members always written, nulls included.
struct BandCallResult {
    bool ok = false;
    std::optional<std::string> result;  // "accepted", "muted" or "timeout"
    std::optional<std::string> accepted_by;
    std::optional<std::string> error;

    friend bool operator==(const BandCallResult&, const BandCallResult&) = default;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = BandCallResult;
        return common::json::record<R>("BandCallResult", required("ok", &R::ok), defaulted("result", &R::result),
                                       defaulted("accepted_by", &R::accepted_by), defaulted("error", &R::error))
            .with(common::json::Form::object_or_array);
    }
};

// The bands by id, ordered by the id's bytes: /status and the all-bands calls follow this order.
using SessionMap = std::map<std::string, std::shared_ptr<SessionHandle>, std::less<>>;

// The waiter calls by `call_id`, shared by every /call request of one gateway run.
class CallRegistry;
std::shared_ptr<CallRegistry> make_call_registry(common::async::Clock clock = common::async::Clock::steady());

struct GatewayState {
    std::shared_ptr<const SessionMap> sessions;
    std::shared_ptr<CallRegistry> calls;
};

// Reads one environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

struct RouterOptions {
    // The web view's own origins, ahead of the fixed development ones in the allowed list.
    std::vector<std::string> shell_origins;
    Environment environment = process_environment();
    // Where a waiter call runs, apart from its request, so that a client going away does not end it.
    boost::asio::any_io_executor executor;
};

// Reads BAND_DEBUG and BAND_ALLOWED_ORIGINS now. The token is trimmed; an empty one refuses every guarded
// request.
std::unique_ptr<dorvikdb::server::App> build_router(GatewayState state, std::string_view token, RouterOptions options);

// The router served on one bound address; stop() closes the listener and every connection.
class ApiListener {
public:
    static std::expected<std::unique_ptr<ApiListener>, std::error_code> bind(
        boost::asio::io_context& io, const dorvikdb::server::App& app, const boost::asio::ip::tcp::endpoint& endpoint);
    ~ApiListener();
    ApiListener(const ApiListener&) = delete;
    ApiListener& operator=(const ApiListener&) = delete;

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void stop();

private:
    explicit ApiListener(std::unique_ptr<dorvikdb::server::HttpServer> http);
    std::unique_ptr<dorvikdb::server::HttpServer> http_;
};

// 64 lower-case hex digits of 32 bytes of the system's random source; its failure, never a weaker token.
std::expected<std::string, common::RandomError> random_gateway_token();

}  // namespace band
