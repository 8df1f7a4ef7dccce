/*
 * Checks a QR order against the product documents and turns it into priced lines, or returns the
 * first reason to refuse it. The availability sets are built beforehand and passed in with the
 * product index. For each item, the option and extras steps fill the same line before price and
 * quantity are checked. A price that differs from the catalogue is no refusal here: it is recorded
 * on the line, and first_price_mismatch finds it afterwards. Nothing is kept between calls.
 */
#include "primary_workers/orders/qr_planner.hpp"

#include "primary_workers/orders/json_access_private.hpp"
#include "primary_workers/orders/operation_id_private.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

using Kind = QrLineError::Kind;

// By kind; a kind that carries a text appends it.
constexpr std::array<std::string_view, 13> QR_LINE_ERROR_TEXTS = {
    "Sipariş kimliği eksik", "Siparişte kalem yok",        "productId eksik",
    "lineId eksik",          "Ürün bulunamadı: ",          "Ürün tükendi/satışta değil: ",
    "Ürün menüde gizli: ",   "Ürün seçeneği bulunamadı: ", "Ürün seçeneği seçilmemiş: ",
    "Geçersiz ekstra adı",   "Ekstra katalogda yok: ",     "Geçersiz priceKurus: ",
    "Geçersiz adet: ",
};

std::unexpected<QrLineError> refuse(Kind kind, std::string_view data = {}) {
    return std::unexpected(QrLineError(kind, std::string(data)));
}

// Accepts both spellings of the field; `productId` wins when it holds a text.
std::optional<std::string_view> override_product(const json::value& doc) {
    if (const auto id = text_of(doc, "productId")) return id;
    return text_of(doc, "product_id");
}

// A missing or non-boolean value equals neither true nor false, so an override that leaves out
// `available` does not block its product.
bool is_bool(const json::value* v, bool expected) { return v != nullptr && v->is_bool() && v->get_bool() == expected; }

const json::array* array_of(const json::value& doc, std::string_view name) {
    const auto* found = member_of(doc, name);
    return found && found->is_array() ? &found->get_array() : nullptr;
}

// The catalogue's price of an extra: its `priceKurus`, else the `extra_price_kurus` the front end writes; else 0.
int64_t catalog_extra_price(const json::value& entry) {
    // A `priceKurus` that does not read as an integer is passed over like a missing one.
    if (const auto price = int64_of(member_of(entry, "priceKurus"))) return *price;
    return int64_of(member_of(entry, "extra_price_kurus")).value_or(0);
}

// The price an ordered extra names for itself, when it names one.
std::optional<int64_t> ordered_extra_price(const json::value& extra) {
    // A price that is present but unreadable becomes INT64_MIN, so it counts as a mismatch with
    // any ordinary catalogue price rather than as no price named. `price` is consulted only when
    // `priceKurus` is absent.
    if (const auto* price = member_of(extra, "priceKurus")) return int64_of(price).value_or(INT64_MIN);
    if (const auto* price = member_of(extra, "price")) return int64_of(price).value_or(INT64_MIN);
    return std::nullopt;
}

// The option the item chose among the product's, its price the line's catalogue price; none where the product
// has none.
std::expected<std::optional<std::string_view>, QrLineError> plan_option(const json::value& item,
                                                                        const json::value& product,
                                                                        const std::string& name, QrPlannedLine& line) {
    const json::array* options = array_of(product, "specifies");
    const auto chosen = non_empty_text_of(item, "specName");
    // A product without options ignores any `specName` the item carries and keeps the product's
    // own price.
    if (options == nullptr || options->empty()) return std::nullopt;
    if (!chosen) return refuse(Kind::OptionNotSelected, name);
    const auto match =
        std::ranges::find_if(*options, [&](const json::value& o) { return text_of(o, "spec_name") == chosen; });
    if (match == options->end()) return refuse(Kind::OptionNotFound, name);
    // Replaces the product's price even when the option has no readable one. The line then has no
    // catalogue price, and first_price_mismatch reports it.
    line.catalog_unit_price = int64_of(member_of(*match, "spec_price_kurus"));
    return chosen;
}

// The item's extras, each at the catalogue's price and named once.
std::expected<void, QrLineError> plan_extras(const json::value& item, const json::value& product, QrPlannedLine& line) {
    const json::array* catalog = array_of(product, "extras");
    const json::array* ordered = array_of(item, "extras");
    if (ordered == nullptr) return {};
    for (const auto& extra : *ordered) {
        const auto extra_name = text_of(extra, "name");
        if (!extra_name) return refuse(Kind::InvalidExtraName);
        const json::value* entry = nullptr;
        if (catalog != nullptr)
            for (const auto& candidate : *catalog)
                if (text_of(candidate, "extra_name") == extra_name) {
                    entry = &candidate;
                    break;
                }
        // A product without an extras list ends here too, for any named extra.
        if (entry == nullptr) return refuse(Kind::ExtraNotInCatalog, *extra_name);
        const int64_t price = catalog_extra_price(*entry);
        // With 500 in the catalogue, an extra asking 450 clears the flag, while one naming no
        // price leaves it set. This comes before the duplicate test, so a repeated extra with a
        // wrong price is still noticed.
        if (const auto asked = ordered_extra_price(extra); asked && *asked != price)
            line.extras_priced_as_catalog = false;
        if (std::ranges::any_of(line.extras, [&](const LineExtra& e) { return e.name == *extra_name; })) continue;
        line.extras.push_back({std::string(*extra_name), price});
    }
    return {};
}

}  // namespace

