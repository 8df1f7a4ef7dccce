#include "readers.hpp"

#include <common/json.hpp>
#include <common/json_raw_text.hpp>
#include <common/json_written.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

namespace cj = common::json;
using namespace std::string_view_literals;
using cj::append_raw;
using cj::RawText;
using cj::WrittenText;

namespace {

// A stored body checked, with where the set members go among its own members: what a splice writes from.
struct PlannedDoc {
    std::string_view body;
    std::array<std::size_t, 3> places{};  // of "_deleted", "_id" and "_rev"
    bool deleted = false;                 // "_deleted" is set too
};

// Whether a sorted text's set members all go before its first member: their names start with '_', so a first
// name whose first byte lies above it sorts after them all, escaped or not (nearly every body: its names start in
// lower case). Any other body is walked.
bool set_members_lead(std::string_view body) {
    return body.size() >= 4 && body[1] == '"' && static_cast<unsigned char>(body[2]) > '_';
}

// The body of a record in the writer's own form, and where the set members go; nothing for any other record.
// `written_sorted`: the body is the sorted writer's own text (bodies_written_sorted()), so only where the set
// members go is read of it; any other body is walked whole and taken only where it is that text.
// How a record is planned: `deleted` sets "_deleted"; `written_sorted` as above.
struct PlanOptions {
    bool deleted = false;
    bool written_sorted = false;
};

std::optional<PlannedDoc> plan_doc_text(std::string_view rev_data_bytes, PlanOptions options) {
    const bool deleted = options.deleted;
    const bool written_sorted = options.written_sorted;
    constexpr std::string_view HEAD = R"({"data":)";
    constexpr std::string_view LIVE_TAIL = R"(,"deleted":false})";
    constexpr std::string_view DELETED_TAIL = R"(,"deleted":true})";
    if (!rev_data_bytes.starts_with(HEAD)) return std::nullopt;
    std::string_view body = rev_data_bytes.substr(HEAD.size());
    if (body.ends_with(LIVE_TAIL)) {
        body.remove_suffix(LIVE_TAIL.size());
    } else if (body.ends_with(DELETED_TAIL)) {
        body.remove_suffix(DELETED_TAIL.size());
    } else {
        return std::nullopt;
    }
    if (body.size() < 2 || body.front() != '{' || body.back() != '}') return std::nullopt;
    PlannedDoc plan{body, {}, deleted};
    if (written_sorted && set_members_lead(body)) {
        plan.places.fill(1);
        return plan;
    }
    // The nesting the general reading allows a value inside the body, which itself sits in the record.
    constexpr std::size_t MAX_VALUE_DEPTH = cj::RECORD_DEPTH - 2;
    static constexpr std::array<std::string_view, 3> SET_NAMES = {"_deleted", "_id", "_rev"};
    const std::size_t skipped = deleted ? 0 : 1;  // "_deleted" is set on a deletion only
    WrittenText::SetPlaces places(std::span<const std::string_view>(SET_NAMES).subspan(skipped));
    // One pass over the whole body checks it and finds where the set members go among its own.
    WrittenText written(body, MAX_VALUE_DEPTH + 1);
    written.place_set_members(&places);
    if (written.value_end(0) != body.size()) return std::nullopt;
    for (std::size_t k = 0; k + skipped < SET_NAMES.size(); ++k) {
        plan.places[k + skipped] = places.place(k, body.size() - 1);
    }
    return plan;
}

// Where a row's text holds the document's id and its revision, written: a row that shows one twice escapes it
// once and copies the text.
struct WrittenValue {
    const char* at = nullptr;
    std::size_t size = 0;
};
struct WrittenIdAndRev {
    WrittenValue id;
    WrittenValue rev;
};

// The document's text: the planned body with the set members in their places, each before the first member
// whose name sorts after it, or at the close. A value in `written` already is copied from there.
void put_doc_text(RawText& out, const PlannedDoc& plan, std::string_view id, std::string_view rev,
                  WrittenIdAndRev& written) {
    const std::string_view body = plan.body;
    const std::size_t close = body.size() - 1;
    // A value in `written` already is copied from there.
    const auto put_value = [&](WrittenValue& value, std::string_view text) {
        if (value.at != nullptr) {
            out.put(std::string_view(value.at, value.size));
            return;
        }
        const char* const start = out.at();
        out.put_string(text);
        value = {start, static_cast<std::size_t>(out.at() - start)};
    };
    if (close > 1 && (!plan.deleted || plan.places[0] == 1) && plan.places[1] == 1 && plan.places[2] == 1) {
        // All of them before the body's first member, as in nearly every body.
        out.put(plan.deleted ? R"({"_deleted":true,"_id":)"sv : R"({"_id":)"sv);
        put_value(written.id, id);
        out.put(R"(,"_rev":)"sv);
        put_value(written.rev, rev);
        out.put(',');
        out.put(body.substr(1));
        return;
    }
    const char* const open = out.at();
    out.put('{');
    std::size_t copied = 1;  // the body's text up to here is written
    for (std::size_t member = plan.deleted ? 0 : 1; member < plan.places.size(); ++member) {
        const std::size_t at = plan.places[member];
        out.put(body.substr(copied, at - copied));
        copied = at;
        // First in the object, or right after a member's comma: no comma of its own.
        if (out.at() != open + 1 && out.at()[-1] != ',') out.put(',');
        if (member == 0) {
            out.put(R"("_deleted":true)"sv);
        } else {
            out.put(member == 1 ? R"("_id":)"sv : R"("_rev":)"sv);
            put_value(member == 1 ? written.id : written.rev, member == 1 ? id : rev);
        }
        if (at != close) out.put(',');
    }
    out.put(body.substr(copied));
}

}  // namespace

