// QR order lines: the refusals in the order they are checked, and what a planned line carries.
#include "primary_workers/orders/operation_id_private.hpp"
#include "primary_workers/orders/qr_planner.hpp"

#include "primary_workers/orders/tests/json_text.hpp"

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qr_planner_tests {

using namespace tezgaro::primary_workers::orders;
namespace json = boost::json;

using bed::parse;

// Each product stands for one case. An integer status 0 means out of sale, a floating 0.0 does
// not; p-both is out of sale and hidden at once; p-noname lacks the name and the price, and its
// tax value is a text.
struct Catalog {
    json::value products = parse(R"([
      {"_id":"p-plain","name":"Ayran","status":1,"priceKurus":500,"tax_value":8},
      {"_id":"p-out","name":"Kola","status":0},
      {"_id":"p-out-float","name":"Su","status":0.0,"priceKurus":100},
      {"_id":"p-hidden","name":"Gizli","status":1},
      {"_id":"p-both","name":"İkisi","status":0},
      {"_id":"p-spec","name":"Pide","status":1,"priceKurus":9000,"specifies":[{"spec_name":"Büyük","spec_price_kurus":12000}],
       "extras":[{"extra_name":"Kaşar","priceKurus":250},{"extra_name":"Sucuk","extra_price_kurus":400},{"extra_name":"Yumurta","priceKurus":250.0}]},
      {"_id":"p-noname","status":1,"tax_value":"8"}])");
    // The overrides use both spellings of the product member. The available flag does not bring
    // p-out back on sale, and the text "true" does not hide p-plain, as only a real boolean
    // counts.
    json::value overrides = parse(R"([{"productId":"p-hidden","hidden":true},{"product_id":"p-both","hidden":true},
      {"productId":"p-out","available":true},{"product_id":"p-plain","hidden":"true"}])");
    // The span points into this object, so the catalogue must outlive every use of it.
    std::span<const json::value> product_docs() const {
        return {products.as_array().data(), products.as_array().size()};
    }
    QrAvailability availability() const {
        return build_qr_availability(product_docs(), {overrides.as_array().data(), overrides.as_array().size()});
    }
};

// The parsed order, the index and the availability end with this call, and the catalogue is often
// a temporary. The returned lines and errors are read afterwards, so they must own their texts.
std::expected<std::vector<QrPlannedLine>, QrLineError> plan(const Catalog& catalog, std::string_view order) {
    const auto availability = catalog.availability();
    return plan_qr_order_lines(parse(order), index_products_by_id(catalog.product_docs()), availability.hidden,
                               availability.unavailable);
}

// What is absent matters as much as what is listed: p-out-float is not out of sale, and p-plain is
// not hidden.
TEST(QrAvailability, OutOfSaleOnlyForTheUnsignedZeroAndOverridesByEitherName) {
    const auto availability = Catalog().availability();
    EXPECT_EQ(availability.unavailable, (TextSet{"p-both", "p-out"}));
    EXPECT_EQ(availability.hidden, (TextSet{"p-both", "p-hidden"}));
}

// Many orders break several rules at once, which fixes the order of the checks: p-out's item has
// neither price nor quantity, yet the answer is that it is out of sale, and p-both is reported as
// out of sale, not as hidden. The largest 64-bit quantity must be refused by the item bound before
// it could wrap an order total. Five items of 1000 reach 5000, so the sixth, a single Pide, is the
// one refused.
TEST(QrPlanning, RefusesWithTheFirstFailingCheck) {
    const Catalog catalog;
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {R"({"_id":"","items":[{}]})", "Sipariş kimliği eksik"},
        {R"({"_id":"o"})", "Siparişte kalem yok"},
        {R"({"_id":"o","items":[]})", "Siparişte kalem yok"},
        {R"({"_id":"o","items":["x"]})", "productId eksik"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":""}]})", "lineId eksik"},
        {R"({"_id":"o","items":[{"productId":"","lineId":"l"}]})", "Ürün bulunamadı: "},
        {R"({"_id":"o","items":[{"productId":"p-out","lineId":"l"}]})", "Ürün tükendi/satışta değil: p-out"},
        {R"({"_id":"o","items":[{"productId":"p-both","lineId":"l"}]})", "Ürün tükendi/satışta değil: p-both"},
        {R"({"_id":"o","items":[{"productId":"p-hidden","lineId":"l"}]})", "Ürün menüde gizli: p-hidden"},
        {R"({"_id":"o","items":[{"productId":"p-spec","lineId":"l","specName":"Orta"}]})",
         "Ürün seçeneği bulunamadı: Pide"},
        {R"({"_id":"o","items":[{"productId":"p-spec","lineId":"l","specName":""}]})",
         "Ürün seçeneği seçilmemiş: Pide"},
        {R"({"_id":"o","items":[{"productId":"p-spec","lineId":"l","specName":"Büyük","extras":[{"name":3}]}]})",
         "Geçersiz ekstra adı"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","extras":[{"name":"Kaşar"}]}]})",
         "Ekstra katalogda yok: Kaşar"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":100.0,"quantity":1}]})",
         "Geçersiz priceKurus: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":-1,"quantity":1}]})",
         "Geçersiz priceKurus: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-noname","lineId":"l","quantity":1}]})", "Geçersiz priceKurus: Urun"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":5,"quantity":1.0}]})",
         "Geçersiz adet: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":5,"quantity":0}]})",
         "Geçersiz adet: Ayran"},
        // The marketplace's bounds: 1000 units an item, 5000 an order.
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":500,"quantity":1000000000}]})",
         "Geçersiz adet: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":500,"quantity":1001}]})",
         "Geçersiz adet: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"l","priceKurus":500,"quantity":18446744073709551615}]})",
         "Geçersiz adet: Ayran"},
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"a","priceKurus":500,"quantity":1000},
          {"productId":"p-plain","lineId":"b","priceKurus":500,"quantity":1000},
          {"productId":"p-plain","lineId":"c","priceKurus":500,"quantity":1000},
          {"productId":"p-plain","lineId":"d","priceKurus":500,"quantity":1000},
          {"productId":"p-plain","lineId":"e","priceKurus":500,"quantity":1000},
          {"productId":"p-spec","lineId":"f","specName":"Büyük","priceKurus":12000,"quantity":1}]})",
         "Geçersiz adet: Pide"},
        // A valid item before the refused one makes no line.
        {R"({"_id":"o","items":[{"productId":"p-plain","lineId":"a","priceKurus":5,"quantity":1},{"productId":"nope","lineId":"b"}]})",
         "Ürün bulunamadı: nope"},
    };
    // A guest price of 5 against the catalogue's 500 does not appear as a refusal here: planning
    // checks only the form of the price, and first_price_mismatch does the comparison.
    for (const auto& [order, text] : cases) {
        const auto planned = plan(catalog, order);
        // Has to stop the test, since a successful plan has no error to read in the next step.
        ASSERT_FALSE(planned) << order;
        EXPECT_EQ(planned.error().text(), text) << order;
    }
}

