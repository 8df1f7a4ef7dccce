// "_local/" documents that older files kept in `docs`: a live winner becomes a local document, the rest
// goes. Refused, with nothing changed, where a move would lose or mix data.

#include "plan.hpp"
#include "quote.hpp"

#include "deep_json.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::upgrade {

namespace {

// Serves as the excluded end of the scan over `docs`, so the half-open range holds exactly the
// keys that start with "_local/". "_local/zz" still sorts below this bound, and a plain document
// with the id "_local0" stays out.
constexpr std::string_view LOCAL_RANGE_END = "_local0";  // '0' follows '/'

std::string writer_name(Writer writer) {
    return writer.dev_build ? "the dorvikdb development build that wrote the file" : "dorvikdb 0.4";
}

// Raised for a live winner only. A deleted document with the empty name is dropped before this
// check and does not stop the upgrade.
DbError empty_name_error(const std::filesystem::path& path, Writer writer) {
    return DbError::database("cannot upgrade " + path.string() +
                             ": it holds a document with the id \"_local/\", a local document with an empty name, "
                             "which dorvikdb 0.5 cannot read or write. Nothing was changed. Copy its contents if you "
                             "need them, delete it with " +
                             writer_name(writer) + ", then retry");
}

// The two texts differ by the prefix: `id` is the key in `docs`, such as "_local/cfg", and `name`
// is the key in the local table, "cfg".
DbError collision_error(const std::filesystem::path& path, Writer writer, std::string_view id, std::string_view name) {
    const std::string distinct_in = writer.dev_build ? "the development build that wrote the file" : "dorvikdb 0.4";
    return DbError::database("cannot upgrade " + path.string() + ": the document " + quote_text(id) +
                             " and the local document " + quote_text(name) +
                             " (written with put_local) are distinct in " + distinct_in +
                             " but the same document in 0.5. Nothing was changed. Remove one of them with " +
                             writer_name(writer) + ", then retry");
}

DbError undecodable_body_error(const std::filesystem::path& path, std::string_view id, std::string_view rev,
                               std::string_view error) {
    return cannot_upgrade_record_error(path, "the body of " + quote_text(id) + " revision " + std::string(rev), error);
}

// The stored local document of a live winner: its body without "_id", "_rev" set to "0-" and the generation.
std::expected<std::string, DbError> local_doc_bytes(const std::filesystem::path& path, const LegacyTables& tables,
                                                    std::string_view id, const Revision& winner,
                                                    std::size_t& attachments) {
    // Stays empty when there is no body table, no row for the winner, or a body that is not a JSON
    // object. The local document then holds "_rev" alone.
    boost::json::object body;
    const std::string rev = winner.to_string();
    if (tables.rev_data) {
        TRY_ASSIGN(found, stored(tables.rev_data->get(tlvd::Key(rev_data_key(id, rev)))));
        if (found) {
            auto record = decode_deep_rev_data(as_text(found->value_bytes()), MAX_JSON_DEPTH);
            if (!record)
                return std::unexpected(undecodable_body_error(path, id, rev, json_error(record.error()).message()));
            if (auto* object = record->data.value.if_object()) body = std::move(*object);
            // Only the number is kept, for the report. The attachments do not go into the stored
            // local document.
            attachments = record->attachments.size();
        }
    }
    // Both members are settled here whatever the old body said. A winner at generation 3 gets
    // "_rev" set to "0-3"; its hash is not carried over.
    body.erase("_id");
    body["_rev"] = "0-" + std::to_string(winner.pos);
    return common::json::to_string(boost::json::value(std::move(body)));
}

// The change entry at the record's sequence, when it names this document.
std::expected<std::optional<uint64_t>, DbError> own_change(const LegacyTables& tables, std::string_view id,
                                                           uint64_t seq) {
    // Each case that gives none is a success, not an error: no table, no entry, an entry that
    // cannot be decoded, or one that names another document. The last matters most, since the
    // sequence would otherwise point the move at a change entry that belongs to a different
    // document.
    if (!tables.changes) return std::nullopt;
    TRY_ASSIGN(found, stored(tables.changes->get(tlvd::Key(seq))));
    if (!found) return std::nullopt;
    auto change = ChangeRecord::from_json(as_text(found->value_bytes()));
    if (!change || change->doc_id != id) return std::nullopt;
    return seq;
}

}  // namespace

// Stops at the first document that cannot be moved and returns its error instead of a partial
// list. Counters already raised in `report` by then stay raised, so the report is meaningful only
// on success.
std::expected<LocalDocConversion, DbError> convert_local_documents(const std::filesystem::path& path, Writer writer,
                                                                   const LegacyTables& tables, UpgradeReport& report) {
    LocalDocConversion out;
    if (!tables.docs) return out;
    TRY_ASSIGN(range,
               stored(tables.docs->range(tlvd::Bound::included(tlvd::Key(LOCAL_PREFIX)),
                                         tlvd::Bound::excluded(tlvd::Key(LOCAL_RANGE_END)))));
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const std::string id(as_text(item->key.value_bytes()));
        const std::string name = id.substr(LOCAL_PREFIX.size());
        // Decoded even for a document that will be dropped, because the tree is what tells whether
        // it has a live winner.
        auto decoded = decode_doc_record(as_text(item->value.value_bytes()));
        if (!decoded) return std::unexpected(record_undecodable_error(path, id, decoded.error()));
        LocalDocMove move;
        move.doc_key = id;
        if (tables.rev_data) {
            // Gathered for dropped documents too, so that their bodies leave together with the
            // record.
            TRY_ASSIGN(keys, rev_data_keys(*tables.rev_data, id));
            move.rev_data_keys = std::move(keys);
        }
        const auto winner = decoded->tree.winner();
        // A move without `local_doc` is still added below: the old record and its traces go and
        // nothing takes their place.
        if (!winner || decoded->tree.winner_deleted()) {
            ++report.local_docs_dropped;
        } else {
            if (name.empty()) return std::unexpected(empty_name_error(path, writer));
            if (tables.local_docs) {
                // Looked up by the bare name. "_local/cfg" in `docs` and "cfg" in the local table
                // would end up under one key, and one would overwrite the other.
                TRY_ASSIGN(existing, stored(tables.local_docs->get(tlvd::Key(name))));
                if (existing) return std::unexpected(collision_error(path, writer, id, name));
            }
            std::size_t attachments = 0;
            TRY_ASSIGN(bytes, local_doc_bytes(path, tables, id, *winner, attachments));
            move.local_doc = KeyBytes{name, std::move(bytes)};
            ++report.local_docs_converted;
            // The losing revisions are counted here because the local document keeps the winner's
            // body alone.
            report.local_conflicts_dropped += decoded->tree.conflicts().size();
            report.local_attachments_dropped += attachments;
        }
        TRY_ASSIGN(seq, own_change(tables, id, decoded->seq));
        move.seq = seq;
        // Must come before the next line, which moves `move` and its key list away. The set holds
        // the body keys of every move, in the form convert_rev_bodies takes as its `skip_keys`.
        out.skip_rev_data_keys.insert(move.rev_data_keys.begin(), move.rev_data_keys.end());
        out.moves.push_back(std::move(move));
    }
    return out;
}

}  // namespace dorvikdb::upgrade
