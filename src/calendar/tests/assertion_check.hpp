// Checks of a signed assertion shared by the calendar tests: its three parts decoded, and its signature
// verified by the openssl command with the test signer's public key.
#pragma once

#include "common/base64.hpp"
#include "testing/fake_https/fake_https_peer.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tezgaro::calendar::testing {

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The decoded header and claims, and whether the signature verifies; empty parts for a text of another shape.
struct Assertion {
    std::string header, claims;
    bool verified = false;
};

inline Assertion open_assertion(const std::string& jwt) {
    const size_t first = jwt.find('.');
    const size_t last = jwt.rfind('.');
    if (first == std::string::npos || first == last) return {};
    auto header = common::base64url_decode(jwt.substr(0, first));
    auto claims = common::base64url_decode(jwt.substr(first + 1, last - first - 1));
    auto signature = common::base64url_decode(jwt.substr(last + 1));
    if (!header || !claims || !signature) return {};
    const auto folder = std::filesystem::temp_directory_path() / ("tzg-assertion-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "input", std::ios::binary) << jwt.substr(0, last);
    std::ofstream(folder / "signature", std::ios::binary) << *signature;
    const std::string command = "openssl dgst -sha256 -verify '" + tezgaro::testing::test_signer_public_key().string() +
        "' -signature '" + (folder / "signature").string() + "' '" + (folder / "input").string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
    return {*header, *claims, output == "Verified OK\n"};
}

}  // namespace tezgaro::calendar::testing