bool append_doc_text_from_stored(std::string& out, std::string_view id, std::string_view rev,
                                 std::string_view rev_data_bytes, bool deleted) {
    const auto plan = plan_doc_text(rev_data_bytes, {.deleted = deleted});
    if (!plan) return false;
    append_raw(out, doc_text_bound(id, rev, rev_data_bytes), [&](RawText& text) {
        WrittenIdAndRev written;
        put_doc_text(text, *plan, id, rev, written);
    });
    return true;
}

std::optional<std::string> doc_text_from_stored(std::string_view id, std::string_view rev,
                                                std::string_view rev_data_bytes, bool deleted) {
    std::string out;
    if (!append_doc_text_from_stored(out, id, rev, rev_data_bytes, deleted)) return std::nullopt;
    return out;
}

std::size_t doc_text_bound(std::string_view id, std::string_view rev, std::string_view rev_data_bytes) {
    // The set members with their names, quotes and commas, ids and revisions escaped at worst six bytes a byte.
    return rev_data_bytes.size() + 6 * (id.size() + rev.size()) + 48;
}

namespace {

// Buffers whose rows are gone, kept for the next ones: a long read fills one every couple of hundred rows, and
// each that went back to the allocator made it sort through every small block freed since.
template <class Buffer>
class KeptBuffers {
public:
    static KeptBuffers& instance() {
        // Never destroyed: rows may give their buffers back while the process ends.
        static auto* kept = new KeptBuffers;
        return *kept;
    }

    std::unique_ptr<Buffer> take() {
        std::lock_guard lock(m_);
        if (kept_.empty()) return std::make_unique<Buffer>();
        std::unique_ptr<Buffer> buffer = std::move(kept_.back());
        kept_.pop_back();
        return buffer;
    }

    // Only buffers of the usual size are kept, and only so many: what is kept stays held.
    void give_back(Buffer* buffer, std::size_t usual) {
        std::unique_ptr<Buffer> owned(buffer);
        if (owned->text.capacity() != usual) return;
        owned->text.clear();
        std::lock_guard lock(m_);
        if (kept_.size() < KEPT) kept_.push_back(std::move(owned));
    }

private:
    static constexpr std::size_t KEPT = 16;
    std::mutex m_;
    std::vector<std::unique_ptr<Buffer>> kept_;  // GUARDED_BY(m_)
};

}  // namespace

