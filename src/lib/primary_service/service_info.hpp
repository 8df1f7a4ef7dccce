// The reply that tells the front end where the primary listens and under which name it is announced.
#pragma once

#include "common/record.hpp"

#include <cstdint>
#include <string>

namespace tezgaro::lib::primary_service {

struct PrimaryServiceInfo {
    std::string ip;
    uint16_t port = 0;
    std::string name;
    std::string host_name;
    std::string backend;
    bool lan_exposed = false;
    std::string role;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = PrimaryServiceInfo;
        return common::json::record<R>("PrimaryServiceInfo", required("ip", &R::ip), required("port", &R::port),
                                       required("name", &R::name), required("host_name", &R::host_name),
                                       required("backend", &R::backend), required("lan_exposed", &R::lan_exposed),
                                       required("role", &R::role));
    }
};

}  // namespace tezgaro::lib::primary_service
