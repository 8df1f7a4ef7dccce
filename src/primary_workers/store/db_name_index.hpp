// The workers' reads by logical database: which documents carry which text `db_name`, kept in memory and
// brought up to date from the changes since its last sequence, so a find for one logical database reads that
// database's documents instead of walking every document of alldata.
#pragma once

#include "primary_workers/mod.hpp"

#include <dorvikdb/find.hpp>
#include <dorvikdb/revision.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tezgaro::primary_workers {

// The logical databases whose documents belong to one check (QR orders, payment intents): the index keeps the
// check and the status of each, so their readers select today's documents, never a listing of all history.
inline constexpr std::string_view CHECK_LINKED_NAMES[] = {"orders", "menu_payment_intents"};

// The logical databases of the checks' own history, one document per event or ticket: a year of business holds
// hundreds of thousands of them and no worker finds them by name. The index keeps none of their ids (its memory
// follows the rest of the data, not the history); a find confined to one of them is the database's own.
inline constexpr std::string_view HISTORY_NAMES[] = {"check_events", "kitchen_tickets", "kitchen_events", "receipts",
                                                    "menu_receipts"};
// Whether the selectors' order holds `name` equal to one of HISTORY_NAMES.
bool is_history_name(std::string_view name);

// The members the index keeps of each document, which its first load reads projected.
inline constexpr std::string_view DB_NAME_INDEX_MEMBERS[] = {"_id", "checkId", "db_name", "status"};

// GUARDED_BY(SharedCheckEventCache::mutex), as part of the cache it lives in.
struct DbNameIndex {
    // What the index keeps of a document under one of CHECK_LINKED_NAMES: its text `checkId` and `status`
    // (none when not text).
    struct Linked {
        std::optional<std::string> check;
        std::optional<std::string> status;
        friend bool operator==(const Linked&, const Linked&) = default;
    };

    // Moved only: the ids of ids_of_name are views of name_of_id's keys (which stay where they are), which a copy
    // would share with the original.
    DbNameIndex() = default;
    DbNameIndex(DbNameIndex&&) = default;
    DbNameIndex& operator=(DbNameIndex&&) = default;
    DbNameIndex(const DbNameIndex&) = delete;
    DbNameIndex& operator=(const DbNameIndex&) = delete;

    bool loaded = false;
    dorvikdb::Seq last_seq;  // complete up to here; meaningless until loaded
    // Only live, non-design documents whose top-level `db_name` is text and none of HISTORY_NAMES. After a start
    // from a kept state these maps leave out the packed entries (see KeptPart): read the whole through the
    // queries or for_each_entry.
    std::unordered_map<std::string, std::string> name_of_id;
    // Ids in byte order, each a view of its key in name_of_id: a year of history holds every id once.
    std::map<std::string, std::set<std::string_view>, std::less<>> ids_of_name;
    // How many rows were applied to documents under each name, before or after the row; never dropped.
    std::map<std::string, uint64_t, std::less<>> rows_of_name;
    // How many rows were applied to documents the index holds no name of, before or after the row: the count of
    // every one of HISTORY_NAMES (which moves more often than theirs alone would).
    uint64_t rows_unheld = 0;
    std::unordered_map<std::string, Linked> linked_of_id;
    std::unordered_map<std::string, std::set<std::string>> linked_ids_of_check;  // ids in byte order
    // The same by text `status`: a status a document passes through (a waiting order) holds only today's few,
    // so its readers walk those, not every linked id of history.
    std::unordered_map<std::string, std::set<std::string>> linked_ids_of_status;  // ids in byte order
    uint64_t load = next_load();  // tells this load of the index from every other one in the process

