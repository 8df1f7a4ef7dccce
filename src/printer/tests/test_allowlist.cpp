// The allow-list: what normalisation keeps, what the allow rule lets through, and the file.
#include "printer/allowlist.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::printer;
using List = std::vector<std::string>;

TEST(Allowlist, NormalisationKeepsOnlyPrivateAddressesInTheirStoredForm) {
    const struct {
        std::string entry;
        std::string kept;  // "" when dropped
    } cases[] = {
        {"192.168.1.50", "192.168.1.50"},
        {"  192.168.1.50\t", "192.168.1.50"},
        {"192.168.1.50:9100", "192.168.1.50"},
        {"192.168.1.50:+9100", "192.168.1.50"},
        {"10.0.0.7:9101", "10.0.0.7:9101"},
        {"10.0.0.7:09101", "10.0.0.7:9101"},
        {"10.0.0.7:+9101", "10.0.0.7:9101"},
        {"127.0.0.1", "127.0.0.1"},
        {"172.16.0.1", "172.16.0.1"},
        {"172.31.255.254:1", "172.31.255.254:1"},
        {"10.0.0.7:65535", "10.0.0.7:65535"},
        {"\u00a0192.168.1.50\u3000", "192.168.1.50"},  // Unicode white space is trimmed too
        {"10.0.0.7:0", ""},
        {"10.0.0.7:65536", ""},
        {"10.0.0.7:99999999999999999999", ""},
        {"10.0.0.7:", ""},
        {"10.0.0.7:+", ""},
        {"10.0.0.7:-", ""},
        {"10.0.0.7:-1", ""},
        {"10.0.0.7:++1", ""},
        {"10.0.0.7:91 00", ""},
        {"10.0.0.7:9100:1", ""},
        {"8.8.8.8", ""},
        {"172.32.0.1", ""},
        {"172.15.0.1", ""},
        {"192.169.0.1", ""},
        {"printer.local", ""},
        {"10.0.0.0/24", ""},
        {"127.1", ""},
        {"0x7f.0.0.1", ""},
        {"010.0.0.1", ""},
        {"10.0.0.256", ""},
        {"::1", ""},
        {"[::1]:9100", ""},
        {"", ""},
        {"   ", ""},
        {std::string("10.0.0.1\0", 9), ""},
    };
    for (const auto& c : cases) {
        // Each entry is normalised in a list of its own, so neither the duplicate rule nor the
        // entry limit can affect the result.
        const List got = normalize_printer_allowlist(List{c.entry});
        EXPECT_EQ(got, c.kept.empty() ? List{} : List{c.kept}) << '"' << c.entry << '"';
    }
}

TEST(Allowlist, TheEightEntryListStoresTwo) {
    const List given = {"192.168.1.50:9100", " 192.168.1.50 ", "8.8.8.8",    "printer.local",
                        "10.0.0.7:9101",     "10.0.0.7:0",     "172.32.0.1", "10.0.0.0/24"};
    EXPECT_EQ(normalize_printer_allowlist(given), (List{"192.168.1.50", "10.0.0.7:9101"}));
}

// One valid entry and 63 invalid ones fill the limit, so the six valid addresses after them are
// not reached. If invalid entries were not counted, those six would appear in the result.
TEST(Allowlist, OnlyTheFirst64EntriesCountEvenWhenInvalid) {
    List given(64, "not an address");
    given[0] = "10.0.0.1";
    for (int i = 0; i < 6; ++i) given.push_back("10.0.1." + std::to_string(i + 1));
    ASSERT_EQ(given.size(), 70u);
    EXPECT_EQ(normalize_printer_allowlist(given), List{"10.0.0.1"});
}

TEST(Allowlist, AnEntryOf65BytesIsDropped) {
    const std::string address = "10.0.0.7:9101";  // 13 bytes; a port with leading zeros pads it
    // 9 bytes of address and colon, 51 zeros and 4 digits make 64.
    const std::string at64 = "10.0.0.7:" + std::string(64 - 13, '0') + "9101";
    const std::string at65 = "10.0.0.7:" + std::string(65 - 13, '0') + "9101";
    ASSERT_EQ(at64.size(), 64u);
    // With the blanks the entry has 68 bytes and is still kept, so the length is measured after
    // trimming.
    EXPECT_EQ(normalize_printer_allowlist(List{"  " + at64 + "  "}), List{address});
    // The port is still 9101 here; the one extra zero alone makes the entry too long.
    EXPECT_EQ(normalize_printer_allowlist(List{at65}), List{});
}

TEST(Allowlist, DuplicatesAreDroppedInOrder) {
    EXPECT_EQ(normalize_printer_allowlist(List{"10.0.0.2", "10.0.0.1:9100", "10.0.0.2:9100", "10.0.0.1"}),
              (List{"10.0.0.2", "10.0.0.1"}));
}

