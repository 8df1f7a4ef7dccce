// Answers generated cases on stdin, one JSON object per line, for the differential tests in tests/oracle:
//   {"op":"collate","a":A,"b":B}                  -> {"cmp":-1|0|1}
//   {"op":"merge","depth":N,"steps":[PATH...]}
//       -> {"steps":[{"outcome","winner","deleted","leaves","conflicts","nodes","edges"}...]}
// where PATH is {"pos":P,"ids":[newest...oldest],"deleted":bool,"available":bool}. Leaves and conflicts come in
// the tree's own order; nodes ("rev:available|missing[:deleted]") and edges ("parent>child") once per path
// that holds them. A line our reader refuses is answered {"error":TEXT}.
#include "dorvikdb/collation.hpp"
#include "dorvikdb/rev_tree.hpp"

#include <common/json.hpp>

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace json = boost::json;
using namespace dorvikdb;

namespace {

// These texts are part of the answer format, so they must stay as they are even if the enumerators
// are renamed.
const char* outcome_name(MergeOutcome outcome) {
    switch (outcome) {
        case MergeOutcome::LeafExtended:
            return "new_leaf";
        case MergeOutcome::NewBranch:
            return "new_branch";
        case MergeOutcome::NothingNew:
            return "internal_node";
    }
    return "";
}

json::array texts(const std::vector<std::string>& items) {
    json::array out;
    for (const auto& item : items) out.emplace_back(item);
    return out;
}

// Every node and parent-child edge of every path, walked with an explicit stack.
void add_graph(const RevTree& tree, json::object& out) {
    json::array nodes;
    json::array edges;
    for (const auto& path : tree.paths) {
        std::vector<std::pair<const RevNode*, std::uint64_t>> stack{{&path.tree, path.pos}};
        while (!stack.empty()) {
            // Taken by value: the pop removes the entry, and the pushes below may move the stack's
            // storage.
            const auto [node, pos] = stack.back();
            stack.pop_back();
            const auto rev = Revision::to_string_at(node->hash, pos);
            // Nodes hold only a hash; the generation is counted from the path's root. A root b at
            // pos 2 with child c gives node 2-b, edge 2-b>3-c, then node 3-c.
            nodes.emplace_back(rev + (node->status == RevStatus::Available ? ":available" : ":missing") +
                               (node->deleted ? ":deleted" : ""));
            for (const auto& child : node->children) {
                edges.emplace_back(rev + ">" + Revision::to_string_at(child.hash, pos + 1));
                stack.emplace_back(&child, pos + 1);
            }
        }
    }
    out["nodes"] = std::move(nodes);
    out["edges"] = std::move(edges);
}

// One tree is carried through all the steps, so each answer describes the state after every path
// merged so far, not the path alone.
json::value run_merge(const json::object& input) {
    const auto depth = input.at("depth").to_number<uint64_t>();
    RevTree tree;
    json::array steps;
    for (const auto& step_value : input.at("steps").get_array()) {
        const auto& step = step_value.get_object();
        std::vector<std::string> ids;
        for (const auto& id : step.at("ids").get_array()) ids.emplace_back(id.get_string());
        const auto status = step.at("available").get_bool() ? RevStatus::Available : RevStatus::Missing;
        // pos is the generation of the newest id.
        auto path = RevPath::from_ids(step.at("pos").to_number<uint64_t>(), ids, step.at("deleted").get_bool(), status);
        auto merged = tree.merge_and_trim(path, depth);
        // Only the tree is moved out; the outcome is still read from merged further down.
        // Everything after this line must look at the new tree.
        tree = std::move(merged.tree);
        std::vector<std::string> leaves;
        for (const auto& leaf : tree.leaves()) {
            leaves.push_back(Revision::to_string_at(leaf.hash, leaf.pos) + (leaf.deleted ? ":deleted" : ""));
        }
        std::vector<std::string> conflicts;
        for (const auto& rev : tree.conflicts()) conflicts.push_back(rev.to_string());
        json::object out;
        out["outcome"] = outcome_name(merged.outcome);
        // A tree without a winner is answered with null rather than by leaving the member out.
        out["winner"] = tree.winner() ? json::value(tree.winner()->to_string()) : json::value(nullptr);
        out["deleted"] = tree.winner_deleted();
        out["leaves"] = texts(leaves);
        out["conflicts"] = texts(conflicts);
        add_graph(tree, out);
        steps.push_back(std::move(out));
    }
    return json::object{{"steps", std::move(steps)}};
}

json::value run_collate(const json::object& input) {
    const auto order = compare_json(input.at("a"), input.at("b"));
    // The comparison result has no number of its own, so it is folded into the three values of the
    // answer format.
    return json::object{{"cmp", order < 0 ? -1 : order > 0 ? 1 : 0}};
}

}  // namespace

// Answers come in the order of the cases. Exit code 2 means the run stopped at a line that was
// valid JSON but not an object; the end of input gives 0.
int main() {
    // Has to come before any input or output. cin stays tied to cout, so pending answers are
    // flushed before the program waits for more input, and a plain newline after each answer is
    // enough.
    std::ios::sync_with_stdio(false);
    std::string line;
    common::json::ReadOptions options;
    options.max_depth = 4096;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto parsed = common::json::parse(line, options);
        // A refused line still gets an answer and the loop goes on, which keeps answers in step
        // with cases. Blank lines are the exception: they get none.
        if (!parsed) {
            std::cout << common::json::to_string(json::object{{"error", parsed.error().text()}}) << '\n';
            continue;
        }
        if (!parsed->is_object()) {
            std::cerr << "dorvikdb_oracle: a case is not an object\n";
            return 2;
        }
        const auto& input = parsed->get_object();
        const auto& op = input.at("op").get_string();
        // Any op other than merge is handled as collate.
        json::value answer = op == "merge" ? run_merge(input) : run_collate(input);
        // Keeps members in the order they were added, so a merge step begins with outcome and
        // winner.
        std::cout << common::json::to_string(answer, common::json::MemberOrder::as_stored) << '\n';
    }
    return 0;
}
