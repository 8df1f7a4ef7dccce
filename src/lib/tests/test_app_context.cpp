// The shipped application context against the front end's build output it was made from: every file embedded
// byte for byte, every file the page names present, the policy computed from the scripts, the page's head and
// the manifest as committed, and the window's grants.
#include "lib/app_context.hpp"
#include "lib/capabilities.hpp"
#include "lib/scheme_assets.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tezgaro;

const fs::path DIST = TEZGARO_UI_DIST;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::set<std::string> dist_files() {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(DIST)) {
        // The leading slash and generic separators give the form of the asset keys:
        // themes/dark.css under DIST becomes /themes/dark.css.
        if (entry.is_regular_file()) files.insert("/" + entry.path().lexically_relative(DIST).generic_string());
    }
    return files;
}

const lib::AppContext& context() {
    // Built on first use and shared by the tests in this file; being const, it cannot be changed
    // by one test for the next.
    static const lib::AppContext built = lib::make_app_context();
    return built;
}

std::string served(std::string_view path) {
    const auto reply = lib::serve_scheme_request(context(), "tezgaro://localhost" + std::string(path));
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a wrong
    // status the body is still returned, and the caller's own checks go on with it.
    EXPECT_EQ(reply.status, 200) << path;
    return reply.body;
}

TEST(AppContext, EveryKeyIsAFileOfDistAndDecodesToItsExactBytes) {
    std::set<std::string> keys;
    for (const auto& [key, asset] : context().assets) keys.insert(key);
    // Comparing whole sets catches both a file that was not embedded and an embedded key with no
    // file on disk.
    EXPECT_EQ(keys, dist_files()) << "the build embedded another ui/dist than the one on disk (rebuild)";
    for (const auto& [key, asset] : context().assets) {
        std::string plain;
        ASSERT_TRUE(lib::decode_asset(asset, plain)) << key;
        // substr(1) drops the leading slash; with it the right-hand side would be an absolute path
        // and would replace DIST instead of extending it.
        EXPECT_EQ(plain, read(DIST / key.substr(1))) << key;
        // The stored form may exceed the plain size by at most 15 bytes, which bounds the cost for
        // files that do not shrink.
        EXPECT_LT(asset.stored.size(), asset.plain_size + 16) << key;
    }
    for (const auto& [key, mime] : {std::pair{"/index.html", "text/html"},
                                    {"/sw.js", "text/javascript"},
                                    {"/manifest.webmanifest", "application/manifest+json"},
                                    {"/themes/dark.css", "text/css"},
                                    {"/icons/icon-512.png", "image/png"}}) {
        // ASSERT stops the test here, so the next line never dereferences the end iterator.
        ASSERT_TRUE(context().assets.contains(key)) << key;
        EXPECT_EQ(context().assets.find(key)->second.mime, mime) << key;
    }
}

TEST(AppContext, AStoredStreamThatDecodesToAnotherSizeIsRefused) {
    const auto asset = lib::make_asset(std::string(5000, 'x') + "end", "text/plain");
    std::string out;
    // The plain size is 5003, so the intact stream is offered with 5002, 5004 and 0, and each must
    // be refused.
    for (const size_t size : {asset.plain_size - 1, asset.plain_size + 1, size_t{0}}) {
        EXPECT_FALSE(lib::decode_asset(asset.stored, size, out)) << size;
    }
    // The opposite case: the size is right but the stream lacks its last byte.
    EXPECT_FALSE(
        lib::decode_asset(std::string_view(asset.stored).substr(0, asset.stored.size() - 1), asset.plain_size, out));
    // The true pair is decoded last into the same string, which shows that nothing from the
    // refused attempts stays in the result.
    ASSERT_TRUE(lib::decode_asset(asset, out));
    EXPECT_EQ(out, std::string(5000, 'x') + "end");
}

