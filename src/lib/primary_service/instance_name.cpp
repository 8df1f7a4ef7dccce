/*
 * Builds an announced name from a fixed prefix and a short lower-case suffix, trying the device
 * id, then the host name, then a fixed word.
 */
#include "lib/primary_service/instance_name_private.hpp"

#include <cctype>

namespace tezgaro::lib::primary_service {

namespace {

constexpr size_t DEVICE_SUFFIX = 8;
constexpr size_t HOST_SUFFIX = 16;

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps the end of the id: "AB-12-cd-34-EF" becomes "ab12cd34ef", and its last eight characters
// are "12cd34ef".
std::string device_suffix(std::string_view device_id) {
    std::string letters;
    for (const char c : device_id) {
        if (is_ascii_alnum(c)) letters.push_back(lower(c));
    }
    if (letters.size() > DEVICE_SUFFIX) letters.erase(0, letters.size() - DEVICE_SUFFIX);
    return letters;
}

// Keeps the start of the first label, up to sixteen characters: "Kasa_1.local" gives "kasa1".
// Without a dot the whole name is the label.
std::string host_suffix(std::string_view host_name) {
    const std::string_view label = host_name.substr(0, host_name.find('.'));
    std::string kept;
    for (const char c : label) {
        if (kept.size() == HOST_SUFFIX) break;
        if (is_ascii_alnum(c) || c == '-') kept.push_back(lower(c));
    }
    return kept;
}

}  // namespace

std::string primary_instance_name(std::optional<std::string_view> device_id, std::string_view host_name) {
    std::string suffix = device_id ? device_suffix(*device_id) : std::string();
    // Also reached when a device id is given but holds no ASCII letter or digit.
    if (suffix.empty()) suffix = host_suffix(host_name);
    if (suffix.empty()) suffix = "node";
    return std::string(INSTANCE_PREFIX) + suffix;
}

}  // namespace tezgaro::lib::primary_service
