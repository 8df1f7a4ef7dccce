// Planning the upgrade of an older file: one read transaction, everything the write phase will do worked out
// in memory, and the report of what the file holds.

#include "plan.hpp"
#include "quote.hpp"

#include "readers.hpp"
#include "tables.hpp"

#include "dorvikdb/document.hpp"

#include <common/try.hpp>

#include <system_error>
#include <unordered_map>

namespace dorvikdb::upgrade {

namespace {

// Turns "no such table" into nullopt, because an older file may lack tables; every other open
// error is passed on. CHANGES_TABLE is opened with sequence keys, the rest with string keys.
std::expected<std::optional<tlvd::ReadOnlyTable>, DbError> open_optional_table(const tlvd::ReadTransaction& txn,
                                                                               std::string_view name) {
    auto table = name == CHANGES_TABLE ? txn.open_table_seq(name) : txn.open_table_str(name);
    if (table) return std::move(*table);
    if (table.error().kind() == tlvd::TableError::Kind::TableDoesNotExist) return std::nullopt;
    return std::unexpected(table_error(table.error()));
}

bool has_nul_byte(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// Spells the leaves through Revision::to_string_at, so bodies can look up a respelled revision
// taken from a body key.
std::set<std::string> leaf_rev_set(const RevTree& tree) {
    std::set<std::string> out;
    for (const auto& leaf : tree.leaves()) out.insert(Revision::to_string_at(leaf.hash, leaf.pos));
    return out;
}

// The size is for the report alone, so a failed lookup gives 0 instead of stopping the plan.
uint64_t file_size_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

struct MetaTable {
    MetaRecord record;
    std::vector<KeyBytes> entries;
};

// Splits the old metadata table in two: the record under META_KEY is decoded, and the remaining
// entries are kept as raw bytes for apply_plan to copy. A table without that record is an error,
// as is one whose record does not decode.
std::expected<MetaTable, DbError> read_old_metadata(const tlvd::ReadTransaction& txn,
                                                    const std::filesystem::path& path) {
    TRY_ASSIGN(table, open_read_str(txn, FORMAT_TABLE));
    TRY_ASSIGN(range, stored(table.iter()));
    MetaTable out;
    std::optional<std::string> meta_bytes;
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const std::string_view key = as_text(item->key.value_bytes());
        // Copied into a string because the value is kept past this loop step.
        std::string value(as_text(item->value.value_bytes()));
        if (key == META_KEY) {
            meta_bytes = std::move(value);
        } else {
            out.entries.emplace_back(std::string(key), std::move(value));
        }
    }
    if (!meta_bytes) return std::unexpected(DbError::database("missing metadata"));
    auto record = MetaRecord::from_json(*meta_bytes);
    if (!record)
        return std::unexpected(cannot_upgrade_record_error(path, "the metadata record", record.error().text()));
    out.record = std::move(*record);
    return out;
}

// Old attachment keys holding NUL get their content digest as key.
std::expected<void, DbError> plan_attachment_keys(const tlvd::ReadOnlyTable& attachments, UpgradePlan& plan,
                                                  std::set<std::string>& rekeyed) {
    TRY_ASSIGN(range, stored(attachments.iter()));
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const std::string_view key = as_text(item->key.value_bytes());
        if (!has_nul_byte(key)) continue;
        std::string digest = attachment_digest(as_text(item->value.value_bytes()));
        rekeyed.insert(digest);
        // Two keys with equal content get the same digest: the rename list, and so the reported
        // count, grows by two, while the set holds the digest once. apply_attachment_renames then
        // stores the bytes a single time.
        plan.attachment_renames.emplace_back(std::string(key), std::move(digest));
    }
    plan.report.rekeyed_attachments = plan.attachment_renames.size();
    return {};
}

// What the document walk shares across documents.
struct DocumentWalk {
    const std::filesystem::path& path;
    const LegacyTables& tables;
    const std::set<std::string>& rekeyed;
    std::set<std::string>& collided_keys;
    const std::unordered_map<std::string, std::string>& surviving_key;  // new body key -> key whose bytes survive
    UpgradePlan& plan;
    // Digests that are present and used by a leaf body of some document walked so far. It is
    // complete only after the last document.
    std::set<std::string> leaf_attachments;
    // Per document, the present digests its non-leaf bodies use. They are judged after the walk,
    // since a later document's leaf may still use the same digest.
    std::vector<std::pair<std::string, std::set<std::string>>> pending;

