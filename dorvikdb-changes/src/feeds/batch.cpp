#include "dorvikdb/changes/batch.hpp"

#include <common/try.hpp>

namespace dorvikdb::changes {

namespace {

DbResult<ChangesBatch> design_batch(const ChangesContext& context, const ChangesRequest& request) {
    auto options = read_options(request);
    options.limit.reset();
    CO_TRY_ASSIGN(batch, co_await context.db.changes(std::move(options)));
    std::erase_if(batch.results, [](const ChangeRow& row) { return !row.id.starts_with(DESIGN_PREFIX); });
    if (request.limit && batch.results.size() > *request.limit) {
        batch.results.resize(*request.limit);
        batch.last_seq = batch.results.empty() ? request.since : batch.results.back().seq;
    }
    co_return batch;
}

}  // namespace

DbResult<ChangesBatch> fetch_changes_batch(const ChangesContext& context, const ChangesRequest& request) {
    if (request.design_only) co_return co_await design_batch(context, request);
    co_return co_await context.db.changes(read_options(request));
}

boost::asio::awaitable<std::uint64_t> count_pending(const Database& db, const ChangesRequest& request,
                                                    const ChangesBatch& batch) {
    if (!request.limit || batch.results.size() < *request.limit) co_return 0;
    const Seq& position = batch.results.empty() ? batch.last_seq : batch.results.back().seq;
    AdapterChangesOptions options;
    options.since = request.descending ? Seq(0) : position;
    auto beyond = co_await db.changes(std::move(options));
    if (!beyond) co_return 0;
    if (!request.descending) co_return beyond->results.size();
    const auto bound = position.as_number();
    std::uint64_t count = 0;
    for (const auto& row : beyond->results) count += row.seq.as_number() < bound ? 1 : 0;
    co_return count;
}

}  // namespace dorvikdb::changes
