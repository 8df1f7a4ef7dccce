// An in-memory index kept in a local document of the store, stamped with the store's id and update sequence:
// a start reads it and the changes after it instead of every document it was built from. A copy of another
// store, of another format or of a later state than the store's (a file put back from a backup) is not taken.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/local_text.hpp>
#include <dorvikdb/revision.hpp>

#include <common/json.hpp>
#include <common/packed_texts.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pos_guard {

// A kept document is written straight into its text, never built as a value first: at a year it is hundreds of
// kilobytes, and its tree several times that. The text begins with the stamp (`{"format":…,"database":…,"seq":…`);
// the caller adds its own members with the writers below and closes it with '}'.
void write_kept_stamp(std::string& out, int64_t format, std::string_view database_id, uint64_t seq);
// `,"name":` before a member's value.
void write_kept_member(std::string& out, std::string_view name);
// A list of texts as a kept document holds it.
void write_kept_texts(std::string& out, const auto& items) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, item);
    }
    out.push_back(']');
}
void write_kept_texts(std::string& out, const common::PackedTextSet& items);

// The text of the kept document `name`; none when none is kept. The caller reads it straight into its index:
// at a year the text is megabytes, and a tree of it several times that.
dorvikdb::DbResult<std::optional<std::string>> read_kept_text(dorvikdb::Adapter& adapter, std::string_view name);
// A kept document's stamp, for a reader that takes the text apart itself.
struct KeptStamp {
    int64_t format = 0;
    std::string database_id;
    uint64_t seq = 0;
    // Whether the copy is to be taken: of `format`, of the store `database_id`, and not ahead of `seq` (the
    // store's).
    bool fits(int64_t want_format, std::string_view want_database_id, const dorvikdb::Seq& store_seq) const;
};

// Whether an index at `seq` moved `every` changes past its kept copy at `kept` (or none is kept).
bool kept_far_behind(std::optional<uint64_t> kept, const dorvikdb::Seq& seq, uint64_t every);

}  // namespace pos_guard
