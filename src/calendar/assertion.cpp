/*
 * Vets the token URI of a Google service account and builds the signed JWT that is exchanged for
 * an access token. The build takes the claims from the account and the given time, reads the PEM
 * key, signs the encoded header and claims, and appends the signature. OpenSSL reports failures
 * through a per-thread error queue, so the key reader empties it first and the failure texts are
 * drawn from it.
 */
#include "calendar/assertion.hpp"

#include "commands/replies.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "inpos/address.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace tezgaro::calendar {

using commands::CommandError;

namespace {

// `alg` has to agree with sign_rs256 and the RSA check in read_private_key; a verifier picks its
// algorithm by this text.
constexpr std::string_view JWT_HEADER = R"({"typ":"JWT","alg":"RS256"})";

struct FaultText {
    inpos::UrlFault fault;
    std::string_view lead;
};
// Looked up by fault, so row order is free. A fault without a row still gets the sentence naming
// the allowed hosts.
constexpr std::array<FaultText, 5> TOKEN_URI_TEXTS = {{
    {inpos::UrlFault::invalid, "Google token_uri geçersiz: "},
    {inpos::UrlFault::not_https, "Google token_uri https olmalı: "},
    {inpos::UrlFault::credentials, "Google token_uri kimlik bilgisi taşıyamaz: "},
    {inpos::UrlFault::port, "Google token_uri standart dışı port taşıyamaz: "},
    {inpos::UrlFault::host, "Google token_uri izin verilen sunucu listesinde değil: "},
}};

CommandError assertion_error(std::string_view lead, std::string_view text) {
    return CommandError{std::string(commands::error_code("calendar_assertion")),
                        std::string(lead) + ": " + std::string(text)};
}

// The oldest OpenSSL error of this thread, the queue emptied; `fallback` when there is none.
std::string openssl_error(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    // Later entries are dropped too, so they can't be mistaken for the cause of the next failure.
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::expected<Key, std::string> read_private_key(std::string_view pem) {
    // openssl_error reports the oldest entry, so an error left by earlier work on this thread
    // would otherwise be shown as the reason this key failed.
    ERR_clear_error();
    // The BIO reads the caller's bytes in place without copying them, so `pem` has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return std::unexpected(openssl_error("out of memory"));
    // No pass phrase callback: an encrypted key fails instead of asking for one.
    Key key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!key) return std::unexpected(openssl_error("no PEM private key"));
    // A PEM block can hold another kind of key, such as EC, which loads without error but cannot
    // produce the RS256 signature the header announces.
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return std::unexpected(std::string("the key is not an RSA key"));
    return key;
}

std::expected<std::string, std::string> sign_rs256(EVP_PKEY* key, std::string_view input) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    // No padding is set, so OpenSSL's RSA default, PKCS#1 v1.5, applies, as RS256 requires. The
    // call with a null buffer only asks for the signature size: 256 bytes for a 2048-bit key.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, input.size()) != 1) {
        return std::unexpected(openssl_error("signing failed"));
    }
    std::string signature(length, '\0');
    // `length` goes in as the buffer's size and comes out as the bytes written, which the resize
    // below then applies.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       input.size()) != 1) {
        return std::unexpected(openssl_error("signing failed"));
    }
    signature.resize(length);
    return signature;
}

std::string token_uri_refusal(inpos::UrlFault fault) {
    std::string text;
    for (const auto& row : TOKEN_URI_TEXTS) {
        if (row.fault == fault) text = row.lead;
    }
    // Names exactly the first two hosts, so a host added to GOOGLE_TOKEN_HOSTS would be accepted
    // without appearing in this text.
    return text + "yalnızca https://" + std::string(GOOGLE_TOKEN_HOSTS[0]) + " veya https://" +
        std::string(GOOGLE_TOKEN_HOSTS[1]) + " kullanılabilir.";
}

}  // namespace

std::expected<std::string, CommandError> validate_google_token_uri(std::string_view token_uri) {
    const std::string_view trimmed = common::trim(token_uri);
    // The check runs on the same trimmed text that is returned, so the URL requested is the one
    // that was checked.
    const inpos::UrlCheck check = inpos::check_service_url(trimmed, GOOGLE_TOKEN_HOSTS);
    if (check.fault != inpos::UrlFault::none) {
        return std::unexpected(CommandError{std::string(commands::error_code("calendar_token_uri_rejected")),
                                            token_uri_refusal(check.fault)});
    }
    return std::string(trimmed);
}

std::expected<ServiceAccountClaims, CommandError> assertion_claims(const GoogleServiceAccountInput& account,
                                                                   std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Tested before the cast to unsigned, where -1 would wrap to a huge timestamp.
    if (seconds < 0) return std::unexpected(assertion_error("Sistem saati okunamadı", "the clock is before 1970"));
    const auto iat = static_cast<uint64_t>(seconds);
    // Fractions of a second are cut off: a clock at 1700000000.9 gives iat 1700000000 and exp
    // 1700003600.
    return ServiceAccountClaims{account.clientEmail, std::string(CALENDAR_SCOPE), account.tokenUri, iat,
                                iat + ASSERTION_LIFETIME_SECONDS};
}

std::expected<std::string, CommandError> build_service_account_assertion(const GoogleServiceAccountInput& account,
                                                                         std::chrono::system_clock::time_point now) {
    TRY_ASSIGN(claims, assertion_claims(account, now));
    auto key = read_private_key(account.privateKey);
    if (!key) return std::unexpected(assertion_error("Google servis hesabı özel anahtarı okunamadı", key.error()));
    // The signature covers these exact characters, dot included, so the same string is reused in
    // the result instead of encoding the claims again.
    const std::string signing_input =
        common::base64url_encode(JWT_HEADER) + "." + common::base64url_encode(common::json::encode(claims));
    auto signature = sign_rs256(key->get(), signing_input);
    if (!signature) return std::unexpected(assertion_error("Google JWT imzalanamadı", signature.error()));
    return signing_input + "." + common::base64url_encode(*signature);
}

}  // namespace tezgaro::calendar
