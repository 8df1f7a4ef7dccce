// A fresh folder per test, removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tezgaro::app_testing {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tezgaro-lib-XXXXXX").native();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace tezgaro::app_testing
