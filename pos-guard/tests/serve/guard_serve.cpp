// A test build of `dorvikdb serve` with the business-day guard registered on the store and one caller that
// writes as the LAN hub's satellites do (role "tezgaro:lan"), for checks over real sockets:
//
//   pos_guard_serve --tenant ID --lan-key-file FILE <the options of dorvikdb serve>
//
// A request whose X-Pairing-Key header equals the key in FILE acts as {"satellite", ["tezgaro:lan"]}; every
// other request is left to the server's own authentication. Not installed.
#include "serve.hpp"

#include <pos_guard/guard.hpp>

#include <fmt/core.h>

#include <openssl/crypto.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dorvikdb;

constexpr std::string_view USAGE = "usage: pos_guard_serve --tenant ID --lan-key-file FILE <dorvikdb serve options>\n";

bool same_key(std::string_view given, std::string_view key) {
    return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

boost::asio::awaitable<server::Reply> lan_caller(std::shared_ptr<const std::string> key, server::Request& request,
                                                 server::Context& context, server::Next next) {
    const auto given = request.headers.get("x-pairing-key");
    if (given && same_key(*given, *key)) context.user = UserCtx{"satellite", {"tezgaro:lan"}};
    co_return co_await next(request, context);
}

std::optional<std::string> read_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string key;
    if (!in || !std::getline(in, key) || key.empty()) return std::nullopt;
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> tenant;
    std::optional<std::string> key_file;
    std::vector<std::string_view> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if ((flag == "--tenant" || flag == "--lan-key-file") && i + 1 < argc) {
            (flag == "--tenant" ? tenant : key_file) = std::string(argv[++i]);
        } else {
            rest.push_back(flag);
        }
    }
    if (!tenant || !key_file) {
        fmt::print(stderr, "{}", USAGE);
        return 2;
    }
    const auto key = read_key(*key_file);
    if (!key) {
        fmt::print(stderr, "[serve] the key file {} must hold one non-empty line\n", *key_file);
        return 1;
    }
    tool::ServeHooks hooks;
    hooks.wrap_database = [tenant](Database db) { return pos_guard::register_guard(std::move(db), tenant).first; };
    auto shared_key = std::make_shared<const std::string>(*key);
    hooks.front_layers.push_back([shared_key](server::Request& request, server::Context& context, server::Next next) {
        return lan_caller(shared_key, request, context, next);
    });
    return tool::serve_with(rest, hooks);
}
