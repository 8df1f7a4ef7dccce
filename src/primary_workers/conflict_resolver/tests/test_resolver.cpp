// The ConflictResolver on alldata in memory: the rounds of one document, every write-result row, the batch's
// memories and the scan.
#include "conflict_bed.hpp"
#include "primary_workers/schema_gate.hpp"

#include <dorvikdb/local_text.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::conflict_resolver;
using dorvikdb::DbErrorKind;
using tezgaro::primary_workers::conflict_resolver::testing::BulkPlan;
using tezgaro::primary_workers::conflict_resolver::testing::ConflictBed;
using tezgaro::primary_workers::conflict_resolver::testing::Fault;
namespace json = boost::json;

// Plants conflicts in a fresh in-memory bed, queues faults for the coming bulk writes, runs the
// resolver and compares its outcome as one line of text, then checks what the store still holds.
// Planting goes straight to the adapter, past the store fake that counts bulk writes and applies
// the plans, so only the resolver's own writes are counted. Scan tests also look at the two
// memories a worker keeps between calls, logged_rejections and retry_ids. This constant is the
// ending shared by the refusal texts.
constexpr std::string_view KEPT = "; iki revizyon korundu, mutabakat gerekir.";

// "settled <records>", "transient <message>" or "rejected <key> <refusal>".
std::string describe(const ResolveOutcome& o) {
    // A settled outcome without records prints as the bare word, which is how the tests tell
    // "nothing was done" from a merge. The number after # is the MergeKind, so "#2" is
    // RevisionThenTimestamp and "#1" is FieldMerge.
    if (const auto* s = std::get_if<Settled>(&o)) {
        std::string out = "settled";
        for (const auto& r : s->records) out += fmt::format(" {}@{}#{}", r.doc_id, r.rev, int(r.kind));
        return out;
    }
    if (const auto* t = std::get_if<Transient>(&o)) return "transient " + t->message;
    const auto& r = std::get<ConflictRejection>(o);
    return "rejected " + r.key + " " + r.refusal.fmt();
}

// A stock whose merge changes the winner (two documents written), and a table whose merge is the winner (the
// tombstone alone).
void plant_stock(ConflictBed& b) {
    // Both children are of generation 2, so the higher id makes 2-b the winner and 2-a the loser.
    // Against the ancestor's 10 the loser took 3, so the merge gives 8 + (7 - 10) = 5, a body that
    // neither revision holds and that must be written.
    b.plant_pair("stock-1", R"("db_name":"stocks","left_total":10,"applied_receipts":["r0"])",
                 R"("db_name":"stocks","left_total":7,"applied_receipts":["r0","ra"])",
                 R"("db_name":"stocks","left_total":8,"applied_receipts":["r0","rb"])");
}
void plant_table(ConflictBed& b) {
    // Neither side has a timestamp and the generations are equal, so the winner 2-b stands as it
    // is and only 2-a has to be closed.
    b.plant_pair("table-1", R"("db_name":"tables","name":"M1")", R"("db_name":"tables","name":"M1a")",
                 R"("db_name":"tables","name":"M1b")");
}

Fault refuse(DbErrorKind kind, std::string reason) { return {kind, std::move(reason), false}; }

