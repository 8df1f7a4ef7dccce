// Applying one prepared revision to the tables, and the commit that announces what it changed.
//
// The change log (`changes`) holds one entry per document, under the sequence of its latest change; a
// document written twice in one transaction keeps only its second entry, so it is announced once.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "records.hpp"
#include "tables.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "dorvikdb/write.hpp"

#include <common/async/broadcast.hpp>

#include <tlvd/db.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

inline constexpr std::size_t CHANGE_BROADCAST_CAPACITY = 1024;
using ChangeSender = common::async::BroadcastSender<ChangeEvent>;

// Writes one prepared revision into the caller's write transaction and updates `meta` in memory (counts and
// `update_seq`). `previous` is the document's stored tree (null for a new document) and `previous_seq` the seq
// of its stored record.
std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write);

// The change entries a transaction leaves above `since` (the `update_seq` read before its first write), kept
// as they are written so that the commit need not read them back: the same events, in the same order.
class TxnChanges {
public:
    explicit TxnChanges(uint64_t since) : since_(since) {}
    void added(std::string_view doc_id, uint64_t seq);
    // The entry at `seq` is gone; one this transaction added is no longer announced.
    void removed(uint64_t seq);
    uint64_t since() const { return since_; }
    std::vector<ChangeEvent> take() && { return std::move(events_); }

private:
    uint64_t since_;
    std::vector<ChangeEvent> events_;  // ascending seq
};

// store_revision that also records the entries it writes and removes in `changes`.
std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write, TxnChanges& changes);

// What store_revision encodes its records and keys in; a batch keeps one for all its documents, so that the
// buffers are allocated once rather than for every document.
struct RecordBuffers {
    std::string record;
    std::string key;
};

std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write, TxnChanges& changes,
                                                 RecordBuffers& buffers);

// The change events for every change entry above `since`, in ascending sequence order.
std::expected<std::vector<ChangeEvent>, DbError> changes_since(tlvd::WriteTransaction& txn, uint64_t since);

// Collects the transaction's change entries above `since` (the `update_seq` read before its first write),
// commits, and only then sends one event per entry. The events are built whether or not anyone listens at
// that moment, so a receiver that subscribes before the commit completes cannot miss them. On any failure
// the transaction is given up and nothing is sent.
std::expected<void, DbError> commit_and_announce(ChangeSender& sender, tlvd::WriteTransaction txn, uint64_t since);
// The same, for a transaction whose every change entry went through store_revision with `changes`.
std::expected<void, DbError> commit_and_announce(ChangeSender& sender, tlvd::WriteTransaction txn, TxnChanges changes);

}  // namespace dorvikdb
