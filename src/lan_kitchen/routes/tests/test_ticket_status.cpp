// A display's status report: every refusal of the event's shape in its order, the ticket it names, the write
// as a LAN satellite through the store's guard, and the repeat that is answered as already done.
#include "lan_kitchen/routes/ticket_status.hpp"
#include "lan_hub/user_ctx.hpp"
#include "lan_kitchen/routes/tests/board_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using kitchen_test::at;
using kitchen_test::KitchenHub;
using kitchen_test::NOW;
using kitchen_test::Served;
using tezgaro::lan_hub::HubError;

// The ticket id keeps its own colon-separated parts, so an event id built from it reads
// "kitchen-event:kitchen-ticket:check-1:Mutfak:PREPARING". StatusBed stores a ticket under this
// id, which lets the same constant serve the shape tests and the route tests.
constexpr std::string_view TICKET = "kitchen-ticket:check-1:Mutfak";

// Builds an event that passes the shape rules: exactly thirteen members, both device fields equal,
// the three times equal, and an _id made from the ticket and the status. A test that changes the
// status or ticket afterwards must rebuild _id too, or it breaks a second rule.
json::object event(std::string_view device_id, std::string_view status = "PREPARING", int64_t at_ms = NOW) {
    return {{"_id", fmt::format("kitchen-event:{}:{}", TICKET, status)},
            {"db_name", "kitchen_events"},
            {"type", "kitchen_event"},
            {"schemaVersion", 1},
            {"createdAt", at(at_ms)},
            {"updatedAt", at(at_ms)},
            {"deviceId", device_id},
            {"tenantId", "T1"},
            {"ticketId", TICKET},
            {"checkId", "check-1"},
            {"status", status},
            {"kitchenDeviceId", device_id},
            {"occurredAt", at(at_ms)}};
}

