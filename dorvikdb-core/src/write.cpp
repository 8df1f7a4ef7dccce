/*
 * Works out what a document write does to the stored revision tree, without touching the store.
 * new_edit_revision makes the next revision: it picks the base, settles the attachments, hashes
 * the result and accepts it if it extends a leaf. replicated_revision takes a revision made
 * elsewhere, with its history, and merges it even where it forms a branch. local_write handles
 * local documents, which have a counter in place of a tree. Each template has two public entry
 * points, one that consumes the document and one that leaves the caller's copy intact.
 */
#include "dorvikdb/write.hpp"

#include <common/json.hpp>

#include <limits>
#include <type_traits>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// The last generation a revision can have; it also serves below as the limit that trims nothing
// and as the ceiling of the local counter.
constexpr uint64_t MAX_GENERATION = std::numeric_limits<uint64_t>::max();

// Accepts both integer kinds because Boost.JSON stores parsed integers that fit as int64. Negative
// numbers and doubles such as 3.0 give nullopt.
std::optional<uint64_t> non_negative_integer(const json::value& value) {
    if (value.is_uint64()) return value.get_uint64();
    if (value.is_int64() && value.get_int64() >= 0) return static_cast<uint64_t>(value.get_int64());
    return std::nullopt;
}

// `_revisions.start` of a body, when it holds a usable one.
std::optional<uint64_t> revisions_start(const json::value& body) {
    const auto* object = body.if_object();
    const auto* revisions = object ? object->if_contains("_revisions") : nullptr;
    const auto* start = revisions && revisions->is_object() ? revisions->get_object().if_contains("start") : nullptr;
    return start ? non_negative_integer(*start) : std::nullopt;
}

// Turns attachments with data into stubs, moving their bytes out.
void take_inline_data(Attachment& attachment, std::vector<Blob>& blobs) {
    // Digest and length must be taken before the bytes are moved into the blob below. The caller
    // makes sure that data is present.
    attachment.digest = attachment_digest(*attachment.data);
    attachment.length = attachment.data->size();
    blobs.push_back({attachment.digest, std::move(*attachment.data)});
    attachment.data.reset();
    attachment.stub = true;
}

}  // namespace

std::optional<std::string_view> strip_local_prefix(std::string_view id) {
    constexpr std::string_view prefix = "_local/";
    if (!id.starts_with(prefix)) return std::nullopt;
    // The view points into the caller's id and is valid only as long as that is. The bare prefix
    // gives an empty name, not nullopt.
    return id.substr(prefix.size());
}

// Follows the choice of base in new_edit_revision: a given revision wins, and a write without one
// over a deleted document continues from the deleted winner. A deletion without a revision has no
// base.
std::optional<Revision> base_rev_for_write(const RevTree* stored, const Document& doc) {
    if (doc.rev) return doc.rev;
    if (stored != nullptr && !doc.deleted && stored->winner_deleted()) return stored->winner();
    return std::nullopt;
}

