/*
 * Recognises a link of the application's scheme in a program's arguments, keeps the latest one and
 * hands later ones on. The constructor only stores what the launch arguments carry;
 * on_second_instance stores its link before it calls the listeners. Arguments without a link leave
 * the stored one untouched.
 */
#include "lib/deep_links.hpp"

#include "common/json.hpp"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace tezgaro::lib {

namespace {

// Case is ignored, so "ABC" matches "abc"; the unsigned char casts keep std::tolower defined for
// negative chars.
bool same_scheme(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> deep_link_of(std::span<const std::string> argv, std::string_view scheme) {
    if (argv.size() != 2) return std::nullopt;
    const auto parsed = boost::urls::parse_uri(argv[1]);
    if (!parsed || !same_scheme(parsed->scheme(), scheme)) return std::nullopt;
    return argv[1];
}

DeepLinks::DeepLinks(std::string scheme, std::span<const std::string> launch_argv) : scheme_(std::move(scheme)) {
    if (auto link = deep_link_of(launch_argv, scheme_)) current_.emplace(1, std::move(*link));
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(m_);
    return current_;
}

void DeepLinks::listen(Listener listener) {
    std::lock_guard lock(m_);
    listeners_.push_back(std::move(listener));
}

void DeepLinks::on_second_instance(std::span<const std::string> argv) {
    auto link = deep_link_of(argv, scheme_);
    if (!link) return;
    boost::json::array list;
    list.emplace_back(*link);
    const std::string payload = common::json::to_string(list, common::json::MemberOrder::as_stored);
    std::vector<Listener> listeners;
    {
        // The listeners are copied here and called once the lock is gone, so one that calls
        // current() or listen() does not deadlock on m_.
        std::lock_guard lock(m_);
        current_.emplace(1, std::move(*link));
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(payload);
}

}  // namespace tezgaro::lib