// One order covers the accepted variants: a chosen option with extras, a product with a floating
// status, and a repeated lineId with a price of its own.
TEST(QrPlanning, LinesCarryTheGuestsPriceAndTheCataloguesExtras) {
    const auto planned = plan(Catalog(), R"({"_id":"o-1","items":[
      {"productId":"p-spec","lineId":"l1","specName":"Büyük","priceKurus":12000,"quantity":2,"note":"az pişmiş",
       "extras":[{"name":"Kaşar","priceKurus":250},{"name":"Kaşar"},{"name":"Sucuk"},{"name":"Yumurta"}]},
      {"productId":"p-out-float","lineId":"l2","priceKurus":100,"quantity":1,"note":5},
      {"productId":"p-plain","lineId":"l1","priceKurus":450,"quantity":1}]})");
    ASSERT_TRUE(planned) << planned.error().text();
    const auto& lines = *planned;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].operation_id, stable_operation_id("rorir", {"o-1", "l1"}));
    EXPECT_EQ(lines[0].operation_id.size(), 64u);
    // The chosen option is appended to the product's name.
    EXPECT_EQ(lines[0].product_name_snapshot, "Pide Büyük");
    ASSERT_EQ(lines[0].extras.size(), 3u);  // the same extra twice gives one
    // The extras keep the order of their first mention, so Kaşar is first, Sucuk second and
    // Yumurta third.
    EXPECT_EQ(lines[0].extras[0].price, 250);
    EXPECT_EQ(lines[0].extras[1].price, 400);  // the front end's member
    EXPECT_EQ(lines[0].extras[2].price, 0);    // a floating-point price
    EXPECT_EQ(lines[0].unit_price, 12000);
    EXPECT_EQ(lines[0].quantity, 2u);
    EXPECT_EQ(lines[0].note, "az pişmiş");
    EXPECT_EQ(lines[0].tax_rate, 0.0);
    // The guest sent the number 5 as the note; anything but text becomes an empty note and does
    // not refuse the order.
    EXPECT_EQ(lines[1].note, "");
    EXPECT_EQ(lines[1].product_name_snapshot, "Su");
    // The rate comes from the product's tax_value, while p-spec above has none and gives 0.
    EXPECT_EQ(lines[2].tax_rate, 8.0);
    EXPECT_EQ(lines[2].operation_id, lines[0].operation_id);  // the same lineId
    // The third line's 450 is not the catalogue's 500.
    EXPECT_EQ(first_price_mismatch(lines), "l1");
    // Without the third line nothing differs: 12000 is the option's price, 100 the product's, and
    // the Kaşar's 250 agrees. Extras sent without a price do not count as a mismatch.
    EXPECT_EQ(first_price_mismatch(std::span(lines).first(2)), std::nullopt);
}

// The accepted side of both bounds: five items of 1000 units each give exactly 5000 for the order,
// where one unit more is refused above.
TEST(QrPlanning, QuantitiesUpToTheBoundsArePlanned) {
    std::string items;
    for (const char id : std::string_view("abcde")) {
        if (!items.empty()) items += ',';
        // The doubled braces are fmt's escapes and become the single braces of the JSON object.
        items += fmt::format(R"({{"productId":"p-plain","lineId":"{}","priceKurus":500,"quantity":1000}})", id);
    }
    const auto planned = plan(Catalog(), R"({"_id":"o","items":[)" + items + "]}");
    ASSERT_TRUE(planned) << planned.error().text();
    EXPECT_EQ(planned->size(), 5u);
    EXPECT_EQ(planned->front().quantity, MAX_ITEM_UNITS);
}

// The item's own 12000 is right, so only the extra's 1 against 250 can cause the mismatch.
// Planning itself succeeds, and the answer names the line, not the extra.
TEST(QrPlanning, AnExtraPricedOtherThanTheCatalogueIsAMismatch) {
    const auto planned = plan(Catalog(), R"({"_id":"o","items":[{"productId":"p-spec","lineId":"l","specName":"Büyük",
      "priceKurus":12000,"quantity":1,"extras":[{"name":"Kaşar","priceKurus":1}]}]})");
    ASSERT_TRUE(planned);
    EXPECT_EQ(first_price_mismatch(*planned), "l");
}

}  // namespace qr_planner_tests
