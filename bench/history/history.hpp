// A restaurant's history, written through the guarded store as the tills, the Kitchen and the QR menu write it:
// business days opened and closed, each day's checks with their events (opened, lines, closed), a kitchen ticket
// and its dispatch event per check, QR orders and approved payment intents. The sizes are settings, so one
// generator serves every history benchmark, a quick size and a year alike.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench::history {

struct HistoryShape {
    int days = 1;               // every day but the last is closed; the last stays open unless `close_last`
    int checks_per_day = 60;    // each of EVENTS_PER_CHECK check events
    int qr_orders_per_day = 4;  // each with an approved payment intent
    std::string tenant = "T1";
    bool close_last = false;  // a store a till then opens its own day on
    // The one table, category and product the checks name; a store with a menu of its own leaves them out, so
    // the tills show no second "Masa 1".
    bool base_documents = true;
};

inline constexpr int EVENTS_PER_CHECK = 10;

// What was written.
struct WrittenHistory {
    size_t documents = 0;
    std::string open_day;  // the open business day's id
};

std::string day_id(int day);

// Writes the history into a new store file (the store's name "alldata", the business-day guard of the shape's
// tenant), as a hub opening that file would have written it.
WrittenHistory write_history_store(const std::string& path, const HistoryShape& shape);

// Writes the history into `database` (which has the business-day guard registered), in batches of one check or
// one day's closing; throws when the store refuses a document.
WrittenHistory write_history(boost::asio::io_context& io, const dorvikdb::Database& database, HistoryShape shape);

// Bumped whenever what write_history writes changes, or the store file's format, so a store kept from an earlier
// run (bench/hub_history keeps them by this version) is written again.
inline constexpr int GENERATOR_VERSION = 4;

// One more check of the open day with its EVENTS_PER_CHECK events, as a till writes it; `n` names it.
void write_check(boost::asio::io_context& io, const dorvikdb::Database& database, const std::string& open_day, int n);

// The history of `days` days (the default shape, checks_per_day() checks a day) as a store file, written once per
// machine and kept in the bench cache (BENCH_HISTORY_CACHE, by default ~/.cache/tezgaro-bench/history) under the
// generator's version: writing a year takes minutes, and every history benchmark of every run reads the same one.
// Benchmarks work on a copy, never on the kept file.
struct KeptHistory {
    std::filesystem::path folder;  // alldata.tlvd and open_day in it
    std::filesystem::path file;
    std::string open_day;
};
KeptHistory kept_history(int days);

// A copy of the kept history of `days` at `path` (replaced when there), to open and write in.
void copy_kept_history(int days, const std::filesystem::path& path);

// The kept history's documents written into `adapter` (an empty store) as replicated: with their own revisions,
// in the order they were written, so the store holds what write_history would have written into it. What the
// guard or the workers keep of their own is not copied: they build it again on the loaded store, as after a start.
WrittenHistory load_kept_history(boost::asio::io_context& io, dorvikdb::Adapter& adapter, int days);

// The same, then `adapter` guarded anew for the default tenant with the guard's check-day index built, as a
// store is once history has been written through it: the database to write in as a till does.
struct LoadedHistory {
    WrittenHistory written;
    dorvikdb::Database database;
};
LoadedHistory load_kept_history_guarded(boost::asio::io_context& io, const dorvikdb::AdapterPtr& adapter, int days);

// The sizes of the history benchmarks, in days: BENCH_HISTORY_DAYS (a comma-separated list, e.g. "1,30,180,365"),
// by default "1,30,180,365".
std::vector<int> history_sizes();
// BENCH_HISTORY_CHECKS, the checks per day (default 60).
int checks_per_day();

}  // namespace bench::history
