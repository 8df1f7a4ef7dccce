// The database id, the security object, attachments and local-document removal on a real store.
#include "bodies.hpp"

#include "fixture.hpp"

#include <tlvd/db.hpp>

#include <unistd.h>

#include <filesystem>

namespace dorvikdb {
namespace bodies_test {

using testing::doc;
using testing::memory_store;
using testing::meta_of;
using testing::rev_of;
using testing::table_rows;
using testing::write_batch;

// The id must not depend on how the path was spelled: one file is opened through a relative and an
// absolute path, and both ids have to match.
TEST(DatabaseIdTest, UuidAndFingerprintOfTheCanonicalPath) {
    // The process id keeps test runs that overlap out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("adapter-tlvd-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    const auto absolute = dir / "db.tlvd";
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back at the end of the
    // test.
    std::filesystem::current_path(dir / "sub");
    const std::filesystem::path relative = "../db.tlvd";

    // The first call creates the file and lays it out; the second finds the metadata table and
    // leaves the file as it is. Both therefore read the same stored database id, and only the path
    // spelling differs.
    auto open_id = [&](const std::filesystem::path& path) {
        auto db = tlvd::KvDatabase::builder().set_cache_size(16u << 20).create(path);
        EXPECT_TRUE(db.has_value());
        if (!db) return std::string();
        bool fresh = false;
        {
            // The read transaction ends with this block, before set_up_new_file starts writing.
            auto txn = db->begin_read();
            fresh = !open_read_str(*txn, META_TABLE).has_value();
        }
        if (fresh) {
            EXPECT_TRUE(testing::set_up_new_file(*db).has_value());
        }
        TlvdShared shared(std::move(*db), "db", path_fingerprint(path));
        auto id = id_body(shared);
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    };
    const std::string by_relative = open_id(relative);
    const std::string by_absolute = open_id(absolute);
    EXPECT_EQ(by_relative, by_absolute);
    // 69 is 36 characters of UUID text, one dash at index 36 and 32 characters of fingerprint from
    // index 37.
    EXPECT_EQ(by_absolute.size(), 69u);
    EXPECT_EQ(by_absolute[36], '-');
    EXPECT_EQ(by_absolute.substr(37), path_fingerprint(absolute));

    // A path that does not exist yet is hashed in its absolute form; the empty path as it is.
    EXPECT_EQ(path_fingerprint("missing.tlvd"), path_fingerprint(dir / "sub" / "missing.tlvd"));
    EXPECT_EQ(path_fingerprint(""), "d41d8cd98f00b204e9800998ecf8427e");
    // Leaves the folder before it is deleted, since the working directory is still dir / "sub".
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
}

TEST(DatabaseIdTest, MissingMetadataIsNamed) {
    auto store = testing::open_store(std::make_unique<tlvd::testing::MemBackend>(), false);
    ASSERT_TRUE(store);
    {
        auto txn = store->db.begin_write();
        // The tables exist but no metadata record is written, so the error comes from the absent
        // record and not from an absent table.
        ASSERT_TRUE(create_tables(*txn).has_value());
        ASSERT_TRUE(txn->commit().has_value());
    }
    EXPECT_EQ(id_body(*store).error(), DbError::database("missing metadata"));
}

TEST(SecurityTest, AbsentObjectIsEmptyAndAStoredOneComesBackWhole) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    // A store where no security object was ever put reads as a default one, without an error.
    EXPECT_EQ(get_security_body(*store).value(), SecurityDocument{});

    SecurityDocument security;
    security.admins.names = {"boss"};
    security.members.roles = {"tezgaro:lan"};
    security.extra.emplace("couchdb_auth_only", true);
    // Snapshot and subscription come before the put, to show that it neither moves the update
    // sequence nor announces a change.
    const MetaRecord before = meta_of(*store);
    auto receiver = store->changes.subscribe();
    ASSERT_TRUE(put_security_body(*store, security).has_value());
    EXPECT_EQ(get_security_body(*store).value(), security);
    EXPECT_EQ(meta_of(*store), before);
    EXPECT_FALSE(receiver.try_recv().has_value());

    {
        auto txn = store->db.begin_write();
        auto meta = open_write_str(*txn, META_TABLE);
        // Written past put_security_body: a complete JSON object followed by more text. The read
        // has to reject the rest and not stop after the closing brace.
        ASSERT_TRUE(meta->insert(tlvd::Key(SECURITY_KEY), std::string_view("{} trailing")).has_value());
        txn->close_table(std::move(*meta));
        ASSERT_TRUE(txn->commit().has_value());
    }
    EXPECT_EQ(get_security_body(*store).error().kind(), DbErrorKind::Json);
}

class AttachmentTest : public ::testing::Test {
protected:
    // Each test starts with document "a" at sequence 1 and its first revision in rev1. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        store = memory_store();
        ASSERT_TRUE(store);
        auto written = write_batch(*store, {doc("a", {{"k", "v"}})});
        ASSERT_TRUE(written.has_value());
        rev1 = rev_of((*written)[0]);
    }

