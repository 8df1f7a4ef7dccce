/*
 * Reads look in held_locals first, since bytes held there have yet to reach the table, and open a
 * read transaction only when the name is not held. Writes either stop at held_locals
 * (hold_local_body) or go through write_local_docs, which carries whatever is held along in the
 * same commit. flush_held_locals is that same path with no write of its own, also run when the
 * shared state is destroyed.
 */
#include "local.hpp"

#include "store_helpers.hpp"

#include "dorvikdb/document.hpp"
#include "dorvikdb/local_text.hpp"

#include <common/json.hpp>

namespace dorvikdb::ops {

std::string local_doc_bytes(const boost::json::value& value) { return common::json::to_string(value); }

std::expected<boost::json::value, DbError> get_local_body(const TlvdShared& shared, std::string_view name) {
    if (auto held = shared.held_locals.find(name)) return decode_body_value(*held);
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    return decode_body_value(as_text(found->value_bytes()));
}

std::expected<std::string, DbError> get_local_text(const TlvdShared& shared, std::string_view name) {
    // find() returned a copy, so moving out of it leaves the held entry intact.
    if (auto held = shared.held_locals.find(name)) return std::move(*held);
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    return std::string(as_text(found->value_bytes()));
}

namespace {

std::expected<void, DbError> insert_local(TlvdShared& shared, std::string_view name, std::string_view bytes) {
    return write_local_docs(shared, [&](tlvd::Table& local_docs) -> std::expected<void, DbError> {
        TRY(stored(local_docs.insert(tlvd::Key(name), bytes)));
        return {};
    });
}

}  // namespace

std::expected<void, DbError> write_local_docs(TlvdShared& shared,
                                              const std::function<std::expected<void, DbError>(tlvd::Table&)>& write) {
    TRY_ASSIGN(txn, begin_write(shared));
    // Taken once the write transaction has begun, so everything held up to that point goes along;
    // what is held later keeps its newer version and survives settle().
    const HeldLocals::Taken held = shared.held_locals.take();
    {
        TRY_ASSIGN(local_docs, open_write_str(txn, LOCAL_DOCS_TABLE));
        TRY(write_held(local_docs, held));
        // An empty function is allowed: flush_held_locals passes one to write the held documents
        // alone.
        if (write) TRY(write(local_docs));
    }
    TRY(stored(txn.commit()));
    // Reached only after a successful commit; an earlier return leaves the documents held for the
    // next attempt. If `write` replaced a held name, its bytes went in last, and dropping the held
    // entry lets reads see them.
    shared.held_locals.settle(held);
    return {};
}

std::expected<void, DbError> flush_held_locals(TlvdShared& shared) {
    // Cleared before the documents are taken: a hold arriving during the commit may miss it, and
    // so must be told to arrange another flush.
    shared.held_locals.flush_begins();
    if (shared.held_locals.empty()) return {};
    return write_local_docs(shared, {});
}

std::expected<void, DbError> hold_local_body(TlvdShared& shared, std::string_view name, const boost::json::value& value,
                                             bool& flush_due) {
    // A refused body is never held, and `flush_due` is then left untouched.
    TRY(check_body_depth(value));
    flush_due = shared.held_locals.hold(name, local_doc_bytes(value));
    return {};
}

std::expected<void, DbError> put_local_body(TlvdShared& shared, std::string_view name,
                                            const boost::json::value& value) {
    TRY(check_body_depth(value));
    return insert_local(shared, name, local_doc_bytes(value));
}

std::expected<void, DbError> put_local_text(TlvdShared& shared, std::string_view name, std::string_view text) {
    TRY(check_local_text(text));
    return insert_local(shared, name, text);
}

}  // namespace dorvikdb::ops

namespace dorvikdb {

TlvdShared::~TlvdShared() {
    // A destructor cannot return the error, so the result is dropped.
    if (db.is_open()) (void)ops::flush_held_locals(*this);
}

}  // namespace dorvikdb
