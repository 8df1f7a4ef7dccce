/*
 * Builds store files in the old layout from JSON text put together by hand and from raw bytes. The
 * builder calls only collect entries in memory, keyed as the tables will be; nothing reaches a
 * store until write or write_to. write creates the file and hands it to write_to, which fills the
 * tables in one write transaction and commits at the end, so an error leaves nothing committed.
 * Bytes given by the caller are not checked, which lets a test plant malformed records.
 */
#include "legacy_file_generator.hpp"

#include <common/json.hpp>

#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sstream>

namespace dorvikdb::testing {

namespace {

// Returns the text with its JSON quotes and escapes, so a quote inside an id or a name cannot
// break the surrounding record.
std::string text(std::string_view s) { return common::json::to_string(boost::json::value(std::string(s))); }

// Appends to one shared string and recurses once per child, so the depth of the calls is the depth
// of the tree. A leaf still gets "children":[].
void node_json(std::string& out, const LegacyNode& node) {
    out += "{\"hash\":" + text(node.hash) + ",\"status\":" + text(node.status) +
        ",\"deleted\":" + (node.deleted ? "true" : "false") + ",\"children\":[";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ",";
        node_json(out, node.children[i]);
    }
    out += "]}";
}

// A template because the entries come as a vector of pairs or as maps with text or integer keys.
// u64_keys must agree with the key type: true for changes_, false for the rest. With no entries
// the table is opened all the same, which is how empty tables come about.
template <class Map>
std::expected<void, std::string> fill(tlvd::WriteTransaction& txn, std::string_view name, const Map& entries,
                                      bool u64_keys) {
    auto table = u64_keys ? txn.open_table_seq(name) : txn.open_table_str(name);
    if (!table) return std::unexpected(table.error().to_string());
    for (const auto& [key, value] : entries) {
        auto inserted = table->insert(tlvd::Key(key), std::string_view(value));
        if (!inserted) return std::unexpected(inserted.error().to_string());
    }
    txn.close_table(std::move(*table));
    return {};
}

}  // namespace

// Only the root of a path carries "pos"; nested nodes have none. No paths and seq 7 give
// {"rev_tree":[],"seq":7}.
std::string legacy_doc_json(const std::vector<LegacyPath>& paths, uint64_t seq) {
    std::string out = "{\"rev_tree\":[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ",";
        out += "{\"pos\":" + std::to_string(paths[i].pos) + ",\"tree\":";
        node_json(out, paths[i].tree);
        out += "}";
    }
    out += "],\"seq\":" + std::to_string(seq) + "}";
    return out;
}

// data_json goes in as it is, so it has to be valid JSON already. Without attachments the member
// is left out, not written empty. Content type and length are fixed and say nothing about the real
// bytes.
std::string legacy_body_json(std::string_view data_json, bool deleted,
                             const std::map<std::string, std::string>& attachments) {
    std::string out = "{\"data\":" + std::string(data_json) + ",\"deleted\":" + (deleted ? "true" : "false");
    if (!attachments.empty()) {
        out += ",\"attachments\":{";
        bool first = true;
        for (const auto& [name, digest] : attachments) {
            if (!first) out += ",";
            first = false;
            out += text(name) + ":{\"content_type\":\"text/plain\",\"digest\":" + text(digest) + ",\"length\":1}";
        }
        out += "}";
    }
    return out + "}";
}

// Two 64-bit words, each padded to 16 digits, make the 32. The arithmetic is unsigned and wraps;
// the odd multiplier gives each seed a different first half. Seed 0 starts with 0000000000abcdef.
std::string hash32(uint64_t seed, bool upper) {
    const uint64_t high = seed * 0x9E3779B97F4A7C15ULL + 0xABCDEF;
    const uint64_t low = ~seed * 0xC2B2AE3D27D4EB4FULL;
    return upper ? fmt::format("{:016X}{:016X}", high, low) : fmt::format("{:016x}{:016x}", high, low);
}

LegacyFile::LegacyFile(uint32_t schema) {
    // Doubled braces are literal ones for fmt; only the last {} takes the schema. update_seq stays
    // 0 whatever documents or changes are added, so a test that needs another value sets it
    // through meta_json.
    meta_ = fmt::format(R"({{"update_seq":0,"db_uuid":"00112233445566778899aabbccddeeff","schema":{}}})", schema);
}

