/*
 * Pins how documents are read from JSON, written back and hashed. The strict reading takes special
 * members such as _id and _rev out of the body and refuses underscore names it does not know; the
 * lenient reading leaves those in the body. The strict helpers run the check on the untouched
 * document before moving it into the reading, so a strict case tests two routes at once.
 * Attachments are parsed from their own JSON object, and their digest and content type later feed
 * the revision hash.
 */
#include "dorvikdb/document.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;
namespace json = boost::json;

namespace {
// The strict reading, checked against the checks alone (which the bulk route runs on documents it keeps):
// both must refuse the same documents with the same error.
std::expected<Document, DbError> strict_doc(Document doc) {
    // Has to run before the reading, which takes doc by move and leaves nothing dependable to
    // check afterwards.
    const auto checked = Document::check_user_json(doc);
    auto read = Document::from_user_json(std::move(doc));
    EXPECT_EQ(checked.has_value(), read.has_value());
    // Both errors exist only when both routes refused; a disagreement has already been reported by
    // the expectation above.
    if (!checked && !read) {
        EXPECT_EQ(checked.error(), read.error());
    }
    return read;
}

// Leaves the caller's id unset, so here the _id member supplies the id. A text without _id is
// accepted as well, as the depth cases show.
std::expected<Document, DbError> strict(std::string_view text) {
    Document doc;
    doc.body = J(text);
    return strict_doc(std::move(doc));
}
}  // namespace

