/*
 * Parses public keys and detached signatures in a line-based Base64 format and checks a file
 * against them with Ed25519. The parsers split the text with lines_of, decode each data line to an
 * exact size and cut the fields out at fixed offsets. verify_file then works from cheap to costly:
 * key id, the signature over the trusted comment, the version named in that comment, and last the
 * file's own content, mapped into memory. The order also matters for meaning, since the comment is
 * compared with the version only after its signature has held.
 */
#include "lib/updater/signature.hpp"

#include "common/base64.hpp"
#include "common/try.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tezgaro::lib::updater {

namespace {

using namespace layout;

// With these deleters unique_ptr frees the OpenSSL objects on each early return.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The lines of `text`; a last line without its line end counts, a line end carried over from another system too.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\nb\n" gives two lines and no empty third one; "a\n\n" gives a and an empty line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Requiring the exact decoded size here lets the callers cut fields at fixed offsets without
// length checks of their own.
std::expected<std::string, std::string> decoded_line(std::string_view line, size_t size, std::string_view what) {
    auto bytes = common::base64_decode(line);
    if (!bytes) return std::unexpected(std::string(what) + " Base64 değil");
    if (bytes->size() != size) return std::unexpected(std::string(what) + " boyutu yanlış");
    return std::move(*bytes);
}

// Copies N bytes without looking at the length of `bytes`, so the caller must pass at least that
// many.
template <size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

// The file mapped read-only for as long as this lives (an empty file maps nothing).
class Mapping {
public:
    static std::expected<Mapping, std::string> open(const std::filesystem::path& path) {
        // On an early return m's destructor closes what was opened so far; the error text is built
        // from errno before that happens.
        Mapping m;
        m.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m.fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
        struct stat st{};
        if (::fstat(m.fd_, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
        m.size_ = static_cast<size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file keeps data_ null and bytes() returns an
        // empty view.
        if (m.size_ > 0) {
            // Populated at once: one pass over the page cache instead of a fault per page.
            void* data = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, m.fd_, 0);
            if (data == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
            m.data_ = data;
        }
        return m;
    }
    Mapping() = default;
    // The source loses both descriptor and mapping, so only the new object unmaps and closes. Its
    // leftover size_ has no effect while data_ is null.
    Mapping(Mapping&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (data_ != nullptr) ::munmap(data_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    // The view points into the mapping and must not be used after this object is gone.
    std::string_view bytes() const {
        return data_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
    }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
};

std::expected<std::string, std::string> blake2b512(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string digest(PREHASH_SIZE, '\0');
    unsigned int length = 0;
    // OpenSSL reports success as 1, and || stops at the first step that fails, so no step runs on
    // a context that is missing or not set up.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != PREHASH_SIZE) {
        return std::unexpected(std::string("BLAKE2b-512 hesaplanamadı"));
    }
    return digest;
}

}  // namespace

bool ed25519_verify(const std::array<unsigned char, PUBLIC_KEY_SIZE>& key, std::string_view message,
                    const unsigned char* signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL wants no digest
    // named for it.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Ed25519 is verified in one call over the whole message, not piece by piece, which is why the
    // file is mapped as one block. The result is compared with 1 because errors can come back as
    // negative values, which would count as true.
    return EVP_DigestVerify(ctx.get(), signature, SIGNATURE_SIZE, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // The first line must start with the expected prefix, but the rest of it is not read.
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::unexpected(std::string("anahtar bir açıklama ve bir anahtar satırı değil"));
    TRY_ASSIGN(bytes, decoded_line(lines[1], KEY_LINE_BYTES, "anahtar satırı"));
    if (std::string_view(bytes).substr(0, ALGORITHM_SIZE) != KEY_ALGORITHM)
        return std::unexpected(std::string("anahtarın algoritması Ed değil"));
    // Empty lines at the end are tolerated; any other content after the key line is refused.
    for (size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty()) return std::unexpected(std::string("anahtarın ardında fazla satır var"));
    }
    PublicKey key;
    copy_into(key.key_id, std::string_view(bytes).substr(KEY_ID_OFFSET, KEY_ID_SIZE));
    copy_into(key.key, std::string_view(bytes).substr(PAYLOAD_OFFSET, PUBLIC_KEY_SIZE));
    return key;
}

// The setting is the whole key file encoded once more, so the key line inside it is decoded a
// second time by parse_public_key_file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view setting) {
    auto text = common::base64_decode(setting);
    if (!text) return std::unexpected(std::string("anahtar ayarı Base64 değil"));
    return parse_public_key_file(*text);
}

std::expected<DetachedSignature, std::string> parse_signature(std::string_view text) {
    const auto lines = lines_of(text);
    // Lines by index: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3 the
    // global signature. The size test comes first so that lines[2] exists when it is read.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected(std::string("imza dört satırlık biçimde değil"));
    for (size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty()) return std::unexpected(std::string("imzanın ardında fazla satır var"));
    }
    TRY_ASSIGN(bytes, decoded_line(lines[1], SIGNATURE_LINE_BYTES, "imza satırı"));
    TRY_ASSIGN(global, decoded_line(lines[3], GLOBAL_SIGNATURE_BYTES, "genel imza"));
    const std::string_view algorithm = std::string_view(bytes).substr(0, ALGORITHM_SIZE);
    if (algorithm != PLAIN_ALGORITHM && algorithm != PREHASHED_ALGORITHM)
        return std::unexpected("bilinmeyen imza algoritması " + std::string(algorithm));
    DetachedSignature signature;
    // Records whether the signature covers the file's BLAKE2b-512 digest or its plain bytes;
    // verify_file chooses the message by it.
    signature.prehashed = algorithm == PREHASHED_ALGORITHM;
    copy_into(signature.key_id, std::string_view(bytes).substr(KEY_ID_OFFSET, KEY_ID_SIZE));
    copy_into(signature.signature, std::string_view(bytes).substr(PAYLOAD_OFFSET, SIGNATURE_SIZE));
    // The text after the prefix is kept exactly, blanks included, because the global signature is
    // computed over these bytes.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    copy_into(signature.global_signature, global);
    return signature;
}

std::expected<void, Failure> verify_file(const std::filesystem::path& file, const PublicKey& key,
                                         std::string_view signature_text, std::string_view version) {
    auto parsed = parse_signature(signature_text);
    if (!parsed) return std::unexpected(Failure{Refusal::signature_unreadable, parsed.error()});
    const auto& signature = *parsed;
    // The id only tells which key was meant and gives an early, clearer refusal; the proof lies in
    // the two signature checks below.
    if (signature.key_id != key.key_id) return std::unexpected(Failure{Refusal::foreign_key, {}});

    // The global signature covers the file signature's bytes followed by the comment. This ties
    // the two together, so a comment taken from another signature does not pass.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), SIGNATURE_SIZE);
    signed_comment += signature.trusted_comment;
    if (!ed25519_verify(key.key, signed_comment, signature.global_signature.data()))
        return std::unexpected(Failure{Refusal::comment_invalid, {}});
    // The comment is what binds the file to its version: an older signed file cannot pass as a newer one.
    if (signature.trusted_comment != std::string(VERSION_COMMENT_PREFIX) + std::string(version))
        return std::unexpected(Failure{Refusal::version_mismatch, signature.trusted_comment});

    auto mapping = Mapping::open(file);
    if (!mapping) return std::unexpected(Failure{Refusal::staging_failed, mapping.error()});
    // Declared outside the branch because `message` may point into it until the last check;
    // `mapping` has to live that long for the same reason.
    std::string digest;
    std::string_view message = mapping->bytes();
    if (signature.prehashed) {
        auto hashed = blake2b512(message);
        // A digest that cannot be computed refuses the file, just as a wrong signature does.
        if (!hashed) return std::unexpected(Failure{Refusal::signature_invalid, hashed.error()});
        digest = std::move(*hashed);
        message = digest;
    }
    if (!ed25519_verify(key.key, message, signature.signature.data()))
        return std::unexpected(Failure{Refusal::signature_invalid, {}});
    return {};
}

}  // namespace tezgaro::lib::updater
