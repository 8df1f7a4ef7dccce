// Revision hashes and attachment digests are MD5 over what the document gives; the reference here is the
// crypto library's one-shot digest of the same bytes.
#include "dorvikdb/document.hpp"

#include <common/base64.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

using namespace dorvikdb;

namespace {

std::string reference_md5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string reference_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : reference_md5(bytes)) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Bytes that differ at every offset, so a block taken out of order or twice changes the digest.
std::string varied(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return out;
}

TEST(Digest, AttachmentDigestMatchesTheReferenceAtEveryPaddingBoundary) {
    // Published values first: the empty input and one that is several blocks long.
    EXPECT_EQ(attachment_digest(""), "md5-" + common::base64_encode(reference_md5("")));
    EXPECT_EQ(attachment_digest(""), "md5-1B2M2Y8AsgTpgAmY7PhCfg==");
    // A million "a": 7707d6ae4e027c70eea2a935c2296f21.
    EXPECT_EQ(attachment_digest(std::string(1000000, 'a')), "md5-dwfWrk4CfHDuoqk1wilvIQ==");
    // Lengths around the 56-byte mark where the length needs a block of its own, and several blocks.
    for (std::size_t size = 0; size <= 200; ++size) {
        const std::string bytes = varied(size);
        EXPECT_EQ(attachment_digest(bytes), "md5-" + common::base64_encode(reference_md5(bytes))) << size;
    }
}

TEST(Digest, RevisionHashFeedsItsPartsAsOneText) {
    // Parts whose sizes put the block boundaries inside, between and at the ends of them.
    for (const std::size_t body_size : {0u, 1u, 20u, 21u, 22u, 55u, 63u, 64u, 65u, 119u, 300u}) {
        const std::string body = std::string(body_size, 'x');
        const Revision previous{12345, "0123456789abcdef0123456789abcdef"};
        Attachments attachments;
        attachments["a"].digest = "md5-" + std::string(body_size % 13, 'd');
        attachments["a"].content_type = "text/plain";
        attachments["bb"].digest = "md5-y";
        attachments["bb"].content_type = std::string(body_size % 7, 't');
        const std::string text = "12345-0123456789abcdef0123456789abcdef" + std::string("1") + body +
            std::string("\0a\0", 3) + attachments["a"].digest + std::string(1, '\0') + "text/plain" +
            std::string("\0bb\0", 4) + "md5-y" + std::string(1, '\0') + attachments["bb"].content_type;
        EXPECT_EQ(new_rev_hash_of_written(previous, true, body, attachments), reference_hex(text)) << body_size;
        EXPECT_EQ(new_rev_hash_of_written(std::nullopt, false, body, {}), reference_hex("0" + body)) << body_size;
    }
}

}  // namespace
