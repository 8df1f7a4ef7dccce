/*
 * Looks up a facility call in a table of grants by exact names and words the refusal.
 */
#include "lib/capabilities.hpp"

namespace tezgaro::lib {

const CapabilityGrant* find_grant(std::span<const CapabilityGrant> grants, std::string_view facility,
                                  std::string_view operation) {
    for (const auto& grant : grants) {
        // Points into the caller's table, so it is valid only as long as that table.
        if (grant.facility == facility && grant.operation == operation) return &grant;
    }
    return nullptr;
}

std::string refused_call_text(std::string_view facility, std::string_view operation) {
    return std::string(facility) + "." + std::string(operation) + " izin verilmedi";
}

}  // namespace tezgaro::lib
