/*
 * Turns marketplace events into order plans, and plans into check lines, ids and check numbers,
 * working only on the values passed in. The calls have an order: check_marketplace_units must
 * accept a plan before map_marketplace_lines copies one line per unit, and check_marketplace_total
 * then compares those lines with the platform's total. Both the bound and the mapping count
 * through item_units, so they agree on the number of lines. The mapping is lenient about bad
 * prices, and the total check is what refuses them.
 */
#include "primary_workers/orders/planner.hpp"

#include "primary_workers/orders/json_access_private.hpp"
#include "primary_workers/orders/operation_id_private.hpp"

#include <common/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

constexpr std::string_view RECEIVED = "marketplace_order_received";
constexpr std::string_view NOTE_SEPARATOR = " \u00b7 ";
// Used when `defaultPrepMinutes` is missing, zero or not readable as an unsigned integer.
constexpr uint64_t DEFAULT_PREP_MINUTES = 20;
constexpr double DEFAULT_TAX_RATE = 10;

bool closes_order(std::string_view type) {
    return type == "marketplace_order_accepted" || type == "marketplace_order_rejected" ||
        type == "marketplace_order_cancelled";
}

// Two integers can overflow only when they have the same sign, so the sign of `b` tells which
// limit to return.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A price as the line mapping takes it: an integer within signed 64 bits, else 0.
int64_t price_of(const json::value* value) { return int64_of(value).value_or(0); }

// Copies the text, so that a plan does not depend on the document it was read from.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Only for an event that `plannable` has accepted: the platform texts are dereferenced and `items`
// is fetched without a further test.
MarketplaceOrderPlan plan_of(std::string_view order_id, const json::value& received, const json::value& payload_value) {
    MarketplaceOrderPlan plan;
    const json::object& payload = payload_value.get_object();
    // A total written as a floating-point number is not taken, even a whole one: 1500.0 leaves
    // `total_kurus` empty, and the total check then reports it as missing.
    if (const auto* total = payload.if_contains("totalKurus"); total != nullptr && !total->is_double())
        plan.total_kurus = int64_of(total);
    plan.aggregate_id = std::string(order_id);
    plan.platform = std::string(*text_of(payload_value, "platform"));
    plan.platform_order_id = std::string(*text_of(payload_value, "platformOrderId"));
    const auto& items = payload.at("items").get_array();
    plan.items.assign(items.begin(), items.end());
    plan.customer_note = owned(non_empty_text_of(payload_value, "customerNote"));
    plan.occurred_at = owned(non_empty_text_of(received, "occurredAt"));
    plan.accept_deadline_at = owned(non_empty_text_of(payload_value, "acceptDeadlineAt"));
    const auto prep = uint64_of(payload.if_contains("defaultPrepMinutes"));
    plan.prep_minutes = prep && *prep > 0 ? *prep : DEFAULT_PREP_MINUTES;
    return plan;
}

// Tests what `plan_of` relies on: an object payload with both platform texts and at least one
// item.
bool plannable(const json::value& received) {
    const auto* payload = member_of(received, "payload");
    if (payload == nullptr || !payload->is_object()) return false;
    const auto* items = payload->get_object().if_contains("items");
    return text_of(*payload, "platform") && text_of(*payload, "platformOrderId") && items != nullptr &&
        items->is_array() && !items->get_array().empty();
}

