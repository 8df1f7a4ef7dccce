// Row helpers of the bulk routes: one input item in, one reply row (or nothing) out, in input order.
#include "routes/rows.hpp"

#include <dorvikdb/adapter.hpp>

#include <common/json.hpp>

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>

namespace dorvikdb::server {

namespace json = boost::json;

namespace {

// An absent text becomes JSON null, so the member still appears in the row.
json::value text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

// With `new_edits` on, a success gives id, ok and rev, and a failure gives id, error and reason.
// With it off, a success gives no row and a failure carries a rev as well.
std::optional<json::object> bulk_docs_result_row(const DocResult& result, bool new_edits,
                                                 const SubmittedRevs& submitted) {
    json::object row;
    row["id"] = result.id;
    if (result.ok) {
        // A replicated revision that was stored needs no row: the reply lists only the failures.
        if (!new_edits) return std::nullopt;
        row["ok"] = true;
        row["rev"] = text_or_null(result.rev);
        return row;
    }
    if (const auto name = result.error_name()) {
        row["error"] = *name;
    } else {
        row["error"] = nullptr;
    }
    row["reason"] = text_or_null(result.reason);
    // A failed replicated write still has to name its revision: the result's own comes first, then
    // the one submitted under that id, then null.
    if (!new_edits) {
        if (result.rev) {
            row["rev"] = *result.rev;
        } else if (auto found = submitted.find(result.id); found != submitted.end()) {
            row["rev"] = found->second;
        } else {
            row["rev"] = nullptr;
        }
    }
    return row;
}

// A conflict keeps its kind; the other failures become a bad request that carries the result's
// reason, or "write failed" when there is none. The parameter is a value, so the reason can be
// moved out of it.
std::expected<DocResult, DbError> bulk_result_to_outcome(DocResult result) {
    if (result.ok) return result;
    if (result.error == DbErrorKind::Conflict) return std::unexpected(DbError::conflict());
    return std::unexpected(DbError::bad_request(result.reason ? std::move(*result.reason) : "write failed"));
}

// An empty array gives an empty list, which differs from none. On a non-string the texts gathered
// so far are dropped, so no partial list gets out.
std::optional<std::vector<std::string>> json_string_list(const json::array& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        const auto* text = value.if_string();
        if (text == nullptr) return std::nullopt;
        out.emplace_back(*text);
    }
    return out;
}

// The entry is added before the element is examined, so entry i belongs to element i even when
// that element is no object or has no string id. A revision that is no string is left out and the
// id stands alone.
void BulkGetRequests::add(const json::value& element) {
    add_entry();
    const auto* object = element.if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    if (id == nullptr || !id->is_string()) return;
    set_id(id->get_string());
    if (const auto* rev = object->if_contains("rev"); rev != nullptr && rev->is_string()) set_rev(rev->get_string());
}

// Entries keep offsets, not pointers, because a later append may reallocate the text. With "abc"
// held, appending "1-x" returns 3 and leaves "abc1-x".
std::size_t BulkGetRequests::append(std::string_view text) {
    const std::size_t at = text_.size();
    text_.append(text);
    return at;
}

// Fills the newest entry, so add_entry must have run before; back() on an empty vector is
// undefined.
void BulkGetRequests::set_id(std::string_view id) {
    Entry& entry = entries_.back();
    entry.has_id = true;
    // 32 bits suffice for text that comes from JSON strings, whose length Boost.JSON caps below
    // 2^31, and they keep an entry small.
    entry.id_size = static_cast<std::uint32_t>(id.size());
    entry.id_at = append(id);
}

// Needs an entry to exist, as set_id does. The revision has its own offset, so it need not follow
// its id directly in the text.
void BulkGetRequests::set_rev(std::string_view rev) {
    Entry& entry = entries_.back();
    entry.has_rev = true;
    entry.rev_size = static_cast<std::uint32_t>(rev.size());
    entry.rev_at = append(rev);
}

// The view points into `text_`: a later add, set_id or set_rev may invalidate it, and it must not
// outlive this object. `i` must be below size().
std::optional<std::string_view> BulkGetRequests::id_at(std::size_t i) const {
    const Entry& entry = entries_[i];
    if (!entry.has_id) return std::nullopt;
    return std::string_view(text_).substr(entry.id_at, entry.id_size);
}

// Copies the texts out, so the item stays valid whatever happens to this object later. `i` must be
// below size().
std::optional<BulkGetItem> BulkGetRequests::at(std::size_t i) const {
    const Entry& entry = entries_[i];
    if (!entry.has_id) return std::nullopt;
    BulkGetItem item{std::string(text_, entry.id_at, entry.id_size), std::nullopt};
    if (entry.has_rev) item.rev = std::string(text_, entry.rev_at, entry.rev_size);
    return item;
}

namespace {

// Depths: 1 inside the body's object, 2 inside `docs`, 3 inside one of its elements; deeper values, and the
// values of other members, are passed over. Anything the tree reading could read otherwise (a member named
// twice, a `docs` that is no array, text past the reader's depth) stops the reading.
class BulkGetBodyReader {
public:
    // basic_parser requires these limits of its handler and stops with an error at a text that
    // exceeds one.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    BulkGetRequests requests;
    bool docs_read = false;

