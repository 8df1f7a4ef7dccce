#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include "all_docs.hpp"
#include "bulk_get.hpp"
#include "changes.hpp"
#include "compact.hpp"
#include "frame.hpp"
#include "local.hpp"
#include "purge.hpp"
#include "read.hpp"
#include "store_helpers.hpp"

#include "bodies.hpp"

#include <common/try.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace dorvikdb {

namespace {

std::expected<DbInfo, DbError> info_body(const TlvdShared& shared) {
    TRY_ASSIGN(txn, ops::begin_read(shared));
    TRY_ASSIGN(meta_table, open_read_str(txn, META_TABLE));
    TRY_ASSIGN(meta, read_meta_record(meta_table));
    DbInfo info;
    info.db_name = shared.name;
    info.doc_count = meta.doc_count;
    info.doc_del_count = meta.doc_del_count;
    info.update_seq = Seq(meta.update_seq);
    info.purge_seq = Seq(meta.purge_seq);
    return info;
}

// Where the flushes of held local documents wait out their delay: a loop and thread of their own, so that no
// caller's io_context is kept running by a flush. The loop is never destroyed (a flush may be scheduled while
// the process winds down, and stays queued, unrun); at exit its thread is stopped and joined, so that none runs
// on through the static destructors.
struct FlushLoop {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    pid_t owner = ::getpid();  // a forked child has no such thread to join
};

boost::asio::io_context& flush_context() {
    static auto* loop = new FlushLoop;
    static const struct Joiner {
        ~Joiner() {
            if (loop->owner != ::getpid()) return;
            loop->io.stop();
            loop->thread.join();
        }
    } joiner;
    return loop->io;
}

boost::asio::awaitable<void> flush_later(std::weak_ptr<TlvdShared> weak, frame::Runner runner,
                                         std::chrono::milliseconds delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Closed meanwhile: the close wrote them.
    const std::shared_ptr<TlvdShared> shared = weak.lock();
    if (!shared) co_return;
    // A failed flush leaves them held, as the failed store refuses every later write too.
    (void)co_await frame::run_locked<void>(shared, std::move(runner),
                                           [](TlvdShared& s) { return ops::flush_held_locals(s); });
}

DbResult<void> hold_local(std::shared_ptr<TlvdShared> shared, frame::Runner runner, std::chrono::milliseconds delay,
                          std::string name, boost::json::value doc) {
    bool flush_due = false;
    CO_TRY(ops::hold_local_body(*shared, name, doc, flush_due));
    if (flush_due) {
        boost::asio::co_spawn(flush_context(), flush_later(shared, std::move(runner), delay), boost::asio::detached);
    }
    co_return std::expected<void, DbError>{};
}

}  // namespace

std::shared_ptr<common::async::BlockingPool> shared_blocking_pool() {
    // Never destroyed: a detached body may still be running while the process winds down.
    static auto* pool = new std::shared_ptr<common::async::BlockingPool>(std::make_shared<common::async::BlockingPool>(
        2, std::max<std::size_t>(16, 4 * std::thread::hardware_concurrency())));
    return *pool;
}

TlvdAdapter::TlvdAdapter(std::shared_ptr<TlvdShared> shared, std::shared_ptr<common::async::BlockingPool> pool)
    : shared_(std::move(shared)), pool_(std::move(pool)) {}

std::expected<TlvdAdapter, DbError> TlvdAdapter::open_with(const std::filesystem::path& path, std::string_view name,
                                                           OpenOptions options) {
    TRY_ASSIGN(checked, open_checked(path, options.upgrade, options.cache_bytes));
    TlvdAdapter adapter = from_store(std::move(checked.db), path, name, std::move(options));
    adapter.upgrade_report_ = std::move(checked.report);
    return adapter;
}

std::expected<TlvdAdapter, DbError> TlvdAdapter::open_read_only(const std::filesystem::path& path,
                                                                std::string_view name, OpenOptions options) {
    TRY_ASSIGN(db, open_current_read_only(path));
    TlvdAdapter adapter = from_store(std::move(db), path, name, std::move(options));
    // Held, a refused write would look written until the close.
    adapter.defers_locals_ = false;
    return adapter;
}

