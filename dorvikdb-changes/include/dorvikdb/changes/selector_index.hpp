// The server's selector index: the latest change of every document, reduced to the configured top-level
// members, so that a selector feed reads only the changes of documents that can match.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <common/async/mutex.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorvikdb::changes {

inline constexpr std::uint64_t INDEX_REFRESH_BATCH = 10000;

// What the index holds of a document: no revision and no other member, as a feed reads every candidate's
// change from the store anyway.
struct SelectorIndexEntry {
    std::uint64_t seq = 0;
    std::string id;
    // The indexed top-level members present, plus "_deleted": true for a deletion, each under its place in the
    // index's fields and in that order: a year of history holds one entry per document, and a short list costs
    // a fraction of an object's table and keys.
    std::vector<std::pair<std::uint32_t, boost::json::value>> members;

    const boost::json::value* member(std::size_t field) const;
    // The members under their names in `fields` (the index's).
    boost::json::object as_object(const std::vector<std::string>& fields) const;
};

// Every id of seq_by_id names exactly one key of entries, whose entry carries that id. The ids of seq_by_id are
// views of those entries' ids (a map's entries stay where they are), so a copy would view the original's: moved
// only.
struct SelectorIndexState {
    SelectorIndexState() = default;
    SelectorIndexState(SelectorIndexState&&) = default;
    SelectorIndexState& operator=(SelectorIndexState&&) = default;
    SelectorIndexState(const SelectorIndexState&) = delete;
    SelectorIndexState& operator=(const SelectorIndexState&) = delete;

    std::optional<std::string> db_id;  // none: empty
    std::unordered_map<std::string_view, std::uint64_t> seq_by_id;
    std::uint64_t seq = 0;  // highest sequence applied
    std::map<std::uint64_t, SelectorIndexEntry> entries;
    bool complete = false;  // a refresh reached the end of db_id's feed since the state was last emptied
};

enum class EntryMatch { yes, no, undecided };

// A change the index cannot rule out: what a feed needs to read it, without the entry's members.
struct IndexCandidate {
    std::uint64_t seq = 0;
    std::string id;
};

struct IndexCandidates {
    std::uint64_t seq = 0;  // the index's current sequence
    std::vector<IndexCandidate> entries;
};

class SelectorIndex {
public:
    // "_deleted" is appended unless the configured fields already hold it.
    explicit SelectorIndex(std::vector<std::string> index_fields);

    const std::vector<std::string>& fields() const { return fields_; }

    static SelectorIndexEntry entry_for_row(const std::vector<std::string>& fields, const ChangeRow& row);
    static EntryMatch entry_matches(const std::vector<std::string>& fields, const SelectorIndexEntry& entry,
                                    const boost::json::value& selector);

    // The changes above `since` whose entries the selector does not rule out, in sequence order.
    IndexCandidates entries_after(std::uint64_t since, const boost::json::value& selector) const;
    // Empties the state without waiting for a refresh; a refresh reading meanwhile ends unavailable.
    void clear();

    // Lock order: refresh_lock before state_lock. state_lock is short and blocking: never held across an
    // adapter call or any other wait.
    common::async::Mutex refresh_lock;  // held by the refresh that is running, across its reads
    mutable std::shared_mutex state_lock;
    SelectorIndexState state;  // guarded by state_lock

private:
    std::vector<std::string> fields_;  // fixed after creation
};

namespace selector_index {

// The database id the index now covers to the end of its feed; none when unavailable (another refresh is
// rebuilding it, or it was emptied meanwhile): the caller must then read without the index.
DbResult<std::optional<std::string>> refresh(SelectorIndex& index, const Database& db);

// The one refresh a server starts with; its outcome is dropped.
boost::asio::awaitable<void> warm_up(std::shared_ptr<SelectorIndex> index, Database db);

}  // namespace selector_index

}  // namespace dorvikdb::changes
