/*
 * Lets feeds that ask one store the same question share a single read. Each query is turned into a
 * text key, and the first caller with a key runs the read while later callers wait on its entry
 * and copy the answer. Kept answers are dropped when the store's subscription reports a commit,
 * when another store is followed, or through forget(). The entry map and the subscription are
 * touched only under m_, which is never held across a co_await.
 */
#include "dorvikdb/changes/shared_reads.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <fmt/format.h>

namespace dorvikdb::changes {

namespace {

// A missing list and an empty one must differ: no list gives "-", an empty list "[]". JSON quoting
// keeps ["a,b"] apart from ["a","b"].
void add_list(std::string& key, const std::optional<std::vector<std::string>>& list) {
    if (!list) {
        key += '-';
        return;
    }
    boost::json::array values;
    for (const auto& item : *list) values.emplace_back(item);
    key += common::json::to_string(values);
}

// Every member of the query, so that two reads share only when they ask the very same thing.
std::string query_key(const ChangesQuery& query) {
    // The n or t prefix keeps a numeric position apart from a textual one that prints the same.
    std::string key =
        fmt::format("{}{}|{}|{}{}{}{}{}{}|", query.since.is_number() ? 'n' : 't', query.since.to_string(),
                    query.limit ? std::to_string(*query.limit) : "-", int(query.descending), int(query.include_docs),
                    int(query.conflicts), int(query.all_leaves), int(query.doc_text), int(query.row_text));
    add_list(key, query.doc_ids);
    key += '|';
    add_list(key, query.doc_members);
    key += '|';
    key += query.selector ? common::json::to_string(*query.selector, common::json::MemberOrder::as_stored) : "-";
    return key;
}

}  // namespace

// Must run with m_ held. False means that commits cannot be observed, so the caller has to read
// without sharing.
bool SharedReads::follow(const AdapterPtr& adapter) {
    const bool same = changes_ && followed_ == adapter.get();
    if (!same) {
        // A new store (or the first): what was read of another describes that one.
        entries_.clear();
        followed_ = adapter.get();
        changes_ = adapter->subscribe();
        if (!changes_) return false;
    }
    bool moved = false;
    for (;;) {
        auto message = changes_->try_recv();
        // A lagged receiver has missed messages, which also proves that the store moved.
        if (message || message.error().code == common::async::RecvErrc::lagged) {
            moved = true;
            continue;
        }
        if (message.error().code == common::async::RecvErrc::closed) {
            changes_.reset();
            followed_ = nullptr;
            entries_.clear();
            return false;
        }
        break;
    }
    if (moved) entries_.clear();
    return true;
}

std::shared_ptr<SharedReads::Entry> SharedReads::entry_for(const AdapterPtr& adapter, const std::string& key) {
    std::lock_guard lock(m_);
    if (!follow(adapter)) return nullptr;
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;
    auto entry = std::make_shared<Entry>();
    // With the map full the entry is still returned, but nobody else can find it, so that caller
    // simply reads alone.
    if (entries_.size() < KEPT_ANSWERS) entries_.emplace(key, entry);
    return entry;
}

void SharedReads::forget() {
    std::lock_guard lock(m_);
    entries_.clear();
}

DbResult<ChangesBatch> SharedReads::changes(const AdapterPtr& adapter, const ChangesQuery& query, Read read) {
    const std::string key = query_key(query);
    const auto entry = entry_for(adapter, key);
    // The exchange returns false to exactly one caller, which becomes the reader.
    if (entry && entry->taken.exchange(true, std::memory_order_acq_rel)) {
        co_await entry->done.cancelled();
        // No answer means that the shared read failed; this waiter then reads for itself below.
        if (entry->answer) co_return *entry->answer;
    }
    reads_.fetch_add(1, std::memory_order_relaxed);
    if (!entry || entry->done.is_cancelled()) co_return co_await read();
    // The waiters wake however this read ends, even when its caller's frame goes first.
    struct Release {
        const std::shared_ptr<Entry>& entry;
        ~Release() { entry->done.cancel(); }
    } release{entry};
    CO_TRY_ASSIGN(batch, co_await read());
    if (batch.results.size() > KEPT_ROWS) {
        std::lock_guard lock(m_);
        // The map may have been cleared and refilled during the read, so only this very entry is
        // erased. Waiters already holding it still get the large answer.
        if (auto found = entries_.find(key); found != entries_.end() && found->second == entry) entries_.erase(found);
    }
    // Set before release goes out of scope, so woken waiters find it.
    entry->answer = std::make_shared<const ChangesBatch>(batch);
    co_return batch;
}

DbResult<ChangesBatch> SharedReads::adapter_changes(const AdapterPtr& adapter, ChangesQuery query) {
    co_return co_await changes(adapter, query, [&]() { return adapter->changes(query); });
}

DbResult<ChangesBatch> SharedReads::database_changes(const Database& db, ChangesQuery query) {
    co_return co_await changes(db.adapter(), query, [&]() { return db.changes(query); });
}

DbResult<ChangesBatch> shared_changes(SharedReads* reads, const AdapterPtr& adapter, ChangesQuery query) {
    if (reads != nullptr) co_return co_await reads->adapter_changes(adapter, std::move(query));
    co_return co_await adapter->changes(std::move(query));
}

}  // namespace dorvikdb::changes
