// The line readers over check events, QR-menu order items and payment intents.
#include "common/json.hpp"
#include "primary_workers/kitchen/line_readers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// A text that fails to parse is recorded as a non-fatal failure naming it, and a null value is
// returned, so the remaining cases of the calling test still run.
boost::json::value json(std::string_view text) {
    auto value = common::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : boost::json::value();
}

// The entries overlap only in part, so a case can tell the two lookups apart: p1 has a category
// and a name, p2 only a category, p3 only a name.
const PlanningCatalog CATALOG{.category_of_product = {{"p1", "cat-grill"}, {"p2", "cat-drink"}},
                              .name_of_product = {{"p1", "Izgara Köfte"}, {"p3", "Ayran"}}};

// Flattens a line into one string with six parts so a whole result compares at once. Brackets
// around each extra make an empty one visible as "[]", and "<" and ">" keep a note of one space
// apart from no note, which prints as "-".
std::string shown(const std::optional<KitchenLine>& line) {
    if (!line) return "none";
    std::string extras;
    for (const auto& extra : line->extras) extras += "[" + extra + "]";
    return fmt::format("{}|{}|{}|{}|{}|{}", line->line_id, line->name, line->quantity, extras,
                       line->note ? "<" + *line->note + ">" : "-", line->category_id.value_or("-"));
}

// Doubled braces are literal braces to fmt, so "{{{}}}" is the payload's own pair around the
// inserted members. Braces inside payload_members are inserted as they stand and are not read as
// format fields.
std::string event_line(std::string_view payload_members) {
    const auto event = json(fmt::format(R"({{"eventType":"ticket_line_added","payload":{{{}}}}})", payload_members));
    return shown(read_event_line(event, CATALOG));
}

// Only a text lineId and a text productNameSnapshot are required; other members of the wrong kind
// fall back instead of dropping the line. A quantity that is not an unsigned integer becomes 1, as
// with 2.0, -1 and "2", while 0 stays 0. Extras come from an array's objects that have a text
// name, so "Soğan" and {"name":5} vanish but an empty name stays, giving "[Acı][]".
TEST(LineReaders, APosLineNeedsItsIdAndNameSnapshot) {
    const struct {
        std::string_view payload;
        std::string_view expected;
    } cases[] = {
        {R"("lineId":"l1","productNameSnapshot":"Çay","quantity":3,"productId":"p2")", "l1|Çay|3||-|cat-drink"},
        // The catalogue's name is not consulted for a POS line, and does not replace a missing snapshot.
        {R"("lineId":"l1","productNameSnapshot":"Köfte","productId":"p1")", "l1|Köfte|1||-|cat-grill"},
        {R"("lineId":"l1","productId":"p1")", "none"},
        {R"("lineId":"l1","productNameSnapshot":5)", "none"},
        {R"("lineId":7,"productNameSnapshot":"Çay")", "none"},
        {R"("productNameSnapshot":"Çay")", "none"},
        {R"("lineId":"l","productNameSnapshot":"n","quantity":2.0)", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","quantity":-1)", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","quantity":"2")", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","quantity":0)", "l|n|0||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","quantity":18446744073709551615)", "l|n|18446744073709551615||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","note":"")", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","note":" ")", "l|n|1||< >|-"},
        {R"("lineId":"l","productNameSnapshot":"n","note":3)", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","extras":[{"name":"Acı"},"Soğan",{"name":5},{"name":""}])",
         "l|n|1|[Acı][]|-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","extras":{"name":"Acı"})", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","productId":"unknown")", "l|n|1||-|-"},
        {R"("lineId":"l","productNameSnapshot":"n","productId":1)", "l|n|1||-|-"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_line(c.payload), c.expected) << c.payload;
    // A missing payload, a payload that is not an object and an event that is not an object all
    // read as no line; none of them is an error.
    EXPECT_EQ(shown(read_event_line(json(R"({"eventType":"ticket_line_added"})"), CATALOG)), "none");
    EXPECT_EQ(shown(read_event_line(json(R"({"payload":"x"})"), CATALOG)), "none");
    EXPECT_EQ(shown(read_event_line(json("[]"), CATALOG)), "none");
}