TEST(ResolveAndWrite, TombstoneAloneRows) {
    struct Case {
        BulkPlan plan;
        std::string want;
    };
    // The tombstone is the sole document of the write, so faults sit at index 0. Forbidden and
    // Unauthorized are final and become a rejection with the key "winner|loser"; the other
    // failures are transient. The last row pairs BadRequest with the text "Forbidden" to show that
    // the error's kind decides, not its wording. With keep = 0 the answer has no row to read,
    // hence the unknown error.
    const Case cases[] = {
        {{}, "settled table-1@2-b#2"},
        {{.at = {}, .keep = 0}, "transient Kaybeden dal tombstone başarısız: bilinmeyen hata"},
        {{.at = {{0, refuse(DbErrorKind::Forbidden, "gün kapalı")}}, .keep = {}},
         "rejected 2-b|2-a tables table-1: kaybeden dal kalıcı olarak reddedildi (gün kapalı)" + std::string(KEPT)},
        {{.at = {{0, refuse(DbErrorKind::Unauthorized, "yetki yok")}}, .keep = {}},
         "rejected 2-b|2-a tables table-1: kaybeden dal kalıcı olarak reddedildi (yetki yok)" + std::string(KEPT)},
        {{.at = {{0, refuse(DbErrorKind::Conflict, "Document update conflict.")}}, .keep = {}},
         "transient Kaybeden dal tombstone başarısız: Document update conflict."},
        {{.at = {{0, refuse(DbErrorKind::BadRequest, "Forbidden")}}, .keep = {}},
         "transient Kaybeden dal tombstone başarısız: Forbidden"},
    };
    for (const auto& c : cases) {
        ConflictBed b;
        plant_table(b);
        b.faults->plans.push_back(c.plan);
        // Taken after planting and compared as a difference, so that just the writes of this one
        // call count.
        const auto before = b.faults->bulk_writes;
        EXPECT_EQ(describe(b.run(b.worker.resolve_and_write("table-1"))), c.want);
        EXPECT_EQ(b.faults->bulk_writes - before, 1u) << c.want;  // the tombstone alone, once
    }
}

TEST(ResolveAndWrite, WinnerAndTombstoneRows) {
    struct Case {
        BulkPlan plan;
        std::string want;  // "<W>" stands for the new winner's revision
        size_t conflicts_left;
    };
    const auto conflict = refuse(DbErrorKind::Conflict, "Document update conflict.");
    // Index 0 is the new winner and index 1 the tombstone. A keep value shortens the answer but
    // not the write: with keep = 0 both documents are stored though the resolver sees no result,
    // so no conflict is left. When both rows fail, the winner's reason is the one reported. A
    // conflict remains only where the tombstone itself was refused.
    const Case cases[] = {
        {{}, "settled stock-1@<W>#1", 0},
        {{.at = {}, .keep = 0}, "transient Çakışma çözümü yazması başarısız: bilinmeyen hata", 0},
        {{.at = {}, .keep = 1}, "transient Kazanan yazıldı ancak kaybeden dal tombstone başarısız: bilinmeyen hata", 0},
        {{.at = {{0, conflict}}, .keep = 1},
         "transient Çakışma çözümü yazması başarısız: Document update conflict.",
         0},
        {{.at = {{1, refuse(DbErrorKind::Forbidden, "gün kapalı")}}, .keep = {}},
         "rejected <W>|2-a stocks stock-1: kaybeden dal kalıcı olarak reddedildi (gün kapalı)" + std::string(KEPT),
         1},
        {{.at = {{1, refuse(DbErrorKind::Io, "disk")}}, .keep = {}},
         "transient Kazanan yazıldı ancak kaybeden dal tombstone başarısız: disk",
         1},
        {{.at = {{0, conflict}, {1, Fault{.refuse = {}, .reason = {}, .no_rev = true}}}, .keep = {}},
         "transient Çakışma çözümü yazması başarısız: Document update conflict.",
         0},
        {{.at = {{0, conflict}, {1, refuse(DbErrorKind::Io, "disk")}}, .keep = {}},
         "transient Çakışma çözümü yazması başarısız: Document update conflict.",
         1},
    };
    for (const auto& c : cases) {
        ConflictBed b;
        plant_stock(b);
        b.faults->plans.push_back(c.plan);
        auto got = describe(b.run(b.worker.resolve_and_write("stock-1")));
        const auto winner = b.read("stock-1");
        // The hash of the merged revision is not known beforehand, so it is read back from the
        // store and put in place of the three characters "<W>". Rows with this mark are those
        // where the new winner was stored, so its total must be the merged 5.
        if (const auto at = c.want.find("<W>"); at != std::string::npos) {
            auto want = c.want;
            want.replace(at, 3, winner.rev->to_string());
            EXPECT_EQ(got, want);
            EXPECT_EQ(winner.body.at("left_total"), 5);
        } else {
            EXPECT_EQ(got, c.want);
        }
        // a call that failed with the tombstone stored leaves no second round
        const auto left = b.conflicts("stock-1");
        if (c.plan.at.empty() && !c.plan.keep)
            EXPECT_EQ(left, 0u);
        else
            EXPECT_EQ(left, c.conflicts_left) << c.want;
    }
}