namespace {

// A value of the document: moved out of a document the write takes, copied from one the caller keeps.
template <class T>
std::remove_const_t<T> take_or_copy(T& value) {
    // T is deduced as const for a kept document, so the choice between copy and move is made at
    // compile time and the caller's copy cannot be emptied by mistake.
    if constexpr (std::is_const_v<T>) {
        return value;
    } else {
        return std::move(value);
    }
}

// The body of a document the write takes (moved, so it keeps its storage); none of one the caller keeps.
template <class Doc>
json::value take_body(Doc& doc) {
    if constexpr (std::is_const_v<Doc>) {
        // The kept document's body is not copied; the result carries its text in body_json
        // instead.
        return json::value();
    } else {
        return std::move(doc.body);
    }
}

// `Doc` is Document (the write takes its body and inline data) or const Document (the caller keeps it; the
// write then holds the body only as the text the revision hash was computed over).
template <class Doc>
std::variant<PreparedWrite, DocResult> new_edit_revision(const RevTree* stored, Doc& doc,
                                                         const Attachments* base_attachments, NewEditOptions options) {
    const uint64_t revs_limit = options.revs_limit;
    // 1. Base and generation.
    std::optional<Revision> base;
    // Without a revision there are three cases: no tree or an empty one starts at generation 1, a
    // deleted winner is taken as the base so the document can be recreated, and anything else
    // conflicts. For a winner 3-x that is deleted, the new revision is generation 4 under 3-x.
    if (!doc.rev) {
        if (stored != nullptr) {
            if (!doc.deleted && stored->winner_deleted()) {
                base = stored->winner();
            } else if (!stored->empty()) {
                return DocResult::conflict(doc.id);
            }
        }
    } else {
        // A given revision needs a tree whose winner is live. Whether it is really a leaf shows
        // later, in the outcome of the merge.
        if (stored == nullptr || stored->winner_deleted()) return DocResult::conflict(doc.id);
        base = doc.rev;
    }
    // Checked before the increment below, which would otherwise wrap to generation 0.
    if (base && base->pos == MAX_GENERATION) {
        return DocResult::failure(
            doc.id, DbErrorKind::BadRequest,
            "Revision generation of " + doc.id + " cannot be incremented past " + std::to_string(MAX_GENERATION));
    }
    const uint64_t generation = base ? base->pos + 1 : 1;

    // 2. Attachments of the new revision.
    std::vector<Blob> blobs;
    Attachments attachments;
    if (doc.deleted) {
        // A deletion carries no attachments.
    } else if (options.inherit_attachments && doc.attachments.empty()) {
        // The document names no attachments and the options ask to inherit, so the base's are
        // copied whole. Without that option an empty list removes them.
        if (base_attachments != nullptr) attachments = *base_attachments;
    } else {
        for (auto& [name, given] : doc.attachments) {
            // An entry without data is a stub, a reference to an attachment of the base with the
            // same name. The base's entry is used and the stub's own fields are ignored, so a
            // client cannot alter the digest or length this way.
            if (!given.data) {
                const Attachment* stored_one = nullptr;
                if (base_attachments != nullptr) {
                    if (auto it = base_attachments->find(name); it != base_attachments->end()) stored_one = &it->second;
                }
                if (stored_one == nullptr) {
                    return DocResult::failure(doc.id, DbErrorKind::MissingStub,
                                              "Invalid attachment stub in " + doc.id + " for " + name);
                }
                attachments.emplace(name, *stored_one);
                continue;
            }
            Attachment attachment = take_or_copy(given);
            take_inline_data(attachment, blobs);
            // Records the generation that brought the bytes in; attachments taken over from the
            // base keep the value they had.
            attachment.revpos = generation;
            // Encoding details sent along with inline data are dropped, so the stored entry
            // describes the bytes as given.
            attachment.encoding.reset();
            attachment.encoded_length.reset();
            attachments.emplace(name, std::move(attachment));
        }
    }

    // 3-5. Hash, path, merge and trim.
    std::string body_json;
    body_json.reserve(256);
    // The same text feeds the hash and is returned for storage. It must be written before
    // take_body moves the body away at the end.
    common::json::write(body_json, doc.body);
    // Takes the final attachments and the body text, so it cannot run before the steps above.
    const std::string hash = new_rev_hash_of_written(base, doc.deleted, body_json, attachments);
    // The new leaf under its base, as RevPath::from_ids would give them, without a list of ids to read.
    RevPath incoming{generation, RevNode(hash, RevStatus::Available, doc.deleted)};
    // The base goes in as a parent marked Missing, which tells the merge where to attach. For base
    // 2-b and new hash c, the path starts at position 2 with node b and has c as its child.
    if (base) {
        RevNode parent(base->hash, RevStatus::Missing, false);
        parent.children.push_back(std::move(incoming.tree));
        incoming = RevPath{base->pos, std::move(parent)};
    }
    // A document without a tree merges into this empty one. It is a named local because `current`
    // may refer to it until the function returns.
    const RevTree empty;
    const RevTree& current = stored != nullptr ? *stored : empty;
    auto merged = current.merge_path(incoming);
    // A revs_limit of 0 means no limit here, hence the largest generation in its place.
    auto pruned = merged.tree.trim_to_limit(revs_limit == 0 ? MAX_GENERATION : revs_limit);

    // 6. Only an extended leaf (or a first revision) is a valid new edit.
    if (merged.outcome != MergeOutcome::LeafExtended && !current.empty()) return DocResult::conflict(doc.id);

    // A first revision is the tree's one leaf, so the winner needs no search of the leaves.
    const bool winner_deleted = current.empty() ? doc.deleted : merged.tree.winner_deleted();
    // Initializers in braces run in order, so the members must match PreparedWrite's fields. The
    // fifth, which replicated_revision fills with stub digests, stays empty because stubs were
    // resolved against the base above.
    return PreparedWrite{take_or_copy(doc.id),
                         Revision{generation, hash},
                         std::move(merged.tree),
                         std::move(blobs),
                         {},
                         std::move(pruned),
                         take_body(doc),
                         std::move(attachments),
                         doc.deleted,
                         winner_deleted,
                         std::move(body_json)};
}

}  // namespace

