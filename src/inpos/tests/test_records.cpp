// inPOS replies: read whole, written back to the front end with every declared member.
#include "inpos/records.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = common::json;
using namespace tezgaro::inpos;
using tezgaro::testing::check_cases;
using tezgaro::testing::outcome;

constexpr std::string_view DETAIL_ONLY_ID_STATUS =
    R"({"id":"a","name":null,"no":null,"status":"OPEN","createdAt":null,"totalAmount":null,"subtotalAmount":null,)"
    R"("discountRate":null,"discountAmount":null,"document":null,"deviceDocument":null,"receipt":null,)"
    R"("payments":null,"matchId":null,"note":null,"csn":null})";

TEST(InposOrderDetail, WrittenWithEveryDeclaredMember) {
    check_cases<InposOrderDetail>({
        {R"({"id":"a","status":"OPEN"})", DETAIL_ONLY_ID_STATUS},
        {R"({"id":"a","status":"OPEN","zz":{"q":[1]},"extra":[{"deep":[[[null]]]}]})", DETAIL_ONLY_ID_STATUS},
        {" \n\t"
         R"({"id":"a","status":"OPEN"})"
         "\r\n ",
         DETAIL_ONLY_ID_STATUS},
    });
    const std::string full =
        R"({"id":"o-1","name":"Masa 5","no":42,"status":"APPROVED","createdAt":"2026-12-17T10:00:00+03:00",)"
        R"("totalAmount":90,"subtotalAmount":100.5,"discountRate":0.1,"discountAmount":10.05,)"
        R"("document":{"type":"EARSIV","date":"2026-12-17","taxNo":"123","no":"A-1","slipCount":2},)"
        R"("deviceDocument":{"no":"7"},"receipt":{"no":"9","zNo":"3","eruNo":"1","date":"d"},)"
        R"("payments":[{"type":"CreditCardPayment","amount":90,"details":{"acquirer":{"name":"Banka","id":7,"r":2.0}}},)"
        R"({"type":"MealCardPayment","amount":0.5,"details":{"acquirer":"Yemek"}}],)"
        R"("matchId":"m-1","note":"","csn":["PAX1"]})";
    EXPECT_EQ(
        outcome<InposOrderDetail>(full),
        R"({"id":"o-1","name":"Masa 5","no":42,"status":"APPROVED","createdAt":"2026-12-17T10:00:00+03:00",)"
        R"("totalAmount":90.0,"subtotalAmount":100.5,"discountRate":0.1,"discountAmount":10.05,)"
        R"("document":{"type":"EARSIV","date":"2026-12-17","taxNo":"123","no":"A-1","slipCount":2},)"
        R"("deviceDocument":{"type":null,"date":null,"taxNo":null,"no":"7","slipCount":null},)"
        R"("receipt":{"no":"9","zNo":"3","eruNo":"1","date":"d"},)"
        R"("payments":[{"type":"CreditCardPayment","amount":90.0,"details":{"acquirer":{"name":"Banka","id":7,"r":2.0}}},)"
        R"({"type":"MealCardPayment","amount":0.5,"details":{"acquirer":"Yemek"}}],)"
        R"("matchId":"m-1","note":"","csn":["PAX1"]})");
}

TEST(InposOrderDetail, UnknownMembersAreSkippedHoweverDeep) {
    constexpr std::size_t DEPTH = 100000;
    std::string text =
        R"({"unknown":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + R"(,"id":"a","status":"OPEN"})";
    EXPECT_EQ(outcome<InposOrderDetail>(text), DETAIL_ONLY_ID_STATUS);
}

