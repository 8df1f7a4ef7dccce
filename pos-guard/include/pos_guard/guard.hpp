// The business-day guard: the validator of the restaurant's database. It refuses documents of another tenant,
// primary-only data written by a satellite, changes to stored events and events that break the business-day
// calendar, and keeps two caches current across its own writes.
#pragma once

#include "pos_guard/check_day_index.hpp"
#include "pos_guard/closed_days.hpp"

#include <common/async/mutex.hpp>
#include <dorvikdb/adapter.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/validate.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pos_guard {

inline constexpr std::string_view ROLE_ADMIN = "_admin";
inline constexpr std::string_view ROLE_LAN = "tezgaro:lan";
inline constexpr std::string_view ROLE_CLOUD = "tezgaro:cloud";

// Refusal texts, shown to writers byte for byte.
inline constexpr std::string_view TENANT_MISMATCH =
    "tenant_mismatch: bu Ana Kasa başka bir işletmeye ait; belge yazılmadı.";
inline constexpr std::string_view PRIMARY_ONLY =
    "primary_only: rapor sayacı, stok miktarı ve masa durumu yalnız ana kasada yazılır; belge yazılmadı.";
inline constexpr std::string_view EVENT_DELETE = "Immutable event silinemez (_deleted: true reddedildi).";
inline constexpr std::string_view EVENT_MUTATION =
    "Immutable event mutasyonu reddedildi: mevcut içerikten farklı bir revizyon yazılamaz.";
inline constexpr std::string_view EVENT_ATTACHMENTS = "Olay belgeleri değiştirilemez ve silinemez";
inline constexpr std::string_view DAY_EVENT_PREFIX_ONLY =
    "İş günü olayı yalnız `business-day-event:` kimlik önekiyle yazılabilir.";
inline constexpr std::string_view CLOSE_NOT_OPEN = "Açık olmayan bir iş günü kapatılamaz.";
inline constexpr std::string_view DAY_CLOSED = "Kapanmış iş gününe yeni olay yazılamaz (gün sonu alındı).";
inline constexpr std::string_view ALREADY_OPEN = "Zaten açık bir iş günü var — önce kapatılmalı.";
inline constexpr std::string_view NOT_OPEN_DAY = "Açık iş günü yok veya olay aktif açık iş gününe ait değil.";
inline constexpr std::string_view CHECK_MOVED = "Bu hesap kapanmış veya başka bir iş gününe ait: açık güne taşınamaz.";
inline constexpr std::string_view OPEN_CHECKS = "Açık adisyon varken iş günü kapatılamaz";
inline constexpr std::string_view OPEN_DAY_DELETE =
    "Açık iş gününün olayı silinemez: gün kapanmadan silme revizyonu kabul edilmez.";
inline constexpr std::string_view CLOSED_DAYS_WRITE =
    "pos-guard- yerel belgeleri yalnız iş günü koruması veya yönetici tarafından yazılabilir.";
// The guard's own local documents (the closed-days cache among them) begin with this.
inline constexpr std::string_view GUARD_LOCAL_PREFIX = "_local/pos-guard-";
// The check-day index as last kept (without the "_local/" prefix, as the adapter's local-document calls take it).
inline constexpr std::string_view CHECK_DAYS_DOC = "pos-guard-check-days";
// Changes the index may move past its kept copy before it is kept again: what a start after a kill reads of
// the changes on top of the kept index.
inline constexpr uint64_t CHECK_DAYS_KEEP_EVERY = 1000;

dorvikdb::DbError refuse(std::string_view text);
// The open-checks refusal: the count, the first five labels, and how many more.
std::string open_checks_text(const std::vector<std::string>& labels);
// The guard's local documents are its own: other writers than an administrator are refused.
std::expected<void, dorvikdb::DbError> check_closed_days_write(std::string_view doc_id, const dorvikdb::UserCtx& user);

class PosGuard final : public dorvikdb::Validator {
public:
    PosGuard(dorvikdb::AdapterPtr adapter, std::optional<std::string> tenant_id);

    std::string name() const override { return "pos-guard"; }
    dorvikdb::DbResult<void> validate(const dorvikdb::Document& incoming,
                                      const std::optional<dorvikdb::Document>& stored,
                                      dorvikdb::ValidationRequest& request) override;
    dorvikdb::DbResult<void> after_write(const std::vector<dorvikdb::DocResult>& results) override;
    // Both caches count as not built from now on; their next use builds them from the store.
    void reset() override { reset_epoch_.fetch_add(1, std::memory_order_acq_rel); }
    std::expected<void, dorvikdb::DbError> check_local_write(std::string_view id,
                                                             const dorvikdb::UserCtx& user) const override {
        return check_closed_days_write(id, user);
    }