std::expected<UpgradeReport, DbError> TlvdAdapter::upgrade(const std::filesystem::path& path,
                                                           const UpgradePolicy& policy) {
    return upgrade_file(path, policy);
}

TlvdAdapter TlvdAdapter::from_store(tlvd::KvDatabase db, const std::filesystem::path& path, std::string_view name,
                                    OpenOptions options) {
    auto shared = std::make_shared<TlvdShared>(std::move(db), std::string(name), path_fingerprint(path));
    std::shared_ptr<common::async::BlockingPool> pool;
    if (!options.inline_bodies)
        pool = options.blocking_pool ? std::move(options.blocking_pool) : shared_blocking_pool();
    TlvdAdapter adapter(std::move(shared), std::move(pool));
    adapter.deferred_local_delay_ = options.deferred_local_delay;
    return adapter;
}

// ---- operations --------------------------------------------------------------------------------------------
// Each one copies what it borrowed into the body before returning the coroutine, so nothing it runs later
// refers to the caller's memory.

DbResult<DbInfo> TlvdAdapter::info() {
    return frame::run_read<DbInfo>(shared_, {pool_}, [](TlvdShared& s) { return info_body(s); });
}

DbResult<std::string> TlvdAdapter::id() {
    return frame::run_read<std::string>(shared_, {pool_}, [](TlvdShared& s) { return id_body(s); });
}

DbResult<Document> TlvdAdapter::get(std::string_view doc_id, GetOptions options) {
    return frame::run_read<Document>(shared_, {pool_},
                                     [id = std::string(doc_id), options = std::move(options)](TlvdShared& s) {
                                         return ops::get_body(s, id, options);
                                     });
}

DbResult<std::vector<DocResult>> TlvdAdapter::bulk_docs(std::vector<Document> docs, BulkDocsOptions options) {
    return frame::run_grouped(shared_, {pool_}, std::make_shared<QueuedWrite>(std::move(docs), options, revs_limit_));
}

// A read of at most this many documents, or of this many change rows, is short enough to try on the caller's
// thread first (a replication's batch is 100): most of a LAN peer's reads then cost no hand-over between threads.
constexpr std::size_t SHORT_READ = 100;

// A listing or change read known to walk at most a reply's page of rows (a small store's, or a live feed's after a
// few writes) is tried on the caller's thread too: on cached pages it ends in a fraction of a millisecond, sooner
// than a pool thread is woken for it and the caller woken back, which took a quarter of such a reply's time.
constexpr uint64_t SHORT_LISTING = 1000;

namespace {

// A probe of a change read asks for one row more than SHORT_READ: it was the whole read when that row is missing.
bool probe_was_whole(const ChangesResponse& probe) { return probe.results.size() <= SHORT_READ; }

// A read from further behind the log's end than this nearly always holds more than a short page's rows (a history
// from its start, each page of a long reply, a peer back after a while): its probe would be read only to be thrown
// away, which cost a reply from the start a sixth of its time.
constexpr uint64_t PROBE_SPAN = 4096;

// What the log's ends on cached pages tell of a change read's length before it is read.
enum class ReadLength { unknown, short_listing, past_probe };

ReadLength change_read_length(TlvdShared& shared, const ChangesQuery& query) {
    if (query.descending || !query.since.is_number()) return ReadLength::unknown;
    frame::Body<ops::ChangeLogEnds> ends = [](TlvdShared& s) { return ops::change_log_ends_body(s); };
    const auto read = frame::run_cached(shared, ends);
    if (!read || !read->has_value()) return ReadLength::unknown;
    const ops::ChangeLogEnds& log = **read;
    const uint64_t since = query.since.as_number();
    // Sequences are distinct: at most `greatest - since` rows lie after the start, and of the log's rows at most
    // `since - least + 1` lie up to it.
    const uint64_t span = log.greatest - std::min(log.greatest, since);
    if (std::min(log.rows, span) <= SHORT_LISTING) return ReadLength::short_listing;
    const uint64_t up_to_since = since < log.least ? 0 : std::min(log.rows - 1, since - log.least) + 1;
    if (log.rows - up_to_since > SHORT_READ || span > PROBE_SPAN) return ReadLength::past_probe;
    return ReadLength::unknown;
}

// Whether a listing walks at most SHORT_LISTING rows: the store holds no more documents, deleted ones counted,
// and a key list is no longer.
bool short_listing(TlvdShared& shared, const AllDocsOptions& options) {
    if (options.keys && options.keys->size() > SHORT_LISTING) return false;
    frame::Body<uint64_t> count = [](TlvdShared& s) { return ops::stored_docs_body(s); };
    const auto read = frame::run_cached(shared, count);
    return read && read->has_value() && **read <= SHORT_LISTING;
}

}  // namespace

