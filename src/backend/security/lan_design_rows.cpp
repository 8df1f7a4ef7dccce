#include "backend/security/lan_design_rows.hpp"

#include <common/json.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::backend::security {

namespace {

namespace json = boost::json;
using dorvikdb::server::Reply;
using dorvikdb::server::ReplyStream;

constexpr std::string_view DESIGN_PREFIX = "_design/";

bool names_design(const json::value* value) {
    return value != nullptr && value->is_string() && std::string_view(value->get_string()).starts_with(DESIGN_PREFIX);
}

// A row of either reply that belongs to a design document.
bool design_row(const json::value& row) {
    const auto* object = row.if_object();
    return object != nullptr && (names_design(object->if_contains("id")) || names_design(object->if_contains("key")));
}

// `results` of `_changes`; false when there was nothing to leave out.
bool filter_rows(json::object& reply) {
    auto* rows = reply.if_contains("results");
    if (rows == nullptr || !rows->is_array()) return false;
    bool changed = false;
    json::array kept;
    for (auto& row : rows->get_array()) {
        if (design_row(row)) {
            changed = true;
        } else {
            kept.push_back(std::move(row));
        }
    }
    *rows = std::move(kept);
    return changed;
}

// One body or one piece of a feed, without design rows: an object reply, a continuous feed's row line or an
// event's data line. None: the piece was one design row and goes whole.
std::optional<std::string> filtered_text(std::string text) {
    if (text.find(DESIGN_PREFIX) == std::string::npos) return text;
    const bool event = text.starts_with("data: ");
    const std::size_t start = event ? 6 : 0;
    const std::size_t end = event ? text.find('\n', start) : text.size();
    if (end == std::string::npos) return text;
    auto parsed = common::json::parse(std::string_view(text).substr(start, end - start));
    if (!parsed || !parsed->is_object()) return text;
    if (design_row(*parsed)) return std::nullopt;
    if (!filter_rows(parsed->get_object())) return text;
    std::string out = text.substr(0, start) + common::json::to_string(*parsed);
    // A line keeps its end; an event its id and blank line.
    out += text.substr(end == text.size() ? text.size() : end);
    if (!event && text.ends_with('\n') && !out.ends_with('\n')) out += '\n';
    return out;
}

// The rows of a run of a long reply's rows ("row,row", after a comma unless it begins the reply's rows); none
// when the text is no such run.
std::optional<std::vector<std::string_view>> row_run(std::string_view text) {
    std::vector<std::string_view> rows;
    std::size_t at = text.starts_with(',') ? 1 : 0;
    json::parser parser;
    while (at < text.size()) {
        parser.reset();
        boost::system::error_code ec;
        const std::size_t used = parser.write_some(text.data() + at, text.size() - at, ec);
        if (ec) return std::nullopt;
        rows.push_back(text.substr(at, used));
        at += used;
        if (at < text.size() && text[at++] != ',') return std::nullopt;
    }
    return rows;
}

// A feed's pieces without design rows. A long reply goes out as its head, runs of rows and its tail: a run is
// written again without them, and the comma before the next row follows what was kept.
class FilteredFeed final : public ReplyStream {
public:
    explicit FilteredFeed(std::shared_ptr<ReplyStream> inner) : inner_(std::move(inner)) {}

    boost::asio::awaitable<std::optional<std::string>> next() override {
        while (true) {
            auto piece = co_await inner_->next();
            if (!piece) co_return piece;
            if (auto kept = filtered_piece(std::move(*piece))) co_return kept;
        }
    }
    void client_gone() override { inner_->client_gone(); }

private:
    std::optional<std::string> filtered_piece(std::string piece) {
        if (piece.ends_with(R"("results":[)")) {
            in_rows_ = true;
            row_kept_ = false;
            return piece;
        }
        if (!in_rows_) return filtered_text(std::move(piece));
        if (piece.starts_with(']')) {
            in_rows_ = false;
            return piece;
        }
        auto rows = piece.find(DESIGN_PREFIX) == std::string::npos ? std::nullopt : row_run(piece);
        if (!rows) {
            // Nothing to leave out: only a comma before the first row kept goes.
            if (!row_kept_ && piece.starts_with(',')) piece.erase(0, 1);
            row_kept_ = row_kept_ || !piece.empty();
            return piece.empty() ? std::nullopt : std::optional(std::move(piece));
        }
        std::string out;
        for (const std::string_view row : *rows) {
            auto parsed = common::json::parse(row);
            if (parsed && design_row(*parsed)) continue;
            if (row_kept_) out.push_back(',');
            row_kept_ = true;
            out.append(row);
        }
        return out.empty() ? std::nullopt : std::optional(std::move(out));
    }

    std::shared_ptr<ReplyStream> inner_;
    bool in_rows_ = false;   // between a long reply's head and its tail
    bool row_kept_ = false;  // a row of the reply went out: the next one goes after a comma
};

// The query's flag: anything but an absent or "false" value may turn it on.
bool query_flag(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos || pair.substr(eq + 1) != "false";
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return false;
}

}  // namespace

DesignRows design_rows(const dorvikdb::server::Request& request, std::string_view decoded) {
    // The two segments "alldata" and the endpoint, outer slashes aside: told without splitting the path.
    while (decoded.starts_with('/')) decoded.remove_prefix(1);
    while (decoded.ends_with('/')) decoded.remove_suffix(1);
    if (decoded == "alldata/_bulk_get") return DesignRows::by_server;
    const bool all_docs = decoded == "alldata/_all_docs";
    if (!all_docs && decoded != "alldata/_changes") return DesignRows::none;
    const bool carries = query_flag(request.query, "include_docs") ||
        (all_docs && (query_flag(request.query, "keys") || request.method == "POST"));
    if (!carries) return DesignRows::none;
    return all_docs ? DesignRows::by_server : DesignRows::filtered;
}

void leave_out_design_rows(Reply& reply) {
    if (reply.stream) {
        reply.stream = std::make_shared<FilteredFeed>(std::move(reply.stream));
        return;
    }
    if (reply.status != 200) return;
    if (auto kept = filtered_text(std::move(reply.body))) {
        reply.body = std::move(*kept);
    } else {
        reply.body = "{}";
    }
}

}  // namespace tezgaro::backend::security