TEST(KitchenStatus, EachBrokenRuleIsRefusedWithItsOwnAnswerInOrder) {
    const std::string device = "kds-lan-0123456789abcdef";
    using Change = std::function<void(json::object&)>;
    // Captures name and value by copy, because the returned change runs later in the loop, after
    // these arguments are gone.
    const auto set = [](std::string name, json::value value) {
        return Change([=](json::object& e) { e[name] = value; });
    };
    // Some rows break two rules at once, and the expected answer fixes which is checked first.
    // Setting status to CANCELLED leaves an _id ending in PREPARING, yet the answer is
    // KitchenEventStatus, so status is judged before the id. The "other ticket" row does the same
    // for the ticket. A nullopt refusal means the event is accepted.
    const struct {
        std::string name;
        Change change;
        std::string_view path_ticket = TICKET;
        std::optional<HubError> refusal;
    } cases[] = {
        {"valid", [](json::object&) {}, TICKET, std::nullopt},
        {"fourteenth member", set("attempt", 1), TICKET, HubError::KitchenEventMembers},
        {"no deviceId", [](json::object& e) { e.erase("deviceId"); }, TICKET, HubError::KitchenEventMembers},
        {"cancelled", set("status", "CANCELLED"), TICKET, HubError::KitchenEventStatus},
        {"dispatched", set("status", "DISPATCHED"), TICKET, HubError::KitchenEventStatus},
        {"lower case", set("status", "ready"), TICKET, HubError::KitchenEventStatus},
        {"other ticket", set("ticketId", "kitchen-ticket:other"), TICKET, HubError::KitchenEventTicket},
        {"path without prefix",
         [](json::object& e) {
             // Path, ticketId and _id agree here, so the missing "kitchen-ticket:" prefix is the
             // one thing left to refuse.
             e["ticketId"] = "check-1:Mutfak";
             e["_id"] = "kitchen-event:check-1:Mutfak:PREPARING";
         },
         "check-1:Mutfak", HubError::KitchenEventTicket},
        {"bare prefix",
         [](json::object& e) {
             // The double colon in _id is right for this ticket: the prefix's own colon, then the
             // one that separates the status.
             e["ticketId"] = "kitchen-ticket:";
             e["_id"] = "kitchen-event:kitchen-ticket::PREPARING";
         },
         "kitchen-ticket:", std::nullopt},  // 15 bytes: passes the shape; no ticket has that id
        {"id of another status", set("_id", json::value(fmt::format("kitchen-event:{}:READY", TICKET))), TICKET,
         HubError::KitchenEventId},
        {"wrong collection", set("db_name", "kitchen_tickets"), TICKET, HubError::KitchenEventCollection},
        {"wrong type", set("type", "check_event"), TICKET, HubError::KitchenEventCollection},
        {"another device", set("deviceId", "kds-lan-ffffffffffffffff"), TICKET, HubError::KitchenEventDevice},
        {"device before tenant",
         [](json::object& e) {
             // Breaks the device and the tenant together; the device answer must win. The number 7
             // also shows that a kitchenDeviceId that is not text counts as a wrong device.
             e["kitchenDeviceId"] = 7;
             e["tenantId"] = "T2";
         },
         TICKET, HubError::KitchenEventDevice},
        {"another tenant", set("tenantId", "T2"), TICKET, HubError::KitchenEventTenant},
        {"tenant before blank", set("tenantId", " "), TICKET, HubError::KitchenEventTenant},
        {"schema 1.0", set("schemaVersion", 1.0), TICKET, HubError::KitchenEventSchema},
        {"schema 0", set("schemaVersion", 0), TICKET, HubError::KitchenEventSchema},
        {"schema -1", set("schemaVersion", -1), TICKET, HubError::KitchenEventSchema},
        {"schema text", set("schemaVersion", "1"), TICKET, HubError::KitchenEventSchema},
        {"schema 2", set("schemaVersion", 2), TICKET, std::nullopt},
        {"empty check", set("checkId", ""), TICKET, HubError::KitchenEventNoCheck},
        {"number check", set("checkId", 1), TICKET, HubError::KitchenEventNoCheck},
        {"created differs", set("createdAt", json::value(at(NOW - 1))), TICKET, HubError::KitchenEventTimes},
        {"updated differs", set("updatedAt", json::value(at(NOW + 1))), TICKET, HubError::KitchenEventTimes},
        {"three non-texts",
         [](json::object& e) {
             // Three values that also differ from one another, so KitchenEventNotIso rather than
             // KitchenEventTimes shows that their type is judged before their equality.
             e["createdAt"] = 1;
             e["updatedAt"] = nullptr;
             e["occurredAt"] = true;
         },
         TICKET, HubError::KitchenEventNotIso},
        {"not iso",
         [](json::object& e) {
             // The same text goes into the three members, so the equality rule holds and the
             // refusal can come only from the format.
             for (auto name : {"createdAt", "updatedAt", "occurredAt"}) e[name] = "01.01.2026 00:00";
         },
         TICKET, HubError::KitchenEventNotIso},
    };
    // A fresh event per row keeps one row's change from leaking into the next.
    for (const auto& c : cases) {
        json::object body = event(device);
        c.change(body);
        EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(body, c.path_ticket, device, "T1", NOW),
                  c.refusal)
            << c.name;
    }
    EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(json::array{}, TICKET, device, "T1", NOW),
              HubError::KitchenEventNotObject);

    // With no tenant on the hub's side there is nothing to compare with, so a blank tenantId gets
    // its own answer. Space and tab count as blank. In the table above, where the hub has T1, a
    // blank one is answered as another tenant instead.
    json::object blank = event(device);
    blank["tenantId"] = " \t";
    EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(blank, TICKET, device, std::nullopt, NOW),
              HubError::KitchenEventNoTenant);
    blank["tenantId"] = "any";
    EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(blank, TICKET, device, std::nullopt, NOW),
              std::nullopt)
        << "a hub without a tenant leaves the tenant to the guard";
}

// The edge is tested to the millisecond on both sides of NOW: 300,000 ms is accepted and 300,001
// ms is refused.
TEST(KitchenStatus, TheClockWindowIsFiveMinutesEitherWayInclusive) {
    const std::string device = "kds-lan-0123456789abcdef";
    const struct {
        int64_t offset;
        bool accepted;
    } cases[] = {{-300'000, true}, {300'000, true}, {-300'001, false}, {300'001, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(event(device, "READY", NOW + c.offset), TICKET,
                                                                      device, "T1", NOW),
                  c.accepted ? std::nullopt : std::optional(HubError::KitchenEventClock))
            << c.offset;
    }
    json::object offset = event(device);
    // 03:04 at +03:00 is 00:04 UTC. If the offset were ignored, the time would land about three
    // hours away from NOW and fail the window.
    for (auto name : {"createdAt", "updatedAt", "occurredAt"}) offset[name] = "2026-01-01T03:04:00+03:00";
    EXPECT_EQ(tezgaro::lan_kitchen::validate_kitchen_status_event(offset, TICKET, device, "T1", NOW), std::nullopt)
        << "an offset other than Z, four minutes off";
}