    std::expected<bool, DbError> attachment_present(const std::string& digest) const {
        // The renames are only planned at this point, so the table does not yet hold these digests
        // as keys. Without this check a reference to a rekeyed attachment could be counted as
        // missing.
        if (rekeyed.contains(digest)) return true;
        if (!tables.attachments) return false;
        TRY_ASSIGN(found, stored(tables.attachments->get(tlvd::Key(digest))));
        return found.has_value();
    }

    std::expected<void, DbError> document(const std::string& id, std::string_view bytes);
    std::expected<void, DbError> bodies(const std::string& id, const RevTree& tree);
};

// Plans one document. A record is rewritten only if canonicalize_rev_tree returns a new tree;
// otherwise the stored bytes stay as they are. An undecodable record ends the whole plan with an
// error.
std::expected<void, DbError> DocumentWalk::document(const std::string& id, std::string_view bytes) {
    auto decoded = decode_doc_record(bytes);
    if (!decoded) return std::unexpected(record_undecodable_error(path, id, decoded.error()));
    RevTree tree = std::move(decoded->tree);
    if (auto converted = canonicalize_rev_tree(tree, id, collided_keys, plan.report)) {
        TRY_ASSIGN(record, DocRecord::to_json(*converted, decoded->seq));
        plan.doc_records.emplace_back(id, std::move(record));
        // From here on the counts and the leaf set must come from the converted tree, because body
        // keys are compared in their new spelling.
        tree = std::move(*converted);
    }
    if (tree.winner_deleted()) {
        ++plan.meta.doc_del_count;
    } else {
        ++plan.meta.doc_count;
    }
    return bodies(id, tree);
}

// Reads each revision's body once, sorts its attachment digests into missing, used by a leaf, or
// used by an older revision only, and updates the report. It changes no body; the renames come
// from convert_rev_bodies.
std::expected<void, DbError> DocumentWalk::bodies(const std::string& id, const RevTree& tree) {
    if (!tables.rev_data) return {};
    const auto leaves = leaf_rev_set(tree);
    TRY_ASSIGN(keys, rev_data_keys(*tables.rev_data, id));
    std::set<std::string> handled;
    std::set<std::string> old_only;
    bool missing = false;
    for (const auto& key : keys) {
        // The key is the id, one separator byte, then the revision: with the two-byte id "d1" the
        // revision starts at offset 3.
        const std::string rev = respell_rev(key.substr(id.size() + 1));
        // Two old spellings of one revision become the same text here, so the second is skipped
        // and its references are not counted twice.
        if (!handled.insert(rev).second) continue;
        std::string read_key = rev_data_key(id, rev);
        // If several old keys collapse into one new key, the report must describe the bytes that
        // will be kept, not those of whichever key came first in the list.
        if (const auto survivor = surviving_key.find(read_key); survivor != surviving_key.end()) {
            read_key = survivor->second;
        } else {
            read_key = key;
        }
        TRY_ASSIGN(found, stored(tables.rev_data->get(tlvd::Key(read_key))));
        if (!found) return std::unexpected(DbError::database("body vanished"));
        auto attachments = RevAttachmentsRecord::from_json(as_text(found->value_bytes()));
        if (!attachments) {
            return std::unexpected(cannot_upgrade_record_error(
                path, "the body of " + quote_text(id) + " revision " + rev, attachments.error().text()));
        }
        const bool leaf = leaves.contains(rev);
        if (!leaf) ++plan.report.non_leaf_bodies;
        for (const auto& [name, record] : attachments->attachments) {
            TRY_ASSIGN(present, attachment_present(record.digest));
            if (!present) {
                // References are counted per revision, documents once: if two revisions of a
                // document name the same missing digest, this rises by 2 and
                // missing_attachment_count by 1.
                ++plan.report.missing_attachment_refs;
                missing = true;
            } else if (leaf) {
                leaf_attachments.insert(record.digest);
            } else {
                old_only.insert(record.digest);
            }
        }
    }
    if (missing) {
        ++plan.report.missing_attachment_count;
        push_sample(plan.report.missing_attachment_docs, id);
    }
    if (!old_only.empty()) pending.emplace_back(id, std::move(old_only));
    return {};
}

}  // namespace