DbResult<AllDocsResponse> TlvdAdapter::all_docs(AllDocsOptions options) {
    const bool here = pool_ && short_listing(*shared_, options);
    frame::Body<AllDocsResponse> body = [options = std::move(options)](TlvdShared& s) {
        return ops::all_docs_body(s, options);
    };
    if (here) return frame::run_read<AllDocsResponse>(shared_, {pool_}, std::move(body));
    return frame::run_blocking<AllDocsResponse>(shared_, {pool_}, std::move(body));
}

DbResult<ChangesResponse> TlvdAdapter::changes(ChangesQuery query) {
    // A filtered read may pass over any number of rows to find its few.
    const bool unfiltered = !query.selector && !query.doc_ids;
    const bool short_read = unfiltered && query.limit && *query.limit <= SHORT_READ;
    const ReadLength length =
        unfiltered && !short_read && pool_ ? change_read_length(*shared_, query) : ReadLength::unknown;
    // Any other unfiltered read (a live feed's after a write, with no limit or a large one, mostly finds a few rows)
    // is tried as a short read first: it then costs no hand-over to the pool. Unfiltered, a page that ends before
    // its limit has read to the end of the log, so it holds the same rows and position as the longer read.
    std::optional<frame::Body<ChangesResponse>> probe;
    if (unfiltered && !short_read && length == ReadLength::unknown) {
        ChangesQuery cut = query;
        cut.limit = SHORT_READ + 1;
        probe.emplace([cut = std::move(cut)](TlvdShared& s) { return ops::changes_body(s, cut); });
    }
    frame::Body<ChangesResponse> body = [query = std::move(query)](TlvdShared& s) {
        return ops::changes_body(s, query);
    };
    if (short_read || length == ReadLength::short_listing)
        return frame::run_read<ChangesResponse>(shared_, {pool_}, std::move(body));
    if (probe)
        return frame::run_probed<ChangesResponse>(shared_, {pool_}, std::move(*probe), probe_was_whole,
                                                  std::move(body));
    return frame::run_blocking<ChangesResponse>(shared_, {pool_}, std::move(body));
}

DbResult<uint64_t> TlvdAdapter::count_changes(ChangesCountQuery query) {
    return frame::run_blocking<uint64_t>(
        shared_, {pool_}, [query = std::move(query)](TlvdShared& s) { return ops::count_changes_body(s, query); });
}

DbResult<RevsDiffResponse> TlvdAdapter::revs_diff(RevsDiffRequest request) {
    const bool short_read = request.size() <= SHORT_READ;
    frame::Body<RevsDiffResponse> body = [request = std::move(request)](TlvdShared& s) {
        return ops::revs_diff_body(s, request);
    };
    if (short_read) return frame::run_read<RevsDiffResponse>(shared_, {pool_}, std::move(body));
    return frame::run_blocking<RevsDiffResponse>(shared_, {pool_}, std::move(body));
}

DbResult<BulkGetResponse> TlvdAdapter::bulk_get(std::vector<BulkGetItem> items) {
    const bool short_read = items.size() <= SHORT_READ;
    frame::Body<BulkGetResponse> body = [items = std::move(items)](TlvdShared& s) {
        return ops::bulk_get_body(s, items);
    };
    if (short_read) return frame::run_read<BulkGetResponse>(shared_, {pool_}, std::move(body));
    return frame::run_blocking<BulkGetResponse>(shared_, {pool_}, std::move(body));
}

DbResult<DocResult> TlvdAdapter::put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                                std::string data, std::string_view content_type) {
    return frame::run_locked<DocResult>(
        shared_, {pool_},
        [id = std::string(doc_id), name = std::string(name), rev = std::string(rev), data = std::move(data),
         type = std::string(content_type), limit = revs_limit_](TlvdShared& s) mutable {
            return put_attachment_body(s, id, name, rev, std::move(data), type, limit);
        });
}