    // Records `id` under `name` (none, or one of HISTORY_NAMES: under no name), replacing what it was under before.
    void place(const std::string& id, std::optional<std::string_view> name);
    // Records `id` under the name its body gives (none: deleted or gone).
    void apply(const std::string& id, const boost::json::value* body);
    // The same for a first load, which hands each id once and in ascending byte order to an index that holds
    // none of them yet: no lookup of what the id was, and each id is added at the end of its name's ids.
    void add_listed(std::string_view id, const boost::json::value& body);
    // The same for an entry of a kept start state: the members it was kept with (`check` and `status` only for
    // a name of CHECK_LINKED_NAMES), as add_listed would take them from a body that holds just those.
    void add_kept(std::string_view id, std::string_view name, std::optional<std::string_view> check,
                  std::optional<std::string_view> status);
    // The text the add_kept calls that follow take their texts from (views into it), or none once they are done:
    // copied once, each entry is found in the copy instead of copied on its own.
    void take_kept_text(std::string_view text);
    // Ends a run of add_kept, before any other call: the packed entries are looked up from here on.
    void seal_kept();

    // One entry as the index holds it.
    struct Entry {
        std::string_view id;
        std::string_view name;
        bool linked = false;  // under one of CHECK_LINKED_NAMES: `check` and `status` are what it keeps
        std::optional<std::string_view> check;
        std::optional<std::string_view> status;
    };
    // Every entry, by name in byte order and then by id in byte order.
    void for_each_entry(const std::function<void(const Entry&)>& visit) const;
    // The ids under every name that the selectors' order holds equal to `name`, in byte order; none held for
    // HISTORY_NAMES.
    std::vector<std::string> ids_named(std::string_view name) const;
    // Moves whenever a row is applied to a document under a name the selectors' order holds equal to `name`.
    uint64_t rows_named(std::string_view name) const;
    // The ids under `name` (one of CHECK_LINKED_NAMES) whose `checkId` is one of `checks`, in byte order.
    std::vector<std::string> ids_of_checks(std::string_view name,
                                           const std::set<std::string, std::less<>>& checks) const;
    // The ids under `name` (one of CHECK_LINKED_NAMES) whose `status` is exactly `status`, in byte order.
    std::vector<std::string> ids_with_status(std::string_view name, std::string_view status) const;

private:
    // The entries a kept start state gave, packed: their texts in one buffer and a row of offsets each, so a
    // start from a year of QR orders, payment intents and business days copies text instead of making thousands
    // of map and set nodes. The maps above hold every other entry; an entry a change reaches is moved into them
    // first (`taken`), so the packed rows never change after the start. Only the rows of a linked run (one of
    // CHECK_LINKED_NAMES) hold a check and a status.
    struct KeptPart {
        static constexpr uint32_t NONE = UINT32_MAX;
        struct Text {
            uint32_t at = NONE;
            uint32_t size = 0;
        };
        struct Row {
            Text id, check, status;
            uint32_t run = 0;
        };
        struct Run {  // rows of one name, ids ascending
            std::string name;
            uint32_t begin = 0, end = 0;
            bool linked = false;
        };
        std::string texts;
        // While a kept text is read (take_kept_text): `texts` is a copy of it, where a text inside it is found at
        // the same offset.
        std::string_view source;
        std::vector<Row> rows;
        std::vector<Run> runs;
        std::vector<uint8_t> taken;  // by row
        // The rows by their check and by their status, once sealed: chained by a hash of the text, each chain in
        // row order, so a start sorts nothing.
        struct Chains {
            Text Row::*member = nullptr;
            std::vector<uint32_t> heads;
            std::vector<uint32_t> next;
        };
        Chains by_check{.member = &Row::check};
        Chains by_status{.member = &Row::status};
        bool open = true;  // whether add_kept may still pack an entry

