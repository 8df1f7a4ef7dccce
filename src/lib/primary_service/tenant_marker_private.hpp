// The marker that names the tenant owning the application data folder. When the owner changes, the old
// tenant's store and registries are removed before the hub opens them; nothing else of the folder is touched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::lib::primary_service {

inline constexpr std::string_view TENANT_MARKER_FILE = "tenant.marker";

enum class TenantFolderState {
    Initialized,  // no marker, no data: the marker was written
    Matched,      // the marker names this tenant: nothing changed
    Wiped,        // another tenant's marker, or data without one: the data was removed, the marker written
};

// The state, or the text of the file-system error that stopped the check. A marker that cannot be read for
// any reason but its absence or content that is not UTF-8 stops the check before anything is removed.
std::expected<TenantFolderState, std::string> check_data_folder_tenant(const std::filesystem::path& folder,
                                                                       std::string_view tenant_id);

}  // namespace tezgaro::lib::primary_service
