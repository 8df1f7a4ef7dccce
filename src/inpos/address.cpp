/*
 * Reduces a service address typed by the user to its base and accepts it when it names one of the
 * fixed hosts over https. normalize_inpos_base_url trims and cuts the text, hands the result to
 * check_service_url, and turns a fault into a command error with a Turkish text. inpos_endpoint
 * goes through the same steps before it joins a path. check_service_url takes its host list as an
 * argument, so it is not tied to the two hosts here. Apart from constant tables there is no state.
 */
#include "inpos/address.hpp"

#include "commands/replies.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>

#include <charconv>

namespace tezgaro::inpos {

namespace {

// The order matters: the refusal texts name entry 0 first and entry 1 second.
constexpr std::array<std::string_view, 2> HOSTS = {TEZGARO_INPOS_HOST, TEZGARO_INPOS_TEST_HOST};

// The texts before the common tails, by fault.
struct FaultText {
    UrlFault fault;
    std::string_view lead;
};
constexpr std::array<FaultText, 5> INPOS_URL_TEXTS = {{
    {UrlFault::invalid, "inPOS adresi geçersiz: "},
    {UrlFault::not_https, "inPOS adresi https olmalı: "},
    {UrlFault::credentials, "inPOS adresi kimlik bilgisi taşıyamaz: "},
    {UrlFault::port, "inPOS adresi standart dışı port taşıyamaz: "},
    {UrlFault::host, "inPOS adresi izin verilen sunucu listesinde değil: "},
}};

std::string https_url(std::string_view host) { return "https://" + std::string(host); }

// The lead comes from the table and the tail from the fault: a wrong host gets the shorter ending,
// the other faults get the one that speaks of allowed addresses. A fault without a row, such as
// none, would get no lead.
std::string inpos_refusal_text(UrlFault fault) {
    std::string text;
    for (const auto& row : INPOS_URL_TEXTS) {
        if (row.fault == fault) text = row.lead;
    }
    if (fault == UrlFault::host) {
        return text + "yalnızca " + https_url(HOSTS[0]) + " veya " + https_url(HOSTS[1]) + " kullanılabilir.";
    }
    return text + "yalnızca izin verilen " + https_url(HOSTS[0]) + " veya " + https_url(HOSTS[1]) +
        " adresleri kullanılabilir.";
}

// A port the URL parser of the browsers reads: digits up to 65535 (leading zeros allowed); none when empty.
enum class PortReading { absent, default_port, other, invalid };
// "443" and "0443" both read as the default port, "8443" as another one, and "65536" as invalid.
PortReading read_port(std::string_view digits) {
    if (digits.empty()) return PortReading::absent;
    uint32_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The end check refuses digits followed by anything else; a number too large for 32 bits is
    // caught by the error code.
    if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return PortReading::invalid;
    return port == 443 ? PortReading::default_port : PortReading::other;
}

}  // namespace

UrlCheck check_service_url(std::string_view url, std::span<const std::string_view> hosts) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return {UrlFault::invalid, {}};
    // The host is taken in its encoded form, so a name written with percent escapes is not decoded
    // into a match.
    UrlCheck check{UrlFault::none, common::lower_ascii(parsed->encoded_host())};
    const PortReading port = parsed->has_port() ? read_port(parsed->port()) : PortReading::absent;
    if (port == PortReading::invalid || (parsed->has_authority() && check.host.empty())) {
        check.fault = UrlFault::invalid;
    } else if (common::lower_ascii(parsed->scheme()) != "https") {
        check.fault = UrlFault::not_https;
    } else if (!parsed->user().empty() || !parsed->password().empty()) {
        check.fault = UrlFault::credentials;
    } else if (port == PortReading::other) {
        check.fault = UrlFault::port;
    } else {
        const bool named = parsed->host_type() == boost::urls::host_type::name;
        bool allowed = false;
        // Whole names are compared, so a longer name that merely ends in an allowed host does not
        // pass.
        for (const auto host : hosts) allowed = allowed || common::equal_ignoring_ascii_case(check.host, host);
        if (!named || !allowed) check.fault = UrlFault::host;
    }
    return check;
}

std::span<const std::string_view, 2> inpos_hosts() { return HOSTS; }

std::expected<std::string, commands::CommandError> normalize_inpos_base_url(std::string_view text) {
    std::string_view base = common::trim(text);
    while (base.ends_with('/')) base.remove_suffix(1);
    // Lower-casing ASCII keeps the length, so a position found in this copy is valid in `base`,
    // which keeps the user's letters.
    const std::string lower = common::lower_ascii(base);
    if (const auto api = lower.find("/api/"); api != std::string::npos) {
        base = base.substr(0, api);
    } else if (lower.ends_with("/api")) {
        // The same service address with its API path: the endpoints are joined after the host, not after it.
        base.remove_suffix(4);
    }
    const UrlCheck check = check_service_url(base, HOSTS);
    if (check.fault != UrlFault::none) {
        return std::unexpected(commands::CommandError{std::string(commands::error_code("inpos_url_rejected")),
                                                      inpos_refusal_text(check.fault)});
    }
    return std::string(base);
}

std::expected<std::string, commands::CommandError> inpos_endpoint(std::string_view base, std::string_view path) {
    TRY_ASSIGN(normalized, normalize_inpos_base_url(base));
    if (path.starts_with('/')) path.remove_prefix(1);
    return normalized + "/" + std::string(path);
}

}  // namespace tezgaro::inpos
