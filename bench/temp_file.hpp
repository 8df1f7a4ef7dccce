// A benchmark's input file: the given bytes under the given name in a fresh temporary folder, which goes when
// the object does.
#pragma once

#include "common/file.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace bench {

struct TempFile {
    std::filesystem::path folder;
    std::filesystem::path path;
    std::string bytes;

    TempFile(std::string_view prefix, std::string_view name, std::string content) : bytes(std::move(content)) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        path = folder / name;
        if (!common::write_file_atomic(path, bytes)) std::abort();
    }
    ~TempFile() { std::filesystem::remove_all(folder); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

}  // namespace bench