LegacyFile& LegacyFile::meta_json(std::string json) {
    meta_ = std::move(json);
    return *this;
}
LegacyFile& LegacyFile::without_meta() {
    // Drops only the "meta" entry; write_to still creates the metadata table with whatever
    // meta_entry added.
    meta_.reset();
    return *this;
}
LegacyFile& LegacyFile::meta_entry(std::string key, std::string bytes) {
    meta_entries_.emplace_back(std::move(key), std::move(bytes));
    return *this;
}
LegacyFile& LegacyFile::doc(std::string id, std::vector<LegacyPath> paths, uint64_t seq) {
    return doc_bytes(std::move(id), legacy_doc_json(paths, seq));
}
LegacyFile& LegacyFile::doc_bytes(std::string id, std::string bytes) {
    // A second call with the same id replaces the first record.
    docs_[std::move(id)] = std::move(bytes);
    return *this;
}
LegacyFile& LegacyFile::body(std::string_view id, std::string_view rev, std::string bytes) {
    // The key is the id, one NUL byte and the revision: "a" and "1-ab" give 6 bytes. Adding '\0'
    // as a char puts the byte into the string and does not end it.
    rev_data_[std::string(id) + '\0' + std::string(rev)] = std::move(bytes);
    return *this;
}
LegacyFile& LegacyFile::change(uint64_t seq, std::string_view id, bool deleted) {
    changes_[seq] = "{\"doc_id\":" + text(id) + ",\"deleted\":" + (deleted ? "true" : "false") + "}";
    return *this;
}
LegacyFile& LegacyFile::attachment(std::string key, std::string bytes) {
    attachments_[std::move(key)] = std::move(bytes);
    return *this;
}
LegacyFile& LegacyFile::local(std::string name, std::string json) {
    local_docs_[std::move(name)] = std::move(json);
    return *this;
}
LegacyFile& LegacyFile::table(std::string name) {
    tables_.insert(std::move(name));
    return *this;
}
LegacyFile& LegacyFile::foreign_table(std::string name) {
    foreign_.insert(std::move(name));
    return *this;
}

std::expected<void, std::string> LegacyFile::write_to(const tlvd::KvDatabase& db) const {
    auto txn = db.begin_write();
    if (!txn) return std::unexpected(txn.error().to_string());
    // Works on a copy, so the object stays unchanged and can be written to several stores.
    std::vector<std::pair<std::string, std::string>> metadata = meta_entries_;
    if (meta_) metadata.emplace_back("meta", *meta_);
    const std::map<std::string, std::string> empty;
    struct Part {
        std::string_view name;
        const std::map<std::string, std::string>* entries;
    };
    if (auto done = fill(*txn, "metadata", metadata, false); !done) return done;
    for (const Part part : {Part{"docs", &docs_}, Part{"rev_data", &rev_data_}, Part{"attachments", &attachments_},
                            Part{"local_docs", &local_docs_}}) {
        // An empty table is left out unless table() asked for it by name.
        if (part.entries->empty() && !tables_.contains(std::string(part.name))) continue;
        if (auto done = fill(*txn, part.name, *part.entries, false); !done) return done;
    }
    // Handled apart from the loop above because its map has integer keys.
    if (!changes_.empty() || tables_.contains("changes")) {
        if (auto done = fill(*txn, "changes", changes_, true); !done) return done;
    }
    for (const auto& name : foreign_) {
        if (auto done = fill(*txn, name, empty, false); !done) return done;
    }
    auto committed = txn->commit();
    if (!committed) return std::unexpected(committed.error().to_string());
    return {};
}

std::expected<void, std::string> LegacyFile::write(const std::filesystem::path& path) const {
    auto db = tlvd::KvDatabase::create(path);
    if (!db) return std::unexpected(db.error().to_string());
    // db is destroyed on return, so this handle is gone before the caller opens the file.
    return write_to(*db);
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvikdb-upgrade-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and path_ is set
    // from the changed text.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace dorvikdb::testing