std::variant<PreparedWrite, DocResult> write_doc_revision(const RevTree* stored, Document doc,
                                                          const Attachments* base_attachments, NewEditOptions options) {
    // `doc` is a by-value parameter and not const, so the template deduces Document and moves the
    // parts out.
    return new_edit_revision(stored, doc, base_attachments, options);
}

std::variant<PreparedWrite, DocResult> write_kept_doc_revision(const RevTree* stored, const Document& doc,
                                                               const Attachments* base_attachments,
                                                               NewEditOptions options) {
    // Here the const reference makes the template copy what it needs.
    return new_edit_revision(stored, doc, base_attachments, options);
}

namespace {

// `Doc` as in new_edit_revision: a kept document's body is held only as its stored text, written without the
// members a replicated body drops, and its inline data is copied.
template <class Doc>
ReplicatedWriteResult replicated_revision(const RevTree* stored, Doc& doc, ReplicatedEditOptions options) {
    // The names bind by position, so they depend on the order of the fields in
    // ReplicatedEditOptions.
    const auto [body_stored, revs_limit] = options;
    auto refuse = [&](DbErrorKind error, std::string reason) {
        return ReplicatedWriteResult{ReplicatedWriteResult::Kind::Refused,
                                     DocResult::failure(doc.id, error, std::move(reason)), std::nullopt};
    };
    if (!doc.rev) return refuse(DbErrorKind::BadRequest, "missing _rev");
    if (doc.id.empty()) return refuse(DbErrorKind::BadRequest, "missing _id");
    // Folded before any comparison, so the same hash in capitals finds the revision already in the
    // tree.
    Revision rev = normalize_rev_hash_in_place(*doc.rev);
    if (rev.hash.empty() || rev.hash.find('\0') != std::string::npos)
        return refuse(DbErrorKind::BadRequest, "Invalid rev format");
    // Done ahead of the steps that walk the body to strip or write it.
    if (auto depth = check_body_depth(doc.body); !depth) return refuse(DbErrorKind::BadRequest, depth.error().detail());

    // The path for a document without `_revisions`: a single node with no known ancestors. It is
    // replaced below when a history is given.
    RevPath incoming{rev.pos, RevNode(rev.hash, RevStatus::Available, doc.deleted)};
    if (const auto* body = doc.body.if_object(); body != nullptr && body->contains("_revisions")) {
        const auto* revisions = body->at("_revisions").if_object();
        if (revisions == nullptr) return refuse(DbErrorKind::DocValidation, "Bad special document member: _revisions");
        const auto* start_value = revisions->if_contains("start");
        const auto start = start_value ? non_negative_integer(*start_value) : std::nullopt;
        if (!start) return refuse(DbErrorKind::DocValidation, "_revisions.start isn't an integer.");
        const auto* ids_value = revisions->if_contains("ids");
        if (ids_value == nullptr || !ids_value->is_array())
            return refuse(DbErrorKind::DocValidation, "_revisions.ids isn't a array.");
        std::vector<std::string> ids;
        ids.reserve(ids_value->get_array().size());
        for (const auto& element : ids_value->get_array()) {
            if (!element.is_string() || element.get_string().find('\0') != json::string::npos) {
                return refuse(DbErrorKind::DocValidation, "Invalid rev format");
            }
            // Folded like the document's own hash, so both can be compared in check_revisions.
            ids.push_back(normalize_rev_hash(std::string(element.get_string())));
        }
        auto path = check_revisions(rev, *start, ids, doc.deleted, RevStatus::Available);
        if (!path) return refuse(DbErrorKind::BadRequest, path.error().message());
        incoming = std::move(*path);
        // From here on the history's start is the position, both for the lookup below and in the
        // result.
        rev.pos = *start;
    }
    // A revision the tree knows but whose body is not stored is written all the same, so that the
    // body gets filled in.
    if (stored != nullptr && body_stored && stored->contains(rev.pos, rev.hash)) {
        return {ReplicatedWriteResult::Kind::AlreadyStored, DocResult::success(doc.id, rev), std::nullopt};
    }

    std::string body_json;
    // A kept document must not change, so the ignored members are left out while writing the text.
    // A taken one is stripped in place and its text stays empty.
    if constexpr (std::is_const_v<Doc>) {
        write_without_ignored_specials(body_json, doc.body);
    } else {
        strip_ignored_specials(doc.body);
    }
    std::vector<Blob> blobs;
    std::vector<std::string> stub_digests;
    Attachments attachments = take_or_copy(doc.attachments);
    for (auto& [name, attachment] : attachments) {
        if (attachment.data) {
            take_inline_data(attachment, blobs);
        } else {
            // Nothing is checked against a base here, unlike in a new edit; the digests are passed
            // on with the write for the caller to resolve.
            stub_digests.push_back(attachment.digest);
        }
    }

    const RevTree empty;
    // The merge outcome is not tested: a replicated revision may open a new branch, and a conflict
    // between branches is a valid state of the tree.
    auto merged = (stored != nullptr ? *stored : empty).merge_and_trim_pruned(incoming, revs_limit);
    // Asked of the merged tree, since the incoming revision need not be the winner.
    const bool winner_deleted = merged.tree.winner_deleted();
    PreparedWrite write{take_or_copy(doc.id), std::move(rev),          std::move(merged.tree),
                        std::move(blobs),     std::move(stub_digests), std::move(merged.pruned),
                        take_body(doc),       std::move(attachments),  doc.deleted,
                        winner_deleted,       std::move(body_json)};
    return {ReplicatedWriteResult::Kind::Write, {}, std::move(write)};
}

}  // namespace

