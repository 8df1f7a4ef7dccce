// The kitchen app under /kitchen: the redirect, the path refusals, the build without the app, and the content
// and cache headers of each kind of file.
#include "lan_kitchen/routes/tests/kitchen_hub.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using kitchen_test::KitchenHub;
using tezgaro::lan_kitchen::EmbeddedFile;

// Checks what the routes under /kitchen answer from a small table of embedded files, through hubs
// built with that table or with none. An unsafe path is a 404 in either build; a well-formed one
// is a 503 without the app, and with it a 404 when no file has that exact name. The table has
// static lifetime, so a hub's view of it stays valid for the whole test.
constexpr std::array<EmbeddedFile, 5> FILES{{
    {"assets/index-x.css", "css"},
    {"assets/index-x.js", "js"},
    {"index.html", "<html>"},
    {"isrgrootx1.crt", "der"},
    {"manifest.json", "{}"},
}};

// The hub holds no files here, so the redirect does not depend on the app being built in.
TEST(KitchenApp, TheBareFolderNameRedirectsToTheFolder) {
    KitchenHub hub;
    const auto served = hub.serve("GET", "/kitchen");
    EXPECT_EQ(served.reply.status, 308);
    EXPECT_EQ(served.header("Location"), "/kitchen/");
}

// "/kitchen/" answers with index.html. Files under assets/ may be kept for 31,536,000 seconds,
// which is 365 days, without asking again; the others must be revalidated before each reuse.
TEST(KitchenApp, EachFileCarriesItsTypeItsCacheRuleAndNosniff) {
    KitchenHub hub("T1", FILES);
    const struct {
        const char* target;
        const char* body;
        const char* type;
        const char* cache;
    } cases[] = {
        {"/kitchen/", "<html>", "text/html; charset=utf-8", "no-cache"},
        {"/kitchen/index.html", "<html>", "text/html; charset=utf-8", "no-cache"},
        {"/kitchen/assets/index-x.js", "js", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"},
        {"/kitchen/assets/index-x.css", "css", "text/css; charset=utf-8", "public, max-age=31536000, immutable"},
        {"/kitchen/manifest.json", "{}", "application/json", "no-cache"},
        {"/kitchen/isrgrootx1.crt", "der", "application/x-x509-ca-cert", "no-cache"},
    };
    for (const auto& c : cases) {
        const auto served = hub.serve("GET", c.target);
        EXPECT_EQ(served.reply.status, 200) << c.target;
        EXPECT_EQ(served.reply.body_bytes(), c.body) << c.target;
        EXPECT_TRUE(served.reply.body.empty()) << "the file was copied: " << c.target;
        EXPECT_EQ(served.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(served.header("Cache-Control"), c.cache) << c.target;
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff") << c.target;
    }
}

// With no dot the whole name counts, so "png" is an image, while "a." leaves an empty ending and
// falls to application/octet-stream. Case counts too, so "a.PNG" gets no image type.
TEST(KitchenApp, TheContentTypeFollowsTheTextAfterTheLastDot) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.mjs", "text/javascript; charset=utf-8"}, {"a.webmanifest", "application/manifest+json"},
        {"a.b.png", "image/png"},                    {"a.svg", "image/svg+xml"},
        {"a.ico", "image/x-icon"},                   {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},                   {"a.txt", "text/plain; charset=utf-8"},
        {"a.PNG", "application/octet-stream"},       {"png", "image/png"},
        {"a.", "application/octet-stream"},          {"a.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(tezgaro::lan_kitchen::kitchen_content_type(c.path), c.type) << c.path;
}

// Most of these would name index.html once the dots or the double slash were resolved; they are
// refused instead of resolved.
TEST(KitchenApp, UnsafeAndUnknownPathsAreNotFoundAndNeverThePage) {
    for (const bool with_app : {true, false}) {
        // Both branches build a temporary, so the hub is made directly in place; it could not be
        // moved here.
        KitchenHub hub = with_app ? KitchenHub("T1", FILES) : KitchenHub("T1");
        for (const char* target : {"/kitchen/assets/", "/kitchen//index.html", "/kitchen/./index.html",
                                   "/kitchen/a/../index.html", "/kitchen/%2e%2e/index.html"}) {
            const auto served = hub.serve("GET", target);
            EXPECT_EQ(served.reply.status, 404) << target;
            EXPECT_EQ(served.reply.body_bytes(), "") << target;
        }
    }
    // These paths are well formed, so only a hub with files answers 404; INDEX.HTML shows that the
    // lookup minds case.
    KitchenHub hub("T1", FILES);
    EXPECT_EQ(hub.serve("GET", "/kitchen/missing.html").reply.status, 404);
    EXPECT_EQ(hub.serve("GET", "/kitchen/INDEX.HTML").reply.status, 404);
}

TEST(KitchenApp, ABuildWithoutTheAppSaysSo) {
    KitchenHub hub;
    for (const char* target : {"/kitchen/", "/kitchen/index.html", "/kitchen/anything"}) {
        const auto served = hub.serve("GET", target);
        EXPECT_EQ(served.reply.status, 503) << target;
        EXPECT_EQ(served.reply.body, "Mutfak ekranı bu kasa derlemesinde yok.") << target;
    }
}

}  // namespace