TEST(ResolveAndWrite, RecoveryStoresTheMergeUnderTheTombstone) {
    const auto conflict = refuse(DbErrorKind::Conflict, "Document update conflict.");
    // Stored: the next round merges the recovered body with the winner, and the conflict is gone.
    {
        ConflictBed b;
        plant_stock(b);
        // Only the new winner is refused. The tombstone of 2-a is stored, which would lose the
        // loser's share of the merge if the merged body were not written again.
        b.faults->plans.push_back({.at = {{0, conflict}}, .keep = {}});
        const auto outcome = b.run(b.worker.resolve_and_write("stock-1"));
        const auto* s = std::get_if<Settled>(&outcome);
        ASSERT_NE(s, nullptr) << describe(outcome);
        // One record comes from the recovery and one from the round after it, which still finds
        // 2-b as a conflict.
        ASSERT_EQ(s->records.size(), 2u);
        // 2-a is closed by a tombstone of generation 3, so its child has generation 4 and outranks
        // 2-b as the winner.
        EXPECT_TRUE(s->records[0].rev.starts_with("4-")) << s->records[0].rev;  // the tombstone's child
        EXPECT_EQ(b.conflicts("stock-1"), 0u);
        const auto doc = b.read("stock-1");
        // Each receipt appears once, although rb is in both the recovered body and 2-b when the
        // second round merges them.
        EXPECT_EQ(doc.body.at("applied_receipts"), json::parse(R"(["r0","rb","ra"])"));
        EXPECT_EQ(b.faults->bulk_writes, 3u);  // B, C and the next round's write
    }
    // Not stored, whatever the recovery's answer: the text carries the new winner's reason.
    const BulkPlan recovery_fails[] = {{.at = {{0, refuse(DbErrorKind::Io, "disk")}}, .keep = {}},
                                       {.at = {}, .keep = 0},
                                       {.at = {{0, Fault{.refuse = {}, .reason = {}, .no_rev = true}}}, .keep = {}}};
    for (const auto& plan : recovery_fails) {
        ConflictBed b;
        plant_stock(b);
        b.faults->plans.push_back({.at = {{0, conflict}}, .keep = {}});
        // Plans are used in the order queued: the first meets the write of winner and tombstone,
        // this one the recovery.
        b.faults->plans.push_back(plan);
        EXPECT_EQ(describe(b.run(b.worker.resolve_and_write("stock-1"))),
                  "transient Çakışma çözümü yazması ve K-1a kurtarması başarısız: Document update conflict.");
    }
}

TEST(ResolveAndWrite, NothingToDoWritesNothing) {
    ConflictBed b;
    b.bed.write(R"({"_id":"plain","db_name":"tables","name":"M"})");
    b.plant_pair("ev-1", R"("db_name":"check_events")", R"("db_name":"check_events","x":1)",
                 R"("db_name":"check_events","x":2)");
    const auto before = b.faults->bulk_writes;
    // Three ways to have nothing to do: a document without a conflict, an id that does not exist,
    // and an event document whose conflict is left in place, as the count below confirms.
    for (const auto* id : {"plain", "missing", "ev-1"})
        EXPECT_EQ(describe(b.run(b.worker.resolve_and_write(id))), "settled") << id;
    EXPECT_EQ(b.faults->bulk_writes, before);
    EXPECT_EQ(b.conflicts("ev-1"), 1u);
}

TEST(ResolveAndWrite, RefusalsWriteNothing) {
    ConflictBed b;
    b.plant_pair("k1", R"("db_name":"cashbox","amount":1)", R"("db_name":"cashbox","amount":2)",
                 R"("db_name":"cashbox","amount":3)");
    b.plant_pair("odd", R"("db_name":"nowhere","v":1)", R"("db_name":"nowhere","v":2)", R"("db_name":"nowhere","v":3)");
    const auto before = b.faults->bulk_writes;
    EXPECT_EQ(describe(b.run(b.worker.resolve_and_write("k1"))),
              "rejected 2-b|2-a cashbox k1: kasa hareketi yalnız eklenir, aynı belgenin iki içeriği anormal" +
                  std::string(KEPT));
    // The expected reason is taken from the schema gate itself, so this test checks that the
    // gate's text is carried into the refusal without fixing its wording here.
    EXPECT_EQ(describe(b.run(b.worker.resolve_and_write("odd"))),
              "rejected 2-b|2-a nowhere odd: şema doğrulaması başarısız (" +
                  tezgaro::primary_workers::schema_gate::check(json::parse(R"({"db_name":"nowhere"})")).error().text() +
                  ")" + std::string(KEPT));
    EXPECT_EQ(b.faults->bulk_writes, before);
}

