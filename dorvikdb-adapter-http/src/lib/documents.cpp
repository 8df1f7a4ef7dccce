// Document endpoints: one document, bulk writes, the id listing, bulk fetches and the revision diff.
#include "dorvikdb/adapter_http/http_adapter.hpp"

#include "records.hpp"
#include "replies.hpp"
#include "requests.hpp"
#include "url.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <tuple>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Reads and writes documents, singly and in bulk, by turning options into query parameters or a
// JSON body, sending through call and converting the server's records into the adapter's own
// types. A single read with open_revs gets an array, from which pick_open_rev chooses one
// document. Bulk writes refuse too deeply nested documents locally, and merge_bulk_results joins
// those refusals with the server's answers. Bulk fetches also add missing attachment lengths.
std::string query_of(const GetOptions& options) {
    Query query;
    if (options.rev) query.add("rev=" + percent_encode(*options.rev));
    query.add_if(options.conflicts, "conflicts=true");
    query.add_if(options.revs, "revs=true");
    query.add_if(options.revs_info, "revs_info=true");
    query.add_if(options.latest, "latest=true");
    query.add_if(options.attachments, "attachments=true");
    if (options.open_revs) {
        if (std::holds_alternative<AllLeaves>(*options.open_revs)) {
            query.add("open_revs=all");
        } else {
            json::array revs;
            for (const auto& rev : std::get<std::vector<std::string>>(*options.open_revs)) revs.emplace_back(rev);
            // The list is sent as JSON text such as ["1-a","2-b"]; its quotes and brackets have to
            // be encoded to stand in a query.
            query.add("open_revs=" + percent_encode(common::json::to_string(revs)));
        }
    }
    return query.text();
}

// Live before deleted, then a revision before none, then the higher revision.
auto open_rev_rank(const Document& doc) { return std::make_tuple(!doc.deleted, doc.rev.has_value(), doc.rev); }

// Reduces the array of an open_revs reply to the highest-ranked document. Being live counts before
// the revision, so a live 2-a is chosen over a deleted 3-b.
std::expected<Document, DbError> pick_open_rev(const json::value& reply, std::string_view id) {
    const auto* entries = reply.if_array();
    if (entries == nullptr) return std::unexpected(DbError::database("unexpected open_revs response"));
    std::optional<Document> best;
    for (const auto& entry : *entries) {
        const auto* object = entry.if_object();
        const auto* ok = object != nullptr ? object->if_contains("ok") : nullptr;
        if (ok == nullptr) continue;  // {"missing": rev}
        // One document that cannot be read fails the whole call, even if another entry would have
        // been usable.
        TRY_ASSIGN(doc, Document::from_json(*ok));
        // The later of two equal documents wins.
        if (!best || open_rev_rank(doc) >= open_rev_rank(*best)) best = std::move(doc);
    }
    // Reached when the array is empty or has no "ok" entry, as when each requested revision is
    // missing.
    if (!best) return std::unexpected(DbError::not_found(std::string(id)));
    return std::move(*best);
}

DocResult doc_result_of(CouchDbBulkDocsResult result) {
    DocResult out;
    out.id = result.id.value_or("");
    // Without an "ok" field the error decides: an entry with just id and rev is a success, one
    // with the error "conflict" is a failure.
    out.ok = result.ok.value_or(!result.error.has_value());
    out.rev = std::move(result.rev);
    if (result.error) out.error = doc_error_from_name(*result.error);
    out.reason = std::move(result.reason);
    return out;
}

