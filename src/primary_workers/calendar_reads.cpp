#include "primary_workers/calendar_reads.hpp"

#include <common/try.hpp>
#include <pos_guard/closed_days.hpp>
#include <pos_guard/guard.hpp>
#include <pos_guard/kept_copy.hpp>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace tezgaro::primary_workers {

namespace {

namespace json = boost::json;

constexpr int64_t KEPT_CALENDAR_FORMAT = 1;
constexpr std::string_view ABSENT = "absent";
static_assert(KEPT_CALENDAR_DOC.starts_with(pos_guard::GUARD_LOCAL_PREFIX.substr(std::string_view("_local/").size())));

// The closed-days document as a short print of its text (FNV-1a, 64 bits, beside its length), or "absent": the
// calendar derives from it and the business-day events alone, so one kept with the same print and no event
// changed since is what a read now gives. Stable across builds, as the print is kept in the store. Without the
// document a read scans the events' older revisions too, which a compaction may take without a change: no
// calendar read so is kept.
dorvikdb::DbResult<std::string> closed_days_doc_print(dorvikdb::Adapter& adapter) {
    auto text = co_await dorvikdb::get_local_text(adapter, pos_guard::CLOSED_DAYS_DOC);
    if (!text) {
        if (text.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::string(ABSENT);
        co_return std::unexpected(std::move(text.error()));
    }
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : *text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    co_return fmt::format("{:016x}-{}", hash, text->size());
}

// A member that is a text or null; false for any other.
bool read_optional_text(const json::object& obj, std::string_view name, std::optional<std::string>& out) {
    const auto* found = obj.if_contains(name);
    if (found == nullptr) return false;
    if (found->is_null()) return true;
    if (!found->is_string()) return false;
    out = std::string(found->get_string());
    return true;
}

// The calendar a kept document holds, with the print it was derived with and the sequence it is known unchanged
// up to; none when the document is not one in every member.
struct KeptCalendar {
    pos_guard::KeptStamp stamp;
    std::string closed_days_doc;
    Calendar calendar;
};
std::optional<KeptCalendar> read_kept_calendar(const json::value& doc) {
    const auto* obj = doc.if_object();
    if (obj == nullptr) return std::nullopt;
    KeptCalendar out;
    const auto* format = obj->if_contains("format");
    const auto* database = obj->if_contains("database");
    const auto* seq = obj->if_contains("seq");
    const auto* print = obj->if_contains("closedDaysDoc");
    const auto* days = obj->if_contains("days");
    const auto* state = obj->if_contains("state");
    if (format == nullptr || !format->is_int64() || database == nullptr || !database->is_string() || seq == nullptr ||
        !(seq->is_uint64() || seq->is_int64()) || print == nullptr || !print->is_string() || days == nullptr ||
        !days->is_array() || state == nullptr || !state->is_object())
        return std::nullopt;
    if (seq->is_int64() && seq->get_int64() < 0) return std::nullopt;
    out.stamp = {.format = format->get_int64(),
                 .database_id = std::string(database->get_string()),
                 .seq = seq->is_uint64() ? seq->get_uint64() : static_cast<uint64_t>(seq->get_int64())};
    out.closed_days_doc = std::string(print->get_string());
    for (const auto& day : days->get_array()) {
        if (!day.is_string()) return std::nullopt;
        out.calendar.closed_days.emplace(day.get_string());
    }
    const auto& members = state->get_object();
    pos_guard::BusinessDayState& held = out.calendar.state;
    std::optional<std::string> name;
    const auto* version = members.if_contains("transitionVersion");
    if (!read_optional_text(members, "state", name) || !name ||
        !read_optional_text(members, "currentBusinessDayId", held.currentBusinessDayId) ||
        !read_optional_text(members, "openedAt", held.openedAt) ||
        !read_optional_text(members, "closedAt", held.closedAt) || version == nullptr ||
        !(version->is_uint64() || (version->is_int64() && version->get_int64() >= 0)))
        return std::nullopt;
    held.state = std::move(*name);
    held.transitionVersion = version->to_number<uint64_t>();
    return out;
}

}  // namespace

boost::asio::awaitable<std::expected<std::shared_ptr<const Calendar>, dorvikdb::DbError>> CalendarReads::read(
    const dorvikdb::Database& database, bool fresh) {
    const uint64_t writes = pos_guard::closed_days_writes();
    CO_TRY_ASSIGN(info, co_await database.info());
    const bool numbered = info.update_seq.is_number();
    const uint64_t seq = numbered ? std::get<uint64_t>(info.update_seq.value()) : 0;
    bool look_for_kept = false;
    if (numbered) {
        const std::lock_guard lock(mutex_);
        if (kept_ && kept_->seq == seq && kept_->writes == writes && (kept_->fresh || !fresh))
            co_return kept_->calendar;
        look_for_kept = !fresh && !kept_doc_tried_;
        kept_doc_tried_ = true;
    }
    // The set's first read: the calendar an earlier start kept, when nothing it derives from moved since.
    if (look_for_kept)
        if (auto taken = co_await take_kept(database, seq, writes)) co_return taken;
    // What read_business_day_state reads and derives, with the closed days it derives from; the closed-days
    // document's print beside it when the document stood still throughout.
    CO_TRY_ASSIGN(print_before, co_await closed_days_doc_print(*database.adapter()));
    CO_TRY_ASSIGN(loaded, co_await pos_guard::load_closed_days(*database.adapter(), {.persist = false}));
    CO_TRY_ASSIGN(print_after, co_await closed_days_doc_print(*database.adapter()));
    std::optional<std::string> print;
    if (print_before == print_after && print_before != ABSENT && pos_guard::closed_days_writes() == writes)
        print = std::move(print_before);
    auto state = pos_guard::derive_held_business_day_state(loaded.events, loaded.days, loaded.ranges);
    auto calendar =
        std::make_shared<const Calendar>(Calendar{.closed_days = std::move(loaded.days), .state = std::move(state)});
    // A sequence that is no number keeps nothing a later read could take as current.
    const std::lock_guard lock(mutex_);
    if (numbered) {
        kept_ = Kept{.seq = seq, .writes = writes, .fresh = fresh, .calendar = calendar, .closed_days_doc = print};
    } else {
        kept_.reset();
    }
    co_return calendar;
}

boost::asio::awaitable<std::shared_ptr<const Calendar>> CalendarReads::take_kept(const dorvikdb::Database& database,
                                                                                 uint64_t seq, uint64_t writes) {
    dorvikdb::Adapter& adapter = *database.adapter();
    auto doc = co_await adapter.get_local(KEPT_CALENDAR_DOC);
    if (!doc) co_return nullptr;
    auto kept = read_kept_calendar(*doc);
    auto db_id = co_await adapter.id();
    if (!kept || !db_id || !kept->stamp.fits(KEPT_CALENDAR_FORMAT, *db_id, dorvikdb::Seq(seq))) co_return nullptr;
    // Read after the count and the sequence were taken: a document or an event written since moves one of them,
    // and the next read reads the store.
    auto print = co_await closed_days_doc_print(adapter);
    if (!print || *print != kept->closed_days_doc) co_return nullptr;
    auto unchanged = co_await pos_guard::calendar_unchanged_since(adapter, dorvikdb::Seq(kept->stamp.seq));
    if (!unchanged || !*unchanged || !(*unchanged)->is_number()) co_return nullptr;
    const uint64_t through = std::get<uint64_t>((*unchanged)->value());
    auto calendar = std::make_shared<const Calendar>(std::move(kept->calendar));
    const std::lock_guard lock(mutex_);
    kept_ = Kept{.seq = through,
                 .writes = writes,
                 .fresh = false,
                 .calendar = calendar,
                 .closed_days_doc = std::move(kept->closed_days_doc)};
    co_return calendar;
}

boost::asio::awaitable<void> CalendarReads::keep(const dorvikdb::Database& database, std::string_view database_id,
                                                 uint64_t seq, uint64_t days_seen_at) {
    std::optional<Kept> last;
    {
        const std::lock_guard lock(mutex_);
        last = kept_;
    }
    if (!last || !last->closed_days_doc || last->calendar->state.primaryGeneration) co_return;
    const uint64_t through = days_seen_at <= last->seq && seq >= last->seq ? seq : last->seq;
    const Calendar& calendar = *last->calendar;
    std::string text;
    pos_guard::write_kept_stamp(text, KEPT_CALENDAR_FORMAT, database_id, through);
    pos_guard::write_kept_member(text, "closedDaysDoc");
    common::json::write_string(text, *last->closed_days_doc);
    pos_guard::write_kept_member(text, "days");
    pos_guard::write_kept_texts(text, calendar.closed_days);
    pos_guard::write_kept_member(text, "state");
    text += json::serialize(calendar.state.to_json());
    text += '}';
    (void)co_await dorvikdb::put_local_text(*database.adapter(), KEPT_CALENDAR_DOC, std::move(text));
}

}  // namespace tezgaro::primary_workers
