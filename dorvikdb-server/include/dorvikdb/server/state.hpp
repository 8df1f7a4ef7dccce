// The state every handler and layer shares: the one database served, the flag that marks it deleted, the lock
// that orders creating and deleting it, the count of successful writes, the tasks and the optional
// authentication state. Copies are cheap and share everything but the name text.
#pragma once

#include "dorvikdb/server/tasks.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/async/mutex.hpp>
#include <common/async/rw_lock.hpp>
#include <common/async/watch.hpp>
#include <dorvikdb/adapter.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dorvikdb {
class Database;
}

namespace dorvikdb::changes {
class SelectorIndex;
class SharedReads;
}  // namespace dorvikdb::changes

namespace dorvikdb::server {

class AuthState;

inline constexpr std::string_view DATABASE_DOES_NOT_EXIST = "Database does not exist.";

class ServerState {
public:
    ServerState(std::shared_ptr<const Database> db, std::string db_name, std::shared_ptr<const AuthState> auth);

    const std::string& db_name() const { return db_name_; }
    const Database& db() const { return *db_; }
    const std::shared_ptr<const Database>& db_handle() const { return db_; }
    const TaskRegistry& task_registry() const { return task_registry_; }
    void set_task_registry(TaskRegistry registry) { task_registry_ = std::move(registry); }
    const AuthState* auth() const { return auth_.get(); }
    // Present when the configuration names index fields; the selector feeds read through it.
    const std::shared_ptr<changes::SelectorIndex>& selector_index() const { return selector_index_; }
    void set_selector_index(std::shared_ptr<changes::SelectorIndex> index) { selector_index_ = std::move(index); }
    // The feeds' shared reads of the store: the satellites waiting on one database read a commit once.
    const std::shared_ptr<changes::SharedReads>& shared_reads() const { return shared_reads_; }
    // The rows a listing or a feed reads at once; a longer reply is read and sent page by page.
    std::size_t reply_page_rows() const { return reply_page_rows_; }
    void set_reply_page_rows(std::size_t rows) { reply_page_rows_ = rows > 0 ? rows : 1; }

    // The database's deleted flag (held in memory only) and the lock PUT and DELETE of the database hold.
    std::atomic<bool>& deleted() const { return shared_->deleted; }
    common::async::Mutex& lifecycle() const { return shared_->lifecycle; }

    // Counts successful writing requests and wakes the waiting feeds.
    void note_update() const;
    common::async::WatchReceiver<uint64_t> watch_updates() const;
    uint64_t updates() const;
    // Handles that share the notifier and the deleted flag, for the feeds that outlive one request.
    std::shared_ptr<common::async::WatchSender<uint64_t>> update_notifier() const;
    std::shared_ptr<const std::atomic<bool>> deleted_flag() const;

    // Deep request bodies decode on threads of their own; the permits cap how many run at once.
    common::async::RwLock& deep_decode_permits() const { return shared_->deep_decode_permits; }
    common::async::BlockingPool& deep_decode_pool() const { return shared_->deep_decode_pool; }

    // NotFound "Database does not exist." unless `name` is the served name, byte for byte, and not deleted.
    std::expected<void, DbError> check_db(std::string_view name) const;
    // MD5 of the adapter's id, as 32 lowercase hex digits; asked of the adapter on every call.
    DbResult<std::string> uuid() const;

private:
    static uint32_t deep_decode_cap();
    struct Shared {
        std::atomic<bool> deleted{false};
        common::async::Mutex lifecycle;
        common::async::WatchSender<uint64_t> updates{0};
        common::async::RwLock deep_decode_permits{deep_decode_cap()};
        common::async::BlockingPool deep_decode_pool{0, deep_decode_cap()};
    };
    std::string db_name_;
    std::shared_ptr<const Database> db_;
    TaskRegistry task_registry_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const AuthState> auth_;
    std::shared_ptr<changes::SelectorIndex> selector_index_;
    std::shared_ptr<changes::SharedReads> shared_reads_;
    std::size_t reply_page_rows_ = 1000;
};

}  // namespace dorvikdb::server
