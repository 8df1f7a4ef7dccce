// The ticket board's weak tag and the text-member read.
#include "common/hex.hpp"
#include "lan_kitchen/routes/ticket_etag_private.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro::lan_kitchen;

// A multiple of 15,000 ms: 1,767,225,600,000 / 15,000 = 117,815,040 exactly, so AT is the first
// millisecond of its period. AT + 14,999 still divides down to that number, and AT + 15,000 gives
// 117,815,041.
constexpr int64_t AT = 1'767'225'600'000;

TEST(KitchenTicketsEtag, TheTagFollowsTheSequenceTheFilterAndTheFifteenSecondPeriod) {
    const std::string empty_digest = common::sha256_hex("").substr(0, 12);
    EXPECT_EQ(kitchen_tickets_etag("42", std::nullopt, AT), "W/\"42-" + empty_digest + "-117815040\"");
    EXPECT_EQ(kitchen_tickets_etag("42", std::set<std::string>{}, AT), kitchen_tickets_etag("42", std::nullopt, AT));
    EXPECT_EQ(kitchen_tickets_etag("7-g1AAAA", std::set<std::string>{"Izgara", "Bar"}, AT),
              "W/\"7-g1AAAA-" + common::sha256_hex("Bar\x1fIzgara").substr(0, 12) + "-117815040\"");
    EXPECT_EQ(kitchen_tickets_etag("42", std::set<std::string>{""}, AT), kitchen_tickets_etag("42", std::nullopt, AT));
    EXPECT_NE(kitchen_tickets_etag("42", std::set<std::string>{"", "a"}, AT),
              kitchen_tickets_etag("42", std::set<std::string>{"a"}, AT));
    EXPECT_EQ(kitchen_tickets_etag("42", std::nullopt, AT + 14'999), kitchen_tickets_etag("42", std::nullopt, AT));
    EXPECT_NE(kitchen_tickets_etag("42", std::nullopt, AT + 15'000), kitchen_tickets_etag("42", std::nullopt, AT));
}

// A number, a null and a missing member all give an empty optional, so a caller cannot tell them
// apart.
TEST(KitchenJsonMember, OnlyAStringMemberIsText) {
    const boost::json::object object{{"a", "x"}, {"n", 5}, {"z", nullptr}};
    EXPECT_EQ(json_str_member(object, "a"), "x");
    EXPECT_FALSE(json_str_member(object, "n"));
    EXPECT_FALSE(json_str_member(object, "z"));
    EXPECT_FALSE(json_str_member(object, "missing"));
}

}  // namespace
