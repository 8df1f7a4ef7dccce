// The business-day guard on a real store in memory: a warm write check of one check event (p50 per call), the
// close of a day with 1,000 checks of 10 events each, and the deep scan of the closed-days cache over 100,000
// documents.
#include <pos_guard/closed_days.hpp>
#include <pos_guard/guard.hpp>

#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using dorvikdb::Document;
using dorvikdb::testing::J;
using dorvikdb::testing::run;

// The id of the opening event. Check events name it as their businessDayId and the close as its
// targetOpenEventId, which is what ties the fixture together.
constexpr std::string_view DAY = "business-day-event:o1";

// Moves the documents out in batches of 1,000, so 2,500 go as 1,000, 1,000 and 500. The vector is
// taken by value because its elements are left moved from.
void write_all(dorvikdb::Adapter& adapter, std::vector<Document> docs) {
    dorvikdb::BulkDocsOptions options;
    for (size_t at = 0; at < docs.size(); at += 1000) {
        std::vector<Document> batch(std::make_move_iterator(docs.begin() + at),
                                    std::make_move_iterator(docs.begin() + std::min(at + 1000, docs.size())));
        if (!run(adapter.bulk_docs(std::move(batch), options))) throw std::runtime_error("bench write failed");
    }
}

// Makes a document with no revision, as a client would send a new one. The body must be valid JSON
// text.
Document doc(std::string id, std::string_view body) {
    return Document{std::move(id), std::nullopt, J(body), {}, false};
}

Document opening() {
    return doc(
        std::string(DAY),
        R"({"eventType":"business_day_opened","occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"})");
}

// `n` is both part of the id and the minute of the event, so it must be unique within a check and
// below 60. The payload is pasted in as it is and has to be JSON already. Check 7 with n = 50 gets
// the id check-event:00007-50, aggregate c7 and the time 09:50.
Document check_event(int check, int n, std::string_view type, std::string_view payload) {
    return doc(fmt::format("check-event:{:05}-{:02}", check, n),
               fmt::format(R"({{"aggregateId":"c{}","businessDayId":"{}","db_name":"check_events","eventType":"{}",)"
                           R"("occurredAt":"2024-05-01T09:{:02}:00Z","payload":{}}})",
                           check, DAY, type, n, payload));
}

// A check of ten events: opened, four lines, four payments, closed and balanced.
void add_check(std::vector<Document>& docs, int check) {
    // Four lines of 25 and four payments of 25 both come to the 100 stated by the close; change
    // one of them and the others must follow.
    docs.push_back(check_event(check, 0, "ticket_opened", fmt::format(R"({{"checkNo":{}}})", check)));
    for (int i = 1; i <= 4; ++i)
        docs.push_back(check_event(check, i, "ticket_line_added", R"({"quantity":1,"unitPrice":25})"));
    for (int i = 5; i <= 8; ++i)
        docs.push_back(check_event(check, i, "payment_recorded", R"({"amount":25,"method_id":"cash"})"));
    docs.push_back(check_event(check, 9, "ticket_closed", R"({"expectedTotal":100,"recordedPaymentTotal":100})"));
}

