// Every row of the hub's error table as the client receives it, and the table's names kept to one status each.
#include "lan_hub/hub_error.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace tezgaro;
using lan_hub::HUB_ERRORS;

TEST(HubErrors, EveryRowAnswersItsStatusWithItsNameAndReason) {
    for (const auto& row : HUB_ERRORS) {
        const std::string name(row.name);
        // The reply is built from the kind alone, so a kind that led to another row would show as
        // a wrong status, name or reason.
        const auto reply = lan_hub::hub_error_reply(row.kind);
        EXPECT_EQ(reply.status, row.http_status) << name;
        EXPECT_GE(row.http_status, 400) << name;
        EXPECT_LT(row.http_status, 600) << name;
        EXPECT_TRUE(reply.is_json()) << name;
        const auto body = boost::json::parse(reply.body).as_object();
        EXPECT_EQ(body.size(), 2u) << reply.body;
        EXPECT_EQ(body.at("error").as_string(), row.name);
        EXPECT_EQ(body.at("reason").as_string(), row.reason) << name;
        EXPECT_FALSE(name.empty());
        // An empty name would pass this search as well, which is why emptiness is checked on its
        // own.
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-"), std::string::npos) << name;
    }
}

TEST(HubErrors, OneNameIsOneStatusHereAndInTheServersTable) {
    std::map<std::string, uint16_t> status_of;
    for (const auto& row : dorvikdb::server::SERVER_ERRORS) status_of.emplace(row.name, row.http_status);
    for (const auto& row : HUB_ERRORS) {
        // emplace keeps the value already stored under a known name, so seen->second is the first
        // status met, from the server's table or an earlier row. A new name simply matches itself.
        const auto [seen, added] = status_of.emplace(row.name, row.http_status);
        EXPECT_EQ(seen->second, row.http_status) << row.name;
    }
}

}  // namespace