        Text add(std::optional<std::string_view> text);
        std::string_view text(Text at) const { return {texts.data() + at.at, at.size}; }
        std::optional<std::string_view> text_or_none(Text at) const {
            if (at.at == NONE) return std::nullopt;
            return text(at);
        }
        std::string_view id(uint32_t row) const { return text(rows[row].id); }
        std::optional<uint32_t> find(std::string_view id) const;  // the row of `id`, taken or not
        void chain(Chains& chains) const;
        // Each row not taken whose text of `chains` is `text`, in row order.
        void each_with(const Chains& chains, std::string_view text, const std::function<void(uint32_t)>& visit) const;
        // The name of the last add_kept, and whether it is of HISTORY_NAMES and of CHECK_LINKED_NAMES: a kept
        // state gives each name's entries together, so a name is weighed once, not per entry.
        std::string last_name;
        bool last_history = false;
        bool last_linked = false;
    };
    KeptPart kept_;

    // Whether `id` goes to the packed rows, which add_kept asks while they take entries.
    bool packs(std::string_view id, std::string_view name);
    // Moves the packed rows into the maps, in the order they were given, as add_kept would have added them.
    void unpack_kept();
    // Moves the packed row of `id`, if it has one not moved yet, into the maps before a change reaches it.
    void take_kept(std::string_view id);

    void link(const std::string& id, std::optional<std::string_view> name, const boost::json::value* body);
    // The part of add_listed after the name was read, from `body` or (none) the members alone.
    // `counted`: the row was counted in rows_of_name already (a packed one).
    void add_fresh(std::string_view id, std::string_view name, std::optional<std::string_view> check,
                   std::optional<std::string_view> status, const boost::json::value* body, bool counted = false);
    static uint64_t next_load();
};

namespace store {

using Docs = std::vector<boost::json::value>;

// The name a find for `selector` is confined to: its top-level `db_name` member when that is text (an
// equality every match must meet); none for any other selector.
std::optional<std::string_view> selected_db_name(const boost::json::value& selector);

// The documents under `names` as of now, as a stamp that stays the same exactly while none of them is written,
// changed or removed (and the index is not loaded again): for a caller that keeps what it read of them. An
// unchanged update sequence costs one info call.
boost::asio::awaitable<std::expected<std::vector<uint64_t>, dorvikdb::DbError>> db_name_stamp(
    const WorkerContext& context, std::span<const std::string_view> names);

// The find's own answer, documents, order, limits and errors alike. A selector confined to one logical
// database takes its candidates from the index, read in id order as the find's scan walks them, and the
// find's own matching, sort, skip, limit and projection over them; any other, and one that a query index of
// the database's would serve, goes to the database's find.
boost::asio::awaitable<std::expected<Docs, dorvikdb::DbError>> indexed_find(const WorkerContext& context,
                                                                            dorvikdb::FindOptions options);

// The find's answer when every document it could match is among the ids `candidates` gives (in byte order,
// asked for after the selector parsed): the find's own matching, sort, skip, limit and projection over those
// documents alone. A selector a query index of the database's would serve goes to the find (the order is then
// that index's).
boost::asio::awaitable<std::expected<Docs, dorvikdb::DbError>> find_among(
    const dorvikdb::Database& database, dorvikdb::FindOptions options,
    std::function<boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>>()> candidates);

// The find's answer for `selector` (confined to one of CHECK_LINKED_NAMES) among the documents whose `checkId`
// is one of `checks`, with no limit: what a find over all history would give for those checks, read from
// theirs alone.
boost::asio::awaitable<std::expected<Docs, dorvikdb::DbError>> find_of_checks(
    const WorkerContext& context, boost::json::value selector, const std::set<std::string, std::less<>>& checks);

// The ids under `name` (one of CHECK_LINKED_NAMES) whose `status` is exactly `status`, in byte order, read
// from the index alone.
boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>> ids_with_status(
    const WorkerContext& context, std::string_view name, std::string_view status);
// The live documents of `ids`, in that order; an id without a live document is left out.
boost::asio::awaitable<std::expected<Docs, dorvikdb::DbError>> docs_of_ids(const WorkerContext& context,
                                                                           std::vector<std::string> ids);

}  // namespace store
}  // namespace tezgaro::primary_workers