    std::expected<DocResult, DbError> put(std::string_view name, const Revision& rev, std::string data,
                                          std::string_view type = "text/plain", std::string_view id = "a") {
        return put_attachment_body(*store, id, name, rev.to_string(), std::move(data), type, 1000);
    }
    // Holds the revision as an owned string, so the view made from it stays valid during the call.
    // Without a revision the winning one is read.
    std::expected<std::string, DbError> get(std::string_view name, std::optional<std::string> rev = std::nullopt,
                                            std::string_view id = "a") {
        return get_attachment_body(*store, id, name, rev ? std::optional<std::string_view>(*rev) : std::nullopt);
    }

    std::shared_ptr<TlvdShared> store;
    Revision rev1;
};

TEST_F(AttachmentTest, PutAddsARevisionThatKeepsTheOtherAttachments) {
    // Subscribed after SetUp, so the write at sequence 1 is not received and the first event is
    // the one for 2.
    auto receiver = store->changes.subscribe();
    auto first = put("one.txt", rev1, "1");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const Revision rev2 = rev_of(*first);
    EXPECT_EQ(rev2.pos, 2u);
    auto second = put("two.txt", rev2, "22", "application/x");
    ASSERT_TRUE(second.has_value());
    const Revision rev3 = rev_of(*second);

    EXPECT_EQ(get("one.txt").value(), "1");
    EXPECT_EQ(get("two.txt").value(), "22");
    EXPECT_EQ(get("one.txt", rev2.to_string()).value(), "1");
    // rev2 was made before two.txt was added, and a later attachment does not show up in an older
    // revision.
    EXPECT_EQ(get("two.txt", rev2.to_string()).error(), DbError::not_found("attachment a/two.txt"));

    const MetaRecord meta = meta_of(*store);
    // SetUp wrote sequence 1 and the two puts 2 and 3. There is still one document, and its
    // changes row has moved to the newest sequence, so the only key is "3".
    EXPECT_EQ(meta.update_seq, 3u);
    EXPECT_EQ(meta.doc_count, 1u);
    EXPECT_EQ(table_rows(*store, CHANGES_TABLE).size(), 1u);
    EXPECT_EQ(table_rows(*store, CHANGES_TABLE).begin()->first, "3");
    EXPECT_EQ(receiver.try_recv().value(), (ChangeEvent{"a", 2, false}));
    EXPECT_EQ(receiver.try_recv().value(), (ChangeEvent{"a", 3, false}));

    // The read transaction and the table are temporaries that live until the end of this
    // statement, so the whole read has to happen inside it.
    auto body = read_rev_data(*open_read_str(*store->db.begin_read(), REV_DATA_TABLE), "a", rev3.to_string());
    ASSERT_TRUE(body.has_value() && body->has_value());
    EXPECT_EQ((*body)->data.value, (boost::json::object{{"k", "v"}}));
    EXPECT_EQ((*body)->attachments.at("two.txt").content_type, "application/x");
    // one.txt came in with revision 2 and keeps that revpos when revision 3 carries it over.
    EXPECT_EQ((*body)->attachments.at("one.txt").revpos, 2u);
}

TEST_F(AttachmentTest, ReplacingKeepsOldBytesAndEqualBytesAreStoredOnce) {
    auto first = put("f", rev1, "old");
    ASSERT_TRUE(first.has_value());
    auto second = put("f", rev_of(*first), "new", "text/x");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(get("f").value(), "new");
    EXPECT_EQ(get("f", rev_of(*first).to_string()).value(), "old");
    // A second document, to show that equal bytes are shared across documents as well as across
    // names and content types.
    auto elsewhere = write_batch(*store, {doc("b")});
    ASSERT_TRUE(put("g", rev_of(*second), "new").has_value());
    ASSERT_TRUE(put("h", rev_of((*elsewhere)[0]), "new", "text/plain", "b").has_value());
    // Four puts stored "old" once and "new" three times, which leaves two rows.
    EXPECT_EQ(table_rows(*store, ATTACHMENTS_TABLE).size(), 2u);
}

