/*
 * Decides what two conflicting bodies become, working on JSON values alone without touching the
 * store. choose_merge takes db_name from the first body, finds its row in RULES and hands over to
 * a rule that picks one whole body, merges members against the ancestor, adds up both sides'
 * counter changes, or refuses. parse_revision_history and common_ancestor_rev come before it, as
 * they name the revision whose body serves as ancestor. Where both sides rank equal, the first
 * body wins, so callers must pass the winner first.
 */
#include "primary_workers/conflict_resolver/strategies.hpp"

#include <dorvikdb/revision.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

namespace tezgaro::primary_workers::conflict_resolver {

namespace json = boost::json;

namespace {

constexpr double FLOAT_EPSILON = 2.220446049250313e-16;
constexpr std::string_view NO_ANCESTOR_STOCKS = "ortak ata bulunamadı, son yazan kazanır sayım kaybettirir";
constexpr std::string_view NO_ANCESTOR_REPORTS = "ortak ata bulunamadı, son yazan kazanır para kaybettirir";
constexpr std::string_view CASHBOX_APPEND_ONLY = "kasa hareketi yalnız eklenir, aynı belgenin iki içeriği anormal";
constexpr std::string_view TWO_DAYS = "farklı iş günlerine ait open_day_consumption otomatik birleştirilemez";
constexpr std::string_view CLOSURE_JOURNAL = "kapanış günlüğü taşıyan rapor otomatik birleştirilemez";
constexpr std::string_view OPEN_DAY = "açık gün (open_day) işareti taşıyan rapor otomatik birleştirilemez";

// What a collection's conflict turns into, with and without an ancestor body.
enum class Rule : uint8_t { Tables, Stocks, Reports, Fields, LastWriter, Refuse };

struct RuleRow {
    std::string_view db_name;
    Rule with_ancestor;
    // Must not name Stocks, Reports or Fields: choose_merge dereferences the ancestor for these,
    // and this column applies when there is none.
    Rule without_ancestor;
    std::string_view refusal;  // of the rows that refuse
};

// stocks and reports refuse without an ancestor because their numbers are merged as differences
// against it, and taking one side whole would lose the other side's change. A db_name without a
// row here goes to LastWriter.
constexpr std::array<RuleRow, 5> RULES = {{
    {"tables", Rule::Tables, Rule::Tables, {}},
    {"stocks", Rule::Stocks, Rule::Refuse, NO_ANCESTOR_STOCKS},
    {"reports", Rule::Reports, Rule::Refuse, NO_ANCESTOR_REPORTS},
    {"products", Rule::Fields, Rule::LastWriter, {}},
    {"cashbox", Rule::Refuse, Rule::Refuse, CASHBOX_APPEND_ONLY},
}};

// Members skipped here keep the ancestor's value in a merged body, since merge_fields and
// merge_reports both start from a copy of the ancestor.
bool is_skipped_member(std::string_view name) { return name.starts_with('_') || name == "db_name" || name == "db_seq"; }

std::string doc_id_of(const json::value& doc) {
    if (const auto* o = doc.if_object())
        if (const auto* id = o->if_contains("_id"); id && id->is_string()) return std::string(id->get_string());
    return "?";
}

// Gives null both for a missing member and for a doc that is no object, so callers need a single
// check.
const json::value* member(const json::value& doc, std::string_view name) {
    const auto* o = doc.if_object();
    return o ? o->if_contains(name) : nullptr;
}

// A missing _rev, or one that is no string, counts as generation 0 and so loses to a real
// revision.
uint64_t doc_generation(const json::value& doc) {
    const auto* rev = member(doc, "_rev");
    return revision_generation(rev && rev->is_string() ? std::string_view(rev->get_string()) : "0-0");
}

// Boost.JSON can hold a whole number as int64 or as uint64. A uint64 above the int64 maximum is
// not taken as an integer here, so the arithmetic below treats it as a double.
bool is_integer(const json::value& v) {
    return v.is_int64() || (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max()));
}
// Call it only after is_integer has said yes; the cast then cannot change the value.
int64_t as_integer(const json::value& v) { return v.is_int64() ? v.get_int64() : int64_t(v.get_uint64()); }
// A value that is no number counts as 0, and integers beyond 2^53 can lose their last digits.
double as_float(const json::value& v) {
    if (v.is_int64()) return double(v.get_int64());
    if (v.is_uint64()) return double(v.get_uint64());
    if (v.is_double()) return v.get_double();
    return 0;
}

// Integers are compared exactly, because 9007199254740993 and 9007199254740992 become the same
// double. A mixed pair such as 5 and 5.0 counts as equal.
bool numbers_differ(const json::value& a, const json::value& b) {
    if (is_integer(a) && is_integer(b)) return as_integer(a) != as_integer(b);
    return as_float(a) != as_float(b);
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // An addition overflows only when both operands have the same sign, so the sign of b tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // A subtraction overflows upwards only when b is negative, hence the test opposite to the one
    // in saturating_add.
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

MergeRefusal refusal(const json::value& first, std::string_view db_name, std::string_view reason) {
    return {doc_id_of(first), std::string(reason), std::string(db_name)};
}

// The string elements of the member's array, in order; nothing when it is missing or no array.
void collect_strings(const json::value& doc, std::string_view name, std::vector<std::string>& out,
                     std::unordered_set<std::string>& seen) {
    const auto* m = member(doc, name);
    if (!m || !m->is_array()) return;
    // seen is shared by the calls for both revisions, so a string found in both is kept once, at
    // its first place.
    for (const auto& e : m->get_array())
        if (e.is_string() && seen.emplace(e.get_string()).second) out.emplace_back(e.get_string());
}

// day points into the document it was read from, which has to outlive this value.
struct DayAmount {
    std::string_view day;
    double amount;
};
std::optional<DayAmount> day_consumption(const json::value& doc) {
    const auto* m = member(doc, "open_day_consumption");
    if (!m || !m->is_object()) return std::nullopt;
    const auto* day = m->get_object().if_contains("business_day_id");
    const auto* amount = m->get_object().if_contains("amount");
    // Both parts must be well formed. Otherwise merge_stocks does not add up the consumption and
    // leaves the member as merge_fields decided it.
    if (!day || !day->is_string() || !amount || !amount->is_number()) return std::nullopt;
    return DayAmount{day->get_string(), as_float(*amount)};
}

// Three decimals, halves away from zero; a whole number is stored as an integer.
json::value consumption_amount(double amount) {
    // 1.23456 becomes 1234.56, is rounded to 1235 and gives 1.235; 2.0004 becomes 2000 and ends as
    // the integer 2.
    const double x = std::round(amount * 1000) / 1000;
    if (std::abs(x - std::trunc(x)) >= 1e-9) return x;
    const double whole = std::round(x);
    // The limit is 2^63, one above the largest int64, and casting a double of that size would be
    // undefined. The negated comparison also holds for NaN, which therefore never reaches the cast
    // either.
    if (!(whole < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
    if (whole < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// An explicit null counts as no marker.
bool has_marker(const json::value& doc, std::string_view name) {
    const auto* m = member(doc, name);
    return m && !m->is_null();
}

// One number of a report revision that moved against the ancestor.
struct CounterChange {
    enum class At : uint8_t { Whole, Member, Element };
    std::string field;
    At at;
    std::string name;  // Member
    size_t index = 0;  // Element
    // The revision's own new number, not the difference; apply_counter_changes works that out
    // against the ancestor.
    json::value value;
};

// Looks one level deep, at a number itself, the numbers in an object and the numbers in an array.
// A change is recorded only where revision and ancestor both hold a number at the same place, so
// there is a base to count from.
std::vector<CounterChange> collect_counter_changes(const json::object& revision, const json::object& ancestor) {
    std::vector<CounterChange> out;
    for (const auto& [key, value] : revision) {
        if (is_skipped_member(key)) continue;
        const auto* base = ancestor.if_contains(key);
        if (!base) continue;
        const std::string field(key);
        if (value.is_number() && base->is_number()) {
            if (numbers_differ(value, *base)) out.push_back({field, CounterChange::At::Whole, {}, 0, value});
        } else if (value.is_object() && base->is_object()) {
            for (const auto& [name, inner] : value.get_object()) {
                const auto* b = base->get_object().if_contains(name);
                if (b && inner.is_number() && b->is_number() && numbers_differ(inner, *b))
                    out.push_back({field, CounterChange::At::Member, std::string(name), 0, inner});
            }
        } else if (value.is_array() && base->is_array()) {
            const auto& r = value.get_array();
            const auto& b = base->get_array();
            // Elements are paired by index, as far as the shorter array reaches.
            for (size_t i = 0; i < std::min(r.size(), b.size()); ++i)
                if (r[i].is_number() && b[i].is_number() && numbers_differ(r[i], b[i]))
                    out.push_back({field, CounterChange::At::Element, {}, i, r[i]});
        }
    }
    return out;
}

// Runs once per revision on the same merged object, so the differences add up. With 100 in the
// ancestor, 120 in the first and 130 in the second revision, the first run gives 120 and the
// second 120 + (130 - 100) = 150.
void apply_counter_changes(json::object& merged, const json::object& ancestor,
                           const std::vector<CounterChange>& changes) {
    const json::value zero = int64_t{0};
    for (const auto& c : changes) {
        const auto* base_field = ancestor.if_contains(c.field);
        switch (c.at) {
        case CounterChange::At::Whole: {
            const auto* current = merged.if_contains(c.field);
            merged[c.field] = add_counter_delta(current ? *current : zero, base_field ? *base_field : zero, c.value);
            break;
        }
        case CounterChange::At::Member: {
            const json::value* base = nullptr;
            if (base_field && base_field->is_object()) base = base_field->get_object().if_contains(c.name);
            auto* target = merged.if_contains(c.field);
            // merged starts as a copy of the ancestor and only numbers in it are replaced, so the
            // shape seen while collecting still holds; a target that does not fit is left alone.
            if (!target || !target->is_object()) break;
            auto& object = target->get_object();
            const auto* current = object.if_contains(c.name);
            object[c.name] = add_counter_delta(current ? *current : zero, base ? *base : zero, c.value);
            break;
        }
        case CounterChange::At::Element: {
            const json::value* base = nullptr;
            if (base_field && base_field->is_array() && c.index < base_field->get_array().size())
                base = &base_field->get_array()[c.index];
            auto* target = merged.if_contains(c.field);
            if (!target || !target->is_array() || c.index >= target->get_array().size()) break;
            auto& element = target->get_array()[c.index];
            element = add_counter_delta(element, base ? *base : zero, c.value);
            break;
        }
        }
    }
}

MergedBody tables_rule(const json::value& first, const json::value& second) {
    const uint64_t g1 = doc_generation(first);
    const uint64_t g2 = doc_generation(second);
    // Timestamps count only between equal generations: generation 5 beats generation 4 even when
    // the latter has the later timestamp. On a full tie the first body wins.
    const bool first_wins = g1 != g2 ? g1 > g2 : doc_timestamp(first) >= doc_timestamp(second);
    return {first_wins ? first : second, MergeKind::RevisionThenTimestamp};
}

MergeOutcome with_kind(std::variant<json::value, MergeRefusal> merged, MergeKind kind) {
    if (auto* r = std::get_if<MergeRefusal>(&merged)) return std::move(*r);
    return MergedBody{std::move(std::get<json::value>(merged)), kind};
}

}  // namespace

uint64_t revision_generation(std::string_view rev) {
    // Without a dash find returns npos and substr takes the whole text. 12-ab gives 12, and text
    // that is no decimal number gives 0.
    return dorvikdb::parse_decimal_u64(rev.substr(0, rev.find('-'))).value_or(0);
}

double doc_timestamp(const json::value& doc) {
    const auto* t = member(doc, "timestamp");
    // A document without a numeric timestamp counts as 0 and so loses to one with a positive
    // timestamp.
    return t && t->is_number() ? as_float(*t) : 0;
}

// Moves a by the distance from b to c: 40, 50 and 47 give 40 + (47 - 50) = 37. Three integers stay
// an integer and stop at the int64 limits; any other mix is worked out as a double.
json::value add_counter_delta(const json::value& a, const json::value& b, const json::value& c) {
    if (is_integer(a) && is_integer(b) && is_integer(c))
        return saturating_add(as_integer(a), saturating_sub(as_integer(c), as_integer(b)));
    const double out = as_float(a) + (as_float(c) - as_float(b));
    // JSON has no form for infinity or NaN, so such a result is stored as 0.
    if (!std::isfinite(out)) return int64_t{0};
    return out;
}

MergedBody merge_last_writer(const json::value& first, const json::value& second) {
    const double t1 = doc_timestamp(first);
    const double t2 = doc_timestamp(second);
    // For timestamps above 2, neighbouring doubles lie further apart than this epsilon, so the
    // test amounts to unequal there. Generations decide only when the timestamps count as the
    // same.
    if (std::abs(t1 - t2) > FLOAT_EPSILON) return {t1 > t2 ? first : second, MergeKind::NewerTimestamp};
    return {doc_generation(first) >= doc_generation(second) ? first : second, MergeKind::HigherRevision};
}

json::value merge_fields(const json::value& first, const json::value& second, const json::value& ancestor) {
    if (!first.is_object() || !second.is_object() || !ancestor.is_object()) return ancestor;
    // Strictly less, so with equal generations the first revision's value is used where both
    // changed a member.
    const bool second_newer = doc_generation(first) < doc_generation(second);
    const auto& l = first.get_object();
    const auto& r = second.get_object();
    const auto& b = ancestor.get_object();
    json::object out = b;
    // The ancestor's names are visited too, so that a member both revisions removed does not come back.
    std::set<std::string_view> names;
    for (const auto* o : {&l, &r, &b})
        for (const auto& kv : *o)
            if (!is_skipped_member(kv.key())) names.insert(kv.key());
    for (const auto name : names) {
        const auto* lv = l.if_contains(name);
        const auto* rv = r.if_contains(name);
        const auto* bv = b.if_contains(name);
        const json::value* chosen = nullptr;
        // A member the ancestor lacks was added by one side or both; a single addition is kept,
        // and of two the newer revision's is taken.
        if (!bv) {
            chosen = lv && rv ? (second_newer ? rv : lv) : (lv ? lv : rv);
        } else {
            // A removed member has a null pointer and so counts as changed, never as the same.
            // Ancestor 10, first 12 and second 10 gives 12; if the first had removed it, chosen
            // would be null and the name would be erased.
            const bool l_same = lv && *lv == *bv;
            const bool r_same = rv && *rv == *bv;
            // out already holds the ancestor's value, so nothing has to be done.
            if (l_same && r_same) continue;
            if (l_same) chosen = rv;
            else if (r_same) chosen = lv;
            else chosen = second_newer ? rv : lv;
        }
        if (chosen) out[name] = *chosen;
        else out.erase(name);
    }
    return out;
}

std::variant<json::value, MergeRefusal> merge_stocks(const json::value& first, const json::value& second,
                                                     const json::value& ancestor) {
    // The member merge gives the starting point. The steps below replace the members in which
    // changes from both sides must count, as merge_fields would keep only the newer one.
    json::value m = merge_fields(first, second, ancestor);
    if (!m.is_object()) return m;
    auto& out = m.get_object();

    std::vector<std::string> receipts;
    std::unordered_set<std::string> seen;
    collect_strings(first, "applied_receipts", receipts, seen);
    collect_strings(second, "applied_receipts", receipts, seen);
    // When neither side lists a receipt, the member stays as merge_fields left it, so no empty
    // array is added.
    if (!receipts.empty()) {
        json::array a;
        a.reserve(receipts.size());
        for (auto& r : receipts) a.emplace_back(r);
        out["applied_receipts"] = std::move(a);
    }

    for (const std::string_view field : {"left_total", "total"}) {
        const auto* b = member(ancestor, field);
        const auto* l = member(first, field);
        const auto* r = member(second, field);
        // The inner call applies the first revision's change to the ancestor's number, the outer
        // one adds the second's: 100 with 90 and 85 gives 90, then 90 + (85 - 100) = 75. Unless
        // all three are numbers, the value from merge_fields stands.
        if (b && l && r && b->is_number() && l->is_number() && r->is_number())
            out[field] = add_counter_delta(add_counter_delta(*b, *b, *l), *b, *r);
    }

    const auto d1 = day_consumption(first);
    const auto d2 = day_consumption(second);
    if (d1 && d2) {
        if (d1->day != d2->day) return refusal(first, "stocks", TWO_DAYS);
        const auto base_day = day_consumption(ancestor);
        // The ancestor's amount is contained in both sides and must be taken off once: 5 and 4
        // over a base of 2 give 7. If the ancestor has no amount for this day, both sides began at
        // 0 and their amounts are added in full.
        const double base = base_day && base_day->day == d1->day ? base_day->amount : 0;
        out["open_day_consumption"] =
            json::object{{"business_day_id", d1->day}, {"amount", consumption_amount(d1->amount + d2->amount - base)}};
    }
    return m;
}

std::variant<json::value, MergeRefusal> merge_reports(const json::value& first, const json::value& second,
                                                      const json::value& ancestor) {
    // The ancestor is checked too, so a marker that both revisions removed still leads to a
    // refusal.
    for (const auto& [marker, reason] : {std::pair{"closure_journal", CLOSURE_JOURNAL}, std::pair{"open_day", OPEN_DAY}})
        if (has_marker(first, marker) || has_marker(second, marker) || has_marker(ancestor, marker))
            return refusal(first, "reports", reason);
    if (!first.is_object() || !second.is_object() || !ancestor.is_object()) return ancestor;
    json::value merged = ancestor;
    auto& out = merged.get_object();
    const auto& base = ancestor.get_object();
    // Both runs measure against the untouched ancestor. Measuring the second against out would mix
    // the first revision's changes into its differences.
    apply_counter_changes(out, base, collect_counter_changes(first.get_object(), base));
    apply_counter_changes(out, base, collect_counter_changes(second.get_object(), base));
    return merged;
}

MergeOutcome choose_merge(const json::value& first, const json::value& second, const json::value* ancestor) {
    const auto* db = member(first, "db_name");
    if (!db || !db->is_string()) return merge_last_writer(first, second);
    const std::string_view db_name = db->get_string();
    const auto row = std::ranges::find(RULES, db_name, &RuleRow::db_name);
    // Only a row of the table can give a rule that dereferences the ancestor or reads row, so the
    // end iterator is never dereferenced below.
    const Rule rule = row == RULES.end() ? Rule::LastWriter : ancestor ? row->with_ancestor : row->without_ancestor;
    switch (rule) {
    case Rule::Tables: return tables_rule(first, second);
    case Rule::Stocks: return with_kind(merge_stocks(first, second, *ancestor), MergeKind::FieldMerge);
    case Rule::Reports: return with_kind(merge_reports(first, second, *ancestor), MergeKind::CounterMerge);
    case Rule::Fields: return MergedBody{merge_fields(first, second, *ancestor), MergeKind::FieldMerge};
    case Rule::LastWriter: return merge_last_writer(first, second);
    case Rule::Refuse: return refusal(first, db_name, row->refusal);
    }
    return merge_last_writer(first, second);
}

// A document with start 3 and the ids c, b, a stands for the revisions 3-c, 2-b and 1-a, newest
// first.
std::optional<RevisionHistory> parse_revision_history(const json::value& doc) {
    const auto* revs = member(doc, "_revisions");
    if (!revs || !revs->is_object()) return std::nullopt;
    const auto* start = revs->get_object().if_contains("start");
    const auto* ids = revs->get_object().if_contains("ids");
    if (!start || !ids || !ids->is_array()) return std::nullopt;
    RevisionHistory h;
    // The parsed number may be held as signed or unsigned; a negative one makes the whole history
    // unusable.
    if (start->is_uint64()) h.start = start->get_uint64();
    else if (start->is_int64() && start->get_int64() >= 0) h.start = uint64_t(start->get_int64());
    else return std::nullopt;
    for (const auto& id : ids->get_array())
        if (id.is_string()) h.ids.emplace_back(id.get_string());
    return h;
}

// Takes the newest revision both histories contain. With 4-d, 3-c, 2-b, 1-a for the winner and
// 3-x, 2-b, 1-a for the loser, 3-x is unknown and 2-b is the answer.
std::optional<std::string> common_ancestor_rev(const RevisionHistory& winner, const RevisionHistory& loser) {
    std::set<std::pair<uint64_t, std::string_view>> known;
    // The bound by start keeps each generation at 1 or more; without it the unsigned subtraction
    // could reach 0 and wrap.
    for (uint64_t i = 0; i < winner.ids.size() && i < winner.start; ++i)
        known.emplace(winner.start - i, winner.ids[i]);
    if (known.empty()) return std::nullopt;
    for (uint64_t i = 0; i < loser.ids.size() && i < loser.start; ++i)
        if (known.contains({loser.start - i, loser.ids[i]}))
            return dorvikdb::Revision::to_string_at(loser.ids[i], loser.start - i);
    return std::nullopt;
}

}  // namespace tezgaro::primary_workers::conflict_resolver
