#include "pos_guard/kept_copy.hpp"

#include <common/try.hpp>

#include <boost/json/monotonic_resource.hpp>

namespace pos_guard {

void write_kept_stamp(std::string& out, int64_t format, std::string_view database_id, uint64_t seq) {
    out += "{\"format\":";
    out += std::to_string(format);
    write_kept_member(out, "database");
    common::json::write_string(out, database_id);
    write_kept_member(out, "seq");
    out += std::to_string(seq);
}

void write_kept_member(std::string& out, std::string_view name) {
    out.push_back(',');
    common::json::write_string(out, name);
    out.push_back(':');
}

bool KeptStamp::fits(int64_t want_format, std::string_view want_database_id, const dorvikdb::Seq& store_seq) const {
    return store_seq.is_number() && format == want_format && database_id == want_database_id &&
        seq <= std::get<uint64_t>(store_seq.value());
}

std::optional<uint64_t> kept_seq(const boost::json::object& kept) {
    const auto* seq = kept.if_contains("seq");
    if (seq == nullptr) return std::nullopt;
    if (seq->is_uint64()) return seq->get_uint64();
    if (seq->is_int64() && seq->get_int64() >= 0) return static_cast<uint64_t>(seq->get_int64());
    return std::nullopt;
}

dorvikdb::DbResult<std::optional<boost::json::object>> read_kept(dorvikdb::Adapter& adapter, std::string_view name,
                                                                 int64_t format, std::string_view database_id,
                                                                 const dorvikdb::Seq& seq) {
    using Kept = std::optional<boost::json::object>;
    auto text = co_await dorvikdb::get_local_text(adapter, name);
    if (!text) {
        if (text.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return Kept{};
        co_return std::unexpected(std::move(text.error()));
    }
    auto stored = common::json::parse(
        *text, {.storage = boost::json::make_shared_resource<boost::json::monotonic_resource>(text->size() * 2)});
    if (!stored) co_return Kept{};  // damaged: the index is built afresh
    text->clear();
    text->shrink_to_fit();
    auto* doc = stored->if_object();
    if (doc == nullptr) co_return Kept{};
    const auto* kept_format = doc->if_contains("format");
    const auto* database = doc->if_contains("database");
    const auto at = kept_seq(*doc);
    if (kept_format == nullptr || !kept_format->is_int64() || database == nullptr || !database->is_string() || !at)
        co_return Kept{};
    const KeptStamp stamp{.format = kept_format->get_int64(), .database_id = std::string(database->get_string()),
                          .seq = *at};
    if (!stamp.fits(format, database_id, seq)) co_return Kept{};
    co_return Kept(std::move(*doc));
}

std::optional<std::vector<std::string>> read_kept_texts(const boost::json::value* list) {
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->get_array().size());
    for (const auto& item : list->get_array()) {
        if (!item.is_string()) return std::nullopt;
        out.emplace_back(item.get_string());
    }
    return out;
}

bool kept_far_behind(std::optional<uint64_t> kept, const dorvikdb::Seq& seq, uint64_t every) {
    if (!seq.is_number()) return false;
    return !kept || std::get<uint64_t>(seq.value()) >= *kept + every;
}

}  // namespace pos_guard
