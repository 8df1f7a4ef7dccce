// The workers' kept start state read straight from its text: each entry goes to the caller as it is read, so no
// tree of the whole document (several times the text's size) is built beside the caches it fills.
#pragma once

#include <common/packed_texts.hpp>
#include <pos_guard/kept_copy.hpp>

#include <string>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers::store {

// Where the entries go, in the order the text holds them.
class StartStateSink {
public:
    virtual void closed_day(std::string_view day) = 0;
    virtual void dropped_check(std::string_view check) = 0;
    virtual void held_event(std::string_view id, std::optional<std::string_view> check,
                            std::optional<std::string_view> day) = 0;
    // A held document of CHECK_BOUND_PREFIXES[prefix].
    virtual void bound_doc(size_t prefix, std::string_view id) = 0;
    // An entry of the db_name index; `linked` with the check and status it was kept with.
    virtual void named(std::string_view id, std::string_view name, bool linked, std::optional<std::string_view> check,
                       std::optional<std::string_view> status) = 0;

protected:
    ~StartStateSink() = default;
};

// The checks let go, as the start state keeps them: one text of `length:id` entries in order rather than a list,
// so a start reads a year of them as one string, not tens of thousands. A start reads a list (an older copy) too.
void write_dropped_checks(std::string& out, const common::PackedTextSet& checks);

// The stamp of a whole start state text, its entries handed to `sink`; none when the text is damaged or is not
// one (a member missing, repeated or of another shape), and then what `sink` was handed is to be dropped.
// Members it does not know are passed over.
std::optional<pos_guard::KeptStamp> read_start_state(std::string_view text, StartStateSink& sink);

}  // namespace tezgaro::primary_workers::store
