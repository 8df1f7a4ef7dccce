#include "write_queue.hpp"

#include "bulk_docs.hpp"
#include "shared.hpp"
#include "tables.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace dorvikdb {

namespace {

// A new edit's special members, read in place unless the caller has read them; a document they refuse is named
// by the id known when it came (the members are read in name order, so a bad member that sorts before "_id"
// comes before the body's id).
std::vector<std::optional<DocResult>> read_specials(std::vector<Document>& docs, BulkDocsOptions options) {
    std::vector<std::optional<DocResult>> refused;
    if (!options.new_edits || options.specials_read) return refused;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        auto extracted = Document::extract_specials(docs[i]);
        if (extracted) continue;
        const DbError& error = extracted.error();
        const std::string reason = error.kind() == DbErrorKind::BadRequest ? error.detail() : error.message();
        if (refused.empty()) refused.resize(docs.size());
        refused[i] = DocResult::failure(docs[i].id, DbErrorKind::BadRequest, reason);
    }
    return refused;
}

// The ids the documents to be written carry, sorted and once each.
std::vector<std::string> touched_ids(const std::vector<Document>& docs,
                                     const std::vector<std::optional<DocResult>>& refused, bool new_edits) {
    std::vector<std::string> ids;
    ids.reserve(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (!refused.empty() && refused[i]) continue;
        // A new edit without an id gets a fresh one, which no other request can name.
        if (!docs[i].id.empty() || !new_edits) ids.push_back(docs[i].id);
    }
    // Requests often name their documents in order already; checking is cheaper than sorting them again.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Hands the lead to the caller of `write`, with the queue's mutex held.
void make_lead(QueuedWrite& write) {
    common::async::detail::Completions woken;
    std::lock_guard lk(write.m);
    write.lead = true;
    write.done.notify_all_locked(woken);
}

bool same_kind(const QueuedWrite& a, const QueuedWrite& b) {
    return a.options.new_edits == b.options.new_edits && a.revs_limit == b.revs_limit;
}

BulkResult write_alone(TlvdShared& shared, QueuedWrite& write) {
    shared.writes.count_transaction();
    auto written = ops::bulk_docs_group_body(shared, {&write}, ops::DocUse::taken);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::move(written->front());
}

void write_members(TlvdShared& shared, std::vector<std::shared_ptr<QueuedWrite>>& group) {
    if (group.size() == 1) {
        group.front()->finish(write_alone(shared, *group.front()));
        return;
    }
    std::vector<QueuedWrite*> members;
    members.reserve(group.size());
    for (const auto& write : group) members.push_back(write.get());
    shared.writes.count_transaction();
    auto grouped = ops::bulk_docs_group_body(shared, members, ops::DocUse::kept);
    if (grouped) {
        for (size_t i = 0; i < group.size(); ++i) group[i]->finish(std::move((*grouped)[i]));
        return;
    }
    for (size_t i = 0; i < group.size(); ++i) {
        BulkResult alone = write_alone(shared, *group[i]);
        // A failed commit closes the store to writes: alone, the first member would have met that failure
        // itself, and every later one the closed store.
        if (i == 0 && !alone && alone.error() == storage_error(tlvd::StorageError::previous_io()))
            alone = std::unexpected(grouped.error());
        group[i]->finish(std::move(alone));
    }
}

void fail_group(std::vector<std::shared_ptr<QueuedWrite>>& group, const std::string& text) {
    for (const auto& write : group) write->finish(std::unexpected(DbError::database(text)));
}

// Writes the group; a write that throws answers every member not yet answered.
void write_group(TlvdShared& shared, std::vector<std::shared_ptr<QueuedWrite>>& group) {
    try {
        write_members(shared, group);
    } catch (const std::exception& e) {
        fail_group(group, std::string("storage task failed: write panicked: \"") + e.what() + "\"");
    } catch (...) {
        fail_group(group, "storage task failed: write panicked");
    }
}

}  // namespace

QueuedWrite::QueuedWrite(std::vector<Document> request, BulkDocsOptions write_options, uint64_t limit)
    : docs(std::move(request)),
      options(write_options),
      revs_limit(limit),
      refused(read_specials(docs, options)),
      ids(touched_ids(docs, refused, options.new_edits)) {}

void QueuedWrite::finish(BulkResult outcome) {
    common::async::detail::Completions woken;
    std::lock_guard lk(m);
    if (result) return;
    result.emplace(std::move(outcome));
    done.notify_all_locked(woken);
}

bool QueuedWrite::finished() {
    std::lock_guard lk(m);
    return result.has_value();
}

BulkResult QueuedWrite::take() {
    std::lock_guard lk(m);
    return std::move(*result);
}

void WriteQueue::push(std::shared_ptr<QueuedWrite> write) {
    std::lock_guard lk(m_);
    write->in_queue = true;
    if (!leading_) {
        leading_ = true;
        make_lead(*write);
    }
    queue_.push_back(std::move(write));
}

void WriteQueue::leave(QueuedWrite& write) {
    std::lock_guard lk(m_);
    if (write.in_queue) {
        queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const auto& w) { return w.get() == &write; }));
        write.in_queue = false;
    }
    {
        std::lock_guard own(write.m);
        if (!write.lead) return;
        write.lead = false;
    }
    hand_on_lead();
}

void WriteQueue::pass_lead(QueuedWrite& write) {
    std::lock_guard own(write.m);
    write.lead = false;
}

void WriteQueue::release_lead() {
    std::lock_guard lk(m_);
    hand_on_lead();
}

void WriteQueue::hand_on_lead() {
    if (queue_.empty()) {
        leading_ = false;
        return;
    }
    make_lead(*queue_.front());
}

bool WriteQueue::queued(const QueuedWrite& write) const {
    std::lock_guard lk(m_);
    return write.in_queue;
}

size_t WriteQueue::size() const {
    std::lock_guard lk(m_);
    return queue_.size();
}

std::vector<std::shared_ptr<QueuedWrite>> WriteQueue::take_group() {
    std::vector<std::shared_ptr<QueuedWrite>> group;
    std::lock_guard lk(m_);
    if (queue_.empty()) return group;
    std::unordered_set<std::string_view> ids;
    bool indexed = false;
    size_t docs = 0;
    while (!queue_.empty() && group.size() < GROUP_MAX_REQUESTS) {
        const QueuedWrite& next = *queue_.front();
        if (!group.empty()) {
            if (!same_kind(*group.front(), next) || docs + next.docs.size() > GROUP_MAX_DOCS) break;
            // The group's ids are indexed only once a second request could join it: most groups are one.
            if (!indexed) {
                for (const auto& member : group) ids.insert(member->ids.begin(), member->ids.end());
                indexed = true;
            }
            if (std::any_of(next.ids.begin(), next.ids.end(), [&](const std::string& id) { return ids.contains(id); }))
                break;
            ids.insert(next.ids.begin(), next.ids.end());
        }
        docs += next.docs.size();
        queue_.front()->in_queue = false;
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return group;
}

LeadWrite::~LeadWrite() {
    if (queue_ == nullptr) return;
    writer_lock_.unlock();
    queue_->release_lead();
}

std::expected<void, DbError> LeadWrite::operator()(TlvdShared& shared) {
    for (size_t n = 0; n < WriteQueue::GROUPS_PER_LEAD; ++n) {
        auto group = shared.writes.take_group();
        if (group.empty()) break;
        write_group(shared, group);
    }
    return {};
}

}  // namespace dorvikdb