// Refuses every write of a kitchen event, as the guard refuses one it finds against its rules.
class RefusingGuard final : public dorvikdb::Validator {
public:
    std::string name() const override { return "refusing"; }
    dorvikdb::DbResult<void> validate(const dorvikdb::Document& incoming, const std::optional<dorvikdb::Document>&,
                                      dorvikdb::ValidationRequest& request) override {
        // Recorded before the decision, so a refused write leaves its user here too.
        users.push_back(request.user());
        // Documents with other ids pass even while refuse is set, so the refusal stays limited to
        // the event itself.
        if (incoming.id.starts_with("kitchen-event:") && refuse)
            co_return std::unexpected(dorvikdb::DbError::forbidden("kural"));
        co_return std::expected<void, dorvikdb::DbError>{};
    }
    // Read on each validation, so a test can switch it after the hub has been built.
    bool refuse = false;
    std::vector<dorvikdb::UserCtx> users;
};

// Member order matters: the guard must exist before the hub that receives it, and the hub before
// the display is paired with it. The bed keeps its own shared pointer so that tests can still
// reach the guard inside the hub.
struct StatusBed {
    std::shared_ptr<RefusingGuard> guard = std::make_shared<RefusingGuard>();
    KitchenHub hub{"T1", {}, guard};
    std::string authorization = hub.paired_display();

    // Without this ticket a report on TICKET would be answered 404 before any write.
    StatusBed() {
        auto doc = kitchen_test::ticket("check-1:Mutfak", "check-1", NOW);
        write(hub, doc);
    }
    Served post(const json::object& body, std::string_view ticket = TICKET) {
        return post_text(common::json::to_string(body), ticket);
    }
    // Takes raw text so that tests can send bodies that are not JSON or are padded to an exact
    // size; post goes through it as well.
    Served post_text(std::string body, std::string_view ticket = TICKET) {
        return hub.serve("POST", fmt::format("/_tezgaro/kitchen/tickets/{}/status", ticket), std::move(body),
                         {{"Authorization", authorization}});
    }
};

