// The six commands against tzg-fake-https standing in for the service: what goes on the wire, what comes back,
// the log lines, and the failures by code.
#include "common/json.hpp"
#include "inpos/address.hpp"
#include "inpos/commands.hpp"
#include "inpos/tests/captured_log.hpp"
#include "testing/fake_https/isolated_network.hpp"

#include <common/testing/coroutines.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::inpos;
using tezgaro::testing::FakeHttps;
using tezgaro::testing::FakeReply;

const std::string HOST(inpos_hosts()[0]);
const std::string BASE = "https://" + HOST;

using Captured = tezgaro::inpos::testing::CapturedLog;

Options options_for(const FakeHttps& fake, Captured& log,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    Options options{.client = fake.client_options({inpos_hosts()[0], inpos_hosts()[1]}), .timeout = timeout};
    log.attach(options.log);
    return options;
}

std::string shown(const CommandResult& result) {
    if (result) return "resolve " + common::json::to_string(*result, common::json::MemberOrder::as_stored);
    return "reject " + result.error().code + ": " + result.error().detail;
}

FakeReply reply(std::string method, std::string path, uint16_t status, std::string body) {
    return FakeReply{.method = std::move(method), .path = std::move(path), .status = status, .body = std::move(body)};
}

TEST(InposLogin, ResolvesTheTokenAndLogsNeitherPasswordNorToken) {
    FakeHttps fake({reply("POST", "/api/login", 200, R"({"accessToken":"tok","token":"other"})")});
    Captured log;
    const auto result =
        common::testing::run(inpos_login(options_for(fake, log), " " + BASE + "/api/login/ ", "a@b.c", "S3cr3t!"));
    EXPECT_EQ(shown(result), R"(resolve "tok")");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/login");
    EXPECT_EQ(requests[0].body, R"({"email":"a@b.c","password":"S3cr3t!"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_FALSE(requests[0].has_header("Idempotency-Key"));
    EXPECT_EQ(log.out,
              (std::vector<std::string>{"[inPOS] login -> " + BASE + "/api/login (email: a@b.c)",
                                        "[inPOS] login BAŞARILI (HTTP 200)"}));
    EXPECT_TRUE(log.err.empty());
    EXPECT_EQ(log.all().find("S3cr3t!"), std::string::npos);
    EXPECT_EQ(log.all().find("tok\""), std::string::npos);
}

TEST(InposLogin, RepliesByCode) {
    const struct {
        uint16_t status;
        std::string body, expected, err;
    } cases[] = {
        {200, R"({"accessToken":null,"token":""})", R"(resolve "")", ""},
        {201, R"({"token":"Bearer t"})", R"(resolve "Bearer t")", ""},
        {200, "{}", "reject inpos_token_missing: inPOS login yanıtında token bulunamadı.", ""},
        {200, "Tamam",
         "reject inpos_response_invalid: inPOS login yanıtı ayrıştırılamadı: expected value at line 1 column 1", ""},
        {500, R"({"detail":"x"})", "reject inpos_http: x (HTTP 500)", "[inPOS] login BAŞARISIZ: x (HTTP 500)"},
        {401, "", "reject inpos_http: inPOS login servisine ulaşılamadı. (HTTP 401)",
         "[inPOS] login BAŞARISIZ: inPOS login servisine ulaşılamadı. (HTTP 401)"},
    };
    for (const auto& c : cases) {
        FakeHttps fake({reply("POST", "/api/login", c.status, c.body)});
        Captured log;
        EXPECT_EQ(shown(common::testing::run(inpos_login(options_for(fake, log), BASE, "e", "p"))), c.expected)
            << c.body;
        EXPECT_EQ(log.err, c.err.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.err});
    }
}