std::string& DocTextBuffers::room_for(std::size_t bound) {
    if (!buffer_ || buffer_->text.capacity() - buffer_->text.size() < bound) {
        auto& kept = KeptBuffers<Buffer>::instance();
        std::unique_ptr<Buffer> taken = kept.take();
        if (taken->text.capacity() < bound) taken->text.reserve(std::max(BUFFER_BYTES, bound));
        buffer_ = std::shared_ptr<Buffer>(
            taken.release(), [](Buffer* gone) { KeptBuffers<Buffer>::instance().give_back(gone, BUFFER_BYTES); });
    }
    return buffer_->text;
}

std::optional<DocText> DocTextBuffers::splice(std::string_view id, std::string_view rev,
                                              std::string_view rev_data_bytes, bool deleted) {
    const auto plan = plan_doc_text(rev_data_bytes, {.deleted = deleted, .written_sorted = written_sorted_});
    if (!plan) return std::nullopt;
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes);
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    append_raw(text, bound, [&](RawText& out) {
        WrittenIdAndRev written;
        put_doc_text(out, *plan, id, rev, written);
    });
    return DocText(std::shared_ptr<const std::string>(buffer_, &text), at, text.size() - at);
}

std::optional<DocTextBuffers::ListingRow> DocTextBuffers::splice_listing_row(std::string_view id, std::string_view rev,
                                                                             std::string_view rev_data_bytes) {
    const auto plan = plan_doc_text(rev_data_bytes, {.written_sorted = written_sorted_});
    if (!plan) return std::nullopt;
    // The document's bound, the id twice and the revision again (escaped at worst six bytes a byte), the names,
    // the key.
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes) + 13 * id.size() + 6 * rev.size() + 48;
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    std::size_t key_at = 0;
    append_raw(text, bound, [&](RawText& out) {
        out.put(R"({"doc":)"sv);
        WrittenIdAndRev shown;
        put_doc_text(out, *plan, id, rev, shown);
        const std::string_view shown_id(shown.id.at, shown.id.size);
        out.put(R"(,"id":)"sv);
        out.put(shown_id);
        out.put(R"(,"key":)"sv);
        out.put(shown_id);
        out.put(R"(,"value":{"rev":)"sv);
        out.put(std::string_view(shown.rev.at, shown.rev.size));
        out.put("}}"sv);
        key_at = out.offset();
        out.put(id);
    });
    return ListingRow{DocText(std::shared_ptr<const std::string>(buffer_, &text), at, key_at - at), id.size()};
}

std::optional<DocText> DocTextBuffers::splice_changes_row(std::string_view id, std::string_view rev,
                                                          std::string_view rev_data_bytes, bool deleted, uint64_t seq) {
    const auto plan = plan_doc_text(rev_data_bytes, {.deleted = deleted, .written_sorted = written_sorted_});
    if (!plan) return std::nullopt;
    // The document's bound, the id and the revision once more (escaped at worst six bytes a byte), the names
    // and the sequence.
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes) + 6 * (id.size() + rev.size()) + 96;
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    append_raw(text, bound, [&](RawText& out) {
        out.put(R"({"changes":[{"rev":)"sv);
        WrittenIdAndRev shown;
        const char* const rev_at = out.at();
        out.put_string(rev);
        shown.rev = {rev_at, static_cast<std::size_t>(out.at() - rev_at)};
        out.put("}]"sv);
        if (deleted) out.put(R"(,"deleted":true)"sv);
        out.put(R"(,"doc":)"sv);
        put_doc_text(out, *plan, id, rev, shown);
        out.put(R"(,"id":)"sv);
        out.put(std::string_view(shown.id.at, shown.id.size));
        out.put(R"(,"seq":)"sv);
        out.put_number(seq);
        out.put('}');
    });
    return DocText(std::shared_ptr<const std::string>(buffer_, &text), at, text.size() - at);
}

}  // namespace dorvikdb