TEST(KitchenStatus, ARepeatedReportIsIdempotentAndTheNextStatusIsStored) {
    StatusBed bed;
    const Served first = bed.post(event(bed.hub.device_id));
    EXPECT_EQ(first.reply.status, 200) << first.reply.body;
    EXPECT_EQ(first.reply.body, fmt::format(R"({{"idempotent":false,"status":"PREPARING","ticketId":"{}"}})", TICKET));
    EXPECT_EQ(first.header("Cache-Control"), "no-store");
    // The same event has the same _id, so the second report is recognised as already stored and
    // still succeeds.
    EXPECT_EQ(bed.post(event(bed.hub.device_id)).json().at("idempotent"), true);

    // READY gives a different _id, so this is a new document beside the PREPARING one, not an
    // update of it.
    EXPECT_EQ(bed.post(event(bed.hub.device_id, "READY")).json().at("idempotent"), false);
    auto stored = common::testing::run(bed.hub.store.get(fmt::format("kitchen-event:{}:READY", TICKET)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body.at("kitchenDeviceId").as_string(), bed.hub.device_id);
    EXPECT_EQ(stored->body.at("deviceId").as_string(), bed.hub.device_id);
    EXPECT_FALSE(stored->body.as_object().contains("_id")) << "the id is the document's, not a member";
    ASSERT_FALSE(bed.guard->users.empty());
    EXPECT_EQ(bed.guard->users.back(), tezgaro::lan_hub::lan_user_ctx(tezgaro::lan_hub::HubCaller::lan_peer))
        << "written as a LAN satellite";
}

TEST(KitchenStatus, WhatTheTicketSaysDecidesBeforeTheWrite) {
    StatusBed bed;
    // This ticket exists under the requested id but belongs to another collection, and the next
    // one is a tombstone. Both must look the same to the display as an id that was never stored.
    auto other_collection = kitchen_test::ticket("check-2:Mutfak", "check-2", NOW);
    other_collection["db_name"] = "tables";
    write(bed.hub, other_collection);
    auto deleted = kitchen_test::ticket("check-3:Mutfak", "check-3", NOW);
    deleted["_deleted"] = true;
    write(bed.hub, deleted);

    // Keeps path, ticketId and _id in step, so the event passes the shape rules and the answer
    // comes from the stored ticket.
    const auto event_for = [&](std::string_view ticket_id, std::string_view check_id) {
        json::object body = event(bed.hub.device_id);
        body["ticketId"] = ticket_id;
        body["_id"] = fmt::format("kitchen-event:{}:PREPARING", ticket_id);
        body["checkId"] = check_id;
        return bed.post(body, ticket_id);
    };
    for (std::string_view missing :
         {"kitchen-ticket:none", "kitchen-ticket:check-2:Mutfak", "kitchen-ticket:check-3:Mutfak"}) {
        // The event names check-1 although two of these tickets belong to other checks; the 404
        // shows that a usable ticket is required before its check is compared.
        const Served refused = event_for(missing, "check-1");
        EXPECT_EQ(refused.reply.status, 404) << missing;
        EXPECT_EQ(refused.reply.body, R"({"error":"not-found","reason":"Mutfak fişi bulunamadı."})") << missing;
    }
    const Served other_check = event_for(TICKET, "check-9");
    EXPECT_EQ(other_check.reply.status, 400);
    EXPECT_EQ(other_check.json().at("reason"), "Olayın adisyonu fişin adisyonuyla aynı değil.");
    // Relies on the fixture's own ticket writes not reaching the guard, since three of them came
    // before this line.
    EXPECT_TRUE(bed.guard->users.empty()) << "nothing was written";
}

TEST(KitchenStatus, TheBodyIsReadWithinItsLimitAndAsJsonBeforeItsShape) {
    StatusBed bed;
    const struct {
        std::string body;
        uint16_t status;
        std::string reason;
    } cases[] = {
        {"{", 400, "Gövde JSON değil."},
        {"", 400, "Gövde JSON değil."},
        {"[1]", 400, "Gövde bir olay belgesi olmalı."},
        {std::string(16'385, ' '), 413, ""},
    };
    // The 16,385 spaces are not JSON either, so 413 instead of 400 shows that size is judged
    // before parsing. That reply has no body, hence the empty reason.
    for (const auto& c : cases) {
        const Served refused = bed.post_text(c.body);
        EXPECT_EQ(refused.reply.status, c.status) << c.body.substr(0, 10);
        if (!c.reason.empty())
            EXPECT_EQ(refused.json().at("reason").as_string(), c.reason);
        else
            EXPECT_TRUE(refused.reply.body.empty());
    }
    std::string padded = common::json::to_string(event(bed.hub.device_id));
    // JSON allows trailing whitespace, so padding reaches 16,384 bytes without changing the event.
    // The subtraction is unsigned and needs the event to be shorter than the limit.
    padded += std::string(16'384 - padded.size(), ' ');
    EXPECT_EQ(bed.post_text(padded).reply.status, 200) << "exactly the limit";

    // READY has not been stored in this bed, so the reply cannot be that of a repeat. A foreign
    // tenant is answered 403, while the malformed bodies above get 400.
    json::object other_tenant = event(bed.hub.device_id, "READY");
    other_tenant["tenantId"] = "T2";
    const Served refused = bed.post(other_tenant);
    EXPECT_EQ(refused.reply.status, 403);
    EXPECT_EQ(refused.reply.body, R"({"error":"forbidden","reason":"Olay başka bir işletmeye ait."})");
}

TEST(KitchenStatus, AGuardRefusalIsA403WithOneLine) {
    StatusBed bed;
    bed.guard->refuse = true;
    // Created after the bed so that set-up is left out of the exact line count below.
    tezgaro::testing::LogCapture log;
    const Served refused = bed.post(event(bed.hub.device_id));
    EXPECT_EQ(refused.reply.status, 403);
    // The guard's own text, "kural", goes to the log and not to the display.
    EXPECT_EQ(refused.reply.body, R"({"error":"forbidden","reason":"Olay kasa kurallarınca reddedildi."})");
    EXPECT_EQ(log.count("[LAN] Mutfak olayı reddedildi: forbidden: kural"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    bed.guard->refuse = false;
    // The failure is set by call number: the count so far plus one means the next bulk_docs call.
    // The earlier refusal stored nothing, so this repeated event does reach the write.
    bed.hub.adapter->fail_call(tezgaro::testing::AdapterOp::bulk_docs,
                               bed.hub.adapter->calls(tezgaro::testing::AdapterOp::bulk_docs) + 1,
                               dorvikdb::DbError::io("disk gone"));
    EXPECT_EQ(bed.post(event(bed.hub.device_id)).json().at("error"), "unavailable");
    // Now the next read fails instead, which stops the request at the ticket lookup, before the
    // write.
    bed.hub.adapter->fail_call(tezgaro::testing::AdapterOp::get,
                               bed.hub.adapter->calls(tezgaro::testing::AdapterOp::get) + 1,
                               dorvikdb::DbError::io("disk gone"));
    EXPECT_EQ(bed.post(event(bed.hub.device_id)).reply.status, 503) << "the ticket could not be read";
    // Two, because the failed write and the failed read log the same line.
    EXPECT_EQ(log.count("[LAN] Mutfak verisi okunamadı: io error: disk gone"), 2u);
}

}  // namespace