// Works in dependent steps: attachment keys, local documents, bodies, then the document walk,
// which needs the results of the first and third. The caller must apply the plan to the same
// unchanged file, because it names keys found here.
std::expected<UpgradePlan, DbError> convert_records(const tlvd::KvDatabase& db, const std::filesystem::path& path,
                                                    uint32_t schema, Writer writer) {
    TRY_ASSIGN(txn, stored(db.begin_read()));
    UpgradePlan plan;
    plan.report.path = path;
    plan.report.file_size = file_size_of(path);
    plan.report.format = writer.dev_build ? FORMAT_DEVELOPMENT_BUILD : FORMAT_DORVIKDB_0_4;
    plan.report.schema = schema;

    TRY_ASSIGN(old_meta, read_old_metadata(txn, path));
    plan.meta_entries = std::move(old_meta.entries);
    // The identity and sequence numbers carry over, but the document counts do not: the walk
    // counts them afresh. The schema becomes the current one.
    plan.meta.db_uuid = old_meta.record.db_uuid;
    plan.meta.update_seq = old_meta.record.update_seq;
    plan.meta.purge_seq = old_meta.record.purge_seq;
    plan.meta.schema = CURRENT_SCHEMA;

    LegacyTables tables;
    TRY_ASSIGN(docs, open_optional_table(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_optional_table(txn, REV_DATA_TABLE));
    TRY_ASSIGN(changes, open_optional_table(txn, CHANGES_TABLE));
    TRY_ASSIGN(local_docs, open_optional_table(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(attachments, open_optional_table(txn, ATTACHMENTS_TABLE));
    tables = {std::move(docs), std::move(rev_data), std::move(changes), std::move(local_docs), std::move(attachments)};

    std::set<std::string> rekeyed;
    // Rekeying is limited to schema 0; for other schemas the set stays empty and digests are
    // looked up in the table directly.
    if (schema == 0 && tables.attachments) TRY(plan_attachment_keys(*tables.attachments, plan, rekeyed));

    TRY_ASSIGN(local, convert_local_documents(path, writer, tables, plan.report));
    plan.local_moves = std::move(local.moves);

    // Takes the body keys already claimed by the local document moves, so it must run after
    // convert_local_documents.
    TRY_ASSIGN(bodies, convert_rev_bodies(path, tables, local.skip_rev_data_keys, plan.report));
    std::unordered_map<std::string, std::string> surviving_key;
    // Indexed by new key, because bodies computes the new key first and needs the old one that
    // holds the surviving bytes.
    for (const auto& change : bodies.key_changes) surviving_key.emplace(change.new_key, change.old_key);
    plan.rev_data_renames = std::move(bodies.key_changes);
    std::set<std::string> collided_keys = std::move(bodies.collided_keys);

    if (tables.docs) {
        // The walk holds references to these locals and to the plan, so it must not outlive them.
        // Its last two members start empty.
        DocumentWalk walk{path, tables, rekeyed, collided_keys, surviving_key, plan, {}, {}};
        TRY_ASSIGN(range, stored(tables.docs->iter()));
        for (;;) {
            TRY_ASSIGN(item, stored(range.next()));
            if (!item) break;
            const std::string id(as_text(item->key.value_bytes()));
            // Ids with the local prefix are left to convert_local_documents and are not counted as
            // documents.
            if (id.starts_with(LOCAL_PREFIX)) continue;
            TRY(walk.document(id, as_text(item->value.value_bytes())));
        }
        for (const auto& [id, old_only] : walk.pending) {
            // A document is reported if at least one digest of its old revisions is used by no
            // leaf anywhere. Say its old bodies use X and Y: if another document's leaf uses X, Y
            // alone still gets it listed; if leaves use both, it is left out.
            const bool unique = std::ranges::any_of(
                old_only, [&](const std::string& digest) { return !walk.leaf_attachments.contains(digest); });
            if (!unique) continue;
            ++plan.report.old_revision_attachment_count;
            push_sample(plan.report.old_revision_attachment_docs, id);
        }
    }
    plan.report.doc_count = plan.meta.doc_count;
    plan.report.doc_del_count = plan.meta.doc_del_count;
    // Read after the walk, since canonicalize_rev_tree receives the same set and may add to it.
    plan.report.spelling_collisions = collided_keys.size();
    return plan;
}

}  // namespace dorvikdb::upgrade
