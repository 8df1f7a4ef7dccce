// tzg-sign-update: the feed's signing step for tests.
//   keygen DIR                           writes DIR/update.pub and DIR/update.key (0600); prints the setting
//   sign DIR FILE COMMENT [--plain]      prints the detached signature of FILE ("ED"; "Ed" with --plain)
//   manifest DIR FILE VERSION URL        prints the feed's manifest of FILE, signed "version:VERSION"
#include "common/file.hpp"
#include "lib/updater/signing.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "tzg-sign-update: %s\n", text.c_str());
    return 1;
}

struct Inputs {
    tezgaro::lib::updater::testing::SigningKey key;
    std::string bytes;
};

// The secret key in `dir` and the bytes of `file`, or the error's text.
std::expected<Inputs, std::string> read_inputs(const char* dir, const char* file) {
    auto secret = common::read_file(std::filesystem::path(dir) / "update.key");
    if (!secret) return std::unexpected(secret.error().text());
    auto key = tezgaro::lib::updater::testing::read_secret_key_text(*secret);
    if (!key) return std::unexpected(key.error());
    auto bytes = common::read_file(file);
    if (!bytes) return std::unexpected(bytes.error().text());
    return Inputs{*key, std::move(*bytes)};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tezgaro::lib::updater::testing;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) {
        const std::filesystem::path dir = argv[2];
        const auto key = generate_key();
        if (auto w = common::write_file_atomic(dir / "update.key", secret_key_text(key), {.mode = 0600}); !w)
            return fail(w.error().text());
        if (auto w = common::write_file_atomic(dir / "update.pub", public_key_file(key)); !w)
            return fail(w.error().text());
        std::printf("%s\n", public_key_setting(key).c_str());
        return 0;
    }
    if (command == "sign" && (argc == 5 || (argc == 6 && std::string_view(argv[5]) == "--plain"))) {
        auto in = read_inputs(argv[2], argv[3]);
        if (!in) return fail(in.error());
        const std::string signature = sign(in->key, in->bytes, argv[4], argc != 6);
        std::fwrite(signature.data(), 1, signature.size(), stdout);
        return 0;
    }
    if (command == "manifest" && argc == 6) {
        auto in = read_inputs(argv[2], argv[3]);
        if (!in) return fail(in.error());
        const std::string version = argv[4];
        const boost::json::object manifest{{"version", version},
                                           {"notes", "Sürüm " + version},
                                           {"url", argv[5]},
                                           {"size", in->bytes.size()},
                                           {"signature", sign(in->key, in->bytes, "version:" + version)}};
        std::printf("%s\n", boost::json::serialize(manifest).c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: tzg-sign-update keygen DIR | sign DIR FILE COMMENT [--plain] | manifest DIR FILE VERSION URL\n");
    return 2;
}
