// The service address check: what is refused, with which text, and that libcurl reads the same host from every
// address the check reads.
#include "inpos/address.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace tezgaro::inpos;

const std::string H(inpos_hosts()[0]);
const std::string T(inpos_hosts()[1]);
const std::string TAIL_A = "yalnızca izin verilen https://" + H + " veya https://" + T + " adresleri kullanılabilir.";
const std::string TAIL_B = "yalnızca https://" + H + " veya https://" + T + " kullanılabilir.";

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string outcome(std::string_view text) {
    auto base = normalize_inpos_base_url(text);
    if (base) return "ok " + *base;
    return base.error().code + ": " + base.error().detail;
}

// The host libcurl's own parser reads, or "-" when it refuses the URL.
std::string curl_host(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "-";
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "-";
    std::string out(host);
    curl_free(host);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

TEST(InposAddress, TheAddressTable) {
    const std::string rejected = "inpos_url_rejected: inPOS adresi ";
    const struct {
        std::string text, expected;
    } cases[] = {
        {"  https://" + upper(H) + "/api/login//  ", "ok https://" + upper(H)},
        {"\u00a0https://" + T + "/API/\u3000", "ok https://" + T},
        {"https://" + H + "/", "ok https://" + H},
        {"HTTPS://" + H + ":443/", "ok HTTPS://" + H + ":443"},
        {"https://" + H + "/base/Api/getOrders?x=1", "ok https://" + H + "/base"},
        {"https://" + H + "/api", "ok https://" + H},
        {"http://" + H, rejected + "https olmalı: " + TAIL_A},
        {"ftp://" + H + "/api/", rejected + "https olmalı: " + TAIL_A},
        {"https://" + H + ":8443", rejected + "standart dışı port taşıyamaz: " + TAIL_A},
        {"https://user@" + H, rejected + "kimlik bilgisi taşıyamaz: " + TAIL_A},
        {"https://user:secret@" + H + "/api/login", rejected + "kimlik bilgisi taşıyamaz: " + TAIL_A},
        {"https://:secret@" + H, rejected + "kimlik bilgisi taşıyamaz: " + TAIL_A},
        {"https://127.0.0.1", rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https://[::1]", rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https://localhost", rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https://x." + H, rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https://" + H + ".evil.example", rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https://evil.example#@" + H, rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"https:" + H, rejected + "izin verilen sunucu listesinde değil: " + TAIL_B},
        {"", rejected + "geçersiz: " + TAIL_A},
        {H, rejected + "geçersiz: " + TAIL_A},
        {"https://" + H + ":99999", rejected + "geçersiz: " + TAIL_A},
        {"https://" + H + "\\@evil.example", rejected + "geçersiz: " + TAIL_A},
        {"https://exa mple.com", rejected + "geçersiz: " + TAIL_A},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(InposAddress, LibcurlReadsTheHostTheCheckSaw) {
    const std::string urls[] = {
        "https://" + upper(H),
        "https://" + H + ":443",
        "https://" + H + ":8443",
        "http://" + H,
        "https://user:pw@" + T + "/x",
        "https://127.0.0.1",
        "https://[::1]:443",
        "https://evil.example#@" + H,
        "https://evil.example?@" + H,
        "https://x." + H + "/api",
        "https://" + H + "/%2e%2e/api",
    };
    for (const auto& url : urls) {
        const UrlCheck check = check_service_url(url, inpos_hosts());
        ASSERT_NE(check.fault, UrlFault::invalid) << url;
        EXPECT_EQ(curl_host(url), check.host) << url;
    }
}

TEST(InposAddress, EndpointsJoinOneSlash) {
    EXPECT_EQ(inpos_endpoint("https://" + H + "/", "/api/login").value(), "https://" + H + "/api/login");
    EXPECT_EQ(inpos_endpoint(" https://" + H + "/api/x ", "api/getMatches").value(),
              "https://" + H + "/api/getMatches");
    EXPECT_EQ(inpos_endpoint("https://" + H, "//api/a").value(), "https://" + H + "//api/a");
    EXPECT_EQ(inpos_endpoint("http://" + H, "/api/login").error().code, "inpos_url_rejected");
}

}  // namespace