TEST(InposRequests, ARedirectIsAFailedReplyAndIsNotFollowed) {
    FakeReply moved = reply("POST", "/api/login", 302, "");
    moved.headers.emplace_back("Location", BASE + "/api/elsewhere");
    FakeHttps fake({moved, reply("POST", "/api/elsewhere", 200, R"({"token":"t"})")});
    Captured log;
    EXPECT_EQ(shown(common::testing::run(inpos_login(options_for(fake, log), BASE, "e", "secret"))),
              "reject inpos_http: inPOS login servisine ulaşılamadı. (HTTP 302)");
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(InposRequests, AStalledReplyIsUnreachable) {
    FakeReply stalled = reply("GET", "/api/getOrderById", 200, R"({"id":"o","status":"s"})");
    stalled.delay = std::chrono::minutes(10);
    FakeHttps fake({stalled});
    Captured log;
    const auto result = common::testing::run(
        inpos_get_order_by_id(options_for(fake, log, std::chrono::milliseconds(300)), BASE, "t", "o"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "inpos_unreachable");
    EXPECT_TRUE(result.error().detail.starts_with("inPOS servisine ulaşılamadı: ")) << result.error().detail;
    EXPECT_TRUE(log.err.empty());
}

TEST(InposRequests, AnUntrustedCertificateIsUnreachable) {
    FakeHttps fake({reply("GET", "/api/getMatches", 200, "[]")});
    Captured log;
    Options options = options_for(fake, log);
    options.client.ca_file.reset();
    const auto result = common::testing::run(inpos_list_matches(options, BASE, "t", "1"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "inpos_unreachable");
    EXPECT_TRUE(fake.requests().empty());
}

TEST(InposRequests, AMissedHookFailsInsteadOfLeavingTheMachine) {
    if (!tezgaro::testing::network_isolated()) GTEST_SKIP() << "no network namespace of its own here";
    FakeHttps fake({reply("POST", "/api/login", 200, R"({"token":"t"})")});
    Captured log;
    Options options = options_for(fake, log);
    options.client.connect_to.clear();
    const auto result = common::testing::run(inpos_login(options, BASE, "e", "p"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "inpos_unreachable");
    EXPECT_TRUE(fake.requests().empty());
}

TEST(InposRequests, ARejectedAddressLogsAndSendsNothing) {
    FakeHttps fake({});
    Captured log;
    const auto result =
        common::testing::run(inpos_login(options_for(fake, log), "http://" + HOST + "/api/login", "e", "p"));
    EXPECT_EQ(result.error().code, "inpos_url_rejected");
    EXPECT_EQ(log.all(), "");
    EXPECT_TRUE(fake.requests().empty());
}

TEST(InposGetOrders, QueryHeadersAndPage) {
    FakeHttps fake({reply("GET", "/api/getOrders", 200,
                          R"({"items":[{"id":"a","status":"PAID","totalAmount":10}],"totalCount":7,"currentPage":1,)"
                          R"("pageSize":20,"totalPages":1})")});
    Captured log;
    const auto result = common::testing::run(
        inpos_get_orders(options_for(fake, log), BASE, "bearer x", {.status = "çıktı", .pageSize = 20}));
    EXPECT_EQ(shown(result),
              R"(resolve {"items":[{"id":"a","name":null,"no":null,"status":"PAID","totalAmount":10.0,)"
              R"("subtotalAmount":null,"createdAt":null,"note":null}],"totalCount":7,"currentPage":1,"pageSize":20,)"
              R"("totalPages":1})");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/getOrders?status=%C3%A7%C4%B1kt%C4%B1&pageNumber=1&pageSize=20");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer bearer x");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
    EXPECT_EQ(log.out.back(), "[inPOS] getOrders BAŞARILI (sayfa 1/1, 1 öğe, toplam 7)");
}

TEST(InposAddOrder, TheBodyIsWrittenFromItsRecord) {
    FakeHttps fake({reply("POST", "/api/addOrder", 200,
                          R"({"id":"o-1","status":"WAITING","payments":[{"details":{"acquirer":{"b":1,"a":2.0}}}]})")});
    Captured log;
    InposAddOrderRequest body{.matchId = "m",
                              .csn = {"a", "b"},
                              .name = "Masa 4",
                              .no = 7,
                              .totalAmount = 12.5,
                              .subtotalAmount = 10,
                              .discountRate = 0,
                              .discountAmount = -0.0,
                              .items = {{.name = "Çay", .quantity = 2, .unitPrice = 6.25, .vat = 10}},
                              .note = ""};
    const auto result = common::testing::run(inpos_add_order(options_for(fake, log), BASE + "/", "Bearer t", body, ""));
    ASSERT_TRUE(result) << shown(result);
    EXPECT_EQ(common::json::to_string(result->at("payments"), common::json::MemberOrder::as_stored),
              R"([{"type":null,"amount":null,"details":{"acquirer":{"b":1,"a":2.0}}}])");
    EXPECT_TRUE(result->at("receipt").is_null());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"matchId":"m","csn":["a","b"],"name":"Masa 4","no":7,"totalAmount":12.5,"subtotalAmount":10.0,)"
              R"("discountRate":0.0,"discountAmount":-0.0,"items":[{"name":"Çay","quantity":2.0,"unitPrice":6.25,)"
              R"("vat":10}],"note":""})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
    EXPECT_TRUE(requests[0].has_header("Idempotency-Key"));
    EXPECT_EQ(requests[0].header("Idempotency-Key"), "");
    EXPECT_EQ(log.out,
              (std::vector<std::string>{
                  "[inPOS] addOrder -> " + BASE +
                      "/api/addOrder (idempotencyKey: , matchId: m, csn: [\"a\", \"b\"], tutar: 12.5, kalem: 1)",
                  "[inPOS] addOrder BAŞARILI — orderId=o-1, status=WAITING"}));
}

TEST(InposReplies, RecordsByCommand) {
    const auto run_by_id = [](FakeReply answer) {
        FakeHttps fake({std::move(answer)});
        Captured log;
        return shown(common::testing::run(inpos_get_order_by_id(options_for(fake, log), BASE, "t", "o 1")));
    };
    EXPECT_EQ(run_by_id(reply("GET", "/api/getOrderById", 200, R"({"id":"o"})")),
              "reject inpos_response_invalid: inPOS getOrderById yanıtı ayrıştırılamadı: missing field `status` at "
              "line 1 column 10");
    FakeReply latin = reply("GET", "/api/getOrderById", 200, "{\"id\":\"\xE7\",\"status\":\"\xFD\"}");
    latin.headers = {{"Content-Type", "application/json; charset=ISO-8859-9"}};
    EXPECT_EQ(run_by_id(latin),
              R"(resolve {"id":"ç","name":null,"no":null,"status":"ı","createdAt":null,)"
              R"("totalAmount":null,"subtotalAmount":null,"discountRate":null,"discountAmount":null,)"
              R"("document":null,"deviceDocument":null,"receipt":null,"payments":null,"matchId":null,)"
              R"("note":null,"csn":null})");

    FakeHttps matches(
        {reply("GET", "/api/getMatches", 200, R"([{"id":"m","taxPayerNo":"1","taxPayerTitle":"T","csn":["S"]}])")});
    Captured log;
    EXPECT_TRUE(common::testing::run(inpos_list_matches(options_for(matches, log), BASE, "t", "12 3+4")));
    EXPECT_EQ(matches.requests().at(0).target, "/api/getMatches?vkn=12%203%2B4");
    EXPECT_EQ(log.out,
              (std::vector<std::string>{"[inPOS] getMatches -> " + BASE + "/api/getMatches?vkn=12%203%2B4",
                                        "[inPOS] getMatches BAŞARILI (1 eşleşme)"}));
}

TEST(InposDeleteOrder, AnyBodyOfASuccessIsIgnored) {
    FakeHttps fake({reply("POST", "/api/deleteOrder", 204, ""), reply("POST", "/api/addOrder", 204, "")});
    Captured log;
    EXPECT_EQ(shown(common::testing::run(inpos_delete_order(options_for(fake, log), BASE, "t", "o 1"))),
              "resolve null");
    EXPECT_EQ(fake.requests().at(0).body, R"({"id":"o 1"})");
    EXPECT_EQ(log.out.back(), "[inPOS] deleteOrder BAŞARILI (orderId: o 1)");
    InposAddOrderRequest body{.matchId = "m"};
    EXPECT_EQ(shown(common::testing::run(inpos_add_order(options_for(fake, log), BASE, "t", body, "k"))),
              "reject inpos_response_invalid: inPOS addOrder yanıtı ayrıştırılamadı: EOF while parsing a value at "
              "line 1 column 0");
}

}  // namespace
