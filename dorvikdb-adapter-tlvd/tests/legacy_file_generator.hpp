// Writes store files in the layouts older writers left behind: the metadata record in a plain "metadata"
// byte table, nested document records, hashes in whatever case they arrived, attachment keys holding NUL and
// "_local/" documents inside "docs". Written from the layouts themselves; used by tests and benchmarks.
#pragma once

#include <tlvd/db.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvikdb::testing {

struct LegacyNode {
    std::string hash;
    std::string status = "available";
    bool deleted = false;
    std::vector<LegacyNode> children;
};

struct LegacyPath {
    uint64_t pos = 1;
    LegacyNode tree;
};

// {"rev_tree":[{"pos":..,"tree":{"hash":..,"status":..,"deleted":..,"children":[..]}}],"seq":..}
std::string legacy_doc_json(const std::vector<LegacyPath>& paths, uint64_t seq);
// A revision body record: {"data":..,"deleted":..} with attachment stubs by name -> digest.
std::string legacy_body_json(std::string_view data_json, bool deleted = false,
                             const std::map<std::string, std::string>& attachments = {});
// A 32-digit hash made of `seed`, in upper case when asked.
std::string hash32(uint64_t seed, bool upper = false);

class LegacyFile {
public:
    // schema 0: a file of dorvikdb 0.4; 1 or 2: a development build of 0.5.
    explicit LegacyFile(uint32_t schema);

    LegacyFile& meta_json(std::string json);  // replaces the generated "meta" value
    LegacyFile& without_meta();
    LegacyFile& meta_entry(std::string key, std::string bytes);
    LegacyFile& doc(std::string id, std::vector<LegacyPath> paths, uint64_t seq);
    LegacyFile& doc_bytes(std::string id, std::string bytes);
    LegacyFile& body(std::string_view id, std::string_view rev, std::string bytes);
    LegacyFile& change(uint64_t seq, std::string_view id, bool deleted = false);
    LegacyFile& attachment(std::string key, std::string bytes);
    LegacyFile& local(std::string name, std::string json);
    // An empty table of that name (one of the old layout's); tables with entries exist anyway.
    LegacyFile& table(std::string name);
    // A table no dorvikdb made.
    LegacyFile& foreign_table(std::string name);

    std::expected<void, std::string> write(const std::filesystem::path& path) const;
    std::expected<void, std::string> write_to(const tlvd::KvDatabase& db) const;

private:
    std::optional<std::string> meta_;
    std::vector<std::pair<std::string, std::string>> meta_entries_;
    std::map<std::string, std::string> docs_;
    std::map<std::string, std::string> rev_data_;
    std::map<uint64_t, std::string> changes_;
    std::map<std::string, std::string> attachments_;
    std::map<std::string, std::string> local_docs_;
    std::set<std::string> tables_;
    std::set<std::string> foreign_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The bytes of a file, to tell that nothing wrote to it.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace dorvikdb::testing