TEST_F(AttachmentTest, WritesThatCannotApplyChangeNothing) {
    // `deleted` holds the first, live revision of "gone"; the deleting one is in `tombstone`.
    auto deleted = write_batch(*store, {doc("gone")});
    auto tombstone = write_batch(*store, {doc("gone", {}, rev_of((*deleted)[0]), true)});
    ASSERT_TRUE(tombstone.has_value());
    // Moves "a" on to a second revision, so rev1 is now an outdated base for the cases below.
    auto newer = put("x", rev1, "1");
    ASSERT_TRUE(newer.has_value());
    // Has to be taken before the array, because the calls run while its elements are initialised,
    // one after another.
    const MetaRecord before = meta_of(*store);

    struct Case {
        const char* what;
        std::expected<DocResult, DbError> result;
        DbError expected;
    };
    const Case cases[] = {
        {"missing document", put("x", rev1, "1", "text/plain", "nobody"), DbError::not_found("nobody")},
        {"older revision", put("y", rev1, "1"), DbError::conflict()},
        {"deleted winner", put("y", rev_of((*tombstone)[0]), "1", "text/plain", "gone"), DbError::conflict()},
        {"no stored body", put("y", Revision{1, std::string(32, 'f')}, "1"), DbError::conflict()},
        {"unparsable revision", put_attachment_body(*store, "a", "y", "not-a-rev", "1", "text/plain", 1000),
         DbError::invalid_rev("not-a-rev")},
        {"removing an absent name", remove_attachment_body(*store, "a", "nope", rev_of(*newer).to_string(), 1000),
         DbError::not_found("attachment a/nope")},
    };
    for (const auto& c : cases) {
        // A case that unexpectedly succeeds ends the test here, as it has no error to compare.
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error(), c.expected) << c.what << ": " << c.result.error().message();
    }
    // Equal metadata shows that none of the six calls used up a sequence or changed the document
    // count.
    EXPECT_EQ(meta_of(*store), before);
    EXPECT_EQ(table_rows(*store, DOCS_TABLE).count("nobody"), 0u);
}

TEST_F(AttachmentTest, RemovingTheOnlyAttachmentLeavesARevisionWithout) {
    auto added = put("only", rev1, "1");
    ASSERT_TRUE(added.has_value());
    auto removed = remove_attachment_body(*store, "a", "only", rev_of(*added).to_string(), 1000);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    // Removing is a write of its own: revision 1 is the document, 2 the put, 3 the removal.
    EXPECT_EQ(rev_of(*removed).pos, 3u);
    EXPECT_EQ(get("only").error(), DbError::not_found("attachment a/only"));
    const auto bodies = table_rows(*store, REV_DATA_TABLE);
    // Compares the stored bytes exactly: the body data is carried over, and with no attachment
    // left the member is absent, not an empty object.
    EXPECT_EQ(bodies.at(rev_data_key("a", rev_of(*removed).to_string())), R"({"data":{"k":"v"},"deleted":false})");
}

TEST_F(AttachmentTest, ReadsCanonicaliseTheRevisionAndNameWhatIsMissing) {
    auto added = put("f", rev1, "bytes");
    ASSERT_TRUE(added.has_value());
    const auto to_upper = [](std::string text) {
        // toupper is undefined for negative values, hence the cast to unsigned char. Digits and
        // the dash stay as they are, so "2-ab" becomes "2-AB".
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string upper = to_upper(rev_of(*added).to_string());
    EXPECT_EQ(get("f", upper).value(), "bytes");
    // Writes take the revision in any spelling of its hash too.
    auto second = put_attachment_body(*store, "a", "g", upper, "more", "text/plain", 1000);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(get("g").value(), "more");
    // `added` now holds revision 4, the newest one, which the deletion below needs as its base.
    added = remove_attachment_body(*store, "a", "g", to_upper(second->rev.value()), 1000);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    // Three different failures: a well-formed revision that is not stored names the attachment,
    // one that cannot be parsed is InvalidRev, and an unknown document is named by its id.
    EXPECT_EQ(get("f", "9-" + std::string(32, 'a')).error(), DbError::not_found("attachment a/f"));
    EXPECT_EQ(get("f", "bad").error().kind(), DbErrorKind::InvalidRev);
    EXPECT_EQ(get("f", std::nullopt, "nobody").error(), DbError::not_found("nobody"));

    // A deleted winner is read too; its body has no attachments.
    auto deleted = write_batch(*store, {doc("a", {}, rev_of(*added), true)});
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(get("f").error(), DbError::not_found("attachment a/f"));
    // Deleting the document leaves the older revision and its attachment readable when the
    // revision is given.
    EXPECT_EQ(get("f", rev_of(*added).to_string()).value(), "bytes");
}

TEST(LocalDocTest, RemovalTouchesOnlyLocalDocuments) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    {
        auto txn = store->db.begin_write();
        auto local = open_write_str(*txn, LOCAL_DOCS_TABLE);
        // The row is keyed by the bare name "cp"; the "_local/" prefix appears only in the errors
        // below.
        ASSERT_TRUE(local->insert(tlvd::Key("cp"), std::string_view(R"({"_rev":"0-1"})")).has_value());
        txn->close_table(std::move(*local));
        ASSERT_TRUE(txn->commit().has_value());
    }
    const MetaRecord before = meta_of(*store);
    EXPECT_EQ(remove_local_body(*store, "other").error(), DbError::not_found("_local/other"));
    ASSERT_TRUE(remove_local_body(*store, "cp").has_value());
    EXPECT_TRUE(table_rows(*store, LOCAL_DOCS_TABLE).empty());
    // Removing a local document leaves the metadata alone: no new sequence and no change of the
    // document count.
    EXPECT_EQ(meta_of(*store), before);
    // The row is gone after the first removal, so a second one reports not found instead of
    // succeeding again.
    EXPECT_EQ(remove_local_body(*store, "cp").error(), DbError::not_found("_local/cp"));
}

}  // namespace bodies_test
}  // namespace dorvikdb