// The UTF-16 code units of UTF-8 text, each given to `unit`; a byte that starts no sequence counts as U+FFFD.
template <class F>
void each_utf16_unit(std::string_view text, F unit) {
    for (size_t at = 0; at < text.size();) {
        const size_t n = common::utf8_sequence_length(text, at);
        uint32_t cp = 0xFFFD;
        if (n == 1) {
            cp = static_cast<unsigned char>(text[at]);
        } else if (n > 1) {
            // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three
            // and 0x07 for four. Each following byte adds six bits.
            cp = static_cast<unsigned char>(text[at]) & (0xFFu >> (n + 1));
            for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
        }
        // A length of 0 still moves on by one byte, otherwise the loop would not end.
        at += n == 0 ? 1 : n;
        if (cp < 0x10000) {
            unit(static_cast<uint16_t>(cp));
        } else {
            // Code points above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600, whose upper
            // bits give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

}  // namespace

// What `first` and `second` hold depends on the kind: for a mismatch the sum of the lines and then
// the platform's total, for a quantity that is too large the units of the item or the lines of the
// whole order.
std::string MarketplaceTotalError::text() const {
    switch (kind) {
        case Kind::TotalMissing:
            return "totalKurus alanı eksik veya geçersiz";
        case Kind::TotalNegative:
            return fmt::format("totalKurus negatif olamaz ({})", first);
        case Kind::ItemUnitPriceInvalid:
            return "sipariş kaleminde geçersiz unitPriceKurus";
        case Kind::ItemQuantityInvalid:
            return "sipariş kaleminde geçersiz quantity";
        case Kind::OptionPriceInvalid:
            return "sipariş seçeneğinde geçersiz priceKurus";
        case Kind::LineSumOverflow:
            return "kalem toplamı taşma üretti";
        case Kind::TotalMismatch:
            return fmt::format("kalem toplamı ({}) ile platform totalKurus ({}) uyuşmuyor", first, second);
        case Kind::ItemQuantityTooLarge:
            return fmt::format("sipariş kaleminde adet çok büyük ({})", first);
    }
    return {};
}

// The index points into `docs`, which must stay in place and outlive it. Of two documents with the
// same `_id` the later one wins, and one without a text `_id` is left out.
ProductIndex index_products_by_id(std::span<const json::value> docs) {
    ProductIndex index;
    for (const auto& doc : docs)
        if (const auto id = text_of(doc, "_id")) index.insert_or_assign(std::string(*id), &doc);
    return index;
}

namespace planner {

// Collects received and closed orders first and compares them afterwards, so a closing event
// counts even when it comes before the receipt in `docs`. An event without a text order id or type
// is passed over. The map and the set hold views into the documents, while the plans own their
// strings.
std::vector<MarketplaceOrderPlan> plan_marketplace_orders(std::span<const json::value* const> docs) {
    std::unordered_map<std::string_view, const json::value*> received;
    std::set<std::string_view> closed;
    for (const json::value* doc : docs) {
        const auto order = text_of(*doc, "aggregateId");
        const auto type = text_of(*doc, "eventType");
        if (!order || !type) continue;
        if (*type == RECEIVED) {
            // The first receipt of an order is kept; a repeated one changes nothing.
            received.try_emplace(*order, doc);
        } else if (closes_order(*type)) {
            closed.insert(*order);
        }
    }
    std::vector<std::string_view> ids;
    ids.reserve(received.size());
    for (const auto& [id, doc] : received)
        if (!closed.contains(id)) ids.push_back(id);
    // The hash map has no fixed order, so sorting makes the same events give the same sequence of
    // plans.
    std::ranges::sort(ids);
    std::vector<MarketplaceOrderPlan> plans;
    for (const std::string_view id : ids) {
        const json::value& event = *received.at(id);
        if (!plannable(event)) continue;
        plans.push_back(plan_of(id, event, *member_of(event, "payload")));
    }
    return plans;
}

std::vector<MarketplaceOrderPlan> plan_marketplace_orders(std::span<const json::value> docs) {
    std::vector<const json::value*> refs;
    refs.reserve(docs.size());
    for (const auto& doc : docs) refs.push_back(&doc);
    return plan_marketplace_orders(std::span<const json::value* const>(refs));
}

// The hash text is "mp" and 62 hex digits. The check id takes the first 32 digits, and the stem
// takes the first 40 characters, "mp" included. Both depend on the order id alone, which is how a
// later run finds the check again.
MarketplaceCheckIds marketplace_check_ids(std::string_view order_id) {
    const std::string s = stable_operation_id("mp", {order_id, "check"});
    return {.check_id = "check-mp-" + s.substr(2, 32), .event_stem = s.substr(0, 40)};
}

std::string marketplace_accept_operation_id(std::string_view order_id) {
    // The second part differs from the "check" used above, so the two hashes of one order differ.
    return stable_operation_id("mp", {order_id, "accepted"}).substr(0, 40);
}

// At least 1, whatever the item holds. Fractions round half away from zero: 2.5 gives 3 units,
// while 0.4, -3 and a missing quantity each give 1.
uint64_t item_units(const json::value& item) {
    const auto* quantity = member_of(item, "quantity");
    if (quantity == nullptr) return 1;
    if (const auto whole = uint64_of(quantity)) return std::max<uint64_t>(*whole, 1);
    if (quantity->is_int64()) return 1;  // negative
    if (!quantity->is_double()) return 1;
    const double rounded = std::round(quantity->get_double());
    // Written as a negation so that NaN, which fails every comparison, also gives 1.
    if (!(rounded >= 1)) return 1;
    // As a double this literal is 2 to the power of 64. Converting a value that large to uint64_t
    // is undefined, so it is capped first.
    if (rounded >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// Guards the memory of the mapping, which copies a whole line for each unit. Each item is tested
// before it is added, so one huge quantity cannot wrap the sum.
std::optional<MarketplaceTotalError> check_marketplace_units(const MarketplaceOrderPlan& plan) {
    uint64_t lines = 0;
    for (const auto& item : plan.items) {
        const uint64_t units = item_units(item);
        if (units > MAX_ITEM_UNITS)
            return MarketplaceTotalError{MarketplaceTotalError::Kind::ItemQuantityTooLarge,
                                         static_cast<int64_t>(std::min<uint64_t>(units, INT64_MAX))};
        lines += units;
    }
    if (lines > MAX_ORDER_LINES)
        return MarketplaceTotalError{MarketplaceTotalError::Kind::ItemQuantityTooLarge, static_cast<int64_t>(lines)};
    return std::nullopt;
}

// Builds one line per item and repeats it for each unit. With a unit price of 10000 and options of
// 500 and 250 the line costs 10750, and a quantity of 2 gives two such lines. The options are
// therefore already inside `unit_price`; `extras` only lists them.
std::vector<MarketplaceLine> map_marketplace_lines(const MarketplaceOrderPlan& plan, const ProductIndex& products) {
    std::vector<MarketplaceLine> lines;
    for (const auto& item : plan.items) {
        const std::string external_id(text_of(item, "externalProductId").value_or("unknown"));
        MarketplaceLine line;
        line.product_name_snapshot = std::string(text_of(item, "externalName").value_or("Urun"));
        const json::value* product = nullptr;
        if (const auto id = text_of(item, "productId"); id && !products.empty())
            if (const auto found = products.find(std::string(*id)); found != products.end()) product = found->second;
        int64_t options_sum = 0;
        if (const auto* options = member_of(item, "options"); options != nullptr && options->is_array())
            for (const auto& option : options->get_array()) {
                const int64_t price = price_of(member_of(option, "priceKurus"));
                options_sum = saturating_add(options_sum, price);
                // An option without a name still counts in the price but is not listed.
                if (const auto name = text_of(option, "name")) line.extras.push_back({std::string(*name), price});
            }
        line.unit_price = saturating_add(price_of(member_of(item, "unitPriceKurus")), options_sum);
        const auto item_note = non_empty_text_of(item, "note");
        if (item_note) line.note = std::string(*item_note);
        if (plan.customer_note) {
            if (!line.note.empty()) line.note += NOTE_SEPARATOR;
            // The customer's note belongs to the whole order and is repeated on each line, after
            // the item's own note.
            line.note += *plan.customer_note;
        }
        const auto product_id = product ? text_of(*product, "_id") : std::nullopt;
        if (product_id) {
            line.product_id = std::string(*product_id);
            if (const auto name = text_of(*product, "name")) line.product_name_snapshot = std::string(*name);
        } else {
            // An item with no matching product keeps a made-up id from the platform and its
            // external id, or "unknown" without one, and the name the platform sent.
            line.product_id = fmt::format("marketplace:{}:{}", plan.platform, external_id);
        }
        line.tax_rate = DEFAULT_TAX_RATE;
        // A product's rate of 0 is kept; only a missing, negative or non-finite one falls back to
        // the default.
        if (product)
            if (const auto tax = number_of(member_of(*product, "tax_value")); tax && std::isfinite(*tax) && *tax >= 0)
                line.tax_rate = *tax;
        const uint64_t units = item_units(item);
        for (uint64_t n = 0; n < units; ++n) lines.push_back(line);
    }
    return lines;
}

// Tests the total first, then the raw items, then the sum, and returns the first refusal found.
// `lines` must be the mapping of the same plan, since the items are read from the plan and the
// prices from the lines.
std::optional<MarketplaceTotalError> check_marketplace_total(const MarketplaceOrderPlan& plan,
                                                             std::span<const MarketplaceLine> lines) {
    using Kind = MarketplaceTotalError::Kind;
    if (!plan.total_kurus) return MarketplaceTotalError{Kind::TotalMissing};
    if (*plan.total_kurus < 0) return MarketplaceTotalError{Kind::TotalNegative, *plan.total_kurus};
    // The mapping turns an unreadable price into 0, which could go unnoticed in the sum, so the
    // raw values are tested here.
    const auto non_negative = [](const json::value* v) {
        const auto price = int64_of(v);
        return price && *price >= 0;
    };
    for (const auto& item : plan.items) {
        if (!non_negative(member_of(item, "unitPriceKurus"))) return MarketplaceTotalError{Kind::ItemUnitPriceInvalid};
        const auto quantity = number_of(member_of(item, "quantity"));
        // A quantity of 0 is refused here, although item_units would count it as one unit.
        if (!quantity || !std::isfinite(*quantity) || !(*quantity > 0))
            return MarketplaceTotalError{Kind::ItemQuantityInvalid};
        if (const auto* options = member_of(item, "options"); options != nullptr && options->is_array())
            for (const auto& option : options->get_array())
                if (!non_negative(member_of(option, "priceKurus")))
                    return MarketplaceTotalError{Kind::OptionPriceInvalid};
    }
    int64_t sum = 0;
    for (const auto& line : lines)
        if (__builtin_add_overflow(sum, line.unit_price, &sum)) return MarketplaceTotalError{Kind::LineSumOverflow};
    // The match must be exact. Two lines of 10750 need a total of 21500.
    if (sum != *plan.total_kurus) return MarketplaceTotalError{Kind::TotalMismatch, sum, *plan.total_kurus};
    return std::nullopt;
}

// Text is read from after its last dash, so "T0000002a-0042" gives 42 and "+7" gives 7. Nothing
// after the dash, a character that is no digit, or a number beyond 64 bits gives none.
std::optional<uint64_t> parse_check_no(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) {
        std::string_view text = value->get_string();
        if (const size_t dash = text.rfind('-'); dash != std::string_view::npos) text.remove_prefix(dash + 1);
        text = common::trim(text);
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        uint64_t out = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return out;
    }
    return uint64_of(value);
}

// The terminal id becomes a 32-bit FNV-1a hash, taken over UTF-16 units instead of bytes and
// wrapping on overflow. The number is padded to at least four digits: 7 becomes 0007, while 12345
// keeps its five.
std::string format_check_no(std::string_view terminal_id, uint64_t number) {
    uint32_t hash = 2166136261u;
    each_utf16_unit(terminal_id, [&](uint16_t unit) { hash = (hash ^ unit) * 16777619u; });
    return fmt::format("T{:08x}-{:04}", hash, number);
}

// One more than the highest number this terminal has used on this day, so gaps are not filled:
// after 1 and 5 comes 6. Numbers that cannot be read are passed over, and the first check gets 1.
std::string next_check_no(std::span<const json::value* const> check_events, std::string_view terminal_id,
                          std::string_view business_day_id) {
    uint64_t highest = 0;
    for (const json::value* event : check_events) {
        if (text_of(*event, "eventType") != "ticket_opened" || text_of(*event, "terminalId") != terminal_id ||
            text_of(*event, "businessDayId") != business_day_id)
            continue;
        const auto* payload = member_of(*event, "payload");
        if (const auto n = payload ? parse_check_no(member_of(*payload, "checkNo")) : std::nullopt; n && *n > highest)
            highest = *n;
    }
    // At the largest value the number stays as it is, because adding 1 would wrap to 0.
    return format_check_no(terminal_id, highest == std::numeric_limits<uint64_t>::max() ? highest : highest + 1);
}

}  // namespace planner

// The set owns copies of the ids, so it can outlive the documents. Openings of other days are left
// out.
std::set<std::string, std::less<>> open_check_event_ids(std::span<const json::value* const> check_events,
                                                        std::string_view business_day_id) {
    std::set<std::string, std::less<>> ids;
    for (const json::value* event : check_events)
        if (text_of(*event, "eventType") == "ticket_opened" && text_of(*event, "businessDayId") == business_day_id)
            if (const auto id = text_of(*event, "_id")) ids.emplace(*id);
    return ids;
}

// Works on its own copy of the plans and keeps the order of those that remain.
std::vector<MarketplaceOrderPlan> skip_handled_orders(std::vector<MarketplaceOrderPlan> plans,
                                                      const std::set<std::string, std::less<>>& handled) {
    std::erase_if(plans, [&](const MarketplaceOrderPlan& plan) { return handled.contains(plan.aggregate_id); });
    return plans;
}

}  // namespace tezgaro::primary_workers::orders
