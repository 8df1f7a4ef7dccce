// GET, HEAD and DELETE of one attachment: the bytes of the right revision, the headers, the refusals.
#include "document_fixture.hpp"

#include "lib/media_types.hpp"

#include <common/base64.hpp>

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Computes the expected tag independently of the server: base64 of the raw digest bytes, not of
// their hex form. The buffer has the size of the largest digest, so the length that EVP_Digest
// reports decides how much of it is used.
std::string md5_base64(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return common::base64_encode(std::string(reinterpret_cast<const char*>(digest), size));
}

TEST(AttachmentRead, BytesTypeAndHeaders) {
    TestApp t;
    const std::string r1 = put_doc(t, "doc1", "{}");
    // The explicit length of 5 keeps the trailing zero byte, which a plain C string would lose.
    // The slash is part of the attachment name. Each write returns the revision that the next one
    // has to name.
    const std::string r2 = put_attachment(t, "doc1", "photos/a.png", r1, std::string("\x89PNG\0", 5), "image/png");
    const std::string r3 = put_attachment(t, "doc1", "note", r2, "plain words", "text/plain");
    const Reply reply = t.call("GET", "/alldata/doc1/photos/a.png");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, std::string("\x89PNG\0", 5));
    EXPECT_EQ(reply.headers.get("Content-Type"), "image/png");
    // The entity tag is the digest of the content in quotes, not the document's revision.
    EXPECT_EQ(reply.headers.get("ETag"), "\"" + md5_base64(std::string("\x89PNG\0", 5)) + "\"");
    EXPECT_EQ(reply.headers.get("Accept-Ranges"), "none");
    EXPECT_EQ(reply.headers.get("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(t.call("GET", "/alldata/doc1/note").headers.get("Content-Type"), "text/plain");

    // An older revision serves its own bytes.
    const std::string r4 = put_attachment(t, "doc1", "note", r3, "new words", "text/plain");
    EXPECT_EQ(t.call("GET", "/alldata/doc1/note").body, "new words");
    // r3 was current before the text was replaced, so it must still give the old words.
    EXPECT_EQ(t.call("GET", "/alldata/doc1/note?rev=" + r3).body, "plain words");
    EXPECT_FALSE(r4.empty());
}

TEST(AttachmentRead, Refusals) {
    TestApp t;
    const std::string r1 = put_doc(t, "doc1", "{}");
    const std::string r2 = put_attachment(t, "doc1", "a.txt", r1, "x", "text/plain");
    const std::string gone = put_doc(t, "gone", "{}");
    // The revision of the deletion itself, used below to read the deleted document by name.
    const std::string tomb(body_of(t.call("DELETE", "/alldata/gone?rev=" + gone)).at("rev").as_string());
    // Names are case-sensitive, and r1 is older than the attachment. The database is checked
    // before the form of rev. A deleted document answers "deleted" when no revision is named, but
    // under its own deletion revision it can be read and merely lacks the attachment.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/alldata/doc1/A.txt", "not_found: Document is missing attachment"},
        {"/alldata/doc1/a.txt?rev=" + r1, "not_found: Document is missing attachment"},
        {"/alldata/doc1/a.txt?rev=", "bad_request: Invalid rev format"},
        {"/alldata/doc1/a.txt?rev=abc", "bad_request: Invalid rev format"},
        {"/other/doc1/a.txt?rev=abc", "not_found: Database does not exist."},
        {"/alldata/never/a.txt", "not_found: missing"},
        {"/alldata/gone/a.txt", "not_found: deleted"},
        {"/alldata/gone/a.txt?rev=" + tomb, "not_found: Document is missing attachment"},
        {"/alldata/doc1/a.txt?rev=" + rev(5, 'f'), "not_found: missing"},
    };
    for (const auto& [target, error] : cases) EXPECT_EQ(error_of(t.call("GET", target)), error) << target;
    EXPECT_EQ(t.call("HEAD", "/alldata/doc1/missing.txt").status, 404);
    EXPECT_EQ(t.call("GET", "/alldata/doc1/a.txt?rev=" + r2).body, "x");
}

TEST(MediaTypes, ByTheLastComponentsExtension) {
    // The extension is matched without regard to case and taken after the last dot of the last
    // component, where both slash and backslash separate. A leading dot starts a name, not an
    // extension, so .profile gets the default type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.PDF", "application/pdf"},
        {"dir.d/logo.svg", "image/svg+xml"},
        {"a\\b.Png", "image/png"},
        {"README", "application/octet-stream"},
        {".profile", "application/octet-stream"},
        {"a.unknownext", "application/octet-stream"},
        {"x/..", "application/octet-stream"},
        {"dir.pdf/plain", "application/octet-stream"},
        {"a.tar.gz", "application/gzip"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for_name(name), type) << name;
}