TEST(ResolveAndWrite, TwentyLosersTakeSixteenRounds) {
    ConflictBed b;
    std::vector<std::string> leaves;
    // Twenty-one separate roots of one generation, without a common ancestor. The two-digit ids
    // keep text order equal to number order; unpadded, "9" would rank above "20" and another leaf
    // would win.
    for (int i = 0; i < 21; ++i)
        leaves.push_back(fmt::format(R"({{"_id":"t","_rev":"1-{:02}","db_name":"tables","name":"M{}"}})", i, i));
    b.plant(leaves);
    const auto outcome = b.run(b.worker.resolve_and_write("t"));
    const auto* s = std::get_if<Settled>(&outcome);
    ASSERT_NE(s, nullptr) << describe(outcome);
    EXPECT_EQ(s->records.size(), MAX_ROUNDS);
    // Each round closes one loser, so 20 losers less 16 rounds leave 4 for a later call. The
    // winner 1-20 stays throughout, which is why the name is still M20.
    EXPECT_EQ(b.conflicts("t"), 4u);
    EXPECT_EQ(b.read("t").body.at("name"), "M20");
}

TEST(ResolveDocs, RefusalLoggedOncePerKeyAndTransientsRetried) {
    ConflictBed b;
    tezgaro::testing::LogCapture log;
    b.plant_pair("k1", R"("db_name":"cashbox","amount":1)", R"("db_name":"cashbox","amount":2)",
                 R"("db_name":"cashbox","amount":3)");
    const std::string refused =
        "[PrimaryWorkers::ConflictResolver] cashbox k1: kasa hareketi yalnız eklenir, aynı "
        "belgenin iki içeriği anormal" +
        std::string(KEPT);
    ASSERT_TRUE(b.run(b.worker.scan()));
    // The second scan meets the same refusal with the same key and must stay silent.
    ASSERT_TRUE(b.run(b.worker.scan()));
    EXPECT_EQ(log.count(refused), 1u);
    // a third revision changes the key
    b.plant({R"({"_id":"k1","_rev":"2-c","_revisions":{"start":2,"ids":["c","o"]},"db_name":"cashbox","amount":4})"});
    ASSERT_TRUE(b.run(b.worker.scan()));
    EXPECT_EQ(log.count(refused), 2u);
    // The memory holds one key per document, its live revisions from the winner down. The new leaf
    // 2-c replaced the old key "2-b|2-a", and that difference caused the second log line.
    EXPECT_EQ(b.worker.logged_rejections.at("k1"), "2-c|2-b|2-a");

    // a transient first id does not stop the second; it waits in retry_ids until it settles
    plant_stock(b);
    // The doubled backslash puts the JSON escape \n into the text, so the stored id has a real
    // newline, as in the ids used below. The log line must show it escaped.
    b.plant_pair("bad\\n1", R"("db_name":"tables")", R"("db_name":"tables","n":1)", R"("db_name":"tables","n":2)");
    b.faults->failing_reads.insert("bad\n1");
    b.run(b.worker.resolve_docs({"bad\n1", "stock-1"}));
    EXPECT_EQ(b.conflicts("stock-1"), 0u);
    EXPECT_EQ(b.worker.retry_ids, (std::set<std::string>{"bad\n1"}));
    EXPECT_EQ(log.count("[PrimaryWorkers::ConflictResolver] Çakışma geçici hatayla çözülemedi (bad\\n1): "
                        "io error: disk gone"),
              1u)
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    // Once the read works again the id settles and has to leave retry_ids, or it would be tried
    // forever.
    b.faults->failing_reads.clear();
    b.run(b.worker.resolve_docs({"bad\n1"}));
    EXPECT_TRUE(b.worker.retry_ids.empty());
}

