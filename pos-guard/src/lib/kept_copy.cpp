/*
 * Builds the opening of a JSON object in a caller's string, reads a kept text through the database
 * adapter, and judges whether a copy still matches its store. The stamp goes first and leaves its
 * object open, so the caller adds further members and the closing brace.
 */
#include "pos_guard/kept_copy.hpp"

#include <common/try.hpp>
#include <dorvikdb/kept_text_reader.hpp>

namespace pos_guard {

void write_kept_stamp(std::string& out, int64_t format, std::string_view database_id, uint64_t seq) {
    out += "{\"format\":";
    out += std::to_string(format);
    write_kept_member(out, "database");
    common::json::write_string(out, database_id);
    write_kept_member(out, "seq");
    out += std::to_string(seq);
}

// The comma is unconditional, so the object must already hold a member.
void write_kept_member(std::string& out, std::string_view name) {
    out.push_back(',');
    common::json::write_string(out, name);
    out.push_back(':');
}

void write_kept_texts(std::string& out, const common::PackedTextSet& items) {
    out.push_back('[');
    bool first = true;
    items.for_each([&](std::string_view item) {
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, item);
    });
    out.push_back(']');
}

// A copy at seq 12 fits a store at 12 or 15, but not one at 11.
bool KeptStamp::fits(int64_t want_format, std::string_view want_database_id, const dorvikdb::Seq& store_seq) const {
    return store_seq.is_number() && format == want_format &&
        dorvikdb::kept_store_identity(database_id) == dorvikdb::kept_store_identity(want_database_id) &&
        seq <= std::get<uint64_t>(store_seq.value());
}

dorvikdb::DbResult<std::optional<std::string>> read_kept_text(dorvikdb::Adapter& adapter, std::string_view name) {
    using Kept = std::optional<std::string>;
    auto text = co_await dorvikdb::get_local_text(adapter, name);
    if (!text) {
        // A missing text is a successful empty result; other errors go to the caller.
        if (text.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return Kept{};
        co_return std::unexpected(std::move(text.error()));
    }
    co_return Kept(std::move(*text));
}

// With 100 kept and a step of 50, this turns true at 150. No kept value also gives true, but only
// for a numeric seq.
bool kept_far_behind(std::optional<uint64_t> kept, const dorvikdb::Seq& seq, uint64_t every) {
    if (!seq.is_number()) return false;
    return !kept || std::get<uint64_t>(seq.value()) >= *kept + every;
}

}  // namespace pos_guard
