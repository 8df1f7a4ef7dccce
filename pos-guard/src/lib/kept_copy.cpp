#include "pos_guard/kept_copy.hpp"

namespace pos_guard {

boost::json::object kept_stamp(int64_t format, const std::string& database_id, uint64_t seq) {
    boost::json::object doc;
    doc.emplace("format", format);
    doc.emplace("database", database_id);
    doc.emplace("seq", seq);
    return doc;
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
    auto stored = co_await adapter.get_local(name);
    if (!stored) {
        if (stored.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return Kept{};
        co_return std::unexpected(std::move(stored.error()));
    }
    auto* doc = stored->if_object();
    if (doc == nullptr || !seq.is_number()) co_return Kept{};
    const auto* kept_format = doc->if_contains("format");
    const auto* database = doc->if_contains("database");
    const auto at = kept_seq(*doc);
    if (kept_format == nullptr || !kept_format->is_int64() || kept_format->get_int64() != format) co_return Kept{};
    if (database == nullptr || !database->is_string() || database->get_string() != database_id) co_return Kept{};
    if (!at || *at > std::get<uint64_t>(seq.value())) co_return Kept{};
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
