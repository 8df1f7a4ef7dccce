// Checkpoints: a local document under the replication id on both databases, saying how far the replication
// got. Read at the start of a pass to choose where the source's changes are read from; written target first.
#pragma once

#include "checkpoint/context.hpp"

#include <dorvikdb/adapter.hpp>

#include <common/record.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb::replication {

// Positions that earlier sessions reached, newest first.
inline constexpr size_t CHECKPOINT_HISTORY_LIMIT = 50;
inline constexpr uint32_t CHECKPOINT_VERSION = 1;
inline constexpr std::string_view CHECKPOINT_REPLICATOR = "dorvikdb";

struct CheckpointHistory {
    Seq last_seq;
    std::string session_id;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CheckpointHistory>("CheckpointHistory",
                                                       required("last_seq", &CheckpointHistory::last_seq),
                                                       required("session_id", &CheckpointHistory::session_id));
    }
    friend bool operator==(const CheckpointHistory&, const CheckpointHistory&) = default;
};

// Members in ascending name order, which is the order they are written in.
struct CheckpointDoc {
    std::optional<std::string> rev;  // the side's current revision, read just before the write
    std::vector<CheckpointHistory> history;
    Seq last_seq;
    std::string replicator;
    std::string session_id;
    uint32_t version = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CheckpointDoc>(
            "CheckpointDoc", optional("_rev", &CheckpointDoc::rev).omit_when_empty(),
            required("history", &CheckpointDoc::history), required("last_seq", &CheckpointDoc::last_seq),
            required("replicator", &CheckpointDoc::replicator), required("session_id", &CheckpointDoc::session_id),
            required("version", &CheckpointDoc::version));
    }

    // The document this session writes at `seq`: its own entry first, earlier ones of it removed, 50 at most.
    static CheckpointDoc next(const std::string& session_id, const Seq& seq, std::vector<CheckpointHistory> prior);
    boost::json::value to_json() const;
    friend bool operator==(const CheckpointDoc&, const CheckpointDoc&) = default;
};

namespace checkpoint {

// The lower of two sequences by numeric value; `a` on a tie. Each keeps its own form.
const Seq& min_seq(const Seq& a, const Seq& b);
// Where both checkpoints agree: the same session, else the first shared session of their histories, else 0.
Seq common_seq(const CheckpointDoc& source, const CheckpointDoc& target);

DbResult<CheckpointDoc> read_doc(AdapterPtr adapter, std::string replication_id);
// Never fails: none when the document is missing, unreadable or has no text `_rev`.
boost::asio::awaitable<std::optional<std::string>> read_rev(AdapterPtr adapter, std::string replication_id);

// The sequence a pass starts from. May set the context's refused flag.
DbResult<Seq> read_both(CheckpointContext& context, AdapterPtr source, AdapterPtr target);
DbResult<void> write_one(AdapterPtr adapter, Seq seq, const CheckpointContext& context,
                         std::vector<CheckpointHistory> prior);
// Target first; a target failure leaves the source untouched. May set the context's refused flag.
DbResult<void> write(Seq seq, CheckpointContext& context, AdapterPtr source, AdapterPtr target);

}  // namespace checkpoint

}  // namespace dorvikdb::replication
