/*
 * Walks the local changes feed with all leaf revisions and asks the remote which of them it lacks,
 * counting documents rather than revisions. The handler gets both databases from the CloudLink,
 * runs the walk and turns the counts into JSON; no running sync and a failed walk each give their
 * own error reply.
 */
#include "backend/remote/link/cloud_check.hpp"

#include "lan_hub/hub_error.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <map>
#include <string_view>

namespace tezgaro::backend {

namespace server = dorvikdb::server;

boost::asio::awaitable<std::expected<CloudCompleteness, std::string>> cloud_completeness(
    const dorvikdb::Database& local, const dorvikdb::Database& remote) {
    CloudCompleteness result;
    dorvikdb::Seq since(uint64_t{0});
    while (true) {
        auto page = co_await local.changes(
            dorvikdb::ChangesQuery{.since = since, .limit = CLOUD_CHECK_PAGE, .all_leaves = true});
        if (!page) co_return std::unexpected("yerel veri okunamadı: " + page.error().message());
        dorvikdb::RevsDiffRequest asked;
        for (const auto& row : page->results) {
            if (std::string_view(row.id).starts_with("_design/")) continue;
            auto& revs = asked[row.id];
            for (const auto& change : row.changes) revs.push_back(change.rev);
        }
        if (!asked.empty()) {
            // Counted before the move below hands the request away.
            result.documents += asked.size();
            auto diff = co_await remote.adapter()->revs_diff(std::move(asked));
            if (!diff) co_return std::unexpected("buluta ulaşılamadı: " + diff.error().message());
            for (const auto& [id, missing] : *diff) {
                // An entry with an empty list lacks nothing and is not counted. Past five ids the
                // count still grows while the list of names stays as it is.
                if (missing.missing.empty()) continue;
                ++result.missing;
                if (result.missing_ids.size() < CLOUD_CHECK_NAMED) result.missing_ids.push_back(id);
            }
        }
        // A short page is the end of the feed: 1000 rows take pages of 500, 500 and 0. The test
        // uses the rows as read, design documents included, because a full page holding one would
        // otherwise end the walk early.
        if (page->results.size() < CLOUD_CHECK_PAGE) co_return result;
        since = page->last_seq;
    }
}

server::Handler cloud_check_handler(std::shared_ptr<CloudLink> link) {
    return [link](server::Request&, server::Context&) -> boost::asio::awaitable<server::Reply> {
        const auto compared = link->compared_databases();
        if (!compared) co_return server::error_reply(lan_hub::hub_error_row(lan_hub::HubError::CloudCheckUnavailable));
        const auto checked = co_await cloud_completeness(compared->local, compared->remote);
        if (!checked) {
            const auto& row = lan_hub::hub_error_row(lan_hub::HubError::CloudCheckFailed);
            co_return server::error_reply(row, std::string(row.reason) + checked.error());
        }
        boost::json::object reply;
        reply["documents"] = checked->documents;
        reply["missing"] = checked->missing;
        boost::json::array ids;
        for (const auto& id : checked->missing_ids) ids.emplace_back(id);
        reply["missingIds"] = std::move(ids);
        co_return server::json_reply(200, reply);
    };
}

}  // namespace tezgaro::backend
