#include "http/admission.hpp"

#include <common/log.hpp>

#include <utility>

namespace dorvikdb::server {

ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : admission_(std::move(other.admission_)), kept_(other.kept_), address_(std::move(other.address_)) {}

ConnectionPlace::~ConnectionPlace() {
    if (admission_) admission_->release(*this);
}

void ConnectionPlace::key_shown() {
    if (admission_ && !kept_) admission_->promote(*this);
}

std::optional<ConnectionPlace> Admission::admit(const std::optional<boost::asio::ip::tcp::endpoint>& peer) {
    std::optional<boost::asio::ip::address> address;
    if (peer) address = peer->address();
    std::lock_guard lock(m_);
    if (address && options_.trusted_peer && options_.trusted_peer(*address)) {
        // A trusted peer never takes the places of the rest: its own cap is the kept places'.
        if (!kept_room()) {
            if (!std::exchange(kept_said_, true)) {
                common::log_warn("server", "{} connections open: closing new ones until one ends",
                                 options_.kept_connections);
            }
            return std::nullopt;
        }
        ++open_kept_;
        return ConnectionPlace(shared_from_this(), true, std::nullopt);
    }
    if (options_.max_connections != 0 && open_rest_ >= options_.max_connections) {
        if (!std::exchange(rest_said_, true)) {
            common::log_warn("server", "{} connections open: closing new ones until one ends",
                             options_.max_connections);
        }
        return std::nullopt;
    }
    if (address) {
        FromAddress& from = unproven_[*address];
        if (options_.per_address_connections != 0 && from.open >= options_.per_address_connections) {
            if (!std::exchange(from.said, true)) {
                common::log_warn("server", "{} connections without a key open from {}: closing its new ones",
                                 from.open, address->to_string());
            }
            return std::nullopt;
        }
        ++from.open;
    }
    ++open_rest_;
    return ConnectionPlace(shared_from_this(), false, std::move(address));
}

void Admission::leave_address(const std::optional<boost::asio::ip::address>& address) {
    if (!address) return;
    const auto it = unproven_.find(*address);
    if (it == unproven_.end()) return;
    if (--it->second.open == 0) unproven_.erase(it);
}

void Admission::release(ConnectionPlace& place) {
    std::lock_guard lock(m_);
    if (place.kept_) {
        if (--open_kept_ == 0) kept_said_ = false;
    } else {
        if (--open_rest_ == 0) rest_said_ = false;
        leave_address(place.address_);
    }
}

void Admission::promote(ConnectionPlace& place) {
    std::lock_guard lock(m_);
    if (place.kept_ || !kept_room()) return;
    if (--open_rest_ == 0) rest_said_ = false;
    leave_address(place.address_);
    place.address_.reset();
    place.kept_ = true;
    ++open_kept_;
}

}  // namespace dorvikdb::server
