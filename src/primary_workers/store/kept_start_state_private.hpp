// The workers' kept start state read straight from its text: each entry goes to the caller as it is read, so no
// tree of the whole document (several times the text's size) is built beside the caches it fills.
#pragma once

#include <common/packed_texts.hpp>
#include <pos_guard/kept_copy.hpp>

#include <string>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers::store {

// Where the entries go, in the order the text holds them.
class StartStateSink {
public:
    virtual void closed_day(std::string_view day) = 0;
    // The checks let go as append_front_coded entries in order (of the one text write_dropped_checks writes),
    // offered whole first: true when taken so; false, and each of them is handed to dropped_check.
    virtual bool dropped_checks(std::string_view entries) = 0;
    virtual void dropped_check(std::string_view check) = 0;
    virtual void held_event(std::string_view id, std::optional<std::string_view> check,
                            std::optional<std::string_view> day) = 0;
    // A held document of CHECK_BOUND_PREFIXES[prefix].
    virtual void bound_doc(size_t prefix, std::string_view id) = 0;
    // An entry of the db_name index; `linked` with the check and status it was kept with.
    virtual void named(std::string_view id, std::string_view name, bool linked, std::optional<std::string_view> check,
                       std::optional<std::string_view> status) = 0;
    // The entries of the db_name index as the one text KeptNamesText writes (an older copy hands each to `named`
    // instead); false when it is not one.
    virtual bool named_text(std::string_view text) = 0;

protected:
    ~StartStateSink() = default;
};

// The checks let go, as the start state keeps them: one text of front-coded entries in order (`~`, then each
// as common::append_front_coded writes it) rather than a list, so a start reads a year of them as one string of a
// fraction of their length, not tens of thousands. A start reads an older copy's `length:id` text or list too.
void write_dropped_checks(std::string& out, const common::PackedTextSet& checks);

// An entry of the db_name index as the start state keeps it; `check` and `status` only when `linked`.
struct KeptName {
    std::string_view id;
    std::string_view name;
    bool linked = false;
    std::optional<std::string_view> check;
    std::optional<std::string_view> status;
};

// The db_name index's entries as one text rather than a list of lists, so a start takes a year of QR orders and
// payment intents as one string and looks them up where they stand. Runs of entries of one name: `L` (linked:
// each entry with its check and status) or `P`, the name as `length:name`, then each entry's `length:id`, and for
// `L` the check and the status each as `length:text` or `-` for none.
class KeptNamesText {
public:
    // Entries in the order they are to be read back.
    void add(const KeptName& entry);
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string run_name_;
    bool run_linked_ = false;
    bool started_ = false;
};

// Each entry of a KeptNamesText's text in order, its texts views into `text`; false at the first that is not one
// (after handing over those before it).
bool read_kept_names(std::string_view text, const std::function<void(const KeptName&)>& visit);

// The stamp of a whole start state text, its entries handed to `sink`; none when the text is damaged or is not
// one (a member missing, repeated or of another shape), and then what `sink` was handed is to be dropped.
// Members it does not know are passed over.
std::optional<pos_guard::KeptStamp> read_start_state(std::string_view text, StartStateSink& sink);

}  // namespace tezgaro::primary_workers::store