TEST(StrictReading, TakesSpecialMembersOut) {
    // _revisions and _conflicts are accepted names, yet they leave the body like _id and _rev do;
    // name is what remains.
    auto doc = strict(R"({"_id":"x","_rev":"1-abc","name":"y","_revisions":{"start":1},"_conflicts":[]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->id, "x");
    EXPECT_EQ(doc->rev, (Revision{1, "abc"}));
    EXPECT_EQ(doc->body, J(R"({"name":"y"})"));
}

TEST(StrictReading, Refusals) {
    // Two rows fix the order of the checks. Of _zzz and _abc the error names _abc, first in byte
    // order though written second. With a bad _id next to a bad attachment, the attachment is what
    // gets reported.
    const std::pair<std::string, DbError> cases[] = {
        {"[]", DbError::bad_request("Document must be a JSON object")},
        {R"({"_id":5})", DbError(DbErrorKind::IllegalDocId, "Document id must be a string")},
        {R"({"_id":null})", DbError(DbErrorKind::IllegalDocId, "Document id must be a string")},
        {R"({"_id":""})", DbError(DbErrorKind::IllegalDocId, "Document id must not be empty")},
        {R"({"_rev":5})", DbError::bad_request("Invalid rev format")},
        {R"({"_rev":"abc"})", DbError::invalid_rev("abc")},
        {R"({"_deleted":"true"})", DbError(DbErrorKind::DocValidation, "Bad special document member: _deleted")},
        {R"({"_foo":1})", DbError(DbErrorKind::DocValidation, "Bad special document member: _foo")},
        {R"({"_":1})", DbError(DbErrorKind::DocValidation, "Bad special document member: _")},
        {R"({"_zzz":1,"_abc":1})", DbError(DbErrorKind::DocValidation, "Bad special document member: _abc")},
        {R"({"_id":5,"_attachments":{"a":1}})", DbError::bad_request("Invalid attachment a: must be a JSON object")},
        {R"({"_id":"_design"})",
         DbError(DbErrorKind::IllegalDocId, "Only reserved document ids may start with underscore.")},
        {R"({"_id":"_foo"})",
         DbError(DbErrorKind::IllegalDocId, "Only reserved document ids may start with underscore.")},
        {R"({"_id":"_localx"})",
         DbError(DbErrorKind::IllegalDocId, "Only reserved document ids may start with underscore.")},
        {R"({"_id":"_design/"})", DbError(DbErrorKind::IllegalDocId, "Illegal document id `_design/`")},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(strict(text).error(), error) << text;
    // _local/ passes with nothing after the slash, although _design/ alone is refused above.
    for (const auto* id : {"_design/x", "_local/x", "_local/"}) {
        EXPECT_TRUE(strict(std::string(R"({"_id":")") + id + "\"}")) << id;
    }
}

TEST(StrictReading, CallerIdWinsButMemberIsChecked) {
    Document doc;
    doc.id = "from-path";
    doc.body = J(R"({"_id":"other"})");
    // The helper takes its document by value, so doc stays intact and can be given another body
    // below.
    EXPECT_EQ(strict_doc(doc)->id, "from-path");
    // from-path is still set and would be used, yet an empty _id member is refused all the same.
    doc.body = J(R"({"_id":""})");
    EXPECT_EQ(strict_doc(doc).error(), DbError(DbErrorKind::IllegalDocId, "Document id must not be empty"));
    // The caller's id is the one judged, whichever the member says.
    doc.body = J(R"({"_id":"_bad"})");
    EXPECT_TRUE(strict_doc(doc));
    doc.id = "_bad";
    doc.body = J(R"({"_id":"good"})");
    EXPECT_FALSE(strict_doc(doc));
}

TEST(StrictReading, DepthLimit) {
    // The outer object is a level too: with 999 arrays the depth is 1000, the last one accepted,
    // and with 1000 arrays it is 1001.
    EXPECT_TRUE(strict("{\"a\":" + nested_arrays(999) + "}"));
    const auto too_deep = DbError::bad_request("Document nesting exceeds the maximum depth of 1000");
    EXPECT_EQ(strict("{\"a\":" + nested_arrays(1000) + "}").error(), too_deep);
    // Special members leave the body before it is measured.
    EXPECT_TRUE(strict("{\"_conflicts\":" + nested_arrays(1000) + ",\"b\":" + nested_arrays(999) + "}"));
    EXPECT_EQ(strict("{\"_conflicts\":[],\"b\":" + nested_arrays(1000) + "}").error(), too_deep);
    EXPECT_EQ(json_depth(J("{\"a\":" + nested_arrays(1000) + "}")), 1001u);
    EXPECT_EQ(json_depth(J("5")), 0u);
    // Far deeper than any stack would allow when measured recursively.
    json::value deep = json::array();
    // Wraps the innermost empty array 200000 times, giving 200001 levels. Moving keeps a round
    // cheap; a copy would descend through the whole nest built so far.
    for (int i = 0; i < 200000; ++i) {
        json::array outer;
        outer.emplace_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_EQ(json_depth(deep), 200001u);
    EXPECT_FALSE(check_body_depth(deep));
    json::value* v = &deep;  // release iteratively; boost::json frees recursively
    while (v->is_array() && !v->get_array().empty()) {
        // The element is moved out first because assigning to *v destroys the array that holds it.
        // The loop ends at the innermost empty array.
        json::value inner = std::move(v->get_array()[0]);
        *v = std::move(inner);
    }
}

TEST(LenientReading, KeepsOtherSpecials) {
    // _id and _deleted are still taken out by this reading; the other underscore members stay in
    // the body, even _foo, which the strict reading refuses.
    auto doc = Document::from_json(J(R"({"_id":"a","_conflicts":[],"_revisions":{},"_foo":1,"_deleted":true})"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->deleted);
    EXPECT_EQ(doc->body, J(R"({"_conflicts":[],"_revisions":{},"_foo":1})"));
    EXPECT_EQ(Document::from_json(J("[]")).error(), DbError::bad_request("document must be a JSON object"));
    EXPECT_EQ(strict(R"({"_foo":1})").error().detail(), "Bad special document member: _foo");
}

TEST(DocumentJson, WritesSpecialsInByteOrder) {
    Document doc;
    doc.id = "x";
    doc.body = J(R"({"b":1,"A":2,"_id":"ignored"})");
    // In byte order A (65) comes before the underscore (95) and b (98) after it, so special
    // members land between upper-case and lower-case names. The id field replaces the _id that the
    // body carries.
    EXPECT_EQ(common::json::canonical(doc.to_json()), R"({"A":2,"_id":"x","b":1})");
    doc.rev = Revision{2, "r"};
    doc.deleted = true;
    Attachment inline_one;
    inline_one.data = "hello";
    inline_one.digest = attachment_digest("hello");
    inline_one.length = 5;
    inline_one.stub = false;
    doc.attachments["f"] = inline_one;
    // The raw bytes are written as base64, and _deleted and _rev show up now that they are set.
    EXPECT_EQ(
        common::json::canonical(doc.to_json()),
        R"({"A":2,"_attachments":{"f":{"content_type":"application/octet-stream","data":"aGVsbG8=",)"
        R"("digest":"md5-XUFAKrxLKna5cZ2REBfFkg==","length":5,"stub":false}},"_deleted":true,"_id":"x","_rev":"2-r","b":1})");
}

TEST(Attachments, Parsing) {
    // A null content_type counts as absent and gives the default, unlike the number refused below.
    // Length and digest come from the 5 decoded bytes, not from the 8 base64 characters.
    auto inline_one = parse_attachments(J(R"({"a":{"content_type":null,"data":"aGVsbG8="}})"));
    ASSERT_TRUE(inline_one);
    const auto& a = inline_one->at("a");
    EXPECT_EQ(a.content_type, "application/octet-stream");
    EXPECT_EQ(a.length, 5u);
    EXPECT_EQ(a.digest, "md5-XUFAKrxLKna5cZ2REBfFkg==");
    EXPECT_FALSE(a.stub);
    EXPECT_EQ(a.data, "hello");

    // The first three texts break base64 in different ways: no padding, stray bits and a space. In
    // aGVsbG9= the last character is 61, binary 111101, whose low two bits belong to no byte and
    // would have to be zero; the valid 8 is 60, binary 111100.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"a":{"data":"aGVsbG8"}})", "Invalid attachment a: data is not valid base64"},
        {R"({"a":{"data":"aGVsbG9="}})", "Invalid attachment a: data is not valid base64"},
        {R"({"a":{"data":"aGVs bG8="}})", "Invalid attachment a: data is not valid base64"},
        {R"({"a":{"data":5}})", "Invalid attachment a: data must be a base64 string"},
        {R"({"a":{"content_type":5,"stub":true}})", "Invalid attachment a: content_type must be a string"},
        {R"({"a":{"length":3}})", "Invalid attachment a: neither data nor a stub"},
        {R"({"a":{"follows":true,"digest":"md5-x"}})",
         "Invalid attachment a: multipart attachments (follows) are not supported"},
        {R"([])", "_attachments must be a JSON object"},
    };
    for (const auto& [text, message] : bad)
        EXPECT_EQ(parse_attachments(J(text)).error(), DbError::bad_request(message));

    // A digest without data is enough to make a stub, and stub:true is enough without a digest. An
    // unusable revpos is no error: -1 reads as 0, and the text "3" is not converted, so the stub
    // written below has no revpos.
    auto stubs = parse_attachments(
        J(R"({"d":{"digest":"md5-x","revpos":-1},"s":{"stub":true,"revpos":1.5},)"
          R"("f":{"follows":false,"digest":"md5-y","revpos":"3","encoding":"gzip","encoded_length":10}})"));
    ASSERT_TRUE(stubs);
    EXPECT_EQ(stubs->at("d").digest, "md5-x");
    EXPECT_EQ(stubs->at("d").revpos, 0u);
    EXPECT_EQ(stubs->at("s").digest, "");
    EXPECT_TRUE(stubs->at("f").stub);
    EXPECT_EQ(stubs->at("f").encoding, "gzip");
    EXPECT_EQ(
        common::json::canonical(attachment_stub_json(stubs->at("f"), nullptr)),
        R"({"content_type":"application/octet-stream","digest":"md5-y","encoded_length":10,"encoding":"gzip","length":0,"stub":true})");
    // Passing bytes turns the same attachment into an inline one: data appears, stub becomes
    // false, and encoding and encoded_length are left out. The length stays the attachment's own 0
    // rather than the 2 bytes passed.
    const std::string bytes = "hi";
    EXPECT_EQ(common::json::canonical(attachment_stub_json(stubs->at("f"), &bytes)),
              R"({"content_type":"application/octet-stream","data":"aGk=","digest":"md5-y","length":0,"stub":false})");
}

TEST(NewRevHash, CoversExactlyItsInputs) {
    // Golden values made outside the project with coreutils, from the bytes the hash reads: the previous
    // revision's text, "0" or "1" for the deleted flag, the sorted compact body, then per attachment NUL,
    // name, NUL, digest, NUL, content type. For example: printf '0{}' | md5sum
    const json::value empty = json::object();
    EXPECT_EQ(new_rev_hash(std::nullopt, false, empty, {}), "3a8512c87d9f3316d0b973fd50b99d83");
    // printf '1{}' | md5sum
    EXPECT_EQ(new_rev_hash(std::nullopt, true, empty, {}), "0e300612089636a92fda8baceea3d4f9");
    const Revision prev{1, "0123456789abcdef0123456789abcdef"};
    // printf '1-0123456789abcdef0123456789abcdef0{"a":1}' | md5sum
    EXPECT_EQ(new_rev_hash(prev, false, J(R"({"a":1})"), {}), "f8572188008fed6421a4395b9ce19183");
    // Member order makes no difference because the body is hashed sorted, but the integer 1 and
    // the floating point 1.0 give different hashes.
    EXPECT_EQ(new_rev_hash(std::nullopt, false, J(R"({"b":1,"a":[2.5,"\u00e9/"]})"), {}),
              new_rev_hash(std::nullopt, false, J(R"({"a":[2.5,"\u00e9/"],"b":1})"), {}));
    EXPECT_NE(new_rev_hash(std::nullopt, false, J(R"({"a":1})"), {}),
              new_rev_hash(std::nullopt, false, J(R"({"a":1.0})"), {}));

    Attachments attachments;
    attachments["f"].digest = "md5-x";
    attachments["f"].content_type = "text/plain";
    const auto with = new_rev_hash(std::nullopt, false, empty, attachments);
    // printf '0{}\0f\0md5-x\0text/plain' | md5sum
    EXPECT_EQ(with, "f43e7f98cf051599eeac4e3b4e6424d9");
    // revpos and length are not hash inputs, so a change to them must leave the revision as it
    // was.
    attachments["f"].revpos = 9;
    attachments["f"].length = 99;
    EXPECT_EQ(new_rev_hash(std::nullopt, false, empty, attachments), with);
}
