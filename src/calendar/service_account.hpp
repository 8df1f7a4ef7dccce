// The argument `serviceAccount` of calendar_list_reservations: the Google service account that signs the
// token request. Held for the one command only.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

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

inline common::json::Read<GoogleServiceAccountInput> read_google_service_account_input(
    const boost::json::value& value) {
    return common::json::decode_value<GoogleServiceAccountInput>(value);
}

}  // namespace tezgaro::calendar