TEST(InposOrderDetail, ReaderErrors) {
    check_cases<InposOrderDetail>({
        {R"({"id":"a","status":null})", "error: invalid type: null, expected a string at line 1 column 23"},
        {R"({"id":"a"})", "error: missing field `status` at line 1 column 10"},
        {R"({"name":"x"})", "error: missing field `id` at line 1 column 12"},
        {R"({"id":"a","status":"OPEN","id":"a"})", "error: duplicate field `id` at line 1 column 31"},
        {R"({"id":"a","status":"OPEN","no":12.5})",
         "error: invalid type: floating point `12.5`, expected i64 at line 1 column 35"},
        {R"({"id":"a","status":"OPEN","no":1e3})",
         "error: invalid type: floating point `1000.0`, expected i64 at line 1 column 34"},
        {R"({"id":"a","status":"OPEN","no":3.0})",
         "error: invalid type: floating point `3.0`, expected i64 at line 1 column 34"},
        {R"({"id":"a","status":"OPEN","no":"12"})",
         "error: invalid type: string \"12\", expected i64 at line 1 column 35"},
        {R"({"id":"a","status":"OPEN","no":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 50"},
        {R"({"id":"a","status":"OPEN","document":{"no":12}})",
         "error: invalid type: integer `12`, expected a string at line 1 column 45"},
        {R"({"id":"a","status":"OPEN","receipt":[]})",
         "error: invalid length 0, expected struct InposOrderReceipt with 4 elements at line 1 column 38"},
        {R"({"id":"a","status":"OPEN","document":"x"})",
         "error: invalid type: string \"x\", expected struct InposOrderDocument at line 1 column 40"},
        {R"({"id":"a","status":"OPEN","payments":[{"amount":"12"}]})",
         "error: invalid type: string \"12\", expected f64 at line 1 column 52"},
        {R"({"id":"a","status":"OPEN","csn":"PAX"})",
         "error: invalid type: string \"PAX\", expected a sequence at line 1 column 37"},
        {R"({"id":"a","status":"OPEN"} {})", "error: trailing characters at line 1 column 28"},
        {"[]", "error: invalid length 0, expected struct InposOrderDetail with 16 elements at line 1 column 2"},
        {"42", "error: invalid type: integer `42`, expected struct InposOrderDetail at line 1 column 2"},
        {R"({"no":"x"})", "error: invalid type: string \"x\", expected i64 at line 1 column 9"},
        {"[\"a\",null,null,\"OPEN\",null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "error: invalid length 17, expected struct InposOrderDetail with 16 elements at line 1 column 87"},
    });
}

TEST(InposOrderDetail, PaymentsAndAcquirerKeptAsRead) {
    const auto payments_of = [](std::string_view payments) {
        auto detail =
            json::decode<InposOrderDetail>(R"({"id":"a","status":"OPEN","payments":)" + std::string(payments) + "}");
        EXPECT_TRUE(detail) << detail.error().text();
        return detail ? json::encode(detail->payments) : std::string();
    };
    EXPECT_EQ(payments_of("null"), "null");
    EXPECT_EQ(payments_of("[]"), "[]");
    // Member order and the integer/double kind of the acquirer survive.
    EXPECT_EQ(payments_of(R"([{"details":{"acquirer":{"z":1,"a":1.0,"m":[true,null,-0.0]}}}])"),
              R"([{"type":null,"amount":null,"details":{"acquirer":{"z":1,"a":1.0,"m":[true,null,-0.0]}}}])");
    EXPECT_EQ(payments_of(R"([{"details":{"acquirer":"Banka"}}])"),
              R"([{"type":null,"amount":null,"details":{"acquirer":"Banka"}}])");
    EXPECT_EQ(payments_of(R"([{"details":{"acquirer":null}}])"),
              R"([{"type":null,"amount":null,"details":{"acquirer":null}}])");
}

TEST(InposOrderDetail, AcquirerStopsAtTheRecordDepthLimit) {
    // The reply is level 1, payments 2, the payment 3, details 4: the acquirer may nest 123 more levels.
    const auto with_levels = [](std::size_t levels) {
        return R"({"id":"a","status":"OPEN","payments":[{"details":{"acquirer":)" + std::string(levels, '[') +
            std::string(levels, ']') + "}}]}";
    };
    EXPECT_TRUE(json::decode<InposOrderDetail>(with_levels(123)));
    auto too_deep = json::decode<InposOrderDetail>(with_levels(124));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}

TEST(InposPaymentRecords, ObjectsAndPositionalForms) {
    check_cases<InposOrderPayment>({
        {R"({"amount":12})", R"({"type":null,"amount":12.0,"details":null})"},
        {R"({"amount":null,"type":null,"details":null})", R"({"type":null,"amount":null,"details":null})"},
        {R"(["card",1.5,{"acquirer":"x"}])", R"({"type":"card","amount":1.5,"details":{"acquirer":"x"}})"},
        {R"([null,null,null])", R"({"type":null,"amount":null,"details":null})"},
        {R"({"amount":"12"})", "error: invalid type: string \"12\", expected f64 at line 1 column 14"},
        {R"({"amount":1,"amount":1})", "error: duplicate field `amount` at line 1 column 21"},
        {R"({"details":[]})",
         "error: invalid length 0, expected struct InposPaymentDetails with 1 element at line 1 column 13"},
        {R"(["card",1.5])",
         "error: invalid length 2, expected struct InposOrderPayment with 3 elements at line 1 column 12"},
        {R"(["card",1.5,null,null])",
         "error: invalid length 4, expected struct InposOrderPayment with 3 elements at line 1 column 22"},
    });
    check_cases<InposPaymentDetails>({
        {"{}", R"({"acquirer":null})"},
        {R"([{"name":"x"}])", R"({"acquirer":{"name":"x"}})"},
        {"[]", "error: invalid length 0, expected struct InposPaymentDetails with 1 element at line 1 column 2"},
        {"[1,2]", "error: invalid length 2, expected struct InposPaymentDetails with 1 element at line 1 column 5"},
    });
    check_cases<InposOrderDocument>({
        {R"({"no":"12","slipCount":2})", R"({"type":null,"date":null,"taxNo":null,"no":"12","slipCount":2})"},
        {R"({"no":12})", "error: invalid type: integer `12`, expected a string at line 1 column 8"},
        {R"({"slipCount":2.5})", "error: invalid type: floating point `2.5`, expected i64 at line 1 column 16"},
        {R"(["t","d","x","n",1])", R"({"type":"t","date":"d","taxNo":"x","no":"n","slipCount":1})"},
        {R"(["t","d","x","n"])",
         "error: invalid length 4, expected struct InposOrderDocument with 5 elements at line 1 column 17"},
        {R"(["t","d","x","n",1,2])",
         "error: invalid length 6, expected struct InposOrderDocument with 5 elements at line 1 column 21"},
        {R"({"type":null,"date":null,"taxNo":null,"no":null,"slipCount":null})",
         R"({"type":null,"date":null,"taxNo":null,"no":null,"slipCount":null})"},
        {R"({"date":"d","date":"d"})", "error: duplicate field `date` at line 1 column 19"},
    });
    check_cases<InposOrderReceipt>({
        {"{}", R"({"no":null,"zNo":null,"eruNo":null,"date":null})"},
        {R"({"no":"12","zNo":null})", R"({"no":"12","zNo":null,"eruNo":null,"date":null})"},
        {R"({"no":12})", "error: invalid type: integer `12`, expected a string at line 1 column 8"},
        {"[]", "error: invalid length 0, expected struct InposOrderReceipt with 4 elements at line 1 column 2"},
        {"[null,null,null,null,null]",
         "error: invalid length 5, expected struct InposOrderReceipt with 4 elements at line 1 column 26"},
        {R"({"zNo":"1","zNo":"1"})", "error: duplicate field `zNo` at line 1 column 17"},
    });
}

TEST(InposPaymentRecords, NonFiniteAmountsAreWrittenAsNull) {
    for (double amount : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
        InposOrderPayment payment{.type = "card", .amount = amount, .details = std::nullopt};
        EXPECT_EQ(json::encode(payment), R"({"type":"card","amount":null,"details":null})");
    }
}

TEST(InposPaginatedOrders, Pages) {
    check_cases<InposPaginatedOrders>({
        {R"({"items":[],"totalCount":0,"currentPage":1,"pageSize":20,"totalPages":0,"hasNext":false})",
         R"({"items":[],"totalCount":0,"currentPage":1,"pageSize":20,"totalPages":0})"},
        {R"({"items":[{"id":"a","status":"OPEN","no":3,"totalAmount":1}],"totalCount":1,"currentPage":1,)"
         R"("pageSize":20,"totalPages":1})",
         R"({"items":[{"id":"a","name":null,"no":3,"status":"OPEN","totalAmount":1.0,"subtotalAmount":null,)"
         R"("createdAt":null,"note":null}],"totalCount":1,"currentPage":1,"pageSize":20,"totalPages":1})"},
        {R"([[["a",null,null,"OPEN",null,null,null,null]],1,1,20,1])",
         R"({"items":[{"id":"a","name":null,"no":null,"status":"OPEN","totalAmount":null,"subtotalAmount":null,)"
         R"("createdAt":null,"note":null}],"totalCount":1,"currentPage":1,"pageSize":20,"totalPages":1})"},
        {R"({"items":null,"totalCount":0,"currentPage":1,"pageSize":20,"totalPages":0})",
         "error: invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"items":[],"totalCount":0,"currentPage":1,"pageSize":20,"totalPages":3.0})",
         "error: invalid type: floating point `3.0`, expected i64 at line 1 column 73"},
        {R"({"items":[],"totalCount":0,"currentPage":1,"pageSize":20})",
         "error: missing field `totalPages` at line 1 column 57"},
        {R"({"items":[{"id":"a","status":"OPEN","no":"7"}],"totalCount":0,"currentPage":1,"pageSize":20,)"
         R"("totalPages":0})",
         "error: invalid type: string \"7\", expected i64 at line 1 column 44"},
        {R"({"items":[{"id":"a"}],"totalCount":0,"currentPage":1,"pageSize":20,"totalPages":0})",
         "error: missing field `status` at line 1 column 20"},
        {"[]", "error: invalid length 0, expected struct InposPaginatedOrders with 5 elements at line 1 column 2"},
        {"[[],1,1,20]",
         "error: invalid length 4, expected struct InposPaginatedOrders with 5 elements at line 1 column 11"},
        {R"({"items":[],"items":[]})", "error: duplicate field `items` at line 1 column 20"},
        {"[[],1,1,20,1,0]",
         "error: invalid length 6, expected struct InposPaginatedOrders with 5 elements at line 1 column 15"},
    });
    check_cases<InposOrderSummary>({
        {R"({"id":"a","status":"OPEN","no":12.5})",
         "error: invalid type: floating point `12.5`, expected i64 at line 1 column 35"},
        {R"(["a",null,1,"OPEN",null,null,null])",
         "error: invalid length 7, expected struct InposOrderSummary with 8 elements at line 1 column 34"},
        {R"(["a",null,1,"OPEN",null,null,null,null,null])",
         "error: invalid length 9, expected struct InposOrderSummary with 8 elements at line 1 column 44"},
        {R"({"id":"a","name":null,"status":"OPEN","note":null})",
         R"({"id":"a","name":null,"no":null,"status":"OPEN","totalAmount":null,"subtotalAmount":null,)"
         R"("createdAt":null,"note":null})"},
        {R"({"id":null,"status":"OPEN"})", "error: invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":"a","no":1})", "error: missing field `status` at line 1 column 17"},
        {R"({"id":"a","status":"OPEN","note":"x","note":"x"})", "error: duplicate field `note` at line 1 column 44"},
    });
}