// Joins local refusals with the server's answers. A filled slot holds a refusal; an empty one
// stands for a document that was sent.
std::vector<DocResult> merge_bulk_results(std::vector<std::optional<DocResult>> slots,
                                          std::vector<CouchDbBulkDocsResult> server, bool new_edits) {
    std::vector<DocResult> out;
    // With new_edits off, CouchDB reports only failures, so its answers cannot be matched to slots
    // by position. The refusals go first and the server's entries follow.
    if (!new_edits) {
        for (auto& slot : slots) {
            if (slot) out.push_back(std::move(*slot));
        }
        for (auto& result : server) out.push_back(doc_result_of(std::move(result)));
        return out;
    }
    // Here the server answers once for each document sent, in the order sent. For A, B and C with
    // B refused, the slots are empty, B, empty and the answers a, c, which gives a, B, c. An empty
    // slot left over when the answers run out adds no result.
    size_t next = 0;
    for (auto& slot : slots) {
        if (slot) {
            out.push_back(std::move(*slot));
        } else if (next < server.size()) {
            out.push_back(doc_result_of(std::move(server[next++])));
        }
    }
    return out;
}

// Inline attachment data without a length gets the length its base64 text decodes to.
void fill_attachment_lengths(json::value& doc) {
    auto* object = doc.if_object();
    auto* attachments = object != nullptr ? object->if_contains("_attachments") : nullptr;
    if (attachments == nullptr || !attachments->is_object()) return;
    for (auto& entry : attachments->as_object()) {
        auto* attachment = entry.value().if_object();
        // A length the server has given is kept.
        if (attachment == nullptr || attachment->contains("length")) continue;
        const auto* data = attachment->if_contains("data");
        // A stub carries no data to measure, so it stays as it is.
        if (data == nullptr || !data->is_string()) continue;
        const std::string_view text = data->as_string();
        size_t padding = 0;
        for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
        // Four base64 characters hold three bytes and each "=" takes one away: "aGk=" gives 3 - 1
        // = 2. The comparison below keeps a text made only of "=" from wrapping below zero.
        const size_t whole = text.size() / 4 * 3;
        (*attachment)["length"] = static_cast<uint64_t>(whole > padding ? whole - padding : 0);
    }
}

}  // namespace

DbResult<Document> HttpAdapter::get(std::string_view doc_id, GetOptions options) {
    // The view belongs to the caller; this copy is still valid after the request, when
    // pick_open_rev may need the id for its error.
    const std::string id(doc_id);
    // CouchDB can answer requests for open revisions or attachments in multipart form, which could
    // not be read as JSON below; the Accept header asks for JSON.
    common::http::Request request{
        "GET", url_of(encode_doc_id(id) + query_of(options)), {{"Accept", "application/json"}}, {}};
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(value, read_json_reply<json::value>(reply));
    if (options.open_revs) co_return pick_open_rev(value, id);
    co_return Document::from_json(std::move(value));
}

DbResult<std::vector<DocResult>> HttpAdapter::bulk_docs(std::vector<Document> docs, BulkDocsOptions options) {
    // One slot for each document in input order: filled when it is refused here, left empty when
    // it is sent. The merge depends on this order.
    std::vector<std::optional<DocResult>> slots;
    json::array sent;
    for (const auto& doc : docs) {
        // A document nested too deeply fails alone; the others are still sent.
        if (auto depth = check_body_depth(doc.body); !depth) {
            slots.push_back(DocResult::failure(doc.id, DbErrorKind::BadRequest, depth.error().detail()));
            continue;
        }
        slots.emplace_back();
        json::value form = doc.to_json();
        if (doc.id.empty() && form.is_object()) form.as_object().erase("_id");  // the server assigns one
        sent.push_back(std::move(form));
    }
    std::vector<CouchDbBulkDocsResult> server;
    // When no document is left to send, there is no request at all, not even the database check.
    if (!sent.empty()) {
        json::object body;
        body["docs"] = std::move(sent);
        // The server's default is true, so only false has to be sent.
        if (!options.new_edits) body["new_edits"] = false;
        auto request = json_request("POST", url_of("_bulk_docs"), body);
        CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
        CO_TRY_ASSIGN(results, read_json_reply<std::vector<CouchDbBulkDocsResult>>(reply));
        server = std::move(results);
    }
    co_return merge_bulk_results(std::move(slots), std::move(server), options.new_edits);
}

