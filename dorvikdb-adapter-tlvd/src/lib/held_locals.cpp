/*
 * Keeps a mutex-guarded map of the latest bytes per name, each stamped with a version from one
 * counter. A commit copies the map with take(), writes the copy through write_held(), and passes
 * the same copy to settle() once it has succeeded. Until then the entries stay in the map and
 * find() still returns them.
 */
#include "held_locals.hpp"

#include "tables.hpp"

#include <common/try.hpp>

#include <utility>

namespace dorvikdb {

bool HeldLocals::hold(std::string_view name, std::string bytes) {
    std::lock_guard lk(m_);
    auto found = held_.find(name);
    if (found == held_.end()) {
        held_.emplace(std::string(name), Held{next_version_++, std::move(bytes)});
    } else {
        found->second = Held{next_version_++, std::move(bytes)};
    }
    // exchange sets the flag and yields its former value: the first hold after flush_begins()
    // returns true, later ones false.
    return !std::exchange(flush_due_, true);
}

std::optional<std::string> HeldLocals::find(std::string_view name) const {
    std::lock_guard lk(m_);
    auto found = held_.find(name);
    if (found == held_.end()) return std::nullopt;
    return found->second.bytes;
}

HeldLocals::Taken HeldLocals::take() {
    std::lock_guard lk(m_);
    Taken taken;
    taken.reserve(held_.size());
    for (const auto& [name, held] : held_) taken.push_back({name, held.version, held.bytes});
    return taken;
}

void HeldLocals::settle(const Taken& taken) {
    std::lock_guard lk(m_);
    for (const Entry& entry : taken) {
        auto found = held_.find(entry.name);
        // A name taken at version 3 and held again as version 7 no longer matches, so its newer
        // bytes stay for a later commit.
        if (found != held_.end() && found->second.version == entry.version) held_.erase(found);
    }
}

void HeldLocals::clear() {
    std::lock_guard lk(m_);
    held_.clear();
}

bool HeldLocals::empty() const {
    std::lock_guard lk(m_);
    return held_.empty();
}

void HeldLocals::flush_begins() {
    std::lock_guard lk(m_);
    flush_due_ = false;
}

std::expected<void, DbError> write_held(tlvd::Table& local_docs, const HeldLocals::Taken& taken) {
    for (const HeldLocals::Entry& entry : taken) TRY(stored(local_docs.insert(tlvd::Key(entry.name), entry.bytes)));
    return {};
}

}  // namespace dorvikdb
