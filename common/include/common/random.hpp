// Random bytes and random ids from the system's random source (OpenSSL's generator). The source sits behind a
// small interface so that tests can put a failing one in place: a failed source is an error value for the
// caller to report, never bytes that might repeat.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace common {

struct RandomError {
    std::string message;
};

struct RandomSource {
    virtual ~RandomSource() = default;
    // Fills `out` entirely; false when the source cannot.
    virtual bool fill(std::span<unsigned char> out) = 0;
};

// OpenSSL's generator.
RandomSource& system_random_source();

// Puts `source` in place of the system's for the whole process (tests); null puts the system's back. Returns
// the one it replaces. The caller keeps `source` alive while it is in place.
RandomSource* set_random_source(RandomSource* source);

std::expected<void, RandomError> random_bytes(std::span<unsigned char> out);
// The same from a given source (a caller that holds its own, such as a test's failing one).
std::expected<void, RandomError> random_bytes(RandomSource& source, std::span<unsigned char> out);

// A random version-4 UUID as 32 lower-case hex digits ("3f2a…"), and in its 8-4-4-4-12 form with hyphens.
std::expected<std::string, RandomError> random_uuid_hex();
std::expected<std::string, RandomError> random_uuid_text();

}  // namespace common