TEST(InposMatch, ListsReadWholeOrNotAtAll) {
    using Matches = std::vector<InposMatch>;
    check_cases<Matches>({
        {"[]", "[]"},
        {R"([{"id":"m","taxPayerNo":"1","taxPayerTitle":"T","csn":[],"x":1}])",
         R"([{"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":null,"name":null,"branchTitle":null,)"
         R"("branchDescription":null,"csn":[]}])"},
        {R"([{"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":"A","name":"N","branchTitle":"B",)"
         R"("branchDescription":"D","csn":["S1","S2"]}])",
         R"([{"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":"A","name":"N","branchTitle":"B",)"
         R"("branchDescription":"D","csn":["S1","S2"]}])"},
        {R"([{"id":"1","taxPayerNo":"1","taxPayerTitle":"T","csn":[]},{"taxPayerNo":"1","taxPayerTitle":"T","csn":[]},)"
         R"({"id":"3","taxPayerNo":"1","taxPayerTitle":"T","csn":[]}])",
         "error: missing field `id` at line 1 column 105"},
        {R"({"id":"m"})", "error: invalid type: map, expected a sequence at line 1 column 1"},
    });
    check_cases<InposMatch>({
        {R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T"})", "error: missing field `csn` at line 1 column 47"},
        {R"({"id":"m","taxPayerNo":"1","csn":[]})", "error: missing field `taxPayerTitle` at line 1 column 36"},
        {R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","csn":"S1"})",
         "error: invalid type: string \"S1\", expected a sequence at line 1 column 57"},
        {R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","csn":[1]})",
         "error: invalid type: integer `1`, expected a string at line 1 column 55"},
        {R"({"id":"m","id":"m"})", "error: duplicate field `id` at line 1 column 15"},
        {R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","csn":null})",
         "error: invalid type: null, expected a sequence at line 1 column 57"},
        {R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":null,"branchTitle":null,"csn":[]})",
         R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":null,"name":null,"branchTitle":null,)"
         R"("branchDescription":null,"csn":[]})"},
        {R"(["m","1","T",null,null,null,null,[],null])",
         "error: invalid length 9, expected struct InposMatch with 8 elements at line 1 column 41"},
        {R"(["m","1","T",null,null,null,null,[]])",
         R"({"id":"m","taxPayerNo":"1","taxPayerTitle":"T","type":null,"name":null,"branchTitle":null,)"
         R"("branchDescription":null,"csn":[]})"},
        {R"(["m","1","T",null,null,null,null])",
         "error: invalid length 7, expected struct InposMatch with 8 elements at line 1 column 33"},
    });
}

