// Local documents written without waiting for the disk (put_local_deferred): a replication checkpoint is
// rewritten after every batch a peer sends or fetches, and a sync of the file for each one cost the primary
// more than the documents themselves. They are held here, where every read of a local document looks first,
// and written by the store's next commit that writes local documents (a document write, another local write)
// or by a commit of their own a short delay after the first of them, and at close. A crash before that loses
// only these: the store still holds the checkpoint before them, which is older and still true (a peer's
// documents are committed before it writes the checkpoint that names them), so a replication reads again from
// there.
#pragma once

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

class HeldLocals {
public:
    // What a commit takes: each held document with the version it had then.
    struct Entry {
        std::string name;
        uint64_t version = 0;
        std::string bytes;
    };
    using Taken = std::vector<Entry>;

    // Holds `bytes` as the local document `name`; true when no flush was due yet, so the caller arranges one.
    bool hold(std::string_view name, std::string bytes);
    // The held bytes of `name`, if any.
    std::optional<std::string> find(std::string_view name) const;
    // Every held document, for a commit to write.
    Taken take();
    // After the commit that wrote `taken`: lets go of those not held again since.
    void settle(const Taken& taken);
    // Lets go of everything (the database was destroyed).
    void clear();
    bool empty() const;
    // The flush that was arranged runs now, or never will: the next hold arranges another.
    void flush_begins();

private:
    struct Held {
        uint64_t version;
        std::string bytes;
    };
    mutable std::mutex m_;
    std::map<std::string, Held, std::less<>> held_;
    uint64_t next_version_ = 1;
    bool flush_due_ = false;
};

// Writes `taken` into the open local documents table of a write transaction, before the commit's own rows, so
// that any local write of that commit comes after them.
std::expected<void, DbError> write_held(tlvd::Table& local_docs, const HeldLocals::Taken& taken);

}  // namespace dorvikdb