TEST(Allowlist, AllowRuleComparesHostsByteForByteAndPortsExactly) {
    const List entries = {"192.168.1.50", "10.0.0.7:9101", " 10.0.0.8:+9102 "};
    const struct {
        std::string host;
        uint16_t port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", 9100, true},     {"127.8.9.10", 9100, true},    {"127.0.0.1", 9101, false},
        {"127.0.0.1", 0, false},       {"127.1", 9100, false},        {"::1", 9100, false},
        {"192.168.1.50", 9100, true},  {"192.168.1.50", 9101, false}, {" 192.168.1.50", 9100, false},
        {"10.0.0.7", 9101, true},      {"10.0.0.7", 9100, false},     {"10.0.0.8", 9102, true},
        {"192.168.1.51", 9100, false}, {"10.0.0.7", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_printer_allowed(c.host, c.port, entries), c.allowed) << c.host << ":" << c.port;
    }
    // On another port, loopback needs an entry like any other host.
    EXPECT_TRUE(is_printer_allowed("127.0.0.1", 9101, List{"127.0.0.1:9101"}));
}

// The text is compared exactly: two spaces of indent and no newline at the end.
TEST(Allowlist, FileIsPrettyJsonAndEmptyIsBrackets) {
    EXPECT_EQ(allowlist_file_text(List{}), "[]");
    EXPECT_EQ(allowlist_file_text(List{"10.0.0.1", "10.0.0.7:9101"}), "[\n  \"10.0.0.1\",\n  \"10.0.0.7:9101\"\n]");
}

// Gives each test a folder named after the process and the test, so that parallel runs do not
// meet. SetUp only clears the path; whoever writes a file there must make the folder.
class AllowlistFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
            ("printer-allowlist-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error code overload does not throw on a file system error, so a failed clean-up
        // leaves the test's result alone.
        std::filesystem::remove_all(folder_, ignored);
    }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // the test reads it.
        std::ofstream(path) << text;
    }
    // A file that cannot be opened reads as empty text, which makes the comparisons below fail.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path folder_;
};

TEST_F(AllowlistFile, LoadNormalisesTheFileAndSetsThePath) {
    const auto path = folder_ / ALLOWLIST_FILE_NAME;
    write(path, R"(["10.0.0.1:9100", "8.8.8.8", "10.0.0.2:9101"])");
    tezgaro::commands::PrinterAllowlist state;
    load_printer_allowlist(state, path);
    EXPECT_EQ(state.hosts, (List{"10.0.0.1", "10.0.0.2:9101"}));
    EXPECT_EQ(state.path, path.string());
}

TEST_F(AllowlistFile, AMalformedOrMissingFileKeepsTheListAndTheNextSetOverwritesIt) {
    const auto path = folder_ / ALLOWLIST_FILE_NAME;
    for (const std::string text : {"[\"10.0.0.1\"", "{\"hosts\":[]}", "[\"10.0.0.1\", 7]", ""}) {
        write(path, text);
        tezgaro::commands::PrinterAllowlist state;
        // An entry set beforehand tells a list that was kept from one that was cleared.
        state.hosts = {"10.0.0.9"};
        load_printer_allowlist(state, path);
        EXPECT_EQ(state.hosts, List{"10.0.0.9"}) << text;
        EXPECT_EQ(state.path, path.string());
    }
    tezgaro::commands::PrinterAllowlist missing;
    load_printer_allowlist(missing, folder_ / "absent" / ALLOWLIST_FILE_NAME);
    EXPECT_TRUE(missing.hosts.empty());
    // The path is set even though nothing was read, so a later save knows where to write.
    EXPECT_TRUE(missing.path);

    // The file still holds the last text of the loop, the empty one, so this load fails too and
    // the save replaces it.
    tezgaro::commands::PrinterAllowlist state;
    load_printer_allowlist(state, path);
    save_printer_allowlist(state, List{"10.0.0.5"});
    EXPECT_EQ(read(path), "[\n  \"10.0.0.5\"\n]");
}

TEST_F(AllowlistFile, SaveMakesTheFolderAndAFolderThatCannotBeMadeStillChangesTheList) {
    tezgaro::commands::PrinterAllowlist state;
    state.path = (folder_ / "deeper" / ALLOWLIST_FILE_NAME).string();
    save_printer_allowlist(state, List{"10.0.0.5:9101"});
    EXPECT_EQ(read(*state.path), "[\n  \"10.0.0.5:9101\"\n]");

    // A file where the folder should be: neither the folder nor the file can be made, even by root.
    write(folder_ / "plain", "x");
    tezgaro::commands::PrinterAllowlist blocked;
    blocked.path = (folder_ / "plain" / ALLOWLIST_FILE_NAME).string();
    // The invalid "x" shows that the list is normalised even when writing fails.
    save_printer_allowlist(blocked, List{"10.0.0.6", "x"});
    EXPECT_EQ(blocked.hosts, List{"10.0.0.6"});
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "plain"));

    // Without a path there is no file to write, and the list changes in memory alone.
    tezgaro::commands::PrinterAllowlist memory_only;
    save_printer_allowlist(memory_only, List{"10.0.0.6"});
    EXPECT_EQ(memory_only.hosts, List{"10.0.0.6"});
}

}  // namespace