DbResult<AllDocsResponse> HttpAdapter::all_docs(AllDocsOptions options) {
    Query query;
    query.add_if(options.include_docs, "include_docs=true");
    query.add_if(options.descending, "descending=true");
    if (options.start_key) query.add("startkey=" + encode_json_key(*options.start_key));
    if (options.end_key) query.add("endkey=" + encode_json_key(*options.end_key));
    if (options.key) query.add("key=" + encode_json_key(*options.key));
    // The server includes the end key by default, so only the opposite is sent.
    query.add_if(!options.inclusive_end, "inclusive_end=false");
    if (options.limit) query.add("limit=" + std::to_string(*options.limit));
    query.add_if(options.skip > 0, "skip=" + std::to_string(options.skip));
    query.add_if(options.conflicts, "conflicts=true");
    query.add_if(options.update_seq, "update_seq=true");
    const std::string url = url_of("_all_docs" + query.text());
    common::http::Request request = get_request(url);
    // A key list goes into the body of a POST to the same URL, with the other options still in the
    // query. An empty list also takes this path and so differs from no list, which asks for the
    // whole range.
    if (options.keys) {
        json::array keys;
        for (const auto& key : *options.keys) keys.emplace_back(key);
        request = json_request("POST", url, json::object{{"keys", std::move(keys)}});
    }
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(listing, read_json_reply<CouchDbAllDocsResponse>(reply));
    AllDocsResponse out;
    out.total_rows = listing.total_rows;
    // The server may leave out the offset, for example when keys are given; it then counts as 0.
    out.offset = listing.offset.value_or(0);
    out.rows = std::move(listing.rows);
    if (listing.update_seq) out.update_seq = seq_from_value(*listing.update_seq);
    co_return out;
}

DbResult<BulkGetResponse> HttpAdapter::bulk_get(std::vector<BulkGetItem> items) {
    json::array docs;
    for (const auto& item : items) {
        json::object entry{{"id", item.id}};
        // Without a revision the server chooses which one to return for the id.
        if (item.rev) entry["rev"] = *item.rev;
        docs.push_back(std::move(entry));
    }
    // With latest=true the server may return a newer descendant instead of the revision asked for,
    // so callers must take the revision from the document itself.
    auto request =
        json_request("POST", url_of("_bulk_get?revs=true&attachments=true&latest=true"), json::object{{"docs", docs}});
    // Keeps the reply in JSON, as in get, since this endpoint can answer in multipart form too.
    request.headers.push_back({"Accept", "application/json"});
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(fetched, read_json_reply<CouchDbBulkGetResponse>(reply));
    BulkGetResponse out;
    for (auto& result : fetched.results) {
        BulkGetResult converted{std::move(result.id), {}};
        for (auto& entry : result.docs) {
            BulkGetDoc doc;
            if (entry.ok) {
                // Has to run before the move in the next step, while the entry still owns the
                // document.
                fill_attachment_lengths(*entry.ok);
                doc.ok = std::move(entry.ok);
            }
            if (entry.error) {
                doc.error = BulkGetError{std::move(entry.error->id), std::move(entry.error->rev),
                                         std::move(entry.error->error), std::move(entry.error->reason)};
            }
            converted.docs.push_back(std::move(doc));
        }
        out.results.push_back(std::move(converted));
    }
    co_return out;
}

DbResult<RevsDiffResponse> HttpAdapter::revs_diff(RevsDiffRequest request) {
    const json::object body = revision_lists(request);
    auto sent = json_request("POST", url_of("_revs_diff"), body);
    CO_TRY_ASSIGN(reply, co_await call(std::move(sent)));
    // The extra parentheses keep the comma in the map type from splitting the macro's arguments.
    CO_TRY_ASSIGN(diff, (read_json_reply<std::map<std::string, CouchDbRevsDiffResult>>(reply)));
    RevsDiffResponse out;
    // The map's key is const, so the id is copied, while both lists are moved. CouchDB leaves out
    // ids with nothing missing, so an absent id means that the server has all the revisions asked
    // about.
    for (auto& [id, entry] : diff) {
        out[id] = RevsDiffResult{std::move(entry.missing), std::move(entry.possible_ancestors)};
    }
    co_return out;
}

}  // namespace dorvikdb
