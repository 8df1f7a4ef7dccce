/*
 * Generates a predictable restaurant history as JSON text, writes it to a document database in
 * batches, and keeps finished stores on disk for reuse. write_history builds each day from the
 * text helpers and hands the batches to write_all, which turns a refused document into an
 * exception. kept_history runs that generator when no finished folder matches the version, checks
 * per day and days, and the copy and load functions start from its file. Documents refer to one
 * another by ids built from day and order numbers, so the id formats in the helpers and in
 * write_history must change together.
 */
#include "history/history.hpp"

#include "support.hpp"

#include <common/json.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <pos_guard/guard.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace bench::history {

namespace {

// Days follow one another from 1 January 2025, opened at 08:00 and closed at 23:30.
std::string date_of(int day) {
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 2025;
    // Counts the days still to pass, so `day` starts at 1. Day 60 leaves 59: January takes 31,
    // February 28, and 0 is left in March, giving 2025-03-01. Day 366 uses up all twelve months
    // with 0 left, so the outer loop moves on to 2026-01-01.
    int left = day - 1;
    for (;;) {
        int month = 0;
        for (; month < 12 && left >= month_days[month]; ++month) left -= month_days[month];
        if (month < 12) return fmt::format("{}-{:02}-{:02}", year, month + 1, left + 1);
        ++year;
    }
}

void write_all(boost::asio::io_context& io, const dorvikdb::Database& database, std::vector<std::string> texts) {
    std::vector<dorvikdb::Document> docs;
    docs.reserve(texts.size());
    for (const auto& text : texts) {
        auto doc = dorvikdb::Document::from_json(*common::json::parse(text));
        if (!doc) throw std::runtime_error("history: not a document: " + text);
        docs.push_back(std::move(*doc));
    }
    // The call can fail as a whole, or succeed while single documents are refused, so both levels
    // are checked. An accepted batch alone does not prove that each document was stored.
    auto written = bench::run(io, database.bulk_docs(std::move(docs), {}));
    if (!written) throw std::runtime_error("history: write failed: " + written.error().message());
    for (const auto& result : *written)
        if (!result.ok) throw std::runtime_error("history: refused " + result.id + ": " + result.reason.value_or(""));
}

std::string check_event(const std::string& tenant, const std::string& day, const std::string& date,
                        const std::string& op, const std::string& check, std::string_view type,
                        const std::string& payload) {
    // `op` becomes both the _id suffix and the operationId, so it must be unique in the store.
    // `payload` is inserted as raw JSON and must already be a complete value. Doubled braces are
    // literal ones to fmt. All events of a check carry the same noon timestamp, so occurredAt
    // cannot tell their order.
    return fmt::format(R"({{"_id":"check-event:{0}","actorId":"staff-1","aggregateId":"{1}","businessDayId":"{2}",)"
                       R"("db_name":"check_events","eventType":"{3}","occurredAt":"{4}T12:00:00.000Z",)"
                       R"("operationId":"{0}","payload":{5},"schemaVersion":2,"tenantId":"{6}","terminalId":"till-1",)"
                       R"("type":"check_event"}})",
                       op, check, day, type, date, payload, tenant);
}

// A check of EVENTS_PER_CHECK events: opened by its order, eight lines, closed with nothing to pay.
std::vector<std::string> check_docs(const std::string& tenant, const std::string& day, const std::string& date,
                                    const std::string& order, int table) {
    const std::string check = "check-" + order;
    std::vector<std::string> docs;
    docs.push_back(check_event(tenant, day, date, order + "-open", check, "ticket_opened",
                               fmt::format(R"({{"tableId":"table-{}","ownerId":"staff-1","checkNo":1}})", table)));
    // The bound leaves room for the open and close events: with EVENTS_PER_CHECK at 10, n runs
    // from 1 to 8. The product number n % 5 then goes 1, 2, 3, 4, 0, 1, 2, 3.
    for (int n = 1; n <= EVENTS_PER_CHECK - 2; ++n)
        docs.push_back(check_event(
            tenant, day, date, fmt::format("{}-line-{}", order, n), check, "ticket_line_added",
            fmt::format(R"({{"lineId":"line-{}-line-{}","productId":"p-{}","productNameSnapshot":"Urun {}",)"
                        R"("quantity":1,"unitPrice":0}})",
                        order, n, n % 5, n % 5)));
    // The totals are zero because each line above has unitPrice 0; a priced line would need
    // matching totals here.
    docs.push_back(check_event(tenant, day, date, order + "-close", check, "ticket_closed",
                               R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    return docs;
}

// The ticket the Kitchen wrote for the order and the event of its dispatch.
std::vector<std::string> kitchen_docs(const std::string& tenant, const std::string& date, const std::string& order) {
    // The ticket id is embedded in the dispatch event's _id and ticketId. The check and line ids
    // repeat the formats of check_docs, so the ticket points at the first line of the same order.
    const std::string ticket = fmt::format("kitchen-ticket:pos-{}@Mutfak", order);
    return {
        fmt::format(R"({{"_id":"{0}","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"check-{1}",)"
                    R"("tableName":"Masa 1","source":"POS","owner":"staff-1","printer":"Mutfak",)"
                    R"("items":[{{"lineId":"line-{1}-line-1","name":"Urun 1","quantity":8}}],)"
                    R"("placedAt":"{2}T12:00:01.000Z","terminalId":"till-1","tenantId":"{3}"}})",
                    ticket, order, date, tenant),
        fmt::format(R"({{"_id":"kitchen-event:{0}:1","db_name":"kitchen_events","type":"kitchen_event",)"
                    R"("ticketId":"{0}","checkId":"check-{1}","status":"DISPATCHED","kitchenDeviceId":"primary",)"
                    R"("occurredAt":"{2}T12:00:02.000Z","tenantId":"{3}"}})",
                    ticket, order, date, tenant),
    };
}

// A business-day event as a till writes it (version 2, the tenant its location too): the registers' pages skip
// any other shape, so a history of bare events would look to them like a store with no days at all.
std::string day_event(const std::string& tenant, const std::string& id, const std::string& at, std::string_view type,
                      const std::string& payload) {
    // Takes what follows the first colon: "business-day-event:day-0001" gives "day-0001". Without
    // a colon, npos + 1 wraps to 0 and the whole id is used.
    const std::string operation = id.substr(id.find(':') + 1);
    return fmt::format(R"({{"_id":"{0}","actorId":"staff-1","db_name":"business_day_events","eventType":"{1}",)"
                       R"("locationId":"{2}","occurredAt":"{3}","operationId":"{4}","payload":{5},"schemaVersion":2,)"
                       R"("tenantId":"{2}","terminalId":"till-1","type":"business_day_event"}})",
                       id, type, tenant, at, operation, payload);
}

}  // namespace

// This id is the opening event's _id, the businessDayId of the day's checks and the
// targetOpenEventId of its close. Four-digit padding keeps the ids in day order as text up to day
// 9999.
std::string day_id(int day) { return fmt::format("business-day-event:day-{:04}", day); }

void write_check(boost::asio::io_context& io, const dorvikdb::Database& database, const std::string& open_day, int n) {
    // The "new-" prefix keeps these ids apart from the generated orders, which look like
    // "d0001-c000". The same `n` gives the same ids again, so callers need a fresh number for each
    // check. The tenant is fixed to T1, which is also the default shape's tenant.
    write_all(io, database, check_docs("T1", open_day, "2026-01-01", fmt::format("new-{:06}", n), n % 20));
}

WrittenHistory write_history(boost::asio::io_context& io, const dorvikdb::Database& database, HistoryShape shape) {
    WrittenHistory written;
    const std::string& tenant = shape.tenant;
    if (shape.base_documents)
        write_all(io, database,
                  {R"({"_id":"t1","db_name":"tables","name":"Masa 1"})",
                   R"({"_id":"cat-1","db_name":"categories","printer":"Mutfak"})",
                   R"({"_id":"p-1","db_name":"products","cat_id":"cat-1","name":"Urun 1"})"});
    // Each day is written as opening, checks with their kitchen documents, QR documents, then
    // closing. A closed default day counts 60 * (10 + 2) + 4 * 2 + 2 = 730 documents; the day left
    // open counts 729. The base documents above are left out of the count.
    for (int day = 1; day <= shape.days; ++day) {
        const std::string id = day_id(day);
        const std::string date = date_of(day);
        write_all(io, database, {day_event(tenant, id, date + "T08:00:00.000Z", "business_day_opened",
                                           fmt::format(R"({{"label":"{}"}})", date))});
        for (int c = 0; c < shape.checks_per_day; ++c) {
            const std::string order = fmt::format("d{:04}-c{:03}", day, c);
            auto docs = check_docs(tenant, id, date, order, c % 20);
            for (auto& doc : kitchen_docs(tenant, date, order)) docs.push_back(std::move(doc));
            // Counted before the move below, which gives the vector's contents away.
            written.documents += docs.size();
            write_all(io, database, std::move(docs));
        }
        std::vector<std::string> qr;
        for (int q = 0; q < shape.qr_orders_per_day; ++q) {
            // QR orders are spread over the day's checks and wrap round: with three checks, the
            // fourth order goes to c000 again. The max keeps the remainder from dividing by zero
            // when a day has no checks.
            const std::string order = fmt::format("d{:04}-c{:03}", day, q % std::max(shape.checks_per_day, 1));
            qr.push_back(fmt::format(R"({{"_id":"order-d{:04}-q{}","db_name":"orders","checkId":"check-{}",)"
                                     R"("status":"PAYED","items":[{{"lineId":"line-{}-line-1","productId":"p-1"}}]}})",
                                     day, q, order, order));
            qr.push_back(fmt::format(R"({{"_id":"intent-d{:04}-q{}","db_name":"menu_payment_intents",)"
                                     R"("status":"APPROVED","checkId":"check-{}"}})",
                                     day, q, order));
        }
        // The extra one is the day's opening event, written above but not yet counted.
        written.documents += qr.size() + 1;
        write_all(io, database, std::move(qr));
        // Only this branch sets open_day, so it stays empty when the last day is closed or when
        // there are no days.
        if (day == shape.days && !shape.close_last) {
            written.open_day = id;
            break;
        }
        write_all(io, database,
                  {day_event(tenant, fmt::format("business-day-event:close-{:04}", day), date + "T23:30:00.000Z",
                             "business_day_closed",
                             fmt::format(R"({{"targetOpenEventId":"{}","openCheckCount":0}})", id))});
        ++written.documents;
    }
    return written;
}

WrittenHistory write_history_store(const std::string& path, const HistoryShape& shape) {
    auto opened = dorvikdb::TlvdAdapter::open_with(path, "alldata", {});
    if (!opened) throw std::runtime_error("history: cannot open " + path + ": " + opened.error().message());
    boost::asio::io_context io;
    auto [database, guard] = pos_guard::register_guard(
        dorvikdb::Database(std::make_shared<dorvikdb::TlvdAdapter>(std::move(*opened))), shape.tenant);
    return write_history(io, database, shape);
}

namespace {

std::filesystem::path cache_root() {
    // An empty variable counts as unset here and for XDG_CACHE_HOME. A path given this way is used
    // as it stands, without the subfolders appended to the default root.
    if (const char* set = std::getenv("BENCH_HISTORY_CACHE"); set != nullptr && *set != '\0') return set;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root = xdg != nullptr && *xdg != '\0'
        ? std::filesystem::path(xdg)
        : std::filesystem::path(home ? home : "/tmp") / ".cache";
    return root / "tezgaro-bench" / "history";
}

}  // namespace

KeptHistory kept_history(int days) {
    namespace fs = std::filesystem;
    const fs::path folder =
        cache_root() / fmt::format("v{}-checks-{}-days-{}", GENERATOR_VERSION, checks_per_day(), days);
    const fs::path open_day_file = folder / "open_day";
    // The open_day file marks a finished history: it is written after the store, inside the
    // partial folder, and appears here only with the rename.
    if (!fs::exists(open_day_file)) {
        // Written beside it and renamed once whole, so a run stopped while writing leaves nothing that passes for
        // a kept history.
        const fs::path partial = fs::path(folder).concat(".partial");
        fs::remove_all(partial);
        fs::create_directories(partial);
        // close_last keeps its default of false, so a positive `days` always yields the open day
        // id that the check at the end requires.
        const auto written = write_history_store((partial / "alldata.tlvd").string(),
                                                 {.days = days, .checks_per_day = checks_per_day()});
        // The temporary stream is flushed and closed at the end of this statement, before the
        // folder is renamed.
        std::ofstream(partial / "open_day") << written.open_day;
        // A directory cannot be renamed over one that has contents, so a folder lacking its marker
        // is cleared first.
        fs::remove_all(folder);
        fs::rename(partial, folder);
    }
    std::ifstream in(open_day_file);
    KeptHistory kept{.folder = folder, .file = folder / "alldata.tlvd"};
    std::getline(in, kept.open_day);
    if (kept.open_day.empty() || !fs::exists(kept.file))
        throw std::runtime_error("history: the kept history in " + folder.string() + " is incomplete");
    return kept;
}

// May generate the whole history first, so call it outside timed code. The target's parent folder
// must already exist.
void copy_kept_history(int days, const std::filesystem::path& path) {
    std::filesystem::copy_file(kept_history(days).file, path, std::filesystem::copy_options::overwrite_existing);
}

WrittenHistory load_kept_history(boost::asio::io_context& io, dorvikdb::Adapter& adapter, int days) {
    namespace fs = std::filesystem;
    const KeptHistory kept = kept_history(days);
    // The kept file stays as written: the store reads a copy.
    const fs::path copy = fs::temp_directory_path() / fmt::format("tz-history-{}-{}.tlvd", ::getpid(), days);
    fs::copy_file(kept.file, copy, fs::copy_options::overwrite_existing);
    WrittenHistory written{.open_day = kept.open_day};
    size_t loaded = 0;
    {
        // The inner scope closes the source store before its file is removed below.
        auto opened = dorvikdb::TlvdAdapter::open_with(copy.string(), "alldata", {});
        if (!opened)
            throw std::runtime_error("history: cannot open " + copy.string() + ": " + opened.error().message());
        dorvikdb::TlvdAdapter source(std::move(*opened));
        dorvikdb::ChangesQuery query;
        query.since = dorvikdb::Seq(0);
        query.limit = 2000;
        query.include_docs = true;
        for (;;) {
            auto page = bench::run(io, source.changes(query));
            if (!page) throw std::runtime_error("history: read failed: " + page.error().message());
            if (page->results.empty()) break;
            std::vector<dorvikdb::Document> docs;
            docs.reserve(page->results.size());
            for (auto& row : page->results) {
                if (!row.doc) throw std::runtime_error("history: " + row.id + " came without its body");
                auto doc = dorvikdb::Document::from_json(std::move(*row.doc));
                if (!doc) throw std::runtime_error("history: not a document: " + row.id);
                docs.push_back(std::move(*doc));
            }
            loaded += docs.size();
            // With new_edits off, documents keep the revisions they carry instead of getting new
            // ones.
            auto stored = bench::run(io, adapter.bulk_docs(std::move(docs), {.new_edits = false}));
            if (!stored) throw std::runtime_error("history: load failed: " + stored.error().message());
            for (const auto& result : *stored)
                if (!result.ok)
                    throw std::runtime_error("history: refused " + result.id + ": " + result.reason.value_or(""));
            // Moves past the page just stored; without it the same page would be read forever.
            // With 21,902 changes, full pages would give ten of 2000, one of 1902, then an empty
            // one that ends the loop.
            query.since = page->last_seq;
        }
    }
    fs::remove(copy);
    // The table, category and product every check names are not counted as history.
    written.documents = loaded >= 3 ? loaded - 3 : 0;
    return written;
}

LoadedHistory load_kept_history_guarded(boost::asio::io_context& io, const dorvikdb::AdapterPtr& adapter, int days) {
    // Loading goes straight to the adapter, before the guard is registered, and the index is
    // warmed last so that it covers the loaded checks.
    auto written = load_kept_history(io, *adapter, days);
    auto [database, guard] = pos_guard::register_guard(dorvikdb::Database(adapter), HistoryShape{}.tenant);
    // Writing through the guard builds its index at the first check event; a loaded store's first write would
    // build it instead, inside whatever a benchmark times.
    if (auto warmed = bench::run(io, guard->warm_check_index()); !warmed)
        throw std::runtime_error("history: the guard's index failed: " + warmed.error().message());
    return {std::move(written), std::move(database)};
}

std::vector<int> history_sizes() {
    const char* set = std::getenv("BENCH_HISTORY_DAYS");
    std::stringstream list(set != nullptr && *set != '\0' ? set : "1,30,180,365");
    std::vector<int> sizes;
    // atoi gives 0 for text that is not a number, so "1,,x,30" yields 1 and 30. A list with no
    // positive number yields no sizes, not the default.
    for (std::string item; std::getline(list, item, ',');)
        if (const int days = std::atoi(item.c_str()); days > 0) sizes.push_back(days);
    return sizes;
}

int checks_per_day() {
    const char* set = std::getenv("BENCH_HISTORY_CHECKS");
    // Unset, unreadable, zero and negative values all fall back to 60. The environment is read on
    // each call, and kept_history calls this for both the folder name and the shape, so the
    // setting must not change during a run.
    const int checks = set != nullptr ? std::atoi(set) : 0;
    return checks > 0 ? checks : 60;
}

}  // namespace bench::history
