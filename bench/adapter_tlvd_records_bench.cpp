// Decoding what a database file stores. Each case runs beside Boost.JSON's own parse of the same bytes (a
// value tree, no record rules), so the ratio shows what the record layer costs on top of plain parsing.
#include "deep_json.hpp"
#include "readers.hpp"
#include "records.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <string>

namespace {

using namespace dorvikdb;

constexpr int HISTORY = 1000;

std::string hash_of(int i) {
    std::string h = std::to_string(i);
    return std::string(32 - h.size(), '0') + h;
}

// A document edited HISTORY times: one path, a chain of HISTORY nodes.
RevTree long_history() {
    RevTree tree;
    tree.paths.push_back(RevPath{1, RevNode(hash_of(0), RevStatus::Missing, false)});
    RevNode* tip = &tree.paths[0].tree;
    for (int i = 1; i < HISTORY; ++i) {
        tip->children.emplace_back(hash_of(i), i + 1 == HISTORY ? RevStatus::Available : RevStatus::Missing, false);
        tip = &tip->children.back();
    }
    return tree;
}

const std::string& flat_record() {
    static const std::string text = *DocRecord::to_json(long_history(), 42);
    return text;
}

// The same history in the older nested form: two levels of nesting per generation.
const std::string& nested_record() {
    static const std::string text = [] {
        std::string out = R"({"rev_tree":[{"pos":1,"tree":)";
        for (int i = 0; i < HISTORY; ++i) {
            out += R"({"hash":")" + hash_of(i) + R"(","status":")" + (i + 1 == HISTORY ? "available" : "missing") +
                R"(","deleted":false,"children":[)";
        }
        for (int i = 0; i < HISTORY; ++i) out += "]}";
        out += R"(}],"seq":42})";
        return out;
    }();
    return text;
}

std::string body_record(std::size_t depth) {
    std::string out = R"({"data":)" + std::string(depth, '[') + std::string(depth, ']');
    out +=
        R"(,"deleted":false,"attachments":{"receipt.pdf":{"content_type":"application/pdf","digest":"md5-AAAA","length":12345}}})";
    return out;
}

void BM_doc_record_flat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_doc_record(flat_record()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * flat_record().size()));
}
BENCHMARK(BM_doc_record_flat);

void BM_doc_record_flat_boost_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(flat_record()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * flat_record().size()));
}
BENCHMARK(BM_doc_record_flat_boost_parse);

// Too deep for the reader's limit: refused inline, then decoded on the large-stack thread.
void BM_doc_record_nested(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_doc_record(nested_record()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_record().size()));
}
BENCHMARK(BM_doc_record_nested);

void BM_doc_record_write(benchmark::State& state) {
    const RevTree tree = long_history();
    for (auto _ : state) benchmark::DoNotOptimize(DocRecord::to_json(tree, 42));
}
BENCHMARK(BM_doc_record_write);

void BM_attachments_only(benchmark::State& state) {
    const std::string text = body_record(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RevAttachmentsRecord::from_json(text));
}
BENCHMARK(BM_attachments_only)->Arg(100)->Arg(1000);

void BM_full_body(benchmark::State& state) {
    const std::string text = body_record(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(decode_deep_rev_data(text, MAX_JSON_DEPTH));
}
BENCHMARK(BM_full_body)->Arg(100)->Arg(1000);

void BM_full_body_boost_parse(benchmark::State& state) {
    const std::string text = body_record(static_cast<std::size_t>(state.range(0)));
    boost::json::parse_options options;
    options.max_depth = 2000;
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text, {}, options));
}
BENCHMARK(BM_full_body_boost_parse)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
