// tzg-fake-https from a test: the server started on a script of replies, its port, the requests it logged, and
// the client hooks (connect-to entries and the test CA) that send a client's connections for the fixed service
// hosts to it instead. Stops with the object.
#pragma once

#include "common/http_client.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::testing {

struct FakeReply {
    std::string method = "GET";
    std::string path;  // the request target without its query
    uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    std::string body;
    std::chrono::milliseconds delay{0};  // before the reply is sent
};

// One logged request.
struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool has_header(std::string_view name) const;
    std::string header(std::string_view name) const;  // empty when absent
};

// The build's test CA, and the signing key pair tests use (PKCS#8 and PKCS#1 private key, public key).
std::filesystem::path fake_https_ca_file();
std::filesystem::path test_signer_key(bool pkcs1 = false);
std::filesystem::path test_signer_public_key();

class FakeHttps {
public:
    explicit FakeHttps(std::vector<FakeReply> replies);
    ~FakeHttps();
    FakeHttps(const FakeHttps&) = delete;
    FakeHttps& operator=(const FakeHttps&) = delete;

    uint16_t port() const { return port_; }
    std::vector<FakeRequest> requests() const;

    // "HOST:443:127.0.0.1:PORT" for each host.
    std::vector<std::string> connect_to(const std::vector<std::string_view>& hosts) const;
    // Client options that reach this server for the hosts, trusting the test CA.
    common::http::ClientOptions client_options(const std::vector<std::string_view>& hosts) const;

private:
    std::filesystem::path folder_;
    int pid_ = -1;
    uint16_t port_ = 0;
};

// Moves the process into a network namespace of its own with only the loopback interface up, so that a
// request that misses its hook fails instead of leaving the machine. Call before any thread starts; false where
// the kernel does not allow it.
bool isolate_network();

}  // namespace tezgaro::testing
