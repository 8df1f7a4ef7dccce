// The state every operation of an open database file borrows: the store, the database name, the path
// fingerprint computed at open, the change broadcast, the writer lock that keeps one write at a time and the
// queue of document writes waiting to be grouped into one commit, and the local documents held for a later commit.
#pragma once

#include "held_locals.hpp"
#include "revision_store.hpp"
#include "write_queue.hpp"

#include <common/async/mutex.hpp>

#include <tlvd/db.hpp>

#include <string>
#include <utility>

namespace dorvikdb {

struct TlvdShared {
    TlvdShared(tlvd::KvDatabase store, std::string db_name, std::string fingerprint)
        : db(std::move(store)), name(std::move(db_name)), path_fingerprint(std::move(fingerprint)) {}
    TlvdShared(const TlvdShared&) = delete;
    TlvdShared& operator=(const TlvdShared&) = delete;
    // Writes the local documents still held before the store closes.
    ~TlvdShared();

    tlvd::KvDatabase db;
    std::string name;
    std::string path_fingerprint;
    ChangeSender changes{CHANGE_BROADCAST_CAPACITY};
    // Held by every writing operation from before its write transaction begins until its change events are
    // sent, so that one write runs at a time and events go out in commit order. It guards no field here:
    // the store's own write slot guards the file, and `changes` is safe to send on from any thread. Reads
    // never take it. The adapter's only asynchronous lock: the write queue's mutex and the store's locks are
    // taken under it (or without it), never the reverse.
    common::async::Mutex writer_lock;
    WriteQueue writes;
    // Local documents written without a sync of their own, until a commit writes them.
    HeldLocals held_locals;
};

}  // namespace dorvikdb