    // basic_parser calls these callbacks in text order. One that returns false must also set the
    // error code, and that ends the parse.
    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code& ec) {
        if (depth_ == 0) return enter(ec);
        if (depth_ == 1 && member_ == Member::docs) return fail(ec);  // a `docs` that is no array
        // An object directly inside `docs` opens a new entry. The seen flags start over here, so a
        // repeated `id` is caught within one element but not across elements.
        if (depth_ == 2 && in_docs_) {
            requests.add_entry();
            id_seen_ = false;
            rev_seen_ = false;
            member_ = Member::other;
        }
        return enter(ec);
    }
    bool on_object_end(std::size_t, boost::system::error_code&) { return leave(); }
    bool on_array_begin(boost::system::error_code& ec) {
        if (depth_ == 0) return fail(ec);
        if (depth_ == 1 && member_ == Member::docs) {
            docs_read = true;
            in_docs_ = true;
            return enter(ec);
        }
        // An array as an element still takes an entry, one without an id, to keep entries in step
        // with elements.
        if (depth_ == 2 && in_docs_) requests.add_entry();
        return enter(ec);
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        // At depth 2 the array that closes is `docs` itself; arrays inside its elements lie
        // deeper.
        if (depth_ == 2 && in_docs_) in_docs_ = false;
        return leave();
    }
    // The parser may deliver a key or string in pieces; they gather in `part_` until the closing
    // callback brings the last one.
    bool on_key_part(json::string_view part, std::size_t, boost::system::error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view last, std::size_t, boost::system::error_code& ec) {
        const std::string_view key = whole(last);
        bool ok = true;
        if (depth_ == 1) {
            if (key == "docs") {
                // A second `docs` fails the parse, since this reader would otherwise mix the
                // entries of both.
                ok = !docs_seen_;
                docs_seen_ = true;
                member_ = Member::docs;
            } else {
                member_ = Member::other;
            }
        } else if (depth_ == 3 && in_docs_) {
            if (key == "id") {
                ok = !id_seen_;
                id_seen_ = true;
                member_ = Member::id;
            } else if (key == "rev") {
                ok = !rev_seen_;
                rev_seen_ = true;
                member_ = Member::rev;
            } else {
                member_ = Member::other;
            }
        }
        // `key` may be a view of `part_`, so clearing waits until the comparisons are done. Text
        // left behind would become the start of the next key or string.
        part_.clear();
        return ok || fail(ec);
    }
    bool on_string_part(json::string_view part, std::size_t, boost::system::error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }
    bool on_string(json::string_view last, std::size_t, boost::system::error_code& ec) {
        const std::string_view text = whole(last);
        // The depth test keeps nested strings out: in {"id": {"x": "y"}} the member is still `id`
        // when "y" arrives, but at depth 4.
        if (depth_ == 3 && in_docs_ && member_ == Member::id) {
            has_id_ = true;
            requests.set_id(text);
        }
        // A revision counts once its element's id is known: members may come in any order.
        if (depth_ == 3 && in_docs_ && member_ == Member::rev) {
            has_rev_ = true;
            pending_rev_.assign(text);
        }
        part_.clear();
        return scalar(ec);
    }
    bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, boost::system::error_code& ec) { return scalar(ec); }
    bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code& ec) { return scalar(ec); }
    bool on_double(double value, json::string_view, boost::system::error_code& ec) {
        // A value that is not finite stops the reading, which leaves the body to the tree reading.
        return std::isfinite(value) ? scalar(ec) : fail(ec);
    }
    bool on_bool(bool, boost::system::error_code& ec) { return scalar(ec); }
    bool on_null(boost::system::error_code& ec) { return scalar(ec); }
    // The handler interface demands the comment callbacks, though comments are off in default
    // parse options.
    bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(json::string_view, boost::system::error_code&) { return true; }

