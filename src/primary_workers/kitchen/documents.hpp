// The kitchen ticket and kitchen event documents that the Kitchen worker writes to the store and reads back,
// with the lines of a ticket. Written (common::json::encode_value) with every required member and only the
// optional members that hold a value, never null. The schema gate checks values before a write; reading
// checks only kinds.
#pragma once

#include "common/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// One line of a ticket. It is also read on its own by `read_kitchen_ticket_item`, and inside a
// ticket it must be a JSON object.
struct KitchenTicketItem {
    std::string lineId;
    std::optional<std::vector<std::string>> lineIds;
    std::string name;
    uint64_t quantity = 0;  // 0 reads; the gate refuses it on writing
    std::optional<std::vector<std::string>> extras;
    std::optional<std::string> note;

    // This table drives both reading and writing, so a new member has to be entered here to be
    // stored at all. The quoted names are the stored keys: changing a required one makes documents
    // already stored unreadable.
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = KitchenTicketItem;
        return common::json::record<R>("KitchenTicketItem", required("lineId", &R::lineId),
                                       optional("lineIds", &R::lineIds).omit_when_empty(), required("name", &R::name),
                                       required("quantity", &R::quantity),
                                       optional("extras", &R::extras).omit_when_empty(),
                                       optional("note", &R::note).omit_when_empty())
            .with(common::json::Overlong::fewer_elements);
    }
};

struct KitchenTicketDoc {
    std::string _id;
    // `filter_recent_kitchen_tickets` keeps only documents where this is "kitchen_tickets".
    std::string db_name;
    std::string type;
    // `retain_docs_with_check_ids` drops stored tickets by this member.
    std::string checkId;
    std::string tableName;
    std::string source;
    std::string owner;
    std::optional<std::string> orderId;
    std::optional<std::string> participantId;
    std::optional<std::string> note;
    // A single entry that is not an object makes `read_kitchen_ticket` refuse the whole ticket.
    std::vector<KitchenTicketItem> items;
    std::optional<std::string> printer;
    // Decoding takes any text here; `filter_recent_kitchen_tickets` later parses it as RFC 3339
    // and passes over a ticket where that fails.
    std::string placedAt;
    std::optional<std::string> terminalId;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = KitchenTicketDoc;
        return common::json::record<R>("KitchenTicketDoc", required("_id", &R::_id), required("db_name", &R::db_name),
                                       required("type", &R::type), required("checkId", &R::checkId),
                                       required("tableName", &R::tableName), required("source", &R::source),
                                       required("owner", &R::owner), optional("orderId", &R::orderId).omit_when_empty(),
                                       optional("participantId", &R::participantId).omit_when_empty(),
                                       optional("note", &R::note).omit_when_empty(), required("items", &R::items),
                                       optional("printer", &R::printer).omit_when_empty(),
                                       required("placedAt", &R::placedAt),
                                       optional("terminalId", &R::terminalId).omit_when_empty())
            .with(common::json::Overlong::fewer_elements);
    }
};

// One step in the life of a ticket. A ticket can have several, and `dispatch_state` derives from
// them together whether it still has to be printed.
struct KitchenEventDoc {
    std::string _id;
    std::string db_name;
    std::string type;
    std::string ticketId;
    std::string checkId;
    // Kept as plain text, so an unknown status still reads. `dispatch_state` compares it exactly
    // with its three constants and ignores anything else.
    std::string status;
    std::string kitchenDeviceId;
    std::string occurredAt;
    // `dispatch_state` takes an absent attempt as 1 and goes by the highest failed one. With
    // failures at attempts 1 and 2, a resend request for attempt 2 makes attempt 3 pending, while
    // one for attempt 1 changes nothing.
    std::optional<uint32_t> attempt;
    // The text of the highest failed attempt is handed on in `FailedDispatch`.
    std::optional<std::string> detail;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = KitchenEventDoc;
        return common::json::record<R>(
                   "KitchenEventDoc", required("_id", &R::_id), required("db_name", &R::db_name),
                   required("type", &R::type), required("ticketId", &R::ticketId), required("checkId", &R::checkId),
                   required("status", &R::status), required("kitchenDeviceId", &R::kitchenDeviceId),
                   required("occurredAt", &R::occurredAt), optional("attempt", &R::attempt).omit_when_empty(),
                   optional("detail", &R::detail).omit_when_empty())
            .with(common::json::Overlong::fewer_elements);
    }
};

}  // namespace tezgaro::primary_workers::kitchen
