// Selector matching and finds, each beside what it is measured against in the same run: SQLite's json_extract
// scan of the same 10,000 rows for the unindexed find, and the unindexed find for the index selecting 1%.
#include "support.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/query/index_create.hpp"
#include "dorvikdb/query/local_find.hpp"
#include "dorvikdb/query/match.hpp"
#include "dorvikdb/query/store_find.hpp"

#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace dorvikdb;

constexpr int DOCS = 10'000;
constexpr std::size_t SCAN_MATCHES = 1250;
// Orders above 5,000 kuruş of one of four shops: 1,250 of the 10,000 rows.
constexpr std::string_view SCAN_SELECTOR = R"({"shop":"s1","totalKurus":{"$gt":5000}})";
constexpr const char* SCAN_SQL =
    "SELECT body FROM docs WHERE json_extract(body, '$.shop') = 's1' AND json_extract(body, '$.totalKurus') > 5000";

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

json::value parse(std::string_view text) {
    auto parsed = common::json::parse(text);
    check(parsed.has_value(), "bench JSON");
    return std::move(*parsed);
}

using bench::run;

std::string doc_id(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "order-%08d", i);
    return buf;
}

// About 300 bytes: the shape of a restaurant order.
json::object order(int i) {
    json::array items;
    for (int k = 0; k < 3; ++k)
        items.push_back(json::object{{"sku", "p" + std::to_string((i + k) % 50)}, {"qty", k + 1}});
    return json::object{{"_id", doc_id(i)},
                        {"type", "order"},
                        {"shop", "s" + std::to_string(i % 4)},
                        {"table", i % 100},
                        {"totalKurus", (i * 7919) % 10'000},
                        {"items", std::move(items)},
                        {"createdAt", "2026-12-17T10:00:00.000Z"},
                        {"note", "masa yaninda servis"}};
}

FindOptions options_for(std::string_view selector) {
    FindOptions options;
    options.selector = parse(selector);
    return options;
}

// A 2 KB check-event document and a selector of four conditions, the last one deep in the payload.
void BM_Match_FourConditions_2KB(benchmark::State& state) {
    json::object payload;
    json::array lines;
    for (int k = 0; k < 12; ++k) {
        lines.push_back(json::object{
            {"sku", "product-" + std::to_string(k)}, {"qty", k % 3 + 1}, {"priceKurus", 1250 + k}, {"note", ""}});
    }
    payload["lines"] = std::move(lines);
    payload["tableId"] = "table-12";
    json::object doc{{"_id", "check-event:0123456789abcdef"},
                     {"db_name", "checks"},
                     {"type", "check-event"},
                     {"eventType", "line-added"},
                     {"amountKurus", 48'000},
                     {"tags", json::array{"dine-in", "vip", "terrace"}},
                     {"payload", std::move(payload)}};
    while (common::json::to_string(doc).size() < 2048) doc["padding" + std::to_string(doc.size())] = "x";
    const json::value value = std::move(doc);
    const auto selector = *parse_selector(parse(
        R"({"type":"check-event","amountKurus":{"$gte":1000},"tags":{"$in":["vip"]},"payload.lines.11.qty":{"$lt":5}})"));
    check(selector_matches(selector, value), "four conditions match");
    for (auto _ : state) benchmark::DoNotOptimize(selector_matches(selector, value));
    state.counters["doc_bytes"] = static_cast<double>(common::json::to_string(value).size());
}
BENCHMARK(BM_Match_FourConditions_2KB);

std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("tz-query-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

struct Store {
    asio::io_context io;
    std::unique_ptr<TlvdAdapter> db;
    IndexRegistry registry;

    Store() {
        auto opened = TlvdAdapter::open_with(scratch("orders.tlvd"), "bench");
        check(opened.has_value(), "adapter open");
        db = std::make_unique<TlvdAdapter>(std::move(*opened));
        for (int first = 0; first < DOCS; first += 1000) {
            std::vector<Document> batch;
            for (int i = first; i < first + 1000; ++i) {
                Document doc;
                doc.body = order(i);
                batch.push_back(std::move(doc));
            }
            BulkDocsOptions new_edits;  // named: g++ 12 ends brace-initialised coroutine arguments too early
            check(run(io, db->bulk_docs(std::move(batch), std::move(new_edits))).has_value(), "load");
        }
    }
    static Store& shared() {
        static Store store;
        return store;
    }
    std::size_t find(const FindOptions& options) {
        auto found = run(io, find_local(*db, registry, options));
        check(found.has_value(), "find");
        return found->size();
    }
};

void BM_Find_Unindexed_10k(benchmark::State& state) {
    Store& store = Store::shared();
    const auto options = options_for(SCAN_SELECTOR);
    std::size_t found = 0;
    for (auto _ : state) found = store.find(options);
    check(found == SCAN_MATCHES, "unindexed find size");
    state.counters["docs"] = static_cast<double>(found);
}
// The store's work run on its blocking pool; wall time is what a caller waits.
BENCHMARK(BM_Find_Unindexed_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// A selector every document passes: the listing cannot leave any document out.
void BM_Find_Unindexed_AllMatch_10k(benchmark::State& state) {
    Store& store = Store::shared();
    auto options = options_for(R"({"type":"order"})");
    std::size_t found = 0;
    for (auto _ : state) found = store.find(options);
    check(found == DOCS, "all-match find size");
}
BENCHMARK(BM_Find_Unindexed_AllMatch_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the find asks of the store: the listing of every document with its body.
void BM_Store_AllDocsWithBodies_10k(benchmark::State& state) {
    Store& store = Store::shared();
    for (auto _ : state) {
        AllDocsOptions listing;
        listing.include_docs = true;
        auto rows = run(store.io, store.db->all_docs(std::move(listing)));
        check(rows.has_value() && rows->rows.size() == DOCS, "listing");
    }
}
BENCHMARK(BM_Store_AllDocsWithBodies_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Selector matching alone over the 10,000 documents, borrowed.
void BM_Filter_10k(benchmark::State& state) {
    std::vector<json::value> docs;
    for (int i = 0; i < DOCS; ++i) docs.emplace_back(order(i));
    const auto selector = *parse_selector(parse(SCAN_SELECTOR));
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& doc : docs) found += selector_matches(selector, doc) ? 1 : 0;
    }
    check(found == SCAN_MATCHES, "filter size");
}
BENCHMARK(BM_Filter_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The find's own step over candidates already in memory (no store reads): it consumes them, so their release
// is part of the cost.
void BM_FindStep_InMemory_10k(benchmark::State& state) {
    std::vector<AllDocsRow> rows(DOCS);
    for (int i = 0; i < DOCS; ++i) rows[i].doc = order(i);
    const auto options = options_for(SCAN_SELECTOR);
    const auto query = *parse_find_query(options);
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto candidates = rows;
        state.ResumeTiming();
        found = collect_find_matches(std::move(candidates), query, options).size();
    }
    check(found == SCAN_MATCHES, "find step size");
}
BENCHMARK(BM_FindStep_InMemory_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

struct SqliteRows {
    sqlite3* db = nullptr;
    SqliteRows() {
        check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
        check(sqlite3_exec(db, "CREATE TABLE docs(id TEXT PRIMARY KEY, body TEXT)", nullptr, nullptr, nullptr) ==
                  SQLITE_OK,
              "create");
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO docs VALUES(?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < DOCS; ++i) {
            const std::string id = doc_id(i);
            const std::string body = common::json::to_string(order(i));
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(insert) == SQLITE_DONE, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~SqliteRows() { sqlite3_close(db); }
};

// The same rows and condition; each matching body is read out and parsed, as the find hands out documents.
void BM_Sqlite_JsonExtractScan_10k(benchmark::State& state) {
    SqliteRows rows;
    sqlite3_stmt* scan = nullptr;
    check(sqlite3_prepare_v2(rows.db, SCAN_SQL, -1, &scan, nullptr) == SQLITE_OK, "prepare");
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        std::vector<json::value> docs;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(scan, 0));
            docs.push_back(parse(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(scan, 0)))));
            ++found;
        }
        sqlite3_reset(scan);
        benchmark::DoNotOptimize(docs);
    }
    sqlite3_finalize(scan);
    check(found == SCAN_MATCHES, "sqlite scan size");
}
BENCHMARK(BM_Sqlite_JsonExtractScan_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// One table of 100: 1% of the rows through a registered index, against the same find without the index.
void BM_Find_Indexed_1Percent(benchmark::State& state) {
    Store& store = Store::shared();
    std::vector<SortEntry> fields{json::value("table")};
    check(
        run(store.io, create_index(*store.db, store.registry, "by-table", std::move(fields), std::string("_design/q")))
            .has_value(),
        "create index");
    const auto options = options_for(R"({"table":42})");
    std::size_t found = 0;
    for (auto _ : state) found = store.find(options);
    check(found == 100, "indexed find size");
    run(store.io, delete_index(store.registry, "_design/q", "by-table"));
}
BENCHMARK(BM_Find_Indexed_1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find_Unindexed_1Percent(benchmark::State& state) {
    Store& store = Store::shared();
    const auto options = options_for(R"({"table":42})");
    std::size_t found = 0;
    for (auto _ : state) found = store.find(options);
    check(found == 100, "unindexed 1% size");
}
BENCHMARK(BM_Find_Unindexed_1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
