// Costs of the document model's hot paths: one new edit on a document at the revision limit, trimming a very
// long history, index-key comparison (against a plain byte comparison) and the new-revision hash.
#include "dorvikdb/collation.hpp"
#include "dorvikdb/document.hpp"
#include "dorvikdb/write.hpp"

#include <benchmark/benchmark.h>

namespace json = boost::json;
using namespace dorvikdb;

namespace {

// Builds one unbranched history, newest id first as the counting down shows: for 3 generations it
// hashes the bodies 3, 2, 1 and starts the path at generation 3. Hashing the number makes the ids
// differ yet repeat from run to run.
RevTree chain_tree(int generations) {
    std::vector<std::string> ids;
    for (int g = generations; g >= 1; --g) ids.push_back(new_rev_hash(std::nullopt, false, json::value(g), {}));
    RevTree tree;
    tree.paths.push_back(RevPath::from_ids(static_cast<uint64_t>(generations), ids, false, RevStatus::Available));
    return tree;
}

// The tree already holds 1000 revisions, so the edit would make 1001 and the limit comes into play
// each time. The document is rebuilt inside the loop because it is moved into the write, so
// building it counts too.
void BM_NewEditAtRevisionLimit(benchmark::State& state) {
    const RevTree tree = chain_tree(1000);
    const auto winner = *tree.winner();
    for (auto _ : state) {
        Document doc;
        doc.id = "check-event:0001";
        doc.rev = winner;
        doc.body = json::object{{"amountKurus", 12500}, {"type", "payment"}};
        auto result =
            write_doc_revision(&tree, std::move(doc), nullptr, {.inherit_attachments = true, .revs_limit = 1000});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_NewEditAtRevisionLimit);

// Trimming changes the tree, so each pass needs a fresh copy, and the figure includes copying all
// 100000 revisions.
void BM_TrimHundredThousandToThousand(benchmark::State& state) {
    const RevTree tree = chain_tree(100000);
    for (auto _ : state) {
        RevTree copy = tree;
        benchmark::DoNotOptimize(copy.trim_to_limit(1000));
    }
}
BENCHMARK(BM_TrimHundredThousandToThousand)->Unit(benchmark::kMillisecond);

// Shared by both keys, so the strings differ only in the last of their 67 bytes: 64 here, two for
// the accented letter, one for the ending.
const std::string PREFIX(64, 'k');

void BM_CompareKeysCollation(benchmark::State& state) {
    const json::value a = json::array{PREFIX + "\xc3\xa9" + "a", 42, 1.5};
    const json::value b = json::array{PREFIX + "\xc3\xa9" + "b", 42, 1.5};
    for (auto _ : state) benchmark::DoNotOptimize(compare_json(a, b));
}
BENCHMARK(BM_CompareKeysCollation);

void BM_CompareKeysBytes(benchmark::State& state) {
    const std::string a = PREFIX + "\xc3\xa9" + "a";
    const std::string b = PREFIX + "\xc3\xa9" + "b";
    for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_CompareKeysBytes);

// The 20-field body is built once, outside the loop, leaving only the hash to be timed.
void BM_NewRevHash(benchmark::State& state) {
    json::object body;
    for (int i = 0; i < 20; ++i) body["field" + std::to_string(i)] = "value " + std::to_string(i);
    const json::value value = std::move(body);
    const Revision previous{7, "0123456789abcdef0123456789abcdef"};
    for (auto _ : state) benchmark::DoNotOptimize(new_rev_hash(previous, false, value, {}));
}
BENCHMARK(BM_NewRevHash);

}  // namespace

BENCHMARK_MAIN();
