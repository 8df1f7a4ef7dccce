/*
 * Reads the settings documents of one key page by page and keeps only the newest met so far, so at
 * most one page and one document are held between reads. Both lookups run the same loop and differ
 * in the finder they hand it: the database itself, or the set's indexed find. The loop relies on
 * pages sorted by `_id`, since each page starts after the last id of the one before.
 */
#include "primary_workers/store/settings.hpp"

#include "primary_workers/store/db_name_index.hpp"

#include <common/try.hpp>
#include <pos_guard/rules.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace tezgaro::primary_workers::store {

namespace {

using boost::json::object;
using boost::json::value;

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

const value* member(const value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    return obj ? obj->if_contains(name) : nullptr;
}

int64_t time_text_ms(const value& doc, std::string_view name) {
    const auto* text = member(doc, name);
    if (!text || !text->is_string()) return 0;
    return pos_guard::parse_rfc3339_ms(text->get_string()).value_or(0);
}

// NaN and the infinities count 0, like a missing time. The bounds are tested before the cast
// because converting a double out of range is undefined: 1e19 gives I64_MAX, 12.9 gives 12.
int64_t truncated(double d) {
    if (std::isnan(d) || std::isinf(d)) return 0;
    // 2^63 is exact as a double; every double below it and above -2^63 truncates into range.
    if (d >= 9223372036854775808.0) return I64_MAX;
    if (d <= -9223372036854775808.0) return I64_MIN;
    return static_cast<int64_t>(d);
}

int64_t timestamp_ms(const value& doc) {
    const auto* t = member(doc, "timestamp");
    if (!t) return 0;
    // Capped while still unsigned: a larger number would turn negative in the cast, and
    // doc_time_ms would then count it as 0.
    if (t->is_uint64()) return static_cast<int64_t>(std::min<uint64_t>(t->get_uint64(), I64_MAX));
    if (t->is_int64()) return t->get_int64();
    if (t->is_double()) return truncated(t->get_double());
    return 0;
}

std::string_view id_of(const value& doc) {
    const auto* id = member(doc, "_id");
    return id && id->is_string() ? std::string_view(id->get_string()) : std::string_view();
}

// Unlike id_of, tells a missing id from an empty one, and returns a copy that outlives the page it
// came from.
std::optional<std::string> text_id(const value& doc) {
    const auto* id = member(doc, "_id");
    if (!id || !id->is_string()) return std::nullopt;
    return std::string(id->get_string());
}

dorvikdb::FindOptions settings_page(std::string_view key, const std::optional<std::string>& cursor) {
    object selector;
    selector["db_name"] = "settings";
    selector["key"] = key;
    if (cursor) {
        object after;
        after["$gt"] = *cursor;
        // Strictly greater, so the document the cursor names is not read twice.
        selector["_id"] = std::move(after);
    }
    dorvikdb::FindOptions options;
    options.selector = std::move(selector);
    options.sort = dorvikdb::SortFields{value("_id")};
    options.limit = SETTINGS_PAGE_SIZE;
    return options;
}

}  // namespace

int64_t doc_time_ms(const value& doc) {
    const int64_t newest =
        std::max({time_text_ms(doc, "updatedAt"), time_text_ms(doc, "createdAt"), timestamp_ms(doc)});
    return std::max<int64_t>(newest, 0);
}

std::strong_ordering compare_by_time_then_id(const value& a, const value& b) {
    if (auto by_time = doc_time_ms(a) <=> doc_time_ms(b); by_time != 0) return by_time;
    return id_of(a) <=> id_of(b);
}

std::optional<value> latest_doc(std::vector<value> docs) {
    if (docs.empty()) return std::nullopt;
    size_t best = 0;
    for (size_t i = 1; i < docs.size(); ++i) {
        // On a tie the later index wins; newest_of_pages appends its earlier best last, so that
        // one stays.
        if (compare_by_time_then_id(docs[best], docs[i]) <= 0) best = i;
    }
    return std::move(docs[best]);
}

namespace {

using PageFinder = std::function<StoreResult<std::vector<value>>(dorvikdb::FindOptions)>;

StoreResult<std::optional<value>> newest_of_pages(PageFinder find_page, std::string key) {
    std::optional<value> best;
    std::optional<std::string> cursor;
    while (true) {
        auto options = settings_page(key, cursor);
        CO_TRY_ASSIGN(page, co_await find_page(std::move(options)));
        // The count and the last id are taken before the earlier best joins the page, which would
        // distort both.
        const size_t count = page.size();
        auto last_id = page.empty() ? std::nullopt : text_id(page.back());
        if (best) page.push_back(std::move(*best));
        best = latest_doc(std::move(page));
        // A short page is the last: 250 documents take reads of 100, 100 and 50, while exactly 200
        // take a third, empty one.
        if (count < SETTINGS_PAGE_SIZE || !last_id) break;
        // A cursor that did not move would ask for the same page again.
        if (cursor && !(*cursor < *last_id)) break;
        cursor = std::move(last_id);
    }
    co_return best;
}

}  // namespace

StoreResult<std::optional<value>> latest_settings_doc(const dorvikdb::Database& database, std::string key) {
    co_return co_await newest_of_pages(
        [&database](dorvikdb::FindOptions options) { return database.find(std::move(options)); }, std::move(key));
}

StoreResult<std::optional<value>> settings_value(const WorkerContext& context, std::string key) {
    CO_TRY_ASSIGN(doc,
                  co_await newest_of_pages(
                      [&context](dorvikdb::FindOptions options) { return indexed_find(context, std::move(options)); },
                      std::move(key)));
    // Only the newest document is asked: an older one's "value" never stands in, and a JSON null
    // is returned as a value.
    const auto* found = doc ? member(*doc, "value") : nullptr;
    if (!found) co_return std::nullopt;
    co_return *found;
}

}  // namespace tezgaro::primary_workers::store
