// Damaged records: a real database file whose stored records are overwritten, one field at a time, through
// the store's own public API, then read back through the adapter. Each damage must be refused with a clear
// error by the read that meets it; every other read answers exactly what the undamaged file answers.
#include "test_ops_support.hpp"

#include "tables.hpp"

#include <common/json.hpp>

#include <tlvd/db.hpp>

#include <boost/json/value_from.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

using namespace ops_test;

namespace corruption_test {

namespace fs = std::filesystem;

// Each read of the whole database, as text; a refusal is written as "error: " and its message.
using Answers = std::map<std::string, std::string>;

template <class T>
std::string answer(const std::expected<T, DbError>& result, const std::function<std::string(const T&)>& show) {
    return result ? show(*result) : "error: " + result.error().message();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string show_doc(const Document& d) { return text(d.to_json()); }

Answers read_everything(TlvdAdapter& db, const std::string& rev1) {
    Answers out;
    out["info"] = answer<DbInfo>(run(db.info()), [](const DbInfo& i) {
        return std::to_string(i.doc_count) + "/" + std::to_string(i.doc_del_count) + "/" + i.update_seq.to_string();
    });
    out["get a"] = answer<Document>(run(db.get("a", {})), show_doc);
    out["get a rev 1"] = answer<Document>(run(db.get("a", GetOptions{.rev = rev1})), show_doc);
    out["get b"] = answer<Document>(run(db.get("b", {})), show_doc);
    out["all_docs"] = answer<AllDocsResponse>(run(db.all_docs({.include_docs = true})), [](const AllDocsResponse& r) {
        std::ostringstream s;
        s << r.total_rows;
        for (const auto& row : r.rows) {
            s << ' ' << row.key << '=' << (row.value ? row.value->rev : "-") << (row.doc ? text(*row.doc) : "");
        }
        return s.str();
    });
    out["changes"] = answer<ChangesResponse>(run(db.changes({})), [](const ChangesResponse& r) {
        std::ostringstream s;
        for (const auto& row : r.results) {
            s << row.seq.to_string() << ':' << row.id << (row.deleted ? "(deleted)" : "");
            for (const auto& change : row.changes) s << ' ' << change.rev;
            s << ';';
        }
        return s.str() + r.last_seq.to_string();
    });
    out["attachment"] =
        answer<std::string>(run(db.get_attachment("a", "f.txt", {})), [](const std::string& b) { return b; });
    out["local"] =
        answer<boost::json::value>(run(db.get_local("l")), [](const boost::json::value& v) { return text(v); });
    out["security"] = answer<SecurityDocument>(run(db.get_security()), [](const SecurityDocument& s) {
        return text(boost::json::value_from(s.admins.names)) + text(boost::json::value_from(s.members.roles));
    });
    return out;
}

class Corruption : public AdapterTest {
protected:
    void SetUp() override {
        auto& adapter = db();
        rev1_ = put(R"({"_id":"a","v":1,"_attachments":{"f.txt":{"content_type":"text/plain","data":"aGVsbG8="}}})");
        const auto updated =
            write({doc(R"({"_id":"a","_rev":")" + rev1_ + R"(","v":2,"_attachments":{"f.txt":{"stub":true}}})")});
        ASSERT_TRUE(updated[0].ok);
        rev2_ = *updated[0].rev;
        const std::string b1 = put(R"({"_id":"b"})");
        ASSERT_TRUE(write({doc(R"({"_id":"b","_rev":")" + b1 + R"(","_deleted":true})")})[0].ok);
        ASSERT_TRUE(run(adapter.put_local("l", json(R"({"x":1})"))));
        SecurityDocument security;
        security.admins.names = {"ayse"};
        security.members.roles = {"kasa"};
        ASSERT_TRUE(run(adapter.put_security(security)));
        pristine_ = read_everything(adapter, rev1_);
        const auto changes = run(adapter.changes({}));
        ASSERT_TRUE(changes);
        for (const auto& row : changes->results) {
            if (row.id == "a") a_seq_ = row.seq.to_string();
        }
        close();
        ASSERT_EQ(pristine_["get a"].find("error"), std::string::npos) << pristine_["get a"];
    }

    // Overwrites one stored value with tlvd directly, as a faulty writer or a damaged copy would leave it:
    // the member at `pointer` replaced by the JSON text `replacement` or removed ("-"); with no pointer, the
    // whole value replaced by the bytes `replacement` or removed ("-").
    void damage(std::string_view table, const std::string& key, const std::string& pointer,
                const std::string& replacement) {
        auto store = tlvd::KvDatabase::create(file());
        ASSERT_TRUE(store) << store.error().to_string();
        auto txn = store->begin_write();
        ASSERT_TRUE(txn);
        {
            const bool by_sequence = table == CHANGES_TABLE;
            auto opened = table == FORMAT_TABLE ? open_marker_table(*txn)
                : by_sequence                   ? txn->open_table_seq(table)
                                                : txn->open_table_str(table);
            ASSERT_TRUE(opened) << opened.error().to_string();
            const tlvd::Key k = by_sequence ? tlvd::Key(static_cast<uint64_t>(std::stoull(key))) : tlvd::Key(key);
            if (replacement == "-" && pointer.empty()) {
                auto removed = opened->remove(k);
                ASSERT_TRUE(removed && *removed) << "no value under " << key;
            } else if (pointer.empty()) {
                ASSERT_TRUE(opened->insert(k, std::string_view(replacement)));
            } else {
                auto found = opened->get(k);
                ASSERT_TRUE(found && *found) << "no value under " << key;
                const auto* raw = (*found)->value_bytes().data();
                std::string stored(reinterpret_cast<const char*>(raw), (*found)->value_bytes().size());
                found->reset();
                auto value = json(stored);
                const auto slash = pointer.rfind('/');
                auto& parent = slash == 0 ? value : value.at_pointer(pointer.substr(0, slash));
                const std::string member = pointer.substr(slash + 1);
                if (replacement == "-") {
                    ASSERT_TRUE(parent.as_object().erase(member)) << pointer << " in " << stored;
                } else if (parent.is_array()) {
                    parent.as_array().at(std::stoul(member)) = json(replacement);
                } else {
                    ASSERT_TRUE(parent.as_object().contains(member)) << pointer << " in " << stored;
                    parent.as_object()[member] = json(replacement);
                }
                const std::string damaged = common::json::to_string(value, common::json::MemberOrder::as_stored);
                ASSERT_TRUE(opened->insert(k, std::string_view(damaged)));
            }
        }
        ASSERT_TRUE(txn->commit());
    }

    std::string rev1_;
    std::string rev2_;
    std::string a_seq_;  // the sequence of a's change entry
    Answers pristine_;
};

struct Row {
    std::string name;
    std::string_view table;
    std::string key;          // "a", "rev2" (a's body at revision 2), "seq a" (a's change entry) or literal
    std::string pointer;      // the member to change; empty: the whole value
    std::string replacement;  // see Corruption::damage
    std::string read;         // the read that must refuse
    std::string error;        // the start of its message
};

TEST_F(Corruption, EveryDamagedFieldIsRefusedAndNothingElseChanges) {
    const std::string doc_error = "database error: corrupt document record: ";
    const std::vector<Row> rows = {
        // docs: DocRecord {revs: [{pos, hash, parent, missing, deleted}], seq}
        {"docs: revs not a list", DOCS_TABLE, "a", "/revs", "5", "get a", doc_error},
        {"docs: revs missing", DOCS_TABLE, "a", "/revs", "-", "get a", doc_error},
        {"docs: pos not a number", DOCS_TABLE, "a", "/revs/0/pos", R"("1")", "get a", doc_error},
        {"docs: pos missing", DOCS_TABLE, "a", "/revs/0/pos", "-", "get a", doc_error},
        {"docs: hash not a text", DOCS_TABLE, "a", "/revs/1/hash", "7", "get a", doc_error},
        {"docs: parent points forward", DOCS_TABLE, "a", "/revs/1/parent", "1", "get a", doc_error},
        {"docs: parent out of range", DOCS_TABLE, "a", "/revs/1/parent", "9", "get a", doc_error},
        {"docs: parent negative", DOCS_TABLE, "a", "/revs/1/parent", "-1", "get a", doc_error},
        {"docs: deleted not a flag", DOCS_TABLE, "b", "/revs/1/deleted", "1", "get b", doc_error},
        {"docs: seq not a number", DOCS_TABLE, "a", "/seq", R"("3")", "get a", doc_error},
        {"docs: seq missing", DOCS_TABLE, "a", "/seq", "-", "get a", doc_error},
        {"docs: not JSON", DOCS_TABLE, "a", "", "{\"revs\":[", "get a", doc_error},
        {"docs: empty", DOCS_TABLE, "a", "", "", "get a", doc_error},
        // rev_data: RevDataRecord {data, deleted, attachments: {name: {content_type, digest, length, ...}}}
        {"rev_data: data missing", REV_DATA_TABLE, "rev2", "/data", "-", "get a", "json error: "},
        {"rev_data: deleted not a flag", REV_DATA_TABLE, "rev2", "/deleted", R"("no")", "get a", "json error: "},
        {"rev_data: attachments not a map", REV_DATA_TABLE, "rev2", "/attachments", "[]", "get a", "json error: "},
        {"rev_data: digest not a text", REV_DATA_TABLE, "rev2", "/attachments/f.txt/digest", "1", "attachment",
         "json error: "},
        {"rev_data: length negative", REV_DATA_TABLE, "rev2", "/attachments/f.txt/length", "-5", "get a",
         "json error: "},
        {"rev_data: content type missing", REV_DATA_TABLE, "rev2", "/attachments/f.txt/content_type", "-", "get a",
         "json error: "},
        {"rev_data: not JSON", REV_DATA_TABLE, "rev2", "", "{\"data\":", "get a", "json error: "},
        // changes: ChangeRecord {doc_id, deleted}
        {"changes: doc_id not a text", CHANGES_TABLE, "seq a", "/doc_id", "null", "changes", "json error: "},
        {"changes: deleted missing", CHANGES_TABLE, "seq a", "/deleted", "-", "changes", "json error: "},
        {"changes: not JSON", CHANGES_TABLE, "seq a", "", "\x01\x02", "changes", "json error: "},
        // dorvikdb_meta "security": {admins: {names, roles}, members: {names, roles}}
        {"security: admins not an object", META_TABLE, "security", "/admins", R"("ayse")", "security", "json error: "},
        {"security: names not a list", META_TABLE, "security", "/admins/names", R"("ayse")", "security",
         "json error: "},
        {"security: not JSON", META_TABLE, "security", "", "nul", "security", "json error: "},
        // local_docs: the local document's JSON
        {"local: not JSON", LOCAL_DOCS_TABLE, "l", "", "{\"x\"", "local", "json error: "},
        // attachments: the bytes under their digest
        {"attachments: bytes removed", ATTACHMENTS_TABLE, "md5-XUFAKrxLKna5cZ2REBfFkg==", "", "-", "attachment",
         "not found: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path pristine_copy = dir_.path() / "pristine.tlvd";
        fs::copy_file(file(), pristine_copy, fs::copy_options::overwrite_existing);

        std::string key = row.key;
        if (key == "rev2") key = rev_data_key("a", rev2_);
        if (key == "seq a") key = a_seq_;
        damage(row.table, key, row.pointer, row.replacement);

        const Answers damaged = read_everything(db(), rev1_);
        close();
        EXPECT_TRUE(damaged.at(row.read).starts_with("error: " + row.error)) << damaged.at(row.read);
        for (const auto& [read, pristine] : pristine_) {
            const std::string& now = damaged.at(read);
            if (now != pristine) {
                EXPECT_TRUE(now.starts_with("error: ")) << read << " answered " << now;
            }
        }
        fs::copy_file(pristine_copy, file(), fs::copy_options::overwrite_existing);
    }
}

// The metadata record is read when the file is opened: damaged, the open refuses with the record's own
// error and leaves the file as it was.
TEST_F(Corruption, DamagedMetadataRefusesTheOpen) {
    const std::vector<Row> rows = {
        // dorvikdb_meta "meta": MetaRecord {update_seq, db_uuid, schema, purge_seq, doc_count, doc_del_count}
        {"meta: update_seq not a number", META_TABLE, "meta", "/update_seq", R"("5")", "open", "json error: "},
        {"meta: update_seq missing", META_TABLE, "meta", "/update_seq", "-", "open", "json error: "},
        {"meta: db_uuid not a text", META_TABLE, "meta", "/db_uuid", "0", "open", "json error: "},
        {"meta: doc_count negative", META_TABLE, "meta", "/doc_count", "-1", "open", "json error: "},
        {"meta: schema too large", META_TABLE, "meta", "/schema", "4294967296", "open", "json error: "},
        {"meta: removed", META_TABLE, "meta", "", "-", "open", "database error: missing metadata"},
    };
    close();
    const fs::path pristine_copy = dir_.path() / "pristine.tlvd";
    fs::copy_file(file(), pristine_copy, fs::copy_options::overwrite_existing);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        damage(row.table, row.key, row.pointer, row.replacement);
        const auto before = read_file(file());
        auto opened = TlvdAdapter::open_with(file(), "alldata");
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().message().starts_with(row.error)) << opened.error().message();
        EXPECT_EQ(read_file(file()), before);
        fs::copy_file(pristine_copy, file(), fs::copy_options::overwrite_existing);
    }
}

// The format marker is what tells this version's file from an older one: without it the file is no
// database this version knows, and the open writes nothing.
TEST_F(Corruption, AMissingFormatMarkerRefusesTheOpenAndLeavesTheFile) {
    {
        auto store = tlvd::KvDatabase::create(file());
        ASSERT_TRUE(store) << store.error().to_string();
        auto txn = store->begin_write();
        ASSERT_TRUE(txn);
        ASSERT_TRUE(txn->delete_table(FORMAT_TABLE).value_or(false));
        ASSERT_TRUE(txn->commit());
    }
    const auto before = read_file(file());
    auto opened = TlvdAdapter::open_with(file(), "alldata");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), DbErrorKind::Database);
    EXPECT_TRUE(opened.error().message().ends_with("); the file was not modified")) << opened.error().message();
    EXPECT_EQ(read_file(file()), before);
}

}  // namespace corruption_test