private:
    enum class Member { other, docs, id, rev };

    // Which error is set makes no difference: read_bulk_get_body turns each of them into nullopt.
    static bool fail(boost::system::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }
    // The depth rises before the test, so the body's object counts as 1 and DEFAULT_DEPTH itself
    // is still allowed.
    bool enter(boost::system::error_code& ec) {
        ++depth_;
        return depth_ <= common::json::DEFAULT_DEPTH || fail(ec);
    }
    bool leave() {
        --depth_;
        // Coming back to depth 2 inside `docs` means that one of its elements has just closed.
        if (depth_ == 2 && in_docs_) finish_element();
        return true;
    }
    bool scalar(boost::system::error_code& ec) {
        if (depth_ == 0) return fail(ec);  // the body is no object
        if (depth_ == 1 && member_ == Member::docs) return fail(ec);
        // A scalar element takes an entry too: [1, {"id": "a"}] gives two entries, with the id in
        // the second.
        if (depth_ == 2 && in_docs_) requests.add_entry();
        return true;
    }
    // Stores the held revision when the element also had a string id, whichever came first. The
    // member must be reset: in [{"id": "a"}, ["b"]] the text "b" also arrives at depth 3 and would
    // otherwise be taken as the second entry's id.
    void finish_element() {
        if (has_id_ && has_rev_) requests.set_rev(pending_rev_);
        has_id_ = has_rev_ = false;
        member_ = Member::other;
    }
    // A text that came in one piece is viewed where it lies, without a copy; otherwise the last
    // piece completes `part_`. The view is good until `part_` is cleared or the callback returns.
    std::string_view whole(json::string_view last) {
        if (part_.empty()) return {last.data(), last.size()};
        part_.append(last.data(), last.size());
        return part_;
    }

    std::size_t depth_ = 0;
    Member member_ = Member::other;
    bool docs_seen_ = false;
    bool in_docs_ = false;
    // The seen flags tell that a member was named, whatever its value; `has_id_` and `has_rev_`
    // tell that the value was a string.
    bool id_seen_ = false;
    bool rev_seen_ = false;
    bool has_id_ = false;
    bool has_rev_ = false;
    std::string pending_rev_;
    std::string part_;
};

}  // namespace

std::optional<BulkGetRequests> read_bulk_get_body(std::string_view text) {
    json::basic_parser<BulkGetBodyReader> parser(json::parse_options{});
    boost::system::error_code ec;
    // The `false` says that no more text follows, so a body cut short is an error. write_some
    // returns how many bytes it consumed and does not object to what follows the value, so the
    // next line checks that nothing but JSON white space is left.
    const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || text.find_first_not_of(" \t\r\n", read) != std::string_view::npos) return std::nullopt;
    // An object without `docs` parses without error, yet it is no usable body.
    if (!parser.handler().docs_read) return std::nullopt;
    return std::move(parser.handler().requests);
}

BulkGetRequests collect_bulk_get_items(const json::array& docs) {
    BulkGetRequests out;
    out.reserve(docs.size());
    for (const auto& element : docs) out.add(element);
    return out;
}

std::expected<std::map<std::string, std::vector<std::string>>, DbError> collect_revision_lists(
    const json::object& body) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& member : body) {
        // A member that is no array and an array holding a non-string both leave `revs` empty, so
        // one refusal covers both. An empty array passes: {"a": ["1-x"], "b": []} gives two ids,
        // the second with an empty list.
        const auto* array = member.value().if_array();
        auto revs = array ? json_string_list(*array) : std::nullopt;
        if (!revs) return std::unexpected(DbError::bad_request("Invalid list of revisions"));
        out.insert_or_assign(std::string(member.key()), std::move(*revs));
    }
    return out;
}

std::expected<std::map<std::string, std::vector<std::string>>, DbError> revs_map_from_body(const json::value& body) {
    const auto* object = body.if_object();
    if (object == nullptr) return std::unexpected(DbError::bad_request("Request body must be a JSON object"));
    return collect_revision_lists(*object);
}

}  // namespace dorvikdb::server
