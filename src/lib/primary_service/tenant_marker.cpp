#include "lib/primary_service/tenant_marker_private.hpp"

#include "common/file.hpp"
#include "common/text.hpp"

#include <array>
#include <optional>

namespace tezgaro::lib::primary_service {

namespace {

namespace fs = std::filesystem;

// The tenant's data, removed in this order when the folder changes owner.
constexpr std::array<std::string_view, 3> DATA_ENTRIES = {"alldata.tlvd", "lan-terminals.json", "lan-kitchen.json"};

// A symbolic link counts as the entry itself, so a removal never follows it out of the folder.
std::optional<fs::file_status> entry_status(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    return status;
}

bool any_data_entry(const fs::path& folder) {
    for (const auto entry : DATA_ENTRIES) {
        if (entry_status(folder / entry)) return true;
    }
    return false;
}

// The marker's content; none when it is missing or not UTF-8; an error for any other failure to read it.
std::expected<std::optional<std::string>, std::string> read_marker(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        return std::unexpected(common::FileError{std::make_error_code(std::errc::is_a_directory), "read", path}.text());
    }
    auto read = common::read_file(path);
    if (!read) {
        if (read.error().code == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(read.error().text());
    }
    if (!common::is_valid_utf8(*read)) return std::nullopt;
    return std::move(*read);
}

std::expected<void, std::string> remove_entry(const fs::path& path) {
    const auto status = entry_status(path);
    if (!status) return {};
    std::error_code ec;
    if (fs::is_directory(*status)) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) return std::unexpected(common::FileError{ec, "remove", path}.text());
    return {};
}

std::expected<void, std::string> write_marker(const fs::path& path, std::string_view tenant_id) {
    auto written = common::write_file_atomic(path, tenant_id);
    if (!written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace

std::expected<TenantFolderState, std::string> check_data_folder_tenant(const fs::path& folder,
                                                                       std::string_view tenant_id) {
    const bool has_data = any_data_entry(folder);
    const auto marker_path = folder / TENANT_MARKER_FILE;
    auto marker = read_marker(marker_path);
    if (!marker) return std::unexpected(std::move(marker.error()));
    // Both sides trimmed: a padded id must never wipe the folder it wrote itself.
    if (*marker && common::trim(**marker) == common::trim(tenant_id)) return TenantFolderState::Matched;
    if (!*marker && !has_data) {
        if (auto written = write_marker(marker_path, tenant_id); !written) return std::unexpected(written.error());
        return TenantFolderState::Initialized;
    }
    for (const auto entry : DATA_ENTRIES) {
        if (auto removed = remove_entry(folder / entry); !removed) return std::unexpected(removed.error());
    }
    if (auto written = write_marker(marker_path, tenant_id); !written) return std::unexpected(written.error());
    return TenantFolderState::Wiped;
}

}  // namespace tezgaro::lib::primary_service