    // The business-day view, fresh for the store's current state, held until the view is dropped. Other writers'
    // changes since it was built are read by id: only a business-day event among them reads the calendar again.
    struct BusinessDayView {
        common::async::MutexGuard lock;
        BusinessDayCacheEntry* entry;
    };
    dorvikdb::DbResult<BusinessDayView> lock_business_day();
    struct CheckIndexView {
        common::async::MutexGuard lock;
        CheckDayIndex* index;
    };
    dorvikdb::DbResult<CheckIndexView> lock_check_index();
    // Builds the check-day index now (when it is not built for the store's current state), so that the first
    // check-event write after a start does not wait for it.
    dorvikdb::DbResult<void> warm_check_index();
    // The same on a thread of the guard's own, for a store opened outside any executor: the caller goes on at
    // once, `on_failure` hears of an index that did not build (its next use builds it). The guard waits for the
    // thread when it goes, so the store is not released while it is read.
    void warm_check_index_in_background(std::function<void(const dorvikdb::DbError&)> on_failure);
    // Waits for that thread to end (at once when none runs).
    void wait_check_index_warm() {
        if (warm_thread_.joinable()) warm_thread_.join();
    }
    // Whether the check-day index is built and no reset has dropped it since; false while it is being built.
    bool check_index_built();
    // How the check-day index in use was made: from the kept copy and the changes after it, or by reading
    // every check event.
    enum class IndexSource { none, kept_copy, every_event };
    IndexSource check_index_source();
    dorvikdb::DbResult<std::optional<std::string>> day_of_check(std::string check);
    // The ids of every stored check event (under the check-event prefix) of these checks, in byte order, read
    // from the check-day index: a reader of a few checks' events then reads those, never a scan of all history.
    // A closed day's checks (whose events the index lets go) are read from the store.
    dorvikdb::DbResult<std::vector<std::string>> events_of_checks(std::set<std::string, std::less<>> checks);
    dorvikdb::DbResult<std::optional<dorvikdb::Document>> live_doc(std::string_view id);

    const dorvikdb::AdapterPtr& adapter() const { return adapter_; }

private:
    // `tombstone`: whether the id's winner is a deletion, when the write's batch read told it.
    dorvikdb::DbResult<void> validate_new_event(const dorvikdb::Document& incoming, bool cloud,
                                                std::optional<bool> tombstone);
    // The business-day rules.
    dorvikdb::DbResult<void> close_rule(const boost::json::value& body);
    dorvikdb::DbResult<void> open_rule(std::string id);
    dorvikdb::DbResult<void> check_event_rule(std::optional<std::string> day, std::optional<std::string> check);
    dorvikdb::DbResult<void> closed_day_rule(std::string day);
    dorvikdb::DbResult<void> open_day_deletion_rule(std::string id, const boost::json::value& body,
                                                    const std::optional<boost::json::value>& stored);
    dorvikdb::DbResult<std::vector<std::string>> open_checks(std::string day);
    // The closed days as the business-day view gives them for the store at `seq`; the same set while none closed.
    dorvikdb::DbResult<std::shared_ptr<const DaySet>> closed_days_now(const std::string& db_id,
                                                                      const dorvikdb::Seq& seq);
    // Keeps the index in the store; called with the index's mutex held. A failure leaves the older copy, which a
    // start still catches up from, and is tried again on a later write.
    boost::asio::awaitable<void> keep_check_index();
    // Whether the index moved CHECK_DAYS_KEEP_EVERY changes past its kept copy (or has none); with the index's
    // mutex held.
    bool kept_far_behind() const;
    // The kept index of this store at or before `seq` that follows `closed`; none when there is none.
    dorvikdb::DbResult<std::optional<CheckDayIndex>> kept_check_index(const std::string& db_id,
                                                                      const dorvikdb::Seq& seq, const DaySet& closed);

    const std::optional<std::string> tenant_id_;
    const dorvikdb::AdapterPtr adapter_;
    // Bumped by reset(); a cache built under an older value is dropped on its next use.
    std::atomic<uint64_t> reset_epoch_{0};

    // Lock order: the business-day lock (outside the guard), then at most one of these two mutexes (never both,
    // never one while waiting on the other), then the store's own writer lock.
    common::async::Mutex business_day_mutex_;
    std::optional<BusinessDayCacheEntry> business_day_cache_;  // GUARDED_BY(business_day_mutex_)
    uint64_t business_day_epoch_ = 0;                          // GUARDED_BY(business_day_mutex_)
    std::shared_ptr<const DaySet> closed_days_given_;          // GUARDED_BY(business_day_mutex_)
    uint64_t closed_days_given_generation_ = 0;                // GUARDED_BY(business_day_mutex_)
    // The cache's sequence when a write was seen past it that it could not follow: while it stays there, a write
    // does not read the store's stamp for it.
    std::optional<dorvikdb::Seq> business_day_behind_;  // GUARDED_BY(business_day_mutex_)
    common::async::Mutex check_index_mutex_;
    std::optional<CheckDayIndex> check_day_index_;     // GUARDED_BY(check_index_mutex_)
    uint64_t check_index_epoch_ = 0;                   // GUARDED_BY(check_index_mutex_)
    std::optional<dorvikdb::Seq> check_index_behind_;  // GUARDED_BY(check_index_mutex_): as business_day_behind_
    std::shared_ptr<const DaySet> index_closed_days_;  // GUARDED_BY(check_index_mutex_): what it let go of
    std::optional<uint64_t> kept_seq_;                 // GUARDED_BY(check_index_mutex_): of the kept copy
    size_t kept_size_ = 0;                             // GUARDED_BY(check_index_mutex_): its text's bytes
    bool kept_copy_tried_ = false;                     // GUARDED_BY(check_index_mutex_)
    IndexSource index_source_ = IndexSource::none;     // GUARDED_BY(check_index_mutex_)
    // Last, so it is joined before anything it reads goes.
    std::jthread warm_thread_;
};

// The guard registered on the database; none when it has no guard.
std::shared_ptr<PosGuard> registered_guard(const dorvikdb::Database& database);

// Builds the guard on the database's own adapter and registers it as the database's validator.
std::pair<dorvikdb::Database, std::shared_ptr<PosGuard>> register_guard(dorvikdb::Database db,
                                                                        std::optional<std::string> tenant_id);

}  // namespace pos_guard
