// Why the hub could not set up its cloud replication; the texts reach the user unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace tezgaro::backend {

struct RemoteSyncError {
    enum class Kind : uint8_t {
        UrlUnparsable,       // the address is not a URL
        SchemeNotHttp,       // neither https nor http
        HttpsRequired,       // http towards a host that is not this machine
        CredentialsInUrl,    // a user name or password inside the address
        TokenNotHeaderSafe,  // "Bearer <token>" is not a valid header value
        ClientNotBuilt,      // the HTTP client could not be built; `client_error` says why
        LocalServerMissing,  // the hub holds no document server
    };

    Kind kind;
    std::string client_error;

    std::string text() const;
};

}  // namespace tezgaro::backend
