// Find, explain, and the index listing and creation.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/record_body.hpp"
#include "lib/user.hpp"
#include "routes/paged_reply.hpp"
#include "routes/query_routes.hpp"

#include <dorvikdb/query/find_request.hpp>
#include <dorvikdb/query/index_create.hpp>
#include <dorvikdb/query/index_design.hpp>
#include <dorvikdb/query/store_find.hpp>

#include <common/json.hpp>
#include <common/try.hpp>

#include <cstdio>
#include <memory>
#include <utility>

namespace dorvikdb::server::routes {

namespace {

namespace json = boost::json;

Reply json_or_error(const std::expected<json::value, DbError>& result) {
    if (!result) return db_error_response(result.error());
    return json_reply(200, *result);
}

Reply refusal_reply(const FindRefusal& refusal) {
    if (const auto* bookmark = std::get_if<InvalidBookmark>(&refusal)) {
        return error_response(ServerError::InvalidBookmark, bookmark->reason());
    }
    return db_error_response(std::get<DbError>(refusal));
}

// The documents of a find reply as text, held in memory up to SPILL_BYTES and beyond that in an unnamed
// temporary file: the reply's bookmark, which comes before its documents, counts them, so none can go out
// before the last is found, and a wide find must not hold them all.
class FoundDocs {
public:
    static constexpr std::size_t SPILL_BYTES = 8 << 20;
    static constexpr std::size_t READ_BYTES = 1 << 20;

    void add(const json::value& doc) {
        if (count_++ > 0) text_.push_back(',');
        common::json::write(text_, doc);
        if (text_.size() >= SPILL_BYTES) spill();
    }
    std::size_t count() const { return count_; }
    bool spilled() const { return file_ != nullptr; }
    bool failed() const { return failed_; }
    // The text held in memory: all of it unless spilled.
    std::string& text() { return text_; }
    // The next part of the spilled text, the rest held in memory after the file; empty at the end.
    std::string read_next() {
        if (!read_from_start_) {
            read_from_start_ = true;
            std::rewind(file_.get());
        }
        std::string out(READ_BYTES, '\0');
        out.resize(std::fread(out.data(), 1, out.size(), file_.get()));
        if (out.empty()) out = std::exchange(text_, {});
        return out;
    }

private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    void spill() {
        if (!file_) file_.reset(std::tmpfile());
        // Without a temporary file the text stays in memory, as it always did.
        if (!file_) return;
        if (std::fwrite(text_.data(), 1, text_.size(), file_.get()) != text_.size()) failed_ = true;
        text_.clear();
    }

    std::string text_;
    std::unique_ptr<std::FILE, Close> file_;
    std::size_t count_ = 0;
    bool read_from_start_ = false;
    bool failed_ = false;  // a write to the file fell short: the reply would miss documents
};

class FoundDocsPieces {
public:
    FoundDocsPieces(std::string head, std::shared_ptr<FoundDocs> docs)
        : head_(std::move(head)), docs_(std::move(docs)) {}

    awaitable<std::optional<std::string>> next() {
        if (!docs_ || gone_.is_cancelled()) {
            docs_.reset();
            co_return std::nullopt;
        }
        if (!head_.empty()) co_return std::exchange(head_, {});
        std::string part = docs_->read_next();
        if (!part.empty()) co_return part;
        docs_.reset();
        co_return std::string("]}");
    }
    common::async::CancelToken gone() const { return gone_; }

private:
    std::string head_;
    std::shared_ptr<FoundDocs> docs_;  // none once the reply ended
    common::async::CancelToken gone_;
};

awaitable<Reply> answer_find(const Database& db, const FindRequest& find) {
    auto cursor = co_await FindCursor::open(*db.adapter(), db.index_cache(), find.options);
    if (!cursor) co_return db_error_response(cursor.error());
    auto docs = std::make_shared<FoundDocs>();
    for (;;) {
        auto page = co_await cursor->next();
        if (!page) co_return db_error_response(page.error());
        if (!*page) break;
        for (const auto& doc : **page) docs->add(doc);
    }
    if (docs->failed())
        co_return db_error_response(DbError::database("the find's temporary file could not be written"));
    auto bookmark = find_bookmark(docs->count(), find);
    if (!bookmark) co_return db_error_response(bookmark.error());
    std::string head = R"({"bookmark":)";
    common::json::write_string(head, *bookmark);
    head += R"(,"docs":[)";
    if (!docs->spilled()) {
        head += docs->text();
        head += "]}";
        co_return json_text_reply(200, std::move(head));
    }
    co_return paged_reply(std::string(JSON_CONTENT_TYPE), FoundDocsPieces(std::move(head), std::move(docs)));
}

}  // namespace

awaitable<Reply> get_indexes(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    // Held here: the listing borrows the adapter across its awaits.
    const AdapterPtr adapter = state.db().adapter();
    co_return json_or_error(co_await list_indexes(*adapter, state.db().index_cache()));
}

awaitable<Reply> post_index(Request& request, Context& context) {
    const Database caller = user_db(context);
    auto body = co_await record_body_extractor<CreateIndexBody>(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    // The design document is written as the caller, the registry entry on the server's own handle.
    const AdapterPtr caller_adapter = caller.adapter_for_user();
    const AdapterPtr server_adapter = state.db().adapter();
    co_return json_or_error(
        co_await create_query_index(*caller_adapter, *server_adapter, state.db().index_cache(), std::move(*body)));
}

awaitable<Reply> post_find(Request& request, Context& context) {
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto find = read_find_request(std::move(*body));
    if (!find) co_return refusal_reply(find.error());
    // Held by the frame: the cursor reads through its adapter and index registry.
    const Database db = state.db();
    co_return co_await answer_find(db, *find);
}

awaitable<Reply> post_explain(Request& request, Context& context) {
    auto body = co_await record_body_extractor<FindOptionsBody>(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    const FindOptions options = std::move(*body).into_options();
    const AdapterPtr adapter = state.db().adapter();
    co_return json_reply(200, co_await explain_local(*adapter, state.db().index_cache(), options));
}

}  // namespace dorvikdb::server::routes
