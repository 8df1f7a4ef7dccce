// The documents one worker wrote, by id and revision, until the change stream reports them: a worker is not
// woken for an empty pass by its own writes, while another worker's writes (and a later revision of the same
// document) still wake it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tezgaro::primary_workers {

class OwnWrites {
public:
    // A write whose notice never comes (its worker's filter refuses it, the stream lagged) is forgotten at last.
    static constexpr std::size_t CAPACITY = 4096;

    void note(std::string id, std::string rev) {
        std::lock_guard lock(m_);
        auto key = std::pair(std::move(id), std::move(rev));
        if (!held_.insert(key).second) return;
        order_.push_back(std::move(key));
        if (order_.size() > CAPACITY) {
            held_.erase(order_.front());
            order_.pop_front();
        }
    }

    // True (and forgotten) when the worker wrote exactly this revision itself.
    bool take(const std::string& id, const std::string& rev) {
        std::lock_guard lock(m_);
        if (held_.erase(std::pair(id, rev)) == 0) return false;
        std::erase(order_, std::pair(id, rev));
        return true;
    }

    std::size_t size() const {
        std::lock_guard lock(m_);
        return held_.size();
    }

private:
    mutable std::mutex m_;
    std::set<std::pair<std::string, std::string>> held_;
    std::deque<std::pair<std::string, std::string>> order_;
};

}  // namespace tezgaro::primary_workers