ReplicatedWriteResult write_replicated_revision(const RevTree* stored, Document doc, ReplicatedEditOptions options) {
    return replicated_revision(stored, doc, options);
}

ReplicatedWriteResult write_kept_replicated_revision(const RevTree* stored, const Document& doc,
                                                     ReplicatedEditOptions options) {
    return replicated_revision(stored, doc, options);
}

// Gives the revision replicated_revision would store, by the same rule: `_revisions.start`
// overrides the position. It checks nothing, and a start that is absent or unusable leaves the
// position of the document's own revision.
std::optional<Revision> replicated_rev(const Document& doc) {
    if (!doc.rev) return std::nullopt;
    Revision rev = normalize_rev_hash_in_place(*doc.rev);
    if (auto start = revisions_start(doc.body)) rev.pos = *start;
    return rev;
}

namespace {

// A kept document gives a copy of its body alone, which the stored form adds `_rev` to.
template <class Doc>
LocalWrite local_write(Doc& doc) {
    const auto name = strip_local_prefix(doc.id);
    // Refuses an id without the prefix as well as the bare "_local/", which has an empty name.
    if (!name || name->empty()) {
        return {LocalWrite::Kind::Refused,
                {},
                {},
                DocResult::failure(doc.id, DbErrorKind::IllegalDocId, "Illegal document id `" + doc.id + "`")};
    }
    // The counter for a write that gives no revision, which yields "0-1".
    uint64_t counter = 1;
    if (doc.rev) {
        // Local revisions have position 0 and a decimal number as their hash. "0-4" gives 4 and
        // the write becomes "0-5"; "1-4" and "0-x" are refused.
        const auto number = doc.rev->pos == 0 ? parse_decimal_u64(doc.rev->hash) : std::nullopt;
        if (!number) {
            return {LocalWrite::Kind::Refused,
                    std::string(*name),
                    {},
                    DocResult::failure(doc.id, DbErrorKind::BadRequest, "Invalid rev format")};
        }
        // Stays at the maximum instead of wrapping to 0.
        counter = *number == MAX_GENERATION ? MAX_GENERATION : *number + 1;
    }
    // Placed after the revision check, so a malformed revision refuses a deletion too.
    if (doc.deleted) return {LocalWrite::Kind::Delete, std::string(*name), {}, DocResult::success(doc.id, "0-0")};
    std::string rev = "0-" + std::to_string(counter);
    // A body that is not an object is replaced by an empty object.
    json::object body = doc.body.is_object() ? take_or_copy(doc.body.get_object()) : json::object();
    // Overwrites any `_rev` the body brought along, so the stored one matches the result.
    body["_rev"] = rev;
    // The name is a view into the id and is copied into a string of its own, so the result does
    // not depend on the document.
    return {LocalWrite::Kind::Put, std::string(*name), std::move(body), DocResult::success(doc.id, std::move(rev))};
}

}  // namespace

