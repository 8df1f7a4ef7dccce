// Records of the inPOS payment-terminal service: order details and pages (replies of getOrderById, addOrder and
// getOrders), the match list, the login reply and the password body that the hub receives from the front end.
//
// The native side neither computes with nor checks these values: a reply is read whole and written back to the
// front end with every declared member, null for what the service left out. Every member takes its positional
// element too, so the array form must hold all of them.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::inpos {

// `no` is text here but an integer in orders and summaries; each record reads its own kind.
struct InposOrderDocument {
    std::optional<std::string> type;
    std::optional<std::string> date;
    std::optional<std::string> taxNo;
    std::optional<std::string> no;
    std::optional<int64_t> slipCount;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposOrderDocument;
        return common::json::record<R>("InposOrderDocument", optional("type", &R::type), optional("date", &R::date),
                                       optional("taxNo", &R::taxNo), optional("no", &R::no),
                                       optional("slipCount", &R::slipCount));
    }
};

struct InposOrderReceipt {
    std::optional<std::string> no;
    std::optional<std::string> zNo;
    std::optional<std::string> eruNo;
    std::optional<std::string> date;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposOrderReceipt;
        return common::json::record<R>("InposOrderReceipt", optional("no", &R::no), optional("zNo", &R::zNo),
                                       optional("eruNo", &R::eruNo), optional("date", &R::date));
    }
};

// `acquirer` is held as read (a text or an object with a `name`, as the service likes) and written back unchanged.
struct InposPaymentDetails {
    std::optional<boost::json::value> acquirer;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposPaymentDetails;
        return common::json::record<R>("InposPaymentDetails", optional("acquirer", &R::acquirer));
    }
};

struct InposOrderPayment {
    std::optional<std::string> type;
    std::optional<double> amount;
    std::optional<InposPaymentDetails> details;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposOrderPayment;
        return common::json::record<R>("InposOrderPayment", optional("type", &R::type), optional("amount", &R::amount),
                                       optional("details", &R::details));
    }
};

struct InposOrderDetail {
    std::string id;
    std::optional<std::string> name;
    std::optional<int64_t> no;
    std::string status;
    std::optional<std::string> createdAt;  // held as the service writes it, never parsed
    std::optional<double> totalAmount;
    std::optional<double> subtotalAmount;
    std::optional<double> discountRate;
    std::optional<double> discountAmount;
    std::optional<InposOrderDocument> document;
    std::optional<InposOrderDocument> deviceDocument;
    std::optional<InposOrderReceipt> receipt;
    std::optional<std::vector<InposOrderPayment>> payments;
    std::optional<std::string> matchId;
    std::optional<std::string> note;
    std::optional<std::vector<std::string>> csn;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposOrderDetail;
        return common::json::record<R>(
            "InposOrderDetail", required("id", &R::id), optional("name", &R::name), optional("no", &R::no),
            required("status", &R::status), optional("createdAt", &R::createdAt),
            optional("totalAmount", &R::totalAmount), optional("subtotalAmount", &R::subtotalAmount),
            optional("discountRate", &R::discountRate), optional("discountAmount", &R::discountAmount),
            optional("document", &R::document), optional("deviceDocument", &R::deviceDocument),
            optional("receipt", &R::receipt), optional("payments", &R::payments), optional("matchId", &R::matchId),
            optional("note", &R::note), optional("csn", &R::csn));
    }
};

struct InposOrderSummary {
    std::string id;
    std::optional<std::string> name;
    std::optional<int64_t> no;
    std::string status;
    std::optional<double> totalAmount;
    std::optional<double> subtotalAmount;
    std::optional<std::string> createdAt;
    std::optional<std::string> note;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposOrderSummary;
        return common::json::record<R>("InposOrderSummary", required("id", &R::id), optional("name", &R::name),
                                       optional("no", &R::no), required("status", &R::status),
                                       optional("totalAmount", &R::totalAmount),
                                       optional("subtotalAmount", &R::subtotalAmount),
                                       optional("createdAt", &R::createdAt), optional("note", &R::note));
    }
};

struct InposPaginatedOrders {
    std::vector<InposOrderSummary> items;
    int64_t totalCount = 0;
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    int64_t totalPages = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposPaginatedOrders;
        return common::json::record<R>("InposPaginatedOrders", required("items", &R::items),
                                       required("totalCount", &R::totalCount), required("currentPage", &R::currentPage),
                                       required("pageSize", &R::pageSize), required("totalPages", &R::totalPages));
    }
};

// One match of a taxpayer's branch with its payment terminals; the reply of getMatches is a list of them,
// read whole or not at all.
struct InposMatch {
    std::string id;
    std::string taxPayerNo;
    std::string taxPayerTitle;
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> branchTitle;
    std::optional<std::string> branchDescription;
    std::vector<std::string> csn;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposMatch;
        return common::json::record<R>("InposMatch", required("id", &R::id), required("taxPayerNo", &R::taxPayerNo),
                                       required("taxPayerTitle", &R::taxPayerTitle), optional("type", &R::type),
                                       optional("name", &R::name), optional("branchTitle", &R::branchTitle),
                                       optional("branchDescription", &R::branchDescription), required("csn", &R::csn));
    }
};

// The login reply carries the bearer token under one of two names.
struct InposLoginResponse {
    std::optional<std::string> accessToken;
    std::optional<std::string> token;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposLoginResponse;
        return common::json::record<R>("InposLoginResponse", optional("accessToken", &R::accessToken),
                                       optional("token", &R::token));
    }
};

// Why a login reply gave no token; the client fails with this code and detail.
struct TokenMissing {
    static constexpr std::string_view CODE = "inpos_token_missing";
    static constexpr std::string_view DETAIL = "inPOS login yanıtında token bulunamadı.";
};

// `accessToken` when it is there (an empty text counts), else `token`.
std::expected<std::string, TokenMissing> login_token(const InposLoginResponse& reply);

// The body with which the primary's front end hands the inPOS password to the hub.
struct InposBody {
    std::optional<std::string> password;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposBody;
        return common::json::record<R>("InposBody", optional("password", &R::password));
    }
};

}  // namespace tezgaro::inpos
