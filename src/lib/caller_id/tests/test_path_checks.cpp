// The path refusals in their order and with their texts, on real files in a temporary folder.
#include "lib/caller_id/path_checks_private.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tezgaro::lib::caller_id;
namespace fs = std::filesystem;

TEST(PathChecks, EachRefusalHasItsTextNamingTheVariable) {
    // The full sentences are written out instead of being built from CID_PATH_ERRORS, so a change
    // to the table or to the way its parts are joined shows up here.
    const std::pair<CidPathError, std::string_view> texts[] = {
        {CidPathError::not_set,
         "C812A için TEZGARO_CIDSHOW_DLL tanımlı değil; resmi CIDShow SDK içindeki cid.dll dosyasının mutlak yolunu "
         "girin."},
        {CidPathError::network_path, "TEZGARO_CIDSHOW_DLL UNC (ağ) yolu olamaz."},
        {CidPathError::not_absolute, "TEZGARO_CIDSHOW_DLL mutlak bir cid.dll yolu olmalıdır."},
        {CidPathError::not_reachable, "TEZGARO_CIDSHOW_DLL, içindeki cid.dll dosyasına erişilemiyor."},
        {CidPathError::not_cid_dll, "TEZGARO_CIDSHOW_DLL yalnız cid.dll dosyasını gösterebilir."},
        {CidPathError::not_a_file, "TEZGARO_CIDSHOW_DLL bir cid.dll dosyasını göstermiyor."},
    };
    for (const auto& [kind, text] : texts) EXPECT_EQ(cid_path_error_text(kind), text);
}

TEST(PathChecks, RefusedInOrderAndAcceptedOnlyForAFileNamedCidDll) {
    tezgaro::testing::TempFolder folder;
    const fs::path root = folder.path();
    // dir/cid.dll is a directory bearing the library's name: it passes the name check and is
    // refused only by the last one.
    for (const char* dir : {"sdk", "upper", "other", "dir/cid.dll", "links"}) fs::create_directories(root / dir);
    // One byte is enough, because the checks look at the path and the file type and do not open
    // the file.
    for (const char* file : {"sdk/cid.dll", "upper/CID.DLL", "other/CIDShow.dll"}) std::ofstream(root / file) << "x";
    // The two links are opposites. links/cid.dll has the right name but leads to CIDShow.dll and
    // is refused; links/vendor.so has a wrong name but leads to sdk/cid.dll and is accepted.
    fs::create_symlink(root / "other/CIDShow.dll", root / "links/cid.dll");
    fs::create_symlink(root / "sdk/cid.dll", root / "links/vendor.so");
    const std::string r = root.string();
    // Accepted paths come back resolved, so they are compared under this root; r may itself
    // contain symbolic links.
    const std::string real = fs::canonical(root).string();

    // Several rows would fail more than one check and so fix the order. "\xFF/cid.dll" is also
    // relative, yet gives not_set. "/" is a directory, yet its empty name is refused first. A
    // slash after sdk/cid.dll makes realpath fail, since a file is not a folder, hence
    // not_reachable.
    const struct {
        // No value stands for a missing variable and is passed on as null; an empty string is a
        // set variable and fails as not absolute.
        std::optional<std::string> value;
        std::optional<CidPathError> refusal;
        std::string accepted;  // the resolved path
    } cases[] = {
        {std::nullopt, CidPathError::not_set, ""},
        {"\xFF/cid.dll", CidPathError::not_set, ""},
        // Refused before any file access, though the path would resolve here.
        {"//" + r + "/sdk/cid.dll", CidPathError::network_path, ""},
        {"\\\\server\\share\\cid.dll", CidPathError::network_path, ""},
        {"  //server/cid.dll", CidPathError::network_path, ""},
        {"", CidPathError::not_absolute, ""},
        {"cid.dll", CidPathError::not_absolute, ""},
        {"sdk\\cid.dll", CidPathError::not_absolute, ""},
        {"C:\\CIDShow\\cid.dll", CidPathError::not_absolute, ""},
        {r + "/missing/cid.dll", CidPathError::not_reachable, ""},
        {r + "/sdk/cid.dll/", CidPathError::not_reachable, ""},
        {r + "/other/CIDShow.dll", CidPathError::not_cid_dll, ""},
        {r + "/links/cid.dll", CidPathError::not_cid_dll, ""},  // the resolved name counts
        {"/", CidPathError::not_cid_dll, ""},
        {r + "/dir/cid.dll", CidPathError::not_a_file, ""},
        {r + "/sdk/cid.dll", std::nullopt, real + "/sdk/cid.dll"},
        {" \t" + r + "/sdk/../sdk/cid.dll\n ", std::nullopt, real + "/sdk/cid.dll"},
        {"\xE3\x80\x80" + r + "/sdk/cid.dll\xC2\xA0", std::nullopt, real + "/sdk/cid.dll"},  // Unicode spaces
        {r + "/upper/CID.DLL", std::nullopt, real + "/upper/CID.DLL"},
        {r + "/links/vendor.so", std::nullopt, real + "/sdk/cid.dll"},
    };
    for (const auto& c : cases) {
        const auto checked = check_cid_path(c.value ? c.value->c_str() : nullptr);
        const std::string shown = c.value.value_or("(missing)");
        if (c.refusal) {
            // Asserted, not merely expected: error() may be read only when the result holds no
            // path, and the accepted branch needs the reverse before it reads the path.
            ASSERT_FALSE(checked) << shown << " gave " << *checked;
            EXPECT_EQ(checked.error(), *c.refusal) << shown;
        } else {
            ASSERT_TRUE(checked) << shown << ": " << cid_path_error_text(checked.error());
            EXPECT_EQ(*checked, c.accepted);
        }
    }
}

}  // namespace
