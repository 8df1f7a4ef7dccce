// The argument `serviceAccount` of calendar_list_reservations: the Google service account that signs the
// token request. Held for the one command only.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

namespace tezgaro::calendar {

struct GoogleServiceAccountInput {
    std::string clientEmail;
    std::string privateKey;  // a secret
    std::string tokenUri;    // checked by the calendar client before use

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = GoogleServiceAccountInput;
        return common::json::record<R>("GoogleServiceAccountInput", required("clientEmail", &R::clientEmail),
                                       required("privateKey", &R::privateKey), required("tokenUri", &R::tokenUri))
            .with(common::json::Overlong::fewer_elements);
    }
};

// The claims of the assertion that signs the token request, written in this order.
struct ServiceAccountClaims {
    std::string iss;    // the service account's e-mail
    std::string scope;  // read-only calendar access
    std::string aud;    // the token URI exactly as given, before trimming
    uint64_t iat = 0;   // seconds since the epoch
    uint64_t exp = 0;   // iat + 3600

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = ServiceAccountClaims;
        return common::json::record<R>("ServiceAccountClaims", required("iss", &R::iss), required("scope", &R::scope),
                                       required("aud", &R::aud), required("iat", &R::iat), required("exp", &R::exp));
    }
};

inline common::json::Read<GoogleServiceAccountInput> read_google_service_account_input(
    const boost::json::value& value) {
    return common::json::decode_value<GoogleServiceAccountInput>(value);
}

}  // namespace tezgaro::calendar
