/*
 * Checks what ServiceInfo::make accepts and refuses, which flags and lifetimes its records carry,
 * and how TXT properties are encoded and looked up. The refusals are made at the edge of the wire
 * limits and paired with values that just fit. A refusal must come with an error text.
 */
#include "mdns/service_info.hpp"

#include <gtest/gtest.h>

namespace tezgaro::mdns {
namespace {

// Fills in a valid host and type, so a case changes just the argument it is about. It passes no
// addresses and port 0, which make accepts.
std::expected<ServiceInfo, MdnsError> make(std::string_view instance, std::vector<TxtProperty> txt = {},
                                           std::string_view host = "KASA-1.local.",
                                           std::string_view type = "_tezgaro-satellite._tcp.local.") {
    return ServiceInfo::make(type, instance, host, {}, 0, std::move(txt));
}

TEST(ServiceInfo, AnInstanceNameWithDotsIsOneLabel) {
    const auto info = make("Tezgaro-Satellite-T.9");
    ASSERT_TRUE(info.has_value()) << info.error().text;
    EXPECT_EQ(info->full_name().labels.size(), 4u);
    EXPECT_EQ(info->fullname(), "Tezgaro-Satellite-T.9._tezgaro-satellite._tcp.local.");
}

TEST(ServiceInfo, WhatCannotBeSentWholeIsRefusedNotTruncated) {
    struct Case {
        const char* name;
        std::expected<ServiceInfo, MdnsError> made;
    };
    const std::string long_key(250, 'k');
    // In the full-name case no label is over 63 bytes, so the sum must refuse it: 64 for the
    // instance, 64 + 64 + 61 + 5 + 6 for the type and 1 for the end make 265. The long TXT string
    // is 250 + 1 + 10 = 261 bytes, counting the '='.
    Case cases[] = {
        {"64-byte instance label", make(std::string(64, 'i'))},
        {"empty instance", make("")},
        {"64-byte host label", make("a", {}, std::string(64, 'h') + ".local.")},
        {"host outside local.", make("a", {}, "kasa.example.")},
        {"host without the final dot", make("a", {}, "kasa.local")},
        {"type with an empty label", make("a", {}, "KASA-1.local.", "_x.._tcp.local.")},
        {"full name over 255 bytes",
         make(std::string(63, 'i'), {}, "KASA-1.local.",
              std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(60, 'c') + "._tcp.local.")},
        {"TXT string over 255 bytes", make("a", {{long_key, std::string(10, 'v')}})},
        {"TXT key with '='", make("a", {{"a=b", "c"}})},
        {"empty TXT key", make("a", {{"", "c"}})},
    };
    for (auto& c : cases) {
        // ASSERT stops the test here, because error() may be read only when no value is held.
        ASSERT_FALSE(c.made.has_value()) << c.name;
        EXPECT_FALSE(c.made.error().text.empty()) << c.name;
    }
    // The largest instance label that still fits, one byte below the refused one.
    EXPECT_TRUE(make(std::string(63, 'i')).has_value());
    EXPECT_TRUE(make("a", {{std::string(251, 'k'), "vvv"}}).has_value());  // exactly 255 bytes
}

TEST(ServiceInfo, RecordsCarryTheirLifetimesAndCacheFlushBits) {
    auto info = ServiceInfo::make("_tezgaro-pos._tcp.local.", "P", "KASA-1.local.",
                                  {boost::asio::ip::make_address_v4("198.18.0.1")}, 5984, {{"role", "master"}});
    ASSERT_TRUE(info.has_value());
    // Several instances answer under the same type name, so a flush on the PTR record would drop
    // the others from a listener's cache. The SRV, TXT and address records belong to one owner and
    // may replace what was held.
    EXPECT_FALSE(info->ptr_record(4500).cache_flush);
    EXPECT_TRUE(info->srv_record(4500).cache_flush);
    EXPECT_TRUE(info->txt_record(4500).cache_flush);
    const auto a = info->a_records(info->addresses(), 120);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].cache_flush);
    EXPECT_EQ(a[0].ttl, 120u);
}

TEST(TxtValue, KeysIgnoreCaseAndMissingOrBadValuesGiveEmptyText) {
    // A key without '=' is present and gives empty text, while a missing key gives nullopt, so
    // callers can tell the two apart. The bytes ff fe are not valid UTF-8 and read as empty. For a
    // repeated key the first value wins.
    const std::vector<std::string> txt = {"Role=master", "flag", "bad=\xff\xfe", "terminalId=", "dup=1", "dup=2"};
    EXPECT_EQ(txt_value(txt, "role"), "master");
    EXPECT_EQ(txt_value(txt, "FLAG"), "");
    EXPECT_EQ(txt_value(txt, "bad"), "");
    EXPECT_EQ(txt_value(txt, "terminalId"), "");
    EXPECT_EQ(txt_value(txt, "dup"), "1");
    EXPECT_EQ(txt_value(txt, "absent"), std::nullopt);
}

TEST(TxtValue, EncodingWritesAKeyAloneForNoValue) {
    // nullopt leaves out the '=', while an empty string keeps it.
    EXPECT_EQ(encode_txt({{"terminalId", "T9"}, {"flag", std::nullopt}, {"empty", ""}}),
              (std::vector<std::string>{"terminalId=T9", "flag", "empty="}));
}

}  // namespace
}  // namespace tezgaro::mdns