TEST(InposLogin, TokenChoice) {
    const auto token_of = [](std::string_view reply) -> std::string {
        auto login = json::decode<InposLoginResponse>(reply);
        if (!login) return "error: " + login.error().text();
        auto token = login_token(*login);
        return token ? *token : std::string(TokenMissing::CODE) + ": " + std::string(TokenMissing::DETAIL);
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"accessToken":"A","token":"T"})", "A"},
        {R"({"token":"T"})", "T"},
        {R"({"accessToken":null,"token":"T"})", "T"},
        {R"({"accessToken":"","token":"T"})", ""},
        {R"({"user":{"id":1},"token":"T"})", "T"},
        {R"(["A",null])", "A"},
        {"{}", "inpos_token_missing: inPOS login yanıtında token bulunamadı."},
        {R"({"accessToken":null,"token":null})", "inpos_token_missing: inPOS login yanıtında token bulunamadı."},
        {R"({"accessToken":5})", "error: invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"token":"a","token":"a"})", "error: duplicate field `token` at line 1 column 21"},
        {R"(["A"])", "error: invalid length 1, expected struct InposLoginResponse with 2 elements at line 1 column 5"},
        {R"(["A","T",null])",
         "error: invalid length 3, expected struct InposLoginResponse with 2 elements at line 1 column 14"},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(token_of(reply), expected) << reply;
}

TEST(InposBody, PasswordIsOptional) {
    const auto password_of = [](std::string_view body) -> std::string {
        auto read = json::decode<InposBody>(body);
        if (!read) return "error: " + read.error().text();
        return read->password ? "password " + *read->password : "no password";
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", "no password"},
        {R"({"password":null})", "no password"},
        {R"({"password":"p","other":1})", "password p"},
        {"[null]", "no password"},
        {"[]", "error: invalid length 0, expected struct InposBody with 1 element at line 1 column 2"},
        {R"(["p",null])", "error: invalid length 2, expected struct InposBody with 1 element at line 1 column 10"},
        {R"({"password":"p","password":"p"})", "error: duplicate field `password` at line 1 column 27"},
        {R"({"password":1})", "error: invalid type: integer `1`, expected a string at line 1 column 13"},
        {R"("p")", "error: invalid type: string \"p\", expected struct InposBody at line 1 column 3"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(password_of(body), expected) << body;
}

}  // namespace
