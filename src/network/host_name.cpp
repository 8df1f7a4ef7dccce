#include "network/host_name.hpp"

#include "common/text.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace tezgaro::network {

std::string host_label_from(std::optional<std::string_view> system_name) {
    if (!system_name || system_name->empty()) return std::string(FALLBACK_HOST);
    return common::lossy_utf8(*system_name);
}

std::string host_label() {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return host_label_from(std::nullopt);
    return host_label_from(std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())));
}

std::string local_host_name() { return host_label() + ".local."; }

}  // namespace tezgaro::network
