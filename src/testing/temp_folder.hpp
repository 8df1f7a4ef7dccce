// A fresh folder per test, removed with everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::testing {

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string, and path_ is taken from it only afterwards.
        std::string name = (std::filesystem::temp_directory_path() / "tezgaro-test-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = name;
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal without throwing, which matters because
        // an exception leaving a destructor ends the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tezgaro::testing