void BM_WarmValidate(benchmark::State& state) {
    auto adapter = dorvikdb::testing::memory_adapter();
    std::vector<Document> docs{opening()};
    for (int c = 0; c < 100; ++c) add_check(docs, c);
    // The 1,001 documents go straight to the adapter before the guard is created, so the fixture
    // is not checked on its way in.
    write_all(*adapter, std::move(docs));
    pos_guard::PosGuard guard(adapter, "T1");
    // The number 50 keeps the id apart from the stored events of check 7, which end at 09.
    // Together with the empty `stored`, this makes the write a new document.
    const Document incoming = check_event(7, 50, "ticket_line_added", R"({"quantity":1,"unitPrice":5})");
    const std::optional<Document> stored;
    dorvikdb::ValidationRequest request(adapter, dorvikdb::UserCtx{"till", {"tezgaro:lan", "_admin"}}, {});
    // The first call is left out of the samples, so what the guard loads on first use doesn't
    // count. It also proves that the event is accepted, as timing a refusal would measure another
    // path.
    if (!run(guard.validate(incoming, stored, request))) throw std::runtime_error("warm-up refused");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto ok = run(guard.validate(incoming, stored, request));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(ok);
    }
    // After sorting, the middle sample is taken, so a few slow calls hardly move the figure. With
    // an even count it is the upper of the two middle ones.
    std::ranges::sort(micros);
    state.counters["p50_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_WarmValidate);

void BM_CloseOverThousandChecks(benchmark::State& state) {
    auto adapter = dorvikdb::testing::memory_adapter();
    std::vector<Document> docs{opening()};
    // Makes 10,000 check events under one day, and every check is closed and balanced, so none of
    // them is a reason to refuse the close.
    for (int c = 0; c < 1000; ++c) add_check(docs, c);
    write_all(*adapter, std::move(docs));
    pos_guard::PosGuard guard(adapter, "T1");
    const Document close = doc("business-day-event:c1",
                               fmt::format(R"({{"eventType":"business_day_closed","occurredAt":"2024-05-01T23:00:00Z",)"
                                           R"("payload":{{"targetOpenEventId":"{}"}}}})",
                                           DAY));
    const std::optional<Document> stored;
    dorvikdb::ValidationRequest request(adapter, dorvikdb::UserCtx{"till", {"tezgaro:lan", "_admin"}}, {});
    for (auto _ : state) {
        // The close is only validated and not written, so the day stays open in the store and each
        // iteration can ask for the same close again.
        auto ok = run(guard.validate(close, stored, request));
        if (!ok) throw std::runtime_error("close refused: " + ok.error().message());
    }
}
BENCHMARK(BM_CloseOverThousandChecks)->Unit(benchmark::kMillisecond);

void BM_ClosedDaysDeepScan(benchmark::State& state) {
    auto adapter = dorvikdb::testing::memory_adapter();
    std::vector<Document> docs;
    // Makes 100 pairs of an opening and the close that targets it, for instance o007 and c007.
    for (int d = 0; d < 100; ++d) {
        docs.push_back(doc(fmt::format("business-day-event:o{:03}", d),
                           R"({"eventType":"business_day_opened","occurredAt":"2024-05-01T08:00:00Z"})"));
        docs.push_back(doc(fmt::format("business-day-event:c{:03}", d),
                           fmt::format(R"({{"eventType":"business_day_closed","occurredAt":"2024-05-01T22:00:00Z",)"
                                       R"("payload":{{"targetOpenEventId":"business-day-event:o{:03}"}}}})",
                                       d)));
    }
    // Starts at 200, the documents already made, so 99,800 orders bring the store to exactly
    // 100,000. They belong to no day and are there only to be scanned past.
    for (int i = static_cast<int>(docs.size()); i < 100'000; ++i) {
        docs.push_back(doc(fmt::format("order:{:06}", i), R"({"db_name":"orders","total":1})"));
    }
    write_all(*adapter, std::move(docs));
    for (auto _ : state) {
        pos_guard::LoadOptions options{.persist = false};
        auto cache = run(pos_guard::load_closed_days(*adapter, options));
        // Only the 100 closed days may come out of the 100,000 documents; another number means the
        // scan missed something or took in too much.
        if (!cache || cache->days.size() != 100) throw std::runtime_error("scan failed");
    }
}
// A fixed three iterations keep the library from calling the function again to settle a count,
// which would rebuild the whole store each time.
BENCHMARK(BM_ClosedDaysDeepScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store behind a guarded write, counting the reads that look a document up. With `batch` off it reads no
// batch of records, so the write path, the guard and the writer each read every document themselves.
class CountedStore final : public dorvikdb::testing::ForwardingAdapter {
public:
    CountedStore(dorvikdb::AdapterPtr store, bool batch) : ForwardingAdapter(std::move(store)), batch_(batch) {}
    // Counts documents looked up, not calls: a request for ten ids adds ten. The benchmark
    // compares two readings of it and never resets it.
    uint64_t lookups = 0;

    dorvikdb::DbResult<Document> get(std::string_view id, dorvikdb::GetOptions options) override {
        ++lookups;
        return inner->get(id, std::move(options));
    }
    dorvikdb::DbResult<dorvikdb::RevsDiffResponse> revs_diff(dorvikdb::RevsDiffRequest request) override {
        // The size has to be read before the request is moved on to the inner store. The two batch
        // reads below keep the same order.
        lookups += request.size();
        return inner->revs_diff(std::move(request));
    }
    dorvikdb::DbResult<dorvikdb::BulkGetResponse> bulk_get(std::vector<dorvikdb::BulkGetItem> items) override {
        lookups += items.size();
        return inner->bulk_get(std::move(items));
    }
    dorvikdb::DbResult<std::shared_ptr<const dorvikdb::RecordBatch>> read_records(
        std::vector<std::string> ids) override {
        // With batching off the call goes to the base class and adds nothing here; the reads that
        // follow in its place are counted by the other overrides.
        if (!batch_) return ForwardingAdapter::read_records(std::move(ids));
        lookups += ids.size();
        return inner->read_records(std::move(ids));
    }

private:
    // Set once at construction, so a store keeps one way of reading through a whole benchmark.
    bool batch_;
};

// A satellite's check of ten new events in one bulk write through the guard (the guard's after-write pass
// included), on a day of 100 checks; `reads/doc` counts the document lookups before and in the write.
void guarded_check_writes(benchmark::State& state, bool batch, bool new_edits) {
    auto store = dorvikdb::testing::memory_adapter();
    std::vector<Document> docs{opening()};
    for (int c = 0; c < 100; ++c) add_check(docs, c);
    // Written to the inner store and not through the counting one, so the fixture adds nothing to
    // `lookups`.
    write_all(*store, std::move(docs));
    auto counted = std::make_shared<CountedStore>(store, batch);
    auto [db, guard] = pos_guard::register_guard(dorvikdb::Database(counted), "T1");
    // Carries only the tezgaro:lan role, without the _admin role used in the validation
    // benchmarks, so the writes are judged as a satellite's.
    const auto satellite = db.with_user_ctx(dorvikdb::UserCtx{"satellite", {"tezgaro:lan"}});
    const dorvikdb::BulkDocsOptions options{.new_edits = new_edits};
    // The fixture uses checks 0 to 99, so numbering from 1000 makes every written event a new
    // document.
    int check = 1000;
    uint64_t written = 0;
    // Both readings are taken after the fixture and the registration of the guard, so only reads
    // made in the loop enter the figure.
    const uint64_t lookups = counted->lookups;
    const uint64_t writer_reads = store->write_record_reads();
    for (auto _ : state) {
        std::vector<Document> batch_docs;
        add_check(batch_docs, check++);
        if (!new_edits) {
            // Replicated writes bring their own revision: generation 1 and a 32-digit hex hash. In
            // the first pass `check` is already 1001 and `written` is 0, so the number is 16,016,
            // or 3e90 in hex. The ten events of a check share it, which is fine as their ids
            // differ. Adding less than 16 keeps the numbers of different checks apart.
            for (auto& d : batch_docs) d.rev = dorvikdb::Revision{1, fmt::format("{:032x}", check * 16 + written % 16)};
        }
        written += batch_docs.size();
        auto results = run(satellite.bulk_docs(std::move(batch_docs), options));
        // The bulk write can succeed while single events are refused, so each result is looked at.
        // A refused event would cost other reads than a stored one.
        if (!results || !std::ranges::all_of(*results, [](const auto& r) { return r.ok; }))
            throw std::runtime_error("guarded write refused");
    }
    // Joins the lookups seen by the counting store with the reads the inner store makes itself
    // while writing. For 20,000 documents written, 40,000 reads give 2 reads/doc.
    const auto reads = static_cast<double>(counted->lookups - lookups + store->write_record_reads() - writer_reads);
    state.counters["reads/doc"] = written ? reads / static_cast<double>(written) : 0;
}

// The four variants cross the two flags: batched or separate reads, and new edits or replicated
// revisions.
void BM_GuardedCheckWrite_BatchRead(benchmark::State& state) { guarded_check_writes(state, true, true); }
void BM_GuardedCheckWrite_ReadApart(benchmark::State& state) { guarded_check_writes(state, false, true); }
void BM_GuardedReplicatedCheck_BatchRead(benchmark::State& state) { guarded_check_writes(state, true, false); }
void BM_GuardedReplicatedCheck_ReadApart(benchmark::State& state) { guarded_check_writes(state, false, false); }
// The same fixed count for all four, so each writes 20,000 events into a day that grows by the
// same amount, and their times and reads/doc can be compared.
BENCHMARK(BM_GuardedCheckWrite_BatchRead)->Iterations(2000);
BENCHMARK(BM_GuardedCheckWrite_ReadApart)->Iterations(2000);
BENCHMARK(BM_GuardedReplicatedCheck_BatchRead)->Iterations(2000);
BENCHMARK(BM_GuardedReplicatedCheck_ReadApart)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
