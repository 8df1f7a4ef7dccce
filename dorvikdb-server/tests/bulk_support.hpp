// Support of the bulk route tests: an application whose database carries a validator, built as the hub builds
// its server, with callers named by a layer in front.
#pragma once

#include "support.hpp"

#include <dorvikdb/validate.hpp>

#include <map>
#include <string>

namespace dorvikdb::server::testing {

// Refuses the documents named in `verdicts` with the error given there.
class VerdictValidator final : public Validator {
public:
    std::map<std::string, DbError> verdicts;

    std::string name() const override { return "verdicts"; }
    DbResult<void> validate(const Document& incoming, const std::optional<Document>&, ValidationRequest&) override {
        if (auto it = verdicts.find(incoming.id); it != verdicts.end()) co_return std::unexpected(it->second);
        co_return std::expected<void, DbError>{};
    }
};

// As the hub builds its server: every interface, no administrator configured, so a caller named by the layer
// in front keeps its context and every other request is the administrator.
inline ServerConfig hub_config() {
    ServerConfig config = alldata_config();
    config.host = "0.0.0.0";
    return config;
}

struct GuardedApp {
    explicit GuardedApp(ServerConfig config = hub_config())
        : adapter(dorvikdb::testing::memory_adapter()),
          validator(std::make_shared<VerdictValidator>()),
          app(build_app(Database(adapter).with_validator(validator), config)) {
        // Stands in for the hub's layer, which names LAN callers before the server's authentication runs.
        app->add_outer_layer([](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
            if (auto name = request.headers.get(CALLER_HEADER)) context.user = UserCtx{std::string(*name), {"waiter"}};
            co_return co_await next(request, context);
        });
    }

    static constexpr std::string_view CALLER_HEADER = "X-Test-Caller";

    // A request as the administrator when `admin` is set, else as a caller without administrator rights.
    Reply call(std::string method, std::string_view target, std::string body, bool admin = true,
               std::initializer_list<std::pair<std::string, std::string>> headers = {}) const {
        Request request = Request::make(std::move(method), target, std::move(body));
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        if (!admin) request.headers.add(std::string(CALLER_HEADER), "waiter");
        return dorvikdb::testing::run(app->handle(std::move(request)));
    }
    // A JSON request.
    Reply send(std::string method, std::string_view target, std::string json, bool admin = true) const {
        return call(std::move(method), target, std::move(json), admin, {{"Content-Type", "application/json"}});
    }
    uint64_t doc_count() const { return dorvikdb::testing::run(adapter->info())->doc_count; }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<VerdictValidator> validator;
    std::unique_ptr<App> app;
};

}  // namespace dorvikdb::server::testing
