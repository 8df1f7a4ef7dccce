/*
 * Reads and writes local documents as JSON text. An adapter that also implements LocalText
 * receives the text directly; for others the text is parsed before a write and serialized after a
 * read. check_local_text validates a text by running Boost's parser over a handler that builds no
 * value, and put_local_text calls it before parsing so that its specific messages reach the
 * caller.
 */
#include "dorvikdb/local_text.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Accepts or refuses a text as Boost's parser reads it, keeping nothing of it.
class CheckingHandler {
public:
    static constexpr size_t max_object_size = json::object::max_size();
    static constexpr size_t max_array_size = json::array::max_size();
    static constexpr size_t max_key_size = json::string::max_size();
    static constexpr size_t max_string_size = json::string::max_size();

    // These two flags outlive the parse, letting check_local_text tell a wrong top-level type and
    // excess depth apart from broken JSON.
    bool top_object = false;
    bool too_deep = false;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code& ec) {
        // Depth is still zero only for the outermost value, so nested objects inside a top-level
        // array do not set the flag.
        if (depth_ == 0) top_object = true;
        return enter(ec);
    }
    bool on_object_end(size_t, boost::system::error_code&) { return leave(); }
    bool on_array_begin(boost::system::error_code& ec) { return enter(ec); }
    bool on_array_end(size_t, boost::system::error_code&) { return leave(); }
    bool on_key_part(json::string_view, size_t, boost::system::error_code&) { return true; }
    bool on_key(json::string_view, size_t, boost::system::error_code&) { return true; }
    bool on_string_part(json::string_view, size_t, boost::system::error_code&) { return true; }
    bool on_string(json::string_view, size_t, boost::system::error_code&) { return true; }
    bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(int64_t, json::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(uint64_t, json::string_view, boost::system::error_code&) { return true; }
    bool on_double(double d, json::string_view, boost::system::error_code& ec) {
        // A number too large for a double can arrive here as infinity, which JSON cannot express,
        // so it is refused as an overflow.
        if (std::isfinite(d)) return true;
        ec = json::error::exponent_overflow;
        return false;
    }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(json::string_view, boost::system::error_code&) { return true; }

private:
    bool enter(boost::system::error_code& ec) {
        // The outermost container counts as depth one, and a depth of exactly MAX_DOC_DEPTH is
        // still accepted. Returning false with `ec` set is how a handler stops the parser.
        if (++depth_ <= MAX_DOC_DEPTH) return true;
        too_deep = true;
        ec = json::error::too_deep;
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }
    size_t depth_ = 0;
};

}  // namespace

// Succeeds only for a single JSON object within the depth limit, with nothing but white space
// around it.
std::expected<void, DbError> check_local_text(std::string_view text) {
    json::parse_options options;
    options.max_depth = SIZE_MAX;  // the handler applies the body's limit
    json::basic_parser<CheckingHandler> parser(options);
    boost::system::error_code ec;
    // Passing false says that no more input will follow, so a text that breaks off midway is an
    // error and not a pause.
    const size_t read = parser.write_some(false, text.data(), text.size(), ec);
    // The parser may stop after the first complete value; `{} x` is caught here by looking at what
    // lies beyond the part it read.
    if (!ec && text.find_first_not_of(" \t\r\n", read) != std::string_view::npos) ec = json::error::extra_data;
    // Depth is tested before `ec`, because the handler sets both and the general message would
    // hide the actual cause.
    if (parser.handler().too_deep) {
        return std::unexpected(
            DbError::bad_request("Document nesting exceeds the maximum depth of " + std::to_string(MAX_DOC_DEPTH)));
    }
    if (ec) return std::unexpected(DbError::bad_request("Local document is not valid JSON: " + ec.message()));
    if (!parser.handler().top_object) return std::unexpected(DbError::bad_request("Document must be a JSON object"));
    return {};
}

// Through the fallback the text is a fresh serialization of the parsed document, so its spacing
// need not match what was written.
DbResult<std::string> get_local_text(Adapter& adapter, std::string_view name) {
    if (auto* kept = dynamic_cast<LocalText*>(&adapter)) co_return co_await kept->get_local_text(name);
    CO_TRY_ASSIGN(doc, co_await adapter.get_local(name));
    co_return common::json::to_string(doc);
}

DbResult<void> put_local_text(Adapter& adapter, std::string_view name, std::string text) {
    if (auto* kept = dynamic_cast<LocalText*>(&adapter)) co_return co_await kept->put_local_text(name, std::move(text));
    CO_TRY(check_local_text(text));
    auto doc = common::json::parse(text, {.max_depth = MAX_DOC_DEPTH});
    if (!doc) co_return std::unexpected(DbError::bad_request("Local document is not valid JSON: " + doc.error().text()));
    co_return co_await adapter.put_local(name, std::move(*doc));
}

}  // namespace dorvikdb