// The name is picked in three steps: the catalogue's name for productId, then the item's own text
// name, then "Urun". A non-empty text specName follows after a space, so p1 with "Büyük" gives
// "Izgara Köfte Büyük". The category is looked up separately, which is why p3 gets its name
// "Ayran" but no category. An item without lineId is no line, whatever else it has.
TEST(LineReaders, TheCatalogueNameWinsOverAQrItemsOwnName) {
    const struct {
        std::string_view item;
        std::string_view expected;
    } cases[] = {
        {R"({"lineId":"q1","productId":"p1","name":"Köfte","specName":"Büyük"})",
         "q1|Izgara Köfte Büyük|1||-|cat-grill"},
        {R"({"lineId":"q1","productId":"p9","name":"Köfte","specName":""})", "q1|Köfte|1||-|-"},
        {R"({"lineId":"q1","productId":"p9"})", "q1|Urun|1||-|-"},
        {R"({"lineId":"q1","name":7,"specName":"Büyük"})", "q1|Urun Büyük|1||-|-"},
        {R"({"lineId":"q1","productId":"p3","specName":5,"quantity":2,"note":"buzsuz","extras":[{"name":"Nane"}]})",
         "q1|Ayran|2|[Nane]|<buzsuz>|-"},
        {R"({"productId":"p1","name":"Köfte"})", "none"},
        {R"("q1")", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(read_qr_order_item(json(c.item), CATALOG)), c.expected) << c.item;
}

// One leading plus and leading zeros are accepted, and everything after the prefix must belong to
// the number, so "7x" and " 7" fail. 18446744073709551615 is the largest uint64_t; the next
// integer is refused rather than wrapped to 0.
TEST(LineReaders, LineNumberAfterThePrefixIsAnUnsignedDecimal) {
    const struct {
        std::string_view operation;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"A-line-7", 7},
        {"A-line-+7", 7},
        {"A-line-07", 7},
        {"A-line-18446744073709551615", 18446744073709551615u},
        {"A-line-", std::nullopt},
        {"A-line-+", std::nullopt},
        {"A-line-7x", std::nullopt},
        {"A-line--7", std::nullopt},
        {"A-line- 7", std::nullopt},
        {"A-line-18446744073709551616", std::nullopt},
        {"B-line-7", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto event = json(fmt::format(R"({{"eventType":"ticket_line_added","operationId":"{}"}})", c.operation));
        const auto found = prefixed_line_events(event, "A-line-");
        // Only the number is compared here, so a refused operation id and an expected nullopt meet
        // as two empty optionals.
        EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, c.expected) << c.operation;
        if (found) {
            // The result points at the very event passed in, not at a copy, so that event has to
            // outlive it.
            EXPECT_EQ(found->second, &event);
        }
    }
    // A matching operation id is not enough: the event type must be the line-added one as well.
    EXPECT_FALSE(prefixed_line_events(json(R"({"eventType":"ticket_opened","operationId":"A-line-1"})"), "A-line-"));
    // The empty prefix would fit any text, so this case can fail only because the operation id is
    // a number and not a text.
    EXPECT_FALSE(prefixed_line_events(json(R"({"eventType":"ticket_line_added","operationId":1})"), ""));
}

TEST(LineReaders, AnOrderWaitsUntilEveryLineHasReachedTheCheck) {
    // The repeated "a" must collapse into one id. "v" occurs only in a voided event and must not
    // count as added, and the numeric lineId and the missing payload are passed over without
    // spoiling the rest.
    const auto events = json(R"([{"eventType":"ticket_line_added","payload":{"lineId":"a"}},)"
                             R"({"eventType":"ticket_line_added","payload":{"lineId":"a"}},)"
                             R"({"eventType":"ticket_line_voided","payload":{"lineId":"v"}},)"
                             R"({"eventType":"ticket_line_added","payload":{"lineId":5}},)"
                             R"({"eventType":"ticket_line_added"},)"
                             R"({"eventType":"ticket_line_added","payload":{"lineId":"b"}}])");
    const auto& list = events.get_array();
    // No event list gives no set at all, which a caller can tell apart from an empty set.
    EXPECT_FALSE(check_line_ids(std::nullopt));
    const auto ids = check_line_ids(std::span<const boost::json::value>(list.data(), list.size()));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (LineIdSet{"a", "b"}));
    const auto items = [](std::string_view text) { return json(text).get_array(); };
    const auto in_check = [&](std::string_view text, const LineIdSet& set) {
        // The span below only views its elements, so the parsed array is held in a local until the
        // check has returned.
        const auto array = items(text);
        return all_items_in_check(std::span<const boost::json::value>(array.data(), array.size()), set);
    };
    // An order without items has nothing to wait for and passes even against an empty set.
    EXPECT_TRUE(in_check("[]", {}));
    EXPECT_FALSE(in_check(R"([{"lineId":"a"}])", {}));
    EXPECT_TRUE(in_check(R"([{"lineId":"a"},{"lineId":"b"}])", *ids));
    // One item that is not in the set holds back the whole order, although "a" is there.
    EXPECT_FALSE(in_check(R"([{"lineId":"a"},{"lineId":"v"}])", *ids));
    // An item whose id cannot be read counts as not arrived, be it an object without lineId or, as
    // in the next case, a bare text.
    EXPECT_FALSE(in_check(R"([{"lineId":"a"},{"name":"no id"}])", *ids));
    EXPECT_FALSE(in_check(R"([{"lineId":"a"},"b"])", *ids));
}

// The status is compared exactly, including case, and both _id and checkId must be texts. An id
// already in the known set is refused even when the rest of the intent is valid, so an intent
// recorded there is not reported as new again.
TEST(LineReaders, OnlyAnExactlyApprovedUnknownIntentWithACheckIsNew) {
    const KnownIds known{"i-old"};
    const auto intent = [&](std::string_view text) { return new_approved_intent(json(text), known); };
    EXPECT_EQ(intent(R"({"_id":"i1","status":"APPROVED","checkId":"c1"})"), (ApprovedIntent{"i1", "c1"}));
    EXPECT_EQ(intent(R"({"_id":"i1","status":"approved","checkId":"c1"})"), std::nullopt);
    EXPECT_EQ(intent(R"({"_id":"i1","status":"PAYED","checkId":"c1"})"), std::nullopt);
    EXPECT_EQ(intent(R"({"_id":"i-old","status":"APPROVED","checkId":"c1"})"), std::nullopt);
    EXPECT_EQ(intent(R"({"_id":1,"status":"APPROVED","checkId":"c1"})"), std::nullopt);
    EXPECT_EQ(intent(R"({"_id":"i1","status":"APPROVED","checkId":null})"), std::nullopt);
    EXPECT_EQ(intent(R"({"_id":"i1","status":"APPROVED"})"), std::nullopt);
}

}  // namespace
