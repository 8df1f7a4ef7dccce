#include "dorvikdb/adapter_tlvd/revision_store.hpp"

#include "dorvikdb/adapter_tlvd/readers.hpp"

#include <utility>

namespace dorvikdb {

namespace {

void decrement(std::uint64_t& count) {
    if (count > 0) --count;
}

template <class T>
std::expected<void, DbError> stored(const tlvd::StorageResult<T>& result) {
    if (!result) return std::unexpected(storage_error(result.error()));
    return {};
}

#define DORVIKDB_TRY(...)                                       \
    do {                                                        \
        if (auto status_ = (__VA_ARGS__); !status_) {           \
            return std::unexpected(std::move(status_.error())); \
        }                                                       \
    } while (false)

// Bytes are stored once per digest. The same digest over other bytes is refused rather than silently taking
// the stored bytes for the new attachment.
std::expected<void, DbError> store_blob(tlvd::Table& attachments, const Blob& blob) {
    auto present = read_attachment_data_rw(attachments, blob.digest);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) {
        if (**present != blob.data) {
            return std::unexpected(
                DbError::database("attachment digest " + blob.digest + " is already stored with different content"));
        }
        return {};
    }
    return stored(attachments.insert(tlvd::Key(blob.digest), std::string_view(blob.data)));
}

std::string rev_data_json(const PreparedWrite& write) {
    RevDataRecord record;
    record.data.value = write.body;
    record.deleted = write.deleted;
    for (const auto& [name, attachment] : write.attachments) {
        record.attachments.emplace(name, AttachmentRecord::from_attachment(attachment));
    }
    return record.to_json();
}

}  // namespace

std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 std::uint64_t previous_seq, PreparedWrite write) {
    // A stored tree with no revision left (an emptied record) is no document and has no count to give back.
    if (previous != nullptr && !previous->empty())
        decrement(previous->winner_deleted() ? meta.doc_del_count : meta.doc_count);
    ++(write.winner_deleted ? meta.doc_del_count : meta.doc_count);

    for (const auto& blob : write.new_blobs) DORVIKDB_TRY(store_blob(tables.attachments(), blob));

    const std::uint64_t seq = ++meta.update_seq;
    if (previous != nullptr) DORVIKDB_TRY(stored(tables.changes().remove(tlvd::Key(previous_seq))));

    auto doc_record = DocRecord::to_json(write.tree, seq);
    if (!doc_record) return std::unexpected(std::move(doc_record.error()));
    DORVIKDB_TRY(stored(tables.docs().insert(tlvd::Key(write.doc_id), std::string_view(*doc_record))));

    for (const auto& pruned : write.pruned) {
        DORVIKDB_TRY(stored(tables.rev_data().remove(tlvd::Key(rev_data_key(write.doc_id, pruned.to_string())))));
    }

    const std::string rev = write.rev.to_string();
    DORVIKDB_TRY(stored(tables.rev_data().insert(tlvd::Key(rev_data_key(write.doc_id, rev)), rev_data_json(write))));

    auto change = ChangeRecord::to_json(write.doc_id, write.winner_deleted);
    if (!change) return std::unexpected(std::move(change.error()));
    DORVIKDB_TRY(stored(tables.changes().insert(tlvd::Key(seq), std::string_view(*change))));

    return DocResult::success(std::move(write.doc_id), rev);
}

std::expected<std::vector<ChangeEvent>, DbError> changes_since(tlvd::WriteTransaction& txn, std::uint64_t since) {
    auto changes = open_write_seq(txn, CHANGES_TABLE);
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto range = changes->range(tlvd::Bound::included(tlvd::Key(since + 1)), tlvd::Bound::unbounded());
    if (!range) return std::unexpected(storage_error(range.error()));
    std::vector<ChangeEvent> events;
    for (;;) {
        auto item = range->next();
        if (!item) return std::unexpected(storage_error(item.error()));
        if (!*item) break;
        const auto seq = (*item)->key.value_u64();
        if (!seq) return std::unexpected(DbError::database("corrupt change key: not 8 bytes"));
        auto record = ChangeRecord::from_json(as_text((*item)->value.value_bytes()));
        if (!record) return std::unexpected(json_error(record.error()));
        events.push_back(ChangeEvent{std::move(record->doc_id), *seq, false});
    }
    return events;
}

std::expected<void, DbError> commit_and_announce(ChangeSender& sender, tlvd::WriteTransaction txn,
                                                 std::uint64_t since) {
    auto events = changes_since(txn, since);
    if (!events) return std::unexpected(std::move(events.error()));
    if (auto committed = txn.commit(); !committed) return std::unexpected(commit_error(committed.error()));
    // A send that finds nobody listening any more drops the event; that is no error.
    for (auto& event : *events) (void)sender.send(std::move(event));
    return {};
}

#undef DORVIKDB_TRY

}  // namespace dorvikdb