TEST(ScanDatabase, CandidatesAndForgottenRejections) {
    ConflictBed b;
    tezgaro::testing::LogCapture log;
    b.plant_pair("se-1", R"("db_name":"stock_events")", R"("db_name":"stock_events","q":1)",
                 R"("db_name":"stock_events","q":2)");
    b.plant_pair("nodb", R"("v":1)", R"("v":2)", R"("v":3)");
    b.plant_pair("k1", R"("db_name":"cashbox","amount":1)", R"("db_name":"cashbox","amount":2)",
                 R"("db_name":"cashbox","amount":3)");
    plant_table(b);
    const auto scanned = b.run(b.worker.scan());
    ASSERT_TRUE(scanned);
    // The scan returns settled records only: the two refused documents, nodb and k1, show up in
    // logged_rejections instead.
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ((*scanned)[0].doc_id, "table-1");
    EXPECT_EQ(b.conflicts("se-1"), 1u);  // an event database is never a candidate
    // without db_name the document counts, and the gate keeps it for a person
    EXPECT_EQ(b.worker.logged_rejections.size(), 2u);
    EXPECT_TRUE(b.worker.logged_rejections.contains("nodb"));

    // k1 settled by hand: the next scan forgets it, so the same conflict coming back is logged again
    ASSERT_TRUE(b.run(b.bed.database.remove("k1", "2-a")));
    ASSERT_TRUE(b.run(b.worker.scan()));
    EXPECT_FALSE(b.worker.logged_rejections.contains("k1"));
    EXPECT_TRUE(b.worker.logged_rejections.contains("nodb"));
}

// The candidates read from the change feed in pages are those of a listing of every document with its conflicts.
TEST(ScanDatabase, CandidatesEqualTheListings) {
    ConflictBed b;
    std::vector<std::string> plain;
    for (int i = 0; i < 1200; ++i)
        plain.push_back(fmt::format(R"({{"_id":"p-{:04}","_rev":"1-x","db_name":"tables"}})", i));
    b.plant(plain);
    // The p- documents already have 1-x, so planting it again adds nothing and 1-y makes the
    // conflict; the other three ids get both leaves here. They are planted out of order, so the
    // result cannot match by the order of the feed.
    for (const auto* id : {"p-0500", "p-1100", "Z", "é-1", "a"})
        for (const auto* rev : {"1-x", "1-y"})
            b.plant({fmt::format(R"({{"_id":"{}","_rev":"{}","db_name":"cashbox"}})", id, rev)});
    // 1-y outranks 1-x, so the winning body names an event database and the document is skipped in
    // spite of its conflict.
    b.plant({R"({"_id":"p-0007","_rev":"1-y","db_name":"stock_events"})"});  // p-0007 is no candidate
    b.plant({R"({"_id":"gone","_rev":"1-a"})", R"({"_id":"gone","_rev":"1-b"})"});
    // Both branches now end in a tombstone, so the document counts as deleted and must not be
    // reported.
    b.plant({R"({"_id":"gone","_rev":"2-c","_deleted":true,"_revisions":{"start":2,"ids":["c","a"]}})",
             R"({"_id":"gone","_rev":"2-d","_deleted":true,"_revisions":{"start":2,"ids":["d","b"]}})"});
    b.plant({R"({"_id":"x-nodb","_rev":"1-a"})", R"({"_id":"x-nodb","_rev":"1-b"})"});

    dorvikdb::AllDocsOptions options{.include_docs = true, .conflicts = true};
    const auto listing = b.run(b.bed.database.all_docs(std::move(options)));
    ASSERT_TRUE(listing);
    std::vector<std::string> want;
    for (const auto& row : listing->rows) {
        const auto& doc = row.doc->as_object();
        const auto* c = doc.if_contains("_conflicts");
        const auto* db = doc.if_contains("db_name");
        // States the candidate rule independently of the resolver: at least one conflict, and a
        // db_name that is not the event database used here. A missing db_name counts as a
        // candidate.
        if (c && !c->as_array().empty() && !(db && *db == "stock_events")) want.push_back(*row.id);
    }
    const auto got = b.run(b.worker.candidates());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // The literal list guards against both sides being wrong alike, such as both empty. The order
    // is by bytes: capitals come before small letters, and "é" after "x".
    EXPECT_EQ(*got, (std::vector<std::string>{"Z", "a", "p-0500", "p-1100", "x-nodb", "é-1"}));
}

