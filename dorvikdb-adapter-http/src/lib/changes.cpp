// Changes endpoints: one batch of the feed, and the long poll that waits for the next change.
#include "dorvikdb/adapter_http/http_adapter.hpp"

#include "records.hpp"
#include "replies.hpp"
#include "requests.hpp"
#include "url.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// The document's "_conflicts" when it is a non-empty array of texts only.
std::optional<std::vector<std::string>> conflicts_of(const json::value& doc) {
    const auto* object = doc.if_object();
    const auto* member = object != nullptr ? object->if_contains("_conflicts") : nullptr;
    if (member == nullptr || !member->is_array() || member->as_array().empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& rev : member->as_array()) {
        if (!rev.is_string()) return std::nullopt;
        out.emplace_back(rev.as_string());
    }
    return out;
}

// Converts one entry of the feed, taking its texts and document by move; the query decides which
// optional parts the row gets.
ChangeRow row_of(CouchDbChangeResult result, const ChangesQuery& query) {
    ChangeRow row;
    row.seq = seq_from_value(result.seq);
    row.id = std::move(result.id);
    for (auto& change : result.changes) row.changes.push_back(ChangeRev{std::move(change.rev)});
    row.deleted = result.deleted;
    // Must come before the document is moved out below. When only conflicts were asked for, the
    // document is read here and then dropped.
    if (query.conflicts && result.doc) row.conflicts = conflicts_of(*result.doc);
    if (query.include_docs) row.doc = std::move(result.doc);
    return row;
}

// Whole milliseconds of the wait (the sub-millisecond rest dropped), never negative; a nanosecond count
// divided down cannot overflow.
uint64_t whole_milliseconds(std::chrono::nanoseconds timeout) {
    // A negative wait has to stop here, since the unsigned cast would turn -5 ms into an enormous
    // timeout.
    if (timeout.count() <= 0) return 0;
    // The division rounds down: 1,999,999 ns gives 1, and 999,999 ns gives 0.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
}

}  // namespace

DbResult<ChangesResponse> HttpAdapter::changes(ChangesQuery query) {
    Query parameters;
    parameters.add("since=" + query.since.to_string());
    // Conflicts arrive inside the document as "_conflicts", so asking for them needs the documents
    // too; row_of leaves the document out again if the caller did not want it.
    parameters.add_if(query.include_docs || query.conflicts, "include_docs=true");
    parameters.add_if(query.descending, "descending=true");
    if (query.limit) parameters.add("limit=" + std::to_string(*query.limit));
    parameters.add_if(query.conflicts, "conflicts=true");
    parameters.add_if(query.all_leaves, "style=all_docs");
    std::optional<json::object> filter;
    // The id list takes precedence: with both set, the selector is not sent. An empty list is
    // still a filter and goes out as an empty array, unlike an absent one.
    if (query.doc_ids) {
        parameters.add("filter=_doc_ids");
        json::array ids;
        for (const auto& id : *query.doc_ids) ids.emplace_back(id);
        filter = json::object{{"doc_ids", std::move(ids)}};
    } else if (query.selector) {
        parameters.add("filter=_selector");
        filter = json::object{{"selector", *query.selector}};
    }
    const std::string url = url_of("_changes" + parameters.text());
    // A filter travels in the body and so needs a POST; without one a plain GET is enough.
    auto request = filter ? json_request("POST", url, *filter) : get_request(url);
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(feed, read_json_reply<CouchDbChangesResponse>(reply));
    ChangesResponse out;
    out.last_seq = seq_from_value(feed.last_seq);
    out.results.reserve(feed.results.size());
    for (auto& result : feed.results) out.results.push_back(row_of(std::move(result), query));
    co_return out;
}

// Uses a long poll, in which the server holds back its reply until a change after `since` exists
// or the timeout ends. The change itself is not returned, so a caller fetches it with changes,
// starting from the same `since`.
DbResult<WaitOutcome> HttpAdapter::wait_for_change(Seq since, std::chrono::nanoseconds timeout) {
    const std::string url = url_of("_changes") + "?since=" + since.to_string() +
        "&feed=longpoll&limit=1&timeout=" + std::to_string(whole_milliseconds(timeout));
    auto request = get_request(url);
    // A transport failure or an error status is returned as an error and not as TimedOut, so
    // callers can tell a quiet feed from a broken one.
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(feed, read_json_reply<CouchDbChangesResponse>(reply));
    // A poll that ran out of time still gets a well-formed reply, only with an empty result list.
    co_return feed.results.empty() ? WaitOutcome::TimedOut : WaitOutcome::Changed;
}

}  // namespace dorvikdb