TEST(AttachmentDelete, ByRevisionWithItsRefusals) {
    TestApp t;
    const std::string r1 = put_doc(t, "doc1", "{}");
    const std::string r2 = put_attachment(t, "doc1", "img/logo.png", r1, "png", "image/png");
    const std::string r3 = put_attachment(t, "doc1", "b.txt", r2, "b", "text/plain");
    struct Case {
        // An empty if_match means that the header is not sent.
        std::string target, if_match;
        uint16_t status;
        std::string error;
    };
    // A revision that was never written gives status 409 although its error reads not_found, and
    // this comes before the question whether the attachment exists. Query and If-Match may both be
    // present only if they agree.
    const std::vector<Case> cases = {
        {"/alldata/never/a.txt", "", 409, "conflict: Document update conflict."},
        {"/alldata/doc1/b.txt?rev=" + r3, "\"" + r2 + "\"", 400,
         "bad_request: Document rev and etag have different values"},
        {"/alldata/doc1/b.txt?rev=", "", 400, "bad_request: Invalid rev format"},
        {"/alldata/doc1/b.txt?rev=abc", "", 400, "bad_request: Invalid rev format"},
        {"/other/doc1/b.txt?rev=abc", "", 404, "not_found: Database does not exist."},
        {"/alldata/doc1/b.txt?rev=" + rev(9, 'f'), "", 409, "not_found: missing_rev"},
        {"/alldata/never/b.txt?rev=" + rev(1, 'f'), "", 409, "not_found: missing_rev"},
        {"/alldata/doc1/none.txt?rev=" + r3, "", 404, "not_found: Document is missing attachment"},
    };
    for (const auto& c : cases) {
        Request request = Request::make("DELETE", c.target);
        if (!c.if_match.empty()) request.headers.add("If-Match", c.if_match);
        const Reply reply = run(t.app->handle(std::move(request)));
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(error_of(reply), c.error) << c.target;
    }
    // A superseded revision is never "missing_rev".
    const Reply stale = t.call("DELETE", "/alldata/doc1/b.txt?rev=" + r2);
    // Either status is accepted here; the fixed rule is the one below, that a revision once
    // current is not reported as unknown.
    EXPECT_TRUE(stale.status == 409 || stale.status == 404) << stale.body;
    EXPECT_NE(error_of(stale), "not_found: missing_rev");

    // r3 is sent as a weak, quoted tag, so the prefix and the quotes have to be removed before the
    // comparison. The refusals above must have left r3 current for this to succeed.
    const Reply removed = t.call("DELETE", "/alldata/doc1/img/logo.png", "", {{"If-Match", "W/\"" + r3 + "\""}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    const std::string r4(body_of(removed).at("rev").as_string());
    EXPECT_EQ(removed.body, R"({"id":"doc1","ok":true,"rev":")" + r4 + R"("})");
    // Creation and two attachment writes made generations 1 to 3, so the removal is the fourth.
    EXPECT_EQ(r4.substr(0, 2), "4-");
    EXPECT_EQ(error_of(t.call("GET", "/alldata/doc1/img/logo.png")), "not_found: Document is missing attachment");
    EXPECT_EQ(t.call("GET", "/alldata/doc1/b.txt").body, "b");
}

TEST(AttachmentDelete, DesignDocumentsNeedAnAdministrator) {
    TestApp t;
    const std::string r1 = put_doc(t, "_design%2Fapp", "{}");
    // Written before the change of user below, since changing a design document needs an
    // administrator. No content type is passed, and the read then expects the one that belongs to
    // the .svg name.
    const std::string r2 = put_attachment(t, "_design/app", "logo.svg", r1, "<svg/>", "");
    act_as(t, LAN_USER);
    EXPECT_EQ(t.call("GET", "/alldata/_design%2Fapp/logo.svg").headers.get("Content-Type"), "image/svg+xml");
    // r2 is the current revision, so the refusal is about the user and not a conflict.
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_design%2Fapp/logo.svg?rev=" + r2)),
              "unauthorized: You are not authorized");
    EXPECT_EQ(t.call("GET", "/alldata/_design%2Fapp/logo.svg").body, "<svg/>");
}

}  // namespace
}  // namespace dorvikdb::server
