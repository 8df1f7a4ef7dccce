/*
 * Holds what the requests to one served database have in common: its handle, name and
 * authentication, plus a block with an update counter and a deleted flag. The block sits behind a
 * shared pointer, so the notifier and flag handed out here can outlive this object.
 */
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/changes/shared_reads.hpp>
#include <dorvikdb/facade/database.hpp>

#include <common/hex.hpp>
#include <common/try.hpp>

#include <algorithm>
#include <thread>

namespace dorvikdb::server {

// The standard lets hardware_concurrency return 0 when the number is unknown, so the cap is kept
// at 1 or more.
uint32_t ServerState::deep_decode_cap() { return std::max(1u, std::thread::hardware_concurrency()); }

ServerState::ServerState(std::shared_ptr<const Database> db, std::string db_name, std::shared_ptr<const AuthState> auth)
    : db_name_(std::move(db_name)),
      db_(std::move(db)),
      shared_(std::make_shared<Shared>()),
      auth_(std::move(auth)),
      shared_reads_(std::make_shared<changes::SharedReads>()) {}

void ServerState::note_update() const {
    shared_->updates.send_modify([](uint64_t& count) { ++count; });
}

common::async::WatchReceiver<uint64_t> ServerState::watch_updates() const { return shared_->updates.subscribe(); }

// The returned pointer aims at the sender but shares ownership of the whole block, so holding it
// keeps the block alive.
std::shared_ptr<common::async::WatchSender<uint64_t>> ServerState::update_notifier() const {
    return {shared_, &shared_->updates};
}

std::shared_ptr<const std::atomic<bool>> ServerState::deleted_flag() const { return {shared_, &shared_->deleted}; }

uint64_t ServerState::updates() const { return shared_->updates.borrow(); }

// A wrong name and a deleted database give the same error.
std::expected<void, DbError> ServerState::check_db(std::string_view name) const {
    if (name != db_name_ || deleted().load()) {
        return std::unexpected(DbError::not_found(std::string(DATABASE_DOES_NOT_EXIST)));
    }
    return {};
}

DbResult<std::string> ServerState::uuid() const {
    CO_TRY_ASSIGN(id, co_await db_->adapter()->id());
    co_return common::md5_hex(id);
}

}  // namespace dorvikdb::server