TEST(AppContext, EveryFileThePageAndTheManifestNameIsEmbeddedAndNothingComesFromOutside) {
    const std::string page = served("/index.html");
    const std::string manifest = served("/manifest.webmanifest");
    // Matches only double-quoted attributes. The manifest's pattern also expects exactly one space
    // after the colon, so both depend on how the build formats its output.
    const std::regex reference(R"re((?:src|href)="([^"]*)")re");
    const std::regex icon(R"re("src": "([^"]*)")re");
    size_t seen = 0;
    for (const auto& [text, pattern] : {std::pair{&page, &reference}, {&manifest, &icon}}) {
        for (std::sregex_iterator it(text->begin(), text->end(), *pattern), end; it != end; ++it) {
            const std::string target = (*it)[1];
            ++seen;
            // A target such as //host/x also starts with a slash, but a browser reads it as an
            // address on another host.
            ASSERT_TRUE(target.starts_with("/") && !target.starts_with("//")) << target;
            EXPECT_TRUE(context().assets.contains(target)) << target;
        }
    }
    // Without a lower bound the loop would pass if a pattern stopped matching and found no
    // references at all.
    EXPECT_GE(seen, 10u);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(read(DIST / "themes/dark.css").find("url(http"), std::string::npos);
}

std::string sha256_base64(const std::string& bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // 32 digest bytes become 44 base64 characters and a terminating zero, which fit in 64.
    // EVP_EncodeBlock's result does not count the zero.
    std::array<unsigned char, 64> text{};
    const int size = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(size));
}

TEST(AppContext, ThePolicyIsTheOneComputedFromTheScriptsOfDist) {
    std::string hashes;
    size_t scripts = 0;
    // The set is sorted, so the hashes are joined in path order. The comparison below is of the
    // whole string, so the embedded policy must list them in that same order.
    for (const auto& file : dist_files()) {
        if (!file.ends_with(".js")) continue;
        hashes += " 'sha256-" + sha256_base64(read(DIST / file.substr(1))) + "'";
        ++scripts;
    }
    EXPECT_GE(scripts, 3u) << "the page's script, sw.js and the worker's runtime";
    const std::string expected = "default-src 'self'; script-src 'self'" + hashes +
        "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
        "connect-src 'self' ipc: http://ipc.localhost http: " TEZGARO_CONNECT_SOURCES
        "; base-uri 'self'; form-action 'none'; object-src 'none'";
    EXPECT_EQ(context().csp, expected);
    // The policy file carries a final newline that the context's string does not.
    EXPECT_EQ(read(TEZGARO_EMBEDDED_POLICY), expected + "\n") << "the policy the e2e bench serves its pages under";
}

// The build's hashed names change with every build; the golden holds them masked.
std::string head_masked(const std::string& page) {
    const auto start = page.find("<head>");
    const auto end = page.find("</head>");
    EXPECT_NE(end, std::string::npos);
    // The 7 is the length of the closing tag, so the excerpt includes it.
    const std::string head = page.substr(start, end + 7 - start);
    // The hash must be exactly eight characters before a listed extension: index-AbCd1234.js
    // becomes index-HASH.js, while a name without such a part stays as it is.
    return std::regex_replace(head, std::regex(R"(-[A-Za-z0-9_-]{8}\.(js|css|woff2?|ttf|eot|svg)\b)"), "-HASH.$1");
}

TEST(AppContext, ThePageHeadAndTheManifestAreTheCommittedOnes) {
    const fs::path golden = TEZGARO_APP_CONTEXT_GOLDEN;
    EXPECT_EQ(served("/manifest.webmanifest"), read(golden / "manifest.webmanifest"));
    const std::string page = served("/index.html");
    // The golden ends with a newline, which the excerpt lacks.
    EXPECT_EQ(head_masked(page) + "\n", read(golden / "index-head.html"));
    EXPECT_NE(page.find("<html lang=\"tr\">"), std::string::npos);
    EXPECT_NE(page.find("<body>\n    <div id=\"app\"></div>\n  </body>"), std::string::npos);
}

TEST(AppContext, TheWindowTheSettingsAndTheGrantsAreTheShippedOnes) {
    const auto& c = context();
    EXPECT_EQ(c.config.product_name, "Tezgaro POS");
    EXPECT_EQ(c.config.version, TEZGARO_APP_VERSION_TEXT);
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.page, "index.html");
    EXPECT_EQ(c.window.title, "Tezgaro POS");
    EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(800, 600));
    EXPECT_EQ(c.facilities.deep_link_scheme, "com.tezgaro.pos");
    // The target and arch placeholders are compared as literal text; the context holds them
    // unfilled.
    EXPECT_EQ(c.facilities.update_endpoint,
              "https://" TEZGARO_UPDATE_HOST_TEXT "/pos/updates/latest-{{target}}-{{arch}}.json");
    EXPECT_EQ(c.facilities.install_mode, "passive");

    using enum lib::GrantScope;
    // Each row is facility, operation and scope, so a file operation that lost its backups scope
    // fails just like a missing or an extra grant.
    const std::set<std::tuple<std::string_view, std::string_view, lib::GrantScope>> expected = {
        {"fs", "exists", backups},          {"fs", "read_text_file", backups},
        {"fs", "write_text_file", backups}, {"process", "restart", none},
        {"updater", "check", none},         {"updater", "download", none},
        {"updater", "install", none},       {"updater", "download_and_install", none},
        {"window", "set_fullscreen", none}, {"window", "is_fullscreen", none}};
    std::set<std::tuple<std::string_view, std::string_view, lib::GrantScope>> rows;
    for (const auto& grant : c.capabilities) rows.emplace(grant.facility, grant.operation, grant.scope);
    EXPECT_EQ(rows, expected);
    // The set above swallows duplicates, so only the size of the original table can reveal them.
    EXPECT_EQ(c.capabilities.size(), expected.size()) << "no row twice";
}

// The embed tool stops the build on a dist it cannot ship whole, and leaves its earlier output as it was.
TEST(EmbedTool, RefusesADistItCannotShipAndKeepsItsEarlierOutput) {
    tezgaro::testing::TempFolder work;
    const fs::path out = work / "assets.cpp";
    const fs::path policy = work / "policy.txt";
    // Known contents in both outputs let the refused runs below show that neither file was emptied
    // or rewritten.
    std::ofstream(out) << "earlier";
    std::ofstream(policy) << "earlier";
    const auto run = [&](const fs::path& dist) {
        // The single quotes keep folder names with spaces, such as "no index.html", as one
        // argument. The tool's error text is discarded because the refusals are expected.
        const std::string command = std::string(TEZGARO_EMBED) + " --dist '" + dist.native() + "' --out '" +
            out.native() + "' --policy-out '" + policy.native() + "' 2>/dev/null";
        return std::system(command.c_str());
    };
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
    };
    const Case cases[] = {
        {"no index.html", {{"app.js", "1"}}},
        {"a file of no served type", {{"index.html", "<p>"}, {"data.bin", "x"}}},
        {"no folder at all", {}},
    };
    for (const auto& c : cases) {
        const fs::path dist = work / c.what;
        // The case without files leaves its folder unmade, so the tool is given a path that does
        // not exist.
        if (!c.files.empty()) fs::create_directories(dist);
        for (const auto& [name, text] : c.files) std::ofstream(dist / name) << text;
        EXPECT_NE(run(dist), 0) << c.what;
        EXPECT_EQ(read(out), "earlier") << c.what;
        EXPECT_EQ(read(policy), "earlier") << c.what;
    }
    const fs::path good = work / "good";
    fs::create_directories(good / "assets");
    std::ofstream(good / "index.html") << "<p>";
    std::ofstream(good / "assets" / "a.js") << "1;";
    ASSERT_EQ(run(good), 0);
    EXPECT_NE(read(out).find("\"/assets/a.js\""), std::string::npos);
    // A position of 0 means the policy begins with this text. The semicolon right after the hash
    // shows that the one script is the only source added, and that index.html is not hashed.
    EXPECT_EQ(read(policy).find("default-src 'self'; script-src 'self' 'sha256-" + sha256_base64("1;") + "';"), 0u);
}

}  // namespace
