/*
 * Keeps the key as text in a file of the data folder: written atomically, read back only when it
 * has the exact form of a key, and wiped by an overwrite with "0" characters before the unlink.
 * Since the wipe has two steps, a stop between them or a failed unlink can leave a file of zeros.
 * Reading treats such a file as no key, and key_file_is_wiped tells it from a file that is missing
 * or damaged.
 */
#include "lib/secure_key/key_file.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace tezgaro::lib::secure_key {

namespace {

constexpr std::string_view WIPE_FAILED = "[secure_key] anahtar dosyası silinemedi: ";

std::string os_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The data folder with its missing parents; the folder itself 0700 when it is made here, as it will hold the key.
std::expected<void, std::string> make_key_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(folder.parent_path().string() + ": " + error.message());
    // mkdir sets the mode as it creates the folder, so there is no moment with wider access. A
    // folder that already exists is accepted with the mode it has.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(folder.string() + ": " + os_error_text(errno));
    }
    // EEXIST also comes when a plain file has this name, so the kind is checked separately.
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(folder.string() + ": " + os_error_text(ENOTDIR));
    }
    return {};
}

// Writes `length` "0" characters from the start of the open file and flushes them; false on any failure.
bool overwrite_with_zeros(common::FileSystem& fs, int fd, size_t length) {
    const std::string zeros(length, '0');
    size_t done = 0;
    while (done < zeros.size()) {
        // A write may be partial: of 64 zeros with 40 taken, the next round writes the remaining
        // 24 from offset 40.
        const ssize_t n = fs.write(fd, zeros.data() + done, zeros.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Flushed before the caller unlinks the file; otherwise the zeros might still be only in
    // memory when the name goes.
    return fs.fsync(fd) == 0;
}

// Longer runs count too, because the wipe covers the file's whole size: a key with a line break
// after it leaves one zero more than KEY_TEXT_LENGTH.
bool is_wipe_residue(std::string_view text) {
    return text.size() >= KEY_TEXT_LENGTH && std::ranges::all_of(text, [](char c) { return c == '0'; });
}

}  // namespace

KeyLog standard_error_log() {
    return [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

// The length must match exactly and the hex digits must be lower case: "A" is refused where "a"
// passes.
bool is_key_text(std::string_view text) {
    return text.size() == KEY_TEXT_LENGTH &&
        std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An unreadable file, invalid UTF-8, text of another form and wipe residue all give none. Space
// around the key is tolerated.
std::optional<std::string> read_key_file(const std::filesystem::path& folder) {
    auto bytes = common::read_file(folder / KEY_FILE);
    if (!bytes || !common::is_valid_utf8(*bytes)) return std::nullopt;
    const std::string_view trimmed = common::trim(*bytes);
    // Zeros of exactly the key's length would pass is_key_text, so the residue test is needed as
    // well.
    if (!is_key_text(trimmed) || is_wipe_residue(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

bool key_file_is_wiped(const std::filesystem::path& folder) {
    auto bytes = common::read_file(folder / KEY_FILE);
    return bytes && is_wipe_residue(common::trim(*bytes));
}

// The text is written as given; read_key_file returns it later only if it passes is_key_text, so
// the caller must pass a key of that form.
std::expected<void, std::string> write_key_file(const std::filesystem::path& folder, std::string_view key,
                                                const KeyFileIo& io) {
    if (auto made = make_key_folder(folder); !made) return made;
    auto written = common::write_file_atomic(folder / KEY_FILE, key, {.mode = 0600, .fs = io.fs});
    if (!written) return std::unexpected(written.error().text());
    return {};
}

void wipe_key_file(const std::filesystem::path& folder, const KeyFileIo& io) {
    common::FileSystem& fs = io.fs != nullptr ? *io.fs : common::system_file_system();
    const auto path = folder / KEY_FILE;
    // The overwrite's outcome is not looked at: the unlink follows whatever it did.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    // Opened without O_TRUNC, so that the zeros go over the existing bytes; truncating would drop
    // the old content without overwriting it.
    const int fd = fs.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        // At least a key's length is written, even when the size is smaller or could not be read;
        // a longer file is covered to its end.
        overwrite_with_zeros(fs, fd, std::max<size_t>(KEY_TEXT_LENGTH, size_error ? 0 : size));
        fs.close(fd);
    }
    // A missing file is logged too, since its unlink fails; the caller gets no result either way.
    if (fs.unlink(path.c_str()) != 0) io.log(std::string(WIPE_FAILED) + os_error_text(errno));
}

}  // namespace tezgaro::lib::secure_key
