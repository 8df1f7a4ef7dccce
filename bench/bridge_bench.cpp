// The command table's name lookup beside std::unordered_map<std::string, size_t> over the same 45 names (with
// transparent lookup, so that neither side copies the name), on the same mix of names: every command once and
// as many unknown names (another case, a trailing blank, a character short, out of the length range).
#include "commands/table/command_table.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using tezgaro::commands::command_rows;
using tezgaro::commands::find_command;

// Owned copies made before timing, so both lookups read the same kind of string.
std::vector<std::string> known_names() {
    std::vector<std::string> out;
    for (const auto& row : command_rows()) out.emplace_back(row.name);
    return out;
}

// Spoils each command name in one of four ways by its position: row 0 gets a capital, row 1 a
// trailing blank, row 2 loses its last character, row 3 becomes "x", and row 4 starts over. The
// capital is found by ASCII arithmetic, so names have to begin with a lowercase letter.
std::vector<std::string> unknown_names() {
    std::vector<std::string> out;
    size_t i = 0;
    for (const auto& row : command_rows()) {
        std::string name(row.name);
        switch (i++ % 4) {
            case 0:
                name[0] = static_cast<char>(name[0] - 'a' + 'A');
                break;
            case 1:
                name += ' ';
                break;
            case 2:
                name.pop_back();
                break;
            default:
                name = "x";
                break;
        }
        out.push_back(name);
    }
    return out;
}

// Together with std::equal_to<> this lets find() take a string_view without building a
// std::string. It works because the standard gives a string and a view of the same text equal
// hashes.
struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Built once, on the first call, and shared afterwards. The value is the row's position in the
// table.
const std::unordered_map<std::string, size_t, TransparentHash, std::equal_to<>>& baseline_map() {
    static const auto map = [] {
        std::unordered_map<std::string, size_t, TransparentHash, std::equal_to<>> m;
        size_t i = 0;
        for (const auto& row : command_rows()) m.emplace(std::string(row.name), i++);
        return m;
    }();
    return map;
}

// One iteration looks up the whole list, so the time shown is per list; the item count turns it
// into single lookups per second.
template <class Lookup>
void run_lookups(benchmark::State& state, const std::vector<std::string>& names, Lookup lookup) {
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(lookup(std::string_view(name)));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

// Both lookups turn a miss into SIZE_MAX, which no row position reaches, so they return the same
// type and do matching work after the search.
size_t table_lookup(std::string_view name) { return find_command(name).value_or(SIZE_MAX); }
size_t map_lookup(std::string_view name) {
    const auto& map = baseline_map();
    const auto it = map.find(name);
    return it == map.end() ? SIZE_MAX : it->second;
}

// The name list is built as an argument, before run_lookups() starts its timed loop.
void BM_Lookup_Known_ours(benchmark::State& state) { run_lookups(state, known_names(), table_lookup); }
void BM_Lookup_Known_unordered_map(benchmark::State& state) { run_lookups(state, known_names(), map_lookup); }
void BM_Lookup_Unknown_ours(benchmark::State& state) { run_lookups(state, unknown_names(), table_lookup); }
void BM_Lookup_Unknown_unordered_map(benchmark::State& state) { run_lookups(state, unknown_names(), map_lookup); }

BENCHMARK(BM_Lookup_Known_ours);
BENCHMARK(BM_Lookup_Known_unordered_map);
BENCHMARK(BM_Lookup_Unknown_ours);
BENCHMARK(BM_Lookup_Unknown_unordered_map);

}  // namespace

BENCHMARK_MAIN();