TEST(ScanDatabase, ListingFailureKeepsTheMemories) {
    ConflictBed b;
    b.worker.logged_rejections["x"] = "1-a|1-b";
    b.worker.retry_ids.insert("y");
    // The feed fails in the adapter under the store fake, so the scan has no candidates to compare
    // with. Forgetting ids on such a result would log known refusals again and drop pending
    // retries.
    b.bed.adapter->fail_call(tezgaro::testing::AdapterOp::changes, 1, dorvikdb::DbError::io("disk gone"));
    EXPECT_FALSE(b.run(b.worker.scan_database()));
    EXPECT_EQ(b.worker.logged_rejections.size(), 1u);
    EXPECT_EQ(b.worker.retry_ids.size(), 1u);
}

// A start after a scan reads the feed only after the scan's end and looks again at what it left unsettled; a kept
// state of another store, or a damaged one, is a scan of the whole feed.
TEST(ScanDatabase, AStartReadsOnlyTheChangesAfterTheLastScanAndWhatItLeftUnsettled) {
    ConflictBed b;
    std::vector<std::string> plain;
    for (int i = 0; i < 2500; ++i)
        plain.push_back(fmt::format(R"({{"_id":"p-{:04}","_rev":"1-x","db_name":"tables"}})", i));
    b.plant(plain);
    b.plant_pair("nodb", R"("v":1)", R"("v":2)", R"("v":3)");  // kept for a person
    ASSERT_TRUE(b.run(b.worker.scan()));
    ASSERT_TRUE(b.worker.logged_rejections.contains("nodb"));

    plant_table(b);  // a conflict after the scan, which the merge rules settle
    const auto started_scan = [&](std::string_view what) {
        // A new worker on the same store stands for a restart: its memories are empty, so what it
        // knows of earlier scans can come only from the store.
        ConflictResolver started{
            tezgaro::primary_workers::WorkerContext::make(tezgaro::primary_workers::open_guarded_store(b.faults, "T1"),
                                                          "T1", std::nullopt, "primary-native", b.bed.runtime())};
        // The record of requests belongs to the shared store fake, so those of earlier scans would
        // otherwise be counted as this one's.
        b.faults->changes_since.clear();
        const auto scanned = b.run(started.scan());
        EXPECT_TRUE(scanned) << what;
        EXPECT_TRUE(started.logged_rejections.contains("nodb")) << what;
        // A request since sequence 0 marks a reading of the whole feed. After a normal start nodb,
        // unchanged since the last scan, is reached through the kept unsettled list.
        const bool from_start =
            std::ranges::find(b.faults->changes_since, dorvikdb::Seq(uint64_t{0})) != b.faults->changes_since.end();
        return std::pair{from_start, scanned ? scanned->size() : 0};
    };
    const auto [from_start, settled] = started_scan("from the kept state");
    EXPECT_FALSE(from_start) << "only the changes after the last scan are read";
    EXPECT_EQ(settled, 1u) << "the conflict that came after the scan";
    EXPECT_EQ(b.conflicts("table-1"), 0u);

    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"another store", R"({"format":1,"database":"another","seq":1,"unsettled":[]})"},
             {"a later format", R"({"format":2,"database":"x","seq":1,"unsettled":[]})"},
             {"a sequence as a text", R"({"format":1,"database":"x","seq":"1","unsettled":[]})"}}) {
        // Replaces the kept state before each start. The unsettled list is empty in these texts,
        // so nodb can be found again only by reading the feed from its beginning.
        ASSERT_TRUE(b.run(dorvikdb::put_local_text(*b.bed.adapter, SCAN_STATE_DOC, text))) << what;
        EXPECT_TRUE(started_scan(what).first) << what;
    }
}

}  // namespace