DbResult<std::string> TlvdAdapter::get_attachment(std::string_view doc_id, std::string_view name,
                                                  GetAttachmentOptions options) {
    return frame::run_blocking<std::string>(
        shared_, {pool_},
        [id = std::string(doc_id), name = std::string(name), rev = std::move(options.rev)](TlvdShared& s) {
            return get_attachment_body(s, id, name, rev ? std::optional<std::string_view>(*rev) : std::nullopt);
        });
}

DbResult<DocResult> TlvdAdapter::remove_attachment(std::string_view doc_id, std::string_view name,
                                                   std::string_view rev) {
    return frame::run_locked<DocResult>(
        shared_, {pool_},
        [id = std::string(doc_id), name = std::string(name), rev = std::string(rev),
         limit = revs_limit_](TlvdShared& s) { return remove_attachment_body(s, id, name, rev, limit); });
}

DbResult<boost::json::value> TlvdAdapter::get_local(std::string_view name) {
    return frame::run_read<boost::json::value>(
        shared_, {pool_}, [name = std::string(name)](TlvdShared& s) { return ops::get_local_body(s, name); });
}

DbResult<void> TlvdAdapter::put_local(std::string_view name, boost::json::value doc) {
    return frame::run_locked<void>(shared_, {pool_}, [name = std::string(name), doc = std::move(doc)](TlvdShared& s) {
        return ops::put_local_body(s, name, doc);
    });
}

DbResult<void> TlvdAdapter::put_local_deferred(std::string_view name, boost::json::value doc) {
    if (!defers_locals_) return put_local(name, std::move(doc));
    return hold_local(shared_, {pool_}, deferred_local_delay_, std::string(name), std::move(doc));
}

DbResult<std::string> TlvdAdapter::get_local_text(std::string_view name) {
    return frame::run_read<std::string>(
        shared_, {pool_}, [name = std::string(name)](TlvdShared& s) { return ops::get_local_text(s, name); });
}

DbResult<void> TlvdAdapter::put_local_text(std::string_view name, std::string text) {
    return frame::run_locked<void>(shared_, {pool_}, [name = std::string(name), text = std::move(text)](TlvdShared& s) {
        return ops::put_local_text(s, name, text);
    });
}

DbResult<void> TlvdAdapter::remove_local(std::string_view name) {
    return frame::run_locked<void>(shared_, {pool_},
                                   [name = std::string(name)](TlvdShared& s) { return remove_local_body(s, name); });
}

DbResult<void> TlvdAdapter::compact() {
    return frame::run_locked<void>(shared_, {pool_}, [](TlvdShared& s) { return ops::compact_body(s); });
}

DbResult<void> TlvdAdapter::destroy() {
    return frame::run_locked<void>(shared_, {pool_}, [](TlvdShared& s) { return ops::destroy_body(s); });
}

std::optional<ChangeReceiver> TlvdAdapter::subscribe() { return shared_->changes.subscribe(); }

DbResult<PurgeResponse> TlvdAdapter::purge(PurgeRequest request) {
    return frame::run_locked<PurgeResponse>(
        shared_, {pool_}, [request = std::move(request)](TlvdShared& s) { return ops::purge_body(s, request); });
}

DbResult<SecurityDocument> TlvdAdapter::get_security() {
    return frame::run_read<SecurityDocument>(shared_, {pool_}, [](TlvdShared& s) { return get_security_body(s); });
}

DbResult<void> TlvdAdapter::put_security(SecurityDocument security) {
    return frame::run_locked<void>(
        shared_, {pool_}, [security = std::move(security)](TlvdShared& s) { return put_security_body(s, security); });
}

std::weak_ptr<const void> TlvdAdapter::closed_watch() const { return shared_->db.closed_watch(); }

uint64_t TlvdAdapter::write_record_reads() const { return shared_->writes.record_reads(); }

DbResult<std::shared_ptr<const RecordBatch>> TlvdAdapter::read_records(std::vector<std::string> ids) {
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return frame::run_read<std::shared_ptr<const RecordBatch>>(
        shared_, {pool_}, [ids = std::move(ids)](TlvdShared& s) { return ops::read_records_body(s, ids); });
}

}  // namespace dorvikdb
