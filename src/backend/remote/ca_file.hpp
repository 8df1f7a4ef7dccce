// The CA file the cloud link's clients trust in place of the system's store: TEZGARO_CA_FILE, for a test cloud
// with its own CA. Unset or empty: the system's store. Certificate checks stay on either way.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tezgaro::backend {

inline std::optional<std::string> ca_file_from_environment() {
    const char* file = std::getenv("TEZGARO_CA_FILE");
    if (file == nullptr || *file == '\0') return std::nullopt;
    return std::string(file);
}

}  // namespace tezgaro::backend