LocalWrite prepare_local_write(Document doc) { return local_write(doc); }

LocalWrite prepare_kept_local_write(const Document& doc) { return local_write(doc); }

Document LocalDoc::from_json(std::string_view name, const json::value& stored) {
    Document doc;
    doc.id = "_local/" + std::string(name);
    doc.body = json::object();
    // The revision reported when the stored value has no `_rev` that parses.
    doc.rev = Revision{0, "1"};
    if (const auto* object = stored.if_object()) {
        json::object body = *object;
        if (const auto* rev = body.if_contains("_rev"); rev && rev->is_string()) {
            // Has to be read before the erase below. The members are removed because id and
            // revision live in the Document's own fields.
            if (auto parsed = parse_rev(rev->get_string())) doc.rev = std::move(*parsed);
        }
        body.erase("_id");
        body.erase("_rev");
        doc.body = std::move(body);
    }
    return doc;
}

// Lists the revision and its ancestors, newest first, from `_revisions` when start and ids are
// usable, else from the document's revision alone. It gives an empty list when neither is present.
// find_stored relies on this order for its search for the nearest ancestor.
std::vector<std::string> revisions_of_doc(const Document& doc) {
    if (const auto* body = doc.body.if_object()) {
        if (const auto* revisions = body->if_contains("_revisions"); revisions && revisions->is_object()) {
            const auto* start_value = revisions->get_object().if_contains("start");
            const auto* ids = revisions->get_object().if_contains("ids");
            const auto start = start_value ? non_negative_integer(*start_value) : std::nullopt;
            if (start && ids && ids->is_array()) {
                std::vector<std::string> out;
                uint64_t k = 0;
                for (const auto& id : ids->get_array()) {
                    // Skipped without advancing k, so the ids after it close the gap in the
                    // numbering.
                    if (!id.is_string()) continue;
                    // Keeps positions at 1 or above and the subtraction from wrapping. Start 2
                    // with ids c, b, a gives 2-c and 1-b, and a is dropped.
                    if (k >= *start) break;
                    out.push_back(Revision::to_string_at(id.get_string(), *start - k));
                    ++k;
                }
                return out;
            }
        }
    }
    if (doc.rev) return {doc.rev->to_string()};
    return {};
}

}  // namespace dorvikdb
