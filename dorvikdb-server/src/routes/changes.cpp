#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/handlers.hpp"
#include "routes/paged_reply.hpp"

#include <dorvikdb/changes/feed.hpp>

namespace dorvikdb::server::routes {

namespace {

changes::ChangesContext feed_context(const Context& context) {
    const ServerState& state = *context.state;
    changes::ChangesContext out{state.db_name(), user_db(context), state.deleted_flag(), state.update_notifier()};
    out.selector_index = state.selector_index();
    out.shared_reads = state.shared_reads();
    out.reply_page_rows = state.reply_page_rows();
    return out;
}

awaitable<Reply> answer_changes(const Context& context, ChangesParams params, const boost::json::value* body) {
    changes::ChangesContext feed = feed_context(context);
    changes::ChangesParams parsed = std::move(params);
    auto request = co_await changes::changes_request(context.param("db"), std::move(parsed), feed, body);
    if (!request) co_return db_error_response(request.error());
    auto answer = co_await changes::respond_changes(std::move(*request), std::move(feed));
    if (!answer) co_return db_error_response(answer.error());
    if (auto* direct = std::get_if<changes::DirectReply>(&*answer)) {
        Reply reply = json_text_reply(200, std::move(direct->body));
        reply.headers.set("Content-Type", std::move(direct->content_type));
        co_return reply;
    }
    if (auto* paged = std::get_if<changes::PagedReply>(&*answer)) {
        co_return paged_reply(std::move(paged->content_type), std::move(paged->pages));
    }
    auto& streamed = std::get<changes::StreamedReply>(*answer);
    co_return paged_reply(std::move(streamed.content_type), std::move(streamed.feed));
}

}  // namespace

awaitable<Reply> get_changes(Request& request, Context& context) {
    auto params = from_query<ChangesParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    co_return co_await answer_changes(context, std::move(*params), nullptr);
}

awaitable<Reply> post_changes(Request& request, Context& context) {
    auto params = from_query<ChangesParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    const boost::json::value& value = *body;
    co_return co_await answer_changes(context, std::move(*params), &value);
}

}  // namespace dorvikdb::server::routes
