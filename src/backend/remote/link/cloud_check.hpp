// Whether the cloud holds every revision of every document of `alldata` (design documents aside, which the
// push leaves out): the till asks before a local reset wipes the hub's store, the LAN's writes held back.
#pragma once

#include "backend/remote/link/cloud_link.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/router.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tezgaro::backend {

// The leaves asked about per `_revs_diff` call, and the ids named in the answer at most.
inline constexpr std::size_t CLOUD_CHECK_PAGE = 500;
inline constexpr std::size_t CLOUD_CHECK_NAMED = 5;

struct CloudCompleteness {
    uint64_t documents = 0;                // the documents compared
    uint64_t missing = 0;                  // those with a revision the cloud lacks
    std::vector<std::string> missing_ids;  // the first of them
};

// Every leaf revision of `local`'s documents, page by page, against `remote`'s `_revs_diff`; the error text
// when either cannot answer.
boost::asio::awaitable<std::expected<CloudCompleteness, std::string>> cloud_completeness(
    const dorvikdb::Database& local, const dorvikdb::Database& remote);

// `POST /_tezgaro/cloud-check`: 200 {"documents", "missing", "missingIds"}; 409 while no cloud sync runs; 502
// when the check found no answer.
dorvikdb::server::Handler cloud_check_handler(std::shared_ptr<CloudLink> link);

}  // namespace tezgaro::backend