std::string QrLineError::text() const {
    // The kind's number is the index into the texts, so table and enum must keep the same order.
    // ProductNotFound is 4 and picks the fifth text, to which the product id is appended.
    std::string out(QR_LINE_ERROR_TEXTS[static_cast<size_t>(kind_)]);
    out += data_;
    return out;
}

// Both sources only add to the sets: an override with `available` true does not lift a product
// whose status is 0. A product without a readable status stays available.
QrAvailability build_qr_availability(std::span<const json::value> products, std::span<const json::value> overrides) {
    QrAvailability out;
    for (const auto& product : products) {
        const auto id = text_of(product, "_id");
        if (id && uint64_of(member_of(product, "status")) == 0u) out.unavailable.emplace(*id);
    }
    for (const auto& entry : overrides) {
        const auto id = override_product(entry);
        if (!id) continue;
        if (is_bool(member_of(entry, "hidden"), true)) out.hidden.emplace(*id);
        if (is_bool(member_of(entry, "available"), false)) out.unavailable.emplace(*id);
    }
    return out;
}

// Gives lines for the whole order or none at all. The returned lines own their texts, so they may
// outlive the order and the products.
std::expected<std::vector<QrPlannedLine>, QrLineError> plan_qr_order_lines(const json::value& order,
                                                                           const ProductIndex& products,
                                                                           const TextSet& hidden,
                                                                           const TextSet& unavailable) {
    const auto order_id = non_empty_text_of(order, "_id");
    if (!order_id) return refuse(Kind::MissingOrderId);
    const json::array* items = array_of(order, "items");
    if (items == nullptr || items->empty()) return refuse(Kind::NoItems);
    std::vector<QrPlannedLine> lines;
    lines.reserve(items->size());
    uint64_t units = 0;
    for (const auto& item : *items) {
        const auto product_id = text_of(item, "productId");
        if (!product_id) return refuse(Kind::MissingProductId);
        const auto line_id = non_empty_text_of(item, "lineId");
        if (!line_id) return refuse(Kind::MissingLineId);
        const auto found = products.find(std::string(*product_id));
        if (found == products.end()) return refuse(Kind::ProductNotFound, *product_id);
        if (unavailable.contains(*product_id)) return refuse(Kind::ProductUnavailable, *product_id);
        if (hidden.contains(*product_id)) return refuse(Kind::ProductHidden, *product_id);
        const json::value& product = *found->second;
        const std::string name(text_of(product, "name").value_or("Urun"));

        QrPlannedLine line;
        line.catalog_unit_price = int64_of(member_of(product, "priceKurus"));
        TRY_ASSIGN(option, plan_option(item, product, name, line));
        TRY(plan_extras(item, product, line));

        const auto* price = member_of(item, "priceKurus");
        // A price stored as a double is refused even when whole, such as 1250.0. Zero is accepted,
        // negative values are not.
        const auto unit_price = price != nullptr && !price->is_double() ? int64_of(price) : std::nullopt;
        if (!unit_price || *unit_price < 0) return refuse(Kind::InvalidPrice, name);
        const auto quantity = uint64_of(member_of(item, "quantity"));
        if (!quantity || *quantity < 1) return refuse(Kind::InvalidQuantity, name);
        // The guest's phone names the quantity: past the marketplace's bounds a person looks at the order.
        if (*quantity > MAX_ITEM_UNITS) return refuse(Kind::InvalidQuantity, name);
        // Each quantity is at most 1000 here and the sum is tested after every item, so it cannot
        // overflow. Five items of 1000 reach 5000 and pass; one more unit is refused.
        units += *quantity;
        if (units > MAX_ORDER_LINES) return refuse(Kind::InvalidQuantity, name);
        const auto tax = number_of(member_of(product, "tax_value"));

        // Derived from the order and line ids alone, so planning the same order again yields the
        // same id.
        line.operation_id = stable_operation_id("rorir", {*order_id, *line_id});
        line.line_id = std::string(*line_id);
        line.product_id = std::string(*product_id);
        line.product_name_snapshot = option ? name + " " + std::string(*option) : name;
        line.note = std::string(text_of(item, "note").value_or(""));
        line.unit_price = *unit_price;
        line.quantity = *quantity;
        // A missing, negative or non-finite tax value becomes 0 instead of refusing the order.
        line.tax_rate = tax && std::isfinite(*tax) && *tax >= 0 ? *tax : 0;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Filters the given list in place and returns whole documents, not just ids. An order without a
// text `_id` is dropped, since it could not be tracked as handled.
std::vector<json::value> pending_qr_order_ids(std::vector<json::value> orders, const TextSet& handled) {
    std::erase_if(orders, [&](const json::value& order) {
        const auto id = text_of(order, "_id");
        const auto status = text_of(order, "status");
        return !id || handled.contains(*id) || !(status == "WAITING" || status == "READY");
    });
    return orders;
}

std::optional<std::string> first_price_mismatch(std::span<const QrPlannedLine> lines) {
    for (const auto& line : lines)
        if (line.catalog_unit_price != line.unit_price || !line.extras_priced_as_catalog) return line.line_id;
    return std::nullopt;
}

}  // namespace tezgaro::primary_workers::orders
