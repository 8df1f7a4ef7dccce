// The key text and its file in the data folder: the fallback when the credential store does not work. The file
// holds the key in clear, so it is written crash-safely with mode 0600 and, once the store holds the key,
// overwritten before it is unlinked.
#pragma once

#include "common/file.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::secure_key {

inline constexpr std::string_view KEY_FILE = "secure-storage.key";
inline constexpr size_t KEY_TEXT_LENGTH = 64;

// A log line, written whole (prefix included).
using KeyLog = std::function<void(std::string_view line)>;
// Standard error, one line each.
KeyLog standard_error_log();

struct KeyFileIo {
    KeyLog log = standard_error_log();
    common::FileSystem* fs = nullptr;  // the real system when null
};

// Exactly 64 of 0-9 and a-f.
bool is_key_text(std::string_view text);

// The file's key, trimmed of white space at both ends; none for a missing, unreadable, non-UTF-8 or invalid
// file, which stays as it is. What a wipe leaves (all "0") is no key: handed out, it would be a key anyone knows.
std::optional<std::string> read_key_file(const std::filesystem::path& folder);
// Whether the file holds what a wipe whose unlink failed leaves behind, to be unlinked again.
bool key_file_is_wiped(const std::filesystem::path& folder);

// Makes the folder (0700 when it is made here, its missing parents too) and replaces the file with the key,
// mode 0600. The error is the operating system's text.
std::expected<void, std::string> write_key_file(const std::filesystem::path& folder, std::string_view key,
                                                const KeyFileIo& io = {});

// Overwrites the file in place with "0" characters (64, or the whole length of a longer file), flushes that to
// the disk, then unlinks it: a rename or a truncation would leave the old blocks holding the key. Never fails;
// a file that cannot be unlinked is logged and stays.
void wipe_key_file(const std::filesystem::path& folder, const KeyFileIo& io = {});

}  // namespace tezgaro::lib::secure_key
